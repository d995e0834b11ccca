/*
 * Carries boot entries over a restore in two steps that share one boot_restore_impl. The first
 * step takes down the GRUB facts and an offline copy of the workspace while the old layout is
 * still there. The second walks the live partitions, finds the record of each in the copy and
 * resolves the store's entries against the recorded disk, because the entries still name the old
 * places. Each resolved partition is then looked up among the live ones, and the entry takes over
 * its values. Without the first step the second has no record to match and changes no entry.
 */
#include "products/ordo/cfg_os/boot_restore.h"

#include "file/control_codes.h"
#include "file/dir.h"
#include "processor/diskadm/da_boot_restore.h"
#include "products/ordo/cfg_os/bcd_store.h"
#include "products/ordo/cfg_os/bootini.h"
#include "products/ordo/cfg_os/grub_info.h"
#include "products/ordo/trace_scope.h"

namespace ordo {

namespace {

// Codes compared with partition_info::file_system(); a partition with another code is passed over
// before its volume is opened.
enum : uint32_t { kNtfs = 7, kFat16 = 9, kFat32 = 10 };

// The identifier whose contents the partition holds now.
std::unique_ptr<partition_identifier> source_of(const partition_info& p) {
    // A null restored_from() means the partition's own identifier counts. That one can be null as
    // well, so callers test the result.
    std::unique_ptr<partition_identifier> id = p.restored_from();
    return id ? std::move(id) : p.identifier();
}

// Calls f for the partitions of all disks until f answers true, which ends the whole walk and not
// just the current disk. The disk and partition objects die after each call, so f must clone what
// it wants to keep.
template <class F>
void each_partition(const computer_info& c, F&& f) {
    auto disks = c.disks();
    for (; disks && disks->valid(); disks->next()) {
        std::unique_ptr<disk_info> d = disks->current();
        if (!d) continue;
        auto parts = d->partitions();
        for (; parts && parts->valid(); parts->next()) {
            std::unique_ptr<partition_info> p = parts->current();
            if (p && f(*d, *p)) return;
        }
    }
}

class boot_restore_impl : public boot_restore {
public:
    void before_restore(computers_workspace& ws) override {
        trace_scope scope("boot_restore_impl::before_restore");
        record_grub(ws);
        // The copy has to be taken before the operations run: afterwards the live workspace no
        // longer tells where an entry's old device was.
        snapshot_ = create_offline_computers_workspace(ws);
    }

    void after_restore(computers_workspace& ws) override {
        trace_scope scope("boot_restore_impl::after_restore");
        // The lock is held over the whole walk. Inside the loop use continue, not return, or
        // unlock() is missed.
        ws.lock();
        ws.set_tmp();
        auto it = ws.computers();
        for (; it && it->valid(); it->next()) {
            std::unique_ptr<computer_info> c = it->current();
            if (!c || !c->is_local()) continue;
            repair_nt_boot_configs(*c);
            repair_grub(*c);
        }
        ws.unlock();
    }

private:
    // Takes in the disks of every computer, local or not. Without a computer iterator grub_ stays
    // null and repair_grub does nothing.
    void record_grub(computers_workspace& ws) {
        auto it = ws.computers();
        if (!it) return;
        grub_ = create_grub_info();
        for (; it->valid(); it->next()) {
            std::unique_ptr<computer_info> c = it->current();
            if (!c) continue;
            auto disks = c->disks();
            for (; disks && disks->valid(); disks->next())
                if (auto d = disks->current()) grub_->AddGrubInfo(*c, *d);
        }
    }

    void repair_nt_boot_configs(const computer_info& c) {
        // The callback answers false on every path, so one partition that cannot be handled does
        // not end the walk.
        each_partition(c, [&](const disk_info&, const partition_info& p) {
            const uint32_t fs = p.file_system();
            if (fs != kNtfs && fs != kFat16 && fs != kFat32) return false;
            std::unique_ptr<i_dir> root(p.volume_root());
            auto* folder = dynamic_cast<rio_dir*>(root.get());
            // folder is the same object as root and is valid only while root lives, which is until
            // the callback returns.
            if (!folder) return false;
            std::unique_ptr<nt_boot_parser> ini = bootini_parser::open(folder);
            std::unique_ptr<nt_boot_parser> bcd = vista_bmgr_parser::open(folder);
            if (!ini && !bcd) return false;
            std::unique_ptr<partition_info> recorded = find_recorded_partition(p);
            if (recorded) {
                if (ini) repair_parser(c, *ini, *recorded);
                if (bcd) repair_parser(c, *bcd, *recorded);
            }
            // Both stores must be closed before the release message below, since they work on the
            // volume being released.
            ini.reset();
            bcd.reset();
            // The stores are closed: the file system writes what they
            // changed and lets the volume go.
            if (recorded) {
                control_message release{ControlTag::ReleaseMedium};
                folder->Control(&release);
                folder->ResetError();
            }
            return false;
        });
    }

    // Looks in the copy for the partition whose own identifier equals the source of p. If p now
    // holds the contents of A, the answer is A as it was recorded, so its disk is the one the
    // entries of p were written for. The first match over all computers wins.
    std::unique_ptr<partition_info> find_recorded_partition(const partition_info& p) const {
        std::unique_ptr<partition_identifier> id = source_of(p);
        if (!id || !snapshot_) return nullptr;
        std::unique_ptr<partition_info> found;
        auto it = snapshot_->computers();
        for (; it && it->valid() && !found; it->next()) {
            std::unique_ptr<computer_info> c = it->current();
            if (!c) continue;
            each_partition(*c, [&](const disk_info&, const partition_info& q) {
                std::unique_ptr<partition_identifier> qid = q.identifier();
                if (qid && id->equals(*qid)) found = q.clone();
                return found != nullptr;
            });
        }
        return found;
    }

    // The opposite direction: o comes from the copy and is known by its own identifier, while live
    // partitions are compared by their source. An old partition A restored into B is therefore
    // found as B.
    std::unique_ptr<partition_info> find_live_partition(const computer_info& c,
                                                        const partition_info& o) const {
        std::unique_ptr<partition_identifier> oid = o.identifier();
        if (!oid) return nullptr;
        std::unique_ptr<partition_info> found;
        each_partition(c, [&](const disk_info&, const partition_info& p) {
            std::unique_ptr<partition_identifier> id = source_of(p);
            if (id && oid->equals(*id)) found = p.clone();
            return found != nullptr;
        });
        return found;
    }

    void repair_parser(const computer_info& c, nt_boot_parser& parser,
                       const partition_info& recorded) {
        // Asked once for the store, as boot.ini answers it by reading the whole loader file.
        const uint32_t generation = parser.loader_generation();
        std::unique_ptr<disk_info> disk = recorded.disk();
        if (!disk) return;
        auto it = parser.entries();
        for (; it && it->valid(); it->next()) {
            std::unique_ptr<nt_boot_entry> e = it->entry();
            if (!e) continue;
            // The last argument picks the device: 0 is the OS device, 1 the loader device.
            repair_device(c, *e, *disk, generation, 0);
            repair_device(c, *e, *disk, generation, 1);
        }
    }

    // Resolves the device before any setter runs, because the setters change the very values it is
    // resolved from. A getter that answers false means the store has no such field, and its setter
    // is skipped. Equal values are not written, which spares a rewrite of the file. If an entry
    // says partition(2) and the contents now sit in number 1, wanted is 1 and only then is
    // set_os_partition(1) called.
    void repair_device(const computer_info& c, nt_boot_entry& e, const disk_info& disk,
                       uint32_t generation, uint32_t which) {
        std::unique_ptr<partition_info> o = resolve_entry_device(e, disk, generation, which);
        if (!o) return;
        std::unique_ptr<partition_info> n = find_live_partition(c, *o);
        if (!n) return;
        std::unique_ptr<disk_info> nd = n->disk();
        if (!nd) return;
        const bool os = which == 0;
        uint32_t signature = 0;
        if ((os ? e.get_os_signature(signature) : e.get_loader_signature(signature)) &&
            signature != nd->signature()) {
            os ? e.set_os_signature(nd->signature()) : e.set_loader_signature(nd->signature());
        }
        uint64_t start = 0;
        if ((os ? e.get_os_offset(start) : e.get_loader_offset(start)) && start != n->start())
            os ? e.set_os_offset(n->start()) : e.set_loader_offset(n->start());
        int32_t number = 0;
        // The number depends on the loader generation, so the same partition may count differently
        // for another loader.
        const int32_t wanted = int32_t(n->number(generation));
        if ((os ? e.get_os_partition(number) : e.get_loader_partition(number)) && number != wanted)
            os ? e.set_os_partition(wanted) : e.set_loader_partition(wanted);
    }

    void repair_grub(const computer_info& c) {
        if (!grub_) return;
        auto disks = c.disks();
        for (; disks && disks->valid(); disks->next())
            if (auto d = disks->current()) grub_->RestoreGrubInfo(c, *d);
    }

    // Null until before_restore has run; find_recorded_partition then finds nothing.
    std::unique_ptr<computers_workspace> snapshot_;
    std::unique_ptr<grub_info> grub_;
};

// The commit hook's strategy: one boot_restore for the commit, each step
// over a live workspace made for it.
class restore_strategy : public DaProcessor::BootRestoreStrategy {
public:
    void BeforeRestore() override {
        // This workspace ends with the call, so whatever the later step needs must be kept in
        // restore_.
        std::unique_ptr<computers_workspace> ws = create_computers_workspace();
        if (ws) restore_->before_restore(*ws);
    }
    void AfterRestore() override {
        // Made anew rather than kept from the first step, so that the walk starts from the disks
        // as they are after the operations.
        std::unique_ptr<computers_workspace> ws = create_computers_workspace();
        if (ws) restore_->after_restore(*ws);
    }

private:
    // Shared by both steps: the copy and GRUB facts taken in the first are used in the second.
    std::unique_ptr<boot_restore> restore_ = create_boot_restore();
};

std::unique_ptr<DaProcessor::BootRestoreStrategy> make_strategy() {
    return std::make_unique<restore_strategy>();
}

}  // namespace

std::unique_ptr<boot_restore> create_boot_restore() {
    return std::make_unique<boot_restore_impl>();
}

void install_boot_restore() {
    // Registers the maker and not an object, so each strategy made has its own boot_restore and no
    // records pass from one commit to the next.
    DaProcessor::SetBootRestoreMaker(&make_strategy);
}

}  // namespace ordo
