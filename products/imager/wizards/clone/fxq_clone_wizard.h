// The disk-clone wizard in its automatic mode: the person picks the old
// and the new disk, the old disk's partitions are laid out scaled to the
// new one, and Proceed on the summary commits the copies. The old disk is
// kept as it is.
//
// Rules:
// - Every planned step lives in the disk-administration journal behind a
//   mark; Back undoes the steps of the page it leaves.
// - The old disk is only read: the commit carries out copies onto the new
//   disk and nothing else.
// - A destination that holds partitions, or equals the source, keeps the
//   page with a box; nothing is planned on it.
// - The commit's outcome is told in a box: success only when it succeeded
//   and no sector was passed over.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "processor/diskadm/da_api.h"
#include "processor/object.h"
#include "products/imager/wizards/clone/clone_commit.h"
#include "products/imager/wizards/clone/clone_layout.h"

class FXQDaApp;
class FXQDaBrowser;
class FXQMoverCallback;

namespace FXQClonePageId {
constexpr int32_t Welcome = 1;
constexpr int32_t Source = 21;
constexpr int32_t Destination = 7;
constexpr int32_t Structure = 17;
constexpr int32_t Summary = 10;
}  // namespace FXQClonePageId

class FXQCloneWizard : public FXQWizardDialog {
    FXDECLARE(FXQCloneWizard)
public:
    FXQCloneWizard(FXWindow* owner, FXQDaApp* app);
    ~FXQCloneWizard() override;

    int32_t nextPageId(int32_t id) override;
    int32_t validateMove(int32_t target) override;
    bool mayGoBack(int32_t target) override;
    void onFinish() override;
    // Closed without its commit (Cancel, the window closed), the wizard
    // takes back everything it planned.
    void hide() override;

    FXQMoverCallback* getCallback() const { return callback_.Get(); }
    FXQDaBrowser* sourceBrowser() const { return sourceBrowser_; }
    FXQDaBrowser* targetBrowser() const { return targetBrowser_; }
    const CloneLayout& layout() const { return layout_; }
    // 0 while no commit ran; else the commit's result plus one.
    uint32_t commitResult() const { return commitResult_; }
    const FXString& summaryText() const { return summaryText_; }

protected:
    FXQCloneWizard() = default;

private:
    bool prepareDisks();
    // The disk of the browser's current item (0 without one).
    da_value pickedDisk(FXQDaBrowser* browser);
    // The new disk's browser without the old disk; another disk is picked
    // when the old one was.
    void offerOtherDisks();
    bool leaveDestination();
    void composeSummary();

    FXQDaApp* app_ = nullptr;
    Processor::AutoRef<FXQMoverCallback> callback_;
    FXQDaBrowser* sourceBrowser_ = nullptr;
    FXQDaBrowser* targetBrowser_ = nullptr;
    // The browsers are counted objects: the references keep them alive.
    FXQBrowserRef sourceRef_;
    FXQBrowserRef targetRef_;
    CloneLayout layout_;
    da_value source_ = 0;
    da_value target_ = 0;
    FXString structureText_;
    FXString summaryText_;
    uint32_t commitResult_ = 0;
    bool planOpen_ = false;
};
