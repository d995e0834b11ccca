// Mouse cursors: a stock shape drawn from a character grid, a custom cursor
// from one-bit source and mask pictures, or (FXPNGCursor) a picture with
// alpha read from PNG data. Created, a cursor is a cursor of the graphics
// layer that makeCurrent puts on the screen as the pointer shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/fx_id.h"

class GrCursor;

class FXCursor : public FXId {
    FXDECLARE(FXCursor)
public:
    static constexpr int32_t kMaxSize = 32;

    FXCursor(FXApp* app, uint8_t stockShape);
    // The pictures are neither copied nor owned; they must outlive create.
    FXCursor(FXApp* app, const uint8_t* source, const uint8_t* mask, int32_t width, int32_t height,
             int32_t hotX, int32_t hotY);
    ~FXCursor() override;

    void create() override;
    void detach() override;
    void destroy() override;
    void makeCurrent();

    // The FXId part, then the pixels: width, height, hot spot, stock shape
    // and, for a custom cursor, its source and mask bytes. A loaded custom
    // cursor owns the pictures it read; a size beyond 32x32 (or a shape
    // beyond 11) in the stream is a format error and loads no pictures.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    virtual void savePixels(FXStream& stream) const;
    virtual void loadPixels(FXStream& stream);

    int32_t getWidth() const { return width_; }
    int32_t getHeight() const { return height_; }
    int32_t getHotX() const { return hotX_; }
    int32_t getHotY() const { return hotY_; }
    uint8_t getStockShape() const { return shape_; }
    GrCursor* backEnd() const { return static_cast<GrCursor*>(getBackEnd()); }

    // The character grid of a stock shape ('#' black, '%' grey, '*' light
    // grey, '+' white, anything else transparent), its size and hot spot.
    static bool stockPicture(uint8_t shape, std::vector<const char*>& rows, int32_t& hotX,
                             int32_t& hotY);

protected:
    FXCursor();
    const uint8_t* source_ = nullptr;
    const uint8_t* mask_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    int32_t hotX_ = -1, hotY_ = -1;
    uint8_t shape_ = 0;
    // The pictures a load read; source_ and mask_ then point into it.
    std::vector<uint8_t> ownedPictures_;
};

class FXPNGCursor : public FXCursor {
    FXDECLARE(FXPNGCursor)
public:
    // Damaged data leaves a cursor without a picture (create then fails).
    FXPNGCursor(FXApp* app, const uint8_t* data, size_t size, int32_t hotX = 0, int32_t hotY = 0);
    void create() override;
    bool hasPicture() const { return !rgba_.empty(); }

private:
    FXPNGCursor() = default;
    std::vector<uint8_t> rgba_;
};
