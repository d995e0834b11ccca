#include "fdisk/ver2/md/md_super90.h"

#include <cstring>
#include <limits>

#include "processor/byte_order.h"
#include "processor/error.h"

namespace Fdisk::MD {

using namespace Processor::Bytes;

namespace {

constexpr uint32_t kUuidOffsets[4] = {MDSuper90Wrapper::kOffUuid0, MDSuper90Wrapper::kOffUuid1,
                                      MDSuper90Wrapper::kOffUuid2, MDSuper90Wrapper::kOffUuid3};

uint32_t DescriptorOffset(uint32_t number) {
    return MDSuper90Wrapper::kOffDisks + number * MDSuper90Wrapper::kDescBytes;
}

}  // namespace

bool MDSuper90Wrapper::IsSameArray(const MDSuperWrapper& other) const {
    return other.SameArray90(*this);
}

bool MDSuper90Wrapper::SameArray90(const MDSuper90Wrapper& image) const {
    const uint8_t* a = image_.data();
    const uint8_t* b = image.image_.data();
    for (uint32_t off : {kOffMagic, kOffMajor, kOffMinor})
        if (GetLe32(a + off) != GetLe32(b + off)) return false;
    return ArrayUuid() == image.ArrayUuid() && Level() == image.Level() &&
           Layout() == image.Layout();
}

std::unique_ptr<MDSuperWrapper> MDSuper90Wrapper::Clone() const {
    return std::make_unique<MDSuper90Wrapper>(*this);
}

uint64_t MDSuper90Wrapper::DataSize() const {
    return uint64_t(GetLe32(image_.data() + kOffSize)) * 2;
}

MDUuid MDSuper90Wrapper::ArrayUuid() const {
    MDUuid uuid;
    for (int i = 0; i < 4; ++i)
        std::memcpy(uuid.data() + 4 * i, image_.data() + kUuidOffsets[i], 4);
    return uuid;
}

int32_t MDSuper90Wrapper::Level() const {
    return int32_t(GetLe32(image_.data() + kOffLevel));
}
uint32_t MDSuper90Wrapper::RaidDisks() const {
    return GetLe32(image_.data() + kOffRaidDisks);
}
uint32_t MDSuper90Wrapper::Role() const {
    return GetLe32(image_.data() + kOffThisDisk + kDescRole);
}
uint32_t MDSuper90Wrapper::Layout() const {
    return GetLe32(image_.data() + kOffLayout);
}
uint32_t MDSuper90Wrapper::MemberState() const {
    return GetLe32(image_.data() + kOffThisDisk + kDescState);
}
uint32_t MDSuper90Wrapper::MemberNumber() const {
    return GetLe32(image_.data() + kOffThisDisk + kDescNumber);
}
uint64_t MDSuper90Wrapper::ChunkSize() const {
    return GetLe32(image_.data() + kOffChunkSize);
}

uint64_t MDSuper90Wrapper::EventCount() const {
    return (uint64_t(GetLe32(image_.data() + kOffEventsHi)) << 32) |
           GetLe32(image_.data() + kOffEventsLo);
}

uint32_t MDSuper90Wrapper::WordSum(const uint8_t* block) {
    uint64_t sum = 0;
    for (uint32_t off = 0; off < kBlockBytes; off += 4)
        if (off != kOffChecksum) sum += GetLe32(block + off);
    while (sum >> 32) sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    return uint32_t(sum);
}

uint16_t MDSuper90Wrapper::HalfWordSum(const uint8_t* block) {
    uint32_t sum = 0;
    for (uint32_t off = 0; off < kBlockBytes; off += 2) {
        if (off >= kOffChecksum && off < kOffChecksum + 4) continue;
        sum += GetLe16(block + off);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return uint16_t(sum);
}

uint16_t MDSuper90Wrapper::Fold(uint32_t v) {
    v = (v & 0xFFFF) + (v >> 16);
    v = (v & 0xFFFF) + (v >> 16);
    return uint16_t(~v);
}

bool MDSuper90Wrapper::Valid(const uint8_t* block) const {
    if (GetLe32(block + kOffMagic) != kMagic) return false;
    if (GetLe32(block + kOffMinor) != kMinorVersion) return false;
    if (GetLe32(block + kOffMajor) != 0) return false;
    if (Fold(GetLe32(block + kOffChecksum)) != Fold(HalfWordSum(block))) return false;
    // A striped array without a whole-sector chunk has no layout to follow.
    const uint32_t chunk = GetLe32(block + kOffChunkSize);
    if (IsStripedLevel(int32_t(GetLe32(block + kOffLevel))) && (chunk == 0 || chunk % 512 != 0))
        return false;
    return true;
}

bool MDSuper90Wrapper::Fits(const uint8_t* block, uint64_t, uint64_t super_sector) const {
    // The data runs from the start of the member up to the superblock.
    return uint64_t(GetLe32(block + kOffSize)) * 2 <= super_sector;
}

void MDSuper90Wrapper::Serialize(uint8_t* block) const {
    std::memcpy(block, image_.data(), kBlockBytes);
    PutLe32(block + kOffChecksum, WordSum(block));
}

void MDSuper90Wrapper::WriteDescriptor(uint32_t offset, const MDMemberDescription& m) {
    uint8_t* p = image_.data() + offset;
    std::memset(p, 0, kDescBytes);
    PutLe32(p + kDescNumber, m.number);
    PutLe32(p + kDescMajor, m.major);
    PutLe32(p + kDescMinor, m.minor);
    PutLe32(p + kDescRole, m.role);
    PutLe32(p + kDescState, m.state);
}

void MDSuper90Wrapper::RecountDisks() {
    uint32_t present = 0, active = 0, working = 0, failed = 0, spare = 0;
    for (uint32_t i = 0; i < kDisks; ++i) {
        const uint8_t* d = image_.data() + DescriptorOffset(i);
        const uint32_t state = GetLe32(d + kDescState);
        if (state == 0 && GetLe32(d + kDescMajor) == 0 && GetLe32(d + kDescMinor) == 0) continue;
        if (state & State::kRemoved) continue;
        ++present;
        if (state & State::kFaulty) {
            ++failed;
            continue;
        }
        ++working;
        if (state & State::kActive)
            ++active;
        else
            ++spare;
    }
    uint8_t* p = image_.data();
    PutLe32(p + kOffNrDisks, present);
    PutLe32(p + kOffActiveDisks, active);
    PutLe32(p + kOffWorkingDisks, working);
    PutLe32(p + kOffFailedDisks, failed);
    PutLe32(p + kOffSpareDisks, spare);
}

void MDSuper90Wrapper::Build(const MDArrayDescription& a) {
    if (a.data_size % 2 != 0 || a.data_size / 2 > std::numeric_limits<uint32_t>::max())
        RaiseDoesNotFit(COMMON_HERE, "0.90 member size must be whole KiB below 4 TiB");
    if (a.chunk_bytes > std::numeric_limits<uint32_t>::max())
        RaiseDoesNotFit(COMMON_HERE, "0.90 chunk size beyond 32 bits");
    if (a.ctime > std::numeric_limits<uint32_t>::max())
        RaiseDoesNotFit(COMMON_HERE, "0.90 creation time beyond 32 bits");
    if (a.raid_disks > kDisks || a.self.number >= kDisks)
        RaiseDoesNotFit(COMMON_HERE, "0.90 arrays hold at most 27 disks");

    MDSuper90Wrapper fresh;
    uint8_t* p = fresh.image_.data();
    PutLe32(p + kOffMagic, kMagic);
    PutLe32(p + kOffMajor, 0);
    PutLe32(p + kOffMinor, kMinorVersion);
    PutLe32(p + kOffPatch, 0);
    for (int i = 0; i < 4; ++i) std::memcpy(p + kUuidOffsets[i], a.uuid.data() + 4 * i, 4);
    PutLe32(p + kOffCtime, uint32_t(a.ctime));
    PutLe32(p + kOffLevel, uint32_t(a.level));
    PutLe32(p + kOffSize, uint32_t(a.data_size / 2));
    PutLe32(p + kOffRaidDisks, a.raid_disks);
    PutLe32(p + kOffMdMinor, a.preferred_minor);
    PutLe32(p + kOffUtime, uint32_t(a.ctime));
    PutLe32(p + kOffState, 1);  // clean
    PutLe32(p + kOffEventsLo, uint32_t(a.events));
    PutLe32(p + kOffEventsHi, uint32_t(a.events >> 32));
    PutLe32(p + kOffLayout, a.layout);
    PutLe32(p + kOffChunkSize, uint32_t(a.chunk_bytes));
    fresh.WriteDescriptor(DescriptorOffset(a.self.number), a.self);
    fresh.WriteDescriptor(kOffThisDisk, a.self);
    fresh.RecountDisks();
    image_ = fresh.image_;
}

void MDSuper90Wrapper::SetMember(const MDMemberDescription& m) {
    if (m.number >= kDisks) RaiseDoesNotFit(COMMON_HERE, "0.90 arrays hold at most 27 disks");
    WriteDescriptor(DescriptorOffset(m.number), m);
    if (m.number == MemberNumber()) WriteDescriptor(kOffThisDisk, m);
    RecountDisks();
}

void MDSuper90Wrapper::MarkFaulty(uint32_t number) {
    if (number >= kDisks) RaiseDoesNotFit(COMMON_HERE, "0.90 arrays hold at most 27 disks");
    auto mark = [](uint8_t* d) {
        const uint32_t state = GetLe32(d + kDescState);
        PutLe32(d + kDescState, (state | State::kFaulty) & ~(State::kActive | State::kSync));
    };
    mark(image_.data() + DescriptorOffset(number));
    if (number == MemberNumber()) mark(image_.data() + kOffThisDisk);
    RecountDisks();
}

}  // namespace Fdisk::MD
