// FXHeader: a row (or, vertical, a column) of captions drawn as raised
// buttons. The user resizes an item by dragging its trailing edge (the
// size follows the pointer in the tracking style; otherwise a line shows
// the new edge on the parent and the size is applied on release) and, in
// the button style, presses an item to make the target sort or act on
// that column. The skinned look paints the horizontal header through the
// header view; the header paints itself when the look does not.
//
// An index out of range or a null item is a fatal toolkit error naming the
// operation.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_app.h"
#include "toolkit/fx_frame.h"
#include "toolkit/fx_header_item.h"
#include "toolkit/fx_skin.h"

class FXFont;

constexpr uint32_t HEADER_BUTTON = 0x8000;
constexpr uint32_t HEADER_VERTICAL = 0x10000;
constexpr uint32_t HEADER_TRACKING = 0x20000;
constexpr uint32_t HEADER_STYLE_MASK = 0x38000;
// The frame's thick option: the items' frames are thick.
constexpr uint32_t HEADER_THICK_FRAMES = 0x4000;

class FXHeader : public FXFrame, public FXHeaderView {
    FXDECLARE(FXHeader)
public:
    enum : uint32_t { TipTimer = 62 };
    static constexpr uint32_t kPressed = WINFLAG_PRESSED;
    static constexpr uint32_t kDragging = 0x40000;
    // The distance from an edge within which the pointer resizes.
    static constexpr int32_t kEdgeZone = 8;

    FXHeader(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0,
             int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
             int32_t paddingLeft = 3, int32_t paddingRight = 3, int32_t paddingTop = 2,
             int32_t paddingBottom = 2);
    ~FXHeader() override;

    virtual FXHeaderItem* createItem(const FXString& text, FXIcon* icon, int32_t size, void* data);
    // Hidden items take no room, are never hit and count for no offset.
    virtual bool isItemShown(int32_t) const { return true; }

    void create() override;
    void detach() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    // The frame part, the count, every item (object), the text colour, the
    // font (object) and the help text. A count the stream cannot hold, or
    // an entry that is no distinct item, fails the load with a format
    // error and leaves the header empty.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    // What the skinned look reads.
    int32_t headerItemCount() const override { return getNumItems(); }
    int32_t headerItemOffset() const override { return paddingLeft_; }
    bool headerItemVisible(int32_t index) const override { return isItemShown(index); }
    int32_t headerItemWidth(int32_t index) const override;
    void headerItemDraw(int32_t index, FXPaintDevice* device, int32_t x, int32_t y, int32_t w,
                        int32_t h) override;
    int32_t headerPressedItem() const override { return active_; }
    bool headerPressed() const override { return pressed_ != 0; }

    int32_t getNumItems() const { return int32_t(items_.size()); }
    FXHeaderItem* retrieveItem(int32_t index) const;
    int32_t insertItem(int32_t index, FXHeaderItem* item, bool notify = false);
    int32_t insertItem(int32_t index, const FXString& text, FXIcon* icon = nullptr,
                       int32_t size = 0, void* data = nullptr, bool notify = false);
    int32_t appendItem(FXHeaderItem* item, bool notify = false);
    int32_t appendItem(const FXString& text, FXIcon* icon = nullptr, int32_t size = 0,
                       void* data = nullptr, bool notify = false);
    int32_t prependItem(FXHeaderItem* item, bool notify = false);
    int32_t prependItem(const FXString& text, FXIcon* icon = nullptr, int32_t size = 0,
                        void* data = nullptr, bool notify = false);
    int32_t replaceItem(int32_t index, FXHeaderItem* item, bool notify = false);
    int32_t replaceItem(int32_t index, const FXString& text, FXIcon* icon = nullptr,
                        int32_t size = 0, void* data = nullptr, bool notify = false);
    void removeItem(int32_t index, bool notify = false);
    void clearItems(bool notify = false);
    void exchangeItems(int32_t index1, int32_t index2, bool notify = false);

    void setItemText(int32_t index, const FXString& text);
    FXString getItemText(int32_t index) const;
    void setItemIcon(int32_t index, FXIcon* icon);
    FXIcon* getItemIcon(int32_t index) const;
    void setItemSize(int32_t index, int32_t size);
    int32_t getItemSize(int32_t index) const;
    int32_t getItemOffset(int32_t index) const;
    void setItemData(int32_t index, void* data);
    void* getItemData(int32_t index) const;
    void setArrowDir(int32_t index, uint8_t dir);
    uint8_t getArrowDir(int32_t index) const;
    // The shown item containing the coordinate (x from pad left across a
    // horizontal header, y from 0 down a vertical one); -1 for none.
    int32_t getItemAt(int32_t position) const;

    void setFont(FXFont* font);
    FXFont* getFont() const { return font_; }
    void setTextColor(FXColor c);
    FXColor getTextColor() const { return textColor_.color(); }
    void setHeaderStyle(uint32_t style);
    uint32_t getHeaderStyle() const { return options_ & HEADER_STYLE_MASK; }
    void setHelpText(const FXString& text) { help_ = text; }
    const FXString& getHelpText() const { return help_; }
    bool vertical() const { return (options_ & HEADER_VERTICAL) != 0; }
    int32_t getActive() const { return active_; }

    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onTipTimer(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);

protected:
    FXHeader() = default;

private:
    void check(int32_t index, int32_t high, const char* operation) const;
    void tell(uint32_t type, int32_t index);
    // The item's rectangle across the header.
    void updateItem(int32_t index);
    // The edge line on the parent, drawn so that drawing it again removes it.
    void drawLine(int32_t position);
    int32_t start() const { return vertical() ? 0 : paddingLeft_; }
    void deleteAll();

    std::vector<FXHeaderItem*> items_;
    FXColorRef textColor_;
    FXFont* font_ = nullptr;
    FXTimerHandle tipTimer_ = nullptr;
    FXString help_;
    uint8_t pressed_ = 0;
    int32_t active_ = -1;
    int32_t activePos_ = 0, activeSize_ = 0, dragOffset_ = 0;
    // The item under the pointer for the tip; -1 for none.
    int32_t cursorIndex_ = -1;
};
