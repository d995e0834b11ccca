// The toolkit's resource foundations. FXId: an object of the application
// that may be bound to a resource of the graphics layer, with the three-step
// life create, detach, destroy. FXDrawable: an FXId with a size and a visual
// that can be painted on; its back-end half FXDrawableCore hands out the
// graphics contexts. FXColorRef: the colour value widgets keep, either a
// private cell or a cell shared with the application's colour table, so a
// shared colour follows every change of the table without being told.
#pragma once

#include <cstdint>

#include "toolkit/fx_object.h"
#include "toolkit/fx_utils.h"

class FXApp;
class FXVisual;
class FXDrawable;
class GrContext;

class FXId : public FXObject {
    FXDECLARE(FXId)
public:
    explicit FXId(FXApp* app);
    ~FXId() override;

    FXApp* getApp() const { return app_; }
    bool isCreated() const { return backEnd_ != nullptr; }
    void* getUserData() const { return userData_; }
    void setUserData(void* data) { userData_ = data; }
    void* getBackEnd() const { return backEnd_; }

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    virtual void create() {}
    virtual void detach() {}
    virtual void destroy() {}

protected:
    // For object factories that load the object afterwards.
    FXId();
    void setBackEnd(void* backEnd) { backEnd_ = backEnd; }
    // An object taken in after a load joins its new owner's application.
    void setApp(FXApp* app) { app_ = app; }

private:
    FXApp* app_;
    void* userData_ = nullptr;
    void* backEnd_ = nullptr;
};

// The back-end half of a drawable: registers itself with its drawable.
class FXDrawableCore {
public:
    explicit FXDrawableCore(FXDrawable* owner);
    FXDrawableCore(const FXDrawableCore& other);
    FXDrawableCore& operator=(const FXDrawableCore&) = delete;
    virtual ~FXDrawableCore() = default;

    virtual GrContext* acquireContext() = 0;
    virtual void releaseContext(GrContext* context) = 0;
    virtual uint32_t queryCapability() { return 0; }

    FXDrawable* owner() const { return owner_; }
    FXVisual* visual() const { return visual_; }
    void setVisualField(FXVisual* visual) { visual_ = visual; }

private:
    FXDrawable* owner_;
    FXVisual* visual_ = nullptr;
};

class FXDrawable : public FXId {
    FXDECLARE(FXDrawable)
public:
    FXDrawable(FXApp* app, int32_t width, int32_t height);
    ~FXDrawable() override;

    int32_t getWidth() const { return width_; }
    int32_t getHeight() const { return height_; }
    FXVisual* getVisual() const { return core_ ? core_->visual() : nullptr; }
    // Fatal once created; null deletes a visual the core holds.
    void setVisual(FXVisual* visual);
    FXDrawableCore* core() const { return core_; }

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void create() override;
    void detach() override;
    void destroy() override {}
    virtual void resize(int32_t width, int32_t height);

protected:
    FXDrawable();
    int32_t width_ = 1;
    int32_t height_ = 1;

private:
    friend class FXDrawableCore;
    FXDrawableCore* core_ = nullptr;
};

class FXColorRef {
public:
    static constexpr uint32_t kDefault = 0x1;
    static constexpr uint32_t kMade = 0x10;
    static constexpr uint32_t kSet = 0x20;
    static constexpr uint32_t kChanged = 0x2000000;
    static constexpr uint32_t kOwned = 0x10000000;

    FXColorRef();
    FXColorRef(const FXColorRef& other);
    FXColorRef& operator=(const FXColorRef& other) { return assign(other); }
    ~FXColorRef();

    static FXColorRef makeColor(FXColor colour);
    FXColorRef& setColor(FXColor colour);
    FXColorRef& assign(const FXColorRef& other);

    FXColor color() const { return *cell_; }
    operator FXColor() const { return *cell_; }
    uint32_t flags() const { return flags_; }
    bool owns() const { return (flags_ & kOwned) != 0; }
    const FXColor* cell() const { return cell_; }

    // The one read-only cell of every default value.
    static const FXColor* defaultCell();

private:
    friend class FXAppCore;
    friend class FXApp;
    // A value sharing the given cell (the application's colour table).
    static FXColorRef sharing(FXColor* cell, uint32_t flags);
    FXColor* cell_;
    uint32_t flags_;
};
