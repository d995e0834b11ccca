/*
 * Presents an error in a modal dialog with a message, a details panel that opens on demand, and
 * buttons whose result tells the caller whether to go on. The constructor formats both texts and
 * builds the child windows once; the commands later show, hide or copy what it prepared. Layout
 * and width queries share the step that makes the buttons equally wide, and inLayout_ holds off
 * configure messages while a layout runs. Installing the dialog puts a function into the joins
 * through which a reported error reaches showError.
 */
#include "fox_supp/fxq_error_dialog.h"

#include <algorithm>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_joins.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/catalogue.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"
#include "processor/variant.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_separator.h"

namespace {

using D = FXQErrorDialog;

// The Ignore button has no entry here: it sends FXDialogBox::Accept, which the base class handles.
const FXMapEntry kDialogMap[] = {
    FXMAPFUNC(MsgCommand, D::ToggleDetails, D, onCmdToggleDetails),
    FXMAPFUNC(MsgCommand, D::CopyDetails, D, onCmdCopy),
    FXMAPFUNC(MsgCommand, D::Quit, D, onCmdQuit),
    FXMAPFUNC(MsgClipboardRequest, 0, D, onClipboardRequest),
    FXMAPFUNC(MsgConfigure, 0, D, onConfigure),
};

constexpr uint32_t kOnRoot = 0x800000;
constexpr uint32_t kButtonOptions = 0x106100;
constexpr uint32_t kDefaultButtonOptions = 0x106104;
constexpr int32_t kButtonWidth = 80;
constexpr int32_t kNarrowest = 420;

// A missing catalogue entry and an empty one both give the fallback, so the dialog stays readable
// without a catalogue.
FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

FXString FromICU(const icu::UnicodeString& s) {
    return FXString(s);
}

// For text that goes into a mark-up view but must appear as written: without this, a tag inside an
// error's text would be taken as formatting.
FXString Protect(const FXString& s) {
    return FXString(static_cast<const icu::UnicodeString&>(
        Processor::ProtectMarkup(Processor::String(s.str()))));
}

// Mixes each of the three colour bytes: alpha 255 gives a, 0 gives b. For 200 over 236 at alpha
// 128 it is (200 * 128 + 236 * 127) / 255, rounded down to 217. The top byte stays 0, so the
// caller has to add the opacity.
FXColor Blend(FXColor a, FXColor b, uint32_t alpha) {
    FXColor out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= ((ca * alpha + cb * (255 - alpha)) / 255) << shift;
    }
    return out;
}

// A red disc with a white cross, its edge blended into the ground colour.
FXImage* ErrorPicture(FXApp* app, FXColor ground) {
    auto* image = new FXImage(app, nullptr, IMAGE_OWNED | IMAGE_KEEP, 60, 60);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            // Doubled coordinates put the centre, which lies between pixels 29 and 30, on a whole
            // number: x = 0 gives -59 and x = 59 gives 59. The limits 56 and 59 are therefore
            // radii of 28 and 29.5 pixels, with the half-blended edge between them.
            const int32_t dx = 2 * x - 59, dy = 2 * y - 59;
            const int32_t d2 = dx * dx + dy * dy;
            const uint32_t alpha = d2 <= 56 * 56 ? 255 : d2 <= 59 * 59 ? 128 : 0;
            // Each value is 0 on one diagonal of the picture, so a limit of 3 on either one draws
            // a bar of the cross. Pixel (29, 30) gives -1 and 0 and is white.
            const int32_t a = x - y, b = x + y - 59;
            const bool cross =
                x >= 16 && x <= 43 && y >= 16 && y <= 43 && (std::abs(a) <= 3 || std::abs(b) <= 3);
            const FXColor c = cross ? 0xFFFFFFu : 0x2020C8u;
            image->setPixel(x, y, 0xFF000000u | Blend(c, ground & 0xFFFFFFu, alpha));
        }
    return image;
}

// Two overlapping pages: the copy button's picture.
FXImage* CopyPicture(FXApp* app, FXColor ground) {
    auto* image = new FXImage(app, nullptr, IMAGE_OWNED | IMAGE_KEEP, 16, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            FXColor c = ground | 0xFF000000u;
            auto page = [&](int32_t left, int32_t top) {
                if (x < left || x > left + 8 || y < top || y > top + 10) return;
                const bool edge = x == left || x == left + 8 || y == top || y == top + 10;
                const bool line = !edge && (y - top) % 3 == 0 && x > left + 1 && x < left + 7;
                c = edge || line ? 0xFF604020u : 0xFFFFFFFFu;
            };
            page(1, 1);
            // Drawn second, so this page covers the first where the two overlap.
            page(6, 4);
            image->setPixel(x, y, c);
        }
    return image;
}

// Asked for both when the clipboard is claimed and when a request is answered; the two must give
// the same number for the request to be recognised.
uint32_t TextType(FXApp* app) {
    return app ? app->registerDragType(FXString(u"text/plain;charset=utf-16")) : 0;
}

// Fits showError to the hook's signature. The window passed in is not used, as showError picks the
// owner itself.
bool Present(FXQorvaneApp* app, FXWindow*, const Common::Error& error) {
    return FXQErrorDialog::showError(error, static_cast<FXApp*>(app));
}

}  // namespace

FXIMPLEMENT(FXQErrorDialog, FXDialogBox, kDialogMap, sizeof(kDialogMap) / sizeof(kDialogMap[0]))

FXQErrorDialog::FXQErrorDialog(FXWindow* owner, const Common::Error& error, uint32_t options)
    : FXDialogBox(
          owner, Text(705, u"Error occurred"),
          options |
              (owner && owner->getApp() && owner == owner->getApp()->getRootWindow() ? kOnRoot : 0),
          0, 0, 0, 0, 4, 4, 10, 4, 0, 0),
      error_(error) {
    FXApp* app = getApp();
    const FXColor ground = app ? app->getBaseColor().color() : 0xFFD8E9ECu;

    // The texts: the message with its code and advice, and the full error.
    Processor::String text, advice;
    const uint32_t code = Processor::ErrorMessageAndAdvice(error_, text, advice);
    // The fallback is mark-up on purpose, with a link and bold text, and must not be protected.
    // Advice that comes from the error is plain text and is protected.
    const FXString adviceMarkup =
        advice.isEmpty()
            ? Text(1354,
                   u"Please <link href=\"string:main_support_url\">contact</link> Qorvane support "
                   u"team for information on how to resolve this issue.\nTo provide our support "
                   u"team with complete description of the issue, click <bold>Details</bold>, "
                   u"and then click the icon above the description in the open field. It will "
                   u"copy the issue's details to the Clipboard.")
            : Protect(FromICU(advice));
    // The code packs two 16-bit numbers: 0x00020105 is passed on as 2 and 261.
    message_ = FXQMessageBox::formatMessageMarkup(1, code >> 16, code & 0xFFFFu, FromICU(text),
                                                  adviceMarkup);
    // Kept as plain text, because the clipboard gets it unchanged; only the view below receives a
    // protected copy.
    details_ = FromICU(
        Processor::FormatMessage(Processor::String(u"{0}"), Processor::Variant::FromError(error_)));

    auto* content = new FXVerticalFrame(this, 0xc00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    auto* top = new FXHorizontalFrame(content, 0x400, 0, 0, 0, 0, 1, 1, 1, 1, 4, 4);
    errorPicture_ = ErrorPicture(app, ground);
    new FXLabel(top, FXString(), errorPicture_, 0x100020, 0, 0, 0, 0, 2, 2, 15, 15);
    messageView_ = new FXQTextView(top, nullptr, 0, 0x140420);
    messageView_->setText(message_);

    row_ = new FXHorizontalFrame(content, 0x18c00, 0, 0, 0, 0, 15, 15, 4, 4, 15, 4);
    quitButton_ = new FXButton(row_, Text(581, u"&Quit"), nullptr, this, Quit, kButtonOptions, 0, 0,
                               kButtonWidth, 0, 5, 5, 2, 2);
    FXString details = Text(1710, u"Details");
    details += u" >>";
    detailsButton_ = new FXButton(row_, details, nullptr, this, ToggleDetails, kButtonOptions, 0, 0,
                                  kButtonWidth, 0, 5, 5, 2, 2);
    new FXHorizontalSeparator(row_, 0, 0, 0, kButtonWidth, 0);
    ignoreButton_ = new FXButton(row_, Text(567, u"&Ignore"), nullptr, this, FXDialogBox::Accept,
                                 kDefaultButtonOptions, 0, 0, kButtonWidth, 0, 5, 5, 2, 2);
    ignoreButton_->setDefault(1);

    panel_ = new FXVerticalFrame(content, 0x3610, 0, 0, 200, 200);
    auto* tools = new FXQExplorerToolbarPanel(panel_, EXPLORERPANEL_NO_MENU);
    tools->setPanelMode(1);
    auto* bar = new FXQExplorerToolbar(tools, nullptr, 4);
    copyPicture_ = CopyPicture(app, ground);
    copyButton_ = new FXQExplorerButton(
        bar, Text(752, u"Click this button to copy details to the Clipboard."), copyPicture_,
        copyPicture_, copyPicture_, this, CopyDetails, 0x2000000, 0, 0, 0, 0, 6, 6, 6, 6);
    // The details are the error's own text: shown, never taken as mark-up.
    auto* detailsView = new FXQTextView(panel_, nullptr, 0, 0x103c00);
    detailsView->setText(Protect(details_));
    // The panel starts closed, which matches the ">>" on the Details button; onCmdToggleDetails
    // changes both together.
    panel_->hide();
}

// The dialog owns both pictures. The copy button was given the same picture three times, but it is
// one object and is deleted once.
FXQErrorDialog::~FXQErrorDialog() {
    delete errorPicture_;
    delete copyPicture_;
}

// Answers true for going on, which is any result but Quit, and also when there is no application
// to show a dialog. With no active window the root window becomes the owner, and the constructor
// then adds kOnRoot.
bool FXQErrorDialog::showError(const Common::Error& error, FXApp* app) {
    if (!app) return true;
    FXWindow* owner = app->getActiveWindow(true);
    if (!owner) owner = app->getRootWindow();
    auto* dialog = new FXQErrorDialog(owner, error, 0x320000);
    const int32_t result = dialog->execute(PLACEMENT_OWNER);
    delete dialog;
    return result != Quit;
}

// Without a button row equalize_ is left as it is, so a later width query tries again.
void FXQErrorDialog::equalizeButtons() {
    if (!row_) return;
    FXQEqualizeButtonWidths(row_, kButtonWidth);
    equalize_ = false;
}

// The buttons are made equal first, since their widths enter the result. A width up to kNarrowest
// is kept; a greater one is replaced by what the button row needs, but at least kNarrowest. A long
// message that asks for 900 above a narrow row thus gives 420.
int32_t FXQErrorDialog::getDefaultWidth() {
    if (equalize_) equalizeButtons();
    const int32_t w = FXDialogBox::getDefaultWidth();
    if (w <= kNarrowest) return w;
    const int32_t row = row_ ? row_->getDefaultWidth() : 0;
    return std::max(kNarrowest, row + getPaddingLeft() + getPaddingTop());
}

void FXQErrorDialog::layout() {
    inLayout_ = true;
    equalizeButtons();
    FXDialogBox::layout();
    // Drops the mark that the steps above may have set again, so that one layout does not ask for
    // the next.
    flags_ &= ~WINFLAG_DIRTY;
    inLayout_ = false;
}

int32_t FXQErrorDialog::onCmdToggleDetails(FXObject*, FXSelector, void*) {
    FXString caption = Text(2316, u"Details");
    if (panel_->shown()) {
        panel_->hide();
        caption += u" >>";
    } else {
        panel_->show();
        caption += u" <<";
    }
    detailsButton_->setText(caption);
    // Comes after the panel is shown or hidden, because the height is worked out from the new
    // state. The width stays as the user left it.
    resize(getWidth(), getDefaultHeight(getWidth()));
    return 1;
}

// Only claims the clipboard; the text itself is handed over in onClipboardRequest when somebody
// asks for it.
int32_t FXQErrorDialog::onCmdCopy(FXObject*, FXSelector, void*) {
    const uint32_t types[] = {TextType(getApp())};
    acquireClipboard(types, 1);
    return 1;
}

int32_t FXQErrorDialog::onCmdQuit(FXObject*, FXSelector, void*) {
    // Ends execute with Quit as its result, which showError turns into false.
    if (FXApp* app = getApp()) app->stopModal(this, Quit);
    hide();
    return 1;
}

int32_t FXQErrorDialog::onClipboardRequest(FXObject* sender, FXSelector sel, void* data) {
    // The base class goes first; what it leaves is answered only for the registered text type, and
    // other types get 0.
    if (FXDialogBox::onDefault(sender, sel, data)) return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e || uint32_t(e->code) != TextType(getApp())) return 0;
    setDNDText(1, details_);
    return 1;
}

int32_t FXQErrorDialog::onConfigure(FXObject* sender, FXSelector sel, void* data) {
    // Size changes made by the running layout must not start another one from inside it.
    if (inLayout_) return 1;
    return FXDialogBox::onConfigure(sender, sel, data);
}

// Has to run before the first error is reported through the joins, as the hook does not lead to
// this dialog until then.
void FXQInstallErrorDialog() {
    FXQJoins().presentError = &Present;
}
