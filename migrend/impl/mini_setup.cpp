#include "migrend/impl/mini_setup.h"

namespace Migrend {
namespace {

class MiniSetupOpImpl : public virtual MiniSetupOp {
    PROCESSOR_IMPLEMENTS(MiniSetupOp, Processor::Operation)
public:
    bool Prepare(const Processor::AutoRef<Processor::Progress>&) override { return true; }
    uint32_t Perform(const Processor::AutoRef<Processor::Progress>&) override {
        return Processor::BatchResult::NothingRun;
    }
    void Complete() override {}
    void Cancel() override {}

    bool SetStorageList(const std::vector<Processor::AutoRef<DriverStorage>>& list) override {
        storages_ = list;
        return true;
    }
    bool GetStorageList(std::vector<Processor::AutoRef<DriverStorage>>& list) override {
        list = storages_;
        return true;
    }
    void SetSearchOptions(uint32_t options) override {
        options_ = options & (SearchOption::MsDrivers | SearchOption::Removable);
    }
    uint32_t GetSearchOptions() override { return options_; }

private:
    std::vector<Processor::AutoRef<DriverStorage>> storages_;
    uint32_t options_ = 0;
};

}  // namespace

Processor::AutoRef<MiniSetupOp> CreateMiniSetupOp() {
    return Processor::AutoRef<MiniSetupOp>(new MiniSetupOpImpl());
}

int MiniSetupScript::Parse(const Processor::XmlElement& element) {
    if (element.name != "MiniSetup") return InstallDriversScriptBase::Parse(element);
    for (const auto& child : element.children) {
        if (!child) continue;
        const int r = Parse(*child);
        if (r == Processor::ParseResult::Reported) return r;
    }
    return Processor::ParseResult::Done;
}

}  // namespace Migrend
