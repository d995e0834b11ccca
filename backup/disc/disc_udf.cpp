// UDF 1.02 structures of a disc session, written after its data, and the
// import of a previous session's UDF tree. The partition starts at absolute
// sector 16, so logical block n is sector n + 16 and every file of every
// session, the ISO 9660 structures included, lies inside it.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "backup/disc/disc_image.h"
#include "processor/arithmetic.h"
#include "processor/byte_order.h"

namespace Disc {

using Processor::Err::Corrupted;
namespace Bytes = Processor::Bytes;

namespace {

constexpr uint64_t kPartitionStart = 16;
// One short allocation descriptor holds at most this much; a larger file
// takes several, each starting this many blocks after the one before.
constexpr uint64_t kMaxShortAdBytes = 0x3FFFF800;
// 0x3FFFF800 bytes are 524287 blocks of 2048. It is the largest multiple of a sector that fits the
// 30-bit length of a descriptor.
constexpr uint64_t kShortAdStrideBlocks = kMaxShortAdBytes / kSectorBytes;
constexpr uint16_t kRevision = 0x0102;

// The values stand on the disc. The place a tag records is an absolute sector for the volume
// structures, 1 to 9, and a logical block of the partition for 256 and above.
enum : uint16_t {
    kTagPrimary = 1,
    kTagAnchor = 2,
    kTagImplementationUse = 4,
    kTagPartition = 5,
    kTagLogicalVolume = 6,
    kTagUnallocated = 7,
    kTagTerminating = 8,
    kTagIntegrity = 9,
    kTagFileSet = 256,
    kTagIdentifier = 257,
    kTagFileEntry = 261,
};

// ImportUdf accepts only discs that carry this identifier, so a changed value shuts out the
// sessions written before. EntityId keeps at most 23 characters of it.
const char kImplementation[] = "*Qorvane";
const char kDomain[] = "*OSTA UDF Compliant";
const char kVolumeName[] = "Qorvane Media";

uint64_t RoundUpSectors(uint64_t bytes) {
    return Processor::DivRoundUp(bytes, kSectorBytes);
}

// The sector must be at least 16, or the subtraction wraps: sector 10 would give 0xFFFFFFFA.
// UdfFits refuses trees whose file data start below that.
uint32_t Block(uint64_t sector) {
    return uint32_t(sector - kPartitionStart);
}

// CRC-16 with the CCITT polynomial and initial value 0, as the tags use.
uint16_t Crc16(const uint8_t* p, size_t n) {
    // Works bit by bit, highest bit first, with no final inversion. The text "123456789" gives
    // 0x31C3, and no bytes at all give 0.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = uint16_t(crc ^ (uint16_t(p[i]) << 8));
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

uint8_t TagChecksum(const uint8_t* d) {
    uint8_t sum = 0;
    // Byte 4 holds the checksum itself and is left out, so the sum is the same before and after it
    // is stored.
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = uint8_t(sum + d[i]);
    return sum;
}

// Fills the tag of a descriptor whose body after the tag is `crc_length`
// bytes; the body must be complete.
void Tag(uint8_t* d, uint16_t ident, uint64_t location, uint16_t crc_length = 496) {
    Bytes::PutLe16(d, ident);
    Bytes::PutLe16(d + 2, 2);
    d[5] = 0;
    Bytes::PutLe16(d + 6, 1);
    Bytes::PutLe16(d + 8, Crc16(d + 16, crc_length));
    Bytes::PutLe16(d + 10, crc_length);
    Bytes::PutLe32(d + 12, uint32_t(location));
    // The checksum comes last because it covers the CRC, its length and the location written
    // above. The default CRC length 496 is a 512-byte descriptor less its 16-byte tag.
    d[4] = TagChecksum(d);
}

// A tag that reads as the descriptor it claims to be, at its own place,
// with its checksum and CRC over bytes that lie inside `avail`.
bool TagValid(const uint8_t* d, size_t avail, uint16_t ident, uint64_t location) {
    // The length check comes first, since the fields are read only when 16 bytes are there. The
    // recorded location has to match the place read from, which catches an old descriptor copied
    // or left elsewhere.
    if (avail < 16 || Bytes::GetLe16(d) != ident || Bytes::GetLe32(d + 12) != location)
        return false;
    const uint16_t version = Bytes::GetLe16(d + 2);
    if ((version != 2 && version != 3) || TagChecksum(d) != d[4]) return false;
    const uint16_t length = Bytes::GetLe16(d + 10);
    if (size_t(16) + length > avail) return false;
    return Crc16(d + 16, length) == Bytes::GetLe16(d + 8);
}

// A d-string with compression identifier 8: the characters, zero padding,
// the used length last.
void DString(uint8_t* p, size_t field, const char* text) {
    // Two bytes of the field are kept back, for the compression identifier and the used length.
    // The 16-digit set identifier in a field of 128 puts 17 into the last byte: the digits and the
    // identifier byte. An empty text leaves the whole field zero.
    const size_t n = std::min(std::strlen(text), field - 2);
    std::memset(p, 0, field);
    if (n == 0) return;
    p[0] = 8;
    std::memcpy(p + 1, text, n);
    p[field - 1] = uint8_t(n + 1);
}

void Charspec(uint8_t* p) {
    std::memset(p, 0, 64);
    std::memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

// An entity identifier; a revision goes into the suffix (with the domain
// flags for the domain identifier).
void EntityId(uint8_t* p, const char* id, uint16_t revision = 0, uint8_t domain_flags = 0) {
    std::memset(p, 0, 32);
    std::memcpy(p + 1, id, std::min<size_t>(std::strlen(id), 23));
    if (revision) Bytes::PutLe16(p + 24, revision);
    p[26] = domain_flags;
}

// The rest of the 23-byte identifier must be zero, so a longer identifier with the same beginning
// does not match. The suffix is not compared; the caller checks the revision where it matters.
bool EntityIs(const uint8_t* p, const char* id) {
    const size_t n = std::strlen(id);
    if (std::memcmp(p + 1, id, n) != 0) return false;
    for (size_t i = 1 + n; i < 24; ++i)
        if (p[i] != 0) return false;
    return true;
}

void Stamp(uint8_t* p, const Timestamp& t) {
    Bytes::PutLe16(p, t.type_zone);
    Bytes::PutLe16(p + 2, t.year);
    p[4] = t.month;
    p[5] = t.day;
    p[6] = t.hour;
    p[7] = t.minute;
    p[8] = t.second;
    p[9] = p[10] = p[11] = 0;
}

// Takes the fields as recorded, without range checks, and leaves out the three bytes below the
// second. The zone keeps its raw form, so the unknown mark survives a round trip.
Timestamp StampOf(const uint8_t* p) {
    Timestamp t;
    t.type_zone = Bytes::GetLe16(p);
    t.year = Bytes::GetLe16(p + 2);
    t.month = p[4];
    t.day = p[5];
    t.hour = p[6];
    t.minute = p[7];
    t.second = p[8];
    return t;
}

// Fills 10 of the descriptor's 16 bytes, with partition reference 0. The last six belong to the
// implementation and must already be zero in the caller's buffer.
void LongAd(uint8_t* p, uint32_t length, uint32_t block) {
    Bytes::PutLe32(p, length);
    Bytes::PutLe32(p + 4, block);
    Bytes::PutLe16(p + 8, 0);
}

// 38 fixed bytes, one compression byte and two for each character, rounded up to a multiple of 4.
// "a.txt" takes 49 and so 52. This must agree with the length computed in WriteUdf, whose buffer
// is sized by these sums.
uint64_t IdentifierBytes(const CDImageFile* child) {
    return (38 + 1 + 2 * child->name.size() + 3) / 4 * 4;
}

uint64_t IdentifierAreaBytes(const CDImageDir* dir) {
    // The area starts with the nameless parent identifier: 38 bytes rounded up to 40.
    uint64_t bytes = 40;
    for (auto& [key, child] : dir->children) bytes += IdentifierBytes(child.get());
    return bytes;
}

// An old file that already has a file entry on the disc keeps it and costs only its identifier. An
// old file read from Joliet has udf_entry 0 and gets an entry now; an added file and the growing
// file get one too.
bool NeedsEntry(const CDImageFile* child) {
    return child->GetKind() != Kind::Old || child->udf_entry == 0;
}

// The data size of a file entry's file: a growing file counts what was
// written.
uint64_t DataBytes(const CDImageFile* e) {
    if (e->GetKind() == Kind::SpecialUdf || e->GetKind() == Kind::Special)
        return static_cast<const CDImageSpecialFile*>(e)->written;
    return e->size;
}

// The part of a file entry both kinds share; `ads` bytes of allocation
// descriptors follow at 176.
void FileEntry(uint8_t* fe, const CDImageFile* e, uint8_t file_type, uint16_t links, uint64_t bytes,
               uint64_t unique, uint32_t ads) {
    // Leaves the tag and the descriptors to the caller, who must store the descriptors first and
    // call Tag last, since the CRC covers them. The extended attribute length at 168 stays 0, so
    // the descriptors start right at 176.
    std::memset(fe, 0, kSectorBytes);
    Bytes::PutLe16(fe + 20, 4);  // strategy 4
    Bytes::PutLe16(fe + 24, 1);  // one entry
    fe[27] = file_type;
    Bytes::PutLe16(fe + 34, 0);  // short allocation descriptors
    Bytes::PutLe32(fe + 36, 0xFFFFFFFF);
    Bytes::PutLe32(fe + 40, 0xFFFFFFFF);
    Bytes::PutLe16(fe + 48, links);
    Bytes::PutLe64(fe + 56, bytes);
    Bytes::PutLe64(fe + 64, RoundUpSectors(bytes));
    Stamp(fe + 72, e->date);
    Stamp(fe + 84, e->date);
    Stamp(fe + 96, e->date);
    EntityId(fe + 128, kImplementation);
    Bytes::PutLe64(fe + 160, unique);
    Bytes::PutLe32(fe + 172, ads);
}

}  // namespace

// Counts by the same rules as the placement pass in WriteUdf, and the two must change together. A
// directory with 30 new files named like "a.txt" has an area of 40 + 30 * 52 = 1600 bytes: one
// sector for it, one for the directory's entry and 30 for the files make 32.
uint64_t CDImageBuilderISO::UdfEntrySectors() {
    std::vector<CDImageDir*> joliet, iso;
    PlanDirectories(joliet, iso);
    uint64_t n = 0;
    for (CDImageDir* dir : joliet) {
        n += 1 + RoundUpSectors(IdentifierAreaBytes(dir));
        for (auto& [key, child] : dir->children)
            if (child->GetKind() != Kind::Dir && NeedsEntry(child.get())) ++n;
    }
    return n;
}

// A negative answer means that a field would be cut or a block number would wrap, so WriteUdf must
// not run on such a tree. An empty file passes with any extent, because it gets no descriptor.
bool CDImageBuilderISO::UdfFits() {
    std::vector<CDImageDir*> joliet, iso;
    PlanDirectories(joliet, iso);
    for (CDImageDir* dir : joliet) {
        uint64_t subdirs = 0;
        for (auto& [key, child] : dir->children) {
            if (child->GetKind() == Kind::Dir) {
                ++subdirs;
                continue;
            }
            // A file's data must lie inside the partition (an earlier
            // session's file read from Joliet might not).
            if (DataBytes(child.get()) != 0 && child->GetKind() != Kind::SpecialUdf &&
                child->extent < kPartitionStart)
                return false;
        }
        // The link count is 16-bit; the identifier area one short
        // descriptor (30-bit length).
        if (1 + subdirs > 0xFFFF || IdentifierAreaBytes(dir) >= (1u << 30)) return false;
    }
    return true;
}

// The sink must stand at `at` when this is called: nothing seeks, so the positions handed out in
// the first pass are true only if the second writes the same sectors in the same order. For each
// directory these are its entry, its identifier area and then the new file entries. The result is
// 0 after a failure.
uint64_t CDImageBuilderISO::WriteUdf(uint64_t at) {
    std::vector<CDImageDir*> joliet, iso;
    PlanDirectories(joliet, iso);
    // Placement first: a directory's identifiers name the entries of
    // subdirectories that come later.
    std::vector<std::vector<CDImageFile*>> fresh(joliet.size());
    uint64_t next = at;
    uint32_t files = 0;
    for (size_t i = 0; i < joliet.size(); ++i) {
        CDImageDir* dir = joliet[i];
        dir->udf_entry = next;
        dir->udf_ids_bytes = IdentifierAreaBytes(dir);
        next += 1 + RoundUpSectors(dir->udf_ids_bytes);
        for (auto& [key, child] : dir->children) {
            if (child->GetKind() == Kind::Dir) continue;
            // Counts reused entries as well, since the integrity descriptor gives the files of the
            // whole tree and not only the new ones.
            ++files;
            if (!NeedsEntry(child.get())) continue;
            child->udf_entry = next++;
            // The list has to be kept: once udf_entry is set, NeedsEntry would answer no for an
            // old file, and the second pass would miss it.
            fresh[i].push_back(child.get());
        }
    }
    const uint64_t f = next;
    for (size_t i = 0; i < joliet.size() && Succeeded(); ++i) {
        CDImageDir* dir = joliet[i];
        uint16_t subdirs = 0;
        for (auto& [key, child] : dir->children)
            if (child->GetKind() == Kind::Dir) ++subdirs;
        uint8_t fe[kSectorBytes];
        // File type 4 is a directory, and 5 below is a plain file. The unique number is the
        // entry's own sector, which no other entry shares; the root has 0. Each subdirectory adds
        // a link through its parent identifier.
        FileEntry(fe, dir, 4, uint16_t(1 + subdirs), dir->udf_ids_bytes,
                  dir == root_.get() ? 0 : dir->udf_entry, 8);
        Bytes::PutLe32(fe + 176, uint32_t(dir->udf_ids_bytes));
        Bytes::PutLe32(fe + 180, Block(dir->udf_entry + 1));
        // The CRC length 168 covers the rest of the fixed part, 160 bytes, and the single 8-byte
        // descriptor.
        Tag(fe, kTagFileEntry, Block(dir->udf_entry), 168);
        WriteBytes(fe, kSectorBytes);
        // The identifiers as one stream over the following sectors.
        const uint64_t first = dir->udf_entry + 1;
        // The buffer is rounded up to sectors, but the entry above records the exact byte count,
        // so a reader stops before the zero padding.
        std::vector<uint8_t> ids(size_t(RoundUpSectors(dir->udf_ids_bytes) * kSectorBytes), 0);
        size_t pos = 0;
        auto identifier = [&](uint8_t characteristics, const CDImageFile* target,
                              const std::u16string& name) {
            const size_t name_bytes = name.empty() ? 0 : 1 + 2 * name.size();
            const size_t length = (38 + name_bytes + 3) / 4 * 4;
            uint8_t* d = ids.data() + pos;
            Bytes::PutLe16(d + 16, 1);
            d[18] = characteristics;
            // Fits one byte because names have at most 110 characters: 1 + 2 * 110 is 221.
            d[19] = uint8_t(name_bytes);
            LongAd(d + 20, kSectorBytes, Block(target->udf_entry));
            if (!name.empty()) {
                d[38] = 16;
                for (size_t k = 0; k < name.size(); ++k) Bytes::PutBe16(d + 39 + 2 * k, name[k]);
            }
            // Identifiers may run across a sector boundary; the tag names the block where the
            // identifier begins. One at byte 2040 still belongs to the first block, and the next,
            // at 2092, to the second. ImportUdf works out the same block to check it.
            Tag(d, kTagIdentifier, Block(first + pos / kSectorBytes), uint16_t(length - 16));
            pos += length;
        };
        // 0x0A marks a directory that is the parent. It has no name and must come first, as
        // IdentifierAreaBytes reserves its 40 bytes.
        identifier(0x0A, dir->parent, std::u16string());
        for (auto& [key, child] : dir->children)
            identifier(child->GetKind() == Kind::Dir ? 2 : 0, child.get(), child->name);
        WriteBytes(ids.data(), ids.size());
        for (CDImageFile* child : fresh[i]) {
            const uint64_t bytes = DataBytes(child);
            // An empty file has n = 0: no descriptor and a CRC over the 160 fixed bytes. A file of
            // 3 GiB needs four descriptors, since three full ones hold 3221219328 bytes and leave
            // 6144.
            const uint32_t n = uint32_t(Processor::DivRoundUp(bytes, kMaxShortAdBytes));
            FileEntry(fe, child, 5, 1, bytes, child->udf_entry, 8 * n);
            for (uint32_t k = 0; k < n; ++k) {
                const uint64_t part =
                    k + 1 < n ? kMaxShortAdBytes : bytes - uint64_t(n - 1) * kMaxShortAdBytes;
                Bytes::PutLe32(fe + 176 + 8 * k, uint32_t(part));
                // The data are one contiguous run, so descriptor k starts 524287 * k blocks after
                // the first.
                Bytes::PutLe32(fe + 180 + 8 * k,
                               uint32_t(Block(child->extent) + kShortAdStrideBlocks * k));
            }
            Tag(fe, kTagFileEntry, Block(child->udf_entry), uint16_t(160 + 8 * n));
            WriteBytes(fe, kSectorBytes);
        }
    }
    if (Failed()) return 0;
    const Timestamp& date = root_->date;
    uint8_t d[kSectorBytes];
    // File set.
    std::memset(d, 0, sizeof d);
    Stamp(d + 16, date);
    Bytes::PutLe16(d + 28, 3);
    Bytes::PutLe16(d + 30, 3);
    Bytes::PutLe32(d + 32, 1);
    Bytes::PutLe32(d + 36, 1);
    Charspec(d + 48);
    DString(d + 112, 128, kVolumeName);
    Charspec(d + 240);
    DString(d + 304, 32, kVolumeName);
    // ImportUdf finds the root directory through this descriptor, reading its block at byte 404.
    LongAd(d + 400, kSectorBytes, Block(root_->udf_entry));
    EntityId(d + 416, kDomain, kRevision, 1);
    Tag(d, kTagFileSet, Block(f));
    WriteBytes(d, kSectorBytes);
    // The main and the reserve sequence, the same descriptors each.
    std::random_device random;
    // Drawn once, before the loop, so both sequences carry the same set identifier.
    const uint32_t set_a = random(), set_b = random();
    char set_id[17];
    std::snprintf(set_id, sizeof set_id, "%08X%08X", set_a, set_b);
    // Each sequence takes 16 sectors, six descriptors and ten of padding: f + 1 to f + 16 and f +
    // 17 to f + 32. The integrity descriptor then falls on f + 33, the sector the logical volume
    // descriptor names. A descriptor added here must shorten the padding.
    for (uint64_t base : {f + 1, f + 17}) {
        std::memset(d, 0, sizeof d);
        Bytes::PutLe32(d + 16, 1);
        DString(d + 24, 32, kVolumeName);
        Bytes::PutLe16(d + 56, 1);
        Bytes::PutLe16(d + 58, 1);
        Bytes::PutLe16(d + 60, 2);
        Bytes::PutLe16(d + 62, 2);
        Bytes::PutLe32(d + 64, 1);
        Bytes::PutLe32(d + 68, 1);
        DString(d + 72, 128, set_id);
        Charspec(d + 200);
        Charspec(d + 264);
        Stamp(d + 376, date);
        EntityId(d + 388, kImplementation);
        Tag(d, kTagPrimary, base);
        WriteBytes(d, kSectorBytes);

        std::memset(d, 0, sizeof d);
        Bytes::PutLe32(d + 16, 2);
        EntityId(d + 20, "*UDF LV Info", kRevision);
        Charspec(d + 52);
        DString(d + 116, 128, kVolumeName);
        EntityId(d + 352, kImplementation);
        Tag(d, kTagImplementationUse, base + 1);
        WriteBytes(d, kSectorBytes);

        std::memset(d, 0, sizeof d);
        Bytes::PutLe32(d + 16, 3);
        Bytes::PutLe16(d + 20, 1);
        Bytes::PutLe16(d + 22, 0);
        EntityId(d + 24, "+NSR02");
        Bytes::PutLe32(d + 184, 1);
        Bytes::PutLe32(d + 188, uint32_t(kPartitionStart));
        // The partition runs from sector 16 to the file set at f, both included. With f = 500 that
        // is 485 blocks, and the file set is block 484, the last of them. The sequences and
        // anchors lie behind the partition.
        Bytes::PutLe32(d + 192, uint32_t(f - 15));
        EntityId(d + 196, kImplementation);
        Tag(d, kTagPartition, base + 2);
        WriteBytes(d, kSectorBytes);

        std::memset(d, 0, sizeof d);
        Bytes::PutLe32(d + 16, 4);
        Charspec(d + 20);
        DString(d + 84, 128, kVolumeName);
        Bytes::PutLe32(d + 212, kSectorBytes);
        EntityId(d + 216, kDomain, kRevision, 1);
        LongAd(d + 248, kSectorBytes, Block(f));
        Bytes::PutLe32(d + 264, 6);
        Bytes::PutLe32(d + 268, 1);
        EntityId(d + 272, kImplementation);
        Bytes::PutLe32(d + 432, kSectorBytes);
        Bytes::PutLe32(d + 436, uint32_t(f + 33));
        d[440] = 1;
        d[441] = 6;
        Bytes::PutLe16(d + 442, 1);
        Bytes::PutLe16(d + 444, 0);
        // The descriptor ends after its one 6-byte partition map at 440, so the CRC covers 446 -
        // 16 = 430 bytes.
        Tag(d, kTagLogicalVolume, base + 3, 430);
        WriteBytes(d, kSectorBytes);

        std::memset(d, 0, sizeof d);
        Bytes::PutLe32(d + 16, 5);
        // There are no free extents to list, so the body is only the sequence number and a zero
        // count, 8 bytes.
        Tag(d, kTagUnallocated, base + 4, 8);
        WriteBytes(d, kSectorBytes);

        std::memset(d, 0, sizeof d);
        Tag(d, kTagTerminating, base + 5);
        WriteBytes(d, kSectorBytes);
        Pad(10);
    }
    // Integrity: closed, with the counts of files and directories.
    std::memset(d, 0, sizeof d);
    Stamp(d + 16, date);
    Bytes::PutLe32(d + 28, 1);
    // The next free unique number. Those given to entries are their sectors, all below f, so f + 1
    // is above them.
    Bytes::PutLe64(d + 40, f + 1);
    Bytes::PutLe32(d + 72, 1);
    Bytes::PutLe32(d + 76, 46);
    Bytes::PutLe32(d + 80, 0);
    Bytes::PutLe32(d + 84, uint32_t(f - 15));
    EntityId(d + 88, kImplementation);
    Bytes::PutLe32(d + 120, files);
    Bytes::PutLe32(d + 124, uint32_t(joliet.size()));
    Bytes::PutLe16(d + 128, kRevision);
    Bytes::PutLe16(d + 130, kRevision);
    Bytes::PutLe16(d + 132, kRevision);
    // The implementation part of 46 bytes starts at 88 and ends at 134; less the tag, the CRC
    // covers 118.
    Tag(d, kTagIntegrity, f + 33, 118);
    WriteBytes(d, kSectorBytes);
    // Anchors to the end of the track: the last sector and the one 256
    // before it both hold one. A growing file that ended below its planned
    // size leaves a track the recorder was told is longer; the anchors fill
    // it, so that its last sector still holds one.
    const uint64_t track =
        std::max({kMinTrackSectors, (f + 34 - session_start_ + 272) / 16 * 16, planned_track_});
    // The 272 sectors added before rounding down to a multiple of 16 leave at least 257 anchors,
    // enough for the last sector and the one 256 before it. With the session at 0 and f = 1000,
    // the track is 1306 rounded down to 1296, and anchors fill 1034 to 1295.
    for (uint64_t sector = f + 34; sector < session_start_ + track && Succeeded(); ++sector) {
        std::memset(d, 0, sizeof d);
        // Both sequences are given as 32768 bytes, their full 16 sectors.
        Bytes::PutLe32(d + 16, 32768);
        Bytes::PutLe32(d + 20, uint32_t(f + 1));
        Bytes::PutLe32(d + 24, 32768);
        Bytes::PutLe32(d + 28, uint32_t(f + 17));
        Tag(d, kTagAnchor, sector);
        WriteBytes(d, kSectorBytes);
    }
    return track;
}

void CDImageBuilderISO::ImportUdf(ri_file* disc, uint64_t start, uint64_t readable,
                                  uint64_t after_recognition) {
    // This one buffer holds the sector read last: the anchor, the file set, then each file entry.
    // What is needed from it, such as a date, must be taken before the next read into it.
    std::vector<uint8_t> sector(kSectorBytes);
    auto read = [&](uint64_t at, uint8_t* into, uint64_t count) {
        // Written as a subtraction so that a huge position or count from the disc cannot wrap
        // round the check.
        if (at >= readable || count > readable - at) {
            RecordError(COMMON_HERE, Corrupted);
            return false;
        }
        disc->SeekSet(int64_t(at * kSectorBytes));
        i_file::ReadExact(disc, into, uint32_t(count * kSectorBytes));
        if (disc->Failed()) {
            SetError(disc->Error());
            return false;
        }
        return true;
    };
    auto corrupt = [&]() { RecordError(COMMON_HERE, Corrupted); };
    if (readable == 0) return corrupt();
    // The anchor: at the session start + 256, at the last readable sector,
    // or 256 sectors before it.
    const uint64_t last = readable - 1;
    std::vector<uint64_t> places;
    if (start + 256 < last) places.push_back(start + 256);
    places.push_back(last);
    // The place must lie behind the recognition area, and a place already on the list is not tried
    // twice.
    if (last >= 256 && last - 256 >= after_recognition &&
        (places.empty() || places.front() != last - 256))
        places.push_back(last - 256);
    uint64_t main_at = 0, main_sectors = 0;
    for (uint64_t at : places) {
        if (!read(at, sector.data(), 1)) return;
        if (!TagValid(sector.data(), kSectorBytes, kTagAnchor, at)) continue;
        // Takes the first anchor that holds at its own sector, and of its sequence at most 16
        // sectors. A recorded length below one sector gives 0 and fails below. The reserve
        // sequence is not tried.
        main_sectors = std::min<uint64_t>(Bytes::GetLe32(sector.data() + 16) / kSectorBytes, 16);
        main_at = Bytes::GetLe32(sector.data() + 20);
        break;
    }
    if (main_sectors == 0) return corrupt();
    std::vector<uint8_t> vds(size_t(main_sectors * kSectorBytes));
    if (!read(main_at, vds.data(), main_sectors)) return;
    const uint8_t *pvd = nullptr, *pd = nullptr, *lvd = nullptr;
    uint32_t pvd_seq = 0, pd_seq = 0, lvd_seq = 0;
    for (uint64_t k = 0; k < main_sectors; ++k) {
        const uint8_t* d = vds.data() + k * kSectorBytes;
        const uint16_t ident = Bytes::GetLe16(d);
        // The tag is checked against the identifier it states itself, so this tests place,
        // checksum and CRC only. A sector that fails is passed over and does not end the search.
        if (!TagValid(d, kSectorBytes, ident, main_at + k)) continue;
        if (ident == kTagTerminating) break;
        const uint32_t seq = Bytes::GetLe32(d + 16);
        // Of several descriptors of one kind the highest sequence number counts, and the first on
        // a tie. The pointers lead into vds, which must stay unchanged while they are used.
        if (ident == kTagPrimary && (!pvd || seq > pvd_seq)) pvd = d, pvd_seq = seq;
        if (ident == kTagPartition && (!pd || seq > pd_seq)) pd = d, pd_seq = seq;
        if (ident == kTagLogicalVolume && (!lvd || seq > lvd_seq)) lvd = d, lvd_seq = seq;
    }
    // Only this system's own layout is read back.
    if (!pvd || !pd || !lvd || !EntityIs(pvd + 388, kImplementation) ||
        !EntityIs(pd + 196, kImplementation) || !EntityIs(lvd + 272, kImplementation) ||
        !EntityIs(pd + 24, "+NSR02") || Bytes::GetLe16(pd + 22) != 0 ||
        Bytes::GetLe32(pd + 188) != kPartitionStart || Bytes::GetLe32(lvd + 212) != kSectorBytes ||
        !EntityIs(lvd + 216, kDomain) || Bytes::GetLe16(lvd + 240) != kRevision ||
        Bytes::GetLe32(lvd + 264) != 6 || Bytes::GetLe32(lvd + 268) != 1 || lvd[440] != 1 ||
        lvd[441] != 6 || Bytes::GetLe16(lvd + 444) != 0 || Bytes::GetLe16(lvd + 256) != 0)
        return corrupt();
    const uint64_t fsd_block = Bytes::GetLe32(lvd + 252);
    if (!read(fsd_block + kPartitionStart, sector.data(), 1)) return;
    if (!TagValid(sector.data(), kSectorBytes, kTagFileSet, fsd_block) ||
        Bytes::GetLe16(sector.data() + 408) != 0)
        return corrupt();
    const uint64_t root_block = Bytes::GetLe32(sector.data() + 404);

    // A file entry of the given file type at logical block `block`, read
    // into `fe`; its short descriptors as (block, bytes).
    struct Extent {
        uint64_t block, bytes;
    };
    auto entry = [&](uint64_t block, uint8_t file_type, std::vector<Extent>& ads, uint64_t& bytes) {
        if (!read(block + kPartitionStart, sector.data(), 1)) return false;
        const uint8_t* fe = sector.data();
        if (!TagValid(fe, kSectorBytes, kTagFileEntry, block) || Bytes::GetLe16(fe + 20) != 4 ||
            Bytes::GetLe16(fe + 24) != 1 || fe[27] != file_type ||
            (Bytes::GetLe16(fe + 34) & 7) != 0) {
            RecordError(COMMON_HERE, Corrupted);
            return false;
        }
        const uint64_t ea = Bytes::GetLe32(fe + 168), ad = Bytes::GetLe32(fe + 172);
        // The sum is taken in 64 bits, so large recorded lengths cannot wrap, and it keeps both
        // areas inside the sector just read.
        if (ad % 8 != 0 || 176 + ea + ad > kSectorBytes) {
            RecordError(COMMON_HERE, Corrupted);
            return false;
        }
        bytes = Bytes::GetLe64(fe + 56);
        ads.clear();
        uint64_t total = 0;
        for (uint64_t k = 0; k < ad; k += 8) {
            const uint32_t length = Bytes::GetLe32(fe + 176 + ea + k);
            // Only recorded extents (the top two bits 0) hold data.
            if (length >> 30) {
                RecordError(COMMON_HERE, Corrupted);
                return false;
            }
            if (length == 0) continue;
            const uint64_t at = Bytes::GetLe32(fe + 180 + ea + k);
            if (at + kPartitionStart >= readable ||
                RoundUpSectors(length) > readable - at - kPartitionStart) {
                RecordError(COMMON_HERE, Corrupted);
                return false;
            }
            ads.push_back({at, length});
            total += length;
        }
        // The extents must add up to exactly the recorded size, so callers may size buffers and
        // files from either.
        if (total != bytes) {
            RecordError(COMMON_HERE, Corrupted);
            return false;
        }
        return true;
    };

    struct Pending {
        CDImageDir* dir;
        uint64_t block;
    };
    std::vector<Pending> queue{{root_.get(), root_block}};
    std::set<uint64_t> seen;
    uint64_t entries = 0;
    // Identifier areas of a sound tree do not overlap: together they are
    // never more than the readable area, which bounds the work a hostile
    // tree of areas read over and over could cause.
    uint64_t area_bytes = 0;
    std::vector<Extent> ads;
    for (size_t q = 0; q < queue.size(); ++q) {
        const Pending job = queue[q];
        // Each directory entry may be visited once, which ends loops and shared directories. File
        // entries are not recorded here.
        if (!seen.insert(job.block).second) return corrupt();
        uint64_t bytes = 0;
        if (!entry(job.block, 4, ads, bytes)) return;
        if (bytes > kMaxImportDirBytes) return corrupt();
        // The root keeps the builder's own date: it dates the new session.
        if (job.dir != root_.get()) job.dir->date = StampOf(sector.data() + 84);
        // The identifier area and the block of each of its sectors.
        std::vector<uint8_t> area;
        std::vector<uint64_t> blocks;
        for (const Extent& e : ads) {
            area_bytes += e.bytes;
            if (area_bytes > readable * kSectorBytes) return corrupt();
            const uint64_t n = RoundUpSectors(e.bytes);
            std::vector<uint8_t> part(size_t(n * kSectorBytes));
            if (!read(e.block + kPartitionStart, part.data(), n)) return;
            // Only the recorded bytes are joined, without the tail of the last sector, so an
            // identifier may run from one extent into the next.
            area.insert(area.end(), part.begin(), part.begin() + ptrdiff_t(e.bytes));
            for (uint64_t k = 0; k < n; ++k) blocks.push_back(e.block + k);
        }
        size_t pos = 0;
        while (pos < area.size()) {
            const size_t left = area.size() - pos;
            const uint8_t* d = area.data() + pos;
            // The block of the stream's sector this descriptor begins in.
            size_t offset = 0, index = 0;
            for (const Extent& e : ads) {
                if (pos < offset + e.bytes) {
                    // With extents of 3000 and 2048 bytes the list has 2 + 1 blocks. Position 2100
                    // is in the second; position 3100 lies in the second extent, and so in the
                    // third block.
                    index += (pos - offset) / kSectorBytes;
                    break;
                }
                offset += e.bytes;
                index += size_t(RoundUpSectors(e.bytes));
            }
            if (left < 38 || index >= blocks.size() ||
                !TagValid(d, left, kTagIdentifier, blocks[index]))
                return corrupt();
            const uint8_t characteristics = d[18];
            const size_t name_bytes = d[19];
            const size_t use = Bytes::GetLe16(d + 36);
            // Also counts the implementation bytes that stand before the name. The result is at
            // least 40, so each round moves forward.
            const size_t length = (38 + use + name_bytes + 3) / 4 * 4;
            if (length > left) return corrupt();
            const uint64_t target = Bytes::GetLe32(d + 24);
            // Moves on before the skip below; otherwise a parent or deleted identifier would be
            // read again without end.
            pos += length;
            if (characteristics & 0x0C) continue;  // the parent, or a deleted name
            // A name needs its compression byte and at least one character.
            if (name_bytes < 2 || Bytes::GetLe16(d + 28) != 0) return corrupt();
            const uint8_t* name_at = d + 38 + use;
            std::u16string name;
            // Identifier 8 stores one byte for each character and 16 stores two, high byte first.
            // With the leading byte the 16-bit form always has an odd length: "a.txt" takes 11.
            if (name_at[0] == 8) {
                for (size_t k = 1; k < name_bytes; ++k) name.push_back(char16_t(name_at[k]));
            } else if (name_at[0] == 16 && name_bytes % 2 == 1) {
                for (size_t k = 1; k + 1 < name_bytes; k += 2)
                    name.push_back(char16_t(Bytes::GetBe16(name_at + k)));
            } else {
                return corrupt();
            }
            if (name.empty() || name.size() > kMaxNameChars) return corrupt();
            for (char16_t c : name)
                if (!AllowedChar(c)) return corrupt();
            // As in ImportJoliet, two names with one key would make Put destroy the first entry,
            // which may be queued.
            if (job.dir->Find(name) || ++entries > kMaxImportEntries) return corrupt();
            if (characteristics & 2) {
                auto dir = std::make_unique<CDImageDir>();
                // The parent's date only fills in until the directory's own entry is read in its
                // turn.
                NameEntry(dir.get(), job.dir, name, job.dir->date);
                CDImageDir* raw = static_cast<CDImageDir*>(job.dir->Put(std::move(dir)));
                queue.push_back({raw, target});
                continue;
            }
            std::vector<Extent> file_ads;
            uint64_t size = 0;
            if (!entry(target, 5, file_ads, size)) return;
            // The data must be one run: what the multi-extent ISO and Joliet
            // records and the next session's placement assume.
            for (size_t k = 1; k < file_ads.size(); ++k)
                if (file_ads[k - 1].bytes % kSectorBytes != 0 ||
                    file_ads[k].block !=
                        file_ads[k - 1].block + file_ads[k - 1].bytes / kSectorBytes)
                    return corrupt();
            auto file = std::make_unique<CDImageOldFile>();
            NameEntry(file.get(), job.dir, name, StampOf(sector.data() + 84));
            // An empty file has no extent, and 0 marks that. Otherwise the block is turned back
            // into an absolute sector.
            file->extent = file_ads.empty() ? 0 : file_ads.front().block + kPartitionStart;
            file->SetSize(size);
            // At least 16 and so never 0, which tells NeedsEntry that the next session can point
            // to this entry and need not write it again.
            file->udf_entry = target + kPartitionStart;
            job.dir->Put(std::move(file));
        }
    }
}

}  // namespace Disc
