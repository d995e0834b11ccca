// The zone's files: the settings file read back by the place reader, kept
// byte for byte with the keep marker, kept whole when a new one does not fit
// on a full zone; the kit copied whole, the OEM entry appended after the last
// line, and nothing replaced when a source is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/posix_dir.h"
#include "processor/backup/places.h"
#include "recovery/wakemend/activation_script.h"
#include "recovery/wakemend/recovery_kit.h"
#include "recovery/wakemend/zone_install.h"
#include "recovery/wakemend/zone_settings.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Processor::String;
using Recovery::ZoneSettingsResult;
namespace fs = std::filesystem;

const std::u16string kName = DaProcessor::kPlaceInfoFileName;
const std::string kNarrowName = "0A0E3358_F664_0014_E2E1_51B88208A6D3";

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string s;
    f.seekg(0, std::ios::end);
    s.resize(size_t(f.tellg()));
    f.seekg(0);
    f.read(s.data(), std::streamsize(s.size()));
    return s;
}

void Spill(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

String Line(const std::string& bytes, uint32_t n) {
    String out;
    EXPECT_EQ(DaProcessor::DecodePlaceInfoLine(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size(), n, out),
              DaProcessor::PlaceInfoStatus::kRead);
    return out;
}

TEST(ZoneSettings, ThePlaceReaderReadsWhatIsWritten) {
    struct Case {
        const char16_t* password;
        const char16_t* question;
        const char16_t* answer;
    } cases[] = {
        {u"secret", u"Name of the first cat?", u"Mog"},
        {u"p\u00e4ss w\u00f6rd \u4e2d", u"", u""},
        {u"x", u"Q?", u"a\u00dfb"},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir tmp;
        posix_dir root(tmp.Path());
        ASSERT_EQ(Recovery::WriteZoneSettings(&root, kName, c.password, c.question, c.answer),
                  ZoneSettingsResult::kWritten);
        const std::string bytes = Slurp(tmp.File(kNarrowName));
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(bytes.substr(0, 2), std::string("\xFF\xFE", 2)) << "no byte-order mark";
        EXPECT_EQ(Line(bytes, 1), String(c.password));
        EXPECT_EQ(Line(bytes, 2), String(c.question));
        EXPECT_EQ(Line(bytes, 3), String(c.answer));
        // The password is not in the file as it was typed.
        EXPECT_EQ(bytes.find("secret"), std::string::npos);
        EXPECT_FALSE(fs::exists(tmp.File(kNarrowName + ".new")));
    }
}

TEST(ZoneSettings, KeepMarkerEmptyPasswordAndReplacement) {
    TestSupport::TempDir tmp;
    posix_dir root(tmp.Path());
    // The marker on a zone without the file: made empty.
    ASSERT_EQ(Recovery::WriteZoneSettings(&root, kName, Recovery::kKeepZonePassword, u"q", u"a"),
              ZoneSettingsResult::kWritten);
    EXPECT_EQ(Slurp(tmp.File(kNarrowName)), "");
    // A stored password: the marker keeps it byte for byte.
    ASSERT_EQ(Recovery::WriteZoneSettings(&root, kName, u"old", u"q", u"a"),
              ZoneSettingsResult::kWritten);
    const std::string stored = Slurp(tmp.File(kNarrowName));
    ASSERT_EQ(
        Recovery::WriteZoneSettings(&root, kName, Recovery::kKeepZonePassword, u"other", u"other"),
        ZoneSettingsResult::kWritten);
    EXPECT_EQ(Slurp(tmp.File(kNarrowName)), stored);
    // A new password replaces it; an empty one leaves a zone without password.
    ASSERT_EQ(Recovery::WriteZoneSettings(&root, kName, u"new", u"", u""),
              ZoneSettingsResult::kWritten);
    EXPECT_EQ(Line(Slurp(tmp.File(kNarrowName)), 1), String(u"new"));
    ASSERT_EQ(Recovery::WriteZoneSettings(&root, kName, u"", u"q", u"a"),
              ZoneSettingsResult::kWritten);
    EXPECT_EQ(Slurp(tmp.File(kNarrowName)), "");
}

// A zone too full for the new file keeps the old password: the new content
// never replaced it, and nothing of the attempt is left.
TEST(ZoneFilesFullZone, SettingsThatDoNotFitKeepTheOldFile) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting a small tmpfs needs root");
    if (!TestSupport::RequireTools({"mount", "umount"})) return;
    TestSupport::TempDir tmp;
    const std::string zone = tmp.File("zone");
    fs::create_directory(zone);
    auto m = TestSupport::RunTool({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", zone});
    if (m.status != 0) return TestSupport::Skip("tmpfs cannot be mounted here: " + m.err);
    struct Unmount {
        std::string path;
        ~Unmount() { TestSupport::RunTool({"umount", path}); }
    } unmount{zone};
    posix_dir root(zone);
    ASSERT_EQ(Recovery::WriteZoneSettings(&root, kName, u"old", u"q", u"a"),
              ZoneSettingsResult::kWritten);
    const std::string stored = Slurp(zone + "/" + kNarrowName);
    // Fill the zone.
    {
        std::ofstream filler(zone + "/filler", std::ios::binary);
        std::string block(4096, 'x');
        while (filler.write(block.data(), std::streamsize(block.size()))) filler.flush();
    }
    const String long_text(std::u16string(3000, u'z').c_str());
    EXPECT_EQ(Recovery::WriteZoneSettings(&root, kName, long_text, long_text, long_text),
              ZoneSettingsResult::kNotWritten);
    EXPECT_EQ(Slurp(zone + "/" + kNarrowName), stored);
    EXPECT_FALSE(fs::exists(zone + "/" + kNarrowName + ".new"));
}

// A zone whose file system takes no writes (a tmpfs remounted read-only):
// the settings file cannot be opened for writing, which the activation
// reports as the opening failure ("Failed to change password for Qorvane
// Lockzone." when only the password changes, else "Failed to copy files to
// Qorvane Lockzone."), not as a failed save; the stored file stays.
TEST(ZoneFilesFullZone, ReadOnlyZoneReportsTheOpenFailure) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting a small tmpfs needs root");
    if (!TestSupport::RequireTools({"mount", "umount"})) return;
    TestSupport::TempDir tmp;
    const std::string zone = tmp.File("zone");
    fs::create_directory(zone);
    auto m = TestSupport::RunTool({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", zone});
    if (m.status != 0) return TestSupport::Skip("tmpfs cannot be mounted here: " + m.err);
    struct Unmount {
        std::string path;
        ~Unmount() { TestSupport::RunTool({"umount", path}); }
    } unmount{zone};
    posix_dir root(zone);
    ASSERT_EQ(Recovery::WriteZoneSettings(&root, kName, u"old", u"q", u"a"),
              ZoneSettingsResult::kWritten);
    const std::string stored = Slurp(zone + "/" + kNarrowName);
    ASSERT_EQ(TestSupport::RunTool({"mount", "-o", "remount,ro", zone}).status, 0);
    struct Case {
        const char* name;
        const char16_t* password;
        uint32_t flags;
        Recovery::InstallFailure failure;
    } cases[] = {
        {"new password", u"new", 0, Recovery::InstallFailure::kCopyFiles},
        {"password change only", u"new", Recovery::ActivationFlag::ChangePassword,
         Recovery::InstallFailure::kChangePassword},
        {"keep marker", Recovery::kKeepZonePassword, 0, Recovery::InstallFailure::kCopyFiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Recovery::WriteZoneSettings(&root, kName, c.password, u"q", u"a"),
                  ZoneSettingsResult::kNotOpened);
        Recovery::ZoneFilesRequest r;
        r.flags = c.flags;
        r.settings_name = kName;
        r.password = String(c.password);
        EXPECT_EQ(Recovery::InstallZoneFiles(&root, r, nullptr, nullptr), c.failure);
        EXPECT_EQ(Slurp(zone + "/" + kNarrowName), stored);
    }
}

// ---- The kit ----

struct RecoveryKit : ::testing::Test {
    TestSupport::TempDir tmp;
    std::string kit = tmp.File("disc/Wakemend");
    std::string zone = tmp.File("zone");
    std::string oem = tmp.File("oem");

    void SetUp() override {
        fs::create_directories(kit);
        fs::create_directories(zone);
        fs::create_directories(oem + "/f11");
        for (const Recovery::KitFile& f : Recovery::kKitFiles) {
            std::string name(f.source, f.source + std::char_traits<char16_t>::length(f.source));
            Spill(kit + "/" + name,
                  "kit file " + name + std::string(1000, char('a' + name.size())));
        }
        Spill(oem + "/" + std::string("7BD6132B_A80E_4891_B380_33AF0F372972"), "");
        Spill(oem + "/f11/kernel.dat", "oem kernel");
        Spill(oem + "/f11/ramdisk.dat", "oem ramdisk");
    }
    static std::string Narrow(const char16_t* s) {
        return std::string(s, s + std::char_traits<char16_t>::length(s));
    }
    std::string TargetPath(const Recovery::KitFile& f) const {
        return zone + (f.in_menu_folder ? "/f11/" : "/") + Narrow(f.target);
    }
};

TEST_F(RecoveryKit, KitAndOemEntryAreCopiedWhole) {
    for (size_t cfg_size : {size_t(300), size_t(70000)}) {
        SCOPED_TRACE(cfg_size);
        std::string cfg;
        for (int i = 0; cfg.size() < cfg_size; ++i) cfg += "line " + std::to_string(i) + "\r\n";
        Spill(kit + "/f11.cfg", cfg);
        posix_dir kit_dir(kit), zone_dir(zone), oem_dir(oem);
        ASSERT_TRUE(Recovery::CopyKit(&kit_dir, &zone_dir, &oem_dir));
        for (const Recovery::KitFile& f : Recovery::kKitFiles) {
            if (Narrow(f.target) == "f11.cfg") continue;
            EXPECT_EQ(
                TestSupport::RunTool({"cmp", kit + "/" + Narrow(f.source), TargetPath(f)}).status,
                0)
                << Narrow(f.target);
        }
        EXPECT_EQ(Slurp(zone + "/f11/f11.cfg"), cfg + Recovery::OemMenuEntry());
        EXPECT_EQ(Slurp(zone + "/f11/kern_oem.dat"), "oem kernel");
        EXPECT_EQ(Slurp(zone + "/f11/ramd_oem.dat"), "oem ramdisk");
        EXPECT_TRUE(Recovery::IsKitInstalled(&zone_dir));
    }
}

TEST_F(RecoveryKit, MissingSourceReplacesNothing) {
    posix_dir kit_dir(kit), zone_dir(zone);
    ASSERT_TRUE(Recovery::CopyKit(&kit_dir, &zone_dir, nullptr));
    const std::string installed = Slurp(zone + "/f11.sys");
    // The next disc lacks a file: it is no kit, and nothing is touched.
    fs::remove(kit + "/mouse.com");
    Spill(kit + "/trimvex.sys", "a newer loader");
    EXPECT_FALSE(Recovery::IsCompleteKitFolder(&kit_dir));
    EXPECT_FALSE(Recovery::CopyKit(&kit_dir, &zone_dir, nullptr));
    EXPECT_EQ(Slurp(zone + "/f11.sys"), installed);
    // A single copy whose source is gone keeps the installed file.
    EXPECT_FALSE(Recovery::CopyFileSafely(&kit_dir, u"mouse.com", &zone_dir, u"f11.sys"));
    EXPECT_EQ(Slurp(zone + "/f11.sys"), installed);
    EXPECT_FALSE(fs::exists(zone + "/f11.sys.new"));
    // A source that opens but fails on reading (a folder of the loader's
    // name) keeps the installed loader too.
    fs::remove(kit + "/trimvex.sys");
    fs::create_directory(kit + "/trimvex.sys");
    Spill(kit + "/mouse.com", "mouse");
    EXPECT_FALSE(Recovery::CopyKit(&kit_dir, &zone_dir, nullptr));
    EXPECT_EQ(Slurp(zone + "/f11.sys"), installed);
    EXPECT_FALSE(fs::exists(zone + "/f11.sys.new"));
}

}  // namespace

namespace {

// The kit on a FAT16 volume (mkfs.fat, mcopy) read through the built-in
// driver over the error-simulation disk: the loader's sectors fail from
// 150 KiB into the file on, so its copy fails after whole blocks were
// copied under the temporary name. The installed loader stays byte for
// byte and the zone folder keeps exactly its files.
TEST_F(RecoveryKit, SourceFailingMidCopyKeepsTheInstalledLoader) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy"})) return;
    posix_dir good_kit(kit), zone_dir(zone);
    ASSERT_TRUE(Recovery::CopyKit(&good_kit, &zone_dir, nullptr));
    const std::string installed = Slurp(zone + "/f11.sys");
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(zone))
            names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> names_before = listing();

    // The disc's loader is new and large; it is copied to the volume first,
    // so its clusters are the first of the data area.
    const std::string vol = tmp.File("disc.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(vol, 16ull << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", vol}).status, 0);
    std::string loader(256 * 1024, '\0');
    for (size_t i = 0; i < loader.size(); ++i) loader[i] = char(i * 13 + i / 4096);
    const std::string src = tmp.File("src/Wakemend");
    fs::create_directories(src);
    Spill(src + "/trimvex.sys", loader);
    for (const Recovery::KitFile& f : Recovery::kKitFiles)
        if (Narrow(f.source) != "trimvex.sys")
            Spill(src + "/" + Narrow(f.source), "disc " + Narrow(f.source));
    ASSERT_EQ(TestSupport::RunTool({"mmd", "-i", vol, "::Wakemend"}).status, 0);
    ASSERT_EQ(
        TestSupport::RunTool({"mcopy", "-i", vol, src + "/trimvex.sys", "::Wakemend/trimvex.sys"})
            .status,
        0);
    for (const Recovery::KitFile& f : Recovery::kKitFiles) {
        if (Narrow(f.source) == "trimvex.sys") continue;
        ASSERT_EQ(TestSupport::RunTool({"mcopy", "-i", vol, src + "/" + Narrow(f.source),
                                        "::Wakemend/" + Narrow(f.source)})
                      .status,
                  0);
    }
    // Where the data area starts, from the boot sector mkfs.fat wrote.
    const std::string boot = Slurp(vol).substr(0, 512);
    auto le16 = [&](size_t at) {
        return uint32_t(uint8_t(boot[at])) | uint32_t(uint8_t(boot[at + 1])) << 8;
    };
    const uint32_t per_cluster = uint8_t(boot[13]);
    const uint64_t data = le16(14) + uint64_t(uint8_t(boot[16])) * le16(22) + le16(17) * 32 / 512;
    // The folder "Wakemend" takes the first cluster, the loader the next.
    const uint64_t loader_first = data + per_cluster;

    Fdisk::ImageFileDisk disk(vol, 512);
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper mapper(&disk);
    mapper.AddError(2, loader_first + 300, 64,
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x30));
    FATDriver* driver = FATDriver::TryCreate(&mapper, 0, disk.SectorCount(), nullptr);
    ASSERT_NE(driver, nullptr);
    AddRefDriver(driver);
    {
        std::unique_ptr<rio_dir> root(driver->RootDirectory());
        ASSERT_NE(root, nullptr);
        std::unique_ptr<i_dir> disc_kit(root->OpenDirectory(u"Wakemend"));
        ASSERT_NE(disc_kit, nullptr);
        ASSERT_TRUE(Recovery::IsCompleteKitFolder(disc_kit.get()));
        {
            // The failure lies inside the loader: its first block reads.
            std::unique_ptr<si_file> f(disc_kit->OpenFile(u"trimvex.sys", false));
            ASSERT_NE(f, nullptr);
            std::string head(65536, '\0');
            uint32_t got = 0;
            f->Read(head.data(), uint32_t(head.size()), got);
            ASSERT_FALSE(f->Failed());
            ASSERT_EQ(head, loader.substr(0, head.size()));
        }
        EXPECT_FALSE(Recovery::CopyKit(disc_kit.get(), &zone_dir, nullptr));
    }
    ReleaseDriver(driver);
    EXPECT_TRUE(Slurp(zone + "/f11.sys") == installed) << "the installed loader stays";
    EXPECT_EQ(listing(), names_before) << "no temporary file is left";
}

}  // namespace
