#include "migrend/impl/install_drivers_op.h"

#include "file/target_path.h"
#include "migrend/impl/driver_install_run.h"
#include "migrend/impl/drivers.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/mini_setup.h"
#include "processor/error.h"
#include "processor/trace_message.h"

namespace Migrend {

namespace {

constexpr uint8_t kNetworkClass = 0x02;

// The run's way back: progress to the batch, the operation's cancel, and
// questions to the driver callback when there is one.
class RunCallback : public InstallDriversCallback {
public:
    RunCallback(InstallDriversOperation& op, Processor::AutoRef<Processor::Progress> progress,
                Processor::AutoRef<DriverCallback> ask, std::u16string name)
        : op_(op), progress_(std::move(progress)), ask_(std::move(ask)), name_(std::move(name)) {}

    void ReportProgress(uint32_t position) override {
        if (!progress_) return;
        Processor::SimpleProgress p;
        p.flags = Processor::SimpleProgress::kPercentage;
        p.percentage = position > 100 ? 100 : position;
        progress_->SetProgress(p);
    }
    bool IsCancelled() override { return op_.IsCancelled(); }
    std::unique_ptr<i_dir> AskDriverLocation(const HardwareIdList& device) override {
        if (!ask_ || device.empty()) return nullptr;
        const std::string& id = device.front();
        return ask_->LocateDriver(name_, std::u16string(id.begin(), id.end()));
    }
    std::unique_ptr<i_dir> AskFileLocation(const std::u16string&, const std::u16string& description,
                                           const std::u16string& file_name) override {
        if (!ask_) return nullptr;
        return ask_->LocateFile(name_, nullptr, description, file_name);
    }
    void ConnectStorage(DriverStorage*) override {}

private:
    InstallDriversOperation& op_;
    Processor::AutoRef<Processor::Progress> progress_;
    Processor::AutoRef<DriverCallback> ask_;
    std::u16string name_;
};

}  // namespace

bool InstallDriversOperation::SetTargetFolder(std::shared_ptr<rio_dir> root,
                                              const std::u16string& windows,
                                              const std::u16string& name,
                                              const std::u16string& note) {
    root_ = std::move(root);
    windows_ = windows;
    target_name_ = name;
    note_ = note;
    return root_ && !windows_.empty();
}

bool InstallDriversOperation::GetTargetFolder(std::shared_ptr<rio_dir>& root,
                                              std::u16string& windows, std::u16string& name,
                                              std::u16string* note) {
    if (!root_) return false;
    root = root_;
    windows = windows_;
    name = target_name_;
    if (note) *note = note_;
    return !windows_.empty();
}

bool InstallDriversOperation::SetDriverList(Processor::AutoRef<DriverList> list) {
    drivers_ = list;
    return true;
}

bool InstallDriversOperation::Prepare(const Processor::AutoRef<Processor::Progress>&) {
    return root_ != nullptr && !windows_.empty();
}

uint32_t InstallDriversOperation::Perform(const Processor::AutoRef<Processor::Progress>& progress) {
    if (IsCancelled()) return Err::Cancelled;
    if (!root_) return Err::NoTargets;
    RunCallback callback(*this, progress, callback_, target_name_);
    InstallDriversRequest request;
    request.callback = &callback;
    request.chosen = drivers_;
    request.storages = storages_;
    const CpuFacts& cpu = cpu_ ? *cpu_ : HostCpuFacts();
    std::unique_ptr<GinaDemon> demon;
    if (options_ & SearchOption::FirstLogon) {
        demon = CreateGinaDemon(helper_lookup_);
        Processor::AutoRef<MiniSetupOp> mini = CreateMiniSetupOp();
        mini->SetStorageList(storages_);
        mini->SetSearchOptions(options_ & ~SearchOption::FirstLogon);
        demon->AddOperation(mini);
    }
    try {
        InstallDrivers(root_.get(), windows_, &request, cpu);
        if (!storages_.empty())
            CopyClassDrivers(kNetworkClass, root_.get(), windows_, storages_, &callback, cpu);
        if (demon && !IsCancelled()) {
            std::unique_ptr<rio_dir> windows = TargetPath::OpenDirectory(root_.get(), windows_);
            if (!windows || !demon->InstallHelper(windows.get())) {
                const Processor::Variant name =
                    Processor::Variant::FromString(Processor::String(target_name_.c_str()));
                Processor::TraceMessage(
                    2, kTraceModule, 0,
                    Processor::String(u"The first-logon batch of '{0}' was not written."), &name,
                    1);
            }
        }
    } catch (const Common::Error& e) {
        return IsCancelled() ? Err::Cancelled : e.Code();
    }
    return IsCancelled() ? Err::Cancelled : Err::Success;
}

int32_t InstallDriversOperation::Describe(Processor::String& text) {
    text = Processor::String(u"Install drivers into ");
    text += Processor::String(target_name_.c_str());
    return text.length();
}

}  // namespace Migrend
