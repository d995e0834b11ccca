// A range box: a bar standing for a total amount (a disk, in sectors) with a
// block inside it standing for a part of it (a partition). The block's left
// edge, right edge or the whole block can be dragged, within limits on the
// block's width; the target is told of every change (MsgChanged).
//
// Amounts are 64-bit: a disk's sector count passes 32 bits. The value
// commands point at 64-bit numbers: SetIntValue and GetIntValue at one,
// SetIntRange and GetIntRange (the width limits) at two. Bounds that would
// fall below 0 saturate at 0; a total of 0 puts the block at the origin, and
// a box too narrow to map the total ignores pointer motion. The whole block
// moves with both edges at once, so that it keeps its width and reaches the
// pointer however far one motion carries it.
#pragma once

#include <cstdint>

#include "toolkit/fx_frame.h"

class FXCursor;
class FXFont;

constexpr uint32_t FOLLOW_RIGHT_EDGE = 0x100000;
constexpr uint32_t FOLLOW_LEFT_EDGE = 0x200000;
constexpr uint32_t FOLLOW_BLOCK = 0x400000;

class FXQFollowBox : public FXFrame {
    FXDECLARE(FXQFollowBox)
public:
    enum Zone : int32_t {
        LeftHandle = 0,
        RightHandle = 1,
        Block = 2,
        LeftMargin = 3,
        RightMargin = 4,
        Nowhere = 5
    };

    FXQFollowBox(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                 uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                 int32_t height = 0, int32_t paddingLeft = 0, int32_t paddingRight = 0,
                 int32_t paddingTop = 0, int32_t paddingBottom = 0);
    ~FXQFollowBox() override;

    void create() override;
    void destroy() override;

    virtual bool setLow(uint64_t v);
    virtual bool setHigh(uint64_t v);
    virtual int32_t onOverflow(uint64_t /*v*/) { return 0; }
    virtual bool mayEndDrag() { return true; }
    virtual int32_t minimumBlockPixels() const { return 10; }
    virtual void drawBlock(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h);
    virtual void drawLeftMargin(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h);
    virtual void drawRightMargin(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h);
    virtual void drawHandle(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h);
    virtual void drawFree(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h);
    virtual int32_t hitTest(int32_t x, int32_t y);
    virtual void setValue(uint64_t v);

    void setTotal(uint64_t total);
    void setWidthLimits(uint64_t minimum, uint64_t maximum);
    uint64_t getValue() const;
    uint64_t getLow() const { return low_; }
    uint64_t getHigh() const { return high_; }
    uint64_t getTotal() const { return total_; }
    uint64_t getMinimumWidth64() const { return minWidth_; }
    uint64_t getMaximumWidth64() const { return maxWidth_; }
    int32_t getBlockX() const { return blockX_; }
    int32_t getBlockWidth() const { return blockWidth_; }
    int32_t getOrigin() const { return origin_; }
    int32_t getSpan() const { return span_; }
    // Shown over the block; while it is dragged, the application's cursor 7.
    FXCursor* getMoveCursor() const { return moveCursor_; }
    int32_t getDragMode() const { return mode_; }
    int32_t getLeftHandleWidth() const { return leftHandle_; }
    int32_t getRightHandleWidth() const { return rightHandle_; }

    void layout() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    bool canFocus() const override { return true; }

    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntRange(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntRange(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQFollowBox() = default;

private:
    FXCursor* moveCursor_ = nullptr;
    // Moves the whole block to start at low, keeping its width.
    bool moveBlock(uint64_t low);
    void place();
    int32_t pixelOf(uint64_t amount) const;

    uint64_t low_ = 10000;
    uint64_t high_ = 15000;
    uint64_t minWidth_ = 4000;
    uint64_t maxWidth_ = 20000;
    uint64_t total_ = 20000;
    int32_t leftMargin_ = 10;
    int32_t rightMargin_ = 10;
    int32_t leftHandle_ = 0;
    int32_t rightHandle_ = 0;
    int32_t blockX_ = 0;
    int32_t blockWidth_ = 0;
    int32_t span_ = 0;
    int32_t origin_ = 0;
    int32_t inner_ = 0;
    int32_t mode_ = Nowhere;
    int32_t grab_ = 0;
    FXFont* font_ = nullptr;
};
