// One record of a dynamic-disk database (volume, plex, sub-disk, disk or
// disk group) in memory, with its decoder, measurer and encoder.
//
// A record occupies n 128-byte VBLK slots ("fragments"). Its data starts at
// byte 0x18 of fragment 0 and runs on at byte 0x10 of every further
// fragment: the 16-byte header of a continuation fragment is skipped. The
// three codec directions share one field list per record type, so that what
// is written is exactly what is read back.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "processor/error.h"

namespace Fdisk {

namespace LdmRecordType {
constexpr uint8_t kVolume = 1;
constexpr uint8_t kPlex = 2;
constexpr uint8_t kSubdisk = 3;
constexpr uint8_t kDisk = 4;
constexpr uint8_t kDiskGroup = 5;
}  // namespace LdmRecordType

// Longest texts kept, in characters.
namespace LdmTextLimit {
constexpr size_t kName = 31;
constexpr size_t kVolumeType = 31;
constexpr size_t kComment = 16;
constexpr size_t kPlexState = 14;
constexpr size_t kGuidText = 63;
constexpr size_t kLongText = 254;  // drive hint, alternative disk name
}  // namespace LdmTextLimit

struct LdmVolumeFields {
    std::string type_text;  // "gen", "raid5"
    std::string comment;
    uint8_t state[14] = {};  // "ACTIVE", "SYNC", NUL-padded
    uint8_t type_code = 0;
    uint32_t vol_num = 0;
    uint32_t vol_flags = 0;  // 0x100000: stripe set with parity of the older kind
    uint32_t num_child = 0;
    uint64_t log_com_id = 0;
    uint64_t id = 0;
    uint64_t vol_size = 0;  // sectors
    uint64_t drl_size = 0;
    uint32_t part_type = 0;     // from revision 4
    uint8_t guid[16] = {};      // from revision 5
    uint64_t prefer = 0;        // flag 0x08
    uint64_t log_rid = 0;       // flag 0x20
    uint64_t sub_vol_siz = 0;   // flag 0x40
    uint64_t checkpnt = 0;      // flag 0x80
    uint32_t recver_seq = 0;    // flag 0x10
    std::string nt_mnt_name;    // drive hint, flag 0x02
    uint8_t extra_id[16] = {};  // flag 0x01

    std::string StateText() const;
    void SetStateText(const std::string& text);
};

struct LdmPlexFields {
    std::string state;       // PlxState
    uint8_t layout = 0;      // 1 striped, 2 concatenated, 3 RAID-5
    uint32_t plx_flags = 0;  // 0x02: extents are built as failed
    uint32_t num_child = 0;
    uint64_t log_com_id = 0;
    uint64_t unknown = 0;
    uint64_t parent = 0;  // RID of the volume
    uint64_t log_part = 0;
    uint64_t stripe_siz = 0;    // flag 0x10
    uint32_t num_col = 0;       // flag 0x10
    uint64_t snap_id = 0;       // flag 0x20
    uint8_t extra_id[16] = {};  // flag 0x40
    uint64_t dco_plex = 0;      // flag 0x80
};

struct LdmSubdiskFields {
    uint32_t flags = 0;
    uint64_t log_com_id = 0;
    uint64_t start = 0;    // relative to the disk's public region start
    uint64_t vol_off = 0;  // into the volume or its column
    uint64_t size = 0;
    uint64_t plex_rid = 0;
    uint64_t disk_rid = 0;
    uint32_t plex_idx = 0;  // column; flag 0x08
    uint64_t deatach = 0;   // flag 0x10
    uint64_t detach = 0;    // flag 0x20
    uint32_t minor = 0;     // flag 0x40
    uint64_t hid_sec = 0;   // flag 0x02
    uint64_t orig_rid = 0;  // flag 0x80
    uint64_t orig_par = 0;  // flag 0x80
};

struct LdmDiskFields {
    std::string guid_text;
    uint8_t guid2[16] = {};  // revision 4: the second binary GUID, carried
    std::string alt_name;
    uint32_t flags = 0;
    uint64_t log_id = 0;
};

struct LdmDiskGroupFields {
    std::string guid_text;
    uint8_t guid2[16] = {};  // revision 4: carried
    uint32_t dg_flags = 0;
    uint64_t log_id = 0;
    uint32_t ncopy1 = 0;      // flag 0x08
    uint32_t ncopy2 = 0;      // flag 0x08
    uint32_t dg_ver = 0;      // flag 0x20
    uint32_t dg_base_mn = 0;  // flag 0x01
};

class LdmRecord {
public:
    // All fields zero, names empty, a new object id; n fragments of 128
    // zero bytes.
    explicit LdmRecord(uint32_t fragments = 0);
    // Every field, the object id and the fragment buffer; the links to other
    // records are not copied (the copy's owner rebuilds them).
    LdmRecord(const LdmRecord& other);
    LdmRecord& operator=(const LdmRecord&) = delete;
    // Takes over every field, the object id and the fragment buffer of a
    // saved copy; the links stay for the owner to rebuild. The record
    // itself stays where it is, so pointers to it stay valid.
    void RestoreFrom(const LdmRecord& saved);

    // The RID and name the lookups compare, and the pair the encoder
    // writes; the decoder and the naming operations set both.
    uint64_t rid = 0;
    std::string name;
    uint64_t packed_rid = 0;
    std::string packed_name;
    void SetRid(uint64_t value) { rid = packed_rid = value; }
    void SetName(const std::string& value) { name = packed_name = value; }

    uint8_t type = 0;
    uint8_t revision = 0;
    uint8_t flags = 0;
    uint16_t status = 0;
    uint32_t data_length = 0;

    // The fragment buffer: fragment_count * 128 bytes in fragment order.
    uint32_t fragment_count = 0;
    std::vector<uint8_t> fragments;
    void ResizeFragments(uint32_t count);

    // Set when the record's type and revision are not ones this code
    // decodes: only RID and name were read, and the encoder writes the
    // fragments back as they were read.
    bool opaque = false;

    LdmVolumeFields volume;
    LdmPlexFields plex;
    LdmSubdiskFields subdisk;
    LdmDiskFields disk;
    LdmDiskGroupFields group;

    // Links, filled by the loader and the model: plex -> volume, sub-disk ->
    // plex; sub-disk -> disk record; the children in head-first order.
    LdmRecord* parent = nullptr;
    LdmRecord* disk_record = nullptr;
    std::list<LdmRecord*> children;
    std::list<LdmRecord*> disk_children;

    // Partition-manager object id; the driver uses a volume's as its
    // portion id.
    uint32_t object_id = 0;

    // Working marks of the database operations.
    bool changed = false;
    bool marked_for_deletion = false;

    bool IsVolume() const { return type == LdmRecordType::kVolume; }
    bool IsPlex() const { return type == LdmRecordType::kPlex; }
    bool IsSubdisk() const { return type == LdmRecordType::kSubdisk; }
    bool IsDisk() const { return type == LdmRecordType::kDisk; }
    bool IsDiskGroup() const { return type == LdmRecordType::kDiskGroup; }

    // The commit id of the record: LogComId of volumes, plexes and
    // sub-disks, LogId of disks and disk groups.
    uint64_t CommitId() const;
};

// Decodes header and data of a record whose fragments are filled in. Fails
// (0x100FA0, with a text saying what) when a field runs past the record's
// fragments or a number does not fit its field; the record is then not to
// be used.
Common::Error UnpackRecord(LdmRecord& record);

// Number of fragments the encoder will need; first raises the revision and
// adds the flag bits that the field values call for.
uint32_t MeasureRecord(LdmRecord& record);

// Encodes the record into its fragment buffer (which must hold the measured
// number of fragments) and fills the record header at 0x10-0x17. The
// fragment headers (0x00-0x0F of each fragment) are the caller's. Refuses
// (0x100FA4) a text longer than its field allows and a buffer that is too
// small, leaving the buffer unchanged.
Common::Error PackRecord(LdmRecord& record);

}  // namespace Fdisk
