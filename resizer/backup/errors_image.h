// Error numbers of facility 0x0007: the sector image engine and the
// file-system processors (0x70000 + code). One number, one meaning. The code
// (the low 16 bits) is what an image stores for an analysis error, and
// resizer::ErrorFromCode turns it back into its record.
#pragma once

#include <cstdint>

namespace resizer::Err {

constexpr uint32_t Facility = 0x7;

constexpr uint32_t Internal = 0x70001;  // every "Internal error: ..." text
constexpr uint32_t NotEnoughMemory = 0x70002;
constexpr uint32_t ReadError = 0x70003;
constexpr uint32_t WriteError = 0x70004;
constexpr uint32_t InvalidFormat = 0x70005;
constexpr uint32_t InvalidPartitionSize = 0x70006;
constexpr uint32_t FormatImpossible = 0x70007;
constexpr uint32_t ResizeImpossible = 0x70008;
constexpr uint32_t LabelNotSet = 0x70009;
constexpr uint32_t UnsupportedFsVersion = 0x7000a;
constexpr uint32_t FatCorrupted = 0x7000b;
constexpr uint32_t DirectoryCorrupted = 0x7000e;
constexpr uint32_t InvalidFileSize = 0x7000f;
constexpr uint32_t UnsupportedFileSystem = 0x70010;
constexpr uint32_t GroupDescriptorCorrupted = 0x70011;
constexpr uint32_t InodeCorrupted = 0x70012;
constexpr uint32_t InconsistentLinkCount = 0x70013;
constexpr uint32_t InvalidBlockList = 0x70014;
constexpr uint32_t DiskFull = 0x70015;
constexpr uint32_t BlockBitmapCorrupted = 0x70016;
constexpr uint32_t InodeBitmapCorrupted = 0x70017;
constexpr uint32_t MftBitmapCorrupted = 0x70018;
constexpr uint32_t FileRecordCorrupted = 0x70019;
constexpr uint32_t InvalidFileReference = 0x7001a;
constexpr uint32_t AttributeListCorrupted = 0x7001b;
constexpr uint32_t RunlistCorrupted = 0x7001c;
constexpr uint32_t NodeCorrupted = 0x7001d;
constexpr uint32_t UnfinishedTransactions = 0x7001e;
constexpr uint32_t UnsupportedImageVersion = 0x7001f;
constexpr uint32_t ImageCorrupted = 0x70020;
constexpr uint32_t SnapshotFailed = 0x70021;
constexpr uint32_t Cancelled = 0x70022;  // "Operation canceled by user"
constexpr uint32_t BadBlocksPreventResize = 0x70023;
constexpr uint32_t MergeImpossible = 0x70024;
constexpr uint32_t IndexCorrupted = 0x70025;

constexpr uint32_t LastCode = 0x25;

// The English text of a code (the low 16 bits of a number), null for a code
// that has no record of its own (0, 1, 12, 13 and every code above 0x25).
constexpr const char* CodeText(uint32_t code) {
    constexpr const char* table[] = {
        nullptr,
        nullptr,
        "Not enough memory",
        "Read error",
        "Write error",
        "Invalid format",
        "Invalid partition size",
        "Format impossible",
        "Resize impossible",
        "Unable to set volume label",
        "Unsupported FS version",
        "FAT corrupted",
        nullptr,
        nullptr,
        "Directory corrupted",
        "Invalid file size",
        "Unsupported filesystem",
        "Group descriptor corrupted",
        "I-node corrupted",
        "Inconsistent link count",
        "Invalid block list",
        "Disk is full",
        "Block bitmap corrupted",
        "I-node bitmap corrupted",
        "MFT bitmap corrupted",
        "File record corrupted",
        "Invalid file reference",
        "Attribute list corrupted",
        "Runlist corrupted",
        "Node corrupted",
        "Journal contains unfinished transactions",
        "Unsupported image version",
        "Image corrupted",
        "Unable to create volume snapshot",
        "Operation canceled by user",
        "Unable to resize partition with bad blocks",
        "Merge impossible",
        "Index corrupted",
    };
    return code <= LastCode ? table[code] : nullptr;
}

// How a partition whose file system the processors refused (the error they
// answered, 0 when none) is taken by the wizards that image or clone it.
// A healthy file system of a version they do not read (an ext3 with 256-byte
// inodes) is copied whole, sector by sector, and keeps its size: it is not
// damaged, and the person is never told to repair it. Every other refusal
// is damage.
constexpr bool CopiedWholeForItsVersion(uint32_t fsError) {
    return fsError == UnsupportedFsVersion;
}
constexpr bool FileSystemDamaged(uint32_t fsError) {
    return fsError != 0 && !CopiedWholeForItsVersion(fsError);
}

}  // namespace resizer::Err
