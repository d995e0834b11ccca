/*
 * Mounts an NTFS volume and moves its sectors between the NTFS core and the framework's block
 * cache. Opening runs in a fixed order: the boot sector is checked, the core is mounted, then the
 * volume's state is judged. That verdict lives in `read_only_`, where an empty string permits
 * writing and any text becomes the refusal. Cached writes pass through MarkVolumeChanged first,
 * which can still fill in that text later. The driver also keeps the tables through which
 * directory and file objects find shared state, and teardown detaches those directories before the
 * core goes.
 */
#include "file/filesys/ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/filesys/block_cache.h"
#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/dir_iterator.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/ntfs_objects.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/the_identifier.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe64;

namespace {

constexpr uint32_t kTypeVolumeName = 0x60;
constexpr uint16_t kVolumeDirty = 0x0001;

volume_fs_driver* OpenNtfs(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count, uint32_t) {
    return NTFSVolumeDriver::TryCreate(disk, first, count, nullptr);
}

// A record or index size byte: 1 to 127 clusters, or 2^9 to 2^16 bytes
// (-9 to -16). Anything else (0, -128 asking for a 128-bit shift) is no
// NTFS volume.
uint64_t UnitBytes(uint8_t byte, uint64_t cluster, uint32_t sector, const char* what) {
    // The byte is read as signed: 0xf6 becomes -10 and gives 1 << 10 = 1024 bytes, while 2 with
    // 4096-byte clusters gives 8192.
    const int8_t v = int8_t(byte);
    uint64_t bytes = 0;
    if (v >= 1)
        bytes = uint64_t(v) * cluster;
    else if (v <= -9 && v >= -16)
        bytes = uint64_t(1) << (-v);
    else
        Corrupt(COMMON_HERE, what);
    // Cluster counts need this test too: 3 clusters of 4096 bytes make 12288, which is no power of
    // two and is refused.
    if (bytes & (bytes - 1)) Corrupt(COMMON_HERE, what);
    // Below a sector a record would span zero sectors.
    if (bytes < sector) Corrupt(COMMON_HERE, what);
    return bytes;
}

}  // namespace

const volume_driver_opener kNtfsDriverOpener{&OpenNtfs};

// Returns normally only when every check holds; each failure throws through Corrupt. The sector
// size comes first because the later checks read as far as byte 0x1ff of the buffer.
void CheckBootSector(const uint8_t* s, uint32_t sector_size, uint64_t volume_sectors) {
    if (sector_size < 512) Corrupt(COMMON_HERE, "sector smaller than 512 bytes");
    if (GetLe16(s + 0x1fe) != 0xaa55) Corrupt(COMMON_HERE, "no boot signature");
    if (std::memcmp(s + 3, "NTFS    ", 8) != 0) Corrupt(COMMON_HERE, "not an NTFS boot sector");
    if (GetLe16(s + 0x0b) != sector_size) Corrupt(COMMON_HERE, "sector size of the boot sector");
    const uint8_t spc_byte = s[0x0d];
    uint64_t spc = 0;
    if (spc_byte >= 1 && spc_byte <= 128 && !(spc_byte & (spc_byte - 1)))
        spc = spc_byte;
    else if (spc_byte >= 0xf4)  // 2^(256-v) sectors, the large clusters
        spc = uint64_t(1) << (256 - spc_byte);
    else
        Corrupt(COMMON_HERE, "sectors per cluster");
    const uint64_t cluster = spc * sector_size;
    // The limit is 2 MiB: 4096 sectors of 512 bytes just pass, 1024 sectors of 4096 bytes do not.
    if (cluster > (uint64_t(1) << 21)) Corrupt(COMMON_HERE, "cluster size");
    const uint64_t total = GetLe64(s + 0x28);
    const uint64_t mft = GetLe64(s + 0x30);
    const uint64_t mirror = GetLe64(s + 0x38);
    if (total == 0) Corrupt(COMMON_HERE, "no sectors");
    if (mft == 0 || mirror == 0 || mft == mirror) Corrupt(COMMON_HERE, "$MFT and its mirror");
    // The sizes returned here are dropped; the calls matter for the errors they throw.
    UnitBytes(s[0x40], cluster, sector_size, "clusters per file record");
    UnitBytes(s[0x44], cluster, sector_size, "clusters per index block");
    // The division drops a tail shorter than a cluster. With 1003 sectors and 8 per cluster there
    // are 125 clusters, so only 1000 sectors must fit the partition. The product cannot overflow,
    // since it never exceeds `total`.
    const uint64_t clusters = total / spc;
    if (clusters * spc > volume_sectors) Corrupt(COMMON_HERE, "volume larger than its partition");
    if (mft >= clusters || mirror >= clusters) Corrupt(COMMON_HERE, "$MFT outside the volume");
}

NTFSVolumeDriver* NTFSVolumeDriver::TryCreate(Fdisk::SimpleDisk* disk, uint64_t first,
                                              uint64_t length, const uint8_t* first_sector) {
    // Only Common::Error turns into null, so the lookup can try another driver. Other exceptions,
    // such as a failed allocation, reach the caller.
    try {
        return new NTFSVolumeDriver(disk, first, length, first_sector);
    } catch (const Common::Error&) {
        return nullptr;
    }
}

NTFSVolumeDriver::NTFSVolumeDriver(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                                   const uint8_t* first_sector)
    : FileSystemDriverWindows(disk, first, length) {
    // Sectors in about 4 KiB: 8 for 512-byte sectors, 1 for 4096. The lower bound of 1 matters for
    // larger sectors, where the quotient is 0 and the cached reads and writes would divide by
    // zero.
    chunk_ = std::max<uint32_t>(1, 4096 / SectorSize());
    // Declared outside the branch because `first_sector` may point into it until the check below
    // is done.
    std::vector<uint8_t> boot;
    if (!first_sector) {
        boot.resize(SectorSize());
        ReadVolumeSectors(0, 1, boot.data());
        first_sector = boot.data();
    }
    CheckBootSector(first_sector, SectorSize(), SectorCount());
    Mount();
    // The destructor does not run when a constructor throws, so a failure after Mount has to
    // unmount here before the error goes on.
    try {
        if (Geometry().version >= 0x300) {
            FileRecordHandle v = OpenRecord(*this, kRecordVolume);
            AttributeHandle id(v.Get(), v->FindAttribute(kTypeObjectId, 0, Processor::String()));
            // A short read may leave part of an id behind, so it is cleared back to all zeros, the
            // same state as a volume without an id.
            if (id && id->GetSize() >= 16 && id->Read(0, 16, volume_object_id_) != 16)
                std::memset(volume_object_id_, 0, sizeof volume_object_id_);
        }
        JudgeConsistency();
    } catch (...) {
        Unmount();
        throw;
    }
}

NTFSVolumeDriver::~NTFSVolumeDriver() {
    // Directory objects let go of their records while the core still
    // stands; the core goes while the sector services still work.
    for (NTFSDirectory* d : directories_) d->Detach();
    directories_.clear();
    try {
        Unmount();
    } catch (...) {
    }
    try {
        Flush();
    } catch (const Common::Error&) {
        // A destructor cannot report; the base traces what stays unwritten.
    }
}

// Leaves `read_only_` empty for a writable volume or stores the reason it is not. It throws only
// when the volume information is missing, short or damaged, which makes the constructor fail.
void NTFSVolumeDriver::JudgeConsistency() {
    try {
        FileRecordHandle v = OpenRecord(*this, kRecordVolume);
        AttributeHandle info(v.Get(),
                             v->FindAttribute(kTypeVolumeInformation, 0, Processor::String()));
        if (!info) Corrupt(COMMON_HERE, "$Volume without volume information");
        uint8_t b[12] = {};
        if (info->GetSize() < 12 || info->Read(0, 12, b) != 12)
            Raise(COMMON_HERE, Err::ReadError, "volume information short");
        if (GetLe16(b + 10) & kVolumeDirty) {
            read_only_ =
                "the volume is marked dirty: Windows did not finish with it; check it in "
                "Windows first";
            return;
        }
    } catch (const Common::Error& e) {
        // A $Volume without its whole volume information is no volume
        // this driver takes: the probe moves on.
        if (e.Code() == Err::Corrupted || e.Code() == Err::ReadError) throw;
        read_only_ = "the volume's state cannot be read";
        return;
    }
    // No hiberfil.sys arrives as NotFound and leaves the volume writable, as does a file without
    // the magic. Any other error counts against writing, because hibernation could then not be
    // ruled out.
    try {
        DirectoryRecord root(*this, kRecordRoot);
        auto at = root.FindName(Processor::String(u"hiberfil.sys"));
        FileRecordHandle h = OpenRecord(*this, CheckedRecordNumber(ie::FileReference(at->Entry())));
        AttributeHandle data(h.Get(), h->FindAttribute(kTypeData, 0, Processor::String()));
        uint8_t magic[4] = {};
        if (data && data->GetSize() >= 4 && data->Read(0, 4, magic) == 4 &&
            (std::memcmp(magic, "hibr", 4) == 0 || std::memcmp(magic, "HIBR", 4) == 0))
            read_only_ =
                "Windows is hibernated or was shut down with fast startup: changes would be "
                "lost or destroy the volume when it resumes";
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) read_only_ = "hiberfil.sys cannot be read";
    }
}

void NTFSVolumeDriver::RefuseWrite() const {
    throw Common::Error(COMMON_HERE, Err::ReadOnly, read_only_.c_str());
}

// Must run before a change reaches the cache. A failed log preparation is remembered in
// `read_only_`, so later calls are refused at the first line without trying the log again.
void NTFSVolumeDriver::MarkVolumeChanged() {
    if (!read_only_.empty()) RefuseWrite();
    try {
        PrepareLogForChange();
    } catch (const Common::Error& e) {
        // An error that is already a read-only refusal keeps its own text; others are wrapped
        // below, with the cause chained.
        if (e.Code() == Err::ReadOnly) throw;
        read_only_ =
            "$LogFile holds transactions that Windows has not replayed (or its restart page "
            "cannot be rewritten): the volume is served read-only";
        Common::Error refusal(COMMON_HERE, Err::ReadOnly, read_only_.c_str());
        refusal.Chain(e);
        throw refusal;
    }
}

void NTFSVolumeDriver::ReadVolumeSectors(uint64_t first, uint64_t count, uint8_t* out) {
    // Comparing with the sectors left avoids `first + count`, which could wrap around. Of 1000
    // sectors, a read of 20 at 990 fails because only 10 remain.
    if (first > SectorCount() || count > SectorCount() - first)
        Raise(COMMON_HERE, Err::SeekError, "read beyond the volume");
    if (count) FileSys::ReadSectors(this, out, first, count);
}

void NTFSVolumeDriver::ReadCachedSectors(uint64_t first, uint64_t count, uint8_t* out) {
    if (first > SectorCount() || count > SectorCount() - first)
        Raise(COMMON_HERE, Err::SeekError, "read beyond the volume");
    // Long reads are file data: straight through, dirty blocks included,
    // without pushing the metadata out of the cache.
    if (count > 2 * uint64_t(chunk_)) return FileSys::ReadSectors(this, out, first, count);
    const uint32_t e = SectorSize();
    while (count) {
        // Each turn handles the part of the request inside one aligned block. With blocks of 8,
        // reading 10 sectors from 13 takes 3 from block 8, starting 5 sectors in, then 7 from
        // block 16.
        const uint64_t base = first / chunk_ * chunk_;
        // The volume's last block may be shorter: with 1003 sectors, the block at 1000 has 3.
        // WriteCachedSectors computes base and length the same way, so both address the same
        // blocks.
        const uint32_t length = uint32_t(std::min<uint64_t>(chunk_, SectorCount() - base));
        FileSys::BlockHandle b = FileSys::GetBlock(this, base, length, false);
        const uint64_t n = std::min<uint64_t>(count, base + length - first);
        std::memcpy(out, b.Data() + (first - base) * e, n * e);
        out += n * e;
        first += n;
        count -= n;
    }
}

void NTFSVolumeDriver::WriteCachedSectors(uint64_t first, uint64_t count, const uint8_t* data) {
    // Comes before the loop so that a refused write leaves every block untouched.
    MarkVolumeChanged();
    if (first > SectorCount() || count > SectorCount() - first)
        Raise(COMMON_HERE, Err::SeekError, "write beyond the volume");
    const uint32_t e = SectorSize();
    while (count) {
        const uint64_t base = first / chunk_ * chunk_;
        const uint32_t length = uint32_t(std::min<uint64_t>(chunk_, SectorCount() - base));
        const uint64_t n = std::min<uint64_t>(count, base + length - first);
        // True only when this write replaces the entire block. Otherwise the block's other sectors
        // must keep their contents, since the block is marked dirty as one. Writing 13 sectors
        // from 8 covers block 8 wholly but only 5 sectors of block 16.
        const bool whole = first == base && n == length;
        FileSys::BlockHandle b = FileSys::GetBlock(this, base, length, whole);
        FileSys::CheckWritable(b);
        std::memcpy(b.Data() + (first - base) * e, data, n * e);
        b.MarkDirty();
        data += n * e;
        first += n;
        count -= n;
    }
}

// Each output may be null. Free and available are the same figure; no quota is taken off.
void NTFSVolumeDriver::SpaceInfo(uint64_t* total, uint64_t* free, uint64_t* available) {
    const uint64_t t = Geometry().total_sectors * SectorSize();
    const uint64_t f = Clusters().CountFree() * Geometry().bytes_per_cluster;
    if (total) *total = t;
    if (free) *free = f;
    if (available) *available = f;
}

void NTFSVolumeDriver::VolumeLabel(char16_t* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return;
    // Emptied first, so a volume without a name, or an error further down, still leaves a
    // terminated string.
    buffer[0] = 0;
    FileRecordHandle v = OpenRecord(*this, kRecordVolume);
    AttributeHandle name(v.Get(), v->FindAttribute(kTypeVolumeName, 0, Processor::String()));
    if (!name) return;
    // `capacity` counts UTF-16 units including the terminator: 12 leaves 22 bytes, or 11 units,
    // and the zero lands at index 11. Longer labels are cut.
    const uint64_t room = uint64_t(capacity) * 2 - 2;
    const uint32_t want = uint32_t(std::min<uint64_t>(room, name->GetSize()));
    std::vector<uint8_t> bytes(want);
    const uint32_t got = want ? name->Read(0, want, bytes.data()) : 0;
    const uint32_t units = got / 2;
    for (uint32_t i = 0; i < units; ++i) buffer[i] = char16_t(GetLe16(bytes.data() + 2 * i));
    buffer[units] = 0;
}

// Both identifiers must be of this driver's kind; a null pointer fails the casts as well and
// raises the same error. The result is reduced to -1, 0 or 1.
int32_t NTFSVolumeDriver::CompareNames(const file_identifier* a, const file_identifier* b) {
    auto x = dynamic_cast<const the_identifier*>(a);
    auto y = dynamic_cast<const the_identifier*>(b);
    if (!x || !y) Raise(COMMON_HERE, Err::Corrupted, "identifier of another kind");
    const std::u16string_view p(x->Text()), q(y->Text());
    const int c = ntfs::CompareNames(Upcase(), p.data(), p.size(), q.data(), q.size(), false);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Upcases in place with the volume's own table, one UTF-16 unit at a time, so the length never
// changes.
void NTFSVolumeDriver::NormalizePath(std::u16string& path) {
    for (char16_t& c : path) c = char16_t(UpcaseLookup(uint16_t(c)));
}

void NTFSVolumeDriver::Control(control_message* request) {
    if (request && request->tag == kTagSystemProtection) {
        // The tag alone vouches for the type, so whoever sends this tag must pass a
        // SystemProtectionMessage.
        auto* m = static_cast<SystemProtectionMessage*>(request);
        if (m->set)
            protect_system_ = m->value != 0;
        else
            m->value = protect_system_ ? 1 : 0;
        return;
    }
    FileSystemDriverWindows::Control(request);
}

FileSystemDriver::DirectoryObject* NTFSVolumeDriver::CreateDirectoryObject(uint32_t id) {
    return new NTFSDirectory(this, id);
}

NTFSFile* NTFSVolumeDriver::FindOpenFile(uint64_t record) const {
    auto it = open_files_.find(record);
    return it == open_files_.end() ? nullptr : it->second;
}

void NTFSVolumeDriver::RegisterOpenFile(uint64_t record, NTFSFile* file) {
    // emplace keeps an existing entry, so the first object registered for a record remains the one
    // found.
    open_files_.emplace(record, file);
}

void NTFSVolumeDriver::UnregisterOpenFile(uint64_t record, NTFSFile* file) {
    auto it = open_files_.find(record);
    // The pointer is compared so that an object that was not the registered one cannot remove
    // another's entry.
    if (it != open_files_.end() && it->second == file) open_files_.erase(it);
}

// The map holds weak pointers, so a record lives only as long as its users and the map does not
// keep it past Unmount. An expired entry is replaced by a new object, stored only once its
// construction has succeeded.
std::shared_ptr<DirectoryRecord> NTFSVolumeDriver::DirectoryRecordFor(uint64_t record) {
    auto it = directory_records_.find(record);
    if (it != directory_records_.end())
        if (auto live = it->second.lock()) return live;
    auto made = std::make_shared<DirectoryRecord>(*this, record);
    directory_records_[record] = made;
    return made;
}

}  // namespace ntfs
