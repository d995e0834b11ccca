// kestrel of the 32-bit build in a QEMU guest on a real frame buffer, with
// the archive on a disc in the guest's CD drive (an ISO made by xorriso)
// and a blank virtio disk as the machine's disk, played by
// scripts/program_qemu.sh: the overwrite question, Yes, the commit, the
// finish dialog, Exit. The host then judges the disk image: its table
// (sfdisk -d) and every partition equal the source's (cmp), and the
// restored file system passes e2fsck -fn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Sectors(const std::string& image, uint64_t first, uint64_t count) {
    std::ifstream in(image, std::ios::binary);
    std::string bytes(count * 512, '\0');
    in.seekg(std::streamoff(first * 512));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return in ? bytes : std::string();
}

TEST(KestrelQemuIntegration, RestoresFromTheGuestsCdDriveOntoItsDisk) {
    if (sizeof(void*) != 4)
        GTEST_SKIP() << "the guest's kernel is the 32-bit one: this case runs in the i386 build";
    if (!TestSupport::RequireTools({"qemu-system-i386", "python3", "sfdisk", "mke2fs", "xorriso",
                                    "e2fsck", "cmp", "file", "ldd"}))
        return;
    TestSupport::TempDir dir;
    // The source: one ext3 partition filled by mke2fs -d.
    const std::string tree = dir.File("tree");
    std::filesystem::create_directories(tree + "/sub");
    std::ofstream(tree + "/a.txt") << "first file\n";
    std::ofstream(tree + "/sub/b.bin") << std::string(100000, 'b');
    const std::string source = dir.File("source.img"), part = dir.File("part.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "32M", source}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", source},
                                      "label: dos\nstart=2048, size=32768, type=83\n"),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", part}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-d", tree, part}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + part, "of=" + source, "bs=512", "seek=2048",
                                       "conv=notrunc", "status=none"}),
              0);
    // Archived whole-disk by a backup task, on one disc.
    const std::string archive = dir.File("machine.tib");
    const std::string xml = dir.Write(
        "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                          archive + "</file></archive></backup>\n");
    ASSERT_EQ(TestSupport::ToolStatus({IMAGE_TOOL, "script", xml, "--disk", source}), 0);
    const std::string iso = dir.File("disc.iso");
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"xorriso", "-outdev", iso, "-map", archive, "/machine.tib", "-commit"}),
              0);
    const std::string disk = dir.File("machine.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "32M", disk}), 0);
    // Both waits stand for "the screen stood still for a second": the
    // progress window's clock keeps it moving until the finish dialog.
    const std::string script = dir.Write("script.txt",
                                         "pause 5000\n"
                                         "wait title Confirmation 120000\n"
                                         "snap question\n"
                                         "click 350 365\n"  // Yes
                                         "pause 3000\n"
                                         "wait title Restoration completed 600000\n"
                                         "snap finish\n"
                                         "key Return\n");
    Platform::RunOptions options;
    options.redirect_program = false;
    options.env = {"QEMU_SCRIPT=" QEMU_SCRIPT};
    const Platform::RunResult r = Platform::Run(
        {"bash", PROJECT_SOURCE_DIR "/scripts/program_qemu.sh", KESTREL_PROGRAM, "--disk", disk,
         "--cdrom", iso, "--script", script, "--pictures", dir.File("pictures"), "--time", "900"},
        options);
    ASSERT_TRUE(r.started);
    if (r.status == 3) GTEST_SKIP() << "no framebuffer guest here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("exit status 0"), std::string::npos) << r.out << r.err;
    for (const char* name : {"qemu_question", "qemu_finish"}) {
        const std::string shot = std::string(name).substr(5);
        const std::string got = ReadAll(dir.File("pictures/" + shot + ".png"));
        ASSERT_FALSE(got.empty()) << shot << " was not taken";
        if (std::getenv("KESTREL_KEEP_PICTURES"))
            std::ofstream(std::string(KESTREL_REFERENCE_DIR) + "/new_" + name + ".png",
                          std::ios::binary)
                << got;
        EXPECT_TRUE(got == ReadAll(std::string(KESTREL_REFERENCE_DIR) + "/" + name + ".png"))
            << shot << " differs from its reference";
    }
    const auto dump = [](const std::string& image) {
        std::string d = TestSupport::RunTool({"sfdisk", "-d", image}).out;
        for (size_t at; (at = d.find(image)) != std::string::npos;) d.replace(at, image.size(), "");
        return d;
    };
    EXPECT_EQ(dump(disk), dump(source));
    const std::string restored = Sectors(disk, 2048, 32768);
    ASSERT_FALSE(restored.empty());
    EXPECT_TRUE(restored == Sectors(source, 2048, 32768)) << "the partition differs";
    const std::string alone = dir.File("restored-part.img");
    std::ofstream(alone, std::ios::binary) << restored;
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", alone});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

}  // namespace
