// bench-links: fdisk storage processor
//
// RAID-5 write speed against the plain member disks it writes to.
//
//   bench_raid5_write [folder] [MiB per member]
//
// Four image files of the given size (default 64 MiB, in the folder or
// $TMPDIR or /tmp) serve as members. The plain figure writes the volume's
// data straight onto the three data members' worth of sectors in 64 KiB
// requests; the RAID-5 figures write the same data through a left-symmetric
// RAID-5 volume with 64 KiB chunks, once in whole stripes and once in 16 KiB
// requests (each a read-modify-write of its stripe). Every figure is data
// MB/s, the time including fsync of every member; the ratio is RAID-5 over
// plain.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fdisk/ver2/dm/device_mapper.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/keys.h"

#include "bench/bench_support.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::MBps;

using Fdisk::ImageFileDisk;

constexpr uint32_t kColumns = 4;
constexpr uint32_t kChunk = 128;  // sectors

void SyncAll(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
    const uint64_t sectors = mib * 2048 / kChunk * kChunk;
    folder /= "raid5_bench_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);

    std::vector<std::string> paths;
    std::vector<std::unique_ptr<ImageFileDisk>> members;
    Fdisk::DM::DiskMap disks;
    for (uint32_t i = 0; i < kColumns; ++i) {
        paths.push_back((folder / ("member" + std::to_string(i) + ".img")).string());
        members.push_back(
            std::make_unique<ImageFileDisk>(ImageFileDisk::Create(paths.back(), sectors)));
        disks[i] = members.back().get();
    }
    const uint64_t data_sectors = sectors * (kColumns - 1);
    std::vector<uint8_t> data(kChunk * (kColumns - 1) * 512);
    std::mt19937 rng(1);
    for (auto& b : data) b = uint8_t(rng());

    // Plain: the same data onto the members, 64 KiB at a time.
    auto t0 = Clock::now();
    for (uint64_t at = 0; at < sectors; at += kChunk)
        for (uint32_t m = 0; m + 1 < kColumns; ++m)
            if (members[m]->Write(at, data.data(), kChunk).Failed()) return 1;
    SyncAll(paths);
    const double plain = MBps(data_sectors * 512, Clock::now() - t0);

    Fdisk::NamedVars::VarContainer bag;
    bag.Set(Fdisk::Keys::PlexTypeName, Fdisk::DM::Raid5);
    bag.Set(Fdisk::Keys::ChunkSize, kChunk);
    bag.Set(Fdisk::Keys::LayoutName, Fdisk::DM::LeftSymmetric);
    Fdisk::SharedPtr<Fdisk::DM::DeviceMapper> dm;
    Fdisk::DM::DeviceMapper::Create(Fdisk::NamedVars::VarContainer(), disks, dm);
    const uint32_t plex = Fdisk::DM::DeviceMapper::AddPlex(*dm, bag);
    for (uint32_t c = 0; c < kColumns; ++c)
        Fdisk::DM::DeviceMapper::AddSubDisk(*dm, plex, c, 0, sectors, c, true);
    Fdisk::DM::PlextorIO& io = *dm->GetPlextor().GetIO();

    auto run = [&](uint64_t request) {
        auto start = Clock::now();
        for (uint64_t at = 0; at < data_sectors; at += request)
            if (io.IoOp(3, at, data.data(), request).Failed()) return -1.0;
        SyncAll(paths);
        return MBps(data_sectors * 512, Clock::now() - start);
    };
    const double full = run(uint64_t(kChunk) * (kColumns - 1));
    const double partial = run(32);

    std::printf("members: %u x %" PRIu64 " MiB image files in %s\n", kColumns, mib,
                folder.parent_path().c_str());
    std::printf("plain member writes:      %9.1f MB/s\n", plain);
    std::printf("raid5 full-stripe writes: %9.1f MB/s  ratio %.3f\n", full, full / plain);
    std::printf("raid5 16 KiB writes:      %9.1f MB/s  ratio %.3f\n", partial, partial / plain);
    members.clear();
    std::filesystem::remove_all(folder);
    return full > 0 && partial > 0 ? 0 : 1;
}
