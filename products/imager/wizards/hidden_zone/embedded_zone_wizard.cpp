#include "products/imager/wizards/hidden_zone/embedded_zone_wizard.h"

#include <memory>

#include "processor/backup/places.h"
#include "products/imager/wizards/backup/fxq_embedded_zone_wizard.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_subwizard.h"

namespace {

using Processor::AutoRef;

// The backup's first statement: the subwizard's run (the planned layout to
// the disks, then the zone's settings), on the batch's worker.
class ZoneRunStep : public virtual Processor::Operation {
    PROCESSOR_IMPLEMENTS(Processor::Operation)
public:
    explicit ZoneRunStep(FXQManageHiddenSubwizard* wizard) : wizard_(wizard) {}
    bool Prepare(const AutoRef<Processor::Progress>&) override { return wizard_ != nullptr; }
    uint32_t Perform(const AutoRef<Processor::Progress>&) override {
        return wizard_->runOperation() == 0 ? Processor::BatchResult::Success
                                            : Processor::BatchResult::NothingRun;
    }
    void Complete() override {}
    void Cancel() override {}
    int32_t Describe(Processor::String& text) override {
        text += Processor::String(u"Create Qorvane Lockzone");
        return text.length();
    }

private:
    FXQManageHiddenSubwizard* wizard_;
};

class EmbeddedZoneWizard : public FXQEmbeddedZoneWizard {
public:
    explicit EmbeddedZoneWizard(FXQWizardDialog* host)
        // The host window owns the subwizard and deletes it with itself.
        : wizard_(new FXQManageHiddenSubwizard(host, nullptr, kOptions, 0)) {}
    FXQWizardDialog* dialog() override { return wizard_; }
    FXString title() override { return wizard_->getTitle(); }
    bool proceed() override { return wizard_->planEmbedded(); }
    std::vector<FXString> summary() override {
        std::vector<FXString> lines;
        if (!wizard_->hasPlan()) return lines;
        const FXString& text = wizard_->summaryText();
        int32_t from = 0;
        for (int32_t at = 0; at <= text.length(); ++at) {
            if (at < text.length() && text.text()[at] != u'\n') continue;
            FXString line = text.mid(from, at - from);
            // The details come indented: the summary indents them itself.
            int32_t lead = 0;
            while (lead < line.length() && line.text()[lead] == u' ') ++lead;
            if (lead < line.length()) lines.push_back(line.mid(lead, line.length() - lead));
            from = at + 1;
        }
        return lines;
    }
    void takeBack() override { wizard_->takeBackPlan(); }
    bool prepared() override { return wizard_->hasPlan(); }
    AutoRef<Processor::Operation> runStep() override {
        if (!wizard_->hasPlan()) return {};
        auto* step = new ZoneRunStep(wizard_);
        return AutoRef<Processor::Operation>(static_cast<Processor::Operation*>(step));
    }

private:
    // Embedded, without a summary of its own.
    static constexpr uint32_t kOptions = 0x101;
    FXQManageHiddenSubwizard* wizard_;
};

}  // namespace

void InstallEmbeddedZoneWizard() {
    // The backup's location was chosen before the zone existed: it finds
    // the zone when it writes.
    DaProcessor::InstallHiddenZonePlaceFinder();
    SetEmbeddedZoneWizardFactory(
        [](FXQWizardDialog* host) -> std::unique_ptr<FXQEmbeddedZoneWizard> {
            return std::make_unique<EmbeddedZoneWizard>(host);
        });
}
