/*
 * Builds a dynamic-disk image in memory from header structures and a list of records, and runs
 * ldmtool for an outside opinion on it. The constructor fills in headers that agree with one
 * another; callers may alter them and then add records, which refer to each other by rid. Bytes
 * packs the records into slots, derives the VMDB's counts and commit ids from them and only then
 * encodes the headers. A record or header that fails to encode gives an empty image, which
 * WriteFile reports as false.
 */
#include "fdisk/ver2/ldm/tests/database_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "fdisk/ver2/ldm/ldm_format.h"
#include "processor/platform.h"
#include "testkit/tools.h"

namespace LdmTest {

using namespace Fdisk::Ldm;
namespace T = Fdisk::LdmRecordType;

DatabaseImage::DatabaseImage(uint64_t n) : sectors(n) {
    // Rounds the end down to a 63-sector track, less one sector. With 204800 sectors: 3250 * 63 -
    // 1 = 204749, so priv is 202701 and the public size 202638. Below 2141 sectors the unsigned
    // subtractions here or in public_size wrap.
    priv = (sectors + 1) / 63 * 63 - 1 - 2048;
    privhead.version_major = 2;
    privhead.version_minor = 12;
    privhead.timestamp = 0x01d5000000000000ull;
    privhead.sequence = 3;
    privhead.copy0_offset = 0x7FF;
    privhead.copy1_offset = 0x740;
    privhead.disk_guid = "01234567-89ab-cdef-0011-223344556677";
    privhead.host_guid = "aaaaaaaa-bbbb-cccc-dddd-000000000001";
    privhead.group_guid = "89abcdef-0123-4567-8899-aabbccddeeff";
    privhead.group_name = "TestDg0";
    privhead.bytes_per_block = 512;
    privhead.public_start = pub;
    privhead.public_size = priv - pub;
    privhead.private_start = priv;
    privhead.private_size = 2048;
    privhead.toc_count = 2;
    privhead.toc_offset = 0x7FD;
    privhead.config_count = 1;
    privhead.log_count = 1;
    privhead.config_size = 0x5C9;
    privhead.log_size = 0xE0;

    // These extents must match config(), log() and the sizes in privhead: 0x11 + 0x5C9 = 0x5DA,
    // where the log starts.
    toc.sequence = 3;
    toc.entries[0] = {"config", 0x11, 0x5C9, {0, 6, 0, 1}};
    toc.entries[1] = {"log", 0x5DA, 0xE0, {0, 6, 0, 1}};

    vmdb.last_slot = 0x16B0;
    vmdb.block_size = 128;
    vmdb.header_size = 512;
    vmdb.consistency = 1;
    vmdb.version_major = 4;
    vmdb.version_minor = 10;
    // Copied once, so a caller that later changes the group in privhead has to change it here too.
    vmdb.group_name = privhead.group_name;
    vmdb.group_guid = privhead.group_guid;
    vmdb.timestamp = privhead.timestamp;
}

// Records are held by pointer, so the returned reference stays valid as more are added. The order
// of calls decides the slots.
Fdisk::LdmRecord& DatabaseImage::Add(uint8_t type, uint64_t rid, const std::string& name) {
    records.push_back(std::make_unique<Fdisk::LdmRecord>(0));
    Fdisk::LdmRecord& r = *records.back();
    r.type = type;
    r.revision = 3;
    r.SetRid(rid);
    r.SetName(name);
    return r;
}

// The plex count is the caller's and is not derived from the plexes added. The GUID bytes count up
// from 0x40 + rid, so rid 5 gives 45 to 54 hex.
Fdisk::LdmRecord& DatabaseImage::Volume(uint64_t rid, const std::string& name, uint32_t number,
                                        uint64_t size, uint32_t plexes, const std::string& hint) {
    Fdisk::LdmRecord& r = Add(T::kVolume, rid, name);
    Fdisk::LdmVolumeFields& v = r.volume;
    v.type_text = "gen";
    v.SetStateText("ACTIVE");
    v.type_code = 3;
    v.vol_num = number;
    v.vol_flags = 0x11;
    v.num_child = plexes;
    v.log_com_id = rid;
    v.id = rid;
    v.vol_size = size;
    v.part_type = 7;
    for (int i = 0; i < 16; ++i) v.guid[i] = uint8_t(0x40 + rid + i);
    v.nt_mnt_name = hint;
    return r;
}

Fdisk::LdmRecord& DatabaseImage::Plex(uint64_t rid, const std::string& name, uint64_t volume,
                                      uint8_t layout, uint32_t subdisks, uint64_t stripe,
                                      uint32_t columns) {
    Fdisk::LdmRecord& r = Add(T::kPlex, rid, name);
    r.plex.state = "ACTIVE";
    r.plex.layout = layout;
    r.plex.num_child = subdisks;
    r.plex.log_com_id = rid;
    r.plex.parent = volume;
    r.plex.stripe_siz = stripe;
    r.plex.num_col = columns;
    return r;
}

// Ties a stretch of the disk to a plex through both rids; neither is looked up, so the records may
// be added in any order.
Fdisk::LdmRecord& DatabaseImage::Subdisk(uint64_t rid, const std::string& name, uint64_t plex,
                                         uint64_t disk, uint64_t start, uint64_t size,
                                         uint64_t vol_off, uint32_t column) {
    Fdisk::LdmRecord& r = Add(T::kSubdisk, rid, name);
    r.subdisk.log_com_id = rid;
    r.subdisk.start = start;
    r.subdisk.vol_off = vol_off;
    r.subdisk.size = size;
    r.subdisk.plex_rid = plex;
    r.subdisk.disk_rid = disk;
    r.subdisk.plex_idx = column;
    return r;
}

Fdisk::LdmRecord& DatabaseImage::DiskRecord(uint64_t rid, const std::string& name,
                                            const std::string& guid) {
    Fdisk::LdmRecord& r = Add(T::kDisk, rid, name);
    r.disk.guid_text = guid;
    r.disk.log_id = rid;
    return r;
}

// Takes the GUID from privhead at the time of the call, so a different group GUID must be set
// first.
Fdisk::LdmRecord& DatabaseImage::GroupRecord(uint64_t rid, const std::string& name) {
    Fdisk::LdmRecord& r = Add(T::kDiskGroup, rid, name);
    r.group.guid_text = privhead.group_guid;
    r.group.log_id = rid;
    r.group.ncopy1 = 0xFFFFFFFF;
    r.group.ncopy2 = 0xFFFFFFFF;
    r.group.dg_ver = 1;
    r.group.dg_base_mn = 0x10;
    return r;
}

std::vector<uint8_t> DatabaseImage::Bytes() {
    std::vector<uint8_t> img(sectors * 512, 0);
    auto sector = [&](uint64_t s) { return img.data() + s * 512; };
    uint8_t* mbr = sector(0);
    uint8_t* e = mbr + 0x1BE;
    e[4] = kMbrLdmType;
    // The partition runs to the end of the disk and so covers the private region as well.
    uint32_t first = uint32_t(pub), count = uint32_t(sectors - pub);
    std::memcpy(e + 8, &first, 4);  // little-endian on this host
    std::memcpy(e + 12, &count, 4);
    mbr[510] = 0x55, mbr[511] = 0xAA;

    // counts is indexed by record type, so types must stay below 6.
    uint32_t slot = kFirstRecordSlot, number = 1, counts[6] = {};
    uint64_t commit = 0;
    for (auto& r : records) {
        r->ResizeFragments(Fdisk::MeasureRecord(*r));
        if (Fdisk::PackRecord(*r).Failed()) return {};
        // A record's fragments take consecutive slots and share its number. Slot 6 lands in sector
        // config() + 1 at 2 * kSlotSize. Slots must stay below 0x5C9 * 4 = 5924, where the log
        // begins.
        for (uint32_t k = 0; k < r->fragment_count; ++k, ++slot) {
            uint8_t* f = r->fragments.data() + size_t(k) * kSlotSize;
            EncodeVblkHeader({true, slot, number, uint16_t(k), uint16_t(r->fragment_count)}, f);
            std::memcpy(sector(config() + slot / 4) + (slot % 4) * kSlotSize, f, kSlotSize);
        }
        ++number;
        ++counts[r->type];
        if (r->CommitId() > commit) commit = r->CommitId();
    }
    // Committed and pending values are equal, so no transaction appears half done. They must be
    // set before EncodeVmdb below.
    vmdb.committed_log_id = vmdb.pending_log_id = commit;
    vmdb.committed_volumes = vmdb.pending_volumes = counts[T::kVolume];
    vmdb.committed_plexes = vmdb.pending_plexes = counts[T::kPlex];
    vmdb.committed_subdisks = vmdb.pending_subdisks = counts[T::kSubdisk];
    vmdb.committed_disks = vmdb.pending_disks = counts[T::kDisk];

    // The places are fixed here; changing the copy offsets in privhead does not move the copies.
    for (uint64_t s : {kMbrPrivHeadSector, priv + 0x740, priv + 0x7FF})
        if (EncodePrivHead(privhead, sector(s)).Failed()) return {};
    for (uint64_t t : kTocOffsets)
        if (EncodeTocBlock(toc, sector(priv + t)).Failed()) return {};
    if (EncodeVmdb(vmdb, sector(config())).Failed()) return {};
    EncodeFreshKlog(sector(log()), false);
    EncodeFreshKlog(sector(log() + 1), true);
    return img;
}

bool DatabaseImage::WriteFile(const std::string& path) {
    std::vector<uint8_t> img = Bytes();
    if (img.empty()) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as failure.
    bool ok = ::write(fd, img.data(), img.size()) == ssize_t(img.size());
    // close stands first so that it runs even when the write failed.
    return ::close(fd) == 0 && ok;
}

std::string FindLdmtool() {
    return TestSupport::FindTool("ldmtool");
}

ToolRun RunLdmtool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{FindLdmtool()};
    argv.insert(argv.end(), args.begin(), args.end());
    Platform::RunResult r = Platform::Run(argv);
    // Output and error text are passed on even when the run fails.
    return {r.started && r.status == 0, r.out, r.err};
}

}  // namespace LdmTest
