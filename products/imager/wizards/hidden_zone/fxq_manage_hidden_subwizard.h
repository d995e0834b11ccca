// The hidden-zone management subwizard: it plans the Lockzone's creation in
// the disk-administration journal page by page and writes nothing before
// the person proceeds from the summary.
//
// Rules:
// - The page order is manage_flow's; a zone protected by a password is
//   never changed unopened.
// - The create operation exists from the partition page on; going back
//   behind that page drops it, and going back from the summary takes its
//   plan out of the journal, so the disks stay as they were.
// - With two disks or more the person picks the zone's disk on the disk
//   page (the first appropriate disk proposed); the partition page lists
//   that disk, and nothing is planned on the others.
// - The size leaving the size page is clamped to the bounds probe's range.
// - A zone that exists is removed (its room going to the partitions picked
//   on the redistribution page) or grown or shrunk (the partitions picked
//   giving or taking the room); the zone's own row can never be picked.
// - A new password for an existing zone changes no layout: the commit only
//   writes the zone's settings.
// - In activation mode (the activation wizard) the recovery files must be
//   at hand and the zone's disk reachable at boot; an existing zone's
//   activation changes no layout and keeps the zone's password.
// - The OEM zone's removal is planned when the summary is prepared and
//   taken back out of the journal when the person goes back from it; its
//   choice on the action page is shown only when there is an OEM zone.
// - Embedded in the create-image wizard (no summary of its own) its host
//   plans it when its pages are left and takes the plan back when the
//   person goes back into them; its run is then a statement of the host's
//   batch, ahead of the backup.
#pragma once

#include <cstdint>
#include <vector>

#include "fox_supp/fxq_password_page.h"
#include "processor/backup/size_operation.h"
#include "products/imager/wizards/fxq_da_subwizard_dialog.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_password_page.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_wizard_callback.h"
#include "products/imager/wizards/hidden_zone/manage_flow.h"

class FXQWizardQLZSizeSpinner;
class FXQWizardQLZSlider;
class FXQWizardRadio;

class FXQManageHiddenSubwizard : public FXQDaSubwizardDialog, public FXQHiddenZoneHost {
    FXDECLARE(FXQManageHiddenSubwizard)
public:
    // The disk browser's selection message.
    static constexpr uint32_t kDiskBrowserMessage = 20077;

    FXQManageHiddenSubwizard(FXWindow* owner, void* parent, uint32_t options, uintptr_t extra);
    ~FXQManageHiddenSubwizard() override;

    // The run starts from the disks as they are: a plan left in the
    // journal by another dialog is discarded first, or the zone's commit
    // would write it too. An embedded subwizard leaves its host's plan.
    void create() override;
    int32_t nextPageId(int32_t id) override;
    int32_t validateMove(int32_t target) override;
    bool mayGoBack(int32_t target) override;
    void afterShowPage(int32_t id) override;
    int32_t onPageUpdate(FXObject* sender, int32_t current, void* data) override;
    bool prepareSummary() override;
    bool prepareOperation() override;
    uint32_t runOperation() override;
    Processor::AutoRef<Processor::Operation> getOperation() override;
    FXString resultText(int32_t result) override;
    // The wizard's callback, active while it probes, takes a plan back and
    // commits.
    Processor::AutoRef<DaProcessor::Commit> getCallback() override;

    bool checkZonePassword(const FXString& text) override;
    bool checkZoneAnswer(const FXString& text) override;
    FXString getZoneQuestion() override;

    // Embedded in the create-image wizard (page 1003), which has the
    // summary: the plan made as the summary would make it, and the run's
    // statements built; false (the person was told) when it cannot be.
    bool planEmbedded();
    // The plan taken back out of the journal (nothing once it was written).
    void takeBackPlan();
    // A plan is in the journal and not yet written.
    bool hasPlan() const;

    const ManageState& state() const { return state_; }
    uint64_t size() const { return size_; }
    FXQDaBrowser* partitionBrowser() const { return partitions_; }
    FXQDaBrowser* diskBrowser() const { return disks_; }
    // The planned size operation (empty when none).
    Processor::AutoRef<DaProcessor::SizeOperation> operation() const { return operation_; }

protected:
    FXQManageHiddenSubwizard() = default;
    // The banner and side pictures of the resource archive by name, and
    // the link picture "banner_url.png" under the side picture.
    void setPictures(const char16_t* banner, const char16_t* side);
    static constexpr uint32_t kPictureOptions = 24;
    static constexpr uint32_t kTransparent = 0xFF000000u;
    // The wizard with a welcome page adds it before the pages.
    struct PagesLater {};
    FXQManageHiddenSubwizard(FXWindow* owner, void* parent, uint32_t options, PagesLater);
    void addPages();
    ManageState state_;

private:
    // Reads what the page order depends on (disks, the zone and its
    // protection, the OEM zone) from the layer, opening it when needed;
    // false when it cannot be opened.
    bool readMachine();
    // Activation mode: whether the recovery files can be had, a disk can
    // take a zone, and the zone's disk is reachable at boot.
    void readActivationChecks();
    // Whether a disk of the computer can take a zone.
    bool hasAppropriateDisk() const;
    static bool diskHasBiosNumber(uint32_t disk);
    FXString refusalText(ManageRefusal why) const;
    // Before an activation is planned: the recovery files, and a new
    // zone's disk reachable at boot; false (with a box) when not.
    bool activationChecksPass();
    // Towards the disk page: the computer's disks listed, the first
    // appropriate one proposed when none is picked yet.
    void enterDiskPage();
    // The disk picked on the disk page made the layer's current disk; disk
    // 1 when none is picked.
    void takePickedDisk();
    // Towards the partition page: the create operation over the chosen
    // disk, its partitions listed; false (with a box) when it cannot be
    // made.
    bool enterPartitionPage();
    // Towards the size page: the bounds probe over the picked partitions.
    bool enterSizePage();
    // Towards the pages over the existing zone (15, 17, 21): the zone is
    // the operation's target and its disk's partitions are listed, the
    // zone and what cannot take part unpickable; false (with a box) when
    // the zone cannot be had.
    bool enterZonePage(int32_t target);
    // Lists the partitions of the disk in the partition browser.
    void showDisk(uint32_t disk);
    // The partitions picked in the partition browser.
    std::vector<Processor::AutoRef<DaProcessor::Holder>> picked();
    // What the bounds probe's failure tells, by mode.
    FXString probeFailureText() const;
    void dropOperation();
    void fail(const FXString& text);

    FXQDaBrowser* partitions_ = nullptr;
    FXQDaBrowser* disks_ = nullptr;
    FXQWizardRadio* removeOemRadio_ = nullptr;
    // The OEM zone's removal is in the journal.
    bool oemPlanned_ = false;
    // The existing zone's place on its disk (0: none taken yet).
    uint32_t zoneDisk_ = 0;
    uint64_t zoneFirst_ = 0;
    Processor::AutoRef<DaProcessor::SizeOperation> operation_;
    FXQWizardQLZSlider* slider_ = nullptr;
    FXQWizardQLZSizeSpinner* sizeField_ = nullptr;
    FXString minimumText_;
    FXString maximumText_;
    uint64_t size_ = 0;
    int32_t activationChoice_ = 0;
    FXQPasswordRecord enteredPassword_;
    FXQPasswordRecord newPassword_;
    // The run's second statement: the zone's settings and, when chosen, the
    // boot-time recovery.
    Processor::AutoRef<Processor::Operation> activation_;
    bool relockOnClose_ = false;
    // The recovery files were found on a boot medium.
    bool filesOnMedium_ = false;
    // Set on the worker once the layout was committed.
    bool committed_ = false;
    Processor::AutoRef<FXQManageWizardCallback> callback_;
};
