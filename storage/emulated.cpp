/*
 * Presents the disks planned by a source as a computer of the storage layer. A disk takes its
 * size, geometry and names from the source once, when it is built, but asks the source for the
 * planned disk again at each transfer. g_emulated holds the single open computer:
 * open_emulated_computer sets it, release() and the destructor clear it, and the queries at the
 * end compare against it.
 */
#include "storage/emulated.h"

#include <vector>

#include "storage/device_geometry.h"
#include "storage/errors_disk.h"
#include "storage/vol_handler.h"

namespace {
// Null while no emulated computer is open.
emulated_computer* g_emulated = nullptr;

// An easy volume of a planned layout: its sectors are those of the region
// it is bound to, read and written through the bound disk.
class planned_volume_handler final : public vol_handler {
public:
    planned_volume_handler() : vol_handler(kLockExclusiveWrite) {}

protected:
    // The range arguments go unused: raw_io takes the region from first_sector and LastSector().
    void on_bound(Fdisk::SimpleDisk* disk, uint64_t, uint64_t) override { disk_ = disk; }
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override {
        if (!disk_ || !buffer) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
        const uint64_t sectors = LastSector() + 1;
        // Compared by subtraction because first + count could wrap. With 100 sectors, first 90
        // passes with count 10 and fails with count 11.
        if (first > sectors || count > sectors - first)
            return Common::Error(COMMON_HERE, Storage::Err::BeyondDevice);
        // Turns a sector of the volume into one of the disk: with first_sector 2048, sector 5
        // becomes 2053.
        return disk_->IoOp(kind, first + first_sector, buffer, count);
    }

private:
    Fdisk::SimpleDisk* disk_ = nullptr;
};
}  // namespace

emulated_computer::emulated_computer(std::unique_ptr<emulated_source> source)
    : source_(std::move(source)) {}

emulated_computer::~emulated_computer() {
    // Covers a computer deleted without release(); the comparison keeps any other instance from
    // clearing the pointer.
    if (g_emulated == this) g_emulated = nullptr;
}

void emulated_computer::release() {
    // Cleared before the base class releases, so that emulated_computer_instance() already answers
    // null meanwhile.
    if (g_emulated == this) g_emulated = nullptr;
    plain_computer::release();
}

bool emulated_computer::open(uint32_t) {
    // A level set earlier is kept; 3 is only the default.
    if (open_level == 0) open_level = 3;
    default_letter_slot = kLetterSlotFatOrNtfs;
    started = 1;
    return true;
}

vol_handler* emulated_computer::make_easy_volume_handler() {
    // Made held for writing, as the mount layer makes its handlers; the
    // bridge lets go of that hold once the handler is bound.
    return new planned_volume_handler();
}

bool emulated_computer::disk_count(uint32_t* count) {
    if (!source_) {
        if (count) *count = 0;
        return false;
    }
    if (count) *count = source_->disk_count();
    return true;
}

stddisk* emulated_computer::make_disk(uint32_t number) {
    bool ok = false;
    auto* d = new emulated_disk(this, number, &ok);
    // The constructor reports failure through ok alone, so the partly filled disk is deleted here.
    if (!ok) {
        delete d;
        return nullptr;
    }
    return d;
}

namespace {

// Where the planned disk's geometry came from: what the disk model's rule
// gives over its first sector (the BIOS data, its table) or the default
// says nothing of the device; any other geometry the source gives is its
// statement of the device (a driver's answer, a machine's report), which
// binds as the driver's does.
Storage::GeometryFrom GeometrySource(Fdisk::SimpleDisk& planned) {
    std::vector<uint8_t> first(512);
    // The buffer holds 512 bytes, so a disk with larger sectors is not read at all. Without a read
    // the rule gets null and length 0.
    const bool read =
        planned.SectorSize() == 512 && !planned.IoOp(Fdisk::SimpleDisk::kRead, 0, first.data(), 1);
    const Storage::OwnGeometry own =
        Storage::DiskGeometry(read ? first.data() : nullptr, read ? first.size() : 0, -1);
    const Fdisk::Geometry& given = planned.GetGeometry();
    const auto same = [&](const Fdisk::Geometry& g) {
        return g.sectors_per_track == given.sectors_per_track && g.max_head == given.max_head;
    };
    // Tested before the default: a geometry equal to both is credited to the rule's own origin.
    if (same(own.geometry)) return own.from;
    if (same(Fdisk::Geometry{})) return Storage::GeometryFrom::Default;
    return Storage::GeometryFrom::Driver;
}

}  // namespace

// ok must not be null. It stays false on each early return and turns true only after the last
// step.
emulated_disk::emulated_disk(emulated_computer* c, uint32_t number, bool* ok)
    : plain_disk(c), platform_(number) {
    *ok = false;
    emulated_source* src = c ? c->source() : nullptr;
    if (!src) return;
    disk_description desc;
    if (!src->describe_disk(number, &desc)) return;
    std::shared_ptr<Fdisk::SimpleDisk> planned = src->planned_disk(number);
    if (!planned) return;
    if (!set_sector_size(planned->SectorSize())) return;
    SetUp(planned->SectorSize(), planned->LastSector(), planned->GetGeometry());
    geometry_from = uint8_t(GeometrySource(*planned));
    bios_number = desc.bios_number;
    has_bios_number = 1;
    set_interface(desc.bus_type, desc.host, desc.bus, desc.target);
    set_model(desc.model, sizeof desc.model);
    // A name filling all 32 bytes is cut to 31, so that reading it as a C string ends inside the
    // array.
    desc.system_name[sizeof desc.system_name - 1] = 0;
    if (desc.system_name[0]) set_system_name(Processor::String::FromUtf8(desc.system_name));
    present = 1;
    *ok = true;
}

bool emulated_disk::block_device(uint32_t* major, uint32_t* minor) const {
    auto* c = static_cast<emulated_computer*>(owner);
    emulated_source* src = c ? c->source() : nullptr;
    return src && src->block_device(platform_, major, minor);
}

bool emulated_disk::is_gone() {
    auto* c = static_cast<emulated_computer*>(owner);
    emulated_source* src = c ? c->source() : nullptr;
    return !src || !src->planned_disk(platform_);
}

Common::Error emulated_disk::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    // Only reads and writes need a buffer; other kinds are passed on with null.
    if ((kind == kRead || kind == kWrite) && !buffer)
        return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    auto* c = static_cast<emulated_computer*>(owner);
    emulated_source* src = c ? c->source() : nullptr;
    // The shared pointer keeps the planned disk alive until IoOp returns, even if the source drops
    // it meanwhile.
    std::shared_ptr<Fdisk::SimpleDisk> planned = src ? src->planned_disk(platform_) : nullptr;
    if (!planned) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    return planned->IoOp(kind, first, buffer, count);
}

emulated_computer* open_emulated_computer(std::unique_ptr<emulated_source> source,
                                          uint32_t options) {
    if (g_emulated) return g_emulated;
    // Noted before the move, which leaves source null. Without a source the computer is registered
    // but not started.
    const bool has_source = source != nullptr;
    g_emulated = new emulated_computer(std::move(source));
    if (has_source) start_computer(g_emulated, options);
    return g_emulated;
}

emulated_computer* emulated_computer_instance() {
    return g_emulated;
}

emulated_source* emulated_source_of(da_computer* c) {
    // Comparing addresses needs no downcast, so any kind of computer may be asked about.
    return c && c == g_emulated ? g_emulated->source() : nullptr;
}

bool is_emulated_computer(const da_computer* c) {
    // The null test keeps a null c from matching while no emulated computer is open.
    return c && c == g_emulated;
}
bool is_local_computer(const da_computer* c) {
    return c && c == local_computer_instance();
}
