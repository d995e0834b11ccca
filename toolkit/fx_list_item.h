// FXListItem: one entry of an item list: a text, an optional icon drawn
// left of it, caller data the list never touches, and state bits
// (selected, focus rectangle shown, disabled, draggable, icon owned).
#pragma once

#include <cstdint>

#include "toolkit/fx_object.h"
#include "toolkit/fx_string.h"

class FXIcon;
class FXList;
class FXPaintDevice;

constexpr uint32_t ITEM_SELECTED = 0x1;
constexpr uint32_t ITEM_FOCUS = 0x2;
constexpr uint32_t ITEM_DISABLED = 0x4;
constexpr uint32_t ITEM_DRAGGABLE = 0x8;
constexpr uint32_t ITEM_ICON_OWNED = 0x10;

class FXListItem : public FXObject {
    FXDECLARE(FXListItem)
public:
    explicit FXListItem(const FXString& text, FXIcon* icon = nullptr, void* data = nullptr);
    // Deletes the icon when it is owned.
    ~FXListItem() override;
    FXListItem(const FXListItem&) = delete;
    FXListItem& operator=(const FXListItem&) = delete;

    // The row at (x, y, w, h) of the list's device.
    virtual void draw(const FXList* list, FXPaintDevice* device, int32_t x, int32_t y, int32_t w,
                      int32_t h) const;
    // 1 on the icon, 2 on the text, 0 elsewhere (row coordinates).
    virtual int32_t hitItem(const FXList* list, int32_t x, int32_t y) const;
    virtual void setText(const FXString& text);
    // Stores the pointer only.
    virtual void setIcon(FXIcon* icon);
    virtual void setFocus(bool focus);
    virtual void setSelected(bool selected);
    virtual void setEnabled(bool enabled);
    virtual void setDraggable(bool draggable);
    // Takes bit ITEM_ICON_OWNED of the argument.
    virtual void setIconOwned(uint32_t owned);
    virtual int32_t getWidth(const FXList* list) const;
    virtual int32_t getHeight(const FXList* list) const;
    virtual void create();
    virtual void detach();
    virtual void destroy();

    // The text, the icon (object reference) and the state.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    const FXString& getText() const { return label_; }
    FXIcon* getIcon() const { return icon_; }
    void setData(void* data) { userData_ = data; }
    void* getData() const { return userData_; }
    uint32_t getState() const { return state_; }
    void setState(uint32_t state) { state_ = state; }
    bool hasFocus() const { return (state_ & ITEM_FOCUS) != 0; }
    bool isSelected() const { return (state_ & ITEM_SELECTED) != 0; }
    bool isEnabled() const { return (state_ & ITEM_DISABLED) == 0; }
    bool isDraggable() const { return (state_ & ITEM_DRAGGABLE) != 0; }
    bool isIconOwned() const { return (state_ & ITEM_ICON_OWNED) != 0; }

protected:
    FXListItem() = default;

    FXString label_;
    FXIcon* icon_ = nullptr;
    void* userData_ = nullptr;
    uint32_t state_ = 0;
};
