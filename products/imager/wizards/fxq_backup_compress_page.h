// The compression level of a new image archive: None, Normal, High or
// Maximum, with a description of the chosen level. When the page knows the
// partitions to be imaged and where the archive goes, the description is an
// estimate of the archive's size, the time it takes and, on removable
// media, the discs it fills.
//
// Rules:
// - The page writes only the wizard's level word and the expected backup
//   rate (the layer's "backup_speed"); it never reads an operation.
// - The machine's deflate speed is measured once per program run (again
//   only while a failed measurement left it at 0); later estimates only
//   compare stored rates.
// - The write rate of a location comes from the drive kind: floppies and
//   removable drives 18000 bytes/s, shares, optical drives and tapes
//   1 MiB/s, fixed disks the speed the layer knows for the disk (None at
//   half of it, the compressed levels at the smaller of it and the codec).
// - The layer's selection is the same after an estimate as before.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXDataTarget;
class FXGroupBox;
class FXQBrowser;
class FXQFileBrowser;
class FXQTextView;
class FXRadioButton;
struct FXQWizardPageDesc;

class FXQBackupCompressPage : public FXQWizardPage {
    FXDECLARE(FXQBackupCompressPage)
public:
    enum : uint32_t { None = 0, Normal = 1, High = 2, Maximum = 3 };
    // The data target's command after a change of the level.
    enum : uint32_t { LevelChanged = 0 };

    class UserData : public Processor::RefObject {
    public:
        UserData(FXQFileBrowser* location, FXQBrowser* disks, uint32_t* level, uint32_t* noEstimate)
            : locationBrowser(location), diskBrowser(disks), level(level), noEstimate(noEstimate) {}
        FXQFileBrowser* locationBrowser;
        FXQBrowser* diskBrowser;
        uint32_t* level;
        uint32_t* noEstimate;
    };

    // Bytes a CD and a DVD hold in the disc count.
    static constexpr double kCdBytes = 681574400.0;
    static constexpr double kDvdBytes = 4294967296.0;
    // The measured buffer's size.
    static constexpr uint32_t kSampleBytes = 262144;

    static void addToPage(FXQWizardPageDesc& desc, FXQFileBrowser* location, FXQBrowser* disks,
                          uint32_t* level, uint32_t* noEstimate);

    FXQBackupCompressPage() = default;
    ~FXQBackupCompressPage() override;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    FXWindow* focusWindow() const override;

    // Item -1 refreshes all.
    virtual void refreshDescription(int32_t item);

    // The deflate rate of a level in input bytes per second (1.0 for a
    // level without a codec); measures first when nothing is measured yet.
    static double measureCompressionRate(uint32_t level);
    // The expected rate of a level at the current location; stores it as
    // "backup_speed" when it is not 0.
    double estimateRate(uint32_t level);
    // Shows the estimate of a level for that many used bytes.
    void writeEstimate(uint32_t level, double usedBytes);
    // A rounded duration: one or two leading digits of h, min and s.
    static FXString durationText(uint64_t seconds);

    // How often the deflate measurement ran in this program run.
    static uint32_t measurementRuns();
    static double compressionRate(uint32_t level);
    static double levelRate(uint32_t level);
    static double sizeRatio(uint32_t level);

    FXRadioButton* levelButton(uint32_t level) const {
        return level < 4 ? buttons_[level] : nullptr;
    }
    // The text the description box shows.
    const FXString& descriptionText() const { return descriptionText_; }

    int32_t onCmdLevel(FXObject* sender, FXSelector sel, void* data);

private:
    void showDescription(const FXString& text);
    // The sum of size less free space over the chosen partitions; false
    // when nothing is chosen.
    bool usedBytesOfChoice(double& used) const;

    FXQFileBrowser* location_ = nullptr;
    FXQBrowser* disks_ = nullptr;
    FXDataTarget* target_ = nullptr;
    uint32_t* level_ = nullptr;
    FXQTextView* description_ = nullptr;
    FXGroupBox* descriptionBox_ = nullptr;
    uint32_t* noEstimate_ = nullptr;
    FXRadioButton* buttons_[4] = {};
    FXString descriptionText_;
};
