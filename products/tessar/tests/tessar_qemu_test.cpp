// tessar of the 32-bit build in a QEMU guest on a real frame buffer (the
// emulated display card's driver), played by scripts/program_qemu.sh: it
// starts on the main page, opens the Operations menu by keys and closes it,
// follows the "Manage Backup Archives" link by a click of the guest's mouse,
// opens the Operations menu by a click and ends through its Exit, clicked,
// with status 0. Each picture is compared with the one kept; the disk image
// is judged untouched by cmp.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "processor/platform.h"
#include "products/tessar/tests/tessar_pictures.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

TEST(TessarQemuIntegration, TakesKeysAndClicksFromTheMainPageToExit) {
    if (sizeof(void*) != 4)
        GTEST_SKIP() << "the guest's kernel is the 32-bit one: this case runs in the i386 build";
    if (!TestSupport::RequireTools({"qemu-system-i386", "python3", "sfdisk", "cmp", "file", "ldd"}))
        return;
    TestSupport::TempDir dir;
    const std::string disk = dir.File("disk.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", disk}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk}, "label: dos\n,,83\n"), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk, dir.File("before.img")}), 0);
    const std::string script = dir.Write("script.txt",
                                         "wait idle\n"
                                         "snap main\n"
                                         "key Alt+o\n"
                                         "wait idle\n"
                                         "snap menu\n"
                                         "key Escape\n"
                                         "wait idle\n"
                                         "click 405 338\n"  // Manage Backup Archives
                                         "wait idle\n"
                                         "snap archives\n"
                                         "click 95 53\n"  // Operations
                                         "wait idle\n"
                                         "snap menu_click\n"
                                         "click 94 177\n");  // its Exit
    Platform::RunOptions options;
    options.redirect_program = false;
    options.env = {"QEMU_SCRIPT=" QEMU_SCRIPT};
    const Platform::RunResult r = Platform::Run(
        {"bash", PROJECT_SOURCE_DIR "/scripts/program_qemu.sh", TESSAR_PROGRAM, "--disk", disk,
         "--script", script, "--pictures", dir.File("pictures"), "--time", "400"},
        options);
    ASSERT_TRUE(r.started);
    if (r.status == 3) GTEST_SKIP() << "no framebuffer guest here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("exit status 0"), std::string::npos) << r.out << r.err;
    for (const char* name : {"qemu_main", "qemu_menu", "qemu_archives", "qemu_menu_click"}) {
        const std::string shot = std::string(name).substr(5);
        TessarPictures::ExpectMatchesReference(dir.File("pictures/" + shot + ".png"), name);
    }
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk, dir.File("before.img")}), 0)
        << "the disk image was written";
}

}  // namespace
