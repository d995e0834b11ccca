// The password prompt in three layouts: a password (optionally with a user
// name), or a change of password (old, new and confirmation; the old row
// may be left out). It only collects the texts; the caller reads them
// between the end of the modal run and wipeFields, which overwrites what
// the fields held. Nothing typed goes to a trace or the log.
//
// The logon prompt of the application (network shares asking for a user
// and password) is this dialog: FXQInstallPasswordDialog fills its slot.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/fx_dialog_box.h"

class FXButton;
class FXImage;
class FXTextField;

namespace FXQPasswordOption {
constexpr uint32_t UserName = 0x10000000;
constexpr uint32_t Change = 0x20000000;
constexpr uint32_t NoOld = 0x40000000;  // with Change
}  // namespace FXQPasswordOption

class FXQPasswordDialog : public FXDialogBox {
    FXDECLARE(FXQPasswordDialog)
public:
    FXQPasswordDialog(FXWindow* owner, const FXString& title, const FXString& prompt,
                      uint32_t options);
    ~FXQPasswordDialog() override;

    void setUserName(const FXString& text);
    void setPassword(const FXString& text);
    FXString getUserName() const;
    // The old password in the change layout.
    FXString getPassword() const;
    FXString getNewPassword() const;
    // Overwrites and empties the password fields (and the user field when
    // asked).
    void wipeFields(bool userToo = false);

    FXTextField* userField() const { return user_; }
    FXTextField* passwordField() const { return password_; }
    FXTextField* newPasswordField() const { return newPassword_; }
    FXTextField* confirmField() const { return confirm_; }
    FXButton* acceptButton() const { return accept_; }

    int32_t onCmdAccept(FXObject*, FXSelector, void*);

protected:
    FXQPasswordDialog() = default;

private:
    FXTextField* user_ = nullptr;
    FXTextField* password_ = nullptr;
    FXTextField* newPassword_ = nullptr;
    FXTextField* confirm_ = nullptr;
    FXButton* accept_ = nullptr;
    // The padlock beside the prompt; the dialog's own.
    std::unique_ptr<FXImage> picture_;
};

// Fills the application's logon-prompt slot with the password dialog.
void FXQInstallPasswordDialog();
