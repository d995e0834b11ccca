// FXQDaLockDialog: asks what to do with a partition that is in use and
// cannot be locked. The caller's flags word chooses the buttons (retry,
// dismount, one reboot choice, choose another disk) and is also the dialog
// box's options; the modal loop answers the chosen action:
// 0 choose another disk, 1 retry, 2 dismount, 3 reboot, 4 reboot and apply
// the operations at boot. Closing the dialog answers 0 too. The "More" link
// sends the dialog's target a command with the dialog's message id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/fx_dialog_box.h"

class FXImage;
class FXQTextView;

namespace FXQDaLockResult {
constexpr int32_t ChooseAnother = 0;
constexpr int32_t Retry = 1;
constexpr int32_t Dismount = 2;
constexpr int32_t Reboot = 3;
constexpr int32_t RebootAtBoot = 4;
}  // namespace FXQDaLockResult

class FXQDaLockDialog : public FXDialogBox {
    FXDECLARE(FXQDaLockDialog)
public:
    enum : uint32_t {
        Link = 69,
        ChooseAnother = 70,
        Retry = 71,
        Dismount = 72,
        Reboot = 73,
        RebootAtBoot = 74,
        LastButton = 75,
    };
    static constexpr int32_t kMaxWidth = 400;

    FXQDaLockDialog(FXWindow* owner, uint32_t flags);
    ~FXQDaLockDialog() override;

    int32_t getDefaultWidth() override;

    FXQTextView* textView() const { return text_; }
    // The buttons made, in order.
    const std::vector<FXWindow*>& buttons() const { return buttons_; }

    int32_t onCmdLink(FXObject*, FXSelector, void*);
    int32_t onCmdButton(FXObject*, FXSelector, void*);

protected:
    FXQDaLockDialog() = default;

private:
    FXQTextView* text_ = nullptr;
    std::vector<FXWindow*> buttons_;
    std::vector<std::unique_ptr<FXImage>> pictures_;
};
