// kestrel as a person meets it on a recovery disc, on the framebuffer
// stand-in with the CD-ROM stand-in: discs are ISO images made by xorriso
// from an archive that the landed image tool wrote of a disk made by
// sfdisk, mke2fs -d and mkfs.vfat/mcopy, split into volumes. Scripted keys
// and clicks answer the questions; the pictures are compared with
// references that were looked at; every refusal must leave the machine
// disk byte-identical (cmp) and end with the status that says why.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/platform.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The pixels of a PNG as RGBA words; empty when it does not decode.
std::vector<uint32_t> Pixels(const std::string& path, uint32_t& width) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    width = 0;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint32_t> px(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    width = image.width;
    return px;
}

Platform::RunResult RunProgram(const std::vector<std::string>& argv) {
    Platform::RunOptions options;
    options.redirect_program = false;
    return Platform::Run(argv, options);
}

// Without a framebuffer the program says so and ends with status 1.
TEST(KestrelProgram, WithoutAScreenItStopsWithTheVideoModeMessage) {
    if (std::filesystem::exists("/dev/fb0")) return TestSupport::Skip("this machine has /dev/fb0");
    const Platform::RunResult r = RunProgram({KESTREL_PROGRAM});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("No video mode can be set"), std::string::npos) << r.err;
}

class KestrelStandinIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(
                {"sfdisk", "mke2fs", "mkfs.vfat", "mcopy", "xorriso", "fuseiso", "losetup", "cmp"}))
            return skip();
        if (!TestSupport::IsRoot()) return skip("loop devices and fuse mounts need root");
        if (!TestSupport::RequireLoopDevices()) return skip();
        if (!std::filesystem::exists("/dev/fuse")) return skip("no /dev/fuse");
        ready_ = makeArchive();
    }
    void skip(const std::string& why = {}) {
        if (!why.empty()) TestSupport::Skip(why);
        ready_ = false;
    }
    int tool(const std::vector<std::string>& argv) {
        const Platform::RunResult r = TestSupport::RunTool(argv);
        if (r.status != 0) ADD_FAILURE() << argv[0] << ": " << r.out << r.err;
        return r.status;
    }
    // The source disk: an ext3 partition filled by mke2fs -d and a FAT32
    // one filled by mcopy; archived whole-disk, split in two volumes.
    bool makeArchive() {
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree + "/sub");
        std::ofstream(tree + "/a.txt") << "first file\n";
        std::ofstream(tree + "/sub/b.bin") << std::string(200000, 'b');
        source_ = dir_.File("src.img");
        if (tool({"truncate", "-s", "96M", source_}) != 0) return false;
        if (TestSupport::RunTool({"sfdisk", "-q", source_},
                                 "label: dos\nstart=2048, size=32768, type=83\n"
                                 "start=34816, size=131072, type=c\n")
                .status != 0)
            return false;
        const std::string p1 = dir_.File("p1.img"), p2 = dir_.File("p2.img");
        if (tool({"truncate", "-s", "16M", p1}) ||
            tool({"mke2fs", "-q", "-F", "-t", "ext3", "-d", tree, p1}) ||
            tool({"truncate", "-s", "64M", p2}) ||
            // Made as on the disk: the geometry its sfdisk table implies
            // (255 heads of 63 sectors) and its place in the BPB.
            tool({"mkfs.vfat", "-F", "32", "-s", "1", "-g", "255/63", "-h", "34816", p2}) ||
            tool({"mcopy", "-i", p2, tree + "/a.txt", "::/A.TXT"}) ||
            tool({"dd", "if=" + p1, "of=" + source_, "bs=512", "seek=2048", "conv=notrunc",
                  "status=none"}) ||
            tool({"dd", "if=" + p2, "of=" + source_, "bs=512", "seek=34816", "conv=notrunc",
                  "status=none"}))
            return false;
        const std::string archive = dir_.File("arch.tib");
        const std::string xml = dir_.Write(
            "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                              archive + "</file></archive></backup>\n");
        if (tool({IMAGE_TOOL, "script", xml, "--disk", source_}) != 0) return false;
        const std::string volumes = dir_.File("vols");
        std::filesystem::create_directories(volumes);
        const uint64_t half = std::filesystem::file_size(archive) / 2 + 8192;
        if (tool({KESTREL_SPLIT, archive, volumes, std::to_string(half)}) != 0) return false;
        // Disc A: the last volume; disc B: the first; disc C: both; and a
        // disc with no archive at all.
        const auto disc = [&](const std::string& iso, std::vector<std::string> files) {
            std::vector<std::string> argv{"xorriso", "-outdev", iso};
            for (const std::string& f : files) {
                argv.push_back("-map");
                argv.push_back(f);
                argv.push_back("/" + std::filesystem::path(f).filename().string());
            }
            argv.push_back("-commit");
            return TestSupport::RunTool(argv).status == 0;
        };
        // The image tool's own backup of the image file, which records the
        // geometry the machine's loop disk has; put in one volume as a
        // backup task writes it (G), and as the plain file the tool wrote,
        // which is no volume (plain).
        const std::string other = dir_.File("geometry.tib");
        const std::string other_volumes = dir_.File("geometry-vols");
        std::filesystem::create_directories(other_volumes);
        if (tool({IMAGE_TOOL, "backup", other, source_, "2048:32768", "34816:131072"}) != 0 ||
            tool({KESTREL_SPLIT, other, other_volumes, "100000000"}) != 0)
            return false;
        // The FAT partition left out of the images: its sectors are among
        // the disk's own saved ones.
        const std::string one = dir_.File("one.tib");
        const std::string one_volumes = dir_.File("one-vols");
        std::filesystem::create_directories(one_volumes);
        if (tool({IMAGE_TOOL, "backup", one, source_, "2048:32768"}) != 0 ||
            tool({KESTREL_SPLIT, one, one_volumes, "100000000"}) != 0)
            return false;
        // A disk of one ext3 partition, archived whole-disk and split in
        // the middle of the partition's data: its index lies on the last
        // disc (W), its data starts on the first (V).
        const std::string noise = dir_.File("noise");
        std::filesystem::create_directories(noise);
        {
            // Bytes that do not compress, so that the data spans both discs.
            std::string bytes(300000, '\0');
            uint32_t x = 12345;
            for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
            std::ofstream(noise + "/noise.bin", std::ios::binary) << bytes;
        }
        const std::string p3 = dir_.File("p3.img");
        single_ = dir_.File("single.img");
        if (tool({"truncate", "-s", "16M", p3}) ||
            tool({"mke2fs", "-q", "-F", "-t", "ext3", "-d", noise, p3}) ||
            tool({"truncate", "-s", "64M", single_}) != 0 ||
            TestSupport::RunTool({"sfdisk", "-q", single_},
                                 "label: dos\nstart=2048, size=32768, type=83\n")
                    .status != 0 ||
            tool({"dd", "if=" + p3, "of=" + single_, "bs=512", "seek=2048", "conv=notrunc",
                  "status=none"}))
            return false;
        const std::string single_archive = dir_.File("single.tib");
        const std::string single_xml = dir_.Write(
            "single.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                              single_archive + "</file></archive></backup>\n");
        const std::string single_volumes = dir_.File("single-vols");
        std::filesystem::create_directories(single_volumes);
        if (tool({IMAGE_TOOL, "script", single_xml, "--disk", single_}) != 0 ||
            tool({KESTREL_SPLIT, single_archive, single_volumes,
                  std::to_string(std::filesystem::file_size(single_archive) / 2 + 8192)}) != 0)
            return false;
        return disc(dir_.File("V.iso"), {single_volumes + "/single1.tib"}) &&
               disc(dir_.File("W.iso"), {single_volumes + "/single2.tib"}) &&
               disc(dir_.File("G.iso"), {other_volumes + "/geometry.tib"}) &&
               disc(dir_.File("plain.iso"), {other}) &&
               disc(dir_.File("O.iso"), {one_volumes + "/one.tib"}) &&
               disc(dir_.File("A.iso"), {volumes + "/arch2.tib"}) &&
               disc(dir_.File("B.iso"), {volumes + "/arch1.tib"}) &&
               disc(dir_.File("C.iso"), {volumes + "/arch1.tib", volumes + "/arch2.tib"}) &&
               disc(dir_.File("empty.iso"), {tree + "/a.txt"});
    }
    // A disc whose archive of the source disk has a password (kept in the
    // backup task's file: a test fixture's own secret).
    bool protectedDisc(const std::string& iso, const std::string& password) {
        const std::string archive = dir_.File("locked.tib");
        const std::string xml = dir_.Write(
            "locked.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                              archive + "</file><password>" + password +
                              "</password></archive></backup>\n");
        if (tool({IMAGE_TOOL, "script", xml, "--disk", source_}) != 0) return false;
        const std::string volumes = dir_.File("locked-vols");
        std::filesystem::create_directories(volumes);
        if (tool({KESTREL_SPLIT, archive, volumes, "1000000"}) != 0) return false;
        return TestSupport::RunTool(
                   {"xorriso", "-outdev", dir_.File(iso), "-map", volumes, "/", "-commit"})
                   .status == 0;
    }
    // A blank machine disk of the given size in sectors, and its copy.
    std::string blank(const std::string& name, uint64_t sectors) {
        const std::string path = dir_.File(name);
        std::ofstream(path).flush();
        std::filesystem::resize_file(path, sectors * 512);
        std::filesystem::copy_file(path, path + ".before");
        return path;
    }
    void expectUntouched(const std::string& disk) {
        EXPECT_EQ(TestSupport::RunTool({"cmp", disk, disk + ".before"}).status, 0)
            << disk << " was written";
    }
    Platform::RunResult run(const std::string& disc, const std::vector<std::string>& disks,
                            const std::string& script) {
        std::vector<std::string> argv{KESTREL_STANDIN,
                                      "--cdrom",
                                      dir_.File(disc),
                                      "--shots",
                                      dir_.File("shots"),
                                      "--script",
                                      dir_.Write("script.txt", script)};
        argv.insert(argv.end(), disks.begin(), disks.end());
        return RunProgram(argv);
    }
    // The picture matches its reference byte for byte (the encoder is
    // deterministic); with KESTREL_KEEP_PICTURES a new one is left beside
    // the references to look at.
    void expectPicture(const std::string& name) {
        const std::string got = ReadAll(dir_.File("shots/" + name + ".png"));
        ASSERT_FALSE(got.empty()) << name << " was not taken";
        const std::string reference = std::string(KESTREL_REFERENCE_DIR) + "/" + name + ".png";
        if (std::getenv("KESTREL_KEEP_PICTURES"))
            std::ofstream(std::string(KESTREL_REFERENCE_DIR) + "/new_" + name + ".png",
                          std::ios::binary)
                << got;
        EXPECT_TRUE(got == ReadAll(reference)) << name << " differs from its reference";
    }

    // The progress window's remaining time comes from the layer's own
    // wall-clock count of the commit's seconds, which no hook of the
    // stand-in reaches, and the toolkit's clock also times the timers that
    // watch the boxes; the step bar stands where the copy's writer was
    // when the reader asked for the disc, which the threads decide, and so
    // does the line of its bytes under it (whose repaint, when it changes
    // after the box came, also takes the box's shadow off its right end):
    // the picture equals its reference outside those fields. A box over the
    // window casts its shadow on the step bar's rows up to barEnd.
    void expectProgressPicture(const std::string& name, uint32_t barEnd = 0) {
        constexpr uint32_t x0 = 224, y0 = 431, x1 = 577, y1 = 464;  // the whole-job bar
        // The remaining time itself, right of its caption: it shows once the
        // rate is known, which a loaded machine can reach before the prompt.
        constexpr uint32_t tx0 = 330, ty0 = 406;
        constexpr uint32_t by0 = 380, by1 = 405;  // the step bar's rows, its bytes line now
        constexpr uint32_t bx1 = 592;             // the bytes line's end and the shadow on it
        uint32_t gw = 0, rw = 0;
        const std::vector<uint32_t> got = Pixels(dir_.File("shots/" + name + ".png"), gw);
        const std::vector<uint32_t> ref =
            Pixels(std::string(KESTREL_REFERENCE_DIR) + "/" + name + ".png", rw);
        ASSERT_FALSE(got.empty()) << name << " was not taken";
        if (std::getenv("KESTREL_KEEP_PICTURES"))
            std::filesystem::copy_file(dir_.File("shots/" + name + ".png"),
                                       std::string(KESTREL_REFERENCE_DIR) + "/new_" + name + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(gw == rw && got.size() == ref.size()) << name << " has another size";
        size_t outside = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const uint32_t x = uint32_t(i % gw), y = uint32_t(i / gw);
            const bool bar = x >= x0 && x < std::max(barEnd, bx1) && y >= by0 && y < by1;
            const bool time = x >= tx0 && x < x1 && y >= ty0 && y < y0;
            if (!(x >= x0 && x < x1 && y >= y0 && y < y1) && !bar && !time && got[i] != ref[i])
                ++outside;
        }
        EXPECT_EQ(outside, 0u) << name << " differs from its reference outside the remaining time";
    }

    struct Part {
        const char* name;
        uint64_t first, count;
        std::vector<std::string> check;
    };
    // A source disk: its image, size, partitions (the first one ext3) and
    // the tree its ext3 partition was filled from.
    struct Source {
        std::string image;
        uint64_t sectors;
        std::vector<Part> parts;
        std::string tree;
    };
    Source twoPartitions() const {
        return {source_,
                196608,
                {{"ext3", 2048, 32768, {"e2fsck", "-fn"}},
                 {"fat32", 34816, 131072, {"fsck.vfat", "-n"}}},
                dir_.File("tree")};
    }
    // The overwrite question names the machine disk by its device (a loop
    // device, whose number is the kernel's choice): the picture equals
    // its reference outside the name, and the name is drawn, wider than
    // one character.
    void expectQuestionPicture(const std::string& name) {
        struct Box {
            uint32_t x0, y0, x1, y1;
        } const device{336, 294, 396, 316};
        uint32_t gw = 0, rw = 0;
        const std::vector<uint32_t> got = Pixels(dir_.File("shots/" + name + ".png"), gw);
        const std::vector<uint32_t> ref =
            Pixels(std::string(KESTREL_REFERENCE_DIR) + "/" + name + ".png", rw);
        ASSERT_FALSE(got.empty()) << name << " was not taken";
        ASSERT_TRUE(gw == rw && got.size() == ref.size()) << name << " has another size";
        if (std::getenv("KESTREL_KEEP_PICTURES"))
            std::filesystem::copy_file(dir_.File("shots/" + name + ".png"),
                                       std::string(KESTREL_REFERENCE_DIR) + "/new_" + name + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
        size_t outside = 0, ink_right = 0;
        const uint32_t background = got[size_t(device.y0) * gw + device.x1];
        for (size_t i = 0; i < got.size(); ++i) {
            const uint32_t x = uint32_t(i % gw), y = uint32_t(i / gw);
            const bool in = x >= device.x0 && x < device.x1 && y >= device.y0 && y < device.y1;
            if (!in && got[i] != ref[i]) ++outside;
            if (in && x >= device.x0 + 16 && got[i] != background) ++ink_right;
        }
        EXPECT_EQ(outside, 0u) << name << " differs from its reference outside the device name";
        EXPECT_GT(ink_right, 20u) << "no device name after the size";
    }

    // The machine disk is blank, or holds the table that table (the tool,
    // the disk last) writes from input.
    void restoresOnto(const std::string& disc, const std::string& script, const Source& source,
                      const std::vector<std::string>& table = {}, const std::string& input = {});

    bool ready_ = false;
    TestSupport::TempDir dir_;
    std::string source_, single_;
};

// Every way a person says no before the commit ends with status 2 and
// writes nothing: Cancel in the disc questions (no archive on the disc;
// only a volume that is not the last), Cancel in the volume prompt while
// the archive is opened (the search then asks again), and the overwrite
// question, whose default answer is No (Return).
TEST_F(KestrelStandinIntegration, EveryCancelBeforeTheCommitLeavesTheDiskAsItWas) {
    if (!ready_) return;
    struct Case {
        const char* name;
        const char* disc;
        const char* script;
        const char* picture;
    } cases[] = {
        {"no archive on the disc", "empty.iso",
         "wait title Confirmation\nsnap disc_no_images\nkey Escape\n", "disc_no_images"},
        {"not the last volume", "B.iso",
         "wait title Confirmation\nsnap disc_last_volume\nkey Escape\n", "disc_last_volume"},
        {"volume prompt cancelled", "A.iso",
         "wait title Information\nsnap volume_prompt\nkey Escape\n", "volume_prompt"},
        {"overwrite question, default No", "C.iso",
         "wait title Confirmation 20000\nsnap overwrite_question\nkey Return\n",
         "overwrite_question"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk = blank(std::string("machine-") + c.picture + ".img", 196608);
        const Platform::RunResult r = run(c.disc, {"--disk", disk}, c.script);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        expectUntouched(disk);
        if (std::string(c.picture) == "overwrite_question")
            expectQuestionPicture(c.picture);
        else
            expectPicture(c.picture);
    }
}

// With two optical drives only the first in the drive list is searched:
// an archive in the second drive is never opened (the person is told the
// disc holds no images), one in the first is (the overwrite question
// comes). Either way Cancel / No ends the run and writes nothing.
TEST_F(KestrelStandinIntegration, OnlyTheFirstOpticalDriveIsSearched) {
    if (!ready_) return;
    const struct {
        const char* name;
        const char* first;
        const char* second;
        const char* script;
    } cases[] = {
        {"the archive in the second drive", "empty.iso", "C.iso",
         "wait title Confirmation\nexpect Disc contains no images\nkey Escape\n"},
        {"the archive in the first drive", "C.iso", "empty.iso",
         "wait title Confirmation 20000\nexpect Do you want to overwrite them?\nkey Return\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk = blank(std::string("machine-drives-") + c.first + ".img", 196608);
        const Platform::RunResult r =
            run(c.first, {"--second-cdrom", dir_.File(c.second), "--disk", disk}, c.script);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        expectUntouched(disk);
    }
}

// Cancel in the volume prompt while the commit reads the data, and Yes to
// stopping: the restore did not happen, so it ends as cancelled (status 2)
// with a box that says what the disk holds, never with the finish dialog.
TEST_F(KestrelStandinIntegration, StoppingInTheVolumePromptDuringTheCommitEndsTheRestore) {
    if (!ready_) return;
    const std::string disk = blank("machine-cancelled.img", 131072);
    const Platform::RunResult r =
        run("W.iso", {"--disk", disk},
            "wait title Information 20000\ndisc " + dir_.File("V.iso") +
                "\nkey Return\nwait title Confirmation 20000\nclick 350 365\n"
                "wait title Information 120000\nsnap commit_progress\nkey Escape\n"
                "wait title Confirmation 20000\nsnap stop_question\nkey Alt+y\n"
                "wait title Error 120000\nsnap commit_cancelled\nkey Return\n");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    expectProgressPicture("commit_progress");
    // The question's shadow falls on the step bar to the window's edge.
    expectProgressPicture("stop_question", 600);
    expectPicture("commit_cancelled");
}

// A protected archive asks for its password: the right one goes on to the
// overwrite question, one character short gives message 786 and the
// dialog again, whose Cancel ends the run as cancelled.
TEST_F(KestrelStandinIntegration, TheArchivePasswordIsAskedUntilItMatches) {
    if (!ready_) return;
    ASSERT_TRUE(protectedDisc("P.iso", "secret7"));
    const std::string disk = blank("machine-locked.img", 196608);
    {
        const Platform::RunResult r =
            run("P.iso", {"--disk", disk},
                "wait title Qorvane Tessarin 20000\nsnap password\ntype secret7\nwait idle\n"
                "click 432 374\nwait title Confirmation 20000\nkey Escape\n");
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        expectPicture("password");
    }
    {
        const Platform::RunResult r =
            run("P.iso", {"--disk", disk},
                "wait title Qorvane Tessarin 20000\ntype secret\nwait idle\nclick 432 374\n"
                "wait title Error 20000\nsnap wrong_password\nkey Return\n"
                "wait title Qorvane Tessarin 20000\nkey Escape\n");
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        expectPicture("wrong_password");
    }
    expectUntouched(disk);
}

// A password whose UTF-8 form is longer than 256 bytes is checked whole:
// 300 bytes open the archive, the same text one character short does not.
TEST_F(KestrelStandinIntegration, APasswordOfThreeHundredBytesIsNeverCut) {
    if (!ready_) return;
    std::string password;
    for (int i = 0; i < 300; ++i)
        password.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[i % 36]);
    ASSERT_TRUE(protectedDisc("L.iso", password));
    const std::string disk = blank("machine-long.img", 196608);
    struct Case {
        const char* name;
        std::string typed;
        const char* then;
    } cases[] = {
        // The archive's key is derived from the whole typed text: on a
        // loaded 32-bit machine the answer may take longer than 20 s.
        {"all 300 bytes", password, "wait title Confirmation 60000\nkey Escape\n"},
        {"one character short", password.substr(0, 299),
         "wait title Error 60000\nkey Return\nwait title Qorvane Tessarin 20000\nkey Escape\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Platform::RunResult r = run("L.iso", {"--disk", disk},
                                          "wait title Qorvane Tessarin 20000\ntype " + c.typed +
                                              "\nwait idle\nclick 432 374\n" + c.then);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
    }
    expectUntouched(disk);
}

// A machine disk that cannot take the archive disk fails the whole
// restore before anything is written, and the box says which disk, both
// sizes and why: one sector too small, of other heads or sectors per
// track as the machine's BIOS data gives them (the boot loader's disk
// table, which the stand-in writes), or read-only. The archive's disk was
// an image file, recorded with the geometry its sfdisk table implies, 255
// heads of 63 sectors. A geometry that only the machine disk's old table
// implies does not refuse it: the restore writes the archive's table over
// it (fdisk here writes one for 16 heads of 32 sectors).
TEST_F(KestrelStandinIntegration, AnUnfitMachineDiskIsRefusedBeforeAnyWrite) {
    if (!ready_) return;
    struct Case {
        const char* name;
        uint64_t sectors;
        const char* bios;  // HEADS/SECTORS, or none
        const char* picture;
    } cases[] = {
        {"one sector smaller", 196608 - 1, nullptr, "refused_small"},
        {"other heads in the BIOS data", 196608, "16/63", "refused_heads"},
        {"other sectors per track in the BIOS data", 196608, "255/32", "refused_sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk = blank(std::string("unfit-") + c.name + ".img", c.sectors);
        std::vector<std::string> machine{"--disk", disk};
        if (c.bios) {
            machine.push_back("--bios");
            machine.push_back(c.bios);
        }
        const Platform::RunResult r =
            run("C.iso", machine,
                std::string("wait title Error 20000\nsnap ") + c.picture + "\nkey Return\n");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expectUntouched(disk);
        expectPicture(c.picture);
    }
    {
        const std::string locked = blank("readonly.img", 196608);
        const Platform::RunResult attach =
            TestSupport::RunTool({"losetup", "--find", "--show", "-r", locked});
        ASSERT_EQ(attach.status, 0) << attach.err;
        const std::string device = attach.out.substr(0, attach.out.find('\n'));
        // Refused before the overwrite question, as the small disk is.
        const Platform::RunResult r =
            run("C.iso", {"--device", device},
                "wait title Error 20000\nsnap refused_readonly\nkey Return\n");
        TestSupport::RunTool({"losetup", "-d", device});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expectUntouched(locked);
        expectPicture("refused_readonly");
    }
}

// An archive of a full and an incremental image of the one-partition disk
// (the image tool's backup, then its append after debugfs -w wrote a new
// file), cut inside the second image, as the plain file on a disc: it opens at
// the first image's end, whose image is not the last one written. The
// program has no choice of image to offer, so it refuses before the
// overwrite question with status 1, names the image that remains, and
// the machine disk stays byte-identical (cmp).
TEST_F(KestrelStandinIntegration, ACutArchiveIsRefusedBeforeTheOverwriteQuestion) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"debugfs"})) return;
    const std::string disk_copy = dir_.File("points.img");
    std::filesystem::copy_file(single_, disk_copy);
    const std::string archive = dir_.File("points.tib");
    const auto backup = [&](bool incremental) {
        return tool(
            {IMAGE_TOOL, incremental ? "append" : "backup", archive, disk_copy, "2048:32768"});
    };
    ASSERT_EQ(backup(false), 0);
    const uint64_t first_end = std::filesystem::file_size(archive);
    // New data that does not compress, so that the second image has chunks.
    std::string bytes(200000, '\0');
    uint32_t x = 777;
    for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
    std::ofstream(dir_.File("later.bin"), std::ios::binary) << bytes;
    const std::string commands =
        dir_.Write("later.cmd", "write " + dir_.File("later.bin") + " /later.bin\nmkdir /later\n");
    ASSERT_EQ(tool({"debugfs", "-w", "-f", commands, disk_copy + "?offset=1048576"}), 0);
    ASSERT_EQ(backup(true), 0);
    const uint64_t whole = std::filesystem::file_size(archive);
    ASSERT_GT(whole, first_end + 100000);
    std::filesystem::resize_file(archive, first_end + (whole - first_end) / 2);
    ASSERT_EQ(tool({"xorriso", "-outdev", dir_.File("cut.iso"), "-map", archive, "/points.tib",
                    "-commit"}),
              0);
    const std::string disk = blank("machine-cut.img", 131072);
    // The box names the image that remains; its time and byte counts
    // differ from run to run, so the words are asked for, not a picture.
    const Platform::RunResult r = run("cut.iso", {"--disk", disk},
                                      "wait title Error 20000\nexpect ends before its last backup\n"
                                      "expect 1 image remains: image 0 (item 0\nkey Return\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expectUntouched(disk);
}

// The sectors [first, first + count) of an image.
std::string Sectors(const std::string& image, uint64_t first, uint64_t count) {
    std::ifstream in(image, std::ios::binary);
    std::string bytes(count * 512, '\0');
    in.seekg(std::streamoff(first * 512));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return in ? bytes : std::string();
}

// An archive of a machine's disks 2 and 3 restored on a machine of two
// disks: archive disk 2 goes onto the machine disk of that number, disk 3
// has none and is left out, and the other machine disk is not written.
// Which image is the machine's disk 2 is the disk layer's order of the
// loop devices, so the case asks that exactly one disk took archive disk
// 2 and that the other is byte-identical.
TEST_F(KestrelStandinIntegration, AnArchiveDiskWithoutItsMachineDiskIsLeftOut) {
    if (!ready_) return;
    std::vector<std::string> sources;
    for (int n = 1; n <= 3; ++n) {
        const std::string tree = dir_.File("tree-" + std::to_string(n));
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/which.txt") << "disk " << n << "\n";
        const std::string image = dir_.File("three-" + std::to_string(n) + ".img");
        const std::string part = image + "-part";
        ASSERT_EQ(tool({"truncate", "-s", "32M", image}), 0);
        ASSERT_EQ(TestSupport::RunTool({"sfdisk", "-q", image},
                                       "label: dos\nstart=2048, size=32768, type=83\n")
                      .status,
                  0);
        ASSERT_EQ(tool({"truncate", "-s", "16M", part}), 0);
        ASSERT_EQ(tool({"mke2fs", "-q", "-F", "-t", "ext3", "-d", tree, part}), 0);
        ASSERT_EQ(tool({"dd", "if=" + part, "of=" + image, "bs=512", "seek=2048", "conv=notrunc",
                        "status=none"}),
                  0);
        sources.push_back(image);
    }
    const std::string archive = dir_.File("last2.tib");
    const std::string xml =
        dir_.Write("last2.xml",
                   "<?xml version=\"1.0\"?>\n<backup><source disk=\"2\"/><source "
                   "disk=\"3\"/><archive><file>" +
                       archive + "</file></archive></backup>\n");
    ASSERT_EQ(tool({IMAGE_TOOL, "script", xml, "--disk", sources[0], "--disk", sources[1], "--disk",
                    sources[2]}),
              0);
    const std::string volumes = dir_.File("last2-vols");
    std::filesystem::create_directories(volumes);
    ASSERT_EQ(tool({KESTREL_SPLIT, archive, volumes, "100000000"}), 0);
    ASSERT_EQ(tool({"xorriso", "-outdev", dir_.File("last2.iso"), "-map", volumes, "/", "-commit"}),
              0);
    const std::vector<std::string> machine = {blank("two-a.img", 65536), blank("two-b.img", 65536)};
    const Platform::RunResult r = run("last2.iso", {"--disk", machine[0], "--disk", machine[1]},
                                      "wait title Confirmation 20000\nclick 350 365\n"
                                      "wait title Restoration completed 120000\nkey Return\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int took = 0, untouched = 0;
    for (const std::string& disk : machine) {
        SCOPED_TRACE(disk);
        if (TestSupport::RunTool({"cmp", disk, disk + ".before"}).status == 0) {
            ++untouched;
            continue;
        }
        // Written: the table and the partition of archive disk 2, nothing
        // of disk 3.
        EXPECT_TRUE(Sectors(disk, 0, 1) == Sectors(sources[1], 0, 1)) << "not disk 2's table";
        EXPECT_TRUE(Sectors(disk, 2048, 32768) == Sectors(sources[1], 2048, 32768))
            << "not disk 2's partition";
        ++took;
    }
    EXPECT_EQ(took, 1);
    EXPECT_EQ(untouched, 1);
}

// The whole road: Yes in the overwrite question, the commit, the finish
// dialog, Exit. The machine disk then has the source's table (sfdisk -d)
// and boot track, each partition equals the source's (cmp), the file
// systems pass e2fsck -fn and fsck.vfat -n, and every file comes back
// (debugfs rdump, diff -r).
TEST_F(KestrelStandinIntegration, RestoresTheArchiveOntoTheMachineDisk) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"e2fsck", "fsck.vfat", "debugfs", "diff", "fdisk"})) return;
    const std::string yes = "wait title Confirmation 20000\nclick 350 365\n";
    const std::string finish = "wait title Restoration completed 120000\nsnap finish\nkey Return\n";
    // The two-disc archives: one disc holds the last volume, the other the
    // first. The archive's end and every partition's index are read on the
    // last disc, the disk's tables ask for the first, and the commit asks
    // for the last again, once. A prompt more (the index read again before
    // the data) finds the script waiting for the finish dialog.
    const auto two_discs = [&](const char* first, const char* last) {
        return "wait title Information 20000\ndisc " + dir_.File(first) + "\nkey Return\n" + yes +
               "wait title Information 120000\ndisc " + dir_.File(last) + "\nkey Return\n" + finish;
    };
    const Source single{
        single_, 131072, {{"ext3", 2048, 32768, {"e2fsck", "-fn"}}}, dir_.File("noise")};
    // The finish dialog looks the same whatever screens came before it.
    struct Case {
        const char* name;
        const char* disc;
        std::string script;
        Source source;
        std::vector<std::string> table = {};
        std::string input = {};
    } cases[] = {
        {"both volumes on one disc", "C.iso", yes + finish, twoPartitions()},
        {"the image tool's backup in one volume", "G.iso", yes + finish, twoPartitions()},
        {"two discs", "A.iso", two_discs("B.iso", "A.iso"), twoPartitions()},
        {"two discs, the partition's data on both", "W.iso", two_discs("V.iso", "W.iso"), single},
        {"a partition kept as the disk's own sectors", "O.iso", yes + finish, twoPartitions()},
        {"the image tool's archive as one plain file", "plain.iso", yes + finish, twoPartitions()},
        // The disk's old table was written for 16 heads of 32 sectors: it
        // is replaced, so it does not refuse the disk.
        {"a machine disk whose old table says 16 heads of 32 sectors",
         "G.iso",
         yes + finish,
         twoPartitions(),
         {"fdisk", "-H", "16", "-S", "32"},
         "o\nn\np\n1\n2048\n+40M\nw\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restoresOnto(c.disc, c.script, c.source, c.table, c.input);
    }
}

// A GPT disk made by sgdisk with one ext3 partition, backed up whole by the
// task a remote agent runs (<source disk="1"/>) and by the image tool's
// backup of its partition, comes back from either onto a blank
// machine disk of its size: the partition and both GPT copies as they were
// (sgdisk -v finds nothing to say, the table at the disk's end is the
// source's), the file system checked by e2fsck and its files by diff.
TEST_F(KestrelStandinIntegration, RestoresAGptDiskBackedUpWhole) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"sgdisk", "e2fsck", "debugfs", "diff"})) return;
    constexpr uint64_t kSectors = 131072;
    const std::string gpt = dir_.File("gpt.img");
    ASSERT_EQ(tool({"truncate", "-s", std::to_string(kSectors * 512), gpt}), 0);
    ASSERT_EQ(tool({"sgdisk", "-n", "1:2048:+32768", "-t", "1:8300", gpt}), 0);
    ASSERT_EQ(tool({"mke2fs", "-q", "-F", "-t", "ext3", "-b", "1024", "-I", "128", "-E",
                    "offset=" + std::to_string(2048 * 512), "-d", dir_.File("tree"), gpt, "16384"}),
              0);
    // The task's archive, and the image tool's own backup of the disk (its
    // sectors outside the partition saved as they are).
    const std::string task = dir_.File("gpt-task.tib"), tool_made = dir_.File("gpt-tool.tib");
    const std::string xml = dir_.Write(
        "gpt.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" + task +
                       "</file></archive></backup>\n");
    ASSERT_EQ(tool({IMAGE_TOOL, "script", xml, "--disk", gpt}), 0);
    ASSERT_EQ(tool({IMAGE_TOOL, "backup", tool_made, gpt, "2048:32768"}), 0);
    const std::string yes = "wait title Confirmation 20000\nclick 350 365\n";
    const std::string finish = "wait title Restoration completed 120000\nsnap finish\nkey Return\n";
    for (const std::string& archive : {task, tool_made}) {
        SCOPED_TRACE(archive);
        const std::string stem = std::filesystem::path(archive).stem().string();
        const std::string volumes = dir_.File(stem + "-vols");
        std::filesystem::create_directories(volumes);
        ASSERT_EQ(tool({KESTREL_SPLIT, archive, volumes, "100000000"}), 0);
        const std::string disc = stem + ".iso";
        ASSERT_EQ(tool({"xorriso", "-outdev", dir_.File(disc), "-map",
                        volumes + "/" + stem + ".tib", "/" + stem + ".tib", "-commit"}),
                  0);
        restoresOnto(
            disc, yes + finish,
            {gpt, kSectors, {{"ext3", 2048, 32768, {"e2fsck", "-fn"}}}, dir_.File("tree")});
        if (HasFatalFailure()) return;
        const std::string disk = dir_.File("machine-" + disc + ".img");
        const Platform::RunResult verify = TestSupport::RunTool({"sgdisk", "-v", disk});
        EXPECT_EQ(verify.status, 0) << verify.out;
        for (const char* word : {"Caution", "Warning", "Problem"})
            EXPECT_EQ(verify.out.find(word), std::string::npos) << verify.out;
        EXPECT_TRUE(Sectors(disk, kSectors - 33, 33) == Sectors(gpt, kSectors - 33, 33))
            << "the backup GPT differs";
    }
}

void KestrelStandinIntegration::restoresOnto(const std::string& disc, const std::string& script,
                                             const Source& source,
                                             const std::vector<std::string>& table,
                                             const std::string& input) {
    const std::string disk =
        blank("machine-" + disc + (table.empty() ? "" : "-tabled") + ".img", source.sectors);
    if (!table.empty()) {
        std::vector<std::string> argv = table;
        argv.push_back(disk);
        ASSERT_EQ(TestSupport::RunTool(argv, input).status, 0);
    }
    const Platform::RunResult r = run(disc, {"--disk", disk}, script);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectPicture("finish");
    // The dump without the device's name.
    const auto dump = [](const std::string& image) {
        std::string d = TestSupport::RunTool({"sfdisk", "-d", image}).out;
        for (size_t at; (at = d.find(image)) != std::string::npos;) d.replace(at, image.size(), "");
        return d;
    };
    EXPECT_EQ(dump(disk), dump(source.image));
    EXPECT_TRUE(Sectors(disk, 0, 63) == Sectors(source.image, 0, 63)) << "the boot track differs";
    for (const Part& p : source.parts) {
        SCOPED_TRACE(p.name);
        const std::string restored = Sectors(disk, p.first, p.count);
        ASSERT_FALSE(restored.empty());
        EXPECT_TRUE(restored == Sectors(source.image, p.first, p.count)) << "the partition differs";
        const std::string alone = disk + "-" + p.name;
        std::ofstream(alone, std::ios::binary) << restored;
        std::vector<std::string> argv = p.check;
        argv.push_back(alone);
        const Platform::RunResult fsck = TestSupport::RunTool(argv);
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
    const std::string out = disk + "-rdump";
    std::filesystem::create_directories(out);
    const Platform::RunResult rdump =
        TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, disk + "-ext3"});
    ASSERT_EQ(rdump.status, 0) << rdump.err;
    std::filesystem::remove_all(out + "/lost+found");
    const Platform::RunResult diff = TestSupport::RunTool({"diff", "-r", source.tree, out});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

}  // namespace
