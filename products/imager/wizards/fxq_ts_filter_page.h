// The backup wizard's page "Source Files Exclusion": which files a
// file-level backup leaves out. It edits the operation's options word and
// mask list in place through the selector it holds.
#pragma once

#include <cstdint>
#include <vector>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXQFileFilterSelector;
struct FXQWizardPageDesc;

class FXQTSFilterPage : public FXQWizardPage {
    FXDECLARE(FXQTSFilterPage)
public:
    // The flag word the backup wizard passes.
    static constexpr uint32_t kBackupFlags = 5;
    static constexpr uint32_t kExclusionForm = 0x4;
    static constexpr uint32_t kOwnPaddings = 0x2;

    class UserData : public Processor::RefObject {
    public:
        UserData(uint32_t* options, std::vector<FXString>* masks, uint32_t flags)
            : options(options), masks(masks), flags(flags) {}
        uint32_t* options;
        std::vector<FXString>* masks;
        uint32_t flags;
    };

    static void describe(FXQWizardPageDesc& desc, uint32_t* options, std::vector<FXString>* masks,
                         uint32_t flags);
    // The masks a new backup starts with: the tab-separated fields of the
    // text, empty ones skipped, at most 50 read.
    static std::vector<FXString> startingMasks(
        const FXString& text = FXString(u"*.bak\t*.~\t*.tmp\t"));

    FXQTSFilterPage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    FXQFileFilterSelector* selector() const { return selector_; }

private:
    uint32_t* options_ = nullptr;
    std::vector<FXString>* masks_ = nullptr;
    uint32_t flags_ = 0;
    FXQFileFilterSelector* selector_ = nullptr;
};
