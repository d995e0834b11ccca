// The administration record, its start and re-initialisation, the lookups
// of the selection and the data of the commands that take a pointer.
#include "processor/diskadm/da_state.h"

#include "processor/diskadm/da_filemove.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <vector>

#include "fdisk/ver2/disk_model_link.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/scheme_drivers.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_backup.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_rescan.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "storage/da_computer.h"
#include "storage/emulated.h"
#include "storage/local_computer.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"

namespace DaProcessor {

namespace {

da_state g_state;
std::atomic<uint8_t> g_cancel{0};
bool g_initialized = false;
bool g_started_once = false;

void ForEachInTree(holder* root, const std::function<void(holder*)>& f) {
    if (root) for_each_in_tree(root, f);
}

}  // namespace

da_state& State() {
    return g_state;
}
std::atomic<uint8_t>& CancelFlag() {
    return g_cancel;
}
bool Initialized() {
    return g_initialized;
}

void SetError(uint32_t code) {
    g_state.last_error = code;
}

da_value KeepText(const std::u16string& text) {
    g_state.text_buffer = text;
    return da_value(reinterpret_cast<uintptr_t>(g_state.text_buffer.c_str()));
}

da_computer* FindComputer(int32_t id) {
    return id ? find_computer_by_number(id) : nullptr;
}

da_computer* CurrentComputer() {
    return FindComputer(g_state.computer_id);
}

uint32_t DiskId(const stddisk* d) {
    return d ? d->disk_number : 0;
}

stddisk* FindDisk(uint32_t id) {
    if (!id) return nullptr;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            if (d->disk_number == id) return d;
    return nullptr;
}

stddisk* CurrentDisk() {
    stddisk* d = FindDisk(g_state.disk_id);
    // A disk of another computer is not the current computer's disk.
    if (d && d->computer() && d->computer()->computer_number != g_state.computer_id) return nullptr;
    return d;
}

std::vector<holder*> HoldersOf(stddisk* d) {
    std::vector<holder*> out;
    if (!d) return out;
    for (holder* h = d->holders.first; h; h = h->next) out.push_back(h);
    return out;
}

holder* FindHolderOnDisk(stddisk* d, uint32_t id) {
    if (!d || !id) return nullptr;
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->identifier() == id) return h;
    holder* found = nullptr;
    if (plain_disk* p = as_plain(d))
        ForEachInTree(p->root, [&](holder* h) {
            if (!found && h->identifier() == id) found = h;
        });
    return found;
}

holder* FindHolderAnywhere(uint32_t id, stddisk** disk_out) {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            if (holder* h = FindHolderOnDisk(d, id)) {
                if (disk_out) *disk_out = d;
                return h;
            }
    return nullptr;
}

bool HolderInModel(const holder* want, stddisk** disk_out) {
    if (!want) return false;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next) {
            bool found = false;
            for (holder* h = d->holders.first; h && !found; h = h->next) found = h == want;
            if (plain_disk* p = as_plain(d); !found && p)
                ForEachInTree(p->root, [&](holder* h) { found = found || h == want; });
            if (found) {
                if (disk_out) *disk_out = d;
                return true;
            }
        }
    return false;
}

void SetCurrentHolder(holder* h) {
    g_state.holder_ptr = h;
    g_state.holder_id = h ? h->identifier() : 0;
    g_state.holder_start = h ? h->start : 0;
    g_state.holder_size = h ? h->size : 0;
}

holder* CurrentHolder() {
    da_state& s = g_state;
    if (!s.holder_ptr && !s.holder_id) return nullptr;
    stddisk* d = CurrentDisk();
    if (!d) return nullptr;
    if (s.holder_ptr) {
        stddisk* on = nullptr;
        holder* h = s.holder_ptr;
        // An object at the same address may be another holder now.
        if (HolderInModel(h, &on) && on == d &&
            (s.holder_id ? h->identifier() == s.holder_id
                         : h->start == s.holder_start && h->size == s.holder_size))
            return h;
    }
    if (s.holder_id) {
        holder* h = FindHolderOnDisk(d, s.holder_id);
        s.holder_ptr = h;
        return h;
    }
    return nullptr;
}

void Reinitialise() {
    Notification::EnterBusy();
    Journal::Clear();
    g_state.stack.clear();
    for (da_computer* c = Computers().first; c; c = c->next_computer) {
        {
            Processor::ScopedLock lock(DeviceLock());
            c->pending |= kDisksChanged;
        }
        c->update(g_state.flags);
    }
    discard_planned_changes();
    DiscardContext();
    da_rescan_holders(false, 0);
    g_state.tmp = (g_state.flags & DaInit::kJournal) ? 0 : 1;
    g_state.replayed = 0;
    g_state.operations.clear();
    Notification::LeaveBusy();
}

}  // namespace DaProcessor

using namespace DaProcessor;

namespace {

EmulatedSourceMaker g_source_maker = nullptr;
std::vector<std::string> g_images;

// The planned layout of an emulated computer over image files.
class image_source final : public emulated_source {
public:
    explicit image_source(const std::vector<std::string>& paths) {
        for (const std::string& p : paths) {
            try {
                disks_.push_back(std::make_shared<Fdisk::ImageFileDisk>(p));
            } catch (const Common::Error&) {
                disks_.push_back(nullptr);  // kept, so that the numbers stay
            }
            // A block device (a loop device in the tests) is known by its
            // numbers, so that a folder the kernel mounted from it is found.
            struct stat st;
            devices_.push_back(::stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? st.st_rdev
                                                                                  : dev_t(0));
        }
    }
    uint32_t disk_count() override { return uint32_t(disks_.size()); }
    bool block_device(uint32_t n, uint32_t* major, uint32_t* minor) override {
        if (!planned_disk(n) || devices_[n - 1] == 0) return false;
        *major = uint32_t(::major(devices_[n - 1]));
        *minor = uint32_t(::minor(devices_[n - 1]));
        return true;
    }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n >= 1 && n <= disks_.size() ? disks_[n - 1] : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (!planned_disk(n)) return false;
        out->bios_number = uint8_t(0x7F + std::min<uint32_t>(n, 0x7F));
        out->bus_type = kBusScsi;
        out->target = n - 1;
        std::snprintf(out->model, sizeof out->model, "Image disk %u", unsigned(n));
        return true;
    }

private:
    std::vector<std::shared_ptr<Fdisk::SimpleDisk>> disks_;
    std::vector<dev_t> devices_;
};

std::unique_ptr<emulated_source> ImagesMaker() {
    return std::make_unique<image_source>(g_images);
}

void ResetSelection() {
    da_state& s = State();
    s.disk_id = 0;
    SetCurrentHolder(nullptr);
}

}  // namespace

void da_set_emulated_source_maker(EmulatedSourceMaker maker) {
    g_source_maker = maker;
}

void da_use_emulated_images(std::vector<std::string> paths) {
    g_images = std::move(paths);
    g_source_maker = &ImagesMaker;
}

// Used by 72 "open_emulated".
emulated_computer* DaOpenEmulated() {
    if (emulated_computer* c = emulated_computer_instance()) return c;
    if (!g_source_maker) return nullptr;
    std::unique_ptr<emulated_source> src = g_source_maker();
    if (!src) return nullptr;
    return open_emulated_computer(std::move(src), State().flags | 16);
}

void da_init(uint32_t flags) {
    da_state& s = State();
    const bool first = !g_initialized;
    if (first && !g_started_once) {
        Fdisk::RegisterAllSchemeDrivers();
        Fdisk::InstallDiskModelLink();
        g_started_once = true;
    }
    if (first) {
        // The whole-volume processor is always there; the processors'
        // registry answers unless another one fills the slot.
        resizer::RegisterNoFSProcessor();
        if (!FsRegistry()) SetFsRegistry(&TheResizerRegistry());
        if (FsProcessorRegistry* r = FsRegistry()) r->Register();
        Mountable() = MountableFlags{true, true};
        Notification::Reset();
        Notification::Switch(true);
    }
    s.tmp = (flags & DaInit::kJournal) ? 0 : 1;
    if (!(flags & DaInit::kNoLocal) && !local_computer_instance()) StartLocalComputer(flags | 16);
    if (first) {
        s.flags = flags;
        da_computer* local = local_computer_instance();
        s.computer_id = local ? local->computer_number : 0;
        ResetSelection();
        discard_planned_changes();
        g_initialized = true;
        return;
    }
    if (flags != s.flags) {
        bool all = true;
        for (da_computer* c = Computers().first; c; c = c->next_computer)
            all = c->accepts(&flags) && all;
        if (all) s.flags = flags;
    }
    Reinitialise();
    s.tmp = (flags & DaInit::kJournal) ? 0 : 1;
}

bool da_is_initialized() {
    return g_initialized;
}

uint32_t da_get_flags() {
    return State().flags;
}

void da_shutdown() {
    ReleaseFileMoveOperations();
    // The tables read or planned are kept by their disk's address: a disk of
    // the next start may be made at the same one.
    GptPlan::Reset();
    // Torn down whether started or not: commands given while the layer was
    // not started still open computers and journal their plan, and kept,
    // the next start would commit that plan on the disks as they were read
    // then.
    Journal::Clear();
    DiscardContext();
    ForgetLetters();
    da_state& s = State();
    release_computers_where([](da_computer* c) { return !is_local_computer(c); });
    if (da_computer* local = local_computer_instance()) {
        release_local_computer_bridge();
        Unlink(Computers(), local);
        local->release();
    }
    s = da_state{};
    // A backup handed over and not run is forgotten with the model it marked.
    Backups() = BackupRecord{};
    CancelFlag().store(0);
    g_initialized = false;
}

namespace {

// A disk the plan works on, with the count of re-reads that found its
// structure changed.
struct PlannedDisk {
    uint32_t id = 0;
    uint32_t changes = 0;
};

uint32_t StructureChanges(stddisk* d) {
    const plain_disk* p = as_plain(d);
    return p ? p->structure_changes() : 0;
}

std::vector<PlannedDisk> DisksOfThePlan() {
    std::vector<PlannedDisk> out;
    for (uint32_t id : Journal::PlannedDisks())
        if (stddisk* d = FindDisk(id); d && d->present) out.push_back({id, StructureChanges(d)});
    return out;
}

// Whether a disk the plan works on went, or was found changed under it.
bool PlanLostADisk(const std::vector<PlannedDisk>& before) {
    for (const PlannedDisk& p : before) {
        stddisk* d = FindDisk(p.id);
        if (!d || !d->present || StructureChanges(d) != p.changes) return true;
    }
    return false;
}

}  // namespace

uint32_t da_reset_journal() {
    if (!g_initialized) return 0;
    Reinitialise();
    return 0;
}

uint32_t da_refresh() {
    if (!g_initialized || State().refresh_prevent > 0) return 0;
    if (!storage_model_changed()) return 0;
    clear_storage_model_changed();
    const std::vector<PlannedDisk> planned = DisksOfThePlan();
    uint32_t changed = 0;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        changed |= c->update(State().flags);
    if (!changed) return 0;
    if (Journal::Length() == 0) {
        Journal::Rebuild(1);
        return 1;
    }
    // A disk that arrived, or one the plan does not touch, leaves the plan
    // as it was: it is replayed over the new model. When a disk of the plan
    // went or changed, or the replay meets another layout than the plan
    // was made on, the whole plan is dropped (its commands build on each
    // other) and the answer says so.
    if (!PlanLostADisk(planned) && Journal::Replan()) return 1;
    // Selections alone are no plan: nothing the user planned is lost.
    const bool plans = Journal::PlansAnything();
    Reinitialise();
    return plans ? 2 : 1;
}

// ---------------------------------------------------------------------------
// Data of the commands that take a pointer.

bool da_id_carries_data(uint32_t id) {
    switch (id) {
        case DaParam::kFileDelete:
        case DaParam::kFileRename:
        case DaParam::kLabel:
        case DaParam::kMergeParams:
        case DaParam::kMergeSetPath:
        case DaParam::kSplitAddPath:
        case DaParam::kSplitDelPath:
        case DaParam::kSplitParams:
        case DaParam::kMergeDir:
        case DaParam::kStridComputer:
        case DaParam::kStridDisk:
        case DaParam::kStridPartition:
        case DaParam::kStrid:
            return true;
        default:
            return false;
    }
}

da_value da_make_text(const std::u16string& text) {
    auto* p = new char16_t[text.size() + 1];
    std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
    p[text.size()] = 0;
    return da_value(reinterpret_cast<uintptr_t>(p));
}

da_value da_make_text(const char* ascii) {
    std::u16string t;
    for (const char* c = ascii ? ascii : ""; *c; ++c) t.push_back(char16_t(uint8_t(*c)));
    return da_make_text(t);
}

std::u16string da_text(da_value v) {
    const auto* p = reinterpret_cast<const char16_t*>(uintptr_t(v));
    return p ? std::u16string(p) : std::u16string();
}

void da_free_text(da_value v) {
    delete[] reinterpret_cast<char16_t*>(uintptr_t(v));
}

da_value da_make_label(const uint8_t (&label)[64]) {
    auto* p = new uint8_t[64];
    std::memcpy(p, label, 64);
    return da_value(reinterpret_cast<uintptr_t>(p));
}

da_value da_make_block(const std::vector<uint8_t>& payload) {
    const size_t total = payload.size() + 4;
    auto* p = new uint8_t[total];
    Processor::Bytes::PutLe32(p, uint32_t(total));
    if (!payload.empty()) std::memcpy(p + 4, payload.data(), payload.size());
    return da_value(reinterpret_cast<uintptr_t>(p));
}

void da_free_data(uint32_t id, da_value v) {
    if (!v || !da_id_carries_data(id)) return;
    switch (id) {
        case DaParam::kLabel:
        case DaParam::kMergeParams:
        case DaParam::kSplitParams:
            delete[] reinterpret_cast<uint8_t*>(uintptr_t(v));
            return;
        default:
            da_free_text(v);
    }
}

uint32_t da_disk_number_of(uint32_t disk_id) {
    const stddisk* d = FindDisk(disk_id);
    const uint32_t place = d ? d->position() : 0;
    return place ? place : disk_id;
}
