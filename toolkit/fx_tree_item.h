// FXTreeItem: one node of a tree list: its links to its siblings, parent
// and children, a label, an icon shown while expanded and one while
// collapsed, an optional overlay icon drawn on top (never owned), an
// optional three-state check box, caller data the list never touches (a
// pointer: callers keep their objects in it) and state bits.
//
// The check value is kept in two bits: neither set means no check box;
// 0x800 alone is unchecked (value 0), 0x400 alone checked (1), both mixed
// (2).
#pragma once

#include <cstdint>

#include "toolkit/fx_object.h"
#include "toolkit/fx_string.h"

class FXIcon;
class FXTreeList;
class FXPaintDevice;

constexpr uint32_t TREEITEM_SELECTED = 0x1;
constexpr uint32_t TREEITEM_FOCUS = 0x2;
constexpr uint32_t TREEITEM_DISABLED = 0x4;
constexpr uint32_t TREEITEM_OPENED = 0x8;
constexpr uint32_t TREEITEM_EXPANDED = 0x10;
// Set on a parent when a child is added first or last; only subclasses
// clear it (a folder that turned out empty).
constexpr uint32_t TREEITEM_HASITEMS = 0x20;
constexpr uint32_t TREEITEM_DRAGGABLE = 0x40;
constexpr uint32_t TREEITEM_OPENICON_OWNED = 0x80;
constexpr uint32_t TREEITEM_CLOSEDICON_OWNED = 0x100;
constexpr uint32_t TREEITEM_ICONS_OWNED = 0x180;
// The box shows the hourglass (children are being found).
constexpr uint32_t TREEITEM_BUSY = 0x200;
constexpr uint32_t TREEITEM_CHECKED = 0x400;
constexpr uint32_t TREEITEM_UNCHECKED = 0x800;
constexpr uint32_t TREEITEM_CHECK_MASK = 0xC00;
constexpr uint32_t TREEITEM_CHECK_INACTIVE = 0x2000;

class FXTreeItem : public FXObject {
    FXDECLARE(FXTreeItem)
    friend class FXTreeList;

public:
    explicit FXTreeItem(const FXString& text, FXIcon* openIcon = nullptr,
                        FXIcon* closedIcon = nullptr, void* data = nullptr);
    // Destroys and deletes the icons the item owns.
    ~FXTreeItem() override;
    FXTreeItem(const FXTreeItem&) = delete;
    FXTreeItem& operator=(const FXTreeItem&) = delete;

    // The row's content with the origin at the row's left edge.
    virtual void draw(const FXTreeList* list, FXPaintDevice* device, int32_t width,
                      int32_t height) const;
    // 0 nothing, 1 the icon, 2 the label (item coordinates).
    virtual int32_t hitTest(const FXTreeList* list, int32_t x, int32_t y) const;
    virtual void setText(const FXString& text);
    virtual void setOpenIcon(FXIcon* icon);
    virtual void setOverlayIcon(FXIcon* icon);
    virtual void setClosedIcon(FXIcon* icon);
    virtual void setFocus(bool focus);
    virtual void setSelected(bool selected);
    virtual void setOpened(bool opened);
    // Whether the item may have children although it has none yet (asked
    // when it becomes current).
    virtual bool hasItemsHook() const { return true; }
    virtual void setExpanded(bool expanded);
    virtual void setBusy(bool busy);
    // 0 unchecked, 1 checked, 2 mixed.
    virtual void setCheck(int32_t value);
    virtual void setEnabled(bool enabled);
    virtual void setDraggable(bool draggable);
    // Takes bits TREEITEM_ICONS_OWNED of the argument.
    virtual void setIconOwned(uint32_t owned);
    virtual int32_t getWidth(const FXTreeList* list) const;
    virtual int32_t getHeight(const FXTreeList* list) const;
    virtual void create();
    virtual void detach();
    virtual void destroy();

    void setCheckInactive(bool inactive);

    // The five links (object references), the label, both icons (object
    // references) and the state. Data, overlay icon and position are not
    // kept.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    FXTreeItem* getPrev() const { return prev_; }
    FXTreeItem* getNext() const { return next_; }
    FXTreeItem* getParent() const { return parent_; }
    FXTreeItem* getFirst() const { return first_; }
    FXTreeItem* getLast() const { return last_; }
    const FXString& getText() const { return label_; }
    FXIcon* getOpenIcon() const { return openIcon_; }
    FXIcon* getClosedIcon() const { return closedIcon_; }
    FXIcon* getOverlayIcon() const { return overlayIcon_; }
    void setData(void* data) { data_ = data; }
    void* getData() const { return data_; }
    uint32_t getState() const { return state_; }
    void setState(uint32_t state) { state_ = state; }
    int32_t getX() const { return x_; }
    int32_t getY() const { return y_; }
    int32_t getCheck() const;
    bool isCheckActive() const {
        return (state_ & TREEITEM_CHECK_MASK) != 0 && !(state_ & TREEITEM_CHECK_INACTIVE);
    }
    bool hasFocus() const { return (state_ & TREEITEM_FOCUS) != 0; }
    bool isSelected() const { return (state_ & TREEITEM_SELECTED) != 0; }
    bool isOpened() const { return (state_ & TREEITEM_OPENED) != 0; }
    bool isExpanded() const { return (state_ & TREEITEM_EXPANDED) != 0; }
    bool isEnabled() const { return (state_ & TREEITEM_DISABLED) == 0; }
    bool isDraggable() const { return (state_ & TREEITEM_DRAGGABLE) != 0; }
    bool isBusy() const { return (state_ & TREEITEM_BUSY) != 0; }
    // Has children, or says it has.
    bool hasItems() const { return first_ || (state_ & TREEITEM_HASITEMS); }
    // Whether other lies in this item's subtree (this item included).
    bool contains(const FXTreeItem* other) const;

protected:
    FXTreeItem() = default;
    void setBit(uint32_t bit, bool on) { state_ = on ? state_ | bit : state_ & ~bit; }
    // The icon shown: the open one when expanded, else the closed one, each
    // falling back to the other.
    FXIcon* shownIcon(const FXTreeList* list) const;

    FXTreeItem* prev_ = nullptr;
    FXTreeItem* next_ = nullptr;
    FXTreeItem* parent_ = nullptr;
    FXTreeItem* first_ = nullptr;
    FXTreeItem* last_ = nullptr;
    FXString label_;
    FXIcon* openIcon_ = nullptr;
    FXIcon* closedIcon_ = nullptr;
    FXIcon* overlayIcon_ = nullptr;
    void* data_ = nullptr;
    uint32_t state_ = 0;
    int32_t x_ = 0, y_ = 0;
};
