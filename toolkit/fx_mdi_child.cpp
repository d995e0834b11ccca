/*
 * Implements a framed child window inside an FXMDIClient, with a title bar, border and one content
 * window, that can be normal, minimised or maximised in two ways. The state bits in options_ steer
 * the rest: layout() places and shows buttons by them, paint() draws by them, and the geometry
 * methods use them to pick which remembered rectangle to update. State commands from buttons
 * animate first, then change state and notify the target. A drag changes only a band kept relative
 * to the child; the child itself moves on release. Siblings form a linked list whose ends and
 * active entry the client holds.
 */
#include "toolkit/fx_mdi_child.h"

#include <algorithm>

#include "graphics/context.h"
#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_mdi_buttons.h"
#include "toolkit/fx_mdi_client.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

using C = FXMDIClient;

// The menu bar's Bar buttons share the command handlers of the title buttons, so both routes
// change state in the same way. The range entry covers the ids from BarWindow to BarClose, so
// BarMinimize and BarRestore must be numbered between those two for onUpdBar to receive them.
const FXMapEntry kMDIChildMap[] = {
    FXMAPFUNC(MsgCommand, FXWindow::Delete, FXMDIChild, onCmdDelete),
    FXMAPFUNC(MsgCommand, FXWindow::SetStringValue, FXMDIChild, onCmdSetStringValue),
    FXMAPFUNC(MsgUpdate, C::Maximize, FXMDIChild, onUpdMaximize),
    FXMAPFUNC(MsgCommand, C::Maximize, FXMDIChild, onCmdMaximize),
    FXMAPFUNC(MsgUpdate, C::Minimize, FXMDIChild, onUpdMinimize),
    FXMAPFUNC(MsgCommand, C::Minimize, FXMDIChild, onCmdMinimize),
    FXMAPFUNC(MsgUpdate, C::Restore, FXMDIChild, onUpdRestore),
    FXMAPFUNC(MsgCommand, C::Restore, FXMDIChild, onCmdRestore),
    FXMAPFUNC(MsgUpdate, C::Close, FXMDIChild, onUpdClose),
    FXMAPFUNC(MsgCommand, C::Close, FXMDIChild, onCmdClose),
    FXMAPFUNC(MsgUpdate, C::WindowMenu, FXMDIChild, onUpdWindowMenu),
    FXMAPFUNCS(MsgUpdate, C::BarWindow, C::BarClose, FXMDIChild, onUpdBar),
    FXMAPFUNC(MsgCommand, C::BarMinimize, FXMDIChild, onCmdMinimize),
    FXMAPFUNC(MsgCommand, C::BarRestore, FXMDIChild, onCmdRestore),
    FXMAPFUNC(MsgCommand, C::BarClose, FXMDIChild, onCmdClose),
    FXMAPFUNC(MsgCommand, FXWindow::PassToFocus, FXMDIChild, onCmdPassToFocus),
    FXMAPFUNC(MsgFocusIn, 0, FXMDIChild, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, FXMDIChild, onFocusOut),
    FXMAPFUNC(MsgFocusSelf, 0, FXMDIChild, onFocusSelf),
    FXMAPFUNC(MsgMiddleButtonPress, 0, FXMDIChild, onMiddlePress),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, FXMDIChild, onMiddleRelease),
    FXMAPFUNC(MsgRightButtonPress, 0, FXMDIChild, onRightPress),
    FXMAPFUNC(MsgRightButtonRelease, 0, FXMDIChild, onRightRelease),
    FXMAPFUNC(MsgSelected, 0, FXMDIChild, onSelected),
    FXMAPFUNC(MsgDeselected, 0, FXMDIChild, onDeselected),
    FXMAPFUNC(MsgClose, 0, FXMDIChild, onCloseQuery),
    FXMAPFUNC(MsgCloseQuery, 0, FXMDIChild, onCloseQuery),
    FXMAPFUNC(MsgMinimize, 0, FXMDIChild, onStateMessage),
    FXMAPFUNC(MsgRestore, 0, FXMDIChild, onStateMessage),
    FXMAPFUNC(MsgMaximize, 0, FXMDIChild, onStateMessage),
    FXMAPFUNC(MsgDelete, 0, FXMDIChild, onDelete),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXMDIChild, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXMDIChild, onLeftRelease),
    FXMAPFUNC(MsgMotion, 0, FXMDIChild, onMotion),
};

}  // namespace

// The entry count is computed from the array, so a new map entry needs no other change here.
FXIMPLEMENT(FXMDIChild, FXComposite, kMDIChildMap, sizeof(kMDIChildMap) / sizeof(kMDIChildMap[0]))

FXMDIChild::FXMDIChild(FXMDIClient* client, const FXString& title, FXIcon* icon, FXPopup* menu,
                       uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height)
    : FXComposite(client, options, x, y, width, height), title_(title) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    // Appends the child at the tail of the client's list. The old tail must be read before
    // lastChild_ is overwritten, and an empty list also needs firstChild_ set. The destructor
    // undoes these links.
    if (client) {
        prevChild_ = client->lastChild_;
        if (prevChild_)
            prevChild_->nextChild_ = this;
        else
            client->firstChild_ = this;
        client->lastChild_ = this;
    }
    // Without MDI_OWN_DECORATIONS the caller's choice of decorations is overridden and the full
    // set is switched on. This has to happen before borderWidth_ is derived from MDI_BORDER below.
    if (!(options_ & MDI_OWN_DECORATIONS)) options_ |= MDI_DECORATIONS;
    makeButtons(icon, menu);
    if (FXApp* app = getApp()) {
        baseColour_ = app->getColor(0);
        hiliteColour_ = app->getColor(2);
        shadowColour_ = app->getColor(3);
        borderColour_ = app->getColor(1);
        titleTextColour_ = app->getColor(8);
        titleBackColour_ = app->getColor(7);
        font_ = app->getFont((options_ & MDI_NORMAL_FONT) ? 0 : 1);
    }
    // Both remembered rectangles start out as the given one, so a first minimise puts the child at
    // the position it was created with.
    iconX_ = normalX_ = x;
    iconY_ = normalY_ = y;
    iconWidth_ = normalWidth_ = width;
    iconHeight_ = normalHeight_ = height;
    // A child born maximised or minimised has no useful normal size, so it gets two thirds of the
    // client: 900 by 600 gives 600 by 400. A client that has no real size yet would give almost
    // nothing; a width of 9 yields 6, which is below 8 and becomes 200.
    if ((options_ & (MDI_MAXIMIZED | MDI_MINIMIZED)) && client) {
        normalWidth_ = client->getWidth() * 2 / 3;
        normalHeight_ = client->getHeight() * 2 / 3;
        if (normalWidth_ < 8) normalWidth_ = 200;
        if (normalHeight_ < 8) normalHeight_ = 160;
    }
    borderWidth_ = (options_ & MDI_BORDER) ? 5 : 0;
}

// The delete button must be created last. contentWindow() takes whatever sibling follows it as the
// content, so a button added after it would be mistaken for the content and stretched over the
// frame by layout(). The child is both parent and target of each button, which is how their
// commands reach the message map.
void FXMDIChild::makeButtons(FXIcon* icon, FXPopup* menu) {
    windowButton_ = new FXMDIWindowButton(this, this, FXMDIClient::WindowMenu, 0);
    windowButton_->setMenu(menu);
    windowButton_->setIcon(icon);
    minimizeButton_ = new FXMDIMinimizeButton(this, this, FXMDIClient::Minimize, 0x2000);
    restoreButton_ = new FXMDIRestoreButton(this, this, FXMDIClient::Restore, 0x2000);
    maximizeButton_ = new FXMDIMaximizeButton(this, this, FXMDIClient::Maximize, 0x2000);
    deleteButton_ = new FXMDIDeleteButton(this, this, FXMDIClient::Close, 0x2000);
}

// The order written here is the stream format, and load() reads it back step by step. Any field
// added or moved must change in both places, including normalHeight_, which goes out as four raw
// bytes rather than through saveInt32.
void FXMDIChild::save(FXStream& stream) const {
    FXComposite::save(stream);
    FXString::save(stream, title_);
    stream.saveObject(windowButton_);
    stream.saveObject(minimizeButton_);
    stream.saveObject(restoreButton_);
    stream.saveObject(maximizeButton_);
    stream.saveObject(deleteButton_);
    stream.saveObject(font_);
    for (const FXColorRef* c : {&baseColour_, &hiliteColour_, &shadowColour_, &borderColour_,
                                &titleTextColour_, &titleBackColour_})
        stream.saveUInt32(c->color());
    stream.saveInt32(iconX_).saveInt32(iconY_).saveInt32(iconWidth_).saveInt32(iconHeight_);
    stream.saveInt32(normalX_).saveInt32(normalY_).saveInt32(normalWidth_);
    stream.saveBytes(&normalHeight_, 4);
}

// Reads the whole record into locals first and commits title, font, colours and geometry only once
// the stream status is good. Buttons, state bits and border are settled before that check, so a
// failed load still leaves a child that has its buttons.
void FXMDIChild::load(FXStream& stream) {
    // A child without a window button has not been through the full constructor, so it needs its
    // flags and buttons made below. One that already has buttons keeps them and takes over only
    // the icon.
    const bool fresh = !windowButton_;
    FXComposite::load(stream);
    FXString title;
    FXString::load(stream, title);
    FXObject* buttons[5] = {};
    for (FXObject*& b : buttons) stream.loadObject(b);
    FXObject* font = nullptr;
    stream.loadObject(font);
    uint32_t colours[6] = {};
    stream.loadUInt32s(colours, 6);
    int32_t g[8] = {};
    for (int i = 0; i < 7; ++i) stream.loadInt32(g[i]);
    stream.loadBytes(&g[7], 4);
    // The loaded buttons are never kept (see save); the window button's
    // icon is the child's icon.
    FXIcon* icon = nullptr;
    // The icon has to be taken out of the loaded window button before the loop below drops that
    // button.
    if (auto* wb = dynamic_cast<FXMDIWindowButton*>(buttons[0]))
        icon = dynamic_cast<FXIcon*>(wb->getIcon());
    for (FXObject* b : buttons) stream.dropLoaded(b, nullptr);
    if (fresh) {
        // What the constructor sets and the stream does not carry.
        flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
        makeButtons(icon, nullptr);
    } else if (icon) {
        windowButton_->setIcon(icon);
    }
    // One state at most: a stream naming two is believed for neither.
    if ((options_ & MDI_MINIMIZED) && (options_ & (MDI_MAXIMIZED | MDI_MAXIMIZED_CAPTION)))
        options_ &= ~MDI_STATE_BITS;
    // When both maximised forms are named, the one with a caption wins, so exactly one state bit
    // is left.
    if ((options_ & MDI_MAXIMIZED) && (options_ & MDI_MAXIMIZED_CAPTION))
        options_ &= ~MDI_MAXIMIZED;
    borderWidth_ = (options_ & MDI_BORDER) ? 5 : 0;
    // On a bad stream the loaded font is dropped with nothing kept in its place, and the child's
    // former title, font, colours and geometry stay as they were.
    if (stream.status() != FXStreamOK) {
        stream.dropLoaded(font, nullptr);
        return;
    }
    title_ = title;
    if (auto* f = dynamic_cast<FXFont*>(font)) font_ = f;
    stream.dropLoaded(font, font_);
    // A stream whose font is missing or of another type leaves font_ as it was. If that is null
    // too, the application's font is chosen by the same option test as in the constructor.
    if (!font_ && getApp()) font_ = getApp()->getFont((options_ & MDI_NORMAL_FONT) ? 0 : 1);
    FXColorRef* refs[6] = {&baseColour_,   &hiliteColour_,    &shadowColour_,
                           &borderColour_, &titleTextColour_, &titleBackColour_};
    for (int i = 0; i < 6; ++i) refs[i]->setColor(colours[i]);
    iconX_ = g[0];
    iconY_ = g[1];
    iconWidth_ = g[2];
    iconHeight_ = g[3];
    normalX_ = g[4];
    normalY_ = g[5];
    normalWidth_ = g[6];
    normalHeight_ = g[7];
}

// The theme has the first say on the outline, and the plain window shape is used when it declines
// or there is no theme. State and decoration changes call setBackEndShape() even when the size is
// unchanged, because the outline may depend on them.
void FXMDIChild::getShape(FXRegion& shape) {
    FXApp* app = getApp();
    if (app && app->getTheme() && app->getTheme()->getShape(this, shape)) return;
    FXWindow::getShape(shape);
}

// Unlinks the child from its siblings. The client's ends are touched only when they really point
// here, so a child that is not in the list cannot damage it. The active entry is cleared as well,
// for a child destroyed directly rather than through onDelete(), which hands activation to an
// heir.
FXMDIChild::~FXMDIChild() {
    FXMDIClient* client = getClient();
    if (prevChild_)
        prevChild_->nextChild_ = nextChild_;
    else if (client && client->firstChild_ == this)
        client->firstChild_ = nextChild_;
    if (nextChild_)
        nextChild_->prevChild_ = prevChild_;
    else if (client && client->lastChild_ == this)
        client->lastChild_ = prevChild_;
    if (client && client->activeChild_ == this) client->activeChild_ = nullptr;
    nextChild_ = prevChild_ = nullptr;
}

// Returns null for a parent of any other class. The metaclass test is what makes the static_cast
// valid, so the two must stay together.
FXMDIClient* FXMDIChild::getClient() const {
    FXWindow* p = getParent();
    if (!p || !p->getMetaClass()->isDerivedFrom(FXMDIClient::metaClassCell)) return nullptr;
    return static_cast<FXMDIClient*>(p);
}

// Messages that arrive here are offered to the content window, so commands aimed at the frame can
// be answered by the document inside it. Any nonzero answer becomes 1, and having no content gives
// 0.
int32_t FXMDIChild::onDefault(FXObject* sender, FXSelector sel, void* data) {
    FXWindow* content = contentWindow();
    return content && content->handleMessage(sender, sel, data) ? 1 : 0;
}

// The content is the sibling right after the delete button, which relies on the creation order in
// makeButtons(). The result is null while no content has been added.
FXWindow* FXMDIChild::contentWindow() const {
    return deleteButton_ ? deleteButton_->getNext() : getFirst();
}

void FXMDIChild::create() {
    if (font_) font_->create();
    // The theme receives borderWidth_ by reference and may replace the 5 or 0 chosen from
    // MDI_BORDER. Size calculations made before and after creation can therefore differ.
    if (FXApp* app = getApp()) app->getTheme()->getBorderWidth(this, borderWidth_);
    FXComposite::create();
    if (FXIcon* icon = getIcon()) icon->create();
}

void FXMDIChild::detach() {
    FXComposite::detach();
    if (font_) font_->detach();
}

// Takes the tallest of font, window button and delete button plus 4 pixels. With a font of 14 and
// buttons of 16 that is 20; without font or buttons it is 12 + 4 = 16.
int32_t FXMDIChild::plainTitleHeight() {
    int32_t m = font_ ? font_->getFontHeight() : 12;
    if (windowButton_) m = std::max(m, windowButton_->getDefaultHeight(0));
    if (deleteButton_) m = std::max(m, deleteButton_->getDefaultHeight(0));
    return m + 4;
}

int32_t FXMDIChild::titleBarHeight() {
    int32_t l = 0;
    FXApp* app = getApp();
    if (app && app->getTheme()->getTitleHeight(this, l)) return l;
    return plainTitleHeight();
}

// Gives the bar height without the border, for callers that add the border themselves. If the
// theme reports 30 and the border is 5, titleBarHeight() gives 30 and this gives 25. Without a
// theme height the two agree.
int32_t FXMDIChild::barPrime() {
    int32_t l = 0;
    FXApp* app = getApp();
    if (app && app->getTheme()->getTitleHeight(this, l)) return l - borderWidth_;
    return plainTitleHeight();
}

// With a window button of 16, title buttons of 16 and a border of 5 the result is 16 + 48 + 38 +
// 10 = 112. minimize() uses this as the width of the minimised child.
int32_t FXMDIChild::getDefaultWidth() {
    // Room for the window button and three title buttons.
    const int32_t wb = windowButton_ ? windowButton_->getDefaultWidth() : 0;
    const int32_t db = deleteButton_ ? deleteButton_->getDefaultWidth() : 0;
    return wb + 3 * db + 38 + 2 * borderWidth_;
}

// A minimised child has no lower border, so that part drops out. With a plain title of 20 and a
// border of 5, the result is 20 + 5 + 4 = 29 minimised and 34 otherwise. The argument is ignored.
int32_t FXMDIChild::getDefaultHeight(int32_t) {
    const int32_t rest = isMinimized() ? 0 : borderWidth_;
    int32_t l = 0;
    FXApp* app = getApp();
    if (app && app->getTheme()->getTitleHeight(this, l)) return l + rest;
    return plainTitleHeight() + borderWidth_ + 4 + rest;
}

int32_t FXMDIChild::frameWidthForContent(int32_t width) {
    return width + 2 * borderWidth_;
}

// Adds the title bar and both borders around a content height: 100 with a bar of 20 and a border
// of 5 gives 130. When the theme sets no title height, layout() does the reverse and hands the
// content 130 - 20 - 10 = 100 again.
int32_t FXMDIChild::frameHeightForContent(int32_t height) {
    const int32_t bar = (options_ & MDI_CAPTION) ? barPrime() : 0;
    return height + bar + 2 * borderWidth_;
}

void FXMDIChild::getNormalGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const {
    x = normalX_;
    y = normalY_;
    width = normalWidth_;
    height = normalHeight_;
}

void FXMDIChild::getIconGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const {
    x = iconX_;
    y = iconY_;
    width = iconWidth_;
    height = iconHeight_;
}

void FXMDIChild::setNormalFrame(int32_t x, int32_t y, int32_t width, int32_t height) {
    normalX_ = x;
    normalY_ = y;
    normalWidth_ = width;
    normalHeight_ = height;
}

void FXMDIChild::getBand(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const {
    x = bandX_;
    y = bandY_;
    width = bandWidth_;
    height = bandHeight_;
}

// Files a rectangle under the state the child is in. A maximised child records nothing, because
// its size belongs to the client and storing it would lose the rectangle that restore() goes back
// to.
void FXMDIChild::remember(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!(options_ & MDI_STATE_BITS)) {
        normalX_ = x;
        normalY_ = y;
        normalWidth_ = width;
        normalHeight_ = height;
    } else if (isMinimized()) {
        iconX_ = x;
        iconY_ = y;
        iconWidth_ = width;
        iconHeight_ = height;
    }
}

// Raises the size to the minimum first, so the rectangle remembered is the one really used. The
// state changes call FXWindow::position() directly to bypass both the minimum and the bookkeeping
// done here.
void FXMDIChild::position(int32_t x, int32_t y, int32_t width, int32_t height) {
    width = std::max(width, getMinimumWidth());
    height = std::max(height, minimumHeight());
    FXComposite::position(x, y, width, height);
    remember(x, y, width, height);
}

// A maximised child stays where it is. Otherwise only the position of the matching remembered
// rectangle changes, and its size is kept.
void FXMDIChild::move(int32_t x, int32_t y) {
    if (isMaximized()) return;
    if (!(options_ & MDI_STATE_BITS)) {
        normalX_ = x;
        normalY_ = y;
    } else if (isMinimized()) {
        iconX_ = x;
        iconY_ = y;
    }
    FXComposite::move(x, y);
}

void FXMDIChild::resize(int32_t width, int32_t height) {
    // An explicit resize ends the maximised-with-caption state.
    options_ &= ~MDI_MAXIMIZED_CAPTION;
    FXComposite::resize(width, height);
    if (!(options_ & MDI_STATE_BITS)) {
        normalWidth_ = width;
        normalHeight_ = height;
    } else if (isMinimized()) {
        iconWidth_ = width;
        iconHeight_ = height;
    }
}

// Saves the current rectangle under the state being left, then fills the client. A minimised child
// updates only its icon rectangle, so its earlier normal rectangle survives for a later restore().
// Calling this on a maximised child does nothing, which keeps the full size from being stored as
// the normal one.
void FXMDIChild::maximize(bool notify) {
    if (isMaximized()) return;
    if (isMinimized()) {
        iconX_ = getX();
        iconY_ = getY();
        iconWidth_ = getWidth();
        iconHeight_ = getHeight();
    } else {
        normalX_ = getX();
        normalY_ = getY();
        normalWidth_ = getWidth();
        normalHeight_ = getHeight();
    }
    options_ &= ~MDI_MINIMIZED;
    // Children with their own decorations keep a title bar when maximised; the others give the
    // whole area to the content.
    options_ |= (options_ & MDI_OWN_DECORATIONS) ? MDI_MAXIMIZED_CAPTION : MDI_MAXIMIZED;
    FXWindow* client = getParent();
    // The qualified call skips this class's position(), so the client's size is used as it is and
    // not remembered. Without a parent the child keeps its own size.
    FXWindow::position(0, 0, client ? client->getWidth() : getWidth(),
                       client ? client->getHeight() : getHeight());
    setBackEndShape();  // the shape follows the state even at the same size
    // Sent to the child itself, so that onStateMessage() passes it on to the target.
    if (notify) handleMessage(this, FXSEL(MsgMaximize, 0), nullptr);
}

// Needs MDI_MINIMIZABLE. Coming from a maximised state, the current size is the client's and must
// not be saved; the normal rectangle stored by maximize() is left alone. The child then goes to
// its last icon position at its default size.
void FXMDIChild::minimize(bool notify) {
    if (!(options_ & MDI_MINIMIZABLE) || isMinimized()) return;
    if (!isMaximized()) {
        normalX_ = getX();
        normalY_ = getY();
        normalWidth_ = getWidth();
        normalHeight_ = getHeight();
    }
    options_ &= ~(MDI_MAXIMIZED | MDI_MAXIMIZED_CAPTION);
    options_ |= MDI_MINIMIZED;
    FXWindow::position(iconX_, iconY_, getDefaultWidth(), getDefaultHeight(0));
    setBackEndShape();
    if (notify) handleMessage(this, FXSEL(MsgMinimize, 0), nullptr);
}

// Goes back to the normal rectangle from either special state, so a child that was maximised and
// then minimised becomes normal, not maximised. It does nothing for a child already normal, or one
// that may be neither minimised nor maximised.
void FXMDIChild::restore(bool notify) {
    if (!(options_ & (MDI_MINIMIZABLE | MDI_MAXIMIZABLE)) || !(options_ & MDI_STATE_BITS)) return;
    // The user may have moved the icon, so its place is kept for the next minimise. A maximised
    // child has nothing worth saving here.
    if (isMinimized()) {
        iconX_ = getX();
        iconY_ = getY();
        iconWidth_ = getWidth();
        iconHeight_ = getHeight();
    }
    options_ &= ~MDI_STATE_BITS;
    // The target hears of the restore after the state bits are cleared but before the frame takes
    // its normal rectangle, so a handler asking for the size still gets the old one.
    if (notify) handleMessage(this, FXSEL(MsgRestore, 0), nullptr);
    FXWindow::position(normalX_, normalY_, normalWidth_, normalHeight_);
    setBackEndShape();
}

// Takes the position wanted for the content and moves the frame so that the content lands there.
// With a border of 5 and a bar of 20, content at 100, 100 puts the frame at 95, 75. The frame is
// held at 0 or more, so content asked for at x = 3 ends up at 5.
void FXMDIChild::moveContent(int32_t x, int32_t y) {
    if (options_ & (MDI_MAXIMIZED | MDI_MINIMIZED)) return;
    const int32_t b = borderWidth_, bar = (options_ & MDI_CAPTION) ? barPrime() : 0;
    move(std::max(x - b, 0), std::max(y - b - bar, 0));
}

void FXMDIChild::resizeContent(int32_t width, int32_t height) {
    if (options_ & (MDI_MAXIMIZED | MDI_MINIMIZED)) return;
    resize(frameWidthForContent(width), frameHeightForContent(height));
}

// Combines moveContent() and resizeContent() in a single position() call, so the minimum size
// applies and the rectangle is remembered once.
void FXMDIChild::positionContent(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (options_ & (MDI_MAXIMIZED | MDI_MINIMIZED)) return;
    const int32_t b = borderWidth_, bar = (options_ & MDI_CAPTION) ? barPrime() : 0;
    position(std::max(x - b, 0), std::max(y - b - bar, 0), frameWidthForContent(width),
             frameHeightForContent(height));
}

void FXMDIChild::growToFrame(FXRectangle& rect) {
    const int32_t b = borderWidth_, bar = (options_ & MDI_CAPTION) ? barPrime() : 0;
    // Kept within the rectangle's 16-bit fields rather than wrapped.
    rect.w = int16_t(std::clamp(int32_t(rect.w) + 2 * b, -32768, 32767));
    rect.h = int16_t(std::clamp(int32_t(rect.h) + 2 * b + bar, -32768, 32767));
}

void FXMDIChild::setTitle(const FXString& title) {
    if (title == title_) return;
    title_ = title;
    update();
}

// Replaces just the decoration bits, leaving state and other options alone. The theme is asked
// about the border only once the child is created, since create() asks it in any case.
void FXMDIChild::setDecorations(uint32_t options) {
    if ((options & MDI_DECORATIONS) == (options_ & MDI_DECORATIONS)) return;
    options_ = (options_ & ~MDI_DECORATIONS) | (options & MDI_DECORATIONS);
    // The border follows its decoration bit (the look may widen it).
    borderWidth_ = (options_ & MDI_BORDER) ? 5 : 0;
    if (FXApp* app = getApp(); app && isCreated())
        app->getTheme()->getBorderWidth(this, borderWidth_);
    setBackEndShape();  // a caption rounds the top corners
    recalc();
}

void FXMDIChild::setIcon(FXIcon* icon) {
    if (!windowButton_ || icon == getIcon()) return;
    windowButton_->setIcon(icon);
    // A button that already exists on screen will not go through create() again for its new icon,
    // so the icon is created here. Before that, the child's create() takes care of it.
    if (icon && windowButton_->isCreated()) icon->create();
    windowButton_->recalc();
    windowButton_->update();
}

FXIcon* FXMDIChild::getIcon() const {
    return windowButton_ ? dynamic_cast<FXIcon*>(windowButton_->getIcon()) : nullptr;
}

void FXMDIChild::setMenu(FXPopup* menu) {
    if (windowButton_) windowButton_->setMenu(menu);
}

FXPopup* FXMDIChild::getMenu() const {
    return windowButton_ ? windowButton_->getMenu() : nullptr;
}

// A null font is a fatal error, so once set through here font_ is not null. The new font can
// change the title height, hence the layout as well as the repaint.
void FXMDIChild::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.\n", getClassName());
    if (font == font_) return;
    font_ = font;
    recalc();
    update();
}

void FXMDIChild::setBaseColour(FXColor c) {
    baseColour_ = FXColorRef::makeColor(c);
    update();
}
void FXMDIChild::setHiliteColour(FXColor c) {
    hiliteColour_ = FXColorRef::makeColor(c);
    update();
}
void FXMDIChild::setShadowColour(FXColor c) {
    shadowColour_ = FXColorRef::makeColor(c);
    update();
}
void FXMDIChild::setBorderColour(FXColor c) {
    borderColour_ = FXColorRef::makeColor(c);
    update();
}
void FXMDIChild::setTitleTextColour(FXColor c) {
    titleTextColour_ = FXColorRef::makeColor(c);
    update();
}
void FXMDIChild::setTitleBackColour(FXColor c) {
    titleBackColour_ = FXColorRef::makeColor(c);
    update();
}

void FXMDIChild::resetCursors() {
    if (FXApp* app = getApp()) setDefaultCursor(app->getDefaultCursor(0));
}

// Places buttons and content, then decides which buttons show. When the theme reports that it did
// the placing, only the showing and hiding below still runs. Title buttons are set from right to
// left, and x moves on only for buttons the options allow, so a missing one leaves no gap.
void FXMDIChild::layout() {
    FXApp* app = getApp();
    const bool byLook = app && app->getTheme()->layoutMDIChild(this);
    const bool caption = (options_ & MDI_CAPTION) != 0;
    FXWindow* content = contentWindow();
    if (!byLook && windowButton_ && deleteButton_) {
        const int32_t b = borderWidth_, w = getWidth(), h = getHeight();
        const int32_t wbW = windowButton_->getDefaultWidth();
        const int32_t wbH = windowButton_->getDefaultHeight(0);
        const int32_t dbW = deleteButton_->getDefaultWidth();
        const int32_t dbH = deleteButton_->getDefaultHeight(0);
        const int32_t bar = caption ? titleBarHeight() : 0;
        // Three pixels separate neighbouring buttons. In a normal frame 300 wide with a border of
        // 5 and buttons of 16, close sits at 277, maximise at 258 and minimise at 239.
        const int32_t step = dbW + 3;
        // In this form the frame has no side borders: the bar spans the full width and the content
        // takes everything below it.
        if (options_ & MDI_MAXIMIZED_CAPTION) {
            int32_t x = w - dbW - 2;
            const int32_t y = (bar - dbH) / 2;
            if (options_ & MDI_WINDOW_MENU)
                windowButton_->position(b / 2, (bar - wbH) / 2, wbW, wbH);
            if (options_ & MDI_CLOSABLE) {
                deleteButton_->position(x, y, dbW, dbH);
                x -= step;
            }
            if (options_ & (MDI_MINIMIZABLE | MDI_MAXIMIZABLE)) {
                restoreButton_->position(x, y, dbW, dbH);
                x -= step;
            }
            if (options_ & MDI_MINIMIZABLE) minimizeButton_->position(x, y, dbW, dbH);
            if (content) {
                content->position(0, bar, w, h - bar);
                content->raise();
                content->show();
            }
        } else {
            windowButton_->position(b + 2, b + (bar - wbH) / 2, wbW, wbH);
            int32_t x = w - b - dbW - 2;
            const int32_t y = b + (bar - dbH) / 2;
            // The content covers the entire child, title bar included. Raising it matters because
            // it shares the parent with the buttons.
            if (options_ & MDI_MAXIMIZED) {
                if (content) {
                    content->position(0, 0, w, h);
                    content->raise();
                    content->show();
                }
            } else {
                if (options_ & MDI_CLOSABLE) {
                    deleteButton_->position(x, y, dbW, dbH);
                    x -= step;
                }
                if (options_ & MDI_MAXIMIZABLE) {
                    maximizeButton_->position(x, y, dbW, dbH);
                    x -= step;
                }
                // A minimised child puts its restore button in the slot that minimise has in the
                // normal state. The content is shrunk to nothing and hidden, and the normal branch
                // shows it again.
                if (isMinimized()) {
                    if (options_ & (MDI_MINIMIZABLE | MDI_MAXIMIZABLE))
                        restoreButton_->position(x, y, dbW, dbH);
                    if (content) {
                        content->position(0, b + bar, 0, 0);
                        content->hide();
                    }
                } else {
                    if (options_ & MDI_MINIMIZABLE) minimizeButton_->position(x, y, dbW, dbH);
                    if (content) {
                        content->position(b, b + bar, w - 2 * b, h - bar - 2 * b);
                        content->raise();
                        content->show();
                    }
                }
            }
        }
    }
    if (!byLook && windowButton_ && deleteButton_) {
        // Every title button takes the delete button's size, placed or not.
        const int32_t dbW = deleteButton_->getDefaultWidth();
        const int32_t dbH = deleteButton_->getDefaultHeight(0);
        for (FXWindow* b :
             {static_cast<FXWindow*>(minimizeButton_), static_cast<FXWindow*>(restoreButton_),
              static_cast<FXWindow*>(maximizeButton_)})
            if (b->getWidth() != dbW || b->getHeight() != dbH) b->resize(dbW, dbH);
    }
    if (windowButton_ && deleteButton_) {
        // Which buttons the state shows.
        const auto showIf = [](FXWindow* button, bool on) {
            if (on && !button->shown())
                button->show();
            else if (!on && button->shown())
                button->hide();
        };
        // Without a caption, or when maximised without one, there is no title bar to carry
        // buttons, so all five are hidden.
        const bool bare = (options_ & MDI_MAXIMIZED) || !caption;
        // Restore is offered only in a state it can leave. It stands in for maximise when
        // maximised with a caption, and for minimise when minimised.
        const bool special = (options_ & (MDI_MAXIMIZED_CAPTION | MDI_MINIMIZED)) != 0;
        showIf(maximizeButton_,
               !bare && (options_ & MDI_MAXIMIZABLE) && !(options_ & MDI_MAXIMIZED_CAPTION));
        showIf(minimizeButton_, !bare && (options_ & MDI_MINIMIZABLE) && !isMinimized());
        showIf(deleteButton_, !bare && (options_ & MDI_CLOSABLE));
        showIf(windowButton_, !bare && (options_ & MDI_WINDOW_MENU));
        showIf(restoreButton_,
               !bare && (options_ & (MDI_MINIMIZABLE | MDI_MAXIMIZABLE)) && special);
    }
    flags_ &= ~WINFLAG_DIRTY;
}

void FXMDIChild::paint(FXPaintDevice* d, const FXRectangle& area) {
    const FXColor base = baseColour_.color(), border = borderColour_.color();
    const FXColor hilite = hiliteColour_.color(), shadow = shadowColour_.color();
    d->setForeground(base);
    d->fillRectangle(area.x, area.y, area.w, area.h);
    // The content covers the whole child in this state, so neither edges nor title would be seen.
    if (options_ & MDI_MAXIMIZED) return;
    const int32_t w = getWidth(), h = getHeight();
    const int32_t bar = (options_ & MDI_CAPTION) ? plainTitleHeight() : 0;
    d->setForeground(base);
    d->drawLine(0, 0, w - 2, 0);
    d->drawLine(0, 0, 0, h - 2);
    d->setForeground(hilite);
    d->drawLine(1, 1, w - 3, 1);
    d->drawLine(1, 1, 1, h - 3);
    d->setForeground(shadow);
    d->drawLine(1, h - 2, w - 2, h - 2);
    d->drawLine(w - 2, h - 2, w - 2, 1);
    d->setForeground(border);
    d->drawLine(0, h - 1, w - 1, h - 1);
    d->drawLine(w - 1, 0, w - 1, h - 1);
    if (!bar) return;
    const int32_t off = (options_ & MDI_MAXIMIZED_CAPTION) ? 0 : borderWidth_;
    // The title colour needs both activation and focus; an active child whose focus is elsewhere
    // gets the shadow colour. This is why focus changes call repaintTitle().
    const FXColor barColour = (isActive() && hasFocus()) ? titleBackColour_.color() : shadow;
    d->setForeground(barColour);
    d->fillRectangle(off, off, w - 2 * off, bar);
    if (title_.empty() || !font_) return;
    d->setTextFont(font_);
    d->setForeground(titleTextColour_.color());
    d->setBackground(barColour);
    const int32_t fh = font_->getFontHeight();
    const int32_t wbW =
        (options_ & MDI_WINDOW_MENU) && windowButton_ ? windowButton_->getDefaultWidth() : 0;
    // Leaves room for borders, margins and the window button. At a width of 300, a border of 5 and
    // a window button of 16, the text starts at x = 27 and may take 300 - 25 - 18 - 16 = 241
    // pixels.
    const int32_t available = w - 5 * off - 18 - wbW;
    int32_t n = title_.length();
    const char16_t* units = title_.text();
    const int32_t x = off + 6 + wbW, y = off + font_->getFontAscent() + (bar - fh) / 2;
    if (font_->getTextWidth(units, n) <= available) {
        d->drawTextOpaque(x, y, units, uint32_t(n));
        return;
    }
    // The text is cut from the end until it fits together with the dots. If not even one unit
    // fits, the first one is drawn alone, so a very narrow title still shows something.
    const int32_t dots = font_->getTextWidth(u"...", 3);
    while (n > 0 && font_->getTextWidth(units, n) > available - dots) --n;
    if (n == 0) {
        d->drawTextOpaque(x, y, units, 1);
        return;
    }
    d->drawTextOpaque(x, y, units, uint32_t(n));
    d->drawTextOpaque(x + font_->getTextWidth(units, n), y, u"...", 3);
}

void FXMDIChild::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    FXApp* app = getApp();
    if (!app || !app->getTheme()->paintMDIChild(d, this)) paint(d, area);
}

// Turns a point in the child into drag bits. Edges reach 20 pixels inwards, so corners set two
// bits, and a minimised child has no edges to drag. The title bar is tested last and replaces any
// edge bits: in a resizable child 200 wide with a border of 5 and a bar of 20, point 10, 10 moves
// the child, while 2, 2 resizes it from the top left corner.
uint8_t FXMDIChild::hitTest(int32_t x, int32_t y) {
    if (options_ & MDI_MAXIMIZED_CAPTION) return DragNone;
    uint8_t area = DragNone;
    if (isResizable() && !isMinimized()) {
        if (x < 20) area |= DragLeft;
        if (x >= getWidth() - 20) area |= DragRight;
        if (y < 20) area |= DragTop;
        if (y >= getHeight() - 20) area |= DragBottom;
    }
    const int32_t b = borderWidth_, bar = barPrime();
    if (b <= x && x <= getWidth() - b && b <= y && y < b + bar) area = DragMove;
    return area;
}

// Update handlers reply by sending a command such as Enable or Hide back to the widget that asked.
// A null sender is ignored.
void FXMDIChild::answer(FXObject* sender, uint32_t id) {
    if (sender) sender->handleMessage(this, FXSEL(MsgCommand, id), nullptr);
}

// The message carries the child's own selector, so a target serving several children can tell them
// apart. Without a target the answer is 0.
int32_t FXMDIChild::tellTarget(uint32_t type) {
    return getTarget() ? getTarget()->handleMessage(this, FXSEL(type, getSelector()), nullptr) : 0;
}

// Shrinks the frame towards its centre, then sends MsgDelete with null data, which makes
// onDelete() free the object. The child must not be used after this returns.
int32_t FXMDIChild::onCmdDelete(FXObject*, FXSelector, void*) {
    animate(getX() + getWidth() / 2, getY() + getHeight() / 2, 0, 0);
    return handleMessage(this, FXSEL(MsgDelete, 0), nullptr);
}

int32_t FXMDIChild::onCmdSetStringValue(FXObject*, FXSelector, void* data) {
    if (!data) fxfatalerror("%s::onCmdSetStringValue: NULL pointer.\n", getClassName());
    setTitle(*static_cast<FXString*>(data));
    return 1;
}

int32_t FXMDIChild::onUpdMaximize(FXObject* sender, FXSelector, void*) {
    answer(sender,
           (options_ & MDI_MAXIMIZABLE) && !isMaximized() ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

int32_t FXMDIChild::onCmdMaximize(FXObject*, FXSelector, void*) {
    // The animation starts from the current geometry, so it has to run before maximize() changes
    // it. The minimise and restore commands keep the same order.
    if (FXWindow* client = getParent()) animate(0, 0, client->getWidth(), client->getHeight());
    maximize(true);
    return 1;
}

int32_t FXMDIChild::onUpdMinimize(FXObject* sender, FXSelector, void*) {
    const bool on = ((options_ & MDI_MINIMIZABLE) && !isMinimized()) || isMaximizedWithCaption();
    answer(sender, on ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

int32_t FXMDIChild::onCmdMinimize(FXObject*, FXSelector, void*) {
    animate(iconX_, iconY_, getDefaultWidth(), getDefaultHeight(0));
    minimize(true);
    return 1;
}

int32_t FXMDIChild::onUpdRestore(FXObject* sender, FXSelector, void*) {
    answer(sender, (isMinimized() || isMaximized()) ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

int32_t FXMDIChild::onCmdRestore(FXObject*, FXSelector, void*) {
    animate(normalX_, normalY_, normalWidth_, normalHeight_);
    restore(true);
    return 1;
}

int32_t FXMDIChild::onUpdClose(FXObject* sender, FXSelector, void*) {
    answer(sender, (options_ & MDI_CLOSABLE) ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

// Asks through MsgClose first, and a refusal ends it with 0. On consent the Delete command frees
// this object, so nothing after that call may touch a member.
int32_t FXMDIChild::onCmdClose(FXObject*, FXSelector, void*) {
    if (!handleMessage(this, FXSEL(MsgClose, 0), nullptr)) return 0;
    handleMessage(this, FXSEL(MsgCommand, FXWindow::Delete), nullptr);
    return 1;
}

int32_t FXMDIChild::onUpdWindowMenu(FXObject* sender, FXSelector, void*) {
    answer(sender, (options_ & MDI_WINDOW_MENU) ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

// Serves the buttons in the menu bar, which appear only while the child is maximised. The window
// button also receives the child's menu and icon on each update, so later changes to either are
// picked up.
int32_t FXMDIChild::onUpdBar(FXObject* sender, FXSelector sel, void*) {
    if (isMaximized()) {
        // The bar's restore and minimize buttons show first, then enable.
        const uint32_t id = FXSELID(sel);
        const bool showFirst = id == FXMDIClient::BarMinimize || id == FXMDIClient::BarRestore;
        answer(sender, showFirst ? FXWindow::Show : FXWindow::Enable);
        answer(sender, showFirst ? FXWindow::Enable : FXWindow::Show);
        // The menu bar's window button stands for this child.
        if (FXSELID(sel) == FXMDIClient::BarWindow)
            if (auto* b = dynamic_cast<FXMenuButton*>(sender)) {
                b->setMenu(getMenu());
                b->setIcon(getIcon());
            }
    } else {
        answer(sender, FXWindow::Hide);
    }
    return 1;
}

void FXMDIChild::repaintTitle() {
    const int32_t b = borderWidth_;
    updateRect(b, b, getWidth() - 2 * b, titleBarHeight());
}

// Depends on both activation and focus, so each handler that changes one of them calls this after
// the change.
void FXMDIChild::buttonBackColours() {
    // The window button sits on the title bar and takes its colour.
    if (!windowButton_) return;
    windowButton_->setBackColor(isActive() ? (hasFocus() ? titleBackColour_ : shadowColour_)
                                           : FXColorRef::makeColor(getBackColor()));
}

// The base class runs first so that the focus state is already new when the colours are chosen.
// The client is then told which child took the focus, with the child as message data.
int32_t FXMDIChild::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    FXComposite::onFocusIn(sender, sel, data);
    FXApp* app = getApp();
    if (app && app->getTheme()->repaintOnHover(0))
        for (FXWindow* b :
             {static_cast<FXWindow*>(deleteButton_), static_cast<FXWindow*>(minimizeButton_),
              static_cast<FXWindow*>(maximizeButton_), static_cast<FXWindow*>(restoreButton_)})
            if (b) b->update();
    buttonBackColours();
    if (FXWindow* client = getParent()) client->handleMessage(this, FXSEL(MsgChanged, 0), this);
    repaintTitle();
    return 1;
}

// The client is not told here. Losing the focus does not by itself deactivate the child; it only
// changes the title's colour.
int32_t FXMDIChild::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    FXComposite::onFocusOut(sender, sel, data);
    FXApp* app = getApp();
    if (app && app->getTheme()->repaintOnHover(0))
        for (FXWindow* b :
             {static_cast<FXWindow*>(deleteButton_), static_cast<FXWindow*>(minimizeButton_),
              static_cast<FXWindow*>(maximizeButton_), static_cast<FXWindow*>(restoreButton_)})
            if (b) b->update();
    buttonBackColours();
    repaintTitle();
    return 1;
}

// Prefers to hand the focus to the content. A content window that can take it ends the search
// whatever it answers; a composite that cannot may still pass it to something inside, and only if
// it declines does the frame try for itself.
int32_t FXMDIChild::onFocusSelf(FXObject* sender, FXSelector sel, void* data) {
    if (FXWindow* content = contentWindow()) {
        if (content->isEnabled() && content->canFocus()) {
            content->handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
            return 1;
        }
        if (content->isComposite() && content->handleMessage(this, FXSEL(MsgFocusSelf, 0), data))
            return 1;
    }
    return FXComposite::onFocusSelf(sender, sel, data);
}

int32_t FXMDIChild::onCmdPassToFocus(FXObject*, FXSelector, void*) {
    // The menu key opens the window menu.
    return windowButton_ ? windowButton_->handleMessage(this, FXSEL(MsgCommand, 40), nullptr) : 0;
}

// The grab taken here is released in onMiddleRelease(), so the release arrives even when the
// pointer has left the child. The target is told, but its answer does not change the result.
int32_t FXMDIChild::onMiddlePress(FXObject*, FXSelector sel, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    grab();
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data);
    return 1;
}

int32_t FXMDIChild::onMiddleRelease(FXObject*, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data);
    return 1;
}

int32_t FXMDIChild::onRightPress(FXObject*, FXSelector sel, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    grab();
    const bool taken = getTarget() && getTarget()->handleMessage(
                                          this, FXSEL(FXSELTYPE(sel), getSelector()), data) != 0;
    // A right click sends the child behind its siblings, unless the target handled the press or
    // the child has its own decorations.
    if (!taken && !(options_ & MDI_OWN_DECORATIONS)) lower();
    return 1;
}

int32_t FXMDIChild::onRightRelease(FXObject*, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data);
    return 1;
}

// The target hears of the change before the active flag is set, and the flag is set before
// buttonBackColours(), which depends on it. A child already active does nothing, so the target is
// not told twice.
int32_t FXMDIChild::onSelected(FXObject*, FXSelector, void* data) {
    if (!isActive()) {
        if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgSelected, getSelector()), data);
        flags_ |= WINFLAG_ACTIVE;
        buttonBackColours();
        recalc();
        update();
    }
    return 1;
}

int32_t FXMDIChild::onDeselected(FXObject*, FXSelector, void* data) {
    if (isActive()) {
        if (getTarget())
            getTarget()->handleMessage(this, FXSEL(MsgDeselected, getSelector()), data);
        flags_ &= ~WINFLAG_ACTIVE;
        buttonBackColours();
        recalc();
        update();
    }
    return 1;
}

// Without a target nobody can object, so the answer is yes. With one, its reply decides, and a
// target that ignores the message thereby refuses the close.
int32_t FXMDIChild::onCloseQuery(FXObject*, FXSelector sel, void*) {
    if (!getTarget()) return 1;
    return getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), nullptr) ? 1 : 0;
}

int32_t FXMDIChild::onStateMessage(FXObject*, FXSelector sel, void*) {
    return tellTarget(FXSELTYPE(sel)) ? 1 : 0;
}

// Finds another child to take over, tells the target, destroys the window and finally frees the
// object. Passing non-null data leaves the object itself alive, and freeing it is then up to the
// sender. Nothing may use a member after the delete.
int32_t FXMDIChild::onDelete(FXObject*, FXSelector, void* data) {
    if (FXMDIClient* client = getClient()) {
        // Prefers a child later in the walk and turns back only when there is none. With no heir
        // at all, the client gets a MsgChanged with null data, meaning no child is current.
        FXMDIChild* heir = client->walkForward(this);
        if (!heir) heir = client->walkBackward(this);
        if (heir)
            heir->handleMessage(this, FXSEL(MsgFocusSelf, 0), nullptr);
        else
            client->handleMessage(this, FXSEL(MsgChanged, 0), nullptr);
        // The focus may not have reached the heir (no back end yet): the
        // client still must not keep a child that is going.
        if (client->activeChild_ == this) client->setActiveChild(heir, true);
    }
    tellTarget(MsgDelete);
    destroy();
    if (!data) delete this;
    return 1;
}

namespace {

// Inverts a frame of thickness b on the client's screen area, its children
// included: drawn twice, it is gone.
void InvertFrame(FXWindow* client, int32_t x, int32_t y, int32_t w, int32_t h, int32_t b) {
    GrWindow* r = client ? client->record() : nullptr;
    if (!r) return;
    GrContext* c = r->createContext();
    if (!c) return;
    c->setRasterOp(7);
    c->setForeground(client->getBackColor());
    // A child without a border still gets a band one pixel thick.
    const int32_t t = std::max(b, 1);
    for (int32_t i = 0; i < t && 2 * i < w && 2 * i < h; ++i) {
        const int32_t x1 = x + i, y1 = y + i, x2 = x + w - 1 - i, y2 = y + h - 1 - i;
        // No pixel may be inverted twice in one call, or it would cancel itself. The horizontal
        // lines take the corners, and the vertical ones run from one below the top to one above
        // the bottom. For a ring one pixel high or wide the tests drop the second line: a 3 by 3
        // frame ends with a single centre pixel, drawn once.
        c->drawLine(x1, y1, x2, y1);
        if (y2 > y1) c->drawLine(x1, y2, x2, y2);
        if (y2 - 1 > y1) {
            c->drawLine(x1, y1 + 1, x1, y2 - 1);
            if (x2 > x1) c->drawLine(x2, y1 + 1, x2, y2 - 1);
        }
    }
    r->releaseContext(c);
}

}  // namespace

// The band is stored relative to the child, while the drawing is on the client, so the child's
// position is added here. Drawing and removing must therefore happen with the same child position
// and band values.
void FXMDIChild::invertBand() {
    InvertFrame(getParent(), getX() + bandX_, getY() + bandY_, bandWidth_, bandHeight_,
                borderWidth_);
}

// The flag records whether the band is really on screen. A band too small to hold its borders is
// not drawn and leaves the flag clear, so removeBand() will not invert something that was never
// there.
void FXMDIChild::drawBand() {
    if (2 * borderWidth_ < bandWidth_ && 2 * borderWidth_ < bandHeight_) {
        invertBand();
        dragMode_ |= DragBandDrawn;
    }
}

void FXMDIChild::removeBand() {
    if (dragMode_ & DragBandDrawn) invertBand();
    dragMode_ &= uint8_t(~DragBandDrawn);
}

// Only draws: neither geometry nor state changes. It is skipped before the windows exist or when
// the animation speed is 0.
void FXMDIChild::animate(int32_t x, int32_t y, int32_t width, int32_t height) {
    FXApp* app = getApp();
    if (!record() || !app || app->getAnimSpeed() == 0) return;
    FXWindow* client = getParent();
    if (!client || !client->record()) return;
    const int32_t fx = getX(), fy = getY(), fw = getWidth(), fh = getHeight();
    const int32_t b = borderWidth_;
    FXPaintDevice* d = FXPaintDevice::openWindow(client);
    if (!d) return;
    // Lets the frames run across the other children instead of being cut off at their edges.
    d->clipChildren(false);
    d->setFunction(6);
    d->setForeground(client->getBackColor());
    // Takes 21 steps from the current rectangle to the wanted one, both ends included. An edge
    // going from 0 to 200 is at 50 when i is 25.
    for (int32_t i = 0; i <= 100; i += 5) {
        const auto mix = [i](int32_t to, int32_t from) {
            return (to * i + from * (100 - i)) / 100;
        };
        const int32_t rx = mix(x, fx), ry = mix(y, fy), rw = mix(width, fw), rh = mix(height, fh);
        if (2 * b < rw && 2 * b < rh) {
            // Each frame flashes once and leaves the screen as it was.
            d->drawHatchedFrame(rx, ry, rw, rh, b);
            d->drawHatchedFrame(rx, ry, rw, rh, b);
        }
    }
    FXPaintDevice::close(d);
}

// Takes the focus and the grab, then lets the target claim the press. If it does not, a single
// click starts a drag by recording the zone, the starting band and the grab offset. A double click
// starts none, and onLeftRelease() acts on it.
int32_t FXMDIChild::onLeftPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    grab();
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data))
        return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e || e->click != 1) return 1;
    // Whatever the press made stale (the focus, the activation) is painted
    // now, before the band is inverted over it: painted later, it would
    // cover part of the band and the band's removal would leave a trace.
    repaintAll();
    const uint8_t area = hitTest(e->winX, e->winY);
    bandX_ = bandY_ = 0;
    bandWidth_ = getWidth();
    bandHeight_ = getHeight();
    dragMode_ = area;
    const int32_t ex = e->winX, ey = e->winY;
    // A move shows no band yet; it first appears in onMotion() once the pointer has really moved,
    // so a plain click on the title does not flash.
    if (area == DragMove) {
        grabOffsetX_ = ex;
        grabOffsetY_ = ey;
    } else if (area != DragNone) {
        if (area & DragTop) grabOffsetY_ = ey;
        // Right and bottom offsets are measured from the far edge. Pressing at x = 195 in a child
        // 200 wide stores -5, and moving to 225 then gives a width of 225 + 5 = 230.
        if (area & DragBottom) grabOffsetY_ = ey - getHeight();
        if (area & DragLeft) grabOffsetX_ = ex;
        if (area & DragRight) grabOffsetX_ = ex - getWidth();
        drawBand();
    }
    flags_ |= WINFLAG_PRESSED;
    return 1;
}

int32_t FXMDIChild::onMotion(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e) return 0;
    if (!(flags_ & WINFLAG_PRESSED)) {
        // The pointer's shape tells what a press would do there.
        static const uint32_t kCursor[16] = {0, 8, 8, 0, 9, 10, 11, 0, 9, 11, 10, 0, 0, 0, 0, 0};
        if (FXApp* app = getApp())
            setDefaultCursor(app->getDefaultCursor(kCursor[hitTest(e->winX, e->winY)]));
        return 0;
    }
    // The old band must go before any band value changes, because removal works by inverting
    // exactly the same pixels again.
    if (dragMode_ & DragBandDrawn) removeBand();
    const int32_t minW = getMinimumWidth(), minH = minimumHeight();
    const int32_t ex = e->winX, ey = e->winY;
    const uint8_t area = dragMode_ & 0x0f;
    if (area == DragMove) {
        if (!e->moved) return 1;
        // The child stays put during the drag, so event coordinates keep the same origin. Pressing
        // at 50, 10 and moving to 70, 25 puts the band at 20, 15 from the child's corner.
        bandX_ = ex - grabOffsetX_;
        bandY_ = ey - grabOffsetY_;
        if (FXApp* app = getApp()) setDefaultCursor(app->getDefaultCursor(7));
    } else if (area == DragTop) {
        // Keeps the lower edge fixed. With a height of 100, a press at y = 3 and a move to -17,
        // the height becomes 0 + 100 + 17 + 3 = 120 and the top goes to -20. Below the minimum
        // height the band is left as it was.
        const int32_t h = bandY_ + bandHeight_ - ey + grabOffsetY_;
        if (h >= minH) {
            bandHeight_ = h;
            bandY_ = ey - grabOffsetY_;
        }
    } else if (area != DragNone) {
        if (area & DragLeft) {
            bandWidth_ = std::max(bandX_ + bandWidth_ - ex + grabOffsetX_, minW);
            bandX_ = ex - grabOffsetX_;
        }
        if (area & DragRight) bandWidth_ = std::max(ex - grabOffsetX_ - bandX_, minW);
        if (area & DragTop) {
            bandHeight_ = std::max(bandY_ + bandHeight_ - ey + grabOffsetY_, minH);
            bandY_ = ey - grabOffsetY_;
        }
        if (area & DragBottom) bandHeight_ = std::max(ey - grabOffsetY_ - bandY_, minH);
    }
    drawBand();
    return 1;
}

int32_t FXMDIChild::onLeftRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    flags_ &= ~WINFLAG_PRESSED;
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonRelease, getSelector()), data))
        return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e) return 1;
    if (e->click == 1 && dragMode_) {
        // The band is turned into client coordinates and removed before position() runs; once the
        // child has moved, invertBand() would draw in another place and leave the old band behind.
        // position() then applies the minimum size and remembers the result.
        const int32_t x = getX() + bandX_, y = getY() + bandY_;
        removeBand();
        position(x, y, bandWidth_, bandHeight_);
        dragMode_ = 0;
        recalc();
    } else if (e->click == 2 && (options_ & MDI_MAXIMIZABLE)) {
        if (!isMinimized() && !isMaximized()) {
            if (FXWindow* client = getParent())
                animate(0, 0, client->getWidth(), client->getHeight());
            maximize(true);
        } else {
            animate(normalX_, normalY_, normalWidth_, normalHeight_);
            restore(true);
        }
    }
    return 1;
}
