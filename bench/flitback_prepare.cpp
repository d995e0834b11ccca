// bench-links: flitback testkit resizer_processors resizer storage fdisk processor
//
// The Flitback preparation against a full restore by partclone.ntfs.
//
//   bench_flitback_prepare [folder] [volume MiB] [data MiB]
//
// An NTFS volume (default 4096 MiB, made by mkntfs and filled through an
// ntfs-3g mount) holds a Windows directory (a SYSTEM hive with its control
// set, volume class and a boot driver, the kernel, HAL, ntdll, drivers, a
// page file) and data files (default 2048 MiB). It is imaged by the system
// (its NTFS processor, used blocks only) and by the peer ("partclone.ntfs
// -c"). Then, each twice from a warm cache with the second figure
// counting, onto a fresh target file:
// - the system prepares the volume for Flitback as the installer does
//   after the partition entry: the boot area copied from the image, the
//   copy-on-read disk over the image's stream, both read passes (the
//   second with a boot file list), the offline edits, boot.ini and the
//   bitmap file;
// - the peer restores the whole volume ("partclone.ntfs -r -O TARGET").
// The ratio is the system's wall time over the peer's (the aim is below
// 0.25). The system's target is checked with ntfscat (the driver file it
// wrote, the kernel it read) and the peer's with ntfscat of the kernel.
// Needs root and FUSE for the ntfs-3g mount.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_volume_archive.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/posix_file.h"
#include "recovery/flitback/boot_area.h"
#include "recovery/flitback/volume_preparation.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"
#include "testkit/hive_builder.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
using BenchSupport::Seconds;
using namespace resizer;

std::string Utf16(const std::string& s) {
    std::string out;
    for (char c : s) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

std::string Dword(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A SYSTEM hive with what the preparation reads and edits.
std::string SystemHive() {
    using TestSupport::HiveKeySpec;
    auto key = [](const std::string& name, std::vector<TestSupport::HiveValueSpec> values,
                  std::vector<HiveKeySpec> subkeys = {}) {
        return HiveKeySpec{name, std::move(values), std::move(subkeys)};
    };
    const HiveKeySpec control =
        key("Control", {},
            {key("Class", {},
                 {key("{71a27cdd-812a-11d0-bec7-08002be2092f}",
                      {{"Class", 1, Utf16("Volume")},
                       {"UpperFilters", 7, Utf16("volsnap") + std::string(2, '\0')}})}),
             key("ServiceGroupOrder", {{"List", 7, Utf16("SCSI miniport") + std::string(2, '\0')}}),
             key("Session Manager", {},
                 {key("Memory Management", {{"DisablePagingExecutive", 4, Dword(0)}})})});
    const HiveKeySpec services =
        key("Services", {},
            {key("atapi", {{"Start", 4, Dword(0)},
                           {"Group", 1, Utf16("SCSI miniport")},
                           {"ImagePath", 2, Utf16("system32\\DRIVERS\\atapi.sys")}})});
    const HiveKeySpec root =
        key("ROOT", {},
            {key("ControlSet001", {}, {control, services}),
             key("Select", {{"Current", 4, Dword(1)}, {"Default", 4, Dword(1)}}),
             key("Setup", {{"SystemPartition", 1, Utf16("\\Device\\HarddiskVolume1")}})});
    return TestSupport::BuildHive(root);
}

std::string Random(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    for (char& ch : out) {
        seed = seed * 1664525u + 1013904223u;
        ch = char(seed >> 24);
    }
    return out;
}

const char kBootIni[] =
    "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
    "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\" /fastdetect\r\n";

// The volume: Windows files and data_mib MiB of data in 16 MiB files.
bool MakeVolume(const std::string& image, const std::string& mnt, uint64_t volume_mib,
                uint64_t data_mib, std::string& kernel) {
    std::filesystem::remove(image);
    { std::ofstream(image, std::ios::binary).close(); }
    std::filesystem::resize_file(image, volume_mib << 20);
    if (!BenchSupport::MakeFilledNtfs(image, mnt, data_mib)) return false;
    if (!BenchSupport::Ok(Run({"ntfs-3g", image, mnt}))) return false;
    kernel = Random(2 << 20, 1);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"ntldr", Random(250000, 2)},
        {"boot.ini", kBootIni},
        {"WINDOWS/system32/config/system", SystemHive()},
        {"WINDOWS/system32/config/software", Random(8 << 20, 3)},
        {"WINDOWS/system32/ntoskrnl.exe", kernel},
        {"WINDOWS/system32/hal.dll", Random(140000, 4)},
        {"WINDOWS/system32/ntdll.dll", Random(700000, 5)},
        {"WINDOWS/system32/kernel32.dll", Random(1 << 20, 6)},
        {"WINDOWS/system32/drivers/atapi.sys", Random(96000, 7)},
        {"WINDOWS/system32/drivers/tcpip.sys", Random(360000, 8)},
        {"WINDOWS/Fonts/vgaoem.fon", Random(5000, 9)},
        {"pagefile.sys", Random(64 << 20, 10)},
    };
    for (const auto& [path, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(mnt + "/" + path).parent_path());
        std::ofstream(mnt + "/" + path, std::ios::binary) << bytes;
    }
    return BenchSupport::Ok(Run({"umount", mnt}));
}

bool Backup(const std::string& part, const std::string& archive) {
    return BenchSupport::BackupPlainVolume(part, archive);
}

std::unique_ptr<BackupImageReader> Open(const std::string& archive) {
    return BenchSupport::OpenArchive(archive);
}

const std::string kDriver = "the boot-time restore driver of the benchmark";
const std::string kList = "ntoskrnl.exe\r\nhal.dll\r\nntdll.dll\r\nkernel32.dll\r\n";

// The preparation onto a fresh target; 0 or the preparation's code.
uint32_t Prepare(const std::string& archive, const std::string& target, uint64_t sectors) {
    std::filesystem::remove(target);
    Fdisk::ImageFileDisk disk = Fdisk::ImageFileDisk::Create(target, sectors);
    std::unique_ptr<BackupImageReader> r = Open(archive);
    if (!r) return 1;
    std::unique_ptr<Fdisk::SimpleDisk> stream;
    for (uint32_t i = 0; i < r->GetItemCount() && !stream; ++i)
        if (r->GetItemKind(i) == 4) stream = r->OpenStream(i);
    if (!stream) return 1;
    Flitback::VolumePreparation p;
    p.stream = stream.get();
    p.target = &disk;
    p.target_first = 0;
    p.volume.disk = stream.get();
    p.volume.sectorSize = 512;
    p.volume.partitionSectors = stream->SectorCount();
    p.volume.allowedTypes = 1u << kFsNTFS;
    if (ReadFileSystemSummary(p.volume).Failed()) return 1;
    if (Flitback::CopyBootArea(p.volume, stream.get(), &disk, 0).Failed()) return 1;
    p.edit.windows_directory = Processor::String("\\WINDOWS");
    p.edit.volume_values = {{"Volume0", Processor::Variant::FromULong(0)}};
    p.edit.source_device = Processor::String("\\Device\\Harddisk0\\Partition2");
    p.edit.image_name = Processor::String("\\image1");
    p.edit.source_image_number = 1;
    p.edit.drivers = {{kDriver.data(), kDriver.size()},
                      {kDriver.data(), kDriver.size()},
                      {kDriver.data(), kDriver.size()}};
    p.file_list = {kList.data(), kList.size()};
    return Flitback::PrepareRestoredVolume(p);
}

bool RestorePeer(const std::string& image, const std::string& target, uint64_t bytes) {
    std::filesystem::remove(target);
    { std::ofstream(target, std::ios::binary).close(); }
    std::filesystem::resize_file(target, bytes);
    return BenchSupport::TimedToNull(
               {"/usr/sbin/partclone.ntfs", "-q", "-r", "-s", image, "-O", target}) >= 0;
}

std::string Cat(const std::string& image, const std::string& path) {
    Platform::RunResult r = Run({"ntfscat", image, path});
    return r.started && r.status == 0 ? r.out : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* tool : {"mkntfs", "ntfs-3g", "ntfscat", "umount", "partclone.ntfs"}) {
        Platform::RunResult r = Run({"which", tool});
        if (!r.started || r.status != 0) {
            std::printf("flitback_prepare: skipped (%s is missing)\n", tool);
            return 0;
        }
    }
    if (geteuid() != 0 || !std::filesystem::exists("/dev/fuse")) {
        std::printf("flitback_prepare: skipped (the ntfs-3g mount needs root and /dev/fuse)\n");
        return 0;
    }
    RegisterNoFSProcessor();
    RegisterProcessors();
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder =
        (argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(tmp ? tmp : "/tmp")) /
        "bench_flitback_prepare";
    const uint64_t volume_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const uint64_t data_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string part = (folder / "part.img").string();
    const std::string archive = (folder / "part.archive").string();
    const std::string peer = (folder / "part.pc").string();
    const std::string target = (folder / "target.img").string();
    const std::string peer_target = (folder / "peer_target.img").string();
    std::string kernel;
    if (!MakeVolume(part, (folder / "mnt").string(), volume_mib, data_mib, kernel)) {
        std::puts("flitback_prepare: the volume could not be made");
        return 1;
    }
    if (!Backup(part, archive) ||
        !BenchSupport::Ok(Run({"partclone.ntfs", "-q", "-c", "-s", part, "-o", peer}))) {
        std::puts("flitback_prepare: imaging failed");
        return 1;
    }
    const uint64_t sectors = (volume_mib << 20) / 512;
    BenchSupport::WarmCache(archive);
    BenchSupport::WarmCache(peer);
    double system = 0, other = 0;
    for (int round = 0; round < 2; ++round) {
        const auto t0 = Clock::now();
        const uint32_t code = Prepare(archive, target, sectors);
        // On the disk, as the peer syncs its target before it ends.
        if (const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC); fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        system = Seconds(Clock::now() - t0);
        if (code != 0) {
            std::printf("flitback_prepare: the preparation ended with %u\n", code);
            return 1;
        }
        const auto t1 = Clock::now();
        if (!RestorePeer(peer, peer_target, volume_mib << 20)) {
            std::puts("flitback_prepare: partclone.ntfs -r failed");
            return 1;
        }
        other = Seconds(Clock::now() - t1);
    }
    if (Cat(target, "/WINDOWS/system32/drivers/FLITDRV.SYS") != kDriver ||
        Cat(target, "/WINDOWS/system32/ntoskrnl.exe") != kernel ||
        Cat(peer_target, "/WINDOWS/system32/ntoskrnl.exe") != kernel) {
        std::puts("flitback_prepare: a target does not hold what it should");
        return 1;
    }
    std::printf(
        "flitback_prepare: %llu MiB volume, %llu MiB data: preparation %.2f s, "
        "partclone.ntfs restore %.2f s, ratio %.3f (aim below 0.25)\n",
        static_cast<unsigned long long>(volume_mib), static_cast<unsigned long long>(data_mib),
        system, other, system / other);
    std::filesystem::remove_all(folder);
    return 0;
}
