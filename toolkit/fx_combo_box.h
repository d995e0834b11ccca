// FXComboBox: a text field with a drop-down list. Choosing a list item puts
// its text into the field and tells the target; in an editable combo box a
// committed text can be added to the list by the insertion policy. A static
// combo box shows a read-only field that opens and closes the list when
// clicked. The items, the current item and the visible row count live in
// the list; the combo box only keeps the field's text in step with it.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

class FXFont;
class FXList;
class FXMenuButton;
class FXPopup;
class FXTextField;

constexpr uint32_t COMBO_NO_INSERT = 0x0;
constexpr uint32_t COMBO_REPLACE = 0x20000;
constexpr uint32_t COMBO_INSERT_BEFORE = 0x40000;
constexpr uint32_t COMBO_INSERT_AFTER = 0x60000;
constexpr uint32_t COMBO_INSERT_FIRST = 0x80000;
constexpr uint32_t COMBO_INSERT_LAST = 0x90000;
constexpr uint32_t COMBO_STATIC = 0x100000;
constexpr uint32_t COMBO_NO_FOCUS = 0x200000;
constexpr uint32_t COMBO_STYLE_MASK = 0x1f0000;

class FXComboBox : public FXPacker {
    FXDECLARE(FXComboBox)
public:
    enum : uint32_t { List = 62, Button = 63, Field = 64 };

    FXComboBox(FXWindow* parent, int32_t columns, int32_t visibleRows, FXObject* target = nullptr,
               uint32_t id = 0, uint32_t options = 0x3000, int32_t x = 0, int32_t y = 0,
               int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 2,
               int32_t paddingRight = 2, int32_t paddingTop = 1, int32_t paddingBottom = 1);
    ~FXComboBox() override;

    // The window part and the four parts. Load keeps the box's own parts
    // (a box the stream made makes them first, in the stream's application;
    // without one the load fails with FXStreamFormat and the box has none,
    // fit only to be deleted): the loaded field gives its text, columns and
    // help texts, the loaded list its items and visible rows, and every
    // loaded part goes with the stream.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void create() override;
    void detach() override;
    void destroy() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool canFocus() const override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    void enable() override;
    void disable() override;
    void setBackColor(const FXColorRef& colour) override;

    FXString getText() const;
    void setText(const FXString& text);
    bool isEditable() const;
    void setEditable(bool editable);
    void selectWholeText();
    int32_t getNumColumns() const;
    void setNumColumns(int32_t n);
    int32_t getNumVisible() const;
    void setNumVisible(int32_t n);
    int32_t getNumItems() const;
    int32_t getCurrentItem() const;
    bool isItemCurrent(int32_t index) const { return index == getCurrentItem(); }
    void selectItem(int32_t index);
    int32_t appendItem(const FXString& text, void* data = nullptr);
    int32_t prependItem(const FXString& text, void* data = nullptr);
    int32_t insertItem(int32_t index, const FXString& text, void* data = nullptr);
    int32_t replaceItem(int32_t index, const FXString& text, void* data = nullptr);
    void setItemText(int32_t index, const FXString& text);
    FXString getItemText(int32_t index) const;
    void setItemData(int32_t index, void* data);
    void* getItemData(int32_t index) const;
    void removeItem(int32_t index);
    void clearItems();
    bool isPaneShown() const;
    void setFont(FXFont* font);
    FXFont* getFont() const;
    void setComboStyle(uint32_t mode);
    uint32_t getComboStyle() const { return options_ & COMBO_STYLE_MASK; }
    void setTextColor(FXColor c);
    void setSelBackColor(FXColor c);
    void setSelTextColor(FXColor c);
    // The field's colours: the box's own background lies under the field
    // and the button and is never what setBackColor set.
    FXColor getBackColor() const;
    FXColor getBackColorOfField() const { return getBackColor(); }
    FXColor getTextColor() const;
    FXColor getSelBackColor() const;
    FXColor getSelTextColor() const;
    void setHelpText(const FXString& text);
    const FXString& getHelpText() const;
    void setTipText(const FXString& text);
    const FXString& getTipText() const;

    FXTextField* getTextField() const { return field_; }
    FXMenuButton* getButton() const { return button_; }
    FXList* getList() const { return list_; }
    FXPopup* getPane() const { return pane_; }

    int32_t onChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommand(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusSelf(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusDown(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusUp(FXObject* sender, FXSelector sel, void* data);
    int32_t onForwardToField(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdField(FXObject* sender, FXSelector sel, void* data);
    int32_t onListClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onListChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onFieldPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onFieldChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onFieldCommand(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPost(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnpost(FXObject* sender, FXSelector sel, void* data);
    int32_t onListLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonKeyRelease(FXObject* sender, FXSelector sel, void* data);

protected:
    FXComboBox() = default;

private:
    void makeParts(int32_t columns, int32_t visibleRows, int32_t paddingLeft, int32_t paddingRight,
                   int32_t paddingTop, int32_t paddingBottom);
    // Selects the item and tells the target as a committed choice.
    void announce(int32_t index);
    void applyStyle();

    FXTextField* field_ = nullptr;
    FXMenuButton* button_ = nullptr;
    FXList* list_ = nullptr;
    FXPopup* pane_ = nullptr;
};
