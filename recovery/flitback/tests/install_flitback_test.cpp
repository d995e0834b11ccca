// The installer over the disk-administration layer, on a loop disk of the
// local computer: an NTFS Windows volume (mkntfs, filled through ntfs-3g,
// its kernel made by the mingw-w64 pair so the detection reads its
// version) and a Lockzone (mkfs.fat) holding a whole-disk archive of the
// disk made by image_tool; then the Windows partition is zeroed and its
// entry deleted. The installer's work is judged by sfdisk -d, cmp of the
// zone, ntfscat, hivexget and the bitmap file.
#include "recovery/flitback/install_flitback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/servpart/qlz_store.h"
#include "processor/backup/tests/processor_table.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
#include "processor/tests/script_test_util.h"
#include "recovery/flitback/flitback_archive.h"
#include "recovery/flitback/flitback_job.h"
#include "recovery/flitback/tests/loop_machine.h"
#include "recovery/flitback/tests/resource_drivers.h"
#include "recovery/flitback/tests/windows_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Processor::String;

using FlitbackTest::kCluster;
using FlitbackTest::kDiskBytes;
using FlitbackTest::kWinSectors;
using FlitbackTest::kWinStart;
using FlitbackTest::kZoneSectors;
using FlitbackTest::kZoneStart;
using FlitbackTest::Slice;

class InstallFlitbackIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireLoopDevices()) return;
        if (!TestSupport::RequireTools(FlitbackTest::WindowsDiskTools())) return;
        if (!TestSupport::IsRoot() || !std::filesystem::exists("/dev/fuse"))
            return TestSupport::Skip("mounting ntfs-3g needs root and /dev/fuse");
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
        previous_registry_ = DaProcessor::FsRegistry();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        installed_ = true;
        Make();
    }
    void TearDown() override {
        DaHooks::ResetAll();
        if (installed_) {
            DaProcessor::SetFsRegistry(previous_registry_);
            ArchiveTest::InstallProcessors(saved_);
        }
    }
    std::string Tool(const std::vector<std::string>& argv) {
        Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << " " << argv.back() << ": " << r.err;
        return r.out;
    }
    virtual bool Nt6() const { return false; }
    virtual bool Fat32() const { return false; }
    virtual bool SecondDisk() const { return false; }
    virtual bool OwnLoader() const { return false; }
    void Make() {
        disk_.own_loader = OwnLoader();
        disk_.nt6 = Nt6();
        disk_.fat32 = Fat32();
        disk_.second_disk = SecondDisk();
        disk_.Make();
        if (!disk_.ready) return;
        img_ = disk_.img;
        original_ = disk_.original;
        big_ = disk_.big;
        files_ = disk_.files;
        DaProcessor::PitList pits;
        posix_dir dir(t_.File("out"));
        DaProcessor::ListImagePits(&dir, pits);
        ASSERT_EQ(pits.size(), 1u);
        archive_name_ = ScriptTest::U8(String(pits[0].fileName));
        ready_ = true;
    }

    // The installer over the zone's archive on the loop disk, with the
    // three driver images; its result, failures and percentages.
    // device (when given) is told the loop device before the archive is
    // opened (true) and before the device is detached (false).
    uint32_t Install(std::vector<std::pair<uint32_t, std::string>>& errors,
                     std::vector<uint32_t>& progress,
                     const std::function<void(const std::string&, bool)>& device = {}) {
        if (disk_.second_disk) {
            FlitbackTest::LoopMachine machine({img_, disk_.img2});
            EXPECT_TRUE(machine.Ok()) << machine.Why();
            if (!machine.Ok()) return ~0u;
            const uint32_t result = RunInstaller(errors, progress);
            EXPECT_EQ(machine.Close(), "");
            return result;
        }
        TestSupport::LoopComputer computer(img_);
        EXPECT_TRUE(computer.Ok()) << computer.Why();
        if (!computer.Ok()) return ~0u;
        if (device) device(computer.Device(), true);
        const uint32_t result = RunInstaller(errors, progress);
        if (device) device(computer.Device(), false);
        EXPECT_EQ(computer.Close(), "");
        return result;
    }
    // The installer over the zone's archive on the machine the layer has.
    uint32_t RunInstaller(std::vector<std::pair<uint32_t, std::string>>& errors,
                          std::vector<uint32_t>& progress) {
        uint32_t result = 0;
        {
            Flitback::FlitbackArchive archive;
            EXPECT_EQ(archive.Open(String(("\\" + archive_name_).c_str()), 1),
                      Flitback::ArchiveResult::kOpened);
            Flitback::InstallRequest r;
            r.reader = archive.Reader();
            r.image_computer = archive.Archive() ? archive.Archive()->ArchiveComputer() : 0;
            r.image_name = String(("\\" + archive_name_).c_str());
            r.drivers = {
                {w2k_.data(), w2k_.size()}, {nt4_.data(), nt4_.size()}, {x64_.data(), x64_.size()}};
            r.archive_holder = archive.Holder();
            r.machine = archive.Machine();
            r.progress = [&](uint32_t p) { progress.push_back(p); };
            r.error = [&](const String& text, uint32_t code) {
                errors.push_back({code, ScriptTest::U8(text)});
            };
            if (r.reader) result = Flitback::InstallFlitback(r);
        }
        return result;
    }
    // The clusters of every attribute's runs of a file or inode, as
    // ntfsinfo -v lists them.
    std::set<uint64_t> ClustersOf(const std::string& volume,
                                  const std::vector<std::string>& which) {
        std::vector<std::string> argv = {"ntfsinfo", "-v"};
        argv.insert(argv.end(), which.begin(), which.end());
        argv.push_back(volume);
        std::istringstream out(Tool(argv));
        std::set<uint64_t> clusters;
        bool runs = false;
        for (std::string line; std::getline(out, line);) {
            if (line.find("Runlist:") != std::string::npos) {
                runs = true;
                continue;
            }
            unsigned long long vcn = 0, lcn = 0, length = 0;
            if (runs && std::sscanf(line.c_str(), " %llx %llx %llx", &vcn, &lcn, &length) == 3) {
                for (unsigned long long c = 0; c < length; ++c) clusters.insert(lcn + c);
            } else {
                runs = false;
            }
        }
        return clusters;
    }
    // The restored Windows volume as a file of its own.
    std::string RestoredVolume(const std::string& after, uint64_t first = kWinStart,
                               uint64_t sectors = kWinSectors, const char* name = "now.img") {
        const std::string now = t_.File(name);
        std::ofstream(now, std::ios::binary) << Slice(after, first, sectors);
        return now;
    }

    std::string w2k_ = "driver for 2000 and later", nt4_ = "driver for NT 4",
                x64_ = "driver for 64-bit Windows";
    TestSupport::TempDir t_;
    FlitbackTest::WindowsDisk disk_{t_, IMAGE_TOOL};
    std::string img_, archive_name_, original_, big_;
    std::vector<std::pair<std::string, std::string>> files_;
    bool ready_ = false;
    bool installed_ = false;
    ArchiveTest::ProcessorTable saved_{};
    DaProcessor::FsProcessorRegistry* previous_registry_ = nullptr;
};

TEST_F(InstallFlitbackIntegration, RestoresTheWindowsPartitionAndKeepsTheZone) {
    if (!ready_) return;
    const std::string before = FlitbackTest::ReadFile(img_);
    const std::string& w2k = w2k_;
    std::vector<std::pair<uint32_t, std::string>> errors;
    std::vector<uint32_t> progress;
    const uint32_t result = Install(errors, progress);
    // The image's Lockzone partition lies over the machine's: it is not
    // restored, and only that is reported.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 11u);
    ASSERT_EQ(result, 0u);
    // What the window shows: the boot areas, the further disks, the two
    // read passes, the registry, the driver file, the page file, the end.
    EXPECT_EQ(progress, (std::vector<uint32_t>{5, 10, 35, 60, 70, 80, 90, 100}));

    const std::string after = FlitbackTest::ReadFile(img_);
    EXPECT_TRUE(Slice(after, kZoneStart, kZoneSectors) == Slice(before, kZoneStart, kZoneSectors))
        << "the zone holding the archive stays as it was";
    const std::string table = Tool({"sfdisk", "-d", img_});
    EXPECT_NE(table.find("start=        2048, size=       98304, type=7, bootable"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("start=      102400, size=      131072, type=bc"), std::string::npos)
        << table;

    const std::string now = RestoredVolume(after);
    EXPECT_EQ(Tool({"ntfscat", now, "/WINDOWS/system32/drivers/FLITDRV.SYS"}), w2k);
    for (const char* kept : {"WINDOWS/system32/ntoskrnl.exe", "WINDOWS/system32/hal.dll",
                             "WINDOWS/system32/drivers/atapi.sys"})
        for (const auto& [path, bytes] : files_)
            if (path == kept) {
                EXPECT_TRUE(Tool({"ntfscat", now, std::string("/") + kept}) == bytes) << kept;
            }
    EXPECT_NE(TestSupport::RunTool({"ntfscat", now, "/pagefile.sys"}).status, 0);
    EXPECT_EQ(Tool({"ntfscat", now, "/boot.ini"}), FlitbackTest::kEditedBootIni);
    std::ofstream(t_.File("edited"), std::ios::binary)
        << Tool({"ntfscat", now, "/WINDOWS/system32/config/system"});
    const std::string h = t_.File("edited");
    const std::string svc = "\\ControlSet001\\Services\\";
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv", "Group"}), "Filter\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv", "Start"}), "0\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv", "Type"}), "1\n");
    EXPECT_EQ(Tool({"hivexget", h,
                    std::string("\\ControlSet001\\Control\\Class\\") + FlitbackTest::kVolumeClass,
                    "UpperFilters"}),
              "flitdrv\nvolsnap\n\n");
    EXPECT_EQ(Tool({"hivexget", h, "\\ControlSet001\\Control\\Session Manager\\Memory Management",
                    "DisablePagingExecutive"}),
              "1\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "netsvc", "Group"}), "NetworkProvider\n");
    const std::string params = Tool({"hivexregedit", "--export", h, svc + "flitdrv\\Parameters"});
    for (const std::string& line : {std::string("\"Volume0\"=dword:00000000"),
                                    std::string("\"TargetPartitionStart\"=dword:00000800"),
                                    std::string("\"TargetVolumeClusterSize\"=dword:00000008")})
        EXPECT_NE(params.find(line), std::string::npos) << line << " in\n" << params;
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv\\Parameters", "SourceDevice"}),
              "\\Device\\Harddisk0\\Partition2\n");

    // The bitmap file counts every block restored, and those hold the
    // original's bytes; the large file's blocks stay in the image.
    const std::string bitmap = Tool({"ntfscat", now, "/bitmap.qnv"});
    ASSERT_GE(bitmap.size(), 4u);
    const uint32_t n = Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(bitmap.data()));
    EXPECT_EQ(n, kWinSectors / (kCluster / 512) + 1);
    ASSERT_GE(bitmap.size(), 4 + (n + 31) / 32 * 4);
    const std::string restored = FlitbackTest::ReadFile(now);
    const auto marked = [&](uint64_t b) { return (uint8_t(bitmap[4 + b / 8]) >> (b % 8)) & 1; };
    for (size_t at = 0; at + kCluster <= original_.size(); at += kCluster) {
        if (original_.compare(at, kCluster, big_, 0, kCluster) != 0) continue;
        const uint64_t b = at / kCluster;
        EXPECT_FALSE(marked(b)) << "block " << b;
        EXPECT_EQ(restored.substr(at, kCluster).find_first_not_of('\0'), std::string::npos);
    }
    // The files the preparation wrote are marked whole, the bitmap file's
    // own clusters included; every other marked block in use holds the
    // original's bytes, but for the volume's own records, which every write
    // changes, and the boot sector with the destination's geometry. (A block
    // freed on the way is nobody's: what it holds does not matter.)
    std::set<uint64_t> written, records;
    for (const char* file : {"/bitmap.qnv", "/WINDOWS/system32/drivers/FLITDRV.SYS",
                             "/WINDOWS/system32/config/system"})
        for (uint64_t c : ClustersOf(now, {"-F", file})) written.insert(c);
    EXPECT_FALSE(written.empty());
    for (uint64_t c : written) EXPECT_TRUE(marked(c)) << "cluster " << c << " written, not marked";
    const std::string in_use = Tool({"ntfscat", "-i", "6", now});
    const auto used = [&](uint64_t b) {
        return b / 8 < in_use.size() && ((uint8_t(in_use[b / 8]) >> (b % 8)) & 1);
    };
    for (const char* inode : {"0", "1", "2", "5", "6", "7", "9", "11"})
        for (uint64_t c : ClustersOf(now, {"-i", inode})) records.insert(c);
    for (const char* dir :
         {"/WINDOWS", "/WINDOWS/system32", "/WINDOWS/system32/drivers", "/WINDOWS/system32/config"})
        for (uint64_t c : ClustersOf(now, {"-F", dir})) records.insert(c);
    uint32_t compared = 0;
    for (uint64_t b = 0; b < n && (b + 1) * kCluster <= original_.size(); ++b)
        if (marked(b) && used(b) && !written.count(b) && !records.count(b)) {
            ++compared;
            EXPECT_TRUE(
                restored.compare(b * kCluster, kCluster, original_, b * kCluster, kCluster) == 0)
                << "block " << b;
        }
    EXPECT_GT(compared, 20u) << "the boot files' blocks";
}

}  // namespace

namespace {

// The job's own failures come before anything is written: no archive of
// that name and number (the file text with the blank a kernel command line
// leaves behind it included), a setting naming no member, a missing or
// unreadable member.
TEST_F(InstallFlitbackIntegration, JobStopsBeforeWritingWithoutArchiveOrMembers) {
    if (!ready_) return;
    const std::string before = FlitbackTest::ReadFile(img_);
    struct Case {
        std::string file;
        int32_t index;
        const char* empty_setting;  // null: all four named
        uint32_t member_result;
        uint32_t result;
    } cases[] = {
        {"\\" + archive_name_, 2, nullptr, 0, 5},
        {"\\" + archive_name_ + " ", 1, nullptr, 0, 5},
        {"\\" + archive_name_, 1, "flitback_nt_driver_name", 0, 8},
        {"\\" + archive_name_, 1, nullptr, Flitback::JobResult::kNoMember, 9},
        {"\\" + archive_name_, 1, nullptr, Flitback::JobResult::kMemberUnread, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.index) + " " + std::to_string(c.result));
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        Flitback::FlitbackJobRequest r;
        r.file = c.file;
        r.index = c.index;
        r.setting = [&](const char* key) -> std::optional<std::u16string> {
            if (c.empty_setting && std::string(key) == c.empty_setting) return std::u16string();
            std::string k(key);
            return std::u16string(k.begin(), k.end());
        };
        r.member = [&](const std::string& name, std::vector<uint8_t>& bytes) {
            bytes.assign(name.begin(), name.end());
            return name == "flitback_x64_driver_name" ? c.member_result : 0u;
        };
        EXPECT_EQ(Flitback::RunFlitbackJob(r), c.result);
        EXPECT_EQ(computer.Close(), "");
        EXPECT_TRUE(FlitbackTest::ReadFile(img_) == before) << "the disk stays as it was";
    }
}

}  // namespace

namespace {

// The driver images of tessar's resource archive are placeholders: the
// installer refuses them with 30 before anything else, and the disk stays
// byte for byte as it was (cmp). One placeholder among drivers is enough.
TEST_F(InstallFlitbackIntegration, PlaceholderDriversOfTheResourceArchiveAreRefused) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"cmp"})) return;
    const std::vector<std::string> archived = FlitbackTest::ResourceDriverImages();
    ASSERT_EQ(archived.size(), 3u) << "tessar.dat beside " TESSAR_PROGRAM_BESIDE_ARCHIVE;
    const std::string before = t_.File("before.img");
    std::filesystem::copy_file(img_, before);
    const std::string driver = w2k_;
    const struct {
        const char* what;
        std::string w2k, nt4, x64;
    } cases[] = {
        {"the archive's three", archived[0], archived[1], archived[2]},
        {"the archive's 64-bit driver", driver, driver, archived[2]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w2k_ = c.w2k;
        nt4_ = c.nt4;
        x64_ = c.x64;
        std::vector<std::pair<uint32_t, std::string>> errors;
        std::vector<uint32_t> progress;
        EXPECT_EQ(Install(errors, progress), Flitback::InstallResult::kPlaceholderDriver);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, 30u);
        EXPECT_EQ(errors[0].second,
                  "The Flitback driver files in the program's resources are placeholders: "
                  "Flitback needs the real driver files");
        EXPECT_TRUE(progress.empty()) << "no step is done";
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", "-s", before, img_}), 0)
            << "the disk stays as it was";
    }
}

}  // namespace

namespace {

// A machine whose Lockzone (holding the archive) lies where the image's
// Windows partition goes: the zone is never deleted, the Windows volume is
// not restored over it, and nothing is written.
TEST_F(InstallFlitbackIntegration, TheZoneInTheWayEndsWithElevenAndWritesNothing) {
    if (!ready_) return;
    img_ = TestSupport::MakeImage("flitback-zone-first.img", kDiskBytes / 2);
    ASSERT_TRUE(TestSupport::Sfdisk(img_, "label: dos\n" + std::to_string(kWinStart) + "," +
                                              std::to_string(kWinSectors) + ",bc\n"));
    ASSERT_EQ(
        TestSupport::ToolStatus({"mkfs.fat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "--offset",
                                 std::to_string(kWinStart), img_, std::to_string(kWinSectors / 2)}),
        0);
    ASSERT_EQ(TestSupport::ToolStatus({"mcopy", "-i", img_ + "@@" + std::to_string(kWinStart * 512),
                                       t_.File("out/AAA.TSB"), "::AAA.TSB"}),
              0);
    const std::string before = FlitbackTest::ReadFile(img_);
    std::vector<uint32_t> codes, progress;
    uint32_t result = 0;
    {
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        {
            Flitback::FlitbackArchive archive;
            ASSERT_EQ(archive.Open(String(("\\" + archive_name_).c_str()), 1),
                      Flitback::ArchiveResult::kOpened);
            Flitback::InstallRequest r;
            r.reader = archive.Reader();
            r.image_computer = archive.Archive()->ArchiveComputer();
            r.drivers = {
                {w2k_.data(), w2k_.size()}, {nt4_.data(), nt4_.size()}, {x64_.data(), x64_.size()}};
            r.archive_holder = archive.Holder();
            r.machine = archive.Machine();
            r.error = [&](const String&, uint32_t code) { codes.push_back(code); };
            r.progress = [&](uint32_t p) { progress.push_back(p); };
            result = Flitback::InstallFlitback(r);
        }
        EXPECT_EQ(computer.Close(), "");
    }
    EXPECT_EQ(result, 11u);
    EXPECT_EQ(codes, std::vector<uint32_t>{11});
    EXPECT_TRUE(progress.empty()) << "no step is done";
    EXPECT_TRUE(FlitbackTest::ReadFile(img_) == before) << "the disk stays as it was";
}

}  // namespace

namespace {

class InstallFlitbackNt6Integration : public InstallFlitbackIntegration {
protected:
    bool Nt6() const override { return true; }
};

// An NT 6 system whose boot manager and Windows share the volume: found
// through its store, the boot manager, its folder and winload restored, the
// driver registered and written, and no boot.ini made.
TEST_F(InstallFlitbackNt6Integration, BootManagerSystemRestoredWithoutBootIni) {
    if (!ready_) return;
    std::vector<std::pair<uint32_t, std::string>> errors;
    std::vector<uint32_t> progress;
    const uint32_t result = Install(errors, progress);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 11u) << "only the image's zone over the machine's";
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(progress, (std::vector<uint32_t>{5, 10, 35, 60, 70, 80, 90, 100}));

    const std::string after = FlitbackTest::ReadFile(img_);
    const std::string now = RestoredVolume(after);
    for (const char* kept : {"bootmgr", "Boot/BCD", "Boot/en-US/bootmgr.exe.mui",
                             "WINDOWS/system32/winload.exe", "WINDOWS/system32/ntoskrnl.exe"})
        for (const auto& [path, bytes] : files_)
            if (path == kept) {
                EXPECT_TRUE(Tool({"ntfscat", now, std::string("/") + kept}) == bytes) << kept;
            }
    EXPECT_EQ(Tool({"ntfscat", now, "/WINDOWS/system32/drivers/FLITDRV.SYS"}), w2k_);
    EXPECT_NE(TestSupport::RunTool({"ntfscat", now, "/boot.ini"}).status, 0);
    // The bitmap file counts the volume's blocks.
    const std::string bitmap = Tool({"ntfscat", now, "/bitmap.qnv"});
    ASSERT_GE(bitmap.size(), 4u);
    EXPECT_EQ(Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(bitmap.data())),
              kWinSectors / (kCluster / 512) + 1);
}

}  // namespace

namespace {

// A destination the kernel refuses to write (the loop device set read-only
// after the machine's disk was opened): the copy of the image disk's boot
// code fails, the run ends with 8 before any partition entry is made, and
// the disk stays as it was.
TEST_F(InstallFlitbackIntegration, ReadOnlyDestinationEndsWithEightAndWritesNothing) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"blockdev"})) return;
    const std::string before = FlitbackTest::ReadFile(img_);
    std::vector<std::pair<uint32_t, std::string>> errors;
    std::vector<uint32_t> progress;
    // The device goes back to read-write before it is detached: the next
    // user of the loop number must not find it read-only.
    const uint32_t result = Install(errors, progress, [&](const std::string& device, bool attach) {
        EXPECT_EQ(TestSupport::ToolStatus({"blockdev", attach ? "--setro" : "--setrw", device}), 0);
    });
    EXPECT_EQ(result, 8u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 8u);
    EXPECT_EQ(errors[0].second, "Can't open destination disk on the local computer");
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(FlitbackTest::ReadFile(img_) == before) << "the disk stays as it was";
}

}  // namespace

namespace {

class InstallFlitbackFat32Integration : public InstallFlitbackIntegration {
protected:
    bool Fat32() const override { return true; }
};

// A FAT32 Windows volume: its entry back, its reserved sectors and both
// FATs as the image had them, the volume clean for fsck.vfat -n, the boot
// files, the edited hive, the driver and boot.ini readable by mtools.
TEST_F(InstallFlitbackFat32Integration, FatVolumeRestoredAndClean) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"fsck.vfat", "mtype"})) return;
    std::vector<std::pair<uint32_t, std::string>> errors;
    std::vector<uint32_t> progress;
    const uint32_t result = Install(errors, progress);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 11u) << "only the image's zone over the machine's";
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(progress, (std::vector<uint32_t>{5, 10, 35, 60, 70, 80, 90, 100}));

    const std::string table = Tool({"sfdisk", "-d", img_});
    EXPECT_NE(table.find("start=        2048, size=       98304, type=c, bootable"),
              std::string::npos)
        << table;
    const std::string after = FlitbackTest::ReadFile(img_);
    const std::string now = RestoredVolume(after);
    // The FATs changed with the edits (new files, the page file gone), so
    // they are judged by fsck.vfat, which follows every chain of the image's
    // files, also of those whose data stays in the image; the boot sector
    // and its backup as the image had them but for the geometry.
    const auto* boot = reinterpret_cast<const uint8_t*>(original_.data());
    const size_t reserved = Processor::Bytes::GetLe16(boot + 14);
    const size_t fat = Processor::Bytes::GetLe32(boot + 36) * 512;
    const size_t backup = Processor::Bytes::GetLe16(boot + 50) * 512;
    ASSERT_EQ(boot[16], 2u);
    const std::string restored = FlitbackTest::ReadFile(now);
    EXPECT_TRUE(restored.compare(reserved * 512, fat, restored, reserved * 512 + fat, fat) == 0)
        << "both FATs alike";
    for (size_t at : {size_t(0), backup}) {
        EXPECT_TRUE(restored.compare(at, 24, original_, at, 24) == 0) << at;
        EXPECT_TRUE(restored.compare(at + 28, 484, original_, at + 28, 484) == 0) << at;
    }
    Platform::RunResult fsck = TestSupport::RunTool({"fsck.vfat", "-n", now});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;

    auto mtype = [&](const std::string& path) {
        return TestSupport::RunTool({"mtype", "-i", now, "::/" + path});
    };
    for (const char* kept : {"WINDOWS/system32/ntoskrnl.exe", "WINDOWS/system32/hal.dll",
                             "WINDOWS/system32/drivers/atapi.sys", "ntldr"})
        for (const auto& [path, bytes] : files_)
            if (path == kept) {
                EXPECT_TRUE(mtype(kept).out == bytes) << kept;
            }
    EXPECT_EQ(mtype("WINDOWS/system32/drivers/FLITDRV.SYS").out, w2k_);
    EXPECT_NE(mtype("pagefile.sys").status, 0);
    EXPECT_EQ(mtype("boot.ini").out.rfind("[boot loader]", 0), 0u);
    std::ofstream(t_.File("edited"), std::ios::binary)
        << mtype("WINDOWS/system32/config/system").out;
    EXPECT_EQ(Tool({"hivexget", t_.File("edited"), "\\ControlSet001\\Services\\flitdrv", "Group"}),
              "Filter\n");
}

}  // namespace

namespace {

class InstallFlitbackTwoDisksIntegration : public InstallFlitbackIntegration {
protected:
    bool SecondDisk() const override { return true; }
};

// An image of two disks onto a machine of two: the second disk gets the
// image disk's boot code and table and its partition's entry and boot
// area (its data stays in the image), and the driver's "Disk0" value
// names that partition's archive index.
TEST_F(InstallFlitbackTwoDisksIntegration, FurtherDiskGetsItsTableAndBootArea) {
    if (!ready_) return;
    std::vector<std::pair<uint32_t, std::string>> errors;
    std::vector<uint32_t> progress;
    const uint32_t result = Install(errors, progress);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 11u) << "only the image's zone over the machine's";
    ASSERT_EQ(result, 0u);

    const std::string table = Tool({"sfdisk", "-d", disk_.img2});
    EXPECT_NE(table.find("start=        2048, size=      100000, type=6"), std::string::npos)
        << table;
    const std::string second = FlitbackTest::ReadFile(disk_.img2);
    const std::string& was = disk_.second_original;
    EXPECT_TRUE(second.compare(0, 446, was, 0, 446) == 0) << "the boot code";
    // The boot sector but its geometry, and the reserved sector and FATs
    // after it, as the image had them.
    const size_t at = 2048 * 512;
    EXPECT_TRUE(second.compare(at, 24, was, at, 24) == 0);
    EXPECT_TRUE(second.compare(at + 28, 484, was, at + 28, 484) == 0);
    const auto* boot = reinterpret_cast<const uint8_t*>(was.data() + at);
    const size_t area =
        (Processor::Bytes::GetLe16(boot + 14) + boot[16] * Processor::Bytes::GetLe16(boot + 22)) *
        512;
    EXPECT_TRUE(second.compare(at + 512, area - 512, was, at + 512, area - 512) == 0)
        << "reserved sectors and FATs, the mirror written from the first";

    const std::string now = RestoredVolume(FlitbackTest::ReadFile(img_));
    std::ofstream(t_.File("edited"), std::ios::binary)
        << Tool({"ntfscat", now, "/WINDOWS/system32/config/system"});
    const std::string params = Tool({"hivexregedit", "--export", t_.File("edited"),
                                     "\\ControlSet001\\Services\\flitdrv\\Parameters"});
    // One 32-bit archive index, not 0: the partition's boot area was restored.
    const size_t disk0 = params.find("\"Disk0\"=hex(3):");
    ASSERT_NE(disk0, std::string::npos) << params;
    const std::string line = params.substr(disk0, params.find_first_of("\r\n", disk0) - disk0);
    EXPECT_EQ(line.size(), std::string("\"Disk0\"=hex(3):00,00,00,00").size()) << line;
    EXPECT_NE(line, "\"Disk0\"=hex(3):00,00,00,00");
}

}  // namespace

namespace {

class InstallFlitbackOwnLoaderIntegration : public InstallFlitbackIntegration {
protected:
    bool OwnLoader() const override { return true; }
    bool Nt6() const override { return true; }
    void RestoreAndJudge();
};

class InstallFlitbackOwnNtLoaderIntegration : public InstallFlitbackOwnLoaderIntegration {
protected:
    bool Nt6() const override { return false; }
};

// A loader on a small partition of its own naming the Windows partition
// after it (the NT 6 boot manager by its store's device, the NT loader by
// boot.ini's partition number): both partitions come back, the loader's
// volume whole (a file no pass reads included) with boot.ini cut there,
// and the Windows volume gets the driver, its parameters and the bitmap
// file.
TEST_F(InstallFlitbackOwnLoaderIntegration, LoaderPartitionRestoredWholeWindowsPrepared) {
    RestoreAndJudge();
}

TEST_F(InstallFlitbackOwnNtLoaderIntegration, LoaderPartitionRestoredWholeWindowsPrepared) {
    RestoreAndJudge();
}

void InstallFlitbackOwnLoaderIntegration::RestoreAndJudge() {
    if (!ready_) return;
    const std::string before = FlitbackTest::ReadFile(img_);
    std::vector<std::pair<uint32_t, std::string>> errors;
    std::vector<uint32_t> progress;
    const uint32_t result = Install(errors, progress);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 11u) << "only the image's zone over the machine's";
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(progress, (std::vector<uint32_t>{5, 10, 35, 60, 70, 80, 90, 100}));

    const std::string after = FlitbackTest::ReadFile(img_);
    EXPECT_TRUE(Slice(after, disk_.zone_start, kZoneSectors) ==
                Slice(before, disk_.zone_start, kZoneSectors))
        << "the zone holding the archive stays as it was";
    const std::string table = Tool({"sfdisk", "-d", img_});
    EXPECT_NE(table.find("start=        2048, size=       32768, type=7, bootable"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("start=       34816, size=       98304, type=7\n"), std::string::npos)
        << table;
    EXPECT_NE(table.find("start=      135168, size=      131072, type=bc"), std::string::npos)
        << table;

    const std::string loader =
        RestoredVolume(after, disk_.loader_start, FlitbackTest::kLoaderSectors, "loader.img");
    for (const auto& [path, bytes] : disk_.loader_files)
        if (path != "boot.ini") {
            EXPECT_TRUE(Tool({"ntfscat", loader, "/" + path}) == bytes) << path;
        }
    if (Nt6()) {
        std::ofstream(t_.File("bcd"), std::ios::binary) << Tool({"ntfscat", loader, "/Boot/BCD"});
        EXPECT_EQ(Tool({"hivexget", t_.File("bcd"),
                        "\\Objects\\{aaaaaaaa-0000-0000-0000-000000000001}\\Elements\\22000002",
                        "Element"}),
                  "\\WINDOWS\n");
        EXPECT_NE(TestSupport::RunTool({"ntfscat", loader, "/boot.ini"}).status, 0);
    } else {
        EXPECT_EQ(Tool({"ntfscat", loader, "/boot.ini"}),
                  FlitbackTest::EditedBootIniFor(FlitbackTest::kSecondArc));
    }
    EXPECT_NE(TestSupport::RunTool({"ntfscat", loader, "/bitmap.qnv"}).status, 0)
        << "the driver restores the Windows volume only";
    {
        auto fx = TestSupport::RunTool({"ntfsfix", "-n", loader});
        EXPECT_EQ(fx.status, 0) << fx.out << fx.err;
    }

    const std::string now = RestoredVolume(after, disk_.win_start);
    // NT 5 has no winload.exe to read: it stays in the image.
    for (const char* kept : {"WINDOWS/system32/winload.exe", "WINDOWS/system32/ntoskrnl.exe",
                             "WINDOWS/system32/hal.dll", "WINDOWS/system32/drivers/atapi.sys"})
        for (const auto& [path, bytes] : files_)
            if (path == kept && (Nt6() || path != "WINDOWS/system32/winload.exe")) {
                EXPECT_TRUE(Tool({"ntfscat", now, std::string("/") + kept}) == bytes) << kept;
            }
    EXPECT_EQ(Tool({"ntfscat", now, "/WINDOWS/system32/drivers/FLITDRV.SYS"}), w2k_);
    EXPECT_NE(TestSupport::RunTool({"ntfscat", now, "/boot.ini"}).status, 0);
    EXPECT_NE(TestSupport::RunTool({"ntfscat", now, "/pagefile.sys"}).status, 0);
    std::ofstream(t_.File("edited"), std::ios::binary)
        << Tool({"ntfscat", now, "/WINDOWS/system32/config/system"});
    const std::string params = Tool({"hivexregedit", "--export", t_.File("edited"),
                                     "\\ControlSet001\\Services\\flitdrv\\Parameters"});
    // Volume0 is the loader's partition (archive index 2 after the disk's
    // item), restored; Volume1 the zone, not restored over the machine's.
    for (const std::string& line :
         {std::string("\"Volume0\"=dword:00000002"), std::string("\"Volume1\"=dword:00000000"),
          std::string("\"SourcePartitionImageNumber\"=dword:00000003"),
          std::string("\"TargetPartitionStart\"=dword:00008800"),
          std::string("\"TargetVolumeClusterSize\"=dword:00000008")})
        EXPECT_NE(params.find(line), std::string::npos) << line << " in\n" << params;
    const std::string bitmap = Tool({"ntfscat", now, "/bitmap.qnv"});
    ASSERT_GE(bitmap.size(), 4u);
    EXPECT_EQ(Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(bitmap.data())),
              kWinSectors / (kCluster / 512) + 1);
    // The large file's blocks stay in the image.
    const std::string restored = FlitbackTest::ReadFile(now);
    for (size_t at = 0; at + kCluster <= original_.size(); at += kCluster) {
        if (original_.compare(at, kCluster, big_, 0, kCluster) == 0) {
            EXPECT_EQ(restored.substr(at, kCluster).find_first_not_of('\0'), std::string::npos);
        }
    }
}

}  // namespace
