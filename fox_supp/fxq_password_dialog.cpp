/*
 * Builds a modal dialog that asks for a password, optionally with a user name, or for a password
 * change with confirmation. The option bits decide which fields the constructor makes; the others
 * stay null, and the getters answer an empty string for them. Accept passes through onCmdAccept,
 * which holds the dialog open while the new password and its confirmation differ. LogonPrompt
 * wraps and owns such a dialog for the application, which reaches it through the maker that
 * FXQInstallPasswordDialog puts in the joins.
 */
#include "fox_supp/fxq_password_dialog.h"

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

namespace {

using D = FXQPasswordDialog;

// Accept alone is intercepted; cancel has no row here and goes to the map of FXDialogBox.
const FXMapEntry kPasswordDialogMap[] = {
    FXMAPFUNC(MsgCommand, FXDialogBox::Accept, D, onCmdAccept),
};

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

// A free function, because it runs while the base class's arguments are still being formed and the
// dialog has no getApp() to ask yet. Without an owner it turns to the application instance.
uint32_t WithHelp(FXWindow* owner, uint32_t options) {
    FXApp* app = owner ? owner->getApp() : FXApp::instance();
    return options | (app && app->queryFeature() ? 0x2000000u : 0u);
}

// The dialog's picture: a 32 by 32 padlock (grey shackle, brass body with a
// keyhole), its edges blended into the ground colour.
FXImage* PadlockPicture(FXApp* app, FXColor ground) {
    constexpr int32_t kSize = 32;
    auto* image = new FXImage(app, nullptr, IMAGE_OWNED | IMAGE_KEEP, kSize, kSize);
    // Mixes channel by channel, with alpha as the weight of a: 255 gives a unchanged, 0 gives b.
    // The top byte stays zero and is filled in by the caller.
    auto blend = [](FXColor a, FXColor b, uint32_t alpha) {
        FXColor out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
            out |= ((ca * alpha + cb * (255 - alpha)) / 255) << shift;
        }
        return out;
    };
    // Colours as the toolkit keeps them: red in the low byte.
    constexpr FXColor kSteel = 0x707070, kSteelLight = 0xB8B8B8, kBrass = 0x20A8E0,
                      kBrassDark = 0x10608C, kHole = 0x202020;
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x) {
            // A pixel that no shape claims keeps alpha 0 and so comes out as the ground colour.
            FXColor c = ground & 0xFFFFFFu;
            uint32_t alpha = 0;
            // The shackle: a ring of radius 7 to 10 round (16, 12), upper
            // half, with straight legs down to the body.
            const int32_t dx = 2 * x - 31, dy = 2 * y - 24;
            const int32_t d2 = dx * dx + dy * dy;
            const bool ring = y <= 12 && d2 >= 14 * 14 && d2 <= 20 * 20;
            const bool legs = y > 12 && y < 16 && ((x >= 6 && x <= 8) || (x >= 23 && x <= 25));
            if (ring || legs) {
                c = (x < 16) ? kSteelLight : kSteel;
                alpha = 255;
            }
            // The body: rows 15 to 29, columns 4 to 27, a dark rim.
            if (y >= 15 && y <= 29 && x >= 4 && x <= 27) {
                // The body is tested after the shackle, so on row 15, where the two overlap, it
                // paints over the ends of the legs.
                const bool rim = y == 15 || y == 29 || x == 4 || x == 27;
                c = rim ? kBrassDark : kBrass;
                alpha = 255;
                // The keyhole: a round top and a slot below it.
                const int32_t hx = 2 * x - 31, hy = 2 * y - 41;
                // The round top is centred at (15.5, 20.5) with radius 2.5 and fills parts of
                // columns 14 to 17 on rows 19 to 22; the slot continues from it to row 26.
                if (hx * hx + hy * hy <= 5 * 5 || (x >= 15 && x <= 16 && y >= 21 && y <= 26))
                    c = kHole;
            }
            // The blended colour has no alpha of its own, so the top byte is set to make the pixel
            // opaque.
            image->setPixel(x, y, 0xFF000000u | blend(c, ground & 0xFFFFFFu, alpha));
        }
    return image;
}

// Overwrites a field's text where it lies, then empties the field.
void WipeField(FXTextField* field) {
    if (!field) return;
    FXString held = field->getText();
    field->setText(FXString());
    icu::UnicodeString& u = held.unicode();
    for (int32_t i = 0; i < u.length(); ++i) u.setCharAt(i, u'\0');
}

// Makes one caption and field pair. The label has to come first, since the matrix places its
// children in the order they are created.
FXTextField* Row(FXMatrix* matrix, const FXString& caption, uint32_t options,
                 const FXString& help) {
    new FXLabel(matrix, caption, nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    auto* field = new FXTextField(matrix, 20, nullptr, 0, options, 0, 0, 0, 0, 2, 2, 2, 2);
    if (!help.empty()) field->setHelpText(help);
    return field;
}

// The logon prompt over the dialog.
class LogonPrompt : public FXQLogonPrompt {
public:
    explicit LogonPrompt(FXQPasswordDialog* dialog) : dialog_(dialog) {}
    // The fields are wiped while the dialog still exists, then the dialog goes with its prompt;
    // nobody else may delete it.
    ~LogonPrompt() override {
        dialog_->wipeFields(true);
        delete dialog_;
    }
    void setUser(const FXString& user) override { dialog_->setUserName(user); }
    bool isShown() override { return dialog_->shown(); }
    // A result of 1 means accepted; any other result counts as a refusal.
    bool execute(uint32_t placement) override { return dialog_->execute(placement) == 1; }
    FXString getUser() override { return dialog_->getUserName(); }
    FXString getPassword() override { return dialog_->getPassword(); }
    // Leaves the user name in place, so a repeated prompt needs just the password.
    void clearPassword() override { dialog_->wipeFields(false); }

private:
    FXQPasswordDialog* dialog_;
};

// The caller receives the prompt and, by deleting it, frees the dialog as well.
FXQLogonPrompt* MakeLogonPrompt(FXQorvaneApp*, FXWindow* owner, const FXString& title,
                                const FXString& prompt, uint32_t options) {
    return new LogonPrompt(new FXQPasswordDialog(owner, title, prompt, options));
}

}  // namespace

FXIMPLEMENT(FXQPasswordDialog, FXDialogBox, kPasswordDialogMap,
            sizeof(kPasswordDialogMap) / sizeof(kPasswordDialogMap[0]))

FXQPasswordDialog::FXQPasswordDialog(FXWindow* owner, const FXString& title, const FXString& prompt,
                                     uint32_t options)
    : FXDialogBox(owner, title, WithHelp(owner, options), 0, 0, 0, 0, 0, 0, 0, 0, 4, 4) {
    using namespace FXQPasswordOption;
    FXApp* app = getApp();
    picture_.reset(PadlockPicture(app, app ? app->getBaseColor().color() : 0));
    new FXLabel(this, FXString(), picture_.get(), 0x100000, 0, 0, 0, 0, 0, 0, 0, 0);
    auto* frame = new FXVerticalFrame(this, 0xC00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    new FXLabel(frame, prompt, nullptr, 0x108480, 0, 0, 0, 0, 2, 2, 2, 2);
    auto* matrix = new FXMatrix(frame, 2, 0x20400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    // kMasked is kPlain with 0x800000 added; the password fields use it, while the user name uses
    // kPlain.
    constexpr uint32_t kPlain = 0x1401, kMasked = 0x801401;
    if (options & UserName) user_ = Row(matrix, Text(4008, u"&User name:"), kPlain, FXString());
    // Change gives old, new and confirm fields, and with NoOld just the last two, leaving
    // password_ null. Without Change there is a single password field and NoOld has no effect.
    if (options & Change) {
        if (!(options & NoOld))
            password_ = Row(matrix, Text(2539, u"&Old password:"), kMasked,
                            Text(2956, u"Provides a space for you to type the old password."));
        newPassword_ = Row(matrix, Text(2478, u"&New password:"), kMasked,
                           Text(2955, u"Provides a space for you to type the new password."));
        confirm_ =
            Row(matrix, Text(3572, u"Con&firm new password:"), kMasked,
                Text(2954, u"Provides a space for you to confirm the new password by typing it."));
    } else {
        password_ = Row(matrix, Text(2780, u"&Password:"), kMasked,
                        Text(2953, u"Provides a space for you to type the password."));
    }
    auto* buttons = new FXHorizontalFrame(frame, 0x10014, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    // The options are those of the cancel button plus the default-button bit: 0x106000 becomes
    // 0x4106000.
    auto* ok = accept_ = new FXButton(buttons, Text(576, u"O&K"), nullptr, this,
                                      FXDialogBox::Accept, 0x4106000, 0, 0, 0, 0, 20, 20, 2, 2);
    ok->setStatusHelp(Text(2829, u"Closes the dialog box and saves any changes you have made."));
    auto* cancel = new FXButton(buttons, Text(534, u"&Cancel"), nullptr, this, FXDialogBox::Cancel,
                                0x106000, 0, 0, 0, 0, 20, 20, 2, 2);
    cancel->setStatusHelp(
        Text(2824, u"Closes the dialog box without saving any changes you have made."));
    if (user_) user_->setFocus();
}

// Runs before the base class deletes the child windows, so the field pointers are still valid
// here.
FXQPasswordDialog::~FXQPasswordDialog() {
    wipeFields(true);
}

// A name known in advance moves the focus on to the password, the next thing to type. An empty
// name leaves the focus where it is.
void FXQPasswordDialog::setUserName(const FXString& text) {
    if (!user_) return;
    user_->setText(text);
    if (!text.empty() && password_) password_->handleMessage(this, FXSEL(MsgFocusSelf, 0), nullptr);
}

// In a change dialog this fills the old password and, unless the text is empty, moves the focus to
// the new one.
void FXQPasswordDialog::setPassword(const FXString& text) {
    if (!password_) return;
    password_->setText(text);
    if (!text.empty() && newPassword_)
        newPassword_->handleMessage(this, FXSEL(MsgFocusSelf, 0), nullptr);
}

FXString FXQPasswordDialog::getUserName() const {
    return user_ ? user_->getText() : FXString();
}

// In a change dialog this is the old password, and empty under NoOld; the new one comes from
// getNewPassword.
FXString FXQPasswordDialog::getPassword() const {
    return password_ ? password_->getText() : FXString();
}

FXString FXQPasswordDialog::getNewPassword() const {
    return newPassword_ ? newPassword_->getText() : FXString();
}

// Fields that were not made are null and are skipped by WipeField, so this works for each set of
// options.
void FXQPasswordDialog::wipeFields(bool userToo) {
    WipeField(password_);
    WipeField(newPassword_);
    WipeField(confirm_);
    if (userToo) WipeField(user_);
}

int32_t FXQPasswordDialog::onCmdAccept(FXObject* sender, FXSelector sel, void* data) {
    // Without Change both pointers are null and the test is skipped. The comparison is exact, case
    // included, and two empty fields count as equal.
    if (newPassword_ && confirm_ && newPassword_->getText() != confirm_->getText()) {
        ShowMessageBox(this, 1, FXString(), Text(2477, u"The new password does not match."), 0);
        // Returning 1 without calling the base keeps the dialog open, with the typed text still in
        // its fields.
        return 1;
    }
    return FXDialogBox::onCmdAccept(sender, sel, data);
}

// Must run before the application first asks the joins for a logon prompt.
void FXQInstallPasswordDialog() {
    FXQJoins().makeLogonPrompt = &MakeLogonPrompt;
}
