// The MD superblock image of one array member: the version-0.90 and
// version-1.x formats behind one interface, so that the array assembly can
// group members and lay out their data without knowing the format.
//
// All sector numbers count 512-byte sectors from the start of the member.
// The system reads MD superblocks and never writes them to a disk; Build,
// SetMember, MarkFaulty and Serialize make images in memory (tests lay real
// members with them).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Fdisk::MD {

class MDSuper90Wrapper;
class MDSuper1Wrapper;

constexpr uint32_t kMagic = 0xA92B4EFC;
// Every place reads and keeps this many bytes; they are also the sectors a
// member's superblock claims as metadata.
constexpr uint32_t kBlockBytes = 4096;
constexpr uint32_t kBlockSectors = kBlockBytes / 512;

using MDUuid = std::array<uint8_t, 16>;

// Member state in the bits of the 0.90 disk descriptor; the 1.x image
// answers the same values.
namespace State {
constexpr uint32_t kFaulty = 1;
constexpr uint32_t kActive = 2;
constexpr uint32_t kSync = 4;
constexpr uint32_t kRemoved = 8;
constexpr uint32_t kActiveInSync = kActive | kSync;
}  // namespace State

// Special entries of the 1.x roles table.
namespace Role1 {
constexpr uint16_t kSpare = 0xFFFF;
constexpr uint16_t kFaulty = 0xFFFE;
constexpr uint16_t kJournal = 0xFFFD;
// Entries from here up are not data positions.
constexpr uint16_t kFirstSpecial = 0xFF00;
}  // namespace Role1

struct MDMemberDescription {
    uint32_t number = 0;  // descriptor slot (0.90) or device number (1.x)
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t role = 0;  // position in the array
    uint32_t state = State::kActiveInSync;
    MDUuid device_uuid{};  // 1.x only
};

// What Build lays into a fresh image. Sizes and offsets in 512-byte sectors.
struct MDArrayDescription {
    int32_t level = 1;
    uint32_t layout = 0;
    uint64_t chunk_bytes = 0;
    uint32_t raid_disks = 0;
    MDUuid uuid{};
    std::string name;    // 1.x: at most 32 bytes
    uint64_t ctime = 0;  // seconds since 1970
    uint64_t events = 0;
    uint64_t data_size = 0;        // usable sectors of this member (0.90: whole KiB)
    uint64_t used_size = 0;        // 1.x: sectors of each member the array uses
    uint64_t data_offset = 0;      // 1.x
    uint64_t super_offset = 0;     // 1.x: the sector the image will lie at
    uint32_t feature_map = 0;      // 1.x
    uint64_t recovery_offset = 0;  // 1.x, meaningful with feature bit 2
    uint32_t preferred_minor = 0;  // 0.90
    MDMemberDescription self;      // the member this image belongs to
};

class MDSuperWrapper {
public:
    MDSuperWrapper();
    MDSuperWrapper(const MDSuperWrapper&) = default;
    MDSuperWrapper& operator=(const MDSuperWrapper&) = default;
    virtual ~MDSuperWrapper() = default;

    // Whether the other image belongs to the same array; images of two
    // formats never do.
    virtual bool IsSameArray(const MDSuperWrapper& other) const = 0;
    virtual bool SameArray90(const MDSuper90Wrapper& image) const;
    virtual bool SameArray1(const MDSuper1Wrapper& image) const;
    // Bytes of the fixed superblock: 4096 for 0.90, 256 for 1.x.
    virtual uint32_t ImageSize() const = 0;
    virtual std::unique_ptr<MDSuperWrapper> Clone() const = 0;
    // Sectors of this member usable for data.
    virtual uint64_t DataSize() const = 0;
    virtual MDUuid ArrayUuid() const = 0;
    virtual int32_t Level() const = 0;
    virtual uint32_t RaidDisks() const = 0;
    // Position of this member in the array (a 1.x image answers the raw
    // roles-table entry, which may be one of the Role1 values).
    virtual uint32_t Role() const = 0;
    virtual uint32_t Layout() const = 0;
    // State bits (see State).
    virtual uint32_t MemberState() const = 0;
    virtual uint32_t MemberNumber() const = 0;
    // Bytes.
    virtual uint64_t ChunkSize() const = 0;
    virtual void MarkFaulty(uint32_t member_number) = 0;
    // Validates a 4096-byte block read at the place and, when valid, takes
    // a copy of it as this image. Never throws.
    virtual bool Check(const uint8_t* block);
    // Writes the image with a fresh checksum into a 4096-byte block.
    virtual void Serialize(uint8_t* block) const = 0;
    // Makes this image a fresh superblock of the described member. Raises
    // Fdisk::Error (Err::ValueDoesNotFit) and keeps the image when a value
    // does not fit its field.
    virtual void Build(const MDArrayDescription& array) = 0;
    // Records another member in the image's member table.
    virtual void SetMember(const MDMemberDescription& member) = 0;

    // First data sector of this member (0 for 0.90).
    virtual uint64_t DataOffset() const = 0;
    // Sectors of every member that the array uses; the array is laid out
    // over this many sectors from DataOffset (0 when the image has none).
    virtual uint64_t UsedSize() const = 0;
    // Update count: of members with equal identity, only those with the
    // highest count are current.
    virtual uint64_t EventCount() const = 0;
    // Like Check, and also that the superblock and the data area described
    // by the block lie inside a member of member_sectors sectors whose
    // superblock is at super_sector, without overlapping.
    bool CheckOnMember(const uint8_t* block, uint64_t member_sectors, uint64_t super_sector);

    // An active, in-sync member holding a position of the array: only such
    // members carry data.
    bool IsActiveInSync() const;
    uint64_t ChunkSectors() const { return ChunkSize() / 512; }
    const uint8_t* Bytes() const { return image_.data(); }

protected:
    // The format's tests of Check on a raw block; no copy is taken.
    virtual bool Valid(const uint8_t* block) const = 0;
    virtual bool Fits(const uint8_t* block, uint64_t member_sectors,
                      uint64_t super_sector) const = 0;
    void Take(const uint8_t* block);

    std::array<uint8_t, kBlockBytes> image_;
};

// Levels whose data is striped in chunks: a chunk size of 0 would make
// their layout meaningless.
bool IsStripedLevel(int32_t level);

// Raises Fdisk::Error Err::ValueDoesNotFit with the reason.
[[noreturn]] void RaiseDoesNotFit(uint64_t location, const char* what);

}  // namespace Fdisk::MD
