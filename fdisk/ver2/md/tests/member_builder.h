// Lays MD members on image files from an array description, the way the
// published formats place them, for the superblock tests.
#pragma once

#include <cstdint>
#include <string>

#include "fdisk/ver2/md/md_super_probe.h"
#include "testkit/image_disk.h"

namespace TestSupport {

struct MDVersion {
    const char* name;  // as mdadm names it: "0.90", "1.0", "1.1", "1.2"
    Fdisk::MD::MDProbeFactory factory;
    bool is90;
};
const MDVersion& Version90();
const MDVersion& Version10();
const MDVersion& Version11();
const MDVersion& Version12();
const MDVersion* const* AllVersions();  // null-terminated

// A description of member `number` of an array with `raid_disks` members,
// each of `member_sectors` sectors, for the given version: data offset, data
// size and superblock place filled in as the version lays them out.
Fdisk::MD::MDArrayDescription DescribeMember(const MDVersion& version, uint64_t member_sectors,
                                             int32_t level, uint32_t raid_disks, uint32_t number);

// Recomputes the checksum of a block after a test changed it.
void Resum(const MDVersion& version, uint8_t* block);

// The member's superblock block (every member of the array recorded).
std::vector<uint8_t> MemberBlock(const MDVersion& version,
                                 const Fdisk::MD::MDArrayDescription& description);

// Builds the member's superblock and writes it at its place; answers the
// 4 KiB block written.
std::vector<uint8_t> LayMember(ImageDisk& disk, const MDVersion& version,
                               const Fdisk::MD::MDArrayDescription& description);

}  // namespace TestSupport
