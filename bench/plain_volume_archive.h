// A volume image file archived whole by the image engine (the file system
// it holds recognised, its used blocks imaged), and such an archive opened
// again: the part the restore benchmarks share.
#pragma once

#include <fcntl.h>

#include <memory>
#include <string>

#include "fdisk/ver2/image_file_disk.h"
#include "file/posix_file.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/fs_operation.h"

namespace BenchSupport {

inline bool BackupPlainVolume(const std::string& part, const std::string& archive) {
    using namespace resizer;
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    Fdisk::ImageFileDisk disk(part);
    BackupImageBuilderImp builder(std::make_unique<posix_file>(fd));
    BuilderParameters p;
    builder.GetParameters(p);
    p.type = 0;
    builder.SetParameters(p);
    VolumeInfo v;
    v.disk = &disk;
    v.sectorSize = 512;
    v.firstSector = 0;
    v.partitionSectors = disk.SectorCount();
    v.allowedTypes = 0xFFE;
    RecognizeFileSystem(v);
    v.allowedTypes = 0;
    if (builder.BackUpPlainVolume(v, PartitionRecord{}, {}, false).Failed()) return false;
    return !builder.Close().Failed();
}

inline std::unique_ptr<resizer::BackupImageReader> OpenArchive(const std::string& archive) {
    std::unique_ptr<resizer::BackupImageReader> r;
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || resizer::CreateBackupImageReader(std::make_unique<posix_file>(fd), r).Failed())
        return nullptr;
    return r;
}

}  // namespace BenchSupport
