// kestrel's restore judged by what it leaves on the disks: an archive of
// disks made as image files or through their loop devices restores onto the
// same disks attached either way (the image tool records the geometry the
// disk's sfdisk table implies, which is the loop disk's too); and a restore
// that stops after it began to write says which disk it changed and what
// that disk holds now. Discs are ISO images made by xorriso of archives the
// image tool wrote of disks made by sfdisk, mke2fs -d, mkfs.vfat and mcopy;
// the results are judged by cmp, sfdisk -d, e2fsck -fn and fsck.fat -n;
// scripted keys answer the questions through the stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <memory>

#include "file/posix_file.h"
#include "processor/platform.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/image_reader.h"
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

// Bytes that do not compress, from a seed.
std::string Noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char((seed = seed * 1103515245u + 12345u) >> 24);
    return bytes;
}

// A loop device over an image for the length of a scope.
class Loop {
public:
    explicit Loop(const std::string& image) {
        const Platform::RunResult r = TestSupport::RunTool({"losetup", "-f", "--show", image});
        if (r.status == 0) device_ = r.out.substr(0, r.out.find('\n'));
    }
    ~Loop() {
        if (!device_.empty()) TestSupport::RunTool({"losetup", "-d", device_});
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    const std::string& Device() const { return device_; }

private:
    std::string device_;
};

class KestrelOutcomeIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(
                {"sfdisk", "mke2fs", "e2fsck", "xorriso", "fuseiso", "losetup", "cmp", "dd"}))
            return;
        if (!TestSupport::IsRoot())
            return TestSupport::Skip("loop devices and fuse mounts need root");
        if (!TestSupport::RequireLoopDevices()) return;
        if (!std::filesystem::exists("/dev/fuse")) return TestSupport::Skip("no /dev/fuse");
        ready_ = true;
    }
    int tool(const std::vector<std::string>& argv, const std::string& input = {}) {
        const Platform::RunResult r = TestSupport::RunTool(argv, input);
        if (r.status != 0) ADD_FAILURE() << argv[0] << ": " << r.out << r.err;
        return r.status;
    }
    // A 64 MiB disk with sfdisk's table (255 heads of 63 sectors) and one
    // ext3 partition at 2048 of 32768 sectors, filled by mke2fs -d with a
    // file of noise that is the disk's own.
    std::string sourceDisk(const std::string& name, uint32_t seed) {
        const std::string tree = dir_.File(name + "-tree");
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/noise.bin", std::ios::binary) << Noise(300000, seed);
        std::ofstream(tree + "/which.txt") << name << "\n";
        const std::string image = dir_.File(name + ".img"), part = image + "-part";
        if (tool({"truncate", "-s", "64M", image}) ||
            tool({"sfdisk", "-q", image}, "label: dos\nstart=2048, size=32768, type=83\n") ||
            tool({"truncate", "-s", "16M", part}) ||
            tool({"mke2fs", "-q", "-F", "-t", "ext3", "-d", tree, part}) ||
            tool({"dd", "if=" + part, "of=" + image, "bs=512", "seek=2048", "conv=notrunc",
                  "status=none"}))
            return {};
        return image;
    }
    // A copy of the disk whose partition is zeroed: the table stays; the
    // data must come back from the archive.
    std::string wipedCopy(const std::string& source, const std::string& name) {
        const std::string copy = dir_.File(name);
        std::filesystem::copy_file(source, copy);
        if (tool({"dd", "if=/dev/zero", "of=" + copy, "bs=512", "seek=2048", "count=32768",
                  "conv=notrunc", "status=none"}))
            return {};
        std::filesystem::copy_file(copy, copy + ".before");
        return copy;
    }
    // The archive file as the one volume of a disc.
    bool disc(const std::string& archive, const std::string& iso) {
        const std::string stem = std::filesystem::path(archive).stem().string();
        const std::string volumes = dir_.File(stem + "-vols");
        std::filesystem::create_directories(volumes);
        return tool({KESTREL_SPLIT, archive, volumes, "100000000"}) == 0 &&
               tool({"xorriso", "-outdev", dir_.File(iso), "-map", volumes + "/" + stem + ".tib",
                     "/" + stem + ".tib", "-commit"}) == 0;
    }
    Platform::RunResult run(const std::string& iso, const std::vector<std::string>& disks,
                            const std::string& script) {
        return runOn(iso, disks, false, script);
    }
    // devices: the disks are block devices that are there already
    // (--device), else images the stand-in attaches (--disk).
    Platform::RunResult runOn(const std::string& iso, const std::vector<std::string>& disks,
                              bool devices, const std::string& script) {
        std::vector<std::string> argv{KESTREL_STANDIN,
                                      "--cdrom",
                                      dir_.File(iso),
                                      "--shots",
                                      dir_.File("shots"),
                                      "--script",
                                      dir_.Write("script.txt", script)};
        for (const std::string& d : disks) {
            argv.push_back(devices ? "--device" : "--disk");
            argv.push_back(d);
        }
        Platform::RunOptions options;
        options.redirect_program = false;
        return Platform::Run(argv, options);
    }
    // The picture matches its reference byte for byte; with
    // KESTREL_KEEP_PICTURES a new one is left beside the references to
    // look at.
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
    // The partition of a disk as a file of its own, checked by e2fsck -fn.
    void expectCleanPartition(const std::string& disk) {
        const std::string alone = disk + "-ext3";
        ASSERT_EQ(tool({"dd", "if=" + disk, "of=" + alone, "bs=512", "skip=2048", "count=32768",
                        "status=none"}),
                  0);
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", alone});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
    static bool Same(const std::string& a, const std::string& b) {
        return TestSupport::RunTool({"cmp", "-s", a, b}).status == 0;
    }

    const std::string yes_ = "wait title Confirmation 20000\nclick 350 365\n";
    const std::string finish_ = "wait title Restoration completed 120000\nkey Return\n";
    bool ready_ = false;
    TestSupport::TempDir dir_;
};

// How an archive's disks were attached when the image tool made it, and how
// the machine's disks are attached when kestrel restores it.
struct Attached {
    const char* name;
    bool archived_as_loops;  // else as the image files
    bool machine_as_loops;   // attached by the case (--device), else by the stand-in (--disk)
};

class KestrelRoundTripIntegration : public KestrelOutcomeIntegration,
                                    public ::testing::WithParamInterface<Attached> {
protected:
    // A 64 MiB disk with sfdisk's table (255 heads of 63 sectors): an ext3
    // partition at 2048 of 32768 sectors filled by mke2fs -d with noise of
    // its own, and a FAT32 one at 34816 of 69632 made by mkfs.vfat for the
    // disk's geometry, with a file put in by mcopy. The restore writes the
    // target disk's heads and sectors per track into the FAT boot sector:
    // it comes back as it was only where the archive recorded the geometry
    // the disk has attached either way.
    std::string twoPartitionDisk(const std::string& name, uint32_t seed) {
        const std::string tree = dir_.File(name + "-tree");
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/noise.bin", std::ios::binary) << Noise(300000, seed);
        std::ofstream(tree + "/which.txt") << name << "\n";
        const std::string image = dir_.File(name + ".img");
        const std::string ext = image + "-p1", fat = image + "-p2";
        if (tool({"truncate", "-s", "64M", image}) ||
            tool(
                {"sfdisk", "-q", image},
                "label: dos\nstart=2048, size=32768, type=83\nstart=34816, size=69632, type=c\n") ||
            tool({"truncate", "-s", "16M", ext}) ||
            tool({"mke2fs", "-q", "-F", "-t", "ext3", "-d", tree, ext}) ||
            tool({"truncate", "-s", "34M", fat}) ||
            tool({"mkfs.vfat", "-F", "32", "-s", "1", "-g", "255/63", "-h", "34816", fat}) ||
            tool({"mcopy", "-i", fat, tree + "/which.txt", "::/WHICH.TXT"}) ||
            tool({"dd", "if=" + ext, "of=" + image, "bs=512", "seek=2048", "conv=notrunc",
                  "status=none"}) ||
            tool({"dd", "if=" + fat, "of=" + image, "bs=512", "seek=34816", "conv=notrunc",
                  "status=none"}))
            return {};
        return image;
    }
    // A copy with both partitions zeroed: the table stays; the data must
    // come back from the archive.
    std::string wipedDisk(const std::string& source, const std::string& name) {
        const std::string copy = dir_.File(name);
        std::filesystem::copy_file(source, copy);
        if (tool({"dd", "if=/dev/zero", "of=" + copy, "bs=512", "seek=2048", "count=102400",
                  "conv=notrunc", "status=none"}))
            return {};
        return copy;
    }
    // The FAT partition of a disk as a file of its own, checked by
    // fsck.fat -n.
    void expectCleanFat(const std::string& disk) {
        const std::string alone = disk + "-fat";
        ASSERT_EQ(tool({"dd", "if=" + disk, "of=" + alone, "bs=512", "skip=34816", "count=69632",
                        "status=none"}),
                  0);
        const Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", alone});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
};

// Two such disks archived whole by the task the agent runs, through their
// image files or through loop devices over them, come back through
// kestrel onto copies of them (their partitions zeroed, their tables kept)
// attached by the stand-in or as loop devices of the case's own: the disk
// is the same disk however it is attached, so neither is refused, and each
// machine disk then equals one source byte for byte (cmp), the two
// different ones, with clean file systems (e2fsck -fn, fsck.fat -n). Which
// image is machine disk 1 is the disk layer's order of the loop devices.
TEST_P(KestrelRoundTripIntegration, TwoDisksComeBackWhole) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"mkfs.vfat", "mcopy", "fsck.fat"})) return;
    const Attached& c = GetParam();
    const std::vector<std::string> sources = {twoPartitionDisk("one", 11),
                                              twoPartitionDisk("two", 22)};
    ASSERT_FALSE(sources[0].empty() || sources[1].empty());
    const std::string archive = dir_.File("both.tib");
    const std::string xml = dir_.Write(
        "both.xml",
        "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><source disk=\"2\"/><archive><file>" +
            archive + "</file></archive></backup>\n");
    {
        std::vector<std::unique_ptr<Loop>> loops;
        std::vector<std::string> argv{IMAGE_TOOL, "script", xml};
        for (const std::string& source : sources) {
            argv.push_back("--disk");
            if (c.archived_as_loops) {
                // A copy, so that the source stays what the restore is
                // compared with.
                const std::string attached = source + "-attached";
                std::filesystem::copy_file(source, attached);
                loops.push_back(std::make_unique<Loop>(attached));
                ASSERT_FALSE(loops.back()->Device().empty()) << "losetup gave no device";
                argv.push_back(loops.back()->Device());
            } else {
                argv.push_back(source);
            }
        }
        ASSERT_EQ(tool(argv), 0);
    }
    ASSERT_TRUE(disc(archive, "both.iso"));
    const std::vector<std::string> machine = {wipedDisk(sources[0], "machine-one.img"),
                                              wipedDisk(sources[1], "machine-two.img")};
    ASSERT_FALSE(machine[0].empty() || machine[1].empty());
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<std::string> disks;
    for (const std::string& disk : machine) {
        if (c.machine_as_loops) {
            loops.push_back(std::make_unique<Loop>(disk));
            ASSERT_FALSE(loops.back()->Device().empty()) << "losetup gave no device";
            disks.push_back(loops.back()->Device());
        } else {
            disks.push_back(disk);
        }
    }
    const Platform::RunResult r = runOn("both.iso", disks, c.machine_as_loops, yes_ + finish_);
    loops.clear();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<int> took;
    for (const std::string& disk : machine) {
        SCOPED_TRACE(disk);
        int which = -1;
        for (int k = 0; k < 2; ++k)
            if (Same(disk, sources[size_t(k)])) which = k;
        EXPECT_NE(which, -1)
            << "equals neither source: "
            << TestSupport::RunTool({"cmp", "-l", disk, sources[0]}).out.substr(0, 400)
            << TestSupport::RunTool({"cmp", "-l", disk, sources[1]}).out.substr(0, 400);
        took.push_back(which);
        expectCleanPartition(disk);
        expectCleanFat(disk);
    }
    EXPECT_NE(took[0], took[1]) << "both machine disks took the same archive disk";
}

INSTANTIATE_TEST_SUITE_P(Attachments, KestrelRoundTripIntegration,
                         ::testing::Values(Attached{"ImageFilesOntoThemselves", false, false},
                                           Attached{"ImageFilesOntoTheirLoopDevices", false, true},
                                           Attached{"LoopDevicesOntoTheImageFiles", true, false},
                                           Attached{"LoopDevicesOntoThemselves", true, true}),
                         [](const ::testing::TestParamInfo<Attached>& i) {
                             return std::string(i.param.name);
                         });

// A byte flipped inside a stored chunk of the partition's data, in the
// archive's second volume, is found only when that chunk is read, after
// the copy began to write. The restore stops with status 1 and its box
// names the disk and what it holds now (no partitions, sfdisk finds no
// table entries), and what the person can do; it never shows the finish
// dialog. The chunk is found by its bytes: the archive stores them as
// they are (codec 0), and the noise file is nowhere else.
TEST_F(KestrelOutcomeIntegration, ADamagedChunkInTheSecondVolumeSaysWhatTheDiskHolds) {
    if (!ready_) return;
    const std::string source = sourceDisk("flip", 44);
    ASSERT_FALSE(source.empty());
    const std::string archive = dir_.File("flip.tib");
    ASSERT_EQ(tool({IMAGE_TOOL, "backup", archive, source, "2048:32768", "--codec", "0"}), 0);
    std::string bytes = ReadAll(archive);
    const std::string noise = Noise(300000, 44);
    const size_t at = bytes.find(noise.substr(150000, 64));
    ASSERT_NE(at, std::string::npos) << "the noise is not stored as it is";
    ASSERT_EQ(bytes.find(noise.substr(150000, 64), at + 1), std::string::npos);
    const size_t flip = at + 32;
    ASSERT_GT(flip, bytes.size() / 2 + 8192) << "the chunk would not lie in the second volume";
    bytes[flip] = char(bytes[flip] ^ 0xff);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    // The damage is inside the data: the item list still reads, the chunk
    // does not.
    EXPECT_EQ(TestSupport::RunTool({IMAGE_TOOL, "list", archive}).status, 0);
    EXPECT_NE(TestSupport::RunTool({IMAGE_TOOL, "verify", archive}).status, 0);
    const std::string volumes = dir_.File("flip-vols");
    std::filesystem::create_directories(volumes);
    ASSERT_EQ(tool({KESTREL_SPLIT, archive, volumes, std::to_string(bytes.size() / 2 + 8192)}), 0);
    ASSERT_TRUE(std::filesystem::exists(volumes + "/flip2.tib"));
    ASSERT_FALSE(std::filesystem::exists(volumes + "/flip3.tib"));
    ASSERT_EQ(tool({"xorriso", "-outdev", dir_.File("flip.iso"), "-map", volumes, "/", "-commit"}),
              0);
    const std::string disk = wipedCopy(source, "machine-flip.img");
    ASSERT_FALSE(disk.empty());
    const Platform::RunResult r =
        run("flip.iso", {disk},
            yes_ +
                "wait title Error 120000\n"
                "expect Disk 1 (64 MB) was partly written and holds no partitions now.\n"
                "expect check the archive, and run the restore again.\n"
                "snap damaged_chunk\nkey Return\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expectPicture("damaged_chunk");
    EXPECT_FALSE(Same(disk, disk + ".before")) << "the box says the disk was written";
    const Platform::RunResult dump = TestSupport::RunTool({"sfdisk", "-d", disk});
    EXPECT_EQ(dump.out.find("start="), std::string::npos) << dump.out;
}

// Cancel in the prompt for the second disc while the commit copies: the
// first disc's part of the partition was written, so the restore ends
// with status 1 and its box says that disk 1 was partly written and
// holds no partitions now, which sfdisk confirms; it never ends silently.
TEST_F(KestrelOutcomeIntegration, CancelInTheVolumePromptDuringTheCopySaysWhatTheDiskHolds) {
    if (!ready_) return;
    const std::string source = sourceDisk("cancel", 66);
    ASSERT_FALSE(source.empty());
    const std::string archive = dir_.File("cancel.tib");
    const std::string xml = dir_.Write(
        "cancel.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                          archive + "</file></archive></backup>\n");
    ASSERT_EQ(tool({IMAGE_TOOL, "script", xml, "--disk", source}), 0);
    const std::string volumes = dir_.File("cancel-vols");
    std::filesystem::create_directories(volumes);
    ASSERT_EQ(tool({KESTREL_SPLIT, archive, volumes,
                    std::to_string(std::filesystem::file_size(archive) / 2 + 8192)}),
              0);
    ASSERT_TRUE(std::filesystem::exists(volumes + "/cancel2.tib"));
    ASSERT_EQ(tool({"xorriso", "-outdev", dir_.File("first.iso"), "-map", volumes + "/cancel1.tib",
                    "/cancel1.tib", "-commit"}),
              0);
    ASSERT_EQ(tool({"xorriso", "-outdev", dir_.File("last.iso"), "-map", volumes + "/cancel2.tib",
                    "/cancel2.tib", "-commit"}),
              0);
    const std::string disk = wipedCopy(source, "machine-cancel.img");
    ASSERT_FALSE(disk.empty());
    // The archive opens on the last disc and asks for the first for the
    // disk's tables; the commit asks for the last again, and is cancelled.
    const Platform::RunResult r = run(
        "last.iso", {disk},
        "wait title Information 20000\ndisc " + dir_.File("first.iso") + "\nkey Return\n" + yes_ +
            "wait title Information 120000\nkey Escape\n"
            "wait title Error 120000\n"
            "expect Disk 1 (64 MB) was partly written and holds no partitions now.\n"
            "key Return\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(Same(disk, disk + ".before")) << "the box says the disk was written";
    const Platform::RunResult dump = TestSupport::RunTool({"sfdisk", "-d", disk});
    EXPECT_EQ(dump.out.find("start="), std::string::npos) << dump.out;
}

// Whether the archive file's item list reads but a partition stream's
// chunk map does not decode: the reader of the system, over the file.
bool OnlyAChunkMapIsDamaged(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<resizer::BackupImageReader> reader;
    if (resizer::CreateBackupImageReader(std::make_unique<posix_file>(fd), reader).Failed() ||
        !reader || reader->ReadStreamTails().Failed())
        return false;
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i) {
        if (reader->GetItemKind(i) != uint32_t(resizer::ItemKind::PartitionStream)) continue;
        try {
            reader->OpenStream(i);
        } catch (const Common::Error&) {
            return true;
        }
    }
    return false;
}

// A byte flipped inside a partition stream's chunk map (found by trying
// the bytes before the item list with the system's reader: the first
// whose flip leaves the item list readable and the map undecodable) is
// found before anything is written: the restore is refused with status 1,
// the box says the archive is damaged and that nothing was written, and
// the machine disk is byte-identical (cmp).
TEST_F(KestrelOutcomeIntegration, ADamagedChunkMapIsRefusedBeforeAnyWrite) {
    if (!ready_) return;
    const std::string source = sourceDisk("map", 55);
    ASSERT_FALSE(source.empty());
    const std::string archive = dir_.File("map.tib");
    ASSERT_EQ(tool({IMAGE_TOOL, "backup", archive, source, "2048:32768"}), 0);
    const std::string whole = ReadAll(archive);
    const std::string damaged = dir_.File("damaged.tib");
    bool found = false;
    for (size_t back = 64; back < whole.size() && back < 65536 && !found; back += 61) {
        std::string bytes = whole;
        bytes[bytes.size() - back] = char(bytes[bytes.size() - back] ^ 0x5a);
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
        found = OnlyAChunkMapIsDamaged(damaged);
    }
    ASSERT_TRUE(found) << "no byte of a chunk map was found";
    ASSERT_TRUE(disc(damaged, "map.iso"));
    const std::string disk = wipedCopy(source, "machine-map.img");
    ASSERT_FALSE(disk.empty());
    const Platform::RunResult r = run("map.iso", {disk},
                                      "wait title Error 20000\n"
                                      "expect is damaged and cannot be read whole.\n"
                                      "expect Nothing was written to the disks of this computer.\n"
                                      "key Return\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Same(disk, disk + ".before")) << "the machine disk was written";
}

}  // namespace
