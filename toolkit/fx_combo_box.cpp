/*
 * Joins a text field, a menu button and a list inside a popup into one control and routes the
 * messages between them. The parts report to the box under the ids Field, Button and List; a
 * clicked item or a committed text becomes a MsgCommand with id 0 that the box sends to itself,
 * and onCommand passes it to the target. Opening and closing go through the button as Post and
 * Unpost messages. makeParts makes the four parts together, so a null field_ means that there are
 * none, and the plain accessors need a box that has them.
 */
#include "toolkit/fx_combo_box.h"

#include <algorithm>

#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_list_item.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_theme.h"
#include "toolkit/fx_utils.h"

namespace {

using C = FXComboBox;

// Entries with id 0 are messages to the box itself; those with a part's id come from that part,
// whose target is the box. The value messages go to the field unchanged, so a sender can treat the
// box as if it were the text field.
const FXMapEntry kComboBoxMap[] = {
    FXMAPFUNC(MsgChanged, 0, C, onChanged),
    FXMAPFUNC(MsgCommand, 0, C, onCommand),
    FXMAPFUNC(MsgFocusSelf, 0, C, onFocusSelf),
    FXMAPFUNC(MsgFocusDown, 0, C, onFocusDown),
    FXMAPFUNC(MsgFocusUp, 0, C, onFocusUp),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, C, onForwardToField),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, C, onForwardToField),
    FXMAPFUNC(MsgCommand, FXWindow::SetRealValue, C, onForwardToField),
    FXMAPFUNC(MsgCommand, FXWindow::SetStringValue, C, onForwardToField),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, C, onForwardToField),
    FXMAPFUNC(MsgCommand, FXWindow::GetRealValue, C, onForwardToField),
    FXMAPFUNC(MsgCommand, FXWindow::GetStringValue, C, onForwardToField),
    FXMAPFUNC(MsgUpdate, C::Field, C, onUpdField),
    FXMAPFUNC(MsgClicked, C::List, C, onListClicked),
    FXMAPFUNC(MsgChanged, C::List, C, onListChanged),
    FXMAPFUNC(MsgLeftButtonPress, C::Field, C, onFieldPress),
    FXMAPFUNC(MsgChanged, C::Field, C, onFieldChanged),
    FXMAPFUNC(MsgCommand, C::Field, C, onFieldCommand),
    FXMAPFUNC(MsgCommand, FXPopup::Post, C, onCmdPost),
    FXMAPFUNC(MsgCommand, FXPopup::Unpost, C, onCmdUnpost),
    FXMAPFUNC(MsgLeave, C::List, C, onListLeave),
    FXMAPFUNC(MsgKeyPress, C::Button, C, onButtonKeyPress),
    FXMAPFUNC(MsgKeyRelease, C::Button, C, onButtonKeyRelease),
};

// State bits of a key event that make onFocusDown open the list instead of stepping to the next
// item.
constexpr uint32_t kControl = 0x4, kAlt = 0x8;
// The list's fill hints with no horizontal scrolling, browse selection and
// the selection following the pointer.
constexpr uint32_t kListOptions = 0xa10c00;
// Both horizontal bits together, for the list of a static box; applyStyle gives an editable box's
// list SCROLL_H_NEVER alone.
constexpr uint32_t kStaticScroll = SCROLL_H_ALWAYS | SCROLL_H_NEVER;

// The drop-down list never takes the focus. Its pane is a shell of its own
// beside the box's window under the root, so a list that took the focus on
// a press would take it from the box's window for good: once the pane is
// down, typed keys would reach a hidden list. Keys for the open list come
// through the menu button's keyboard grab anyway. It stays an FXList to
// everyone else (its meta-class, its stream and its messages).
class DropDownList : public FXList {
public:
    using FXList::FXList;
    bool canFocus() const override { return false; }
};

// Message data is an untyped, non-const pointer, so the const is cast away here. The pointer is
// good only as long as the string lives: callers keep the text in a local until handleMessage
// returns, which also covers a target that changes the list meanwhile.
void* TextData(const FXString& text) {
    return const_cast<char16_t*>(text.text());
}

}  // namespace

FXIMPLEMENT(FXComboBox, FXPacker, kComboBoxMap, sizeof(kComboBoxMap) / sizeof(kComboBoxMap[0]))

FXComboBox::FXComboBox(FXWindow* parent, int32_t columns, int32_t visibleRows, FXObject* target,
                       uint32_t id, uint32_t options, int32_t x, int32_t y, int32_t width,
                       int32_t height, int32_t paddingLeft, int32_t paddingRight,
                       int32_t paddingTop, int32_t paddingBottom)
    : FXPacker(parent, options, x, y, width, height, 0, 0, 0, 0, 0, 0) {
    flags_ |= WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
    makeParts(columns, visibleRows, paddingLeft, paddingRight, paddingTop, paddingBottom);
    flags_ &= ~WINFLAG_UPDATE;
}

// Makes the parts in the order they need one another: the list is a child of the pane, and the
// button takes the pane as its menu. The constructor calls this with its own arguments, load with
// fixed ones for a box the stream made. COMBO_STATIC and COMBO_NO_FOCUS must already be in
// options_, because the field's options are worked out from them here.
void FXComboBox::makeParts(int32_t columns, int32_t visibleRows, int32_t paddingLeft,
                           int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom) {
    uint32_t fieldOptions = 0;
    if (options_ & COMBO_STATIC) fieldOptions |= FIELD_NO_CLICK_EDIT | FIELD_READ_ONLY;
    if (options_ & COMBO_NO_FOCUS) fieldOptions |= FIELD_NO_FOCUS;
    field_ = new FXTextField(this, columns, this, Field, fieldOptions, 0, 0, 0, 0, paddingLeft,
                             paddingRight, paddingTop, paddingBottom);
    pane_ = new FXPopup(this, BORDER_LINE);
    list_ = new DropDownList(pane_, this, List, kListOptions);
    // A negative row count becomes 0, so -3 gives 0; setNumVisible and load clamp the same way.
    list_->setNumVisible(std::max(visibleRows, 0));
    if (options_ & COMBO_STATIC) list_->setScrollStyle(kStaticScroll);
    button_ =
        new FXMenuButton(this, FXString(), nullptr, pane_, 0xa0002000, 0, 0, 0, 0, 0, 0, 0, 0);
    // With this id and target the button's key messages reach onButtonKeyPress and
    // onButtonKeyRelease.
    button_->setSelector(Button);
    button_->setTarget(this);
    // The same width by which layout sets the button in from the box's edge.
    button_->setOffsets(borderWidth_, borderWidth_);
}

// The pane is a shell of its own and not among the box's children, so it is deleted here; the list
// is the pane's child, so its pointer is cleared along with it. The field and the button are
// children of the box and are left to the base class. After a refused load pane_ is null and the
// delete does nothing.
FXComboBox::~FXComboBox() {
    delete pane_;
    pane_ = nullptr;
    list_ = nullptr;
}

// The order field, button, list, pane is the stream's format: load reads the references back into
// slots 0 to 3 by position.
void FXComboBox::save(FXStream& stream) const {
    FXPacker::save(stream);
    stream.saveObject(field_);
    stream.saveObject(button_);
    stream.saveObject(list_);
    stream.saveObject(pane_);
}

void FXComboBox::load(FXStream& stream) {
    FXPacker::load(stream);
    FXObject* loaded[4] = {};
    // All four references are read before anything is decided, so that the code below can discard
    // the loaded parts even when the box itself is refused. The slots start as null, and the casts
    // below turn a null or an object of the wrong class into null.
    for (FXObject*& o : loaded) stream.loadObject(o);
    // The box works only through parts it made itself, inside its own
    // window tree and wired to it. A loaded part would stand outside any
    // tree, and a hostile stream can name as a part an object of the wrong
    // class, one another loader holds, or one the stream deletes when it
    // closes; so the loaded parts only give their state to the box's own
    // and go with the stream.
    bool whole = field_ != nullptr;
    if (!whole) {
        // A box the stream made: its parts are made now, in the application
        // the stream names or the one the stream belongs to.
        if (!getApp()) setApp(dynamic_cast<FXApp*>(const_cast<FXObject*>(stream.container())));
        // The cast above gives null when the stream's container is no application. Then, or when
        // the application has no root window, the load is refused and the box stays without parts.
        if (getApp() && getApp()->getRootWindow()) {
            flags_ |= WINFLAG_ENABLED;
            // The zero columns and rows are replaced below if the loaded field and list are
            // usable. The paddings are the constructor's defaults; a loaded field's paddings are
            // not taken over.
            makeParts(0, 0, 2, 2, 1, 1);
            flags_ &= ~WINFLAG_UPDATE;
            whole = true;
        } else {
            // Without an application no drop-down list can be made.
            stream.setError(FXStreamFormat);
        }
    }
    // Only the field and the list carry state worth taking. The loaded button and pane are looked
    // at further down just to be discarded.
    auto* field = dynamic_cast<FXTextField*>(loaded[0]);
    auto* list = dynamic_cast<FXList*>(loaded[2]);
    // After a stream error nothing is copied, so a box that already had parts keeps its text and
    // items.
    if (whole && stream.status() == FXStreamOK) {
        // A reference may lead back to the box's own part; it must neither be copied onto itself
        // nor be discarded below.
        if (field && field != field_) {
            field_->setText(field->getText());
            field_->setNumColumns(field->getNumColumns());
            field_->setHelpText(field->getHelpText());
            field_->setTipText(field->getTipText());
        }
        if (list && list != list_) {
            list_->takeItemsFrom(*list);
            list_->setNumVisible(std::max(list->getNumVisible(), 0));
        }
    }
    // The options may have changed with the base class's load while the parts were built for the
    // earlier ones, so the static or editable state is put on them again.
    if (whole) applyStyle();
    // A loaded button brings the popup it was saved with: it goes with the
    // button unless it is the box's own (a cut stream never reaches the
    // pane's reference, and no one else owns it).
    if (auto* b = dynamic_cast<FXMenuButton*>(loaded[1]); b && b != button_) {
        FXPopup* popup = b->getMenu();
        if (popup && popup != pane_) stream.discardLoaded(popup);
    }
    // Discards the loaded windows, but spares the box and its own parts, which the stream could
    // name as well. An object that is no window gives null in the cast and is left alone.
    for (FXObject* o : loaded) {
        auto* w = dynamic_cast<FXWindow*>(o);
        if (w && w != this && w != field_ && w != button_ && w != list_ && w != pane_)
            stream.discardLoaded(w);
    }
    recalc();
}

// The base class reaches the box's children only, and the pane is not one of them, so create,
// detach and destroy each pass the call on to it by hand.
void FXComboBox::create() {
    FXPacker::create();
    if (pane_) pane_->create();
}

void FXComboBox::detach() {
    FXPacker::detach();
    if (pane_) pane_->detach();
}

// The reverse of create: the pane goes first, while the box's own window still exists.
void FXComboBox::destroy() {
    if (pane_) pane_->destroy();
    FXPacker::destroy();
}

// Puts the button at the right edge inside the border and gives the field the rest. With width
// 200, height 24, border 2 and a button 16 wide, both are 20 high, the button starts at x = 182,
// and the field runs from 2 for 180 pixels, just up to the button.
void FXComboBox::layout() {
    if (!field_) return;  // a box whose load was refused has no parts
    const int32_t b = borderWidth_;
    const int32_t h = getHeight() - 2 * b;
    const int32_t bw = button_->getDefaultWidth();
    button_->position(getWidth() - b - bw, b, bw, h);
    field_->position(b, b, getWidth() - bw - 2 * b, h);
    // The pane is as wide as the box, and its height is asked for that width.
    pane_->resize(getWidth(), pane_->getDefaultHeight(getWidth()));
    flags_ &= ~WINFLAG_DIRTY;
}

// The box is at least as wide as its pane wants to be. A field of 100, a button of 16 and a border
// of 2 make 120; with a pane of 150 the result is 150. Item changes can therefore change the box's
// width, which is why the methods that edit the items call recalc.
int32_t FXComboBox::getDefaultWidth() {
    if (!field_) return 0;
    const int32_t own = field_->getDefaultWidth() + button_->getDefaultWidth() + 2 * borderWidth_;
    return std::max(own, pane_->getDefaultWidth());
}

int32_t FXComboBox::getDefaultHeight(int32_t) {
    if (!field_) return 0;
    return std::max(field_->getDefaultHeight(0), button_->getDefaultHeight(0)) + 2 * borderWidth_;
}

// The field decides, so a box whose field was made with FIELD_NO_FOCUS refuses the focus too, as
// does a box without parts.
bool FXComboBox::canFocus() const {
    return field_ && field_->canFocus();
}

// The theme is tried first; without an application or a theme, or when the theme declines, the box
// paints its plain self.
void FXComboBox::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    FXApp* app = getApp();
    if (app && app->getTheme() && app->getTheme()->paintFieldFrame(device, this)) return;
    paint(device, area);
}

// The field and the button keep an enabled state of their own, so they must follow the box here
// and in disable. The early return spares a repaint when nothing changes.
void FXComboBox::enable() {
    if (flags_ & WINFLAG_ENABLED) return;
    FXPacker::enable();
    field_->enable();
    button_->enable();
    update();
}

void FXComboBox::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXPacker::disable();
    field_->disable();
    button_->disable();
    update();
}

void FXComboBox::setBackColor(const FXColorRef& colour) {
    field_->setBackColor(colour);
    list_->setBackColor(colour);
}

// ---- the field and the list ----------------------------------------------

FXString FXComboBox::getText() const {
    return field_->getText();
}
void FXComboBox::setText(const FXString& text) {
    field_->setText(text);
}
bool FXComboBox::isEditable() const {
    return field_->isEditable();
}
// Changes the field alone, not COMBO_STATIC in options_. The next applyStyle, after a load or a
// changed combo style, sets the field by the option again.
void FXComboBox::setEditable(bool editable) {
    field_->setEditable(editable);
}
void FXComboBox::selectWholeText() {
    field_->selectWholeText();
}
int32_t FXComboBox::getNumColumns() const {
    return field_->getNumColumns();
}
void FXComboBox::setNumColumns(int32_t n) {
    field_->setNumColumns(n);
}
int32_t FXComboBox::getNumVisible() const {
    return list_->getNumVisible();
}
void FXComboBox::setNumVisible(int32_t n) {
    list_->setNumVisible(std::max(n, 0));
}
int32_t FXComboBox::getNumItems() const {
    return list_->getNumItems();
}
int32_t FXComboBox::getCurrentItem() const {
    return list_->getCurrentItem();
}

// Does nothing when the item is already current, so a text typed over it stays in the field. Any
// negative index leaves no item current; that empties the field only in a static box, since an
// editable one may hold a text that is in no item.
void FXComboBox::selectItem(int32_t index) {
    if (index == getCurrentItem()) return;
    if (index >= 0) {
        list_->setCurrentItem(index);
        list_->selectItem(index);
        setText(list_->getItemText(index));
    } else {
        list_->setCurrentItem(-1);
        if (options_ & COMBO_STATIC) setText(FXString());
    }
}

// The test comes after the append, when the last index is that of the new item. The field takes
// the text only if the list has that item as its current one.
int32_t FXComboBox::appendItem(const FXString& text, void* data) {
    const int32_t index = list_->appendItem(text, nullptr, data);
    if (isItemCurrent(getNumItems() - 1)) setText(text);
    recalc();
    return index;
}

int32_t FXComboBox::prependItem(const FXString& text, void* data) {
    if (isItemCurrent(0)) setText(text);
    const int32_t index = list_->insertItem(0, text, nullptr, data);
    recalc();
    return index;
}

int32_t FXComboBox::insertItem(int32_t index, const FXString& text, void* data) {
    if (isItemCurrent(index)) setText(text);
    const int32_t at = list_->insertItem(index, text, nullptr, data);
    recalc();
    return at;
}

// Replacing moves no items, so the index means the same item before and after, and the field can
// be set first. The same holds for setItemText.
int32_t FXComboBox::replaceItem(int32_t index, const FXString& text, void* data) {
    if (isItemCurrent(index)) setText(text);
    const int32_t at = list_->replaceItem(index, text, nullptr, data);
    recalc();
    return at;
}

void FXComboBox::setItemText(int32_t index, const FXString& text) {
    if (isItemCurrent(index)) setText(text);
    list_->setItemText(index, text);
    recalc();
}

FXString FXComboBox::getItemText(int32_t index) const {
    return list_->getItemText(index);
}

// Valid indices run from 0 to getNumItems() - 1, so an empty list has none. Any other index is a
// fatal error, here and in getItemData, reported under the list's class name.
void FXComboBox::setItemData(int32_t index, void* data) {
    if (index < 0 || index >= getNumItems())
        fxfatalerror("%s::setItemData: index out of range.", list_->getClassName());
    list_->setItemData(index, data);
}

void* FXComboBox::getItemData(int32_t index) const {
    if (index < 0 || index >= getNumItems())
        fxfatalerror("%s::getItemData: index out of range.", list_->getClassName());
    return list_->getItemData(index);
}

// The list settles which item is current after the removal, and the field is then set from it, or
// emptied if there is none. This happens whichever item was removed, so a typed text gives way to
// the current item's.
void FXComboBox::removeItem(int32_t index) {
    list_->removeItem(index);
    const int32_t cur = getCurrentItem();
    setText(cur >= 0 ? list_->getItemText(cur) : FXString());
    recalc();
}

void FXComboBox::clearItems() {
    list_->clearItems();
    setText(FXString());
    recalc();
}

bool FXComboBox::isPaneShown() const {
    return pane_ && pane_->shown();
}

// A null font is a fatal error. The field and the list share one font, and the box is measured
// again because its default size comes from the parts.
void FXComboBox::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.", getClassName());
    field_->setFont(font);
    list_->setFont(font);
    recalc();
}

FXFont* FXComboBox::getFont() const {
    return field_->getFont();
}

// makeParts reads the options once, so a later change of COMBO_STATIC reaches the field and the
// list through this method.
void FXComboBox::applyStyle() {
    const bool isStatic = (options_ & COMBO_STATIC) != 0;
    field_->setEditable(!isStatic);
    list_->setScrollStyle(isStatic ? kStaticScroll : SCROLL_H_NEVER);
}

// Replaces just the bits inside COMBO_STYLE_MASK. With options 0x103000 (static) and mode
// COMBO_INSERT_LAST, 0x3000 is kept and 0x90000 added, which gives 0x93000, and the box is
// editable. COMBO_NO_FOCUS lies outside the mask, so it is ignored in the mode and keeps its
// value.
void FXComboBox::setComboStyle(uint32_t mode) {
    const uint32_t opts = (options_ & ~COMBO_STYLE_MASK) | (mode & COMBO_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    applyStyle();
    recalc();
}

// The colour setters write to the field and the list, but the getters read the field, so a colour
// set straight on the list does not show in them.
void FXComboBox::setTextColor(FXColor c) {
    field_->setTextColor(c);
    list_->setTextColour(c);
}
void FXComboBox::setSelBackColor(FXColor c) {
    field_->setSelBackColor(c);
    list_->setSelBackColour(c);
}
void FXComboBox::setSelTextColor(FXColor c) {
    field_->setSelTextColor(c);
    list_->setSelTextColour(c);
}
FXColor FXComboBox::getBackColor() const {
    return field_->getBackColor();
}
FXColor FXComboBox::getTextColor() const {
    return field_->getTextColor();
}
FXColor FXComboBox::getSelBackColor() const {
    return field_->getSelBackColor();
}
FXColor FXComboBox::getSelTextColor() const {
    return field_->getSelTextColor();
}
void FXComboBox::setHelpText(const FXString& text) {
    field_->setHelpText(text);
}
const FXString& FXComboBox::getHelpText() const {
    return field_->getHelpText();
}
void FXComboBox::setTipText(const FXString& text) {
    field_->setTipText(text);
}
const FXString& FXComboBox::getTipText() const {
    return field_->getTipText();
}

// ---- messages -------------------------------------------------------------

int32_t FXComboBox::onChanged(FXObject*, FXSelector, void* data) {
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), data);
    return 1;
}

// The target hears of the change before the command, so it can rely on that order. The cursor is
// moved last, to the end of whatever text the field holds once the target has run.
int32_t FXComboBox::onCommand(FXObject*, FXSelector, void* data) {
    if (getTarget()) {
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), data);
        getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()), data);
    }
    field_->moveCursor(field_->getText().length());
    return 1;
}

// The field is the part that takes typed keys, so a request for the focus goes on to it.
int32_t FXComboBox::onFocusSelf(FXObject* sender, FXSelector sel, void* data) {
    return field_->handleMessage(sender, sel, data);
}

int32_t FXComboBox::onForwardToField(FXObject* sender, FXSelector sel, void* data) {
    return field_->handleMessage(sender, sel, data);
}

void FXComboBox::announce(int32_t index) {
    selectItem(index);
    const FXString text = list_->getItemText(index);
    handleMessage(this, FXSEL(MsgCommand, 0), TextData(text));
}

// In an editable box a plain Down steps to the next item and commits it, without wrapping: with 5
// items, current 4 stays 4, and with none current it starts at 0. A static box, or Down with a
// modifier, opens the list unless it is open. A message without an event counts as unmodified. It
// always returns 1, so the key never moves the focus on.
int32_t FXComboBox::onFocusDown(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    const bool modified = ev && (ev->state & (kControl | kAlt));
    if (!(options_ & COMBO_STATIC) && !modified) {
        const int32_t n = getNumItems();
        if (n > 0) {
            const int32_t cur = getCurrentItem();
            announce(cur < 0 ? 0 : std::min(cur + 1, n - 1));
        }
    } else if (pane_ && !pane_->shown()) {
        button_->handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), nullptr);
    }
    return 1;
}

// The mirror of onFocusDown for an editable box: it stops at item 0 and starts at the last item
// when none is current. A static box leaves the message to the base class, and modifiers are not
// looked at.
int32_t FXComboBox::onFocusUp(FXObject* sender, FXSelector sel, void* data) {
    if (options_ & COMBO_STATIC) return FXPacker::onFocusUp(sender, sel, data);
    const int32_t n = getNumItems();
    if (n > 0) {
        const int32_t cur = getCurrentItem();
        announce(cur < 0 ? n - 1 : std::max(cur - 1, 0));
    }
    return 1;
}

// While the list is open the target is not asked for an update, so it cannot change the field
// during the choice.
int32_t FXComboBox::onUpdField(FXObject*, FXSelector, void*) {
    if (isPaneShown()) return 0;
    return getTarget() &&
           getTarget()->handleMessage(this, FXSEL(MsgUpdate, getSelector()), nullptr);
}

// The data pointer carries the item's index as a number; a negative one means that no item was
// hit, and the list just closes. The pane is closed last, after the target has had the command.
int32_t FXComboBox::onListClicked(FXObject*, FXSelector, void* data) {
    const auto index = int32_t(reinterpret_cast<intptr_t>(data));
    if (index >= 0) {
        const FXString text = list_->getItemText(index);
        setText(text);
        handleMessage(this, FXSEL(MsgCommand, 0), TextData(text));
    }
    button_->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
    return 1;
}

// Takes the message and drops it, so moving through the open list does not reach the target; a
// click commits the choice in onListClicked.
int32_t FXComboBox::onListChanged(FXObject*, FXSelector, void*) {
    return 1;
}

// A static box opens or closes its list on a press. For an editable box the 0 says that the press
// was not handled here.
int32_t FXComboBox::onFieldPress(FXObject*, FXSelector, void*) {
    if (!(options_ & COMBO_STATIC)) return 0;
    const uint32_t cmd = isPaneShown() ? FXPopup::Unpost : FXPopup::Post;
    button_->handleMessage(this, FXSEL(MsgCommand, cmd), nullptr);
    return 1;
}

int32_t FXComboBox::onFieldChanged(FXObject*, FXSelector, void* data) {
    return handleMessage(this, FXSEL(MsgChanged, 0), data);
}

// The insertion policy runs before the command is sent, so the target finds the list already
// changed. The text is copied first because the item methods may write to the field.
int32_t FXComboBox::onFieldCommand(FXObject*, FXSelector, void* data) {
    if (!(options_ & COMBO_STATIC)) {
        const FXString text = field_->getText();
        const int32_t cur = getCurrentItem();
        // This mask takes in the policy bits but neither COMBO_STATIC nor COMBO_NO_FOCUS.
        // Replacing and inserting before or after need a current item and add nothing without one;
        // with item 1 current, COMBO_INSERT_AFTER inserts at 2. COMBO_NO_INSERT ends in the
        // default case.
        switch (options_ & 0xf0000) {
            case COMBO_REPLACE:
                if (cur >= 0) replaceItem(cur, text);
                break;
            case COMBO_INSERT_BEFORE:
                if (cur >= 0) insertItem(cur, text);
                break;
            case COMBO_INSERT_AFTER:
                if (cur >= 0) insertItem(cur + 1, text);
                break;
            case COMBO_INSERT_FIRST:
                insertItem(0, text);
                break;
            case COMBO_INSERT_LAST:
                appendItem(text);
                break;
            default:
                break;
        }
    }
    return handleMessage(this, FXSEL(MsgCommand, 0), data);
}

// setText changes the field without touching the list, so a static box looks up the field's text
// when it opens and makes the matching item current. If none matches, the current item stays as it
// was.
int32_t FXComboBox::onCmdPost(FXObject*, FXSelector, void*) {
    if (options_ & COMBO_STATIC) {
        const int32_t found = list_->findItem(field_->getText(), -1, SEARCH_WRAP);
        if (found >= 0) {
            list_->setCurrentItem(found);
            list_->selectItem(found);
        }
    }
    if (!(options_ & COMBO_NO_FOCUS)) {
        field_->handleMessage(this, FXSEL(MsgFocusSelf, 0), nullptr);
        field_->clearSelection();
    }
    return 1;
}

// Selects the text again after onCmdPost cleared the selection, but only while the box has the
// focus.
int32_t FXComboBox::onCmdUnpost(FXObject*, FXSelector, void*) {
    if (!(options_ & COMBO_NO_FOCUS) && hasFocus()) field_->selectWholeText();
    return 1;
}

// While the pane is open the button is told of the leave too, under id 0 as if the message were
// its own.
int32_t FXComboBox::onListLeave(FXObject* sender, FXSelector sel, void* data) {
    FXPacker::onLeave(sender, sel, data);
    if (isPaneShown()) button_->handleMessage(this, FXSEL(MsgLeave, 0), data);
    return 1;
}

// Keys caught by the button are sent to the box under id 0, as if pressed there, with the sender
// kept. They then take the usual key path to the field and to onFocusDown and onFocusUp.
int32_t FXComboBox::onButtonKeyPress(FXObject* sender, FXSelector, void* data) {
    return handleMessage(sender, FXSEL(MsgKeyPress, 0), data);
}

int32_t FXComboBox::onButtonKeyRelease(FXObject* sender, FXSelector, void* data) {
    return handleMessage(sender, FXSEL(MsgKeyRelease, 0), data);
}
