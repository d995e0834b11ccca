// A volume image file archived whole by the image engine (the file system
// it holds recognised, its used blocks imaged), such an archive opened
// again, and its stream restored in a child process whose peak memory is
// measured: the part the restore benchmarks share.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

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

struct ChildRestore {
    double seconds = 0;
    uint64_t peak_kib = 0;  // the child's peak resident memory
    bool ok = false;
};

// The archive's first partition stream restored onto the target image file
// [0, sectors) by the image reader (as the products restore), in a child
// process so that its peak resident memory is its own; the child starts
// from this process's few MB.
inline ChildRestore RestoreStreamInChild(const std::string& archive, const std::string& target,
                                         uint64_t sectors) {
    ChildRestore p;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        bool ok = false;
        try {
            Fdisk::ImageFileDisk disk(target);
            std::unique_ptr<resizer::BackupImageReader> r = OpenArchive(archive);
            for (uint32_t i = 0; r && i < r->GetItemCount(); ++i) {
                if (r->GetItemKind(i) != 4) continue;
                resizer::VolumeInfo place;
                place.disk = &disk;
                place.sectorSize = 512;
                place.firstSector = 0;
                place.partitionSectors = sectors;
                ok = !r->RestoreStream(i, place, resizer::FormatParameters{}).Failed();
                break;
            }
        } catch (const Common::Error&) {
            ok = false;
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return p;
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.peak_kib = uint64_t(usage.ru_maxrss);
    p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return p;
}

}  // namespace BenchSupport
