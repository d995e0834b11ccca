/*
 * Runs a multi-page wizard: Next, Back, Help and Cancel arrive as messages, and the dialog swaps
 * the live page inside a switcher holding two panels. Pages wait as descriptors in a linked list,
 * and setCurrentPage turns a descriptor into a page object with its own packer. A Next move
 * searches for a candidate id, has validateMove accept, refuse or redirect it, then records the
 * page being left in history_ for Back. A page can itself be a wizard, which borrows its parent's
 * buttons and panels and receives commands through active_. Showing the dialog needs create(),
 * which reaches the first page by sending itself a Next.
 */
#include "fox_supp/fxq_wizard_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_banner.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page.h"
#include "processor/catalogue.h"
#include "processor/nls/message_format.h"
#include "processor/string.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_drag_corner.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_mdi_buttons.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_separator.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_switcher.h"

namespace {

// The dialog's own texts: catalogue entries with their English wording.
struct Wording {
    uint32_t message;
    const char16_t* text;
};
constexpr Wording kBack{4157, u"< &Back"};
constexpr Wording kCancel{4158, u"&Cancel"};
constexpr Wording kFinish{4159, u"&Finish"};
constexpr Wording kHelp{4160, u"&Help"};
constexpr Wording kNextText{4161, u"&Next >"};
constexpr Wording kProceed{4164, u"&Proceed"};
constexpr Wording kHelpBack{
    2823, u"Undoes all selections you have made and returns you to the previous wizard step."};
constexpr Wording kHelpCancel{2824,
                              u"Closes the dialog box without saving any changes you have made."};
constexpr Wording kHelpFinish{2826, u"Closes wizard window."};
constexpr Wording kHelpHelp{2827, u"Opens a window with built-in help."};
constexpr Wording kHelpNext{2828, u"Applies and opens next wizard step."};
constexpr Wording kHelpProceed{2830, u"Starts all operations listed above."};
constexpr Wording kAbout{3, u"&About..."};

// The Help button's pictures: the program's built-in 24 x 72 PNG holds three
// stacked 24 x 24 states (normal, under the pointer or pressed, disabled),
// each made a picture of its own with its alpha. False when it cannot be
// read (the button then has no picture).
bool HelpPictures(FXApp* app, std::unique_ptr<FXImage> (&out)[3]) {
    const FXSkinPictureData* data = FXThemeXP::builtInPicture("wizard_help");
    FXPngPicture png;
    std::string error;
    if (!app || !data || !FXPngDecode(data->data, data->size, png, error) || png.width != 24 ||
        png.height != 72)
        return false;
    for (int32_t k = 0; k < 3; ++k) {
        out[k] =
            std::make_unique<FXImage>(app, nullptr, IMAGE_OWNED | IMAGE_KEEP | IMAGE_ALPHA, 24, 24);
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                // The rows of the three states follow one another in a single buffer with four
                // bytes a pixel. For k = 1, y = 2, x = 3 the row is 26, so the offset is (26 * 24
                // + 3) * 4 = 2508.
                const uint8_t* p = png.rgba.data() + (size_t(k * 24 + y) * 24 + size_t(x)) * 4;
                // The first byte lands in the lowest bits and alpha in the highest: bytes 0x10,
                // 0x20, 0x30, 0xFF give 0xFF302010.
                out[k]->setPixel(x, y,
                                 FXColor(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24));
            }
    }
    return true;
}

// A null or empty catalogue entry falls back to the English wording, so a button is not left blank
// by a missing translation.
FXString Text(const Wording& w) {
    const char16_t* t = Processor::MessageText(w.message);
    return FXString(t && *t ? t : w.text);
}

// Page titles are spliced between markup tags such as <bold>, so their text passes through here
// first; otherwise a title containing tag characters could be read as markup.
FXString Protect(const FXString& s) {
    return FXString(static_cast<const icu::UnicodeString&>(
        Processor::ProtectMarkup(Processor::String(s.str()))));
}

// A title of exactly one U+FFFF character, a Unicode noncharacter that ordinary text does not
// contain, is a marker: the real text is requested from the page when it is shown.
bool AsksPage(const FXString& s) {
    return s.length() == 1 && s.charAt(0) == u'\xFFFF';
}

// Button help keys.
enum : uint32_t { KeyCancel = 1, KeyNext = 2, KeyBack = 3, KeyHelp = 4 };

// Gives 0 without an application or font. The constructors multiply this for their minimum size,
// so 0 simply leaves the requested size in force.
int32_t FontHeight(FXApp* app) {
    FXFont* f = app ? app->getFont0() : nullptr;
    return f ? f->getFontHeight() : 0;
}

// The constructor needs the application for its base class arguments, before its own getApp() can
// be used, so it is taken from the owner.
FXApp* AppOf(FXWindow* owner) {
    return owner ? owner->getApp() : nullptr;
}

// The container of one page's widgets.
class FXPagePacker : public FXPacker {
    FXDECLARE(FXPagePacker)
public:
    explicit FXPagePacker(FXWindow* parent)
        : FXPacker(parent, 0xC00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4) {}
    bool saveSettings() override { return false; }
    bool loadSettings() override { return false; }

protected:
    FXPagePacker() = default;
};

// Locks the buttons for a scope.
class ButtonLock {
public:
    // Tied to a scope because onCmdNext has many early returns; each of them must release the lock
    // or the buttons would stay dead.
    explicit ButtonLock(FXQWizardDialog* d) : d_(d) { d_->lockButtons(); }
    ~ButtonLock() { d_->unlockButtons(); }
    ButtonLock(const ButtonLock&) = delete;
    ButtonLock& operator=(const ButtonLock&) = delete;

private:
    FXQWizardDialog* d_;
};

// Shows the wait cursor for a scope. Whether it was started is decided once, at construction: app_
// becomes null if the display is closed, so the destructor ends only a cursor that was begun.
class WaitCursor {
public:
    explicit WaitCursor(FXApp* app) : app_(app) {
        if (app_ && app_->isDisplayOpen())
            app_->beginWaitCursor(1);
        else
            app_ = nullptr;
    }
    ~WaitCursor() {
        if (app_) app_->endWaitCursor(0);
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    FXApp* app_;
};

// The three ranges catch messages from the pages' own widgets. Their handlers pass on current_
// instead of the id that arrived, so the hooks learn the current page and not the number in the
// selector.
const FXMapEntry kWizardMap[] = {
    FXMAPFUNC(MsgClose, 0, FXQWizardDialog, onClose),
    FXMAPFUNC(MsgCommand, WizCmdAbout, FXQWizardDialog, onCmdAbout),
    FXMAPFUNC(MsgCommand, WizCmdBack, FXQWizardDialog, onCmdBack),
    FXMAPFUNC(MsgCommand, WizCmdNext, FXQWizardDialog, onCmdNext),
    FXMAPFUNC(MsgCommand, WizCmdHelp, FXQWizardDialog, onCmdHelp),
    FXMAPFUNC(MsgCommand, WizCmdCancel, FXQWizardDialog, onCmdCancel),
    FXMAPFUNC(MsgCommand, WizCmdTitle, FXQWizardDialog, onCmdTitle),
    FXMAPFUNC(MsgCommand, WizCmdSubtitle, FXQWizardDialog, onCmdSubtitle),
    FXMAPFUNCS(MsgUpdate, 10076, 20076, FXQWizardDialog, onPageUpd),
    FXMAPFUNCS(MsgCommand, 10076, 20076, FXQWizardDialog, onPageCmd),
    FXMAPFUNCS(MsgChanged, 10076, 20076, FXQWizardDialog, onPageChg),
    FXMAPFUNC(MsgCommand, WizCmdHelpTopic, FXQWizardDialog, onCmdHelpTopic),
    FXMAPFUNC(MsgCommand, WizCmdOwnHelpText, FXQWizardDialog, onCmdOwnHelpText),
};

}  // namespace

FXIMPLEMENT(FXPagePacker, FXPacker, nullptr, 0)
FXIMPLEMENT_ABSTRACT(FXQWizardDialog, FXDialogBox, kWizardMap,
                     sizeof(kWizardMap) / sizeof(kWizardMap[0]))

FXQWizardDialog::FXQWizardDialog(FXWindow* owner, const FXString& title, FXIcon* picture,
                                 FXIcon* bannerIcon, FXIcon* secondPicture, const FXString& text1,
                                 const FXString& text2, uint32_t, uint32_t options, int32_t x,
                                 int32_t y, int32_t width, int32_t height, int32_t spacingX,
                                 int32_t spacingY)
    : FXDialogBox(owner, title, options, x, y, std::max(width, 36 * FontHeight(AppOf(owner))),
                  std::max(height, 32 * FontHeight(AppOf(owner))), 0, 0, 0, 0, spacingX, spacingY),
      text1_(text1),
      text2_(text2) {
    // Commands are handed to active_ when it differs from this dialog. It starts as the dialog
    // itself and changes when setCurrentPage enters a nested wizard. The minimum size comes from
    // the font: at a height of 16 the dialog is at least 576 wide and 512 high.
    active_ = this;
    build(owner, picture, bannerIcon, secondPicture);
}

FXQWizardDialog::FXQWizardDialog(FXApp* app, const FXString& title, FXIcon* picture,
                                 FXIcon* bannerIcon, FXIcon* secondPicture, const FXString& text1,
                                 const FXString& text2, uint32_t, uint32_t options, int32_t x,
                                 int32_t y, int32_t width, int32_t height, int32_t spacingX,
                                 int32_t spacingY)
    : FXDialogBox(app, title, options, x, y, std::max(width, 36 * FontHeight(app)),
                  std::max(height, 32 * FontHeight(app)), 0, 0, 0, 0, spacingX, spacingY),
      text1_(text1),
      text2_(text2) {
    active_ = this;
    // The null owner makes buildPanels register this dialog as the application's main window.
    build(nullptr, picture, bannerIcon, secondPicture);
}

// Sets up one of three forms. Nested in another wizard, the dialog copies the parent's widget
// pointers and builds nothing. Nested in some other window, it puts its panels there without
// buttons. Otherwise it builds a full shell in itself.
void FXQWizardDialog::build(FXWindow* owner, FXIcon* picture, FXIcon* bannerIcon,
                            FXIcon* secondPicture) {
    picture_ = picture;
    bannerIcon_ = bannerIcon;
    secondPicture_ = secondPicture;
    const uint32_t options = getOptions();
    if ((options & WIZARD_NESTED) && owner && owner->isMemberOf(FXQWizardDialog::metaClassCell)) {
        auto* o = static_cast<FXQWizardDialog*>(owner);
        // parent_ is set in this branch alone, so a non-null value means the widgets below are
        // borrowed. Buttons the parent was built without are copied as null, which is why later
        // code tests them before use.
        parent_ = o;
        cancel_ = o->cancel_;
        next_ = o->next_;
        back_ = o->back_;
        help_ = o->help_;
        banner_ = o->banner_;
        switcher_ = o->switcher_;
        pictureLabel_ = o->pictureLabel_;
        exterior_ = o->exterior_;
        interior_ = o->interior_;
        textColumn_ = o->textColumn_;
        pictureColumn_ = o->pictureColumn_;
        bannerRow_ = o->bannerRow_;
        titleView_ = o->titleView_;
        subtitleView_ = o->subtitleView_;
        bannerIconLabel_ = o->bannerIconLabel_;
        secondPictureLabel_ = o->secondPictureLabel_;
        return;
    }
    // Nested in a window that is no wizard: the pages live in that window
    // (an editor inside another dialog); the dialog's own shell is never
    // shown and has no buttons.
    embedded_ = (options & WIZARD_NESTED) && owner;
    FXWindow* host = embedded_ ? owner : this;
    if (!embedded_) buildButtons();
    switcher_ = new FXSwitcher(host, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0);
    buildPanels(owner, picture, bannerIcon, secondPicture);
}

// Creates the buttons the option bits ask for; the others stay null. Each one sends its WizCmd
// message to this dialog, even while a nested wizard is running, and the command handlers pass it
// inward from there.
void FXQWizardDialog::buildButtons() {
    FXApp* app = getApp();
    const uint32_t options = getOptions();
    FXWindow* bottom = this;
    if (options & WIZARD_BOTTOM_ROW) {
        bottom = new FXHorizontalFrame(this, 0x401, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
        new FXDragCorner(bottom);
    }
    auto* row = new FXHorizontalFrame(bottom, 5, 0, 0, 0, 0, 0, 0, 4, 4, 0, 0);
    if ((options & WIZARD_HELP) && app && app->queryFeature()) {
        auto* frame = new FXHorizontalFrame(bottom, 0x20, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0);
        help_ = new FXQWizardButton(frame, Text(kHelp), nullptr, this, WizCmdHelp, 0x108020, 2, 2,
                                    2, 2);
        // The button is given raw pointers while helpPictures_ keeps ownership, so the images must
        // outlive their use. The destructor takes them off the button first.
        if (HelpPictures(app, helpPictures_))
            help_->setStateIcons(helpPictures_[0].get(), helpPictures_[1].get(),
                                 helpPictures_[2].get());
        setButtonHelp(help_, KeyHelp, 0);
    }
    if (options & WIZARD_BACK) {
        new FXFrame(row, 0x300, 0, 0, 10, 10, 2, 2, 2, 2);
        back_ =
            new FXQWizardButton(row, Text(kBack), nullptr, this, WizCmdBack, 0x6100, 2, 2, 2, 2);
        setButtonHelp(back_, KeyBack, 0);
    }
    if (options & WIZARD_NEXT) {
        next_ = new FXQWizardButton(row, Text(kNextText), nullptr, this, WizCmdNext, 0xC006100, 2,
                                    2, 2, 2);
        setButtonHelp(next_, KeyNext, 0);
    }
    if (options & WIZARD_CANCEL) {
        new FXFrame(row, 0x300, 0, 0, 10, 10, 2, 2, 2, 2);
        cancel_ = new FXQWizardButton(row, Text(kCancel), nullptr, this, WizCmdCancel, 0x6100, 2, 2,
                                      2, 2);
        setButtonHelp(cancel_, KeyCancel, 0);
    }
    new FXHorizontalSeparator(this, 0x8401, 0, 0, 0, 0, 1, 1, 0, 0);
}

void FXQWizardDialog::buildPanels(FXWindow* owner, FXIcon* picture, FXIcon* bannerIcon,
                                  FXIcon* secondPicture) {
    FXApp* app = getApp();
    // Creation order matters here: exterior_ becomes the switcher's child 0 and interior_, made
    // below, child 1. applyPageHeader selects the panels by those numbers, so another child placed
    // before or between them would bring up the wrong one.
    exterior_ = new FXHorizontalFrame(switcher_, 0xC00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    pictureColumn_ = new FXVerticalFrame(exterior_, 0x3800, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    pictureLabel_ = new FXLabel(pictureColumn_, FXString(), picture, 0x400, 0, 0, 0, 0, 0, 0, 0, 0);
    secondPictureLabel_ = new FXLabel(pictureColumn_, FXString(), secondPicture, 0x18);
    interior_ = new FXVerticalFrame(switcher_, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    banner_ = FXQMakeWizardBanner(interior_, 0x100400);
    const FXColor start = app ? app->getColor(15).color() : 0;
    const FXColor end = app ? app->getColor(16).color() : 0;
    FXQSetWizardBannerColors(banner_, start, end);
    bannerRow_ = new FXHorizontalFrame(banner_, 0x400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    textColumn_ = new FXVerticalFrame(bannerRow_, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    titleView_ = new FXQTextView(textColumn_, nullptr, 0, 0x250400);
    if (app) titleView_->setTextColor(app->getColor(17).color());
    subtitleView_ = new FXQTextView(textColumn_, nullptr, 0, 0x250420);
    if (app) subtitleView_->setTextColor(app->getColor(18).color());
    bannerIconLabel_ = new FXLabel(bannerRow_, FXString(), bannerIcon, 4, 0, 0, 0, 0, 2, 2, 2, 2);
    bannerIconLabel_->setBackColor(FXColorRef::makeColor(end));
    if (!owner && app) {
        app->setMainWindow(this);
        // Remembered so that the destructor gives up the main window role only if this dialog took
        // it.
        mainWindow_ = true;
    }
}

FXQWizardDialog::~FXQWizardDialog() {
    // The picture goes before the button that shows it.
    if (help_ && helpPictures_[0]) help_->setStateIcons(nullptr, nullptr, nullptr);
    // Must come before the switcher is deleted below, since the page packers are children of the
    // panels inside it and the nodes still point to them.
    dropPageObjects();
    // An embedded wizard's panels are children of its host window.
    if (embedded_ && switcher_) {
        switcher_->destroy();
        delete switcher_;
        switcher_ = nullptr;
    }
    Node* n = pages_;
    while (n) {
        Node* next = n->next;
        // Item lists belong to the node unless the page is a nested wizard or is flagged
        // WIZPAGE_ITEMS_LENT; lent items stay with whoever supplied them.
        if (n->desc.kind != WIZKIND_NESTED && !(n->desc.flags & WIZPAGE_ITEMS_LENT)) {
            FXQWizardBaseItem* item = n->desc.items;
            while (item) {
                FXQWizardBaseItem* following = item->getNext();
                delete item;
                item = following;
            }
        }
        delete n;
        n = next;
    }
    pages_ = nullptr;
    // The role is given up only if it is still ours, so a main window set by someone else
    // meanwhile is left alone.
    if (mainWindow_ && getApp() && getApp()->getMainWindow() == this)
        getApp()->setMainWindow(nullptr);
}

// Deletes page objects and packers but keeps the descriptors, going down into nested wizards as
// well. Nested dialogs must therefore still exist when the outer one is destroyed. Unlike
// destroyPages, it sends the pages no message.
void FXQWizardDialog::dropPageObjects() {
    for (Node* n = pages_; n; n = n->next) {
        // The comparison with this stops endless recursion when a descriptor names its own dialog.
        if (n->desc.kind == WIZKIND_NESTED && n->desc.nested && n->desc.nested != this)
            n->desc.nested->dropPageObjects();
        delete n->page;
        n->page = nullptr;
        delete n->packer;
        n->packer = nullptr;
    }
    currentNode_ = nullptr;
    // The target was set to the current page by setCurrentPage and would now point to a deleted
    // object.
    if (getTarget()) setTarget(nullptr);
}

// Climbs parent_ to the outermost wizard, which holds the lock counter and the help texts for the
// whole chain.
FXQWizardDialog* FXQWizardDialog::root() {
    FXQWizardDialog* d = this;
    while (d->parent_) d = d->parent_;
    return d;
}

// Puts the page at the head of the list, so of two pages with the same id findPage meets the one
// added last. Page order comes from the ids, not from the order of calls: highest_ tells
// nextPageId where the sequence stops.
int32_t FXQWizardDialog::addPage(const FXQWizardPageDesc& desc) {
    Node* n = new Node;
    n->desc = desc;
    n->next = pages_;
    if (pages_) pages_->prev = n;
    pages_ = n;
    if (desc.id > highest_) highest_ = desc.id;
    ++pageCount_;
    return desc.id;
}

// Copies the descriptor and moves ownership of its items to the caller: the node's pointer is
// cleared so that the destructor does not free them a second time. The page stays in the list.
// False means that no such page was found, and out is untouched.
bool FXQWizardDialog::takePageDesc(int32_t key, FXQWizardPageDesc& out) {
    Node* n = findPage(key);
    if (!n) return false;
    out = n->desc;
    n->desc.items = nullptr;
    return true;
}

// Looks up the id that mapPageKey gives for the key, so several keys can lead to one page. The key
// used last is stored on the node, and setCurrentPage writes it into the packer's window text.
FXQWizardDialog::Node* FXQWizardDialog::findPage(int32_t key) {
    const int32_t id = mapPageKey(key);
    for (Node* n = pages_; n; n = n->next) {
        if (n->desc.id == id) {
            n->key = key;
            return n;
        }
    }
    return nullptr;
}

// Null also while a nested wizard is the current page, because its node has no page object of its
// own. Callers use that to skip questions which the nested wizard puts to its page itself.
FXQWizardPage* FXQWizardDialog::getCurrentPage() const {
    return currentNode_ ? currentNode_->page : nullptr;
}

// A nested wizard just remembers the icon, since the label belongs to its parent. The two setters
// below work the same way.
void FXQWizardDialog::setPictureIcon(FXIcon* icon) {
    picture_ = icon;
    if (!parent_ && pictureLabel_) pictureLabel_->setIcon(icon);
}

void FXQWizardDialog::setBannerIcon(FXIcon* icon) {
    bannerIcon_ = icon;
    if (!parent_ && bannerIconLabel_) bannerIconLabel_->setIcon(icon);
}

void FXQWizardDialog::setSecondPictureIcon(FXIcon* icon) {
    secondPicture_ = icon;
    if (!parent_ && secondPictureLabel_) secondPictureLabel_->setIcon(icon);
}

// Unlike the icon setters, this also takes effect from a nested wizard, and so changes the banner
// it shares with its parent.
void FXQWizardDialog::setBannerColors(FXColor start, FXColor colour) {
    FXQSetWizardBannerColors(banner_, start, colour);
}

void FXQWizardDialog::setBannerTextColor(FXColor colour) {
    if (titleView_) titleView_->setTextColor(colour);
    if (subtitleView_) subtitleView_->setTextColor(colour);
}

void FXQWizardDialog::notifyCurrentPage() {
    if (FXQWizardPage* p = getCurrentPage()) p->handleMessage(this, FXSEL(MsgChanged, 0), nullptr);
}

// Disables Next and shows the wait cursor until endBusy. The earlier button state is held in the
// single flag savedNext_, so pairs must not be nested: a second call would overwrite the state
// saved by the first.
void FXQWizardDialog::beginBusy() {
    savedNext_ = next_ && (next_->lockState() & FXQWizardButton::WantEnabled);
    if (FXApp* app = getApp(); app && app->isDisplayOpen()) app->beginWaitCursor(1);
    if (next_) next_->disable();
}

void FXQWizardDialog::endBusy() {
    if (FXApp* app = getApp(); app && app->isDisplayOpen()) app->endWaitCursor(0);
    // A Next button that was already disabled before beginBusy stays disabled.
    if (next_ && savedNext_) next_->enable();
}

void FXQWizardDialog::lockButtons() {
    // Nested wizards share the buttons: only the outermost lock counts.
    FXQWizardDialog* r = root();
    // The counter lives on the root, so a nested wizard's move inside its parent's move raises it
    // from 1 to 2 and leaves the buttons alone.
    if (r->lockDepth_++ > 0) return;
    for (FXQWizardButton* b : {next_, back_, cancel_, help_})
        if (b) b->lock();
}

void FXQWizardDialog::unlockButtons() {
    FXQWizardDialog* r = root();
    // A surplus unlock at depth 0 is ignored, and the buttons are released when the count falls
    // from 1 to 0.
    if (r->lockDepth_ == 0 || --r->lockDepth_ > 0) return;
    for (FXQWizardButton* b : {next_, back_, cancel_, help_})
        if (b) b->unlock();
}

// Tells the pages that they are destroyed and drops their packers' windows, yet keeps the objects,
// so kept pages can serve again when the dialog is created anew.
void FXQWizardDialog::destroyPages() {
    for (Node* n = pages_; n; n = n->next) {
        if (n->desc.kind == WIZKIND_NESTED) {
            if (n->desc.nested && n->desc.nested != this) n->desc.nested->destroyPages();
            continue;
        }
        if (n->page) n->page->handleMessage(this, FXSEL(MsgCommand, WizCmdDestroyed), nullptr);
        if (n->packer) n->packer->destroy();
    }
}

// The message number matters for KeyNext alone, where it chooses between the finish, proceed and
// ordinary next texts; a number matching neither of the first two, such as 0, gives the ordinary
// one. A key without a case of its own gets the Help button's text.
void FXQWizardDialog::setButtonHelp(FXQWizardButton* button, uint32_t key, uint32_t message) {
    if (!button) return;
    FXString text;
    switch (key) {
        case KeyCancel:
            text = Text(kHelpCancel);
            break;
        case KeyNext:
            text = message == kHelpFinish.message    ? Text(kHelpFinish)
                   : message == kHelpProceed.message ? Text(kHelpProceed)
                                                     : Text(kHelpNext);
            break;
        case KeyBack:
            text = Text(kHelpBack);
            break;
        default:
            text = Text(kHelpHelp);
            break;
    }
    registerHelpText(button, key, text);
}

// Stores the text at the root, so nested wizards and their parents share one set of keys;
// registering a key again replaces its text. The window is linked to the key and not to the text,
// so changeHelpText can alter the text later without touching the window.
void FXQWizardDialog::registerHelpText(FXWindow* window, uint32_t key, const FXString& text) {
    FXQWizardDialog* r = root();
    r->helpTexts_[key] = text;
    if (window) r->setWindowEntry(window, key, key);
}

// Replaces existing texts only. False means the key was not registered, as happens for a button
// the options left out.
bool FXQWizardDialog::changeHelpText(uint32_t key, const FXString& text) {
    FXQWizardDialog* r = root();
    auto it = r->helpTexts_.find(key);
    if (it == r->helpTexts_.end()) return false;
    it->second = text;
    return true;
}

// Goes from window to key through the root's window entries, then from key to text. An unknown
// window or key gives an empty string.
FXString FXQWizardDialog::helpTextOf(FXWindow* window) {
    FXQWizardDialog* r = root();
    uint32_t first = 0, second = 0;
    if (!window || !r->getWindowEntry(window, first, second)) return FXString();
    return r->helpTextForKey(first);
}

// Reads this dialog's own map, whereas registration writes to the root's, so a lookup for a nested
// wizard has to go through root(), as helpTextOf does.
FXString FXQWizardDialog::helpTextForKey(uint32_t key) const {
    auto it = helpTexts_.find(key);
    return it == helpTexts_.end() ? FXString() : it->second;
}

// Measures the buttons, creates the window and then enters the first page. A call on a dialog
// already created does nothing, so the first page is not entered twice.
void FXQWizardDialog::create() {
    if (isCreated()) return;
    if (!parent_) {
        auto* probe =
            new FXQWizardButton(this, FXString(), nullptr, nullptr, 0, 0x6000, 2, 2, 2, 2);
        int32_t width = 70;
        // Next changes its label from page to page, so the width is fixed beforehand from the
        // widest of these texts. If the widest needs 84, the buttons become 94 wide; 70 is the
        // least.
        for (const Wording* w : {&kCancel, &kNextText, &kBack, &kProceed, &kFinish}) {
            probe->setText(Text(*w));
            width = std::max(width, probe->getDefaultWidth() + 10);
        }
        // The probe is a child of the dialog, so it has to go before the dialog is created or it
        // would appear as an extra button.
        delete probe;
        for (FXQWizardButton* b : {next_, back_, cancel_, help_})
            if (b) b->resize(width, b->getHeight());
    }
    FXDialogBox::create();
    // A wizard run again after its window went starts at its first page:
    // past the end, Next would finish it at once and commit what the
    // user never saw.
    if (current_ == kWizardEnd) {
        current_ = kWizardNoPage;
        history_.clear();
        anchor_ = -1;
    }
    // Starting from kWizardNoPage, the ordinary Next path picks, validates and shows the first
    // page. It runs after the base class has created the windows, because setCurrentPage creates a
    // page's widgets only if the panel already exists.
    handleMessage(this, FXSEL(MsgCommand, WizCmdNext), nullptr);
    recalc();
}

void FXQWizardDialog::destroy() {
    if (isCreated()) {
        // Leaves the current page properly, so it gets its WizCmdLeft while its widgets still
        // exist. Ending at kWizardEnd is also what makes a later create() begin again at the first
        // page.
        if (current_ != kWizardEnd) setCurrentPage(kWizardEnd);
        destroyPages();
    }
    FXDialogBox::destroy();
}

// A nested wizard has no visible window of its own, so showing and hiding are passed up to the
// parent.
void FXQWizardDialog::show(uint32_t placement) {
    if (parent_)
        parent_->show(placement);
    else
        FXDialogBox::show(placement);
}

void FXQWizardDialog::hide() {
    if (parent_)
        parent_->hide();
    else
        FXDialogBox::hide();
}

// Gives the next number without checking that a page has it; searchCandidate skips the gaps. With
// highest_ at 5, id 4 gives 5 and id 5 gives kWizardEnd.
int32_t FXQWizardDialog::nextPageId(int32_t id) {
    return id < highest_ ? id + 1 : kWizardEnd;
}

// Finds where Back leads without changing the history. That is normally the last entry, but a page
// that opens a group steps back over the group's members to what came before them.
int32_t FXQWizardDialog::backPageId(int32_t current) {
    if (history_.empty()) return kWizardNoPage;
    if (current != kWizardNoPage && current != kWizardEnd) {
        Node* n = findPage(current);
        if (n && (n->desc.flags & WIZPAGE_GROUP_OPEN)) {
            for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
                const bool member = it->flags & WIZPAGE_GROUP_MEMBER;
                const bool opensOther = (it->flags & WIZPAGE_GROUP_OPEN) && it->key != current;
                // Say the current page 2 carries both group flags and the history holds 1 (plain),
                // 2 and 3 (member). Entry 3 is passed over, entry 2 too because it opens no group
                // other than the current one, and 1 is the target.
                if (member && !opensOther) continue;
                return it->key;
            }
            // Every entry passed over: no target.
            return kWizardNoPage;
        }
    }
    return history_.back().key;
}

FXMenuPane* FXQWizardDialog::createWindowMenu(FXWindow* owner, uint32_t) {
    auto* menu = new FXMDIMenu(owner, nullptr);
    new FXMenuSeparator(menu);
    new FXMenuCommand(menu, Text(kAbout), nullptr, this, WizCmdAbout);
    return menu;
}

// A result of 0 means the page keeps the command for itself, and the callers then stop. Without a
// page the answer is 1, so the command goes ahead.
int32_t FXQWizardDialog::askPage(uint32_t command, void* data) {
    FXQWizardPage* p = getCurrentPage();
    if (!p) return 1;
    return p->handleMessage(this, FXSEL(MsgCommand, command), data);
}

// Back must stay usable on a nested wizard's first page if an outer wizard has somewhere to return
// to, so the histories of the whole chain are checked.
bool FXQWizardDialog::historyUpTheChain() {
    for (FXQWizardDialog* d = this; d; d = d->isNested() ? d->parent_ : nullptr)
        if (!d->history_.empty()) return true;
    return false;
}

// Fits the shared widgets to a page: banner texts, colours, panel and button labels. The page must
// already be the dialog's target, because titles marked as open are requested through it, and
// history_ must be up to date, because the Back button's state is read from it.
void FXQWizardDialog::applyPageHeader(Node* node) {
    if (!node) return;
    const FXQWizardPageDesc& d = node->desc;
    FXString title = d.title, subtitle = d.subtitle;
    if (AsksPage(title)) {
        title = FXString();
        // The message goes to onCmdTitle, which hands the address of title to the page to be
        // filled in. If nobody answers, the title stays empty.
        handleMessage(this, FXSEL(MsgCommand, WizCmdTitle), &title);
    }
    if (AsksPage(subtitle)) {
        subtitle = FXString();
        handleMessage(this, FXSEL(MsgCommand, WizCmdSubtitle), &subtitle);
    }
    if (!title.empty() || !subtitle.empty()) {
        // Titles often carry names from outside (disks, archives).
        if (titleView_) titleView_->setText(FXString::concatPrefix(u"<bold>", Protect(title)));
        if (subtitleView_) {
            FXString s = FXString::concatPrefix(u"<indent value=3>", Protect(subtitle));
            s.append(u"</indent>");
            subtitleView_->setText(s);
        }
        if (banner_) banner_->show();
    } else if (banner_) {
        banner_->hide();
    }
    FXApp* app = getApp();
    const bool own = d.flags & WIZPAGE_OWN_COLOUR;
    // The panel numbers follow the order of creation in buildPanels: 1 is interior_ with the
    // banner, 0 is exterior_ with the picture column.
    if (!(d.flags & WIZPAGE_EXTERIOR)) {
        const FXColor a = own ? d.colour : (app ? app->getColor(15).color() : 0);
        const FXColor b = own ? d.colour : (app ? app->getColor(16).color() : 0);
        if (bannerIconLabel_) bannerIconLabel_->setBackColor(FXColorRef::makeColor(b));
        for (FXWindow* w :
             std::initializer_list<FXWindow*>{titleView_, textColumn_, subtitleView_, bannerRow_})
            if (w) w->setBackColor(FXColorRef::makeColor(a));
        if (switcher_) switcher_->setCurrent(1);
    } else {
        const FXColor c = own ? d.colour : (app ? app->getColor(15).color() : 0);
        for (FXWindow* w :
             std::initializer_list<FXWindow*>{pictureLabel_, secondPictureLabel_, pictureColumn_})
            if (w) w->setBackColor(FXColorRef::makeColor(c));
        if (switcher_) switcher_->setCurrent(0);
    }
    // The label and help text are reset for each page shown, which undoes whatever the previous
    // page put there.
    if (cancel_) {
        cancel_->setText(Text(kCancel));
        changeHelpText(KeyCancel, Text(kHelpCancel));
    }
    if (next_) {
        // Finish wins over Proceed if both flags are set, and WIZPAGE_KEEP_NEXT_TEXT counts only
        // when neither is.
        if (d.flags & WIZPAGE_FINISH) {
            next_->setText(Text(kFinish));
            changeHelpText(KeyNext, Text(kHelpFinish));
        } else if (d.flags & WIZPAGE_PROCEED) {
            next_->setText(Text(kProceed));
            changeHelpText(KeyNext, Text(kHelpProceed));
        } else if (!(d.flags & WIZPAGE_KEEP_NEXT_TEXT)) {
            next_->setText(Text(kNextText));
            changeHelpText(KeyNext, Text(kHelpNext));
        }
    }
    if (back_) {
        if (historyUpTheChain())
            back_->enable();
        else
            back_->disable();
    }
}

// Makes the page object for a node and lets it build its widgets in the node's packer, which must
// exist already. Null means there is no class, the class is not a page class, or the page answered
// WizCmdInit with 0; the object is deleted in the last two cases.
FXQWizardPage* FXQWizardDialog::createPage(Node* node) {
    const FXMetaClass* cls = node->desc.kind == WIZKIND_ITEMS ? FXQWizardChoosePage::metaClassCell
                                                              : node->desc.pageClass;
    if (!cls) return nullptr;
    FXObject* object = cls->makeInstance();
    if (!object) return nullptr;
    // The check has to precede the cast below, as pageClass may name a class that is no page.
    if (!object->isMemberOf(FXQWizardPage::metaClassCell)) {
        delete object;
        return nullptr;
    }
    auto* page = static_cast<FXQWizardPage*>(object);
    if (node->desc.kind != WIZKIND_CLASS) page->setItems(node->desc.items);
    page->setUserData(node->desc.userData);
    FXQWizardPageInit record;
    record.dialog = this;
    record.pageId = node->desc.id;
    record.packer = node->packer;
    record.target = this;
    // Adding the base to the page id gives each id a message number of its own for the page's
    // widgets to send to this dialog.
    record.messageId = node->desc.id + kWizardPageMessageBase;
    record.flags = node->desc.flags;
    record.param = node->desc.param;
    if (page->handleMessage(this, FXSEL(MsgCommand, WizCmdInit), &record) == 0) {
        delete page;
        return nullptr;
    }
    // Set after WizCmdInit, so the descriptor's texts come last and follow any the page set for
    // the same key while starting up.
    for (const auto& [key, text] : node->desc.helpTexts)
        page->setHelpText(key, FXString(text.c_str()));
    return page;
}

// Leaves the old page, then makes or shows the new one. No permission is asked here; onCmdNext and
// onCmdBack do that beforehand. False means that the new page could not be made and the old one
// was restored.
bool FXQWizardDialog::setCurrentPage(int32_t id) {
    if (id == current_) return true;
    const int32_t previous = current_;
    Node* old = currentNode_;
    if (old && old->page) {
        beforeLeavePage(current_);
        old->page->handleMessage(this, FXSEL(MsgCommand, WizCmdLeft), nullptr);
        if (!(old->desc.flags & WIZPAGE_KEEP)) {
            old->page->handleMessage(this, FXSEL(MsgCommand, WizCmdDestroyed), nullptr);
            FXWindow* packer = old->packer;
            FXQWizardPage* page = old->page;
            // The node and the target let go of the page before anything is destroyed, so a
            // message sent during the teardown cannot reach it through them. The packer goes
            // before the page because its own target is that page.
            old->packer = nullptr;
            old->page = nullptr;
            setTarget(nullptr);
            if (packer) {
                packer->destroy();
                delete packer;
            }
            delete page;
        }
    }
    current_ = id;
    currentNode_ = nullptr;
    Node* node = (id != kWizardNoPage && id != kWizardEnd) ? findPage(id) : nullptr;
    bool made = true;
    if (node && node->desc.kind == WIZKIND_NESTED && node->desc.nested) {
        FXQWizardDialog* nested = node->desc.nested;
        currentNode_ = node;
        active_ = nested;
        // A nested wizard not yet started begins with Next. One that was run through stands at
        // kWizardEnd with its history intact, so Back reopens its last page.
        if (nested->current_ == kWizardNoPage) {
            // A negative answer means the nested wizard has no page it can show, so this wizard
            // steps back out of it.
            if (nested->handleMessage(this, FXSEL(MsgCommand, WizCmdNext), nullptr) < 0)
                handleMessage(this, FXSEL(MsgCommand, WizCmdBack), nullptr);
        } else {
            nested->handleMessage(this, FXSEL(MsgCommand, WizCmdBack), nullptr);
        }
    } else if (node) {
        active_ = this;
        FXWindow* panel = (node->desc.flags & WIZPAGE_EXTERIOR) ? static_cast<FXWindow*>(exterior_)
                                                                : static_cast<FXWindow*>(interior_);
        // A page without WIZPAGE_KEEP was deleted when it was left, so it is built again here; a
        // kept one merely has its packer shown.
        if (!node->page) {
            node->packer = new FXPagePacker(panel);
            node->page = createPage(node);
            if (!node->page) {
                delete node->packer;
                node->packer = nullptr;
                made = false;
            } else {
                node->packer->setTarget(node->page);
                node->packer->setWindowText(
                    FXString(icu::UnicodeString::fromUTF8(std::to_string(node->key))));
            }
        } else if (node->packer) {
            node->packer->show();
        }
        if (made) {
            currentNode_ = node;
            FXWindow* focus = node->page->focusWindow();
            // The page's own choice of focus comes first, then the default widget in the packer,
            // then the packer itself if it can take focus.
            if (!focus) focus = FXWindow::findDefault(node->packer);
            if (!focus && node->packer->canFocus()) focus = node->packer;
            beforeShowPage(id);
            // Must precede applyPageHeader, which asks the page for its title and subtitle through
            // the target.
            setTarget(node->page);
            applyPageHeader(node);
            if (bannerRow_) bannerRow_->recalc();
            // The widgets need their windows before one of them is given the focus on the next
            // line.
            if (panel->isCreated()) node->packer->create();
            if (focus) focus->handleMessage(this, FXSEL(MsgFocusSelf, 0), nullptr);
            afterShowPage(id);
            node->page->handleMessage(this, FXSEL(MsgCommand, WizCmdShown), nullptr);
            node->packer->recalc();
        }
    }
    // A kept page is hidden only after its successor has been set up. Pages that are not kept lost
    // their packer above.
    if (old && old != node && old->packer && (old->desc.flags & WIZPAGE_KEEP)) old->packer->hide();
    if (!made) {
        // The page cannot be made: the move is refused and the page left
        // is shown again (made anew when it was not kept).
        current_ = kWizardNoPage;
        // With current_ at kWizardNoPage, the inner call has no previous page to fall back on. If
        // the old page cannot be made either, the recursion ends there.
        if (previous != kWizardNoPage && previous != kWizardEnd) setCurrentPage(previous);
        current_ = previous;
        return false;
    }
    return true;
}

// Walks forward to the first id that has a page. With pages 1, 2 and 5 and mapPageKey leaving ids
// unchanged, going on from 2 tries 3 and 4 and returns 5. A negative id is looked up by its
// absolute value but returned with its sign.
int32_t FXQWizardDialog::searchCandidate(bool fromStart, int32_t start) {
    int32_t c = fromStart ? start : nextPageId(current_);
    while (c != kWizardEnd && c != kWizardRefuse) {
        const int32_t a = c < 0 ? -c : c;
        if (findPage(a)) return c;
        c = nextPageId(a);
    }
    return c;
}

int32_t FXQWizardDialog::onClose(FXObject*, FXSelector, void* data) {
    // The current page is the target and gets the first word: a nonzero answer means it has dealt
    // with the close itself.
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgClose, getSelector()), data))
        return 1;
    if (mayClose()) {
        if (FXApp* app = getApp()) app->stopModal(this, 0);
        hide();
    }
    return 1;
}

int32_t FXQWizardDialog::onCmdAbout(FXObject*, FXSelector, void*) {
    onAbout();
    return 1;
}

// Moves on by one page. Returns 1 when moved or when the page kept the command, a negative value
// when the move was refused, and kWizardEnd when a nested or embedded wizard has run out of pages.
int32_t FXQWizardDialog::onCmdNext(FXObject* sender, FXSelector sel, void* data) {
    if (active_ != this && active_) {
        const int32_t r = active_->handleMessage(sender, sel, data);
        // kWizardEnd from the nested wizard means it is finished, so this wizard takes over again
        // and goes on to its own next page. Other results are final.
        if (r != kWizardEnd) return r;
        active_ = this;
    }
    if (getCurrentPage() && askPage(WizCmdNext) == 0) return 1;
    ButtonLock lock(this);
    int32_t candidate = searchCandidate(false, 0);
    if (candidate < 0) return -1;
    // An embedded wizard past its last page stays on it: its host asked
    // whether the page may be left and closes it when it chooses.
    if (candidate == kWizardEnd && embedded_ && getCurrentPage()) return kWizardEnd;
    // A redirect is followed once per page at most: pages that keep sending
    // each other back would otherwise hold the GUI thread for ever.
    int32_t redirects = 0;
    for (;;) {
        if (candidate == kWizardEnd && !isNested()) {
            // The last page is left before onFinish runs, so it has had its WizCmdLeft by then,
            // and without WIZPAGE_KEEP it is already gone.
            setCurrentPage(kWizardEnd);
            onFinish();
            if (getOwner())
                return FXDialogBox::onCmdAccept(this, FXSEL(MsgCommand, Accept), nullptr);
            return onClose(this, FXSEL(MsgClose, 0), nullptr);
        }
        int32_t r;
        {
            // The braces end the wait cursor as soon as validation is over, before a redirect is
            // followed or the page changes.
            WaitCursor wait(getApp());
            r = validateMove(candidate);
        }
        // INT32_MIN is refused along with the others because a negative result is negated below,
        // and that value has no positive counterpart.
        if (r == 0 || r == kWizardRefuse || r == INT32_MIN) return -1;
        if (r > 0) break;
        if (++redirects > pageCount_) return -1;
        // A negative result names another page to go to. If validateMove answers -5 and page 5
        // does not exist while 6 does, 6 becomes the candidate and is validated in turn on the
        // next pass.
        const int32_t p = -r;
        const int32_t found = searchCandidate(true, p);
        candidate = found == kWizardRefuse ? p : found;
    }
    // Coming from no page there is nothing to return to, so no history entry is made.
    if (current_ == kWizardNoPage || current_ == kWizardEnd) {
        WaitCursor wait(getApp());
        if (!setCurrentPage(candidate)) return -1;
    } else {
        const int32_t savedAnchor = anchor_;
        const uint32_t flags = currentNode_ ? currentNode_->desc.flags : 0;
        // The anchor is the page that opened the current group. If 2 opens a group, 3 is a member
        // and 4 is plain, leaving 2 stores 2, leaving 3 keeps 2, and leaving 4 stores -1.
        if (flags & WIZPAGE_GROUP_OPEN)
            anchor_ = current_;
        else if (!(flags & (WIZPAGE_GROUP_OPEN | WIZPAGE_GROUP_MEMBER)))
            anchor_ = -1;
        // Recorded before the move because applyPageHeader, called within it, enables Back
        // according to the history. A failed move takes the entry out again.
        history_.push_back(History{current_, flags, anchor_});
        WaitCursor wait(getApp());
        if (!setCurrentPage(candidate)) {
            history_.pop_back();
            anchor_ = savedAnchor;
            // The restored page had its header applied while the extra entry was still there, so
            // Back may be enabled wrongly until the header is applied again.
            if (FXQWizardDialog::Node* n = currentNode_) applyPageHeader(n);
            return -1;
        }
    }
    return current_ == kWizardEnd ? kWizardEnd : 1;
}

// Returns 0 if no step back was made. A parent that passed the command to a nested wizard reads 0
// as a sign to step back in its own history.
int32_t FXQWizardDialog::onCmdBack(FXObject* sender, FXSelector sel, void* data) {
    if (getCurrentPage() && askPage(WizCmdBack) == 0) return 1;
    if (active_ != this && active_ && active_->handleMessage(sender, sel, data) != 0) return 1;
    ButtonLock lock(this);
    if (history_.empty()) {
        if (isNested() && mayGoBack(-1)) {
            // Puts the nested wizard back to its unstarted state, so that entering it again begins
            // with Next at its first page.
            setCurrentPage(kWizardNoPage);
            active_ = this;
        }
        return 0;
    }
    active_ = this;
    // The target is worked out first, then the newest history entry with that key is looked for,
    // since a page visited twice appears twice.
    const int32_t target = backPageId(current_);
    auto hit = std::find_if(history_.rbegin(), history_.rend(),
                            [&](const History& h) { return h.key == target; });
    // No target, or one in no entry: the current page stays.
    if (target == kWizardNoPage || hit == history_.rend()) return 0;
    // std::next(hit).base() is the forward iterator to the very entry that hit refers to. The
    // target's own entry is removed along with the later ones, because it becomes the current
    // page: from 1, 2, 3 with target 2, just 1 remains.
    history_.erase(std::next(hit).base(), history_.end());
    anchor_ = history_.empty() ? -1 : history_.back().anchor;
    if (!mayGoBack(target)) return 0;
    // The page being left may have disabled Next; the target page starts with it enabled.
    if (next_) next_->enable();
    setCurrentPage(target);
    return 1;
}

int32_t FXQWizardDialog::onCmdHelp(FXObject* sender, FXSelector sel, void* data) {
    if (active_ != this && active_) return active_->handleMessage(sender, sel, data);
    if (getCurrentPage() && askPage(WizCmdHelp) == 0) return 1;
    // The widget layer's application reads its own request record; the
    // shell's help command would hand it the toolkit's record instead.
    FXApp* app = getApp();
    if (app && app->isMemberOf(FXQorvaneApp::metaClassCell)) {
        FXQHelpRequest request;
        request.window = this;
        const int32_t topic = currentNode_ ? currentNode_->desc.helpTopic : 0;
        // The topic number travels as decimal text. A topic of 0 or below leaves the text unset.
        if (topic > 0) request.text = FXString(icu::UnicodeString::fromUTF8(std::to_string(topic)));
        app->showHelp(&request);
        return 1;
    }
    return FXShell::onCmdHelpRequest(sender, FXSEL(MsgCommand, FXShell::HelpRequest), data);
}

int32_t FXQWizardDialog::onCmdCancel(FXObject*, FXSelector, void*) {
    // While a move runs (a page's operation included) the buttons are
    // locked; Escape and the window's close reach here without the button,
    // and must not end the dialog under the operation it is running.
    if (root()->lockDepth_ > 0) return 1;
    // The page that is asked belongs to the active wizard, which may be a nested one, but the
    // closing is left to the outermost: a nested wizard passes the command to its parent.
    FXQWizardDialog* a = active_ ? active_ : this;
    if (a->getCurrentPage() && a->askPage(WizCmdCancel) == 0) return 1;
    if (parent_) return parent_->onCmdCancel(this, FXSEL(MsgCommand, Cancel), nullptr);
    if (getOwner()) return FXDialogBox::onCmdCancel(this, FXSEL(MsgCommand, Cancel), nullptr);
    return onClose(this, FXSEL(MsgClose, 0), nullptr);
}

// Asks the page, as the current target, to fill in the string that data points to. Returns 0 when
// there is no target, and the string stays as it was.
int32_t FXQWizardDialog::onCmdTitle(FXObject* sender, FXSelector sel, void* data) {
    if (active_ != this && active_) return active_->handleMessage(sender, sel, data);
    return getTarget() ? getTarget()->handleMessage(this, sel, data) : 0;
}

int32_t FXQWizardDialog::onCmdSubtitle(FXObject*, FXSelector sel, void* data) {
    return getTarget() ? getTarget()->handleMessage(this, sel, data) : 0;
}

int32_t FXQWizardDialog::onPageUpd(FXObject* sender, FXSelector, void* data) {
    return onPageUpdate(sender, current_, data);
}

int32_t FXQWizardDialog::onPageCmd(FXObject* sender, FXSelector, void* data) {
    return onPageCommand(sender, current_, data);
}

int32_t FXQWizardDialog::onPageChg(FXObject* sender, FXSelector, void* data) {
    return onPageChanged(sender, current_, data);
}

// The topic number itself is the handler's result. A page without one, or no page at all, leaves
// the question to the shell.
int32_t FXQWizardDialog::onCmdHelpTopic(FXObject* sender, FXSelector sel, void* data) {
    if (active_ != this && active_) return active_->handleMessage(sender, sel, data);
    if (currentNode_ && currentNode_->desc.helpTopic != 0) return currentNode_->desc.helpTopic;
    return FXShell::onCmdQueryOwnerShell(sender, sel, data);
}

// Looks up the text registered for the dialog window as such. The caller's string is overwritten
// even when the text is empty; the result tells whether there was one.
int32_t FXQWizardDialog::onCmdOwnHelpText(FXObject*, FXSelector, void* data) {
    const FXString text = helpTextOf(this);
    if (data) *static_cast<FXString*>(data) = text;
    return text.empty() ? 0 : 1;
}
