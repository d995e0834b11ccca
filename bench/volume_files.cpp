// bench-links: backup file processor
//
// An archive written as volume files and read back, against dd.
//
//   bench_volume_files [folder] [MiB]
//
// A source file of the given size (default 2048 MiB, in the folder or
// $TMPDIR or /tmp) is made once and stays in the page cache. Writing: "dd
// bs=4M conv=fsync" copies it into one file; the system reads it in 4 MiB
// pieces into the multi-volume writer (split at 650 MB, each volume synced
// when it is closed) and commits. Reading: with the written files dropped
// from the page cache (posix_fadvise), "dd bs=4M" reads the one file to
// /dev/null; the system reads the archive through the multi-volume reader
// in 4 MiB pieces. Each figure is the best of four rounds (the order of
// the two sides alternating), in MB/s; the
// ratios are the system over dd.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "bench/bench_support.h"
#include "file/posix_dir.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::MBps;
using BenchSupport::Run;

constexpr uint32_t kPiece = 4u << 20;
constexpr int64_t kVolume = 650000000;

void DropCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

std::vector<std::string> Volumes(const std::string& folder) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind("archive", 0) == 0) v.push_back(e.path().string());
    return v;
}

bool MakeSource(const std::string& path, uint64_t bytes) {
    std::vector<uint8_t> buffer(kPiece);
    uint32_t x = 12345;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    for (uint64_t done = 0; done < bytes;) {
        for (auto& b : buffer) {
            x = x * 1664525u + 1013904223u;
            b = uint8_t(x >> 24);
        }
        const size_t n = size_t(std::min<uint64_t>(kPiece, bytes - done));
        if (std::fwrite(buffer.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        done += n;
    }
    return std::fclose(f) == 0;
}

double WriteOurs(const std::string& source, const std::string& folder, uint64_t bytes) {
    for (const std::string& v : Volumes(folder)) std::filesystem::remove(v);
    std::vector<uint8_t> buffer(kPiece);
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    posix_dir root(folder);
    Common::Error e;
    const auto t0 = Clock::now();
    auto writer = backupmedia::CreateMultiFileArchiveWriter(&root, u"archive.tib", nullptr, true,
                                                            kVolume, 0, &e);
    if (!writer) {
        ::close(fd);
        return 0;
    }
    for (uint64_t done = 0; done < bytes;) {
        const ssize_t n = ::read(fd, buffer.data(), kPiece);
        if (n <= 0) break;
        uint32_t written = 0;
        writer->Write(buffer.data(), uint32_t(n), written);
        if (writer->Failed() || written != uint32_t(n)) break;
        done += uint64_t(n);
    }
    writer->Commit();
    const bool ok = writer->Succeeded();
    writer.reset();
    const auto t = Clock::now() - t0;
    ::close(fd);
    return ok ? MBps(bytes, t) : 0;
}

double ReadOurs(const std::string& folder, uint64_t bytes) {
    for (const std::string& v : Volumes(folder)) DropCache(v);
    std::vector<uint8_t> buffer(kPiece);
    posix_dir root(folder);
    Common::Error e;
    const auto t0 = Clock::now();
    auto reader = backupmedia::CreateMultiFileArchiveReader(&root, u"archive.tib", nullptr, e);
    if (!reader || uint64_t(reader->GetSize()) != bytes) return 0;
    uint64_t done = 0;
    for (;;) {
        uint32_t got = 0;
        reader->Read(buffer.data(), kPiece, got);
        if (got == 0 || reader->Failed()) break;
        done += got;
    }
    const auto t = Clock::now() - t0;
    return done == bytes ? MBps(bytes, t) : 0;
}

double Dd(const std::vector<std::string>& argv, uint64_t bytes) {
    const auto t0 = Clock::now();
    Platform::RunResult r = Run(argv);
    const auto t = Clock::now() - t0;
    if (r.status != 0) {
        std::fprintf(stderr, "dd failed: %s\n", r.err.c_str());
        return 0;
    }
    return MBps(bytes, t);
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
    const uint64_t bytes = mib << 20;
    const std::string folder = base + "/bench_volume_files." + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string source = folder + "/source", one = folder + "/dd.out";
    if (!MakeSource(source, bytes)) {
        std::fprintf(stderr, "cannot make %s\n", source.c_str());
        return 1;
    }
    double dd_write = 0, dd_read = 0, our_write = 0, our_read = 0, files_read = 0;
    // The order alternates from round to round, so that neither side
    // always finds the other's traces in the caches below the page cache.
    for (int round = 0; round < 4; ++round) {
        auto write_dd = [&] {
            dd_write = std::max(dd_write, Dd({"dd", "if=" + source, "of=" + one, "bs=4M",
                                              "conv=fsync", "status=none"},
                                             bytes));
        };
        auto write_ours = [&] {
            our_write = std::max(our_write, WriteOurs(source, folder, bytes));
        };
        auto read_dd = [&] {
            DropCache(one);
            dd_read = std::max(
                dd_read, Dd({"dd", "if=" + one, "of=/dev/null", "bs=4M", "status=none"}, bytes));
        };
        auto read_ours = [&] { our_read = std::max(our_read, ReadOurs(folder, bytes)); };
        // dd over the volume files one after the other: what the files
        // themselves give, without the reader.
        auto read_files = [&] {
            std::vector<std::string> volumes = Volumes(folder);
            for (const std::string& v : volumes) DropCache(v);
            const auto t0 = Clock::now();
            for (const std::string& v : volumes)
                Run({"dd", "if=" + v, "of=/dev/null", "bs=4M", "status=none"});
            files_read = std::max(files_read, MBps(bytes, Clock::now() - t0));
        };
        if (round % 2) {
            write_ours();
            write_dd();
            read_ours();
            read_dd();
            read_files();
        } else {
            write_dd();
            write_ours();
            read_dd();
            read_ours();
            read_files();
        }
    }
    std::printf("volume files, %" PRIu64 " MiB, split at %" PRId64 " bytes (%zu volumes)\n", mib,
                kVolume, Volumes(folder).size());
    std::printf("write: system %.0f MB/s, dd %.0f MB/s, ratio %.2f\n", our_write, dd_write,
                dd_write > 0 ? our_write / dd_write : 0.0);
    std::printf("read:  system %.0f MB/s, dd %.0f MB/s, ratio %.2f\n", our_read, dd_read,
                dd_read > 0 ? our_read / dd_read : 0.0);
    std::printf("       (dd over the volume files: %.0f MB/s)\n", files_read);
    std::filesystem::remove_all(folder);
    return (our_write > 0 && our_read > 0) ? 0 : 1;
}
