// The disk model's partition-table walk as a disk's opening runs it: the
// computer's first update (walk, refresh, saved copy of the tree, folding
// walk, free regions), planned changes discarded and accepted (the tree read
// again by a folding walk), the re-read after a change of the device, and
// the services that compare, copy and measure the tree. Then every table is
// marked dirty and written back.
//
// Input: one byte of options, then the disk image.
//   bit 0     sector size 4096 (else 512)
//   bits 1-2  geometry: 63/255 heads, 63/16, 32/64 (six-bit heads), 1/1
//   bits 3-4  disk size: the image, 64 MiB, 3 TiB, or 2^32 sectors exactly
//             (sectors past the image read as zeros)
//   bit 5     geometry inferred from the MBR's entries, as for a disk the
//             BIOS does not describe
//
// The seeds are images sfdisk made (primaries; an extended chain of three
// logical partitions, and the same chain with its first record emptied in
// place; the chain on 4096-byte sectors; a GPT's protective MBR and header;
// a dynamic disk's MBR), cut after their last table sector, each behind its
// option byte.
//
// Whatever the bytes: opening and re-reading write nothing; a tree with a
// broken table is never written; only table sectors are written; and the
// tables written back read as the same partitions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "storage/bios_numbering.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/holder_tree.h"
#include "storage/partition_refresh.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"

namespace {

struct Options {
    uint32_t sector_size = 512;
    uint8_t sectors_per_track = 63;
    uint8_t max_head = 254;
    uint64_t sectors = 0;  // 0: as many as the image fills
    bool infer_geometry = false;
};

Options OptionsOf(uint8_t b) {
    Options o;
    o.sector_size = (b & 1) ? 4096 : 512;
    static const uint8_t kGeometry[4][2] = {{63, 254}, {63, 15}, {32, 63}, {1, 0}};
    o.sectors_per_track = kGeometry[(b >> 1) & 3][0];
    o.max_head = kGeometry[(b >> 1) & 3][1];
    switch ((b >> 3) & 3) {
        case 1:
            o.sectors = (64ull << 20) / o.sector_size;
            break;
        case 2:
            o.sectors = (3ull << 40) / o.sector_size;
            break;
        case 3:
            o.sectors = 1ull << 32;
            break;
        default:
            break;
    }
    o.infer_geometry = (b & 0x20) != 0;
    return o;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "structure_walk_fuzz: %s\n", what);
    std::abort();
}

// A disk whose first sectors are the image and whose other sectors read as
// zeros; every write is recorded.
class image_disk : public plain_disk {
public:
    image_disk(da_computer* owner, std::vector<uint8_t> image, const Options& o)
        : plain_disk(owner), data(std::move(image)) {
        set_sector_size(o.sector_size);
        data.resize((data.size() + o.sector_size - 1) / o.sector_size * o.sector_size);
        uint64_t sectors = o.sectors ? o.sectors : data.size() / o.sector_size;
        if (sectors == 0) sectors = 1;
        SetUp(o.sector_size, sectors - 1, Fdisk::Geometry{o.sectors_per_track, o.max_head, 0});
        present = 1;
    }
    uint32_t platform_number() const override { return 1; }
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override {
        if (kind == kReread) return Common::Error();
        if (kind != kRead && kind != kWrite)
            return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
        if (first > LastSector() || count > SectorCount() - first)
            return Common::Error(COMMON_HERE, Storage::Err::BeyondDevice);
        auto* bytes = static_cast<uint8_t*>(buffer);
        const uint64_t ss = SectorSize();
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = (first + i) * ss;
            if (kind == kWrite) {
                written.push_back(first + i);
                if (at + ss > data.size()) data.resize(size_t(at + ss));
                std::memcpy(data.data() + at, bytes + i * ss, ss);
            } else if (at + ss <= data.size()) {
                std::memcpy(bytes + i * ss, data.data() + at, ss);
            } else {
                std::memset(bytes + i * ss, 0, ss);
            }
        }
        return Common::Error();
    }

    std::vector<uint8_t> data;
    std::vector<uint64_t> written;
};

class image_computer : public plain_computer {
public:
    image_computer(std::vector<uint8_t> image, const Options& o)
        : image_(std::move(image)), options_(o) {}
    bool open(uint32_t) override {
        open_level = 3;
        return true;
    }
    bool scan_disks(uint32_t options) override { return scan_disks_plain(options); }
    bool disk_count(uint32_t* count) override {
        *count = 1;
        return true;
    }
    stddisk* make_disk(uint32_t n) override {
        if (n != 1) return nullptr;
        auto* d = new image_disk(this, image_, options_);
        if (options_.infer_geometry) Bios::InferGeometryFromMbr(d);
        return d;
    }
    image_disk* disk() { return static_cast<image_disk*>(find_disk_by_platform(this, 1)); }

private:
    std::vector<uint8_t> image_;
    Options options_;
};

// The partitions in walk order, as the tests describe them.
std::vector<std::string> Layout(plain_disk* d) {
    std::vector<std::string> out;
    structure_walk w(d, kWalkQuiet);
    for (bool ok = w.start(); ok; ok = w.advance()) {
        holder* h = w.current();
        if (!h || h->is_table()) continue;
        char b[80];
        std::snprintf(b, sizeof b, "%llu:%llu:%02x:%u", (unsigned long long)h->start,
                      (unsigned long long)h->size, h->type(), h->hiding_kind());
        out.push_back(b);
    }
    return out;
}

bool IsTableSector(plain_disk* d, uint64_t s) {
    bool found = false;
    for_each_in_tree(d->root, [&](holder* h) {
        if (h->is_table() && h->start == s) found = true;
    });
    return found;
}

uint64_t Consume(plain_disk* d, da_computer* c) {
    uint64_t sum = has_broken_tables(d) ? 1 : 0;
    for (holder* h = d->holders.first; h; h = h->next)
        sum += h->start + h->size + is_creatable(h) + h->number(0) + h->letter(0);
    for (const area& a : outside_areas(d, true, false)) sum += a.start + a.length;
    for (const area& a : outside_areas(d, false, true)) sum += a.start + a.length;
    sum += StructureUnchanged(d);
    holder* copy = CopyHolderTree(d, d, d->root_cell());
    delete_tree(copy);
    sum += c->any_disk_creatable;
    return sum;
}

volatile uint64_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Options o = OptionsOf(data[0]);
    std::vector<uint8_t> image(data + 1, data + size);

    // Opening.
    auto* c = new image_computer(image, o);
    start_computer(c, 0);
    image_disk* d = c->disk();
    if (!d) Fail("the disk was not made");
    if (!d->written.empty()) Fail("opening the disk wrote to it");
    uint64_t sum = Consume(d, c);

    // Planned changes (none) discarded and accepted: the tree comes from the
    // saved copy, then from the disk again, through folding walks.
    d->save_structure();
    discard_planned_changes();
    if (!d->written.empty()) Fail("discarding planned changes wrote to the disk");
    d->save_structure();
    accept_planned_changes();
    if (!d->written.empty()) Fail("accepting planned changes wrote to the disk");
    sum += Consume(d, c);

    // The device changed (to the same bytes): read again and compare.
    d->save_structure();
    d->reread_structure();
    refresh_partitions(c, kWalkFold, nullptr);
    if (!d->written.empty()) Fail("re-reading the disk wrote to it");
    sum += Consume(d, c);
    const std::vector<std::string> before = Layout(d);
    const bool broken = has_broken_tables(d);

    // Every table written back.
    for_each_in_tree(d->root, [](holder* h) {
        if (h->is_table()) h->set_dirty(true);
    });
    Common::Error e;
    refresh_partitions(c, kWalkWrite, d, &e);
    if (broken && !d->written.empty()) Fail("a disk with a broken table was written");
    for (uint64_t s : d->written)
        if (!IsTableSector(d, s)) Fail("a sector that holds no table was written");
    const bool wrote = !d->written.empty() && !e;
    const std::vector<uint8_t> after = d->data;
    c->release();

    if (wrote) {
        auto* again = new image_computer(after, o);
        start_computer(again, 0);
        image_disk* d2 = again->disk();
        if (!d2) Fail("the disk was not made again");
        const std::vector<std::string> reread = Layout(d2);
        if (reread != before) {
            for (const std::string& p : before) std::fprintf(stderr, "before: %s\n", p.c_str());
            for (const std::string& p : reread) std::fprintf(stderr, "after:  %s\n", p.c_str());
            Fail("the tables written back read as other partitions");
        }
        again->release();
    }
    g_sink = sum;
    return 0;
}
