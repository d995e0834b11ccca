#include "migrend/impl/install_drivers_op.h"

#include "file/mount/mount_root_slot.h"
#include "file/target_path.h"
#include "migrend/impl/driver_install_run.h"
#include "migrend/impl/driver_storage.h"
#include "migrend/impl/drivers.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/mini_setup.h"
#include "processor/error.h"
#include "processor/messenger.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"

namespace Migrend {

namespace {

constexpr uint8_t kNetworkClass = 0x02;

// The smallest driver: a device's identifier and description, carried to
// the driver callback's question about a missing file.
class SimpleDriver : public Driver {
    PROCESSOR_IMPLEMENTS(Driver)
public:
    SimpleDriver(std::u16string id, std::u16string description)
        : id_(std::move(id)), description_(std::move(description)) {}
    std::u16string GetIdentifier() override { return id_; }
    std::u16string GetDescription() override { return description_; }
    Processor::AutoRef<Sources> GetSources(Processor::AutoRef<DriverCallback>) override {
        return {};
    }
    uint32_t GetInfInfo(std::u16string&) override { return 0; }

private:
    std::u16string id_, description_;
};

namespace NoMore {
constexpr uint32_t Drivers = 1;
constexpr uint32_t Files = 2;
constexpr uint32_t Storages = 4;
}  // namespace NoMore

// Answer sets of the questions: cancel, ignore all, ignore (and retry for
// storages); logged; an error.
constexpr uint32_t kAskIgnore = Processor::Answer::Cancel | Processor::Answer::IgnoreAll |
                                Processor::Answer::Ignore | Processor::MessageFlags::Log |
                                Processor::MessageFlags::KindError;
constexpr uint32_t kAskRetry = kAskIgnore | Processor::Answer::Retry;

Processor::Variant Plain(const std::u16string& text) {
    return Processor::Variant::FromString(
        Processor::ProtectMarkup(Processor::String(text.data(), int32_t(text.size()))));
}

Processor::String Format(const char16_t* pattern, std::initializer_list<Processor::Variant> args) {
    std::unique_ptr<Processor::MessageFormat> format(Processor::MessageFormat::create());
    Processor::String out;
    const std::vector<Processor::Variant> values(args);
    format->Format(out, Processor::String(pattern), values.data(), uint32_t(values.size()));
    return out;
}

// The run's way back: progress over the systems to the batch, the
// operation's cancel, and questions to the driver callback or the user.
class RunCallback : public InstallDriversCallback {
public:
    RunCallback(InstallDriversOperation& op, Processor::AutoRef<Processor::Progress> progress,
                Processor::AutoRef<DriverCallback> ask, std::vector<std::u16string> names)
        : op_(op), progress_(std::move(progress)), ask_(std::move(ask)), names_(std::move(names)) {
        if (names_.empty()) names_.emplace_back();
    }

    void NextSystem() {
        if (index_ + 1 < names_.size()) ++index_;
    }
    void ReportProgress(uint32_t position) override {
        if (!progress_) return;
        const uint32_t n = uint32_t(names_.size());
        const uint32_t p = position > 100 ? 100 : position;
        Processor::SimpleProgress record;
        record.flags = Processor::SimpleProgress::kPercentage;
        record.percentage = p / n + (uint32_t(index_) * 100) / n;
        progress_->SetProgress(record);
    }
    bool IsCancelled() override { return op_.IsCancelled(); }
    std::unique_ptr<i_dir> AskDriverLocation(const HardwareIdList& device) override {
        const std::string first = device.empty() ? std::string() : device.front();
        const std::u16string id(first.begin(), first.end());
        if (ask_) return ask_->LocateDriver(Name(), id);
        if (!(no_more_ & NoMore::Drivers))
            Decide(Ask(Err::NoDriverLine,
                       Format(u"Device driver '{0}' for '{1}' is not found.",
                              {Plain(id), Plain(Name())}),
                       Processor::String(u"Driver for the device is not found neither in "
                                         u"operating system nor among additionally specified "
                                         u"drivers. Please specify other location.\n"),
                       kAskIgnore),
                   NoMore::Drivers);
        return nullptr;
    }
    std::unique_ptr<i_dir> AskFileLocation(const std::u16string& device_id,
                                           const std::u16string& description,
                                           const std::u16string& file_name) override {
        if (ask_) {
            Processor::AutoRef<Driver> driver(new SimpleDriver(device_id, description));
            return ask_->LocateFile(Name(), driver.Raw(), std::u16string(), file_name);
        }
        if (!(no_more_ & NoMore::Files))
            Decide(Ask(Err::FileMissing,
                       Format(u"File '{0}', that is required for installation of device '{1} "
                              u"(ID: {2})' {3}, is not found.",
                              {Plain(file_name), Plain(description), Plain(device_id),
                               Processor::Variant::FromString(InSystem())}),
                       Processor::String(u"Please consult the vendor of driver installation "
                                         u"package."),
                       kAskIgnore),
                   NoMore::Files);
        return nullptr;
    }
    void ConnectStorage(DriverStorage* storage) override {
        if (!storage || (no_more_ & NoMore::Storages)) return;
        for (;;) {
            const uint32_t answer = Ask(
                Err::StorageCancelled,
                Format(u"Failed to connect to drivers storage '{0}'.", {Plain(storage->GetPath())}),
                Format(u"Please check that drivers storage '{0}' is available on the network "
                       u"and {1} has enough permissions to access it.",
                       {Plain(storage->GetPath()),
                        Processor::Variant::FromString(UserText(storage->GetUserName()))}),
                kAskRetry);
            if (answer == 0) return;
            if (answer == Processor::Answer::Retry) {
                if (storage->GetDriverDir()) return;
                continue;
            }
            Decide(answer, NoMore::Storages);
            return;
        }
    }

private:
    const std::u16string& Name() const { return names_[index_]; }
    // The parts that hold outside text are joined here, not chosen by a
    // pattern: the text a choice picks is formatted again, which would
    // take the protection off.
    Processor::String InSystem() const {
        if (Name().empty()) return Processor::String();
        Processor::String out(u"in <bold>");
        out += Processor::ProtectMarkup(Processor::String(Name().c_str()));
        out += Processor::String(u"</bold> ");
        return out;
    }
    static Processor::String UserText(const std::u16string& user) {
        if (user.empty()) return Processor::String(u"currently logged on user");
        Processor::String out(u"the user '");
        out += Processor::ProtectMarkup(Processor::String(user.c_str()));
        out += Processor::String(u"'");
        return out;
    }
    // The user's answer; 0 when nobody can be asked.
    uint32_t Ask(uint32_t code, const Processor::String& text, const Processor::String& details,
                 uint32_t flags) {
        Processor::AutoRef<Processor::Messenger> messenger;
        if (auto commit = Processor::QueryFrom<Processor::ProgressCommit>(progress_.Raw()))
            messenger = commit->GetMessenger();
        if (!messenger) messenger = Processor::QueryFrom<Processor::Messenger>(progress_.Raw());
        if (!messenger) return 0;
        Processor::DaTextRecord question;
        question.code = code;
        question.text = text;
        question.details = details;
        question.flags = flags;
        return messenger->Show(question);
    }
    void Decide(uint32_t answer, uint32_t no_more) {
        if (answer == 0 || answer == Processor::Answer::Ignore) return;
        if (answer == Processor::Answer::IgnoreAll) {
            no_more_ |= no_more;
            return;
        }
        op_.Cancel();
    }

    InstallDriversOperation& op_;
    Processor::AutoRef<Processor::Progress> progress_;
    Processor::AutoRef<DriverCallback> ask_;
    std::vector<std::u16string> names_;
    size_t index_ = 0;
    uint32_t no_more_ = 0;
};

std::atomic<SystemDetector> g_detector{nullptr};
std::atomic<PartitionFolderOpener> g_opener{nullptr};
std::atomic<PartitionFolderCloser> g_closer{nullptr};

void TraceText(int32_t level, const char16_t* pattern,
               std::initializer_list<Processor::Variant> args) {
    const std::vector<Processor::Variant> values(args);
    Processor::TraceMessage(level, kTraceModule, 0, Processor::String(pattern), values.data(),
                            uint32_t(values.size()));
}

Common::Error MakeError(uint32_t number, const Processor::String& text) {
    std::string narrow;
    text.toUTF8String(narrow);
    return Common::Error(COMMON_HERE, number, narrow.c_str());
}

bool SameRoot(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

SystemDetector SetSystemDetector(SystemDetector detector) {
    return g_detector.exchange(detector);
}

PartitionFolderOpener SetPartitionFolderOpener(PartitionFolderOpener opener) {
    return g_opener.exchange(opener);
}

PartitionFolderCloser SetPartitionFolderCloser(PartitionFolderCloser closer) {
    return g_closer.exchange(closer);
}

void InstallDriversOperation::MakePartitionTarget() {
    // A new target record starts without an error and uncancelled: the
    // outcome of another target is not this one's.
    if (!partition_target_) {
        cancelled_.store(false);
        error_ = Common::Error();
        detect_needed_ = true;
    }
    partition_target_ = true;
    root_.reset();
    windows_.clear();
    target_name_.clear();
    note_.clear();
}

bool InstallDriversOperation::SetTargetPartitions(const std::vector<uint64_t>& partitions) {
    MakePartitionTarget();
    partitions_ = partitions;
    systems_.clear();
    filter_.clear();
    detect_needed_ = true;
    return true;
}

bool InstallDriversOperation::GetTargetPartitions(std::vector<uint64_t>& partitions) {
    if (!partition_target_) return false;
    partitions = partitions_;
    return !partitions.empty();
}

bool InstallDriversOperation::SetTargetSystem(uint64_t partition,
                                              const std::u16string& system_root) {
    MakePartitionTarget();
    return ChangeTargetSystem(partition, system_root);
}

bool InstallDriversOperation::ChangeTargetSystem(uint64_t partition,
                                                 const std::u16string& system_root) {
    if (!partition_target_ || partition == 0 || system_root.empty()) return false;
    detect_needed_ = true;
    filter_ = system_root;
    systems_.clear();
    partitions_ = {partition};
    return true;
}

bool InstallDriversOperation::Detect() {
    if (!detect_needed_) return !error_.Failed();
    error_ = Common::Error();
    if (partitions_.empty()) {
        error_ = MakeError(Err::NoTargets, Processor::String(u"There are no partitions targeted "
                                                             u"for driver installation"));
        Processor::TraceError(4, error_);
        return false;
    }
    systems_.clear();
    const SystemDetector detect = g_detector.load();
    for (uint64_t partition : partitions_) {
        TraceText(1, u"Detect operating systems on partition {0}",
                  {Processor::Variant::FromLong64(int64_t(partition))});
        std::vector<DetectedSystem> found;
        if (detect) detect(partition, found);
        for (const DetectedSystem& system : found) {
            if (system.system_partition != partition) continue;
            const bool nt = system.kind >= 17 && system.kind <= 22;
            TraceText(1, u"Detected operating system: {0} ({1})",
                      {Processor::Variant::FromString(Processor::String(system.name.c_str())),
                       Processor::Variant::FromString(
                           Processor::String(nt ? u"NT-based" : u"Not NT-based"))});
            if (!nt) continue;
            bool take = false;
            if (filter_.empty()) {
                take = true;
                for (const DetectedSystem& kept : systems_)
                    if (kept.system_partition == system.system_partition &&
                        kept.system_root == system.system_root)
                        take = false;
            } else {
                take = SameRoot(filter_, system.system_root);
            }
            if (take) systems_.push_back(system);
        }
    }
    if (systems_.empty()) {
        error_ = MakeError(Err::Success,
                           Processor::String(u"There are no supported operating systems "
                                             u"installed on partitions targeted for driver "
                                             u"installation"));
        Processor::TraceError(2, error_);
    }
    detect_needed_ = false;
    return true;
}

bool InstallDriversOperation::SetTargetFolder(std::shared_ptr<rio_dir> root,
                                              const std::u16string& windows,
                                              const std::u16string& name,
                                              const std::u16string& note) {
    if (partition_target_ || !root_) {
        cancelled_.store(false);
        error_ = Common::Error();
    }
    partition_target_ = false;
    partitions_.clear();
    systems_.clear();
    filter_.clear();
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
    if (partition_target_) return Detect();
    error_ = Common::Error();
    return root_ != nullptr && !windows_.empty();
}

std::vector<Processor::AutoRef<DriverStorage>> InstallDriversOperation::RunStorages() {
    std::vector<Processor::AutoRef<DriverStorage>> storages = storages_;
    if (!(options_ & SearchOption::Removable)) return storages;
    rio_dir* root = ProgramMountRoot();
    std::unique_ptr<i_dir::iterator> it(root ? root->Iterate() : nullptr);
    if (!root || !it) {
        TraceText(3, u"Unable to explore removable media for drivers.", {});
        if (root) root->ResetError();
        return storages;
    }
    const size_t before = storages.size();
    // Floppy and optical drives; removable disks are passed over.
    constexpr uint32_t kFloppy = 0x81, kCdRom = 0x85, kOptical = 0x86;
    for (; it->Succeeded(); it->Next()) {
        const uint32_t kind = it->GetType();
        if (kind != kFloppy && kind != kCdRom && kind != kOptical) continue;
        std::unique_ptr<i_dir> drive(root->OpenDirectoryAt(it.get()));
        root->ResetError();
        if (!drive) continue;
        if (auto storage = CreateLocalDriverStorage(drive.get())) storages.push_back(storage);
    }
    root->ResetError();
    if (storages.size() == before) TraceText(3, u"No removable media is found.", {});
    return storages;
}

void InstallDriversOperation::InstallInto(
    rio_dir* root, const std::u16string& windows, const std::u16string& name,
    InstallDriversCallback& callback, bool network,
    const std::vector<Processor::AutoRef<DriverStorage>>& storages) {
    InstallDriversRequest request;
    request.callback = &callback;
    request.chosen = drivers_;
    request.storages = storages;
    const CpuFacts& cpu = cpu_ ? *cpu_ : HostCpuFacts();
    InstallDrivers(root, windows, &request, cpu);
    if (network && !storages.empty())
        CopyClassDrivers(kNetworkClass, root, windows, storages, &callback, cpu);
    if (!(options_ & SearchOption::FirstLogon) || IsCancelled()) return;
    std::unique_ptr<GinaDemon> demon = CreateGinaDemon(helper_lookup_);
    Processor::AutoRef<MiniSetupOp> mini = CreateMiniSetupOp();
    mini->SetStorageList(storages_);
    mini->SetSearchOptions(options_ & ~SearchOption::FirstLogon);
    demon->AddOperation(mini);
    std::unique_ptr<rio_dir> folder = TargetPath::OpenDirectory(root, windows);
    if (!folder || !demon->InstallHelper(folder.get()))
        TraceText(2, u"The first-logon batch of '{0}' was not written.",
                  {Processor::Variant::FromString(Processor::String(name.c_str()))});
}

uint32_t InstallDriversOperation::Perform(const Processor::AutoRef<Processor::Progress>& progress) {
    if (IsCancelled()) return Err::Cancelled;
    if (partition_target_) {
        std::vector<std::u16string> names;
        for (const DetectedSystem& system : systems_) names.push_back(system.name);
        RunCallback callback(*this, progress, callback_, names);
        const auto storages = RunStorages();
        uint32_t result = Processor::BatchResult::Success;
        const PartitionFolderOpener open = g_opener.load();
        for (const DetectedSystem& system : systems_) {
            std::unique_ptr<rio_dir> folder = open ? open(system.system_partition) : nullptr;
            // Also with a messenger: a system that cannot be reached is not
            // treated as if it were there.
            if (!folder || folder->Failed()) {
                error_ =
                    MakeError(Err::MountFailed,
                              Processor::String(u"Unable to mount ") +
                                  Processor::String(
                                      std::to_string(uint32_t(system.system_partition)).c_str()) +
                                  Processor::String(u"."));
                Processor::TraceError(4, error_);
                return Err::MountFailed;
            }
            Common::Error failure;
            try {
                InstallInto(folder.get(), system.system_root, system.name, callback, true,
                            storages);
                if (IsCancelled()) throw Common::Error(COMMON_HERE, Err::Cancelled);
            } catch (const Common::Error& e) {
                failure = e;
            }
            // What the volume's driver still holds is written before the
            // run goes on; a write that fails is the run's failure.
            folder.reset();
            if (const PartitionFolderCloser close = g_closer.load()) {
                Common::Error written = close(system.system_partition);
                if (written.Failed() && !failure.Failed()) failure = written;
            }
            if (failure.Failed()) {
                error_ = failure;
                result = failure.Code() == Err::Cancelled ? Processor::BatchResult::Cancelled
                                                          : failure.Code();
                break;
            }
            callback.NextSystem();
        }
        TraceText(1, u"Exit install drivers operation.", {});
        return result;
    }
    if (!root_) return Err::NoTargets;
    error_ = Common::Error();
    RunCallback callback(*this, progress, callback_, {target_name_});
    uint32_t result = Processor::BatchResult::Success;
    try {
        // A folder is a system already reachable (often the running one's
        // neighbour): its network drivers are staged only when asked for.
        InstallInto(root_.get(), windows_, target_name_, callback,
                    (options_ & SearchOption::FolderNetwork) != 0, RunStorages());
        if (IsCancelled()) throw Common::Error(COMMON_HERE, Err::Cancelled);
    } catch (const Common::Error& e) {
        error_ = e;
        result = IsCancelled() ? Err::Cancelled : e.Code();
    }
    // The exit carries the folder's outcome as its code; 0 is the batch's
    // own word for success, any other it takes as failure.
    Processor::TraceMessage(1, kTraceModule, result,
                            Processor::String(u"Exit install drivers operation."),
                            static_cast<const Processor::Variant*>(nullptr), 0);
    return result;
}

int32_t InstallDriversOperation::Describe(Processor::String& text) {
    // The system's name comes from the target (its boot configuration or
    // the caller): it goes into the mark-up as a protected run, joined to
    // the mark-up here rather than through a pattern (a choice's text is
    // formatted again, which would take the protection off).
    auto line = [](const char16_t* label, const Processor::String& value) {
        Processor::String out(label);
        out += Processor::String(u"\t<indent value=10><textcolor value=0x800000>");
        out += value;
        out += Processor::String(u"</textcolor></indent><indent value=4><endl/>");
        return out;
    };
    text = Processor::String(
        u"<bold>Qorvane Hardshift</bold><endl/><tabpoint value=30><indent value=4>");
    std::vector<std::u16string> names;
    if (partition_target_) {
        Detect();
        for (const DetectedSystem& system : systems_) names.push_back(system.name);
    } else if (!target_name_.empty()) {
        names.push_back(target_name_);
    }
    if (!names.empty()) {
        Processor::String systems(u"<endl/>\"");
        for (const auto& name : names) {
            systems += Processor::ProtectMarkup(Processor::String(name.c_str()));
            systems += Processor::String(u"<endl/>");
        }
        systems += Processor::String(u"\"");
        text += line(u"Operating systems :", systems);
    }
    if (options_ & SearchOption::MsDrivers)
        text += line(u"Use operating system drivers :", Processor::String(u"Yes"));
    if (drivers_ && drivers_->GetCount() > 0)
        text += line(u"Search for drivers on Microsoft :", Processor::String(u"Yes"));
    text += Processor::String(u"</indent>");
    return text.length();
}

}  // namespace Migrend
