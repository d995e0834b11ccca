/*
 * Reads, checks and builds version-1.x superblock images, decoding little-endian fields from the
 * raw block on demand instead of keeping a parsed copy. A member's role and state are not stored
 * directly: its device number indexes the roles table, and MemberState derives the state bits from
 * that entry and the feature map. Build, SetMember and MarkFaulty change the image without
 * touching its checksum, which Serialize computes for the block it writes out. Code that indexes
 * the table must keep the number below kMaxRoles, or it would leave the 4096-byte image.
 */
#include "fdisk/ver2/md/md_super1.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "processor/byte_order.h"
#include "processor/error.h"

namespace Fdisk::MD {

using namespace Processor::Bytes;

namespace {

// The roles-table entry that stands for a member in the given state.
uint16_t RoleEntry(const MDMemberDescription& m) {
    // Faulty is tested first, so it wins over an active bit that is also set. The role is stored
    // only for an active member, whether or not it is in sync.
    if (m.state & State::kFaulty) return Role1::kFaulty;
    if (!(m.state & State::kActive)) return Role1::kSpare;
    return uint16_t(m.role);
}

}  // namespace

bool MDSuper1Wrapper::IsSameArray(const MDSuperWrapper& other) const {
    // Calls back with the concrete type, so the other image's format picks the comparison without
    // a cast.
    return other.SameArray1(*this);
}

// Event counts are not compared: a stale member still belongs to the array, and telling it from
// current ones is left to the caller.
bool MDSuper1Wrapper::SameArray1(const MDSuper1Wrapper& image) const {
    const uint8_t* a = image_.data();
    const uint8_t* b = image.image_.data();
    return GetLe32(a + kOffMagic) == GetLe32(b + kOffMagic) &&
           GetLe32(a + kOffMajor) == GetLe32(b + kOffMajor) && ArrayUuid() == image.ArrayUuid();
}

std::unique_ptr<MDSuperWrapper> MDSuper1Wrapper::Clone() const {
    return std::make_unique<MDSuper1Wrapper>(*this);
}

uint64_t MDSuper1Wrapper::DataSize() const {
    return GetLe64(image_.data() + kOffDataSize);
}
uint64_t MDSuper1Wrapper::DataOffset() const {
    return GetLe64(image_.data() + kOffDataOffset);
}
uint64_t MDSuper1Wrapper::UsedSize() const {
    return GetLe64(image_.data() + kOffSize);
}
uint64_t MDSuper1Wrapper::EventCount() const {
    return GetLe64(image_.data() + kOffEvents);
}
uint64_t MDSuper1Wrapper::SuperOffset() const {
    return GetLe64(image_.data() + kOffSuperOffset);
}
uint32_t MDSuper1Wrapper::FeatureMap() const {
    return GetLe32(image_.data() + kOffFeatureMap);
}
uint32_t MDSuper1Wrapper::RolesCount() const {
    return GetLe32(image_.data() + kOffRolesCount);
}

MDUuid MDSuper1Wrapper::ArrayUuid() const {
    MDUuid uuid;
    std::memcpy(uuid.data(), image_.data() + kOffUuid, uuid.size());
    return uuid;
}

std::string MDSuper1Wrapper::Name() const {
    const char* p = reinterpret_cast<const char*>(image_.data() + kOffName);
    // A name of the full 32 bytes has no terminating zero, so the search for the end is bounded by
    // the field.
    return std::string(p, strnlen(p, kNameBytes));
}

int32_t MDSuper1Wrapper::Level() const {
    return int32_t(GetLe32(image_.data() + kOffLevel));
}
uint32_t MDSuper1Wrapper::RaidDisks() const {
    return GetLe32(image_.data() + kOffRaidDisks);
}
uint32_t MDSuper1Wrapper::Layout() const {
    return GetLe32(image_.data() + kOffLayout);
}
uint32_t MDSuper1Wrapper::MemberNumber() const {
    return GetLe32(image_.data() + kOffDevNumber);
}
uint64_t MDSuper1Wrapper::ChunkSize() const {
    // The field counts sectors. It is widened before the multiplication, because 8388608 sectors
    // are 4294967296 bytes, which 32 bits cannot hold.
    return uint64_t(GetLe32(image_.data() + kOffChunkSize)) * 512;
}

uint32_t MDSuper1Wrapper::Role() const {
    // A device number outside the table has no position: it counts as a
    // spare rather than reading past the table.
    const uint32_t number = MemberNumber();
    // An image that was never filled has a roles count of 0 and therefore also answers as a spare.
    if (number >= std::min(RolesCount(), kMaxRoles)) return Role1::kSpare;
    return GetLe16(image_.data() + kOffRoles + 2 * number);
}

uint32_t MDSuper1Wrapper::MemberState() const {
    const uint32_t role = Role();
    // Must come before the range test, since the faulty value 0xFFFE also lies above kFirstSpecial
    // and would pass for a spare.
    if (role == Role1::kFaulty) return State::kFaulty;
    if (role >= Role1::kFirstSpecial) return State::kActive;  // spare, journal
    // A member still being rebuilt holds a position but not all its data.
    if (FeatureMap() & kFeatureRecoveryOffset) return State::kActive;
    return State::kActiveInSync;
}

// Sums the fixed part and the used roles as 32-bit words, leaving out the checksum field itself.
// With 3 roles the size is 256 + 6 = 262 bytes: the words cover the first 260, and the odd last
// role is added as 16 bits. The carries collected in the upper half are then added to the lower
// half, so a sum of 0x200000005 gives 7.
uint32_t MDSuper1Wrapper::Checksum(const uint8_t* block) {
    uint32_t roles = GetLe32(block + kOffRolesCount);
    if (roles > kMaxRoles) roles = kMaxRoles;  // never read past the block
    const uint32_t size = kFixedBytes + 2 * roles;
    uint64_t sum = 0;
    uint32_t off = 0;
    for (; off + 4 <= size; off += 4)
        if (off != kOffChecksum) sum += GetLe32(block + off);
    if (off < size) sum += GetLe16(block + off);
    return uint32_t((sum & 0xFFFFFFFFu) + (sum >> 32));
}

bool MDSuper1Wrapper::Valid(const uint8_t* block) const {
    if (GetLe32(block + kOffMagic) != kMagic) return false;
    if (GetLe32(block + kOffMajor) != 1) return false;
    // Tested before the checksum, because Checksum silently limits a larger count and would cover
    // only part of the table it claims.
    if (GetLe32(block + kOffRolesCount) > kMaxRoles) return false;
    if (GetLe32(block + kOffFeatureMap) & ~kAcceptedFeatures) return false;
    if (GetLe64(block + kOffDataSize) < kMinDataSize) return false;
    if (GetLe32(block + kOffChecksum) != Checksum(block)) return false;
    // Levels without striping, such as 1, may carry a chunk size of 0.
    if (IsStripedLevel(int32_t(GetLe32(block + kOffLevel))) && GetLe32(block + kOffChunkSize) == 0)
        return false;
    return true;
}

bool MDSuper1Wrapper::Fits(const uint8_t* block, uint64_t member_sectors,
                           uint64_t super_sector) const {
    // A superblock copied to another place of a member is not its own.
    if (GetLe64(block + kOffSuperOffset) != super_sector) return false;
    const uint64_t offset = GetLe64(block + kOffDataOffset);
    const uint64_t size = GetLe64(block + kOffDataSize);
    // Written as a subtraction after the size test, since offset + size read from a disk could
    // wrap around and seem to fit.
    if (size > member_sectors || offset > member_sectors - size) return false;
    // Rounded up to whole sectors: no roles take 256 bytes and 1 sector, 129 roles take 514 bytes
    // and 2 sectors, 1920 roles take 4096 bytes and 8 sectors.
    const uint64_t super_sectors =
        (kFixedBytes + 2 * uint64_t(GetLe32(block + kOffRolesCount)) + 511) / 512;
    // Two half-open ranges overlap when each starts before the other ends. A one-sector superblock
    // at 8 with data from 9 passes, and so does data in sectors 0 to 999 with the superblock at
    // 1000.
    if (offset < super_sector + super_sectors && super_sector < offset + size) return false;
    // The array may use less of the member than is available, but not more.
    return GetLe64(block + kOffSize) <= size;
}

void MDSuper1Wrapper::Serialize(uint8_t* block) const {
    std::memcpy(block, image_.data(), kBlockBytes);
    // Computed over the copy in the block; the checksum kept in the image may be out of date,
    // which does no harm as the sum skips that field.
    PutLe32(block + kOffChecksum, Checksum(block));
}

// Does no range check; callers make sure that number is below kMaxRoles.
void MDSuper1Wrapper::SetRole(uint32_t number, const MDMemberDescription& m) {
    PutLe16(image_.data() + kOffRoles + 2 * number, RoleEntry(m));
}

void MDSuper1Wrapper::Build(const MDArrayDescription& a) {
    // The table must reach both every array position and this member's own number: 4 disks and
    // number 5 need 6 entries. The addition is done in 64 bits, as the highest 32-bit number would
    // wrap to 0 and pass the limit.
    const uint64_t roles = std::max<uint64_t>(a.raid_disks, uint64_t(a.self.number) + 1);
    if (roles > kMaxRoles)
        RaiseDoesNotFit(COMMON_HERE, "1.x roles table holds at most 1920 devices");
    if (a.name.size() > kNameBytes) RaiseDoesNotFit(COMMON_HERE, "1.x array name beyond 32 bytes");
    if (a.ctime >> 40) RaiseDoesNotFit(COMMON_HERE, "1.x creation time beyond 40 bits");
    if (a.chunk_bytes % 512 != 0 || a.chunk_bytes / 512 > std::numeric_limits<uint32_t>::max())
        RaiseDoesNotFit(COMMON_HERE, "1.x chunk size must be whole sectors below 2 TiB");
    // Matches RoleEntry: only an active member that is not faulty has its role stored, so only
    // then can a role be mistaken for a special entry. For the others the value is ignored.
    if (a.self.role >= Role1::kFirstSpecial && (a.self.state & State::kActive) &&
        !(a.self.state & State::kFaulty))
        RaiseDoesNotFit(COMMON_HERE, "1.x role beyond the roles table's positions");

    // Everything is laid into a separate, zeroed image that replaces this one at the end, so no
    // field of the old superblock survives.
    MDSuper1Wrapper fresh;
    uint8_t* p = fresh.image_.data();
    PutLe32(p + kOffMagic, kMagic);
    PutLe32(p + kOffMajor, 1);
    PutLe32(p + kOffFeatureMap, a.feature_map);
    std::memcpy(p + kOffUuid, a.uuid.data(), a.uuid.size());
    std::memcpy(p + kOffName, a.name.data(), a.name.size());
    PutLe64(p + kOffCtime, a.ctime);
    PutLe32(p + kOffLevel, uint32_t(a.level));
    PutLe32(p + kOffLayout, a.layout);
    PutLe64(p + kOffSize, a.used_size);
    PutLe32(p + kOffChunkSize, uint32_t(a.chunk_bytes / 512));
    PutLe32(p + kOffRaidDisks, a.raid_disks);
    PutLe64(p + kOffDataOffset, a.data_offset);
    PutLe64(p + kOffDataSize, a.data_size);
    PutLe64(p + kOffSuperOffset, a.super_offset);
    PutLe64(p + kOffRecoveryOffset, a.recovery_offset);
    PutLe32(p + kOffDevNumber, a.self.number);
    std::memcpy(p + kOffDeviceUuid, a.self.device_uuid.data(), a.self.device_uuid.size());
    PutLe64(p + kOffUtime, a.ctime);
    PutLe64(p + kOffEvents, a.events);
    PutLe64(p + kOffResyncOffset, ~uint64_t(0));  // clean: nothing to resync
    PutLe32(p + kOffRolesCount, uint32_t(roles));
    // The other members stand as spares until SetMember records them; only this member's own entry
    // is set next.
    for (uint32_t i = 0; i < roles; ++i) PutLe16(p + kOffRoles + 2 * i, Role1::kSpare);
    fresh.SetRole(a.self.number, a.self);
    image_ = fresh.image_;
}

void MDSuper1Wrapper::SetMember(const MDMemberDescription& m) {
    if (m.number >= kMaxRoles)
        RaiseDoesNotFit(COMMON_HERE, "1.x roles table holds at most 1920 devices");
    uint32_t roles = RolesCount();
    // Grows the table when the number lies beyond it and marks the gap as spare. With 2 entries
    // and number 4, entries 2 to 4 are added and the count becomes 5. For a number already inside,
    // the loop does not run and the count stays.
    for (; roles <= m.number; ++roles)
        PutLe16(image_.data() + kOffRoles + 2 * roles, Role1::kSpare);
    PutLe32(image_.data() + kOffRolesCount, roles);
    SetRole(m.number, m);
}

void MDSuper1Wrapper::MarkFaulty(uint32_t number) {
    // Unlike SetMember this does not grow the table: a number without an entry is refused and the
    // image stays unchanged.
    if (number >= std::min(RolesCount(), kMaxRoles))
        RaiseDoesNotFit(COMMON_HERE, "device number beyond the roles table");
    PutLe16(image_.data() + kOffRoles + 2 * number, Role1::kFaulty);
}

}  // namespace Fdisk::MD
