// kestrel of the 32-bit build in a QEMU guest on a real frame buffer, with
// a two-volume archive on two discs (ISOs made by xorriso) in the guest's
// CD drive and a blank virtio disk as the machine's disk, played by
// scripts/program_qemu.sh. The last volume's disc is in at the start; the
// first volume is asked for and its disc put in through QEMU's monitor,
// Retry; the overwrite question, Yes; during the commit the last volume is
// asked for again, its disc put back, Retry; the finish dialog, Exit. The
// host then judges the disk image: its table (sfdisk -d) and the partition
// equal the source's (cmp), and the restored file system passes e2fsck -fn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "processor/platform.h"
#include "testkit/shared_images.h"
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
    if (!TestSupport::RequireTools({"qemu-system-i386", "python3", "sfdisk", "fdisk", "mke2fs",
                                    "xorriso", "e2fsck", "cmp", "file", "ldd"}))
        return;
    TestSupport::TempDir dir;
    // The source: one ext3 partition filled by mke2fs -d, with bytes that
    // do not compress, so that a split archive has data on both discs.
    const std::string tree = dir.File("tree");
    std::filesystem::create_directories(tree + "/sub");
    std::ofstream(tree + "/a.txt") << "first file\n";
    {
        std::string bytes(300000, '\0');
        uint32_t x = 4711;
        for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
        std::ofstream(tree + "/sub/noise.bin", std::ios::binary) << bytes;
    }
    const std::string source = dir.File("source.img"), part = dir.File("part.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "32M", source}), 0);
    // The table is written for the guest disk's geometry, which its driver
    // states (16 heads of 63 sectors for a blank virtio disk) and which
    // binds: the archive records the geometry the table implies.
    ASSERT_TRUE(TestSupport::SfdiskForGeometry(
        source, "label: dos\nstart=2048, size=32768, type=83\n", 16, 63));
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", part}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-d", tree, part}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + part, "of=" + source, "bs=512", "seek=2048",
                                       "conv=notrunc", "status=none"}),
              0);
    // Archived whole-disk by a backup task and split in two volumes: the
    // last on disc A, the first on disc B.
    const std::string archive = dir.File("machine.tib");
    const std::string xml = dir.Write(
        "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                          archive + "</file></archive></backup>\n");
    ASSERT_EQ(TestSupport::ToolStatus({IMAGE_TOOL, "script", xml, "--disk", source}), 0);
    const std::string volumes = dir.File("volumes");
    std::filesystem::create_directories(volumes);
    ASSERT_EQ(
        TestSupport::ToolStatus({KESTREL_SPLIT, archive, volumes,
                                 std::to_string(std::filesystem::file_size(archive) / 2 + 8192)}),
        0);
    const auto disc = [&](const std::string& iso, const std::string& file) {
        return TestSupport::ToolStatus({"xorriso", "-outdev", iso, "-map", file,
                                        "/" + std::filesystem::path(file).filename().string(),
                                        "-commit"});
    };
    const std::string a = dir.File("A.iso"), b = dir.File("B.iso");
    ASSERT_EQ(disc(a, volumes + "/machine2.tib"), 0);
    ASSERT_EQ(disc(b, volumes + "/machine1.tib"), 0);
    const std::string disk = dir.File("machine.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "32M", disk}), 0);

    // The waits stand for "the screen stood still for a second": the
    // progress window's clock keeps it moving until the finish dialog, and
    // stands still while a volume is asked for. Retry is the prompt's
    // default button. After Yes the pointer goes back into its corner, so
    // that the finish dialog's picture has it where the script put it.
    std::string script =
        "pause 5000\n"
        "wait title Information 120000\n"
        "snap volume_prompt\n"
        "disc B\n"
        "pause 2000\n"
        "key Return\n"
        "pause 3000\n"
        "wait title Confirmation 120000\n"
        "snap question\n"
        "click 350 365\n"  // Yes
        "move 0 0\n"
        "pause 3000\n"
        "wait title Information 300000\n"
        "disc A\n"
        "pause 2000\n"
        "key Return\n"
        "pause 3000\n"
        "wait title Restoration completed 300000\n"
        "snap finish\n"
        "key Return\n";
    script.replace(script.find("disc B"), 6, "disc " + b);
    script.replace(script.find("disc A"), 6, "disc " + a);
    const std::string pictures = dir.File("pictures");
    Platform::RunOptions options;
    options.redirect_program = false;
    options.env = {"QEMU_SCRIPT=" QEMU_SCRIPT};
    const Platform::RunResult r =
        Platform::Run({"bash", PROJECT_SOURCE_DIR "/scripts/program_qemu.sh", KESTREL_PROGRAM,
                       "--disk", disk, "--cdrom", a, "--script", dir.Write("script.txt", script),
                       "--pictures", pictures, "--time", "540"},
                      options);
    ASSERT_TRUE(r.started);
    if (r.status == 3) GTEST_SKIP() << "no framebuffer guest here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("exit status 0"), std::string::npos) << r.out << r.err;
    for (const char* name : {"qemu_volume_prompt", "qemu_question", "qemu_finish"}) {
        const std::string shot = std::string(name).substr(5);
        const std::string got = ReadAll(pictures + "/" + shot + ".png");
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
