/*
 * Builds the dialog's nested frames and turns accept and cancel into a close that can wait for a
 * running operation. The constructors lay out banner and content; createButtons adds the button
 * row later, so pointers to parts not asked for stay null and the setters test for that. Both
 * close commands meet in close(), which hands over to FXDialogBox at once or arms a timer whose
 * onPending finishes the job. pending_ is the shared state: while it is set, one timer and one
 * wait cursor are outstanding, and code that gives up the wait must release both.
 */
#include "fox_supp/fxq_operation_dialog.h"

#include "fox_supp/fxq_gradient_frame.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/catalogue.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_drag_corner.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_skin.h"

namespace {

using D = FXQOperationDialog;

const FXMapEntry kOperationDialogMap[] = {
    FXMAPFUNC(MsgCommand, D::Accept, D, onCmdAccept),
    FXMAPFUNC(MsgCommand, D::Cancel, D, onCmdCancel),
    FXMAPFUNC(MsgCommand, D::Apply, D, onCmdApply),
    FXMAPFUNC(MsgTimeout, D::Pending, D, onPending),
};

// A null or empty catalogue entry counts as missing, so a button gets its built-in caption instead
// of a blank one.
FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

// Button options: the default-button bit.
constexpr uint32_t kDefaultButton = 0x4000000;

// The look's help picture holds three 24 x 24 states stacked (normal,
// shaded, sunken); the button shows the first and shades or sinks it itself.
std::unique_ptr<FXIcon> HelpIcon(FXApp* app) {
    const FXSkinPictureData* data = FXThemeXP::builtInPicture("operation_help");
    if (!data) return nullptr;
    FXPNGIcon strip(app, data->data, data->size, 0, ICON_THREE_STATES | IMAGE_KEEP);
    const int32_t w = strip.getWidth(), h = strip.getStateHeight();
    // A picture of one pixel or less either way counts as not loaded; the help button then has its
    // caption alone.
    if (w <= 1 || h <= 1) return nullptr;
    auto icon = std::make_unique<FXIcon>(app, nullptr, strip.getTransparentColor(),
                                         IMAGE_OWNED | IMAGE_KEEP | IMAGE_ALPHA, w, h);
    // Copying rows 0 to h - 1 takes the top state: of a strip 24 wide and 72 high, h is 24 and
    // rows 24 to 71 are left behind.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) icon->setPixel(x, y, strip.getPixel(x, y));
    return icon;
}

}  // namespace

FXIMPLEMENT(FXQOperationDialog, FXDialogBox, kOperationDialogMap,
            sizeof(kOperationDialogMap) / sizeof(kOperationDialogMap[0]))

FXPacker* FXQMakeBannerFrame(FXComposite* parent, FXColor first, FXColor second) {
    // The text and the picture are drawn over the gradient.
    auto* frame = new FXQGradientFrame(parent, 0x100400 | GRADIENTFRAME_CHILDREN_INSIDE, 0, 0, 0, 0,
                                       4, 4, 4, 4, 4, 4);
    frame->setGradientColor(first);
    frame->setBackColor(FXColorRef::makeColor(second));
    return frame;
}

FXQOperationDialog::FXQOperationDialog(FXWindow* owner, const FXString& title,
                                       const FXString& bannerText, FXImage* bannerPicture,
                                       uint32_t options)
    : FXDialogBox(owner, title, options, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) {
    build(bannerText, bannerPicture);
}

FXQOperationDialog::FXQOperationDialog(FXApp* app, const FXString& title,
                                       const FXString& bannerText, FXImage* bannerPicture,
                                       uint32_t options)
    : FXDialogBox(app, title, options, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) {
    build(bannerText, bannerPicture);
}

// Members are destroyed before the base class deletes the child windows, so without the explicit
// delete the help button would outlive helpIcon_, which it merely borrows.
FXQOperationDialog::~FXQOperationDialog() {
    // The help button shows the dialog's own picture: it goes first.
    delete help_;
    help_ = nullptr;
    // A dialog deleted while it waits must take back its timer, which would otherwise fire at a
    // freed object, and its wait cursor. After destroy() pending_ is already null, so the cursor
    // is not ended twice.
    if (pending_) {
        if (FXApp* app = getApp()) {
            app->removeTimeout(pending_);
            app->endWaitCursor(0);
        }
        pending_ = nullptr;
    }
}

// Runs from the constructors once the base holds the options, because isResizable reads options_.
void FXQOperationDialog::build(const FXString& bannerText, FXImage* bannerPicture) {
    FXApp* app = getApp();
    // Text or picture alone is enough for a banner, and both child widgets are then made, one of
    // them blank. With neither, the three banner pointers stay null.
    if (bannerPicture || !bannerText.empty()) {
        const FXColor first = app->getColor(15).color();
        const FXColor second = app->getColor(16).color();
        banner_ = FXQMakeBannerFrame(this, first, second);
        auto* row = new FXHorizontalFrame(banner_, 0x400, 0, 0, 0, 0, 5, 5, 5, 5, 0, 0);
        row->setBackColor(FXColorRef::makeColor(first));
        bannerText_ = new FXQTextView(row, nullptr, 0, 0x1504a0);
        bannerText_->setTextColor(app->getColor(18).color());
        bannerText_->setBackColor(FXColorRef::makeColor(first));
        bannerText_->setText(bannerText);
        bannerPicture_ =
            new FXLabel(row, FXString(), bannerPicture, 0x80020, 0, 0, 0, 0, 2, 2, 2, 2);
        bannerPicture_->setBackColor(FXColorRef::makeColor(second));
    }
    outer_ = new FXVerticalFrame(this, 0xc00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4);
    content_ = new FXVerticalFrame(outer_, 0xc00, 0, 0, 0, 0, 10, 10, 10, 0, 4, 4);
    if (isResizable())
        if (const FXSkinPictureData* data = FXThemeXP::builtInPicture("skin26"))
            grip_ = std::make_unique<FXPNGImage>(app, data->data, data->size, 0x18);
}

bool FXQOperationDialog::isResizable() const {
    return (options_ & DECOR_RESIZE) != 0;
}

// The pictures are created before the base creates the child windows, as the help button needs its
// icon ready when it is shown.
void FXQOperationDialog::create() {
    if (grip_) grip_->create();
    if (helpIcon_) helpIcon_->create();
    FXDialogBox::create();
}

void FXQOperationDialog::layout() {
    if (grip_) {
        // Half the grip's width is used. With a grip of 32 by 17 in a dialog of 400 by 300, the
        // area starts at (384, 283) and measures 16 by 17.
        const int32_t half = grip_->getWidth() / 2;
        gripArea_ =
            FXRectangle(int16_t(getWidth() - half), int16_t(getHeight() - grip_->getHeight()),
                        int16_t(half), int16_t(grip_->getHeight()));
    }
    FXDialogBox::layout();
}

// Gives up a waiting close: the recorded command is not carried out, and clearing pending_ keeps
// the destructor from releasing the same timer and cursor again.
void FXQOperationDialog::destroy() {
    if (pending_) {
        getApp()->removeTimeout(pending_);
        pending_ = nullptr;
        getApp()->endWaitCursor(0);
    }
    FXDialogBox::destroy();
}

// The content's width counts once it exceeds the minimum: 280 becomes 350, 500 stays.
// getMinimumWidth is virtual, so a subclass can move the limit.
int32_t FXQOperationDialog::getDefaultWidth() {
    const int32_t w = FXDialogBox::getDefaultWidth();
    const int32_t m = getMinimumWidth();
    return w > m ? w : m;
}

// Meant to be called once per dialog, since a second call would add another bar and redirect the
// button pointers to it.
void FXQOperationDialog::createButtons(uint32_t mask, uint32_t defaults) {
    namespace B = FXQOperationButton;
    outer_->setPaddingBottom(0);
    auto* bar = new FXHorizontalFrame(outer_, 0x414, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    // Right-aligned in list order: the drag corner at the bar's right end.
    if (isResizable()) new FXDragCorner(bar);
    auto* holder = new FXHorizontalFrame(bar, 0x14, 0, 0, 0, 0, 0, 0, 0, 10, 4, 4);
    // The 10 pixels of right padding stand in for the drag corner, which already keeps the buttons
    // off the edge in a resizable dialog.
    buttonFrame_ =
        new FXHorizontalFrame(holder, 0x10414, 0, 0, 0, 0, 0, isResizable() ? 0 : 10, 10, 0, 4, 4);
    // Help needs both its mask bit and the application's consent; otherwise help_ stays null.
    if ((mask & B::Help) && getApp()->queryFeature()) {
        if (!helpIcon_) helpIcon_ = HelpIcon(getApp());
        help_ = new FXButton(bar, Text(564, u"&Help"), helpIcon_.get(), this, D::Help, 0x108020, 0,
                             0, 0, 0, 10, 20, 2, 2);
    }
    // Adds the default bit to a button's own options: with Accept in defaults, 0x326000 becomes
    // 0x4326000.
    const auto opt = [defaults](uint32_t bit, uint32_t base) {
        return base | ((defaults & bit) ? kDefaultButton : 0);
    };
    if (mask & B::Accept)
        accept_ = new FXButton(buttonFrame_, Text(576, u"O&K"), nullptr, this, D::Accept,
                               opt(B::Accept, 0x326000), 0, 0, 0, 0, 20, 20, 2, 2);
    if (mask & B::Cancel)
        cancel_ = new FXButton(buttonFrame_, Text(534, u"&Cancel"), nullptr, this, D::Cancel,
                               opt(B::Cancel, 0x106000), 0, 0, 0, 0, 20, 20, 2, 2);
    if (mask & B::Apply) {
        apply_ = new FXButton(buttonFrame_, Text(529, u"&Apply"), nullptr, this, D::Apply,
                              opt(B::Apply, 0x106000), 0, 0, 0, 0, 20, 20, 2, 2);
        // Apply starts disabled until enableApply(true) reports something to apply; onCmdApply
        // disables it again after a successful apply().
        apply_->disable();
    }
}

void FXQOperationDialog::enableAccept(bool on) {
    if (accept_) on ? accept_->enable() : accept_->disable();
}

void FXQOperationDialog::enableCancel(bool on) {
    if (cancel_) on ? cancel_->enable() : cancel_->disable();
}

void FXQOperationDialog::enableApply(bool on) {
    if (apply_) on ? apply_->enable() : apply_->disable();
}

void FXQOperationDialog::setCaption(FXButton* button, const FXString& text) {
    // An unchanged caption returns early and spares a new layout; a changed one needs recalc, as
    // the button's size follows its text.
    if (!button || button->getText() == text) return;
    button->setText(text);
    button->recalc();
}

void FXQOperationDialog::setAcceptCaption(const FXString& text) {
    setCaption(accept_, text);
}

void FXQOperationDialog::setCancelCaption(const FXString& text) {
    setCaption(cancel_, text);
}

void FXQOperationDialog::setBannerColors(FXColor first, FXColor second) {
    if (!banner_) return;
    banner_->setBackColor(FXColorRef::makeColor(first));
    // This loop reaches direct children such as the row. The text and picture sit one level
    // deeper, inside the row, and so are coloured separately below.
    for (FXWindow* c = banner_->getFirst(); c; c = c->getNext())
        c->setBackColor(FXColorRef::makeColor(first));
    if (bannerText_) bannerText_->setBackColor(FXColorRef::makeColor(first));
    if (bannerPicture_) bannerPicture_->setBackColor(FXColorRef::makeColor(second));
}

void FXQOperationDialog::setBannerTextColor(FXColor colour) {
    if (bannerText_) bannerText_->setTextColor(colour);
}

int32_t FXQOperationDialog::close(bool withAccept) {
    // A refusal returns 1, which marks the message as handled and leaves the dialog open. The
    // question is asked here and not repeated when the timer later closes the dialog.
    if (!(withAccept ? canAccept() : canCancel())) return 1;
    if (isIdle()) {
        return withAccept ? FXDialogBox::onCmdAccept(this, FXSEL(MsgCommand, Accept), nullptr)
                          : FXDialogBox::onCmdCancel(this, FXSEL(MsgCommand, Cancel), nullptr);
    }
    FXApp* app = getApp();
    // A second command during the wait must not begin another wait cursor, because onPending ends
    // just one.
    if (!pending_) app->beginWaitCursor(1);
    enableAccept(false);
    enableCancel(false);
    enableApply(false);
    // The latest command wins: accept followed by cancel during the wait closes as cancel, with
    // the old timer replaced by a fresh one.
    closingWithAccept_ = withAccept;
    if (pending_) app->removeTimeout(pending_);
    pending_ = app->addTimeout(kPollMillis, this, Pending);
    return 1;
}

int32_t FXQOperationDialog::onCmdAccept(FXObject*, FXSelector, void*) {
    return close(true);
}

int32_t FXQOperationDialog::onCmdCancel(FXObject*, FXSelector, void*) {
    return close(false);
}

int32_t FXQOperationDialog::onCmdApply(FXObject*, FXSelector, void*) {
    // When apply() returns false the button stays enabled, so the user can correct the settings
    // and try again.
    if (apply()) enableApply(false);
    return 1;
}

int32_t FXQOperationDialog::onPending(FXObject*, FXSelector, void*) {
    // The timer has fired and its handle is spent, so it is cleared before anything else can try
    // to remove it. An operation that ends after 250 ms is noticed at the third poll, near 300 ms.
    pending_ = nullptr;
    FXApp* app = getApp();
    if (!isIdle()) {
        pending_ = app->addTimeout(kPollMillis, this, Pending);
        return 1;
    }
    // The cursor is ended before the base closes the dialog; with pending_ null, a destroy() that
    // follows leaves it alone.
    app->endWaitCursor(0);
    return closingWithAccept_ ? FXDialogBox::onCmdAccept(this, FXSEL(MsgCommand, Accept), nullptr)
                              : FXDialogBox::onCmdCancel(this, FXSEL(MsgCommand, Cancel), nullptr);
}
