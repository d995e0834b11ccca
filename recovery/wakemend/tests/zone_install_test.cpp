// The file steps of an installation: which flags write the settings file
// and copy the kit, and the failure each missing piece gives; the check for
// the boot manager's loader files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file/posix_dir.h"
#include "processor/backup/places.h"
#include "recovery/wakemend/activation_script.h"
#include "recovery/wakemend/recovery_kit.h"
#include "recovery/wakemend/zone_install.h"
#include "recovery/wakemend/zone_settings.h"
#include "testkit/temp_dir.h"

namespace {

using namespace Recovery;
namespace fs = std::filesystem;

std::string Narrow(const char16_t* s) {
    return std::string(s, s + std::char_traits<char16_t>::length(s));
}

void Spill(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ZoneInstall, FlagsDecideWhatIsWritten) {
    using F = InstallFailure;
    struct Case {
        const char* name;
        uint32_t flags;
        bool kit_installed_before;
        bool kit_on_disc;
        F result;
        bool settings_written;
        bool kit_copied;
    } cases[] = {
        {"prepare only", 0, false, true, F::kNone, true, false},
        {"activate", ActivationFlag::WriteBoot, false, true, F::kNone, true, true},
        {"activate, kit in place", ActivationFlag::WriteBoot, true, true, F::kNone, true, false},
        {"force copy", ActivationFlag::ForceCopy, true, true, F::kNone, true, true},
        {"OEM with force copy",
         ActivationFlag::Oem | ActivationFlag::ForceCopy | ActivationFlag::WriteBoot, false, true,
         F::kNone, true, false},
        {"password only", ActivationFlag::ChangePassword | ActivationFlag::ForceCopy, false, true,
         F::kNone, true, false},
        {"no disc", ActivationFlag::WriteBoot, false, false, F::kCopyFiles, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir tmp;
        const std::string kit = tmp.File("kit"), zone = tmp.File("zone");
        fs::create_directories(kit);
        fs::create_directories(zone + "/f11");
        for (const KitFile& f : kKitFiles) {
            Spill(kit + "/" + Narrow(f.source), "new " + Narrow(f.source));
            if (c.kit_installed_before)
                Spill(zone + (f.in_menu_folder ? "/f11/" : "/") + Narrow(f.target),
                      "old " + Narrow(f.target));
        }
        posix_dir kit_dir(kit), zone_dir(zone);
        ZoneFilesRequest r;
        r.flags = c.flags;
        r.settings_name = kKeepZonePassword;
        r.password = Processor::String(u"pw");
        r.question = Processor::String(u"q");
        r.answer = Processor::String(u"a");
        EXPECT_EQ(InstallZoneFiles(&zone_dir, r, c.kit_on_disc ? &kit_dir : nullptr, nullptr),
                  c.result);
        const std::string settings = Slurp(zone + "/" + Narrow(kKeepZonePassword));
        EXPECT_EQ(!settings.empty(), c.settings_written);
        const std::string loader = Slurp(zone + "/f11.sys");
        EXPECT_EQ(loader == "new trimvex.sys", c.kit_copied) << loader;
        if (c.kit_installed_before && !c.kit_copied) {
            EXPECT_EQ(loader, "old f11.sys");
        }
    }
}

TEST(ZoneInstall, OemZoneHasNoSettingsFile) {
    TestSupport::TempDir tmp;
    posix_dir zone_dir(tmp.Path());
    ZoneFilesRequest r;
    r.flags = ActivationFlag::Oem | ActivationFlag::WriteBoot;
    r.password = Processor::String(u"pw");
    EXPECT_EQ(InstallZoneFiles(&zone_dir, r, nullptr, nullptr), InstallFailure::kNone);
    EXPECT_TRUE(fs::is_empty(tmp.Path()));
    EXPECT_EQ(Narrow(InstallFailureText(InstallFailure::kNoBootDisk)),
              "Disk is not accessible when booting your computer.");
}

TEST(ZoneInstall, BootManagerLoaderFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool has;
    } cases[] = {
        {"loader and boot sector", {"trimvex.sys", "trimvex/bootsect.sys"}, true},
        {"loader and x.bin", {"trimvex.sys", "trimvex/x.bin"}, true},
        {"loader alone", {"trimvex.sys", "trimvex/other"}, false},
        {"folder without loader", {"trimvex/bootsect.sys"}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir tmp;
        for (const std::string& f : c.files) {
            fs::create_directories(fs::path(tmp.File(f)).parent_path());
            Spill(tmp.File(f), "x");
        }
        posix_dir root(tmp.Path());
        EXPECT_EQ(HasBootManagerLoader(&root), c.has);
    }
}

}  // namespace
