#include "products/imager/bootable_agent/check_partition_operation.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "processor/batch/spawn_operation.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/platform.h"
#include "processor/trace_message.h"
#include "processor/variant.h"
#include "products/imager/bootable_agent/agent_arguments.h"
#include "products/imager/bootable_agent/user_command_operation.h"
#include "storage/holder.h"
#include "storage/kernel_partitions.h"
#include "storage/stddisk.h"

namespace Tessarin {

using Processor::AutoRef;
using Processor::String;
using Processor::Variant;
namespace P = DaParam;
namespace PR = Processor::PairResult;

namespace {

constexpr uint32_t kPhases = 3;

// A check told not to change the volume ("-n", alone or in a cluster of
// short options such as "-fn"): it cannot have corrected anything, so any
// status but 0 means errors were left (fsck.fat answers 1 for errors it
// found and, with -n, left).
bool ReadOnlyCheck(const std::vector<std::string>& words) {
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() < 2 || w[0] != '-' || w[1] == '-') continue;
        bool letters = true;
        for (size_t k = 1; k < w.size(); ++k)
            letters = letters && std::isalpha((unsigned char)w[k]);
        if (letters && w.find('n') != std::string::npos) return true;
    }
    return false;
}

void Trace(int32_t level, uint32_t module, uint32_t code, const String& pattern,
           std::initializer_list<Variant> args) {
    std::vector<Variant> a(args);
    Processor::TraceMessage(level, module, code, pattern, a.data(), uint32_t(a.size()));
}

// The host path of the whole-disk block device the disk reads: its own
// device text, or the node the kernel names for its device numbers.
std::string WholeDiskNode(const stddisk& disk) {
    if (!disk.device_text().empty()) return disk.device_text();
    uint32_t major = 0, minor = 0;
    if (!disk.block_device(&major, &minor)) return std::string();
    std::ifstream in(Platform::Path("/sys/dev/block/" + std::to_string(major) + ":" +
                                    std::to_string(minor) + "/uevent"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) return "/dev/" + line.substr(8);
    return std::string();
}

// The kernel's partition over the bytes of the selected holder: found, or
// added for the check and removed after it.
class PartitionNode {
public:
    ~PartitionNode() {
        if (!lease_.node.empty()) KernelPartitions::Return(&lease_);
    }
    bool Acquire(std::string* why) {
        holder* h = DaProcessor::CurrentHolder();
        stddisk* disk = h ? h->disk() : nullptr;
        if (!h || !disk || !h->is_partition()) {
            *why = "no partition is selected";
            return false;
        }
        const std::string device = WholeDiskNode(*disk);
        const uint64_t sector = disk->SectorSize();
        const uint64_t begin = da_get_param(P::kBegin);
        const uint64_t size = da_get_param(P::kSize);
        if (device.empty()) {
            *why = "its disk reads no block device";
            return false;
        }
        if (sector == 0 || size == 0) {
            *why = "the partition is empty";
            return false;
        }
        if (begin > UINT64_MAX / sector || size > UINT64_MAX / sector ||
            begin * sector > UINT64_MAX - size * sector) {
            *why = "the partition lies beyond the device's addresses";
            return false;
        }
        if (!KernelPartitions::Acquire(device, begin * sector, size * sector, &lease_, why))
            return false;
        // The node of a partition just added appears when the kernel has
        // made it.
        struct stat st {};
        for (int i = 0; i < 200 && ::stat(lease_.node.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!S_ISBLK(st.st_mode)) {
            *why = "the kernel made no node " + lease_.node;
            return false;
        }
        return true;
    }
    const std::string& Node() const { return lease_.node; }

private:
    KernelPartitions::Lease lease_;
};

class CheckPartitionOperationImpl : public virtual CheckPartitionOperation,
                                    public virtual Processor::SpawnOperationCallback {
    PROCESSOR_IMPLEMENTS(CheckPartitionOperation, Operation, Processor::SpawnOperationCallback)
public:
    CheckPartitionOperationImpl() : child_(Processor::CreateSpawnOperation(this)) {}
    ~CheckPartitionOperationImpl() override {
        if (child_) {
            child_->Stop(true);
            child_->ForgetCallback();
        }
    }

    void SetFirst(bool first) override { first_ = first; }
    bool GetFirst() override { return first_; }
    void SetId(uint32_t id) override { id_ = id; }
    uint32_t GetId() override { return id_; }
    void SetPath(const String& path) override { path_ = path; }
    String GetPath() override { return path_; }
    void ReportProgress(uint32_t value) override;

    // The check's own output is not kept.
    void Output(const String&, bool) override {}

    bool Prepare(const AutoRef<Processor::Progress>&) override { return true; }
    uint32_t Perform(const AutoRef<Processor::Progress>& progress) override;
    void Complete() override {}
    void Cancel() override {
        cancelled_ = true;
        if (child_) child_->Stop(true);
    }
    bool IsCancelled() override { return cancelled_; }
    int32_t Describe(String& text) override {
        text += AgentMessage(AgentMsg::kCheckDescription,
                             u"Checking of the restored partition for errors.");
        return text.length();
    }

private:
    // 0 clean or corrected, 1 failed (the run's answer).
    uint32_t Check();
    void Report(uint32_t percentage) {
        if (!progress_) return;
        Processor::SimpleProgress p;
        p.flags = Processor::SimpleProgress::kPercentage;
        p.percentage = percentage;
        progress_->SetProgress(p);
    }

    bool first_ = false;
    uint32_t id_ = 0;
    String path_;
    AutoRef<Processor::Progress> progress_;
    AutoRef<Processor::SpawnOperation> child_;
    std::atomic<bool> cancelled_{false};
    uint32_t phase_ = 0;
    uint32_t result_ = 0;
};

void CheckPartitionOperationImpl::ReportProgress(uint32_t value) {
    if (value >= 100) {
        ++phase_;
        value = 0;
    }
    const uint32_t phase = phase_ < kPhases ? phase_ : kPhases;
    Report((phase * 100 + value) / kPhases);
}

uint32_t CheckPartitionOperationImpl::Perform(const AutoRef<Processor::Progress>& progress) {
    progress_ = progress;
    cancelled_ = false;
    phase_ = 0;
    Report(0);
    da_set_param(P::kTmp, 0);
    if (first_) da_set_param(P::kSyncDisks, 0);
    da_set_param(P::kId, id_);
    da_set_param(P::kTmp, 1);
    result_ = Check();
    return result_ == 1 ? 1 : Processor::BatchResult::Success;
}

uint32_t CheckPartitionOperationImpl::Check() {
    const String title = AgentMessage(AgentMsg::kCheckTitle, u"Check partition");
    if (!da_get_param(P::kHolder) || !DaProcessor::CurrentHolder()) {
        Trace(4, AgentEvent::kModule, AgentEvent::kCheckNotRun,
              String(u"{0}: there is no partition with the id {1}."),
              {Variant::FromString(title), Variant::FromULong(id_)});
        return 1;
    }
    // The number is the layer's current operation (0 outside a listing of
    // the operations), as the layer's own commit reports its steps.
    const uint32_t operation =
        DaProcessor::Initialized() ? uint32_t(DaProcessor::State().op_current) : 0;
    Trace(2, 1, 504,
          AgentMessage(AgentMsg::kOperationStarted, u"Pending operation {0} started: \"{1}\""),
          {Variant::FromULong(operation), Variant::FromString(title)});
    std::vector<std::string> words;
    splitArguments(path_.ToUtf8(), words);
    if (words.empty()) {
        Trace(4, AgentEvent::kModule, AgentEvent::kCheckNotRun,
              String(u"{0}: no check program is configured."), {Variant::FromString(title)});
        return 1;
    }
    PartitionNode node;
    std::string why;
    if (!node.Acquire(&why)) {
        Trace(4, AgentEvent::kModule, AgentEvent::kCheckNotRun,
              String(u"{0}: the partition {1} cannot be reached: {2}"),
              {Variant::FromString(title), Variant::FromULong(id_),
               Variant::FromString(String::FromUtf8(why))});
        return 1;
    }
    if (cancelled_) return 1;
    child_->ClearArguments();
    child_->SetCommand(String::FromUtf8(words[0]));
    for (size_t i = 1; i < words.size(); ++i) child_->AddArgument(String::FromUtf8(words[i]));
    child_->AddArgument(String::FromUtf8(node.Node()));
    child_->SetFirstFlag(true);
    child_->SetWaitForEnd(true);
    // The status is judged here, by the rules of file-system checkers.
    child_->SetSkipResult(true);
    const uint32_t started = child_->Perform(progress_);
    const int32_t status = child_->GetExitStatus();
    const String device = String::FromUtf8(node.Node());
    const bool left = status >= 4 || (status > 0 && ReadOnlyCheck(words));
    if (started != 0 || status < 0 || left || cancelled_) {
        Trace(4, AgentEvent::kModule, AgentEvent::kCheckFailed,
              String(u"The check of {0} failed: {1, choice, -1#it did not run to its end|0#it "
                     u"was stopped|0<errors were left uncorrected (exit status {1})}."),
              {Variant::FromString(device), Variant::FromLong(started != 0 || status < 0 ? -1
                                                              : cancelled_               ? 0
                                                                           : status)});
        return 1;
    }
    if (status != 0) {
        Trace(2, AgentEvent::kModule, AgentEvent::kCheckCorrected,
              String(u"Errors on {0} were corrected by the check (exit status {1})."),
              {Variant::FromString(device), Variant::FromLong(status)});
    }
    ReportProgress(100);
    while (phase_ < kPhases) ReportProgress(100);
    return 0;
}

}  // namespace

AutoRef<CheckPartitionOperation> CreateCheckPartitionOperation() {
    return AutoRef<CheckPartitionOperation>(
        static_cast<CheckPartitionOperation*>(new CheckPartitionOperationImpl));
}

int CheckPartitionOperationScript::ProcessPair(const Processor::XmlElement& element,
                                               const std::string& key, const String& value) {
    if (element.name != "checkdisk") return PR::NotMine;
    if (key == "first") {
        operation_.SetFirst(ScriptBoolean(value));
    } else if (key == "id") {
        operation_.SetId(uint32_t(std::strtoul(value.ToUtf8().c_str(), nullptr, 10)));
    } else if (key == "path") {
        operation_.SetPath(value);
    } else {
        return PR::NotMine;
    }
    return PR::Used;
}

bool CheckPartitionOperationScript::Unparse(Processor::BaseScript& w) {
    w.SetValue(nullptr, "first", String(operation_.GetFirst() ? u"true" : u"false"));
    w.SetValue(nullptr, "id", String::FromUtf8(std::to_string(operation_.GetId())));
    w.SetValue(nullptr, "path", operation_.GetPath());
    return true;
}

}  // namespace Tessarin
