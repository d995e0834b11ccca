/*
 * Turns a version and a few numbers into an array description, and that into a superblock block in
 * memory or on an image file. DescribeMember works out sizes and places, MemberBlock builds the
 * image and adds the other members, and LayMember writes the result where the version's rule puts
 * it. The version objects are shared statics, and 1.0 is recognised by its address, so pass them
 * by reference and not as copies.
 */
#include "fdisk/ver2/md/tests/member_builder.h"

#include <stdexcept>

#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace TestSupport {

using namespace Fdisk::MD;

const MDVersion& Version90() {
    static const MDVersion v{"0.90", &MDFactory90::Create, true};
    return v;
}
const MDVersion& Version10() {
    static const MDVersion v{"1.0", &MDFactory100::Create, false};
    return v;
}
const MDVersion& Version11() {
    static const MDVersion v{"1.1", &MDFactory110::Create, false};
    return v;
}
const MDVersion& Version12() {
    static const MDVersion v{"1.2", &MDFactory120::Create, false};
    return v;
}
const MDVersion* const* AllVersions() {
    static const MDVersion* const all[] = {&Version90(), &Version10(), &Version11(), &Version12(),
                                           nullptr};
    return all;
}

MDArrayDescription DescribeMember(const MDVersion& version, uint64_t member_sectors, int32_t level,
                                  uint32_t raid_disks, uint32_t number) {
    MDArrayDescription d;
    d.level = level;
    d.layout = level == 5 ? 2 : 0;  // left-symmetric
    d.chunk_bytes = (level == 1) ? 0 : 64 * 1024;
    d.raid_disks = raid_disks;
    for (size_t i = 0; i < d.uuid.size(); ++i) d.uuid[i] = uint8_t(0x11 * (i + 1));
    d.name = "tessar:7";
    d.ctime = 1700000000;
    // Wider than 32 bits with both halves non-zero, so losing or swapping a half shows; 0.90 gets
    // a small count below.
    d.events = 0x500000003ull;
    d.self.number = number;
    d.self.role = number;
    d.self.major = 7;
    d.self.minor = number;
    d.self.state = State::kActiveInSync;
    for (size_t i = 0; i < d.self.device_uuid.size(); ++i)
        d.self.device_uuid[i] = uint8_t(0xA0 + i + number);

    // member_sectors must leave room for the superblock, as the place is used without a test for
    // an empty answer.
    const uint64_t place = *version.factory().Place().Locate(member_sectors);
    if (version.is90) {
        d.data_size = place;  // the data runs up to the superblock
        d.events = 7;
    } else if (&version == &Version10()) {
        d.data_offset = 0;
        d.data_size = place;
        d.super_offset = place;
    } else {
        d.data_offset = 2048;
        d.data_size = member_sectors - 2048;
        d.super_offset = place;
    }
    // 128 sectors are 64 KiB: a 1.0 data size of 32752 becomes 32640.
    d.used_size = d.data_size & ~uint64_t(127);  // whole chunks
    return d;
}

// Call it after the last change to the block, since the range summed for 1.x depends on the roles
// count stored there.
void Resum(const MDVersion& version, uint8_t* block) {
    if (version.is90)
        PutLe32(block + MDSuper90Wrapper::kOffChecksum, MDSuper90Wrapper::WordSum(block));
    else
        PutLe32(block + MDSuper1Wrapper::kOffChecksum, MDSuper1Wrapper::Checksum(block));
}

std::vector<uint8_t> MemberBlock(const MDVersion& version, const MDArrayDescription& d) {
    MDSuperProbe probe = version.factory();
    probe.Image().Build(d);
    for (uint32_t i = 0; i < d.raid_disks; ++i) {
        // Build has already recorded this member from d.self, with its state and device UUID,
        // which the short description below does not set.
        if (i == d.self.number) continue;
        MDMemberDescription m;
        m.number = i;
        m.role = i;
        m.major = 7;
        m.minor = i;
        probe.Image().SetMember(m);
    }
    std::vector<uint8_t> block(kBlockBytes);
    probe.Image().Serialize(block.data());
    return block;
}

// The disk must have the size given to DescribeMember, because the 1.x superblock offset stored in
// d was worked out from it.
std::vector<uint8_t> LayMember(ImageDisk& disk, const MDVersion& version,
                               const MDArrayDescription& d) {
    std::vector<uint8_t> block = MemberBlock(version, d);
    const auto at = version.factory().Locate(disk);
    if (!at) throw std::runtime_error("member too small");
    // Places count 512-byte sectors, so sector 8 becomes byte 4096.
    disk.WriteBytes(*at * 512, block.data(), block.size());
    return block;
}

}  // namespace TestSupport
