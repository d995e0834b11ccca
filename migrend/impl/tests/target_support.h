// Targets of the tests: a restored Windows system as a folder tree (WINDOWS
// with System32\config holding SYSTEM and SOFTWARE, inf, ntdll.dll), made on
// a local folder and, for the built-in NTFS driver, on an NTFS image filled
// through an ntfs-3g mount.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "file/posix_dir.h"
#include "testkit/hive_builder.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace MigrendTest {

inline std::string Utf16z(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

inline std::string Dword(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}

// In one read: a byte-wise stream copy of a disk image is slow in the
// unoptimised test build.
inline std::string ReadFileBytes(const std::string& path) {
    const std::vector<uint8_t> bytes = TestSupport::ReadFile(path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using TestSupport::HiveKeySpec;
using TestSupport::HiveValueSpec;

inline HiveKeySpec Key(const std::string& name, std::vector<HiveValueSpec> values = {},
                       std::vector<HiveKeySpec> subkeys = {}) {
    HiveKeySpec k;
    k.name = name;
    k.values = std::move(values);
    k.subkeys = std::move(subkeys);
    return k;
}

// A control set with Services (one service "Old"), Enum, Control\Class and
// Control\Session Manager\SFC, whose ProgramFilesDir is given (not written
// when empty).
inline HiveKeySpec ControlSet(const std::string& name, const std::string& program_files,
                              const std::string& marker) {
    std::vector<HiveValueSpec> sfc;
    if (!program_files.empty()) sfc.push_back({"ProgramFilesDir", 1, Utf16z(program_files)});
    return Key(
        name, {{"Marker", 1, Utf16z(marker)}},
        {Key("Control", {}, {Key("Class"), Key("Session Manager", {}, {Key("SFC", sfc)})}),
         Key("Enum", {}, {Key("Root")}),
         Key("Services", {}, {Key("Old", {{"Start", 4, Dword(3)}, {"Type", 4, Dword(1)}})})});
}

// SYSTEM with Select\Current (none when current is 0) and ControlSet001
// and ControlSet002.
inline std::string SystemHive(uint32_t current,
                              const std::string& program_files = "D:\\Program Files") {
    std::vector<HiveValueSpec> select;
    if (current) select.push_back({"Current", 4, Dword(current)});
    HiveKeySpec root =
        Key("ROOT", {},
            {Key("Select", select), ControlSet("ControlSet001", program_files, "one"),
             ControlSet("ControlSet002", program_files, "two")});
    return TestSupport::BuildHive(root);
}

// SOFTWARE with CurrentVersion's DevicePath (REG_EXPAND_SZ; left out when
// empty) and a Classes key.
inline std::string SoftwareHive(const std::string& device_path) {
    std::vector<HiveValueSpec> values = {{"CurrentVersion", 1, Utf16z("5.1")}};
    if (!device_path.empty()) values.push_back({"DevicePath", 2, Utf16z(device_path)});
    HiveKeySpec root =
        Key("ROOT", {},
            {Key("Classes"),
             Key("Microsoft", {}, {Key("Windows", {}, {Key("CurrentVersion", values)})})});
    return TestSupport::BuildHive(root);
}

// A target tree under a folder: WINDOWS\System32\config\{SYSTEM,SOFTWARE},
// WINDOWS\inf, WINDOWS\System32\drivers.
struct TreeSpec {
    std::string windows = "WINDOWS";
    std::string system32 = "System32";
    std::string system = SystemHive(1);
    std::string software = SoftwareHive("%SystemRoot%\\inf");
    std::map<std::string, std::string> files;  // path below the tree, "/" between names
};

inline void WriteTree(const std::string& at, const TreeSpec& spec) {
    const std::string win = at + "/" + spec.windows;
    WriteFileBytes(win + "/" + spec.system32 + "/config/SYSTEM", spec.system);
    WriteFileBytes(win + "/" + spec.system32 + "/config/SOFTWARE", spec.software);
    std::filesystem::create_directories(win + "/inf");
    std::filesystem::create_directories(win + "/" + spec.system32 + "/drivers");
    for (const auto& [path, bytes] : spec.files) WriteFileBytes(at + "/" + path, bytes);
}

// The tree on a local folder: "root" of a temporary folder, so that the
// folder above it can hold what must never be reached.
struct LocalTarget {
    TestSupport::TempDir tmp;
    std::string root = tmp.Path() + "/root";
    explicit LocalTarget(const TreeSpec& spec = {}) { WriteTree(root, spec); }
    std::unique_ptr<rio_dir> Root() const { return std::make_unique<posix_dir>(root); }
    std::unique_ptr<rio_dir> Windows() const {
        return std::make_unique<posix_dir>(root + "/WINDOWS");
    }
    std::string Hive(const std::string& name) const {
        return root + "/WINDOWS/System32/config/" + name;
    }
};

inline std::string RunOk(const std::vector<std::string>& argv) {
    Platform::RunResult r = TestSupport::RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

// Why the tree cannot be put on an NTFS image here, or empty.
inline std::string NtfsMissing() {
    if (!TestSupport::IsRoot()) return "needs root (ntfs-3g mounts)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse (ntfs-3g)";
    for (const char* t : {"mkntfs", "ntfs-3g", "umount", "ntfsfix", "ntfscat", "ntfsls"})
        if (!TestSupport::HaveTool(t)) return TestSupport::MissingTool(t);
    return "";
}

// The tree on an NTFS image, reached through the built-in driver.
struct NtfsTarget {
    TestSupport::TempDir tmp;
    std::string image = tmp.File("ntfs.img");
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    ntfs::NTFSVolumeDriver* driver = nullptr;

    bool Make(const TreeSpec& spec) {
        if (!TestSupport::MakeImageFile(image, 32u << 20)) return false;
        RunOk({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", image});
        const std::string mnt = tmp.File("mnt");
        std::filesystem::create_directories(mnt);
        if (TestSupport::RunTool({"ntfs-3g", image, mnt}).status != 0) return false;
        WriteTree(mnt, spec);
        ::sync();
        return TestSupport::RunTool({"umount", mnt}).status == 0;
    }
    std::unique_ptr<rio_dir> Root() {
        Close();
        disk = std::make_unique<Fdisk::ImageFileDisk>(image, 512);
        driver = ntfs::NTFSVolumeDriver::TryCreate(disk.get(), 0, disk->SectorCount(), nullptr);
        if (!driver) return nullptr;
        AddRefDriver(driver);
        return std::unique_ptr<rio_dir>(driver->RootDirectory());
    }
    void Close() {
        if (driver) ReleaseDriver(driver);
        driver = nullptr;
        disk.reset();
    }
    ~NtfsTarget() { Close(); }
    // ntfscat of a file of the volume into a local file; answers its path.
    std::string Take(const std::string& path, const std::string& local) {
        return tmp.Write(local, RunOk({"ntfscat", image, path}));
    }
    void Fix() {
        Platform::RunResult r = TestSupport::RunTool({"ntfsfix", "-n", image});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
};

}  // namespace MigrendTest
