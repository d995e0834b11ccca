// bench-links: resizer_processors resizer fdisk storage file processor
//
// Verifying an archive and appending an unchanged incremental image, by the
// system, against "dd bs=4M iflag=direct" reading the same archive file and
// against the system's own full image of the partition.
//
//   bench_imaging_verify [folder] [partition MiB] [content MiB]
//
// An ext3 partition image (default 2048 MiB, "mke2fs -t ext3 -I 128 -d"
// from a copy of files under /usr, default 1024 MiB of them) is imaged in
// full (codec 8), then an incremental of the unchanged partition is
// appended right after, from the same warm page cache; the ratio of the two
// wall times is printed (the aim is at most 0.1x: chunks are hashed, nothing
// is encoded or written). Then the page cache is dropped (root) before the
// verification and again before dd reads the archive; the ratio of the two
// read speeds is printed (the aim is at least 0.8x: one pass, chunks
// decoded on every processor).
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/posix_file.h"
#include "resizer/backup/image_appender.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_verify.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"

namespace fs = std::filesystem;

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
using BenchSupport::Seconds;
using BenchSupport::WarmCache;

resizer::VolumeInfo Volume(Fdisk::SimpleDisk& disk) {
    resizer::VolumeInfo v;
    v.disk = &disk;
    v.sectorSize = disk.SectorSize();
    v.partitionSectors = disk.SectorCount();
    v.allowedTypes = 0xFFE;
    resizer::RecognizeFileSystem(v);
    v.allowedTypes = 0;
    return v;
}

// The full image; its wall time, 0 when it failed.
double Full(const std::string& image, const std::string& archive) {
    Fdisk::ImageFileDisk disk(image);
    const resizer::VolumeInfo v = Volume(disk);
    const Clock::time_point start = Clock::now();
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::unique_ptr<resizer::BackupImageBuilder> builder;
    if (fd < 0 ||
        resizer::CreateBackupImageBuilder(std::make_unique<posix_file>(fd), builder).Failed())
        return 0;
    resizer::BuilderParameters p;
    builder->GetParameters(p);
    p.codec = 8;
    p.type = 2;  // hashes kept, so an incremental can follow
    builder->SetParameters(p);
    resizer::PartitionRecord part;
    if (builder->BackUpPlainVolume(v, part, nullptr, false).Failed() || builder->Close().Failed())
        return 0;
    builder.reset();
    return Seconds(Clock::now() - start);
}

// The incremental of the unchanged partition appended; its wall time.
double Incremental(const std::string& image, const std::string& archive) {
    Fdisk::ImageFileDisk disk(image);
    const resizer::VolumeInfo v = Volume(disk);
    const Clock::time_point start = Clock::now();
    const int read_fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    const int write_fd = ::open(archive.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::unique_ptr<resizer::BackupImageAppender> a;
    if (read_fd < 0 || write_fd < 0 ||
        resizer::CreateBackupImageAppender(std::make_unique<posix_file>(read_fd),
                                           std::make_unique<posix_file>(write_fd), a)
            .Failed())
        return 0;
    resizer::BuilderParameters p;
    a->GetParameters(p);
    p.codec = 8;
    p.type = 2;
    a->SetParameters(p);
    resizer::VolumeInfo analysed = v;
    resizer::AnalyseVolume(analysed);
    resizer::PartitionRecord part;
    a->SelectBases(analysed, part);
    if (a->PrepareBases().Failed() || a->BackUpPlainVolume(v, part, nullptr, false).Failed() ||
        a->Close().Failed())
        return 0;
    a.reset();
    return Seconds(Clock::now() - start);
}

double Verify(const std::string& archive) {
    BenchSupport::DropCaches();
    const Clock::time_point start = Clock::now();
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    resizer::BackupImageReaderImp reader(std::make_unique<posix_file>(fd));
    const Common::Error e = resizer::CheckImages(reader, nullptr, {});
    if (e.Failed()) {
        std::printf("  verification failed: 0x%" PRIx32 "\n", e.Code());
        return 0;
    }
    return Seconds(Clock::now() - start);
}

double Dd(const std::string& archive) {
    BenchSupport::DropCaches();
    const Clock::time_point start = Clock::now();
    const Platform::RunResult r =
        Run({"dd", "if=" + archive, "of=/dev/null", "bs=4M", "iflag=direct", "status=none"});
    return BenchSupport::Ok(r) ? Seconds(Clock::now() - start) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
    const uint64_t content_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
    resizer::RegisterNoFSProcessor();
    resizer::RegisterProcessors();
    const fs::path content = folder / "bench_verify_content";
    fs::remove_all(content);
    fs::create_directories(content);
    const uint64_t copied = BenchSupport::CopyUsrFiles(content, content_mib << 20);
    const std::string image = (folder / "bench_verify.img").string();
    const std::string archive = (folder / "bench_verify.archive").string();
    fs::remove(image);
    const Platform::RunResult made = Run({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-d",
                                          content.string(), image, std::to_string(mib) + "M"});
    fs::remove_all(content);
    if (!BenchSupport::Ok(made)) {
        std::printf("imaging_verify: mke2fs failed: %s\n", made.err.c_str());
        return 1;
    }
    std::printf("imaging_verify: %" PRIu64 " MiB of files from /usr in a %" PRIu64
                " MiB ext3 image%s\n",
                copied >> 20, mib, geteuid() == 0 ? "" : " (not root: the cache is not dropped)");
    WarmCache(image);
    const double full = Full(image, archive);
    const uint64_t full_bytes = fs::file_size(archive);
    const double incremental = Incremental(image, archive);
    const uint64_t bytes = fs::file_size(archive);
    int status = 0;
    if (full > 0 && incremental > 0) {
        std::printf("  full image (codec 8)               %8.2f s %12" PRIu64 " bytes\n", full,
                    full_bytes);
        std::printf("  unchanged incremental appended     %8.2f s %12" PRIu64
                    " bytes added   time %.3fx the full image\n",
                    incremental, bytes - full_bytes, incremental / full);
    } else {
        std::printf("  imaging failed\n");
        status = 1;
    }
    const double verify = Verify(archive);
    const double dd = Dd(archive);
    if (verify > 0 && dd > 0) {
        const double mb = double(bytes) / 1e6;
        std::printf("  dd bs=4M iflag=direct              %8.2f s %9.1f MB/s\n", dd, mb / dd);
        std::printf("  system verify                      %8.2f s %9.1f MB/s   speed %.2fx dd's\n",
                    verify, mb / verify, dd / verify);
    } else {
        std::printf("  verify or dd failed\n");
        status = 1;
    }
    fs::remove(image);
    fs::remove(archive);
    return status;
}
