// Window-less item rectangles in one scrolling window: browser views and
// icon lists lay out, paint and hit-test thousands of items without a
// toolkit window each. A terminal is a leaf rectangle, a container holds
// child rectangles (owned), and the container window is the scroll area
// that holds the root container and maps window to content coordinates.
//
// Positions and sizes are 32-bit in content coordinates, so a view taller
// than 32767 pixels paints and hit-tests the right rows; only the regions
// handed to the toolkit are 16-bit, and those are relative to the visible
// area.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_object.h"
#include "toolkit/fx_region.h"
#include "toolkit/fx_scroll_area.h"

class FXPaintDevice;
class FXQContainer;
class FXQContainerWindow;

// A rectangle of content or item coordinates.
struct FXQRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool contains(int32_t px, int32_t py) const {
        return px >= x && py >= y && int64_t(px) < int64_t(x) + w && int64_t(py) < int64_t(y) + h;
    }
};

class FXQTerminal : public FXObject {
public:
    static constexpr uint32_t kNeedsLayout = 0x2;
    static constexpr uint32_t kCreated = 0x20;

    FXQTerminal() = default;
    FXQTerminal(const FXQTerminal&) = delete;
    FXQTerminal& operator=(const FXQTerminal&) = delete;
    // Takes the item out of its container.
    ~FXQTerminal() override;

    // The innermost item at the point (item coordinates); none for a leaf.
    virtual FXQTerminal* hitTest(int32_t x, int32_t y);
    virtual void create() { flags_ |= kCreated; }
    virtual void destroy() {}
    virtual int32_t getDefaultWidth() { return 1; }
    virtual int32_t getDefaultHeight() { return 1; }
    // Repaints the old and the new rectangle when it changes; lays out when
    // the size changed or a layout is due.
    virtual void position(int32_t x, int32_t y, int32_t w, int32_t h);
    virtual void moveBy(int32_t dx, int32_t dy);
    virtual void recalc();
    virtual void layout() {}
    // Answers 1 for a plain item; the view items give the answer its
    // meaning and override it.
    virtual int32_t query() { return 1; }
    // Item to content coordinates and back.
    virtual void toContent(int64_t& x, int64_t& y) const;
    virtual void fromContent(int64_t& x, int64_t& y) const;
    // Paints the part `area` (item coordinates); the device's origin is the
    // item's corner and its clip is what may be painted.
    virtual void paint(FXPaintDevice* device, const FXQRect& area);
    // Paints the node into the region (window coordinates) whose origin
    // in the window is (ox, oy).
    virtual void paintNode(FXPaintDevice* device, const FXRegion& region, int64_t ox, int64_t oy);
    // Lets a view that paints backgrounds itself paint the item's rectangle
    // (an item drawn over the view's background, such as a see-through
    // one); the device's origin is the item's corner. Nothing otherwise.
    virtual void paintThroughView(FXPaintDevice* device);

    // Repaints the rectangle (item coordinates) through the window.
    void repaint(int32_t x, int32_t y, int32_t w, int32_t h);
    void repaint() { repaint(0, 0, w_, h_); }

    FXQContainer* getContainer() const { return container_; }
    FXQContainerWindow* getWindow() const;
    int32_t getX() const { return x_; }
    int32_t getY() const { return y_; }
    int32_t getWidth() const { return w_; }
    int32_t getHeight() const { return h_; }
    FXQRect rect() const { return FXQRect{x_, y_, w_, h_}; }
    uint32_t getFlags() const { return flags_; }

protected:
    friend class FXQContainer;
    FXQContainer* container_ = nullptr;
    int32_t x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    uint32_t flags_ = kNeedsLayout;
};

class FXQContainer : public FXQTerminal {
public:
    FXQContainer() = default;
    ~FXQContainer() override;

    void append(FXQTerminal* child);
    // Repaints the child's place and takes it out (not deleted).
    void remove(FXQTerminal* child);
    // Deletes every child.
    void clear();
    const std::vector<FXQTerminal*>& children() const { return children_; }

    FXQTerminal* hitTest(int32_t x, int32_t y) override;
    void create() override;
    void destroy() override;
    void recalc() override;
    void toContent(int64_t& x, int64_t& y) const override;
    void fromContent(int64_t& x, int64_t& y) const override;
    void paintNode(FXPaintDevice* device, const FXRegion& region, int64_t ox, int64_t oy) override;
    // What no child covers.
    virtual void paintBackground(FXPaintDevice* device, const FXQRect& area);
    virtual void moveChildren(int32_t dx, int32_t dy);
    // The bottom-right corner of the children.
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight() override;

private:
    friend class FXQContainerWindow;
    friend class FXQTerminal;
    std::vector<FXQTerminal*> children_;
    FXQContainerWindow* window_ = nullptr;
};

class FXQContainerWindow : public FXScrollArea {
    FXDECLARE(FXQContainerWindow)
public:
    FXQContainerWindow(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                       int32_t width = 0, int32_t height = 0);
    ~FXQContainerWindow() override;

    FXQContainer& root() { return root_; }
    void create() override;
    void layout() override;
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    // The item at a window point; none on no item.
    FXQTerminal* hitTestAt(int32_t x, int32_t y);
    // Arrow-key navigation: the leaf item nearest to `from` in a direction;
    // none when there is no item that way.
    enum Direction { Left = 0, Right = 1, Up = 2, Down = 3 };
    FXQTerminal* findNeighbour(FXQTerminal* from, Direction direction);
    // Content to window coordinates and back (64-bit: content may be far).
    void contentToWindow(int64_t& x, int64_t& y) const;
    void windowToContent(int64_t& x, int64_t& y) const;
    // Repaints a content rectangle, as far as it is visible.
    virtual void repaintContent(int64_t x, int64_t y, int64_t w, int64_t h);
    // Whether the view paints the backgrounds of its items itself (a
    // picture or a pattern fixed to the view); a plain view fills them
    // with its background colour.
    virtual bool paintsBackgrounds() const { return false; }
    // The background of an area no item covers (view coordinates when the
    // view paints backgrounds itself, else the calling node's).
    virtual void paintBackgroundArea(FXPaintDevice* device, const FXQRect& area);
    // During a paint: clips the device to the region (window coordinates)
    // and puts its origin at (ox, oy) of the window.
    void clipAndPlace(FXPaintDevice* device, const FXRegion& region, int64_t ox, int64_t oy);

    // While held, layout leaves the scroll bars (and so the viewport) as
    // they are and only places the content: a group animation runs
    // through many layouts whose passing heights must not make a bar come
    // and go.
    void holdScrollBars(bool hold) { holdScrollBars_ = hold; }
    bool scrollBarsHeld() const { return holdScrollBars_; }

protected:
    FXQContainerWindow() = default;

private:
    bool holdScrollBars_ = false;
    FXQContainer root_;
    int32_t baseX_ = 0, baseY_ = 0;
};
