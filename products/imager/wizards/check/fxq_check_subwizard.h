// The check-image wizard: the person picks an archive file (or the hidden
// backup zone), gives its password when it has one, and the archive's
// integrity is checked by the check operation as one batch command
// ("CheckImage") of the wizard's commit, on a worker.
//
// Rules:
// - A file that does not open as an archive keeps the archive page (1001)
//   with message 3635; a zone without archives keeps it with 1157 (1386
//   when the zone cannot be opened).
// - Page 2001 comes only for a protected file archive, page 3003 only for a
//   protected zone.
// - Applying the choices again (Back from the summary, Next again) replaces
//   the check command; the batch never holds two.
// - The summary names the archive by its item's text as plain text: a file
//   named like a tag stays a name.
// - A failed check is never reported as success.
#pragma once

#include <cstdint>

#include "products/imager/operations/fxq_imager_restore.h"
#include "products/imager/wizards/fxq_archive_subwizard.h"

namespace FXQCheckFlags {
constexpr uint32_t NoWelcome = 0x20;
constexpr uint32_t NoSummary = 0x100;
constexpr uint32_t StartAtArchive = 0x2000;
}  // namespace FXQCheckFlags

namespace FXQCheckPageId {
constexpr int32_t Welcome = 1;
constexpr int32_t ZoneDecision = 3002;
constexpr int32_t ZonePassword = 3003;
constexpr int32_t AfterZonePassword = 3004;
}  // namespace FXQCheckPageId

// The batch statement's key of the wizard's command.
inline constexpr const char kCheckImageKey[] = "CheckImage";

class FXQCheckSubwizard : public FXQArchiveSubwizard<FXQImagerCheckArchive> {
    FXDECLARE(FXQCheckSubwizard)
public:
    FXQCheckSubwizard(FXWindow* owner, void* parent, uint32_t flags, uintptr_t extra);
    ~FXQCheckSubwizard() override;

    int32_t nextPageId(int32_t id) override;
    int32_t validateMove(int32_t target) override;
    bool prepareSummary() override;
    bool canFinish() { return true; }
    FXString resultText(int32_t result) override;
    bool applyChoices() override;
    FXQImagerCheckArchive* createOperation() override;

    const FXString& checkSummaryText() const { return summaryText_; }
    // The text of the main browser's current item (empty without one).
    FXString currentItemText();
    // The summary as the frame's plain-text summary page shows it.
    FXString plainSummary() const;

protected:
    FXQCheckSubwizard() = default;

private:
    // Leaving the archive page: 1 to go on, 0 to stay (the person was told).
    int32_t leaveArchivePage();
    void composeSummary();

    FXString summaryText_;
    uint32_t backupKind_ = 0;
};

// The dialog the shell opens for "check_image": the subwizard with its own
// welcome page and the frame's summary page.
class FXQCheckImageWizard : public FXQCheckSubwizard {
    FXDECLARE(FXQCheckImageWizard)
public:
    FXQCheckImageWizard(FXWindow* owner, void* parent, uintptr_t unused, uint32_t flags);
    ~FXQCheckImageWizard() override;

protected:
    FXQCheckImageWizard() = default;
};
