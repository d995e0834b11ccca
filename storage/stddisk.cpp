/*
 * Holds the behaviour that disks share: sector I/O with its bookkeeping, counted opening, speed
 * measurement, the in-memory partition structure, and the searches and orderings over a computer's
 * disk list. Reads and writes enter through IoOp, which keeps the counters and hands the transfer
 * to retrying_io. The free functions below build on IoOp for work on sector 0, such as signatures,
 * boot code and checksums, and treat an error that tests true as failure. The bounce buffer, the
 * disk number counter and the lock answer are shared by the whole process.
 */
#include "storage/stddisk.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

#include "processor/byte_order.h"
#include "storage/chs.h"
#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/errors_disk.h"
#include "storage/holder.h"
#include "storage/holder_tree.h"
#include "storage/part_types.h"
#include "storage/structure_walk.h"

using namespace Processor::Bytes;

namespace {

uint32_t g_last_disk_number = 0;
bool g_do_not_ask = false;

struct Bounce {
    std::mutex mutex;
    uint8_t* block = nullptr;
    size_t size = 0;
    uint32_t align = 512;
};
Bounce& TheBounce() {
    static Bounce* b = [] {
        auto* x = new Bounce;
        x->size = 2 * 512 + 1;
        // The extra align bytes leave room to round the start up: a block at 1000 is used from
        // 1024 and still has its full 1025 bytes.
        x->block = static_cast<uint8_t*>(std::malloc(x->size + x->align));
        return x;
    }();
    return *b;
}

uint64_t SteadyMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
ClockFunction g_clock = SteadyMs;

}  // namespace

size_t BounceBufferSize() {
    Bounce& b = TheBounce();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.size;
}

// Holds the mutex for the life of the lease. A thread that already has one must not take a second,
// nor call BounceBufferSize or set_sector_size, since all of them lock the same mutex.
BounceLease::BounceLease() {
    Bounce& b = TheBounce();
    b.mutex.lock();
    uintptr_t p = reinterpret_cast<uintptr_t>(b.block);
    p = (p + b.align - 1) / b.align * b.align;
    data_ = reinterpret_cast<uint8_t*>(p);
}

BounceLease::~BounceLease() {
    TheBounce().mutex.unlock();
}

void SetMeasureClock(ClockFunction clock) {
    g_clock = clock ? clock : SteadyMs;
}
uint64_t MeasureNow() {
    return g_clock();
}

// ---------------------------------------------------------------------------

stddisk::stddisk(da_computer* c) : owner(c) {
    sector_size_ = 512;
    disk_number = ++g_last_disk_number;
}

stddisk::~stddisk() {
    if (owner) {
        owner->disks.unlink(this);
        owner->aux_disks.unlink(this);
    }
    holders.delete_all();
    free_regions.delete_all();
    // Only the highest number is given back, so numbers in use stay distinct: after disk 3 of 3
    // goes, the next disk is 3 again, but after disk 2 goes it is 4.
    if (disk_number == g_last_disk_number) --g_last_disk_number;
}

Common::Error stddisk::IoOp(int kind, uint64_t first, void* buffer, uint64_t count) {
    if (first == 0 && (kind == kRead || kind == kWrite) && split_sector_zero()) {
        // The sector that holds the partition table travels alone.
        set_split_sector_zero(false);
        Common::Error r;
        if (count != 0) {
            r = IoOp(kind, 0, buffer, 1);
            if (!r && count > 1)
                r = IoOp(kind, 1, static_cast<uint8_t*>(buffer) + SectorSize(), count - 1);
        }
        set_split_sector_zero(true);
        return r;
    }
    // Both are updated before the transfer, so failed attempts count too, and a failed write to
    // sector 0 still marks the disk for reread_partition_tables.
    if (kind == kRead) window_sectors += count;
    if (kind == kWrite && first == 0) sector0_written = 1;
    return retrying_io(kind, first, buffer, count);
}

void stddisk::notify_changed(uint64_t start, uint64_t count) {
    da_computer* c = owner ? owner : local_computer_instance();
    if (c) c->notify_disk_range(platform_number(), start, count);
}

uint32_t stddisk::position() const {
    if (!owner) return 0;
    uint32_t n = 1;
    for (stddisk* d = owner->disks.first; d; d = d->next, ++n)
        if (d == this) return n;
    return 0;
}

bool stddisk::is_read_write() const {
    // Tables that could not be read are never written over.
    return is_writable_device() && owner && owner->is_writable() &&
           !(state() & kDiskStructureNotRead);
}

bool stddisk::set_sector_size(uint32_t size) {
    // A power of two has a single bit set, so size & (size - 1) is zero for it; the rounding in
    // BounceLease relies on such sizes.
    if (size == 0 || (size & (size - 1)) != 0) return false;
    Bounce& b = TheBounce();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        // The buffer only grows, and it holds two sectors and one byte: 4096 needs 8193 bytes. The
        // new block is allocated before the old one is freed, so a failure leaves the buffer and
        // the disk's sector size as they were. The lock keeps the block from being replaced under
        // a running lease.
        if (size_t(size) * 2 + 1 > b.size) {
            size_t want = size_t(size) * 2 + 1;
            auto* block = static_cast<uint8_t*>(std::malloc(want + size));
            if (!block) return false;
            std::free(b.block);
            b.block = block;
            b.size = want;
            b.align = size;
        }
    }
    sector_size_ = size;
    RecomputeMaxCylinder();
    return true;
}

void stddisk::set_interface(uint32_t type, uint32_t h, uint32_t b, uint32_t t) {
    bus_type = type > 12 ? 0 : type;
    host = h;
    bus = b;
    target = t;
}

void stddisk::set_model(const char* bytes, size_t length) {
    std::string out;
    bool blank = false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Blanks and control bytes, zero bytes included, shrink to one space between words and
        // vanish at both ends. The space is added only when another visible byte follows, which is
        // what trims the tail.
        if (c <= 32) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += char(c);
    }
    model = out;
}

void stddisk::start_measure() {
    window_sectors = 0;
    measuring = 1;
    measure_start_ms = MeasureNow();
}

bool stddisk::update_measure(bool stop) {
    if (!measuring) return true;
    uint64_t elapsed = MeasureNow() - measure_start_ms;
    if (stop) measuring = 0;
    // A window counts from 550 ms and 100 sectors on; a shorter one is left out of the totals,
    // even when stop has just ended it. 12000 sectors of 512 bytes in 600 ms give 10240000 bytes
    // per second.
    if (elapsed <= 549 || window_sectors < 100) return false;
    measure_total_ms += elapsed;
    measure_total_sectors += window_sectors;
    uint64_t bps =
        measure_total_ms ? measure_total_sectors * SectorSize() * 1000 / measure_total_ms : 0;
    speed = uint32_t(std::min<uint64_t>(bps, 0xFFFFFFFFu));
    return true;
}

bool stddisk::open_counted() {
    // A failed open leaves the count at 0, so the caller must not pair it with close_counted.
    if (open_count == 0 && !open_device()) return false;
    ++open_count;
    return true;
}

void stddisk::close_counted() {
    if (open_count == 0) return;
    if (--open_count == 0) close_device();
}

// Takes at most one count however often it is called, and close_by_model gives back just that one,
// so other users of open_counted keep the device open.
bool stddisk::open_by_model() {
    if (opened_by_model) return true;
    if (!open_counted()) return false;
    opened_by_model = 1;
    return true;
}

void stddisk::close_by_model() {
    if (!opened_by_model) return;
    opened_by_model = 0;
    close_counted();
}

// Tries the open first and asks only when that fails; an answer other than the three below goes
// round and tries again. True does not prove that the device is open, because an option or an
// answer can allow going on without it. The lasting answer applies to every disk until
// ResetDiskLockAlways.
bool stddisk::lock_for_writing(uint32_t options) {
    for (;;) {
        Processor::String text = DiskHooks::CallLockQuestionText();
        if (open_by_model() || (options & kWriteLockWithoutAsking) || g_do_not_ask) return true;
        int32_t answer = DiskHooks::CallDiskLockQuestion(number(), text);
        if (answer == DiskHooks::kDiskLockFail) return false;
        if (answer == DiskHooks::kDiskLockSucceed) return true;
        if (answer == DiskHooks::kDiskLockSucceedAlways) {
            g_do_not_ask = true;
            return true;
        }
    }
}

// ---------------------------------------------------------------------------

plain_disk::plain_disk(da_computer* c) : stddisk(c) {
    bios_ext_flag = 1;
}

// The holder list has to be emptied here: the base destructor deletes whatever is still in it, and
// the used holders are deleted with their tree.
plain_disk::~plain_disk() {
    bios_ext.clear();
    clear_holder_list();
    delete_tree(root);
    root = nullptr;
    delete_tree(saved_root);
    saved_root = nullptr;
}

void plain_disk::clear_holder_list() {
    holder* h = holders.first;
    while (h) {
        holder* n = h->next;
        holders.unlink(h);
        // Free holders belong to the list alone, while the others belong to the tree and are only
        // unlinked. For the same reason the list is cleared before a tree is deleted.
        if (h->is_free()) delete h;
        h = n;
    }
}

void plain_disk::release_structure() {
    clear_holder_list();
    delete_tree(root);
    root = nullptr;
}

table_holder* plain_disk::root_holder() const {
    return root && root->is_table() ? static_cast<table_holder*>(root) : nullptr;
}

MbrExtRecord plain_disk::mbr_ext_value() const {
    MbrExtRecord r;
    r.sector = GetLe32(mbr_ext_bytes);
    r.bios_drive = mbr_ext_bytes[4];
    r.extra[0] = mbr_ext_bytes[5];
    r.extra[1] = mbr_ext_bytes[6];
    r.keep_boot_code = mbr_ext_bytes[7];
    return r;
}

void plain_disk::set_mbr_ext_value(const MbrExtRecord& r) {
    PutLe32(mbr_ext_bytes, r.sector);
    mbr_ext_bytes[4] = r.bios_drive;
    mbr_ext_bytes[5] = r.extra[0];
    mbr_ext_bytes[6] = r.extra[1];
    mbr_ext_bytes[7] = r.keep_boot_code;
}

uint8_t plain_disk::determine_scheme_code() {
    if (scheme != kSchemeUndetermined) return scheme;
    uint8_t code = 0;
    for (;;) {
        code = 0;
        const uint32_t ss = SectorSize();
        if (ss >= 512) {
            std::vector<uint8_t> s(ss);
            if (!IoOp(kRead, 0, s.data(), 1) && s[510] == 0x55 && s[511] == 0xAA) {
                for (int i = 0; i < 4; ++i) {
                    // The type byte sits 4 bytes into each 16-byte entry, so the four entries are
                    // tested at 450, 466, 482 and 498, and the first match wins.
                    uint8_t t = s[446 + 16 * i + 4];
                    if (PartTypes::IsLayoutHiding(t)) {
                        code = t;
                        break;
                    }
                }
            }
        }
        // This type makes the sector worth reading again with sector0_split set. The flag is then
        // on, so there is at most one second pass.
        if (code == 0x55 && !sector0_split) {
            sector0_split = 1;
            continue;
        }
        break;
    }
    scheme = code;
    return code;
}

void plain_disk::apply_bios_sizes() {
    // The flag comes back on only when the kept record has a total that can be used, that is, one
    // counted in sectors of 512 bytes or with no size given.
    bios_ext_flag = 0;
    const Fdisk::Geometry& g = GetGeometry();
    if (g.sectors_per_track == 0) return;
    Chs::Address top{g.max_cylinder, g.max_head, g.sectors_per_track};
    uint64_t cap = Chs::ToSector(g, top);
    chs_capacity = cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cap);
    // The drive parameters sit 3 bytes into the kept record: total sectors
    // at 16, bytes per sector at 24.
    if (bios_ext.size() >= 3 + 26) {
        uint16_t bps = GetLe16(bios_ext.data() + 3 + 24);
        if (bps == 0 || bps == 512) {
            uint64_t total = GetLe64(bios_ext.data() + 3 + 16);
            // Only ever grows: the disk is never smaller than its device.
            if (total > LastSector() + 1) SetLastSector(total - 1);
            bios_ext_flag = 1;
        }
    }
    // The geometry covers the whole disk, not only what CHS reaches.
    RecomputeMaxCylinder();
}

void plain_disk::save_structure() {
    save_scheme_code();
    // The first saved copy stays until drop_structure removes it; later calls save the scheme code
    // again but leave the copy alone.
    if (root && !saved_root) saved_root = CopyHolderTree(this, this, &root);
}

void plain_disk::drop_structure() {
    clear_holder_list();
    delete_tree(root);
    root = saved_root;
    saved_root = nullptr;
    delete_tree(root);
    root = nullptr;
}

// ---------------------------------------------------------------------------

disk_easy_vol::disk_easy_vol(da_computer* c) : stddisk(c) {}

disk_easy_vol::~disk_easy_vol() = default;

Common::Error disk_easy_vol::IoOp(int kind, uint64_t, void*, uint64_t) {
    // Reports success for a reread, so reread_partition_tables can clear its mark on such a disk;
    // every other operation is refused.
    if (kind == kReread) return Common::Error();
    return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
}

// ---------------------------------------------------------------------------

stddisk* FindPlainDiskByDevice(uint32_t number) {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            if (d->number() == number) return d;
    return nullptr;
}

stddisk* find_disk_by_bios(da_computer* c, uint8_t bios) {
    if (!c) return nullptr;
    for (stddisk* d = c->disks.first; d; d = d->next)
        if (d->has_effective_bios_number() && d->effective_bios_number() == bios) return d;
    return nullptr;
}

stddisk* first_bios_disk(const stddisk* d) {
    return d ? find_disk_by_bios(d->computer(), 0x80) : nullptr;
}

stddisk* find_disk_by_platform(da_computer* c, uint32_t n) {
    if (!c) return nullptr;
    for (stddisk* d = c->disks.first; d; d = d->next)
        if (d->platform_number() == n) return d;
    return nullptr;
}

// Returns the first match even when there are more; the walk goes on past it only to learn whether
// a second one exists.
stddisk* find_disk_by_signature(da_computer* c, uint32_t sig, bool* duplicated) {
    if (duplicated) *duplicated = false;
    if (!c) return nullptr;
    stddisk* found = nullptr;
    for (stddisk* d = c->disks.first; d; d = d->next) {
        if (d->nt_signature() != sig) continue;
        if (!found) {
            found = d;
        } else {
            if (duplicated) *duplicated = true;
            break;
        }
    }
    return found;
}

stddisk* find_disk_by_position(da_computer* c, uint32_t position) {
    if (!c || position == 0) return nullptr;
    uint32_t n = 1;
    for (stddisk* d = c->disks.first; d; d = d->next, ++n)
        if (n == position) return d;
    return nullptr;
}

stddisk* da_next_disk(stddisk* d) {
    if (d && d->next) return d->next;
    da_computer* c = d ? d->computer() : nullptr;
    // With a null disk the walk starts at the first computer, and computers without disks are
    // passed over, so repeated calls visit the disks of all computers.
    c = c ? c->next_computer : Computers().first;
    for (; c; c = c->next_computer)
        if (c->disks.first) return c->disks.first;
    return nullptr;
}

namespace {
int BusRank(uint32_t type) {
    switch (type) {
        case kBusScsi:
            return 0;
        case kBusIde:
            return 1;
        case kBusRaid:
            return 2;
        case kBusFireWire:
            return 3;
        case kBusUsb:
            return 4;
        default:
            return 5;
    }
}
}  // namespace

bool comes_first_by_interface(const stddisk* a, const stddisk* b) {
    int ra = BusRank(a->bus_type), rb = BusRank(b->bus_type);
    if (ra != rb) return ra < rb;
    if (a->host != b->host) return a->host < b->host;
    if (a->bus != b->bus) return a->bus < b->bus;
    return a->target < b->target;
}

bool comes_first_by_bios(const stddisk* a, const stddisk* b) {
    bool ha = a->has_effective_bios_number(), hb = b->has_effective_bios_number();
    if (ha != hb) return ha;
    if (ha) return a->effective_bios_number() < b->effective_bios_number();
    return comes_first_by_interface(a, b);
}

void insert_in_bios_order(std::vector<stddisk*>& list, stddisk* d) {
    // Stops at the first disk that d strictly precedes, so disks that compare equal keep the order
    // in which they were inserted.
    auto at = list.begin();
    while (at != list.end() && !comes_first_by_bios(d, *at)) ++at;
    list.insert(at, d);
}

ordered_disk_lists make_ordered_disk_lists(da_computer* c) {
    ordered_disk_lists out;
    if (!c) return out;
    std::vector<stddisk*> without;
    for (stddisk* d = c->disks.first; d; d = d->next) {
        if (!d->present || d->is_easy_volumes()) continue;
        if (d->has_effective_bios_number())
            insert_in_bios_order(out.bios, d);
        else
            without.push_back(d);
    }
    // The two full lists differ in how disks without a BIOS number follow: here in list order, in
    // all_by_bios by interface. With a USB disk listed before an IDE disk, neither numbered, this
    // list keeps USB first and the other puts IDE first.
    out.bios_then_rest = out.bios;
    out.bios_then_rest.insert(out.bios_then_rest.end(), without.begin(), without.end());
    out.all_by_bios = out.bios;
    for (stddisk* d : without) insert_in_bios_order(out.all_by_bios, d);
    return out;
}

bool signature_duplicated(const stddisk* d) {
    if (!d || !d->is_read_write()) return false;
    uint32_t sig = d->nt_signature();
    // Zero counts as duplicated even on a lone disk, which is how make_signature_unique comes to
    // give such a disk a signature.
    if (sig == 0) return true;
    for (stddisk* o = d->computer()->disks.first; o; o = o->next)
        if (o != d && o->nt_signature() == sig) return true;
    return false;
}

bool read_nt_signature(plain_disk* d) {
    if (!d || d->SectorSize() < 512) return false;
    std::vector<uint8_t> s(d->SectorSize());
    if (d->IoOp(Fdisk::SimpleDisk::kRead, 0, s.data(), 1)) return false;
    d->set_nt_signature(GetLe32(s.data() + 440));
    // The new value must already be set, since the check reads the signature from the disk object.
    if (signature_duplicated(d)) d->on_duplicate_signature();
    return true;
}

uint32_t RandomSignature() {
    static std::mutex m;
    static std::random_device device;
    std::lock_guard<std::mutex> lock(m);
    return uint32_t(device());
}

bool make_signature_unique(plain_disk* d, uint32_t* signature) {
    if (!d) return false;
    if (!signature_duplicated(d)) {
        if (signature) *signature = d->nt_signature();
        return true;
    }
    const uint32_t old = d->nt_signature();
    uint32_t fresh;
    do {
        fresh = RandomSignature();
        // Set before the check for the same reason. A random value of 0 counts as duplicated and
        // is drawn again. Until the write has succeeded the value exists in memory only, and any
        // failure puts the old one back.
        d->set_nt_signature(fresh);
    } while (signature_duplicated(d));
    bool ok = false;
    if (d->SectorSize() >= 512 && d->lock_for_writing(kWriteLockAsk)) {
        // A buffer of this call: another disk's operation must not see it.
        std::vector<uint8_t> s(d->SectorSize());
        if (!d->IoOp(Fdisk::SimpleDisk::kRead, 0, s.data(), 1)) {
            PutLe32(s.data() + 440, fresh);
            ok = !d->IoOp(Fdisk::SimpleDisk::kWrite, 0, s.data(), 1);
        }
        d->close_by_model();
    }
    if (!ok) {
        d->set_nt_signature(old);
        return false;
    }
    if (signature) *signature = fresh;
    return true;
}

bool copy_boot_code(stddisk* d, const uint8_t* src, uint32_t options, uint32_t given) {
    if (!d || !src || d->SectorSize() < 512) return false;
    std::vector<uint8_t> s(d->SectorSize());
    if (d->IoOp(Fdisk::SimpleDisk::kRead, 0, s.data(), 1)) return false;
    // The source must hold a whole 512-byte boot sector. Bytes 446 to 509, the partition entries,
    // are never copied, and the last two bytes always are. If several signature options are given,
    // copying wins over random, and random over given. The function takes no write lock itself.
    std::memcpy(s.data(), src, 426);
    if (options & kBootCopyTail) std::memcpy(s.data() + 426, src + 426, 14);
    bool signature_set = true;
    if (options & kBootCopySignature)
        std::memcpy(s.data() + 440, src + 440, 4);
    else if (options & kBootRandomSignature)
        PutLe32(s.data() + 440, RandomSignature());
    else if (options & kBootGivenSignature)
        PutLe32(s.data() + 440, given);
    else
        signature_set = false;
    if (options & kBootCopyMarkerBytes) std::memcpy(s.data() + 444, src + 444, 2);
    s[510] = src[510];
    s[511] = src[511];
    if (d->IoOp(Fdisk::SimpleDisk::kWrite, 0, s.data(), 1)) return false;
    if (signature_set) d->set_nt_signature(GetLe32(s.data() + 440));
    return true;
}

void reread_partition_tables(da_computer* c) {
    if (!c) return;
    for (stddisk* d = c->disks.first; d; d = d->next) {
        if (!d->sector0_written) continue;
        // The mark goes only after a successful reread, so a disk that failed is tried again on
        // the next call.
        if (!d->IoOp(smart_op_disk::kReread, 0, nullptr, 0)) d->sector0_written = 0;
    }
}

uint32_t mbr_checksum(stddisk* d) {
    if (!d || d->SectorSize() == 0) return 0;
    std::vector<uint8_t> s(d->SectorSize());
    if (d->IoOp(Fdisk::SimpleDisk::kRead, 0, s.data(), 1)) return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    return uint32_t(crc32(crc, s.data(), uInt(s.size())));
}

uint64_t dos_addressable_size(const stddisk* d) {
    if (!d) return 0;
    if (d->bios_chs_capacity()) return d->bios_chs_capacity();
    return Chs::DosLimit(d->GetGeometry(), d->LastSector());
}

uint64_t nt_size(const stddisk* d) {
    if (!d) return 0;
    auto r = Chs::Align(d->GetGeometry(), d->LastSector(), Chs::AlignDownToTrackEnd);
    return r ? *r : 0;
}

void rebuild_free_regions(stddisk* d) {
    if (!d) return;
    d->free_regions.delete_all();
    // These are separate copies owned by free_regions, so take_free_region can give them away
    // without disturbing the holder list.
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->is_free()) d->free_regions.push_back(new holder(d, h->start, h->size));
}

bool take_free_region(stddisk* d, uint64_t start, uint64_t count, holder** out) {
    if (out) *out = nullptr;
    if (!d) return false;
    for (holder* h = d->free_regions.first; h; h = h->next) {
        // Both ranges exclude their end. The first region that overlaps is taken whole, not
        // trimmed: a request for 150 to 160 takes all of 100 to 200. The caller owns the region it
        // receives through out.
        if (h->start < start + count && start < h->end()) {
            d->free_regions.unlink(h);
            if (out)
                *out = h;
            else
                delete h;
            return true;
        }
    }
    return false;
}

std::vector<area> outside_areas(plain_disk* d, bool gaps, bool skip_tables) {
    std::vector<area> out;
    if (!d) return out;
    if (gaps) {
        std::vector<std::pair<uint64_t, uint64_t>> used;
        for (holder* h = d->holders.first; h; h = h->next)
            if (h->is_partition() && h->size) used.push_back({h->start, h->end()});
        // Sorted by start, so a single sweep finds the gaps. On 1000 sectors with 100-300, 250-400
        // and 600-1000 in use, it reports 0-100 and 400-600; the maximum below keeps overlapping
        // partitions from moving the position back.
        std::sort(used.begin(), used.end());
        uint64_t at = 0;
        const uint64_t end = d->SectorCount();
        for (auto& u : used) {
            if (u.first > at) out.push_back({at, std::min(u.first, end) - at});
            at = std::max(at, u.second);
        }
        if (at < end) out.push_back({at, end - at});
        return out;
    }
    const uint64_t spt = d->GetGeometry().sectors_per_track;
    std::vector<holder*> stack;
    // Works on the saved tree, so without an earlier save_structure the result is empty. The root
    // stands for the whole first track and any other table for its own sector; tables inside that
    // track are already covered. With 63 sectors per track and a table at 20480 the areas are 0
    // with length 63 and 20480 with length 1.
    if (d->saved_root) stack.push_back(d->saved_root);
    while (!stack.empty()) {
        holder* h = stack.back();
        stack.pop_back();
        if (!h->is_table()) continue;
        auto* t = static_cast<table_holder*>(h);
        if (t->is_root())
            out.push_back({0, spt});
        else if (t->start >= spt && !skip_tables)
            out.push_back({t->start, 1});
        for (table_entry& e : t->entries)
            if (e.cell) stack.push_back(e.cell);
    }
    std::sort(out.begin(), out.end(),
              [](const area& a, const area& b) { return a.start < b.start; });
    return out;
}

uint64_t outside_area_size(const std::vector<area>& areas) {
    uint64_t n = 0;
    for (const area& a : areas) n += a.length;
    return n;
}

void for_each_in_tree(holder* root, const std::function<void(holder*)>& f) {
    if (!root) return;
    // A holder is visited before its children and is still used afterwards, so the function passed
    // in must not delete it.
    f(root);
    if (!root->is_table()) return;
    for (table_entry& e : static_cast<table_holder*>(root)->entries)
        if (e.cell) for_each_in_tree(e.cell, f);
}

void ResetDiskLockAlways() {
    g_do_not_ask = false;
}
