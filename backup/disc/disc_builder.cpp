// The disc image builder: plans one session and streams it into the sink.
#include <algorithm>
#include <cstring>
#include <vector>

#include "backup/disc/disc_image.h"
#include "processor/arithmetic.h"
#include "processor/byte_order.h"

namespace Disc {

using Processor::Err::CreateError;
using Processor::Err::DiskFull;
using Processor::Err::NotSupported;
using Processor::Err::WriteError;
namespace Bytes = Processor::Bytes;

// Whole sectors needed for a byte count: with 2048-byte sectors, 2048 bytes take 1, 2049 take 2
// and 0 take none.
static uint64_t RoundUpSectors(uint64_t bytes) {
    return Processor::DivRoundUp(bytes, kSectorBytes);
}
// Adds 160 sectors to what is used and rounds up to a multiple of 16, since 175 is 160 + 15. For
// used = 1000 this gives 1175 / 16 * 16 = 1168. Short sessions are raised to the minimum track.
static uint64_t Track(uint64_t used) {
    return std::max<uint64_t>(kMinTrackSectors, (used + 175) / 16 * 16);
}
// What UDF takes after the file entries, counted before the session is
// planned: the file set, both descriptor sequences, the integrity
// descriptor and part of the anchors (the rest lies in the 160 sectors the
// end of usable space keeps back).
constexpr uint64_t kUdfTailSectors = 131;
// The track of a UDF session whose file entries end before sector f.
static uint64_t UdfTrack(uint64_t f, uint64_t s) {
    // Equals (f - s) + kUdfTailSectors + 160 rounded up to 16, because 34 + 272 = 306 = 131 + 160
    // + 15. The result therefore agrees with the total that ImageSectors and TrackSectors reach;
    // changing one of these constants means changing the others. For f - s = 1000 it is 1296.
    return std::max<uint64_t>(kMinTrackSectors, (f + 34 - s + 272) / 16 * 16);
}

// Sizes a directory whose records take the given lengths: the first sector
// holds "." and ".." (68 bytes), a record that does not fit starts a sector.
static uint64_t DirBytes(const std::vector<uint64_t>& records) {
    uint64_t sectors = 1, used = 68;
    for (uint64_t r : records) {
        // A directory record may not cross a sector boundary. With 2048-byte sectors and 100-byte
        // records, 19 fit behind the first 68 bytes (1968 used) and the twentieth opens a new
        // sector. WriteDirectory places its records by the same rule, so the size found here is
        // exactly the buffer it fills.
        if (used + r > kSectorBytes) {
            ++sectors;
            used = 0;
        }
        used += r;
    }
    return sectors * kSectorBytes;
}

// A UDF growing file is listed in UDF only: the ISO 9660 and Joliet
// directories are written before its size (and its final name) are known,
// and a session in UDF mode is not followed by a correcting one.
static bool Listed(const CDImageFile* child, bool joliet) {
    if (child->GetKind() == Kind::SpecialUdf) return false;
    // An empty ISO name keeps an entry out of the ISO 9660 tree while Joliet still lists it.
    return joliet || !child->iso_name.empty();
}

// Numbers and sizes the directories of both trees. Each vector is the queue of a breadth-first
// walk and also its result, so parents come before their children and the position plus one is the
// directory number that the path tables refer to. Nothing is written, and the walk may be repeated
// whenever names or sizes change.
void CDImageBuilderISO::PlanDirectories(std::vector<CDImageDir*>& joliet,
                                        std::vector<CDImageDir*>& iso) {
    joliet.assign(1, root_.get());
    // The loop goes by index because push_back in the body may reallocate the vector and would
    // invalidate iterators.
    for (size_t i = 0; i < joliet.size(); ++i) {
        CDImageDir* dir = joliet[i];
        dir->joliet_number = uint32_t(i + 1);
        std::vector<uint64_t> records;
        for (auto& [key, child] : dir->children) {
            if (!Listed(child.get(), true)) continue;
            // A file split into several extents needs one record for each, and this count must
            // match the number WriteDirectory emits. The length is the even-rounded formula of
            // Record for a two-byte name: 5 characters give 34 + 10 = 44 bytes.
            for (uint64_t k = 0; k < child->JolietRecords(); ++k)
                records.push_back(34 + 2 * child->name.size());
            if (child->GetKind() == Kind::Dir)
                joliet.push_back(static_cast<CDImageDir*>(child.get()));
        }
        dir->joliet_size = DirBytes(records);
    }
    iso.assign(1, root_.get());
    for (size_t i = 0; i < iso.size(); ++i) {
        CDImageDir* dir = iso[i];
        dir->iso_number = uint32_t(i + 1);
        // Planning runs more than once per session, so entries of an earlier run must go; a
        // growing file may have changed or lost its ISO name since.
        dir->iso_view.clear();
        for (auto& [key, child] : dir->children)
            if (Listed(child.get(), false)) dir->iso_view.emplace(child->iso_name, child.get());
        std::vector<uint64_t> records;
        for (auto& [name, child] : dir->iso_view) {
            // 33 fixed bytes plus the name, rounded up to an even length: names of 8 and of 9
            // bytes both take 42.
            records.push_back((33 + name.size() + 1) / 2 * 2);
            if (child->GetKind() == Kind::Dir) iso.push_back(static_cast<CDImageDir*>(child));
        }
        dir->iso_size = DirBytes(records);
    }
}

// The exact byte length of one path table, before rounding to sectors. The root takes 8 + 1 name
// byte + 1 pad byte = 10; a directory with a 5-letter name takes 14 bytes in ISO 9660 and 18 in
// Joliet. WritePathTable must advance by the same amounts.
static uint64_t PathTableBytes(const std::vector<CDImageDir*>& order, bool joliet) {
    uint64_t bytes = 0;
    for (CDImageDir* dir : order) {
        if (dir == order.front()) {
            bytes += 10;
        } else {
            uint64_t n = joliet ? 2 * dir->name.size() : dir->iso_name.size();
            bytes += (8 + n + 1) / 2 * 2;
        }
    }
    return bytes;
}

uint64_t CDImageBuilderISO::ImageSectors(bool with_data) {
    std::vector<CDImageDir*> joliet, iso;
    PlanDirectories(joliet, iso);
    // 160 is the stretch kept free at the end of usable space; 32 is the 16 blank sectors plus the
    // 16 of descriptors. Each path table counts twice, once per byte order. The sum mirrors the
    // layout in BeginOutput, so a new structure there has to be counted here as well. The growing
    // file's data are left to the caller.
    uint64_t n = 160 + 32 + 2 * RoundUpSectors(PathTableBytes(iso, false)) +
                 2 * RoundUpSectors(PathTableBytes(joliet, true));
    for (CDImageDir* d : iso) n += d->iso_size / kSectorBytes;
    for (CDImageDir* d : joliet) n += d->joliet_size / kSectorBytes;
    if (with_data && boot_loader_) n += 1 + BootSectors();
    // The Joliet order is walked because it reaches each directory, while files without an ISO
    // name would be missed in the other view.
    if (with_data)
        for (CDImageDir* d : joliet)
            for (auto& [key, child] : d->children)
                if (child->GetKind() == Kind::Normal) n += RoundUpSectors(child->size);
    if (udf_) n += UdfEntrySectors() + kUdfTailSectors;
    return n;
}

// Answers the track length the session would take out of the free sectors, or 0 when it does not
// fit, including when a growing file could not get its minimum.
uint64_t CDImageBuilderISO::TrackSectors(uint64_t free) {
    if (Failed() || free < kMinTrackSectors) return 0;
    uint64_t n = ImageSectors(true);
    uint64_t room = free / 16 * 16;
    if (n > room) return 0;
    uint64_t total = n;
    if (growing_) {
        // The check above keeps room - n from wrapping. Since room is a multiple of 16, rounding
        // the total up at the end cannot go past it: free = 5000 gives room 4992, and a growing
        // file may fill up to exactly that.
        uint64_t bytes = std::min(growing_->maximum, (room - n) * kSectorBytes);
        if (bytes < growing_->minimum) return 0;
        total += RoundUpSectors(bytes);
    }
    return std::max<uint64_t>(kMinTrackSectors, (total + 15) / 16 * 16);
}

// The builder's own output passes through here. A sink error becomes the builder's error and later
// calls then do nothing, which lets callers issue a run of writes without checking each. The
// length is narrowed to 32 bits, so one call must stay below 4 GiB.
void CDImageBuilderISO::WriteBytes(const void* bytes, size_t n) {
    if (Failed()) return;
    o_file::WriteExact(sink_, bytes, uint32_t(n));
    if (sink_->Failed()) SetError(sink_->Error());
}

void CDImageBuilderISO::Pad(uint64_t sectors) {
    static const uint8_t zero[kSectorBytes] = {};
    for (uint64_t i = 0; i < sectors && Succeeded(); ++i) WriteBytes(zero, kSectorBytes);
}

// ISO 9660 stores such numbers twice, little-endian first: 1 becomes 01 00 00 00 00 00 00 01.
// Values are cut to 32 bits; BeginOutput refuses discs whose sector numbers would not fit.
static void Both32(uint8_t* p, uint64_t v) {
    Bytes::PutLe32(p, uint32_t(v));
    Bytes::PutBe32(p + 4, uint32_t(v));
}
static void Both16(uint8_t* p, uint16_t v) {
    Bytes::PutLe16(p, v);
    Bytes::PutBe16(p + 2, v);
}

// One directory record; answers its length.
static size_t Record(uint8_t* p, uint64_t extent, uint64_t bytes, const Timestamp& date,
                     uint8_t flags, const uint8_t* name, size_t name_len) {
    // The length is even and has to fit the single byte p[0], which holds for names up to 221
    // bytes. Clearing the whole length first also sets the pad byte behind a name of even length.
    size_t length = (33 + name_len + 1) / 2 * 2;
    std::memset(p, 0, length);
    p[0] = uint8_t(length);
    Both32(p + 2, extent);
    Both32(p + 10, bytes);
    date.ToIso(p + 18);
    p[25] = flags;
    Both16(p + 28, 1);
    p[32] = uint8_t(name_len);
    std::memcpy(p + 33, name, name_len);
    return length;
}

// Builds a directory in memory at its planned size and writes it in one go. Extents and sizes of
// this directory, its parent and its children must be final before the call. The parent is
// dereferenced for the root too, so the root's parent pointer must not be null.
void CDImageBuilderISO::WriteDirectory(CDImageDir* dir, bool joliet) {
    uint64_t bytes = joliet ? dir->joliet_size : dir->iso_size;
    std::vector<uint8_t> data(size_t(bytes), 0);
    CDImageDir* parent = dir->parent;
    uint64_t self = joliet ? dir->joliet_extent : dir->iso_extent;
    uint64_t up = joliet ? parent->joliet_extent : parent->iso_extent;
    uint64_t up_size = joliet ? parent->joliet_size : parent->iso_size;
    const uint8_t dot[1] = {0}, dotdot[1] = {1};
    size_t pos = Record(data.data(), self, bytes, dir->date, 2, dot, 1);
    pos += Record(data.data() + pos, up, up_size, parent->date, 2, dotdot, 1);
    auto put = [&](uint64_t extent, uint64_t size, const CDImageFile* e, uint8_t flags,
                   const std::vector<uint8_t>& name) {
        size_t length = (33 + name.size() + 1) / 2 * 2;
        // Moves a record that would cross the boundary to the next sector: at pos 2000 a 60-byte
        // record goes to 2048. The zeros left behind tell a reader that the sector holds no more
        // records.
        if (pos % kSectorBytes + length > kSectorBytes)
            pos = (pos / kSectorBytes + 1) * kSectorBytes;
        pos += Record(data.data() + pos, extent, size, e->date, flags, name.data(), name.size());
    };
    auto extent_of = [&](const CDImageFile* e) -> uint64_t {
        // File data exist once and both trees point to them; directories are written separately
        // for each tree and so have two extents.
        if (e->GetKind() != Kind::Dir) return e->extent;
        auto d = static_cast<const CDImageDir*>(e);
        return joliet ? d->joliet_extent : d->iso_extent;
    };
    auto size_of = [&](const CDImageFile* e) -> uint64_t {
        // Directories go out before the growing file's data, so its planned size is the only one
        // available here.
        if (e->GetKind() == Kind::Special)
            return static_cast<const CDImageSpecialFile*>(e)->planned;
        if (e->GetKind() != Kind::Dir) return e->size;
        auto d = static_cast<const CDImageDir*>(e);
        return joliet ? d->joliet_size : d->iso_size;
    };
    if (joliet) {
        for (auto& [key, child] : dir->children) {
            if (!Listed(child.get(), true)) continue;
            std::vector<uint8_t> name(child->name.size() * 2);
            for (size_t i = 0; i < child->name.size(); ++i)
                Bytes::PutBe16(name.data() + 2 * i, child->name[i]);
            bool is_dir = child->GetKind() == Kind::Dir;
            uint64_t size = size_of(child.get());
            // A directory or an empty file still needs one record. A file of two and a half times
            // kMaxExtentBytes gets three: two full parts flagged 0x80, meaning more follow, and a
            // last one with the remaining half and flag 0.
            uint64_t n = is_dir || size == 0 ? 1 : Processor::DivRoundUp(size, kMaxExtentBytes);
            for (uint64_t k = 0; k < n; ++k) {
                uint64_t part = k + 1 < n ? kMaxExtentBytes : size - (n - 1) * kMaxExtentBytes;
                uint8_t flags = is_dir ? 2 : (k + 1 < n ? 0x80 : 0);
                put(extent_of(child.get()) + kExtentStrideSectors * k, part, child.get(), flags,
                    name);
            }
        }
    } else {
        for (auto& [iso_name, child] : dir->iso_view) {
            std::vector<uint8_t> name(iso_name.begin(), iso_name.end());
            bool is_dir = child->GetKind() == Kind::Dir;
            // One record carries the whole size here, with no splitting as in Joliet.
            put(extent_of(child), size_of(child), child, is_dir ? 2 : 0, name);
        }
    }
    WriteBytes(data.data(), data.size());
}

// Writes one table in one byte order, padded with zeros to the given sectors. The order must be
// the one PlanDirectories returned, since an entry's position is its directory number, and sectors
// must come from PathTableBytes for the same tree.
void CDImageBuilderISO::WritePathTable(const std::vector<CDImageDir*>& order, bool joliet,
                                       bool big_endian, uint64_t sectors) {
    std::vector<uint8_t> table(size_t(sectors * kSectorBytes), 0);
    size_t pos = 0;
    for (CDImageDir* dir : order) {
        std::vector<uint8_t> name;
        if (dir == order.front()) {
            // The root's name is a single zero byte in both trees, not a two-byte character in
            // Joliet.
            name.push_back(0);
        } else if (joliet) {
            name.resize(dir->name.size() * 2);
            for (size_t i = 0; i < dir->name.size(); ++i)
                Bytes::PutBe16(name.data() + 2 * i, dir->name[i]);
        } else {
            name.assign(dir->iso_name.begin(), dir->iso_name.end());
        }
        uint8_t* p = table.data() + pos;
        p[0] = uint8_t(name.size());
        uint64_t extent = joliet ? dir->joliet_extent : dir->iso_extent;
        uint16_t parent = uint16_t(joliet ? dir->parent->joliet_number : dir->parent->iso_number);
        if (big_endian) {
            Bytes::PutBe32(p + 2, uint32_t(extent));
            Bytes::PutBe16(p + 6, parent);
        } else {
            Bytes::PutLe32(p + 2, uint32_t(extent));
            Bytes::PutLe16(p + 6, parent);
        }
        std::memcpy(p + 8, name.data(), name.size());
        pos += (8 + name.size() + 1) / 2 * 2;
    }
    WriteBytes(table.data(), table.size());
}

// Writes a fixed-width field padded with spaces and without a terminator; longer text is cut. In
// UCS-2, "AB" in 6 bytes becomes 00 41 00 42 00 20. An odd last byte is left untouched.
static void Fill(uint8_t* p, size_t n, const char* text, bool ucs2) {
    size_t len = std::strlen(text);
    if (ucs2) {
        for (size_t i = 0; i + 1 < n; i += 2)
            Bytes::PutBe16(p + i, uint16_t(i / 2 < len ? text[i / 2] : ' '));
    } else {
        for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i < len ? text[i] : ' ');
    }
}

static void DescriptorDate(uint8_t* p, const Timestamp& t) {
    uint8_t iso[7];
    t.ToIso(iso);
    char text[40];
    // Sixteen digits ending in hundredths, always 00: 5 March 2024, 07:08:09 becomes
    // 2024030507080900. The snprintf terminator is not copied; byte 16 takes the last byte of the
    // short ISO date, the offset from GMT.
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u00", unsigned(t.year),
                  unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                  unsigned(t.second));
    std::memcpy(p, text, 16);
    p[16] = iso[6];
}

// Fills exactly 16 sectors: primary descriptor, boot record if any, Joliet descriptor, terminator,
// UDF recognition sequence if any, then blanks. It reads planned_track_, the root's extents and
// the boot catalogue's sector, so these must be set before.
void CDImageBuilderISO::WriteDescriptors(uint64_t s, uint64_t p_bytes, uint64_t j_bytes,
                                         uint64_t l_iso, uint64_t l_joliet, uint64_t p_sectors,
                                         uint64_t j_sectors) {
    (void)s;
    for (int pass = 0; pass < 2; ++pass) {
        bool joliet = pass == 1;
        uint8_t d[kSectorBytes] = {};
        d[0] = joliet ? 2 : 1;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
        Fill(d + 8, 32, "", joliet);
        Fill(d + 40, 32, joliet ? "Qorvane Media" : "QORVANE_MEDIA", joliet);
        Both32(d + 80, planned_track_);
        // The escape sequence that marks a supplementary descriptor as Joliet, UCS-2 level 3.
        if (joliet) std::memcpy(d + 88, "%/E", 3);
        Both16(d + 120, 1);
        Both16(d + 124, 1);
        Both16(d + 128, kSectorBytes);
        Both32(d + 132, joliet ? j_bytes : p_bytes);
        uint64_t l = joliet ? l_joliet : l_iso;
        // The big-endian path table lies directly behind the little-endian one, as BeginOutput
        // writes them.
        uint64_t m = l + (joliet ? j_sectors : p_sectors);
        Bytes::PutLe32(d + 140, uint32_t(l));
        Bytes::PutBe32(d + 148, uint32_t(m));
        const uint8_t root_name[1] = {0};
        Record(d + 156, joliet ? root_->joliet_extent : root_->iso_extent,
               joliet ? root_->joliet_size : root_->iso_size, root_->date, 2, root_name, 1);
        d[156] = 34;
        Fill(d + 190, 128, "", joliet);
        Fill(d + 318, 128, "", joliet);
        Fill(d + 446, 128, "", joliet);
        Fill(d + 574, 128, "", joliet);
        Fill(d + 702, 37, "", joliet);
        Fill(d + 739, 37, "", joliet);
        Fill(d + 776, 37, "", joliet);
        if (joliet) d[812] = 0;  // a UCS-2 field of odd length ends in a zero byte
        DescriptorDate(d + 813, root_->date);
        DescriptorDate(d + 830, root_->date);
        // Sixteen '0' digits and a zero offset mean that no expiration date is given.
        std::memset(d + 847, '0', 16);
        d[863] = 0;
        DescriptorDate(d + 864, root_->date);
        d[881] = 1;
        Fill(d + 883, 512, "", false);
        WriteBytes(d, kSectorBytes);
        // El Torito expects the boot record in the second descriptor sector, sector 17 of the
        // disc, so it goes out right after the primary descriptor and before the Joliet one.
        if (!joliet && boot_loader_) {
            uint8_t b[kSectorBytes] = {};
            std::memcpy(b + 1, "CD001", 5);
            b[6] = 1;
            std::memcpy(b + 7, "EL TORITO SPECIFICATION", 23);
            Bytes::PutLe32(b + 71, uint32_t(boot_catalogue_));
            WriteBytes(b, kSectorBytes);
        }
    }
    uint8_t t[kSectorBytes] = {};
    t[0] = 255;
    std::memcpy(t + 1, "CD001", 5);
    t[6] = 1;
    WriteBytes(t, kSectorBytes);
    uint64_t used = boot_loader_ ? 4 : 3;
    if (udf_) {
        // UDF readers look for these three identifiers in this order, one per sector, behind the
        // ISO 9660 descriptors.
        for (const char* id : {"BEA01", "NSR02", "TEA01"}) {
            uint8_t v[kSectorBytes] = {};
            std::memcpy(v + 1, id, 5);
            v[6] = 1;
            WriteBytes(v, kSectorBytes);
        }
        used += 3;
    }
    Pad(16 - used);
}

// Lays out the whole session from sector s to the limit c, then writes it in the same order. Size
// checks come before the first byte, so a session that does not fit leaves the sink untouched.
// Without a growing file the session is closed here; with one it stays open for Write until
// FinishGrowingFile.
void CDImageBuilderISO::BeginOutput(o_file* sink, uint64_t s, uint64_t c) {
    if (Failed()) return;
    if (!sink) return RecordError(COMMON_HERE, WriteError);
    if (sink->Failed()) return SetError(sink->Error());
    if (c < s + kMinTrackSectors) return RecordError(COMMON_HERE, DiskFull);
    // Firmware looks for the boot record of the disc's first session only.
    if (boot_loader_ && s != 0) return RecordError(COMMON_HERE, CreateError);
    // Extents and sizes are 32-bit fields: a larger disc is refused, not cut.
    if (c > 0xFFFFFFFFu) return RecordError(COMMON_HERE, NotSupported);
    // The end of usable space: the length cut to a multiple of 16, less 160. For s = 0 and c =
    // 10000 it is 9840. With s = 0 the subtraction wraps, and the unsigned addition brings it
    // back.
    uint64_t e_end = s - 160 + (c - s) / 16 * 16;
    std::vector<CDImageDir*> joliet, iso;
    PlanDirectories(joliet, iso);
    uint64_t p_bytes = PathTableBytes(iso, false), j_bytes = PathTableBytes(joliet, true);
    uint64_t p = RoundUpSectors(p_bytes), j = RoundUpSectors(j_bytes);
    uint64_t next = s + 32 + 2 * p;
    // Extents are assigned to both trees before anything is written, because directory records
    // point forward to children as well as back to parents.
    for (CDImageDir* d : iso) {
        d->iso_extent = next;
        next += d->iso_size / kSectorBytes;
    }
    uint64_t l_joliet = next;
    next += 2 * j;
    for (CDImageDir* d : joliet) {
        d->joliet_extent = next;
        next += d->joliet_size / kSectorBytes;
    }
    uint64_t reserve = 0;
    // Taken at this point, next - s covers only the descriptors, path tables and directories, not
    // the boot image or file data.
    if (growing_ && !udf_) reserve = 6902 + (s == 0 ? 4500 : 0) + Track(next - s);
    if (boot_loader_) {
        boot_catalogue_ = next;
        boot_extent_ = next + 1;
        next += 1 + BootSectors();
    }
    for (CDImageDir* d : joliet)
        for (auto& [key, child] : d->children)
            if (child->GetKind() == Kind::Normal) {
                // Extents follow the order in which WriteData is called on the directories below;
                // a different order in either place would make records point at the wrong data. An
                // empty file gets an extent but takes no sectors.
                child->extent = next;
                next += RoundUpSectors(child->size);
            }
    // The data end here; UDF's file entries and descriptors follow them
    // (after the growing file's data).
    const uint64_t data_end = next;
    if (udf_ && !UdfFits()) return RecordError(COMMON_HERE, NotSupported);
    const uint64_t udf_entries = udf_ ? UdfEntrySectors() : 0;
    if (udf_) next += udf_entries + kUdfTailSectors;
    // Past this check e_end - end cannot wrap.
    if (next > e_end) return RecordError(COMMON_HERE, DiskFull);
    uint64_t end = next;
    if (growing_) {
        uint64_t room = (e_end - end) * kSectorBytes;
        growing_->planned = std::min(growing_->maximum, room);
        if (growing_->planned < growing_->minimum) return RecordError(COMMON_HERE, DiskFull);
        growing_->SetSize(growing_->planned);
        growing_->extent = data_end;
        growing_->written = 0;
        growing_->fill_threshold = 0;
        // The threshold is one byte more than fits while the reserve stays free: with 5000 sectors
        // left and a reserve of 1000 it is 4000 * 2048 + 1 = 8192001. It stays 0 when the reserve
        // does not fit. In UDF mode the reserve is 0, so the threshold lies just above the room.
        if (udf_ || (s + Track(end - s) + reserve <= c && e_end >= end + reserve))
            growing_->fill_threshold = (e_end - end - reserve) * kSectorBytes + 1;
        // A growing file too large for one ISO record is listed in Joliet only.
        growing_->iso_name =
            growing_->planned > kMaxExtentBytes
                ? std::string()
                : DeriveIsoName(growing_->name, false, !growing_->parent->iso_name.empty(),
                                growing_->parent->depth + 1);
        // The ISO view was planned before the size was known.
        PlanDirectories(joliet, iso);
        next = end + RoundUpSectors(growing_->planned);
    }
    if (udf_) {
        planned_track_ = UdfTrack(
            data_end + (growing_ ? RoundUpSectors(growing_->planned) : 0) + udf_entries, s);
    } else {
        planned_track_ = Track(next - s);
        if (growing_) {
            // The recorded volume space covers the growing file's planned room.
            planned_track_ = std::max(planned_track_, next - s);
        }
    }
    sink_ = sink;
    session_start_ = s;
    // From here the order of writes must repeat the order in which extents were given out, since
    // nothing seeks.
    Pad(16);
    WriteDescriptors(s, p_bytes, j_bytes, s + 32, l_joliet, p, j);
    WritePathTable(iso, false, false, p);
    WritePathTable(iso, false, true, p);
    for (CDImageDir* d : iso) WriteDirectory(d, false);
    WritePathTable(joliet, true, false, j);
    WritePathTable(joliet, true, true, j);
    for (CDImageDir* d : joliet) WriteDirectory(d, true);
    if (boot_loader_) WriteBoot();
    for (CDImageDir* d : joliet) {
        if (Failed()) break;
        d->WriteData(sink_);
        if (sink_->Failed()) SetError(sink_->Error());
    }
    // Sectors written so far, counted from the session start; Close and FinishGrowingFile go on
    // from this figure.
    track_ = data_end - s;
    if (Failed()) return;
    if (growing_) {
        // Handing over the sink is what opens the growing file: Write refuses and
        // FinishGrowingFile does nothing while it is null.
        growing_->sink = sink_;
        return;
    }
    if (udf_) track_ = planned_track_ = WriteUdf(data_end);
    Close();
}

// Takes ownership of both streams, and only after the checks pass. The loader must be a non-empty
// whole number of sectors; the image may be empty. A second call before the boot image has been
// written is an error.
void CDImageBuilderISO::SetBootImage(std::unique_ptr<si_file> loader,
                                     std::unique_ptr<si_file> image) {
    if (Failed()) return;
    if (boot_loader_ || !loader || !image) return RecordError(COMMON_HERE, CreateError);
    const int64_t l = loader->GetSize(), i = image->GetSize();
    if (loader->Failed()) return SetError(loader->Error());
    if (image->Failed()) return SetError(image->Error());
    if (l <= 0 || l % kSectorBytes != 0 || i < 0) return RecordError(COMMON_HERE, CreateError);
    boot_loader_bytes_ = uint64_t(l);
    boot_image_bytes_ = uint64_t(i);
    boot_loader_ = std::move(loader);
    boot_image_ = std::move(image);
    dirty_ = true;
}

uint64_t CDImageBuilderISO::BootSectors() const {
    return boot_loader_bytes_ / kSectorBytes + RoundUpSectors(boot_image_bytes_);
}

// Writes the catalogue sector, the loader and the image, in the order BeginOutput reserved them.
void CDImageBuilderISO::WriteBoot() {
    uint8_t c[kSectorBytes] = {};
    // Validation entry: header 1, platform 0, the checksum that makes the
    // entry's words sum to zero, key bytes 0x55 0xAA.
    c[0] = 1;
    c[30] = 0x55;
    c[31] = 0xAA;
    uint32_t sum = 0;
    // Bytes 28 and 29 are still zero while summing. The words 0x0001 and 0xAA55 add up to 0xAA56,
    // so the checksum is 0x55AA and the total becomes 0x10000, zero in 16 bits.
    for (int i = 0; i < 32; i += 2) sum += Bytes::GetLe16(c + i);
    Bytes::PutLe16(c + 28, uint16_t(0x10000 - (sum & 0xFFFF)));
    // Default entry: bootable, no emulation, load segment 0, four sectors.
    c[32] = 0x88;
    Bytes::PutLe16(c + 38, 4);
    Bytes::PutLe32(c + 40, uint32_t(boot_extent_));
    WriteBytes(c, kSectorBytes);
    uint8_t sector[kSectorBytes];
    boot_loader_->Rewind();
    for (uint64_t k = 0; k < boot_loader_bytes_ / kSectorBytes && Succeeded(); ++k) {
        i_file::ReadExact(boot_loader_.get(), sector, kSectorBytes);
        if (boot_loader_->Failed()) return SetError(boot_loader_->Error());
        // The loader's first sector receives the loader's own position on the disc, which is known
        // only once the session is laid out.
        if (k == 0) Bytes::PutLe32(sector + 12, uint32_t(boot_extent_));
        WriteBytes(sector, kSectorBytes);
    }
    CDImageNormalFile image(std::move(boot_image_));
    image.size = boot_image_bytes_;
    if (Succeeded()) image.WriteData(sink_);
    if (sink_->Failed() && Succeeded()) SetError(sink_->Error());
    // The boot image belongs to the first session only.
    boot_loader_.reset();
    // With the loader gone and the sizes at 0, BootSectors answers 0 and later plans contain no
    // boot record.
    boot_loader_bytes_ = boot_image_bytes_ = 0;
}

// Pads to the planned track, flushes and lets go of the sink, which is not deleted. It also runs
// after a failure: padding then does nothing, and dirty_ keeps its value.
void CDImageBuilderISO::Close() {
    if (track_ < planned_track_) Pad(planned_track_ - track_);
    track_ = std::max(track_, planned_track_);
    sink_->Flush();
    if (sink_->Failed() && Succeeded()) SetError(sink_->Error());
    if (Succeeded()) dirty_ = false;
    sink_ = nullptr;
}

void CDImageBuilderISO::Write(const void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (Failed()) return;
    if (!growing_ || !growing_->sink) return RecordError(COMMON_HERE, NotSupported);
    uint64_t left = growing_->planned - growing_->written;
    // Data beyond the planned size are not an error but are cut, and count tells how much was
    // taken: planned 1000, written 900 and size 300 give 100. Once the file is full, count is 0.
    uint32_t n = uint32_t(std::min<uint64_t>(size, left));
    if (n == 0) return;
    WriteBytes(buffer, n);
    if (Failed()) return;
    growing_->written += n;
    count = n;
}

// Ends the session that BeginOutput left open and turns the growing file into an ordinary entry of
// the tree. After a failed write the steps still run, so the sink is released.
void CDImageBuilderISO::FinishGrowingFile() {
    if (Failed() || !growing_ || !growing_->sink) return;
    CDImageSpecialFile* g = growing_;
    bool exact = g->written == g->planned;
    uint64_t tail = g->written % kSectorBytes;
    // Fills the last sector: 5000 bytes leave a tail of 904, so 1144 zeros follow and the file
    // takes 3 sectors.
    if (tail) {
        std::vector<uint8_t> zero(kSectorBytes - tail, 0);
        WriteBytes(zero.data(), zero.size());
    }
    track_ += RoundUpSectors(g->written);
    // UDF lists the growing file at the size it reached.
    if (udf_ && Succeeded()) track_ = WriteUdf(session_start_ + track_);
    // The directories already written list the planned size; only when it
    // was reached do they match the tree.
    auto old = std::make_unique<CDImageOldFile>();
    old->name = g->name;
    // Its ISO name follows the size it reached (a later session may list a
    // file planned too large for one ISO record).
    old->iso_name =
        DeriveIsoName(g->name, false, !g->parent->iso_name.empty(), g->parent->depth + 1);
    old->SetSize(g->written);
    old->extent = g->extent;
    old->udf_entry = g->udf_entry;
    old->date = g->date;
    // The parent is saved and the fields are copied before Take removes the entry, as g must not
    // be used afterwards.
    CDImageDir* dir = g->parent;
    dir->Take(g->name);
    growing_ = nullptr;
    dir->Put(std::move(old));
    // The volume space recorded in the descriptors counts the planned room;
    // what is padded now is only up to the track the data need.
    planned_track_ = udf_ ? track_ : Track(track_);
    Close();
    // UDF lists the written size; the ISO 9660 directories the planned one.
    if (!exact && !udf_) dirty_ = true;
}

}  // namespace Disc
