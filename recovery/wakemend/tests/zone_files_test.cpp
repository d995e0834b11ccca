// The zone's files: the settings file read back by the place reader, kept
// byte for byte with the keep marker, kept whole when a new one does not fit
// on a full zone; the kit copied whole, the OEM entry appended after the last
// line, and nothing replaced when a source is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "processor/backup/places.h"
#include "recovery/wakemend/recovery_kit.h"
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
