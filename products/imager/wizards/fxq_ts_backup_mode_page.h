// How successive backups to one location are made: full backups only,
// incremental ones or differential ones, each of the latter two with a new
// full backup after a given count.
//
// Rules:
// - The page keeps no state: it edits the wizard's variables through its
//   user data, and the toolkit's update pass makes every control follow
//   them (the radios, the enabled limit rows, the one visible description).
// - A limit row is enabled only in its own mode, its count only while its
//   check is on as well; a disabled row keeps its count and its flag.
// - A spinner's count is written at once; any pointer may be missing, and a
//   handler without its variable does nothing.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

struct FXQWizardPageDesc;

class FXQTSBackupModePage : public FXQWizardPage {
    FXDECLARE(FXQTSBackupModePage)
public:
    enum : uint32_t { Full = 0, Incremental = 1, Differential = 2 };
    // Control ids (the page is the target of every control).
    enum : uint32_t {
        FullButton = 0,
        IncrementalButton = 1,
        DifferentialButton = 2,
        IncrementalCheck = 3,
        DifferentialCheck = 4,
        IncrementalCount = 5,
        DifferentialCount = 6,
        IncrementalLabel = 7,
        DifferentialLabel = 8,
        FullText = 9,
        IncrementalText = 10,
        DifferentialText = 11,
        ControlCount = 12,
    };

    class BackupModeData : public Processor::RefObject {
    public:
        BackupModeData() = default;
        BackupModeData(uint32_t* mode, uint32_t* incrementalLimit, uint8_t* hasIncrementalLimit,
                       uint32_t* differentialLimit, uint8_t* hasDifferentialLimit)
            : backupMode(mode),
              incrementalLimit(incrementalLimit),
              hasIncrementalLimit(hasIncrementalLimit),
              differentialLimit(differentialLimit),
              hasDifferentialLimit(hasDifferentialLimit) {}
        uint32_t* backupMode = nullptr;
        uint32_t* incrementalLimit = nullptr;
        uint8_t* hasIncrementalLimit = nullptr;
        uint32_t* differentialLimit = nullptr;
        uint8_t* hasDifferentialLimit = nullptr;
    };

    // The description gets this page class and a copy of the record's
    // pointers.
    static void addToPage(FXQWizardPageDesc& desc, const BackupModeData& data);

    FXQTSBackupModePage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;

    FXWindow* control(uint32_t id) const { return id < ControlCount ? controls_[id] : nullptr; }

    int32_t onCmdMode(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdMode(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdLimitCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdLimitCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdCount(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdText(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCount(FXObject* sender, FXSelector sel, void* data);

private:
    Processor::RefPtr<BackupModeData> data_;
    FXWindow* controls_[ControlCount] = {};
};
