#include "processor/backup/create_service_partition.h"

#include <algorithm>

#include "processor/backup/places.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/message_format.h"
#include "processor/nls/text_services.h"

namespace DaProcessor {

namespace P = DaParam;
using Processor::String;
using Processor::Variant;

namespace {

class CallbackFrame {
public:
    CallbackFrame() : callback_(new SizeOperationCallback) { callback_->Activate(); }
    ~CallbackFrame() { callback_->Deactivate(); }
    CallbackFrame(const CallbackFrame&) = delete;
    CallbackFrame& operator=(const CallbackFrame&) = delete;

private:
    AutoRef<SizeOperationCallback> callback_;
};

String Message(uint32_t n, const char16_t* fallback) {
    String text = Processor::MessageString(n);
    return text.isEmpty() ? String(fallback) : text;
}

constexpr char16_t kDescriptionFallback[] =
    u"<bold>Create Qorvane Lockzone{0,choice,0#|0<\uf800 <textcolor value=0xff0000>(Reboot "
    u"required)</textcolor>\uf800}</bold>\n<tabpoint value=30><indent value=4>Disk "
    u"Drive\uf800:\t<indent value=10>\uf800{1}\uf800</indent><indent "
    u"value=4>\uf800<endl/>Available Size \uf800:\t<indent value=10>\uf800{2}\uf800</"
    u"indent><indent value=4>\uf800<endl/></indent>";

bool LinuxNames() {
    return da_get_param(P::kComputerUserWord) == kLinuxNamesWord;
}

}  // namespace

da_value CreateServicePartitionImpl::PrimaryValue() {
    // The hidden partition is an ordinary primary partition; a logical one
    // only where no primary entry is left (CreatePartitionStep).
    return 1;
}

int32_t CreateServicePartitionImpl::GetInsertionIndex() {
    const uint32_t count = CountPartitions();
    if (count == 0) return 0;
    SelectPartition(count);
    String label;
    da_read_label_text(label, nullptr, 0);
    const String service(kServiceLabel);
    if (label.startsWith(service)) return int32_t(count - 1);
    return int32_t(count);
}

bool CreateServicePartitionImpl::ComputeLimits() {
    CallbackFrame frame;
    upper_ = lower_ = 0;
    sector_size_ = 0;
    limits_computed_ = false;
    if (!target_disk_) return false;
    const uint32_t disk = target_disk_->DiskId();
    // Nothing before the mark reaches the journal.
    Set(P::kTmp, 1);
    SortOnTargetDisk();
    Set(P::kCurDisk, disk);
    if (Get(P::kDiskIsReadWrite) == 0 || !LockDisk()) return false;
    Set(P::kCurDisk, disk);
    sector_size_ = uint32_t(std::min<da_value>(Get(P::kSectorSize), UINT32_MAX));
    Set(P::kSortDisk, disk);
    const uint32_t count = CountPartitions();
    const int32_t k = GetInsertionIndex();
    Set(P::kTmp, 0);
    Mark(SizeMark::kTrial);
    const uint64_t r = MakeRoom(k, count, true);
    Set(P::kTmp, 1);
    if (r != 0) {
        const uint64_t b = Get(P::kBegin);
        Set(P::kCreate, 0);
        Set(P::kDisk, disk);
        Set(P::kBegin, b);
        Set(P::kPrimary, PrimaryValue());
        Set(P::kFs, DaFs::kFat32);
        Set(P::kBlock, 0);
        upper_ = Get(P::kMaximum);
        lower_ = Get(P::kMinimum);
        // Only a probe: the planned partition is dropped, not carried out.
        Set(P::kDelete, 0);
        Set(P::kFlush, 0);
    }
    ReturnToMark();
    limits_computed_ = true;
    return lower_ != 0;
}

bool CreateServicePartitionImpl::CreatePartitionStep(bool with_label, uint64_t nsec) {
    const uint64_t first = FindLastFreeBegin();
    Set(P::kCreate, 0);
    Set(P::kDisk, target_disk_->DiskId());
    Set(P::kBegin, first);
    Set(P::kSize, nsec);
    Set(P::kPrimary, PrimaryValue());
    Set(P::kFs, DaFs::kFat32);
    Set(P::kBlock, 0);
    Set(P::kType, kLockzoneType);
    const long double end = (long double)Get(P::kFreeBegin) + (long double)Get(P::kFreeSize);
    const long double want = end - (long double)nsec;
    Set(P::kBegin, want > 0 ? uint64_t(want) : 0);
    bool filled = Get(P::kIsContextFilled) != 0;
    if (!filled) {
        // No primary entry left: a logical partition at the same place.
        Set(P::kPrimary, 0);
        Set(P::kBegin, want > 0 ? uint64_t(want) : 0);
        filled = Get(P::kIsContextFilled) != 0;
    }
    if (!with_label || !filled) return filled;
    // The label goes on the partition once it stands in the plan.
    const uint64_t begin = Get(P::kBegin);
    const uint64_t size = Get(P::kSize);
    // The layer rounds the partition to its disk's alignment, never below
    // the size asked for.
    if (size < nsec) return false;
    Set(P::kFlush, 0);
    // Selected by its place, not by id: the commit numbers the holders it
    // makes afresh.
    Set(P::kFindInterior, begin);
    if (Get(P::kIsPartition) == 0 || Get(P::kBegin) != begin || Get(P::kType) != kLockzoneType)
        return false;
    da_write_label_text(String(kLockzoneLabel));
    return Get(P::kError) == 0;
}

bool CreateServicePartitionImpl::Plan() {
    if (!target_disk_ || requested_ == 0) return false;
    const uint32_t disk = target_disk_->DiskId();
    if (!limits_computed_ && !ComputeLimits())
        return Refuse(u"There is no room for the hidden partition on this disk.");
    uint64_t nsec = 0;
    if (!RequestedSectors(nsec)) return Refuse(u"The disk's sector size is not known.");
    // Within the room that moving and shrinking can open, and not below
    // what a FAT32 file system needs there.
    if (nsec == 0 || nsec > upper_ || nsec < lower_)
        return Refuse(u"The size asked for is beyond what the disk and the donors can give.");
    StartPlan();
    Set(P::kCurDisk, disk);
    if (!LockDisk()) {
        return AbandonPlan();
    }
    Mark(SizeMark::kTrial);
    const uint32_t count = CountPartitions();
    const int32_t k = GetInsertionIndex();
    Set(P::kFindInterior, FindLastFreeBegin());
    if (Get(P::kIsFree) == 0 || Get(P::kSize) < nsec) MakeRoom(k, count, false);
    const uint64_t avail = Get(P::kIsFree) != 0 ? Get(P::kSize) : 0;
    std::vector<uint64_t> a(count + 1), b(count + 1), c(count + 1), d(count + 1);
    uint64_t sum = 0;
    for (uint32_t i = 1; i <= count; ++i) {
        SelectPartition(i);
        a[i] = c[i] = Get(P::kSize);
        d[i] = Get(P::kBegin);
        sum += a[i];
    }
    if (avail < nsec) {
        MakeRoom(k, count, true);
        uint64_t total = 0;
        for (uint32_t i = 1; i <= count; ++i) {
            SelectPartition(i);
            b[i] = Get(P::kSize);
            total += b[i];
        }
        const uint64_t whole = sum > total ? sum - total : 0;
        for (uint32_t i = 1; i <= count; ++i) {
            SelectPartition(i);
            if (!IsDonor()) continue;
            const uint64_t can = a[i] > b[i] ? a[i] - b[i] : 0;
            c[i] = a[i] - std::min(can, Share(can, nsec - avail, whole));
        }
        CreatePartitionStep(false, nsec);
        PackAround(c, uint32_t(std::max(k, 0)), true);
        for (uint32_t j = 1; j <= count; ++j) {
            SelectPartition(int64_t(j) <= k ? j : j + 1);
            c[j] = Get(P::kSize);
            d[j] = Get(P::kBegin);
        }
    }
    ReturnToMark();
    LockDisk();
    ApplyLayout(count, d, c, 0);
    if (CreatePartitionStep(true, nsec)) prepared_ = true;
    Set(P::kFlush, 0);
    Set(P::kTmp, 1);
    // A plan that did not place the partition leaves nothing behind.
    if (!prepared_) RollbackTo(SizeMark::kPrepare);
    return prepared_;
}

bool CreateServicePartitionImpl::GetDescription(uint32_t kind, String& out) {
    if (kind != 1 || HasDescription()) return false;
    String disk;
    if (target_disk_) disk = DiskDisplayName(target_disk_->DiskNumber());
    da_set_param(P::kPush, P::kNoRelock);
    da_set_param(P::kNoRelock, 0);
    da_set_param(P::kDiscardRedo, 1);
    const String size = Processor::FormatSize(double(GetSize()), 5, -1);
    const Variant args[3] = {Variant::FromULong64(da_get_param(P::kNeedRebootBefore)),
                             Variant::FromString(disk), Variant::FromString(size)};
    out += Processor::FormatMessageText(Message(SizeMsg::kCreateDescription, kDescriptionFallback),
                                        args, 3);
    da_set_param(P::kPop, P::kNoRelock);
    return true;
}

AutoRef<SizeOperation> CreateCreateServicePartitionOperation() {
    return AutoRef<SizeOperation>(static_cast<SizeOperation*>(new CreateServicePartitionImpl));
}

String DiskDisplayName(uint32_t n) {
    if (LinuxNames()) {
        // The layer keeps the name as a UTF-16 text.
        const std::u16string name = da_text(da_get_param(P::kDiskSysname));
        if (!name.empty()) return String(name.data(), int32_t(name.size()));
    }
    if (n == 0) n = uint32_t(da_get_param(P::kDiskNum));
    const Variant arg = Variant::FromULong(n);
    return Processor::FormatMessage(Message(SizeMsg::kDiskName, u"Disk {0}"), arg);
}

String PartitionDisplayName(const String& label, const String& letter, const String& fallback) {
    String current_label;
    da_read_label_text(current_label, nullptr, 0);
    const String& shown_label = label.isEmpty() ? current_label : label;
    String out;
    if (LinuxNames()) {
        HolderText(out, 2, 0);
        if (!shown_label.isEmpty()) {
            out += String(u" (");
            out += shown_label;
            out += String(u")");
        }
        return out;
    }
    out = shown_label;
    if (out.isEmpty()) out = fallback;
    if (out.isEmpty()) {
        if (const char* name = da_fs_name(uint32_t(da_get_param(P::kFs))))
            out = String::FromUtf8(name);
    }
    String shown_letter = letter;
    if (shown_letter.isEmpty()) {
        const da_value l = da_get_param(P::kLetter);
        if (l >= 'A' && l <= 'Z') shown_letter = String(char16_t(l));
    }
    if (!shown_letter.isEmpty()) {
        out += String(u" (");
        out += shown_letter;
        out += String(u")");
    }
    return out;
}

String DynamicVolumesDisplayName() {
    return Message(SizeMsg::kDynamicVolumes, u"Dynamic and GPT Volumes");
}

}  // namespace DaProcessor
