// FXArrowButton: a small framed button showing a triangle pointing up, down,
// left or right. It sends its target MsgCommand when clicked, or, with
// auto-repeat, every scroll-speed interval while held past the scroll delay
// (and then none at the release). Raised, flat (toolbar) or pressed looks.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_frame.h"

constexpr uint32_t ARROWBTN_UP = 0x80000;
constexpr uint32_t ARROWBTN_DOWN = 0x100000;
constexpr uint32_t ARROWBTN_LEFT = 0x200000;
constexpr uint32_t ARROWBTN_RIGHT = 0x400000;
constexpr uint32_t ARROWBTN_REPEAT = 0x800000;
constexpr uint32_t ARROWBTN_AUTO_DISABLE = 0x1000000;
constexpr uint32_t ARROWBTN_AUTO_HIDE = 0x2000000;
constexpr uint32_t ARROWBTN_FLAT = 0x4000000;
constexpr uint32_t ARROWBTN_STYLE_MASK = 0x7f80000;

class FXArrowButton : public FXFrame {
    FXDECLARE(FXArrowButton)
public:
    enum : uint32_t { RepeatTimer = 62 };

    FXArrowButton(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                  uint32_t options = 0x1000 | 0x2000 | ARROWBTN_UP, int32_t x = 0, int32_t y = 0,
                  int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 1,
                  int32_t paddingRight = 1, int32_t paddingTop = 1, int32_t paddingBottom = 1);
    ~FXArrowButton() override;

    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool canFocus() const override { return true; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    void enable() override;
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void disable() override;

    void setPressedLook(bool pressed);
    bool getPressedLook() const { return pressedLook_; }
    void setArrowStyle(uint32_t style);
    uint32_t getArrowStyle() const { return options_ & ARROWBTN_STYLE_MASK; }
    void setArrowSize(int32_t n);
    int32_t getArrowSize() const { return arrowSize_; }
    void setArrowColor(FXColor c);
    FXColor getArrowColor() const { return arrowColor_.color(); }
    void setJustify(uint32_t mode);
    uint32_t getJustify() const { return options_ & 0x78000; }
    bool repeatRunning() const { return repeatTimer_ != nullptr; }

    // The skin pictures shared by all arrow buttons: made on the first
    // skinned paint, freed when the last arrow button goes.
    static constexpr int32_t kSkinPictureCount = 11;
    static const FXImage* skinPicture(int32_t entry);
    static int32_t livingCount();

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onRepeat(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);

protected:
    FXArrowButton();

private:
    void startPress();
    void stopRepeat();
    int32_t endPress(uint32_t offerType, void* data, bool mouse);
    bool offer(uint32_t type, void* data);
    static FXImage* cachedPicture(FXApp* app, int32_t entry);

    FXColorRef arrowColor_;
    int32_t arrowSize_ = 7;
    FXTimerHandle repeatTimer_ = nullptr;
    bool pressedLook_ = false;
    bool repeated_ = false;
};
