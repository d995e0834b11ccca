// A FAT volume whose boot sector is one of this system's templates, made as
// the system makes one: mkfs.fat's volume with the template's code under its
// BPB as the source, and the resizer's copy (with the type conversion when
// the target type differs) writing it into the region of the target disk,
// so the target's boot sectors are the writer's. Shared by the FAT boot
// cases and by the wizards' cases that boot what they restored.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "resizer/fat/fat_boot.h"
#include "resizer/fat/tests/fat_fixture.h"
#include "resizer/fs_operation.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"

namespace FatTest {

// Writes the volume of `sectors` at `start` of the disk; the source is
// mkfs.fat -F source_bits, the target of type target_type (resizer::kFsFAT16
// for FAT12 and FAT16, resizer::kFsFAT32). Failures are test failures.
inline void WriteTemplateVolume(const TestSupport::TempDir& dir, Fdisk::SimpleDisk* disk,
                                uint64_t start, uint64_t sectors, uint32_t kind, int source_bits,
                                uint32_t target_type) {
    const std::string src = dir.File("template-source.img");
    MakeFat(src, sectors, {"-F", std::to_string(source_bits)});
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<uint8_t> bytes = FileBytes(src);
    uint8_t code[512];
    resizer::Fat::CopyBootTemplate(code, kind, source_bits == 32);
    const size_t from = source_bits == 32 ? 0x5A : 0x3E;
    std::memcpy(bytes.data(), code, 11);
    std::memcpy(bytes.data() + from, code + from, 512 - from);
    WriteFileBytes(src, bytes);
    auto source_disk = TestSupport::ImageDisk::Open(src);
    resizer::VolumeInfo source = Volume(&source_disk, 0, sectors);
    resizer::VolumeInfo target = Volume(disk, start, sectors);
    resizer::FormatParameters p;
    p.targetType = target_type;
    const Common::Error e = resizer::CopyVolume(p, source, target, nullptr);
    std::string text;
    e.Describe().toUTF8String(text);
    EXPECT_FALSE(e.Failed()) << text;
}

}  // namespace FatTest
