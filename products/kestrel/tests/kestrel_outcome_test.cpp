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

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <memory>

#include "backup/callback.h"
#include "backup/file_writer/multi_volume_reader.h"
#include "file/posix_dir.h"
#include "file/posix_file.h"
#include "processor/platform.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/sequential_stream.h"
#include "storage/stddisk.h"
#include "testkit/image_disk.h"
#include "testkit/standin_progress.h"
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
                            const std::string& script,
                            const std::vector<std::string>& options = {}) {
        return runOn(iso, disks, false, script, options);
    }
    // devices: the disks are block devices that are there already
    // (--device), else images the stand-in attaches (--disk).
    Platform::RunResult runOn(const std::string& iso, const std::vector<std::string>& disks,
                              bool devices, const std::string& script,
                              const std::vector<std::string>& options = {}) {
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
        argv.insert(argv.end(), options.begin(), options.end());
        Platform::RunOptions run;
        run.redirect_program = false;
        return Platform::Run(argv, run);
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

// Two disks made by sfdisk and mke2fs -d, archived whole by the task the
// agent runs into one archive, split into three volumes ("both1.tib" to
// "both3.tib"): the first disk's data lies on the first two, the second's
// on the last two. Each volume becomes a disc of its own ("both-v1.iso"
// ...) and all three one disc ("both-all.iso").
class KestrelVolumesIntegration : public KestrelOutcomeIntegration {
protected:
    bool threeVolumes() {
        sources_ = {sourceDisk("one", 11), sourceDisk("two", 22)};
        if (sources_[0].empty() || sources_[1].empty()) return false;
        const std::string archive = dir_.File("both.tib");
        const std::string xml =
            dir_.Write("both.xml",
                       "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><source "
                       "disk=\"2\"/><archive><file>" +
                           archive + "</file></archive></backup>\n");
        if (tool({IMAGE_TOOL, "script", xml, "--disk", sources_[0], "--disk", sources_[1]}))
            return false;
        volumes_ = dir_.File("both-vols");
        std::filesystem::create_directories(volumes_);
        const uint64_t third = std::filesystem::file_size(archive) / 3 + 4096;
        if (tool({KESTREL_SPLIT, archive, volumes_, std::to_string(third)})) return false;
        if (!std::filesystem::exists(volumes_ + "/both3.tib") ||
            std::filesystem::exists(volumes_ + "/both4.tib")) {
            ADD_FAILURE() << "the archive did not split into three volumes";
            return false;
        }
        for (int k = 1; k <= 3; ++k) {
            const std::string name = "both" + std::to_string(k) + ".tib";
            if (tool({"xorriso", "-outdev", disc(k), "-map", volumes_ + "/" + name, "/" + name,
                      "-commit"}))
                return false;
        }
        return tool({"xorriso", "-outdev", dir_.File("both-all.iso"), "-map", volumes_, "/",
                     "-commit"}) == 0;
    }
    std::string disc(int k) const { return dir_.File("both-v" + std::to_string(k) + ".iso"); }
    // The volume prompt for volume k is up; disc k goes in and Retry is
    // pressed.
    std::string insert(int k) const {
        return "wait title Information 120000\nexpect marked \"Volume " + std::to_string(k) +
               "\".\ndisc " + disc(k) + "\nkey Alt+r\nwait idle\n";
    }
    std::vector<std::string> machine(const std::string& stem) {
        return {wipedCopy(sources_[0], stem + "-one.img"),
                wipedCopy(sources_[1], stem + "-two.img")};
    }
    // Which source the disk equals (cmp), or -1.
    int sourceOf(const std::string& disk) const {
        for (int k = 0; k < 2; ++k)
            if (Same(disk, sources_[size_t(k)])) return k;
        return -1;
    }
    void expectRestored(const std::vector<std::string>& disks) {
        std::vector<int> took;
        for (const std::string& disk : disks) {
            SCOPED_TRACE(disk);
            took.push_back(sourceOf(disk));
            EXPECT_NE(took.back(), -1) << "equals neither source";
            expectCleanPartition(disk);
        }
        EXPECT_NE(took[0], took[1]) << "both machine disks took the same archive disk";
    }
    static bool NoTable(const std::string& disk) {
        return TestSupport::RunTool({"sfdisk", "-d", disk}).out.find("start=") == std::string::npos;
    }

    // The overwrite question's Yes, by its hot key.
    const std::string overwrite_ = "wait title Confirmation 20000\nkey Alt+y\n";
    std::vector<std::string> sources_;
    std::string volumes_;
};

// The archive opens on the last disc; what the disks' tables and the
// partitions' first chunks need is read from there back to the first disc
// once, and the copy then goes through the discs once more in order: the
// prompts ask for volumes 2 and 1 before the overwrite question and for 2
// and 3 during the copy, and for nothing else (a prompt more or out of
// this order leaves the script waiting in vain, status 3). Before, the
// disks' own sectors were read again and again from the first two discs
// by turns, while planning and again while copying. Both machine disks
// then equal the sources (cmp), with clean file systems (e2fsck -fn).
TEST_F(KestrelVolumesIntegration, ThreeDiscsOfTwoDisksAreAskedForInOrder) {
    if (!ready_) return;
    ASSERT_TRUE(threeVolumes());
    const std::vector<std::string> disks = machine("order");
    ASSERT_FALSE(disks[0].empty() || disks[1].empty());
    const Platform::RunResult r = run(
        "both-v3.iso", disks, insert(2) + insert(1) + overwrite_ + insert(2) + insert(3) + finish_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectRestored(disks);
}

// A drive with one disc in it: the folder holds only the volume last put
// in. The reader's requests are recorded; while changing is on, each one
// puts the asked volume in (as a person would), else it is refused.
class DiscDrive : public MultiFileArchiveCallBack {
public:
    DiscDrive(std::string drive, std::string volumes, std::vector<uint32_t>* asked, bool* changing)
        : drive_(std::move(drive)),
          volumes_(std::move(volumes)),
          asked_(asked),
          changing_(changing) {}
    Common::Error RequestVolume(uint32_t volume, const Common::Error&) override {
        asked_->push_back(volume);
        if (!*changing_) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Cancelled);
        for (const auto& entry : std::filesystem::directory_iterator(drive_))
            std::filesystem::remove(entry.path());
        const std::string name = "both" + std::to_string(volume) + ".tib";
        std::filesystem::copy_file(volumes_ + "/" + name, drive_ + "/" + name);
        return Common::Error();
    }

private:
    std::string drive_, volumes_;
    std::vector<uint32_t>* asked_;
    bool* changing_;
};

// The system's readers over the volume files with only the last one in
// the drive: opening the archive reads the last volume alone; keeping the
// tails asks for volumes 2 and 1, in that order; afterwards every saved
// sector of both disks (their tables and boot sectors) and the first
// sector of each partition read with the drive's changes refused, asking
// for nothing. (The copy's own order through the data is judged with the
// program, above.)
TEST_F(KestrelVolumesIntegration, TheDisksOwnSectorsAreReadOnceFromTheEndBackwards) {
    if (!ready_) return;
    ASSERT_TRUE(threeVolumes());
    const std::string drive = dir_.File("drive");
    std::filesystem::create_directories(drive);
    std::filesystem::copy_file(volumes_ + "/both3.tib", drive + "/both3.tib");
    std::vector<uint32_t> asked;
    bool changing = true;
    auto volumes = std::make_unique<backupmedia::MultiFileArchiveReader>(
        std::make_unique<posix_dir>(drive), u"both3.tib",
        std::make_unique<DiscDrive>(drive, volumes_, &asked, &changing));
    volumes->Open();
    ASSERT_FALSE(volumes->Failed()) << volumes->ErrorCode();
    ASSERT_EQ(volumes->VolumeCount(), 3u);
    std::unique_ptr<resizer::BackupImageReader> opened;
    ASSERT_FALSE(resizer::CreateBackupImageReader(std::move(volumes), opened).Failed());
    auto* reader = dynamic_cast<resizer::BackupImageReaderImp*>(opened.get());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(asked, std::vector<uint32_t>{}) << "opening left the last volume";
    ASSERT_FALSE(reader->ReadStreamTails().Failed());
    EXPECT_EQ(asked, (std::vector<uint32_t>{2, 1}));

    changing = false;
    asked.clear();
    std::vector<uint32_t> disks, partitions;
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i) {
        if (reader->GetItemKind(i) == uint32_t(resizer::ItemKind::Disk)) disks.push_back(i);
        if (reader->GetItemKind(i) == uint32_t(resizer::ItemKind::PartitionStream))
            partitions.push_back(i);
    }
    ASSERT_EQ(disks.size(), 2u);
    ASSERT_EQ(partitions.size(), 2u);
    for (uint32_t i : disks) {
        SCOPED_TRACE(i);
        std::vector<area> runs;
        ASSERT_FALSE(reader->disk_saved_runs(i, &runs).Failed());
        ASSERT_FALSE(runs.empty());
        std::shared_ptr<Fdisk::SimpleDisk> image = reader->disk_image(i);
        ASSERT_TRUE(image);
        for (const area& a : runs) {
            std::vector<uint8_t> sectors(size_t(a.length) * 512);
            EXPECT_FALSE(image->IoOp(2, a.start, sectors.data(), a.length).Failed())
                << "saved sectors at " << a.start;
        }
    }
    for (uint32_t i : partitions) {
        SCOPED_TRACE(i);
        std::unique_ptr<resizer::SafeImageStream> stream = reader->OpenStream(i);
        ASSERT_TRUE(stream);
        std::vector<uint8_t> first(512);
        EXPECT_FALSE(stream->IoOp(2, 0, first.data(), 1).Failed());
    }
    EXPECT_EQ(asked, std::vector<uint32_t>{}) << "the disks' own sectors asked for a volume";
}

// All volumes in one disc's root, one of them missing, another archive's
// volume under its name, or cut short (truncate): the restore is refused
// before anything is asked or written, naming the file and saying that
// nothing was written; both machine disks are byte-identical to before
// (cmp).
TEST_F(KestrelVolumesIntegration,
       AVolumeMissingForeignOrCutBesideTheOthersIsRefusedBeforeAnyWrite) {
    if (!ready_) return;
    ASSERT_TRUE(threeVolumes());
    // Another archive of the same name, of another disk, in three volumes:
    // its volume 2 is no last volume, so the disc opens only as ours.
    const std::string other = dir_.File("other");
    std::filesystem::create_directories(other + "/vols");
    const std::string third = sourceDisk("third", 33);
    ASSERT_FALSE(third.empty());
    ASSERT_EQ(tool({IMAGE_TOOL, "backup", other + "/both.tib", third, "2048:32768"}), 0);
    ASSERT_EQ(tool({KESTREL_SPLIT, other + "/both.tib", other + "/vols",
                    std::to_string(std::filesystem::file_size(other + "/both.tib") / 3 + 4096)}),
              0);
    ASSERT_TRUE(std::filesystem::exists(other + "/vols/both3.tib"));
    const uint64_t second = std::filesystem::file_size(volumes_ + "/both2.tib");
    struct Case {
        const char* name;
        std::string volume2;  // the file that goes in as both2.tib, or none
        uint64_t size;        // its size on the disc
        std::string expected;
    } cases[] = {
        {"volume 2 left out", "", 0,
         "Volume 2 of the backup archive, the file \"both2.tib\", is not on the disc"},
        {"another archive's volume 2", other + "/vols/both2.tib",
         std::filesystem::file_size(other + "/vols/both2.tib"),
         "The file \"both2.tib\" on the disc is not volume 2 of this backup archive."},
        {"volume 2 cut short by 1000 bytes", volumes_ + "/both2.tib", second - 1000,
         "The file \"both2.tib\" on the disc, volume 2 of the backup archive, is shorter than "
         "the archive records: it is damaged."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string set = "set" + std::to_string(++n);
        const std::string folder = dir_.File(set);
        std::filesystem::create_directories(folder);
        for (const char* name : {"both1.tib", "both3.tib"})
            std::filesystem::copy_file(volumes_ + "/" + name, folder + "/" + name);
        if (!c.volume2.empty()) {
            std::filesystem::copy_file(c.volume2, folder + "/both2.tib");
            std::filesystem::resize_file(folder + "/both2.tib", c.size);
        }
        ASSERT_EQ(
            tool({"xorriso", "-outdev", dir_.File(set + ".iso"), "-map", folder, "/", "-commit"}),
            0);
        const std::vector<std::string> disks = machine(set);
        ASSERT_FALSE(disks[0].empty() || disks[1].empty());
        const Platform::RunResult r =
            run(set + ".iso", disks,
                "wait title Error 20000\nexpect " + c.expected +
                    "\nexpect Nothing was written to the disks of this computer.\nkey Return\n");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        for (const std::string& disk : disks)
            EXPECT_TRUE(Same(disk, disk + ".before")) << disk << " was written";
    }
}

// Cancel in the volume prompt while the copy runs asks whether to stop.
// Yes ends the restore as cancelled (status 2) and the box says for each
// disk what it holds now: stopped at volume 2, the first disk is partly
// written (no partitions, as sfdisk finds) and the second untouched
// (cmp); stopped at volume 3, the first is restored (cmp with its source)
// and the second partly written. No brings the prompt back, and with the
// disc the restore goes on to two whole disks (cmp). Never the finish
// dialog after a Yes.
TEST_F(KestrelVolumesIntegration, CancelInTheVolumePromptAsksWhetherToStop) {
    if (!ready_) return;
    ASSERT_TRUE(threeVolumes());
    const std::string cancel =
        "wait title Information 120000\nkey Alt+c\nwait title Confirmation 20000\n"
        "expect Do you want to stop the restore?\n";
    const std::string stop = cancel +
                             "key Alt+y\nwait title Error 120000\n"
                             "expect The restore was cancelled.\n";
    const std::string goOn = cancel + "key Alt+n\nwait idle\n";
    const std::string before = insert(2) + insert(1) + overwrite_;
    enum class End { FirstPartly, SecondPartly, Whole };
    struct Case {
        const char* name;
        std::string script;
        End end;
    } cases[] = {
        {"Yes at volume 2",
         before + stop +
             "expect Disk 1 (64 MB) was partly written and holds no partitions "
             "now.\nexpect Disk 2 (64 MB) was not written.\nkey Return\n",
         End::FirstPartly},
        {"Yes at volume 3",
         before + insert(2) + stop +
             "expect Disk 1 (64 MB) was restored.\n"
             "expect Disk 2 (64 MB) was partly written and holds no partitions "
             "now.\nkey Return\n",
         End::SecondPartly},
        {"No at volume 2, then the disc", before + goOn + insert(2) + insert(3) + finish_,
         End::Whole},
        {"No, then Yes at volume 3",
         before + insert(2) + goOn + stop +
             "expect Disk 2 (64 MB) was partly written and holds no partitions now.\nkey Return\n",
         End::SecondPartly},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> disks = machine("cancel" + std::to_string(++n));
        ASSERT_FALSE(disks[0].empty() || disks[1].empty());
        const Platform::RunResult r = run("both-v3.iso", disks, c.script);
        if (c.end == End::Whole) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            expectRestored(disks);
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        // Which image is machine disk 1 is the disk layer's order.
        int partly = 0, untouched = 0, restored = 0;
        for (const std::string& disk : disks) {
            if (Same(disk, disk + ".before"))
                ++untouched;
            else if (sourceOf(disk) != -1)
                ++restored;
            else if (NoTable(disk))
                ++partly;
        }
        EXPECT_EQ(partly, 1);
        EXPECT_EQ(untouched, c.end == End::FirstPartly ? 1 : 0);
        EXPECT_EQ(restored, c.end == End::SecondPartly ? 1 : 0);
    }
}

// The restore of an archive made by the image tool, held twice in its copy
// (at 20 % and at 60 % of the step), the progress window's clock standing
// still but for the script, which lets 30 seconds pass between the stops.
// At the first stop the window shows the bytes written of the step's (its
// sectors of 512 bytes) and neither rate nor time left; at the second the
// bytes, the rate of the 30 seconds between the stops and the time left
// that the elapsed 30 seconds and the overall bar give. Released, the
// restore finishes, and the disk equals the source (cmp) with a clean file
// system (e2fsck -fn).
TEST_F(KestrelOutcomeIntegration, TheCopyShowsItsBytesRateAndTimeLeft) {
    if (!ready_) return;
    const std::string source = sourceDisk("rate", 77);
    ASSERT_FALSE(source.empty());
    const std::string archive = dir_.File("rate.tib");
    ASSERT_EQ(tool({IMAGE_TOOL, "backup", archive, source, "2048:32768"}), 0);
    ASSERT_TRUE(disc(archive, "rate.iso"));
    const std::string disk = wipedCopy(source, "machine-rate.img");
    ASSERT_FALSE(disk.empty());
    const Platform::RunResult r =
        run("rate.iso", {disk},
            yes_ +
                "stopped restore_first 120000\nprogress\nclock 30\nrelease\n"
                "stopped restore_estimate 120000\nprogress\nrelease\n" +
                finish_,
            {"--hold-at", "20", "--hold-at", "60", "--still-clock"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    SCOPED_TRACE(r.out);
    const std::vector<TestSupport::ProgressLook> looks =
        TestSupport::ProgressLooks(r.out, "kestrel-standin");
    ASSERT_EQ(looks.size(), 2u);
    const TestSupport::ProgressLook& first = looks[0];
    const TestSupport::ProgressLook& second = looks[1];
    TestSupport::ExpectEstimateOverTheClock(first, second, 30);
    if (HasFatalFailure()) return;
    expectPicture("restore_estimate");

    EXPECT_TRUE(Same(disk, source)) << "the restored disk differs from the source";
    expectCleanPartition(disk);
}

// Whether the archive file's item list reads but a partition stream's
// chunk map does not decode: the reader of the system, over the file.
bool OnlyAChunkMapIsDamaged(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<resizer::BackupImageReader> reader;
    if (resizer::CreateBackupImageReader(std::make_unique<posix_file>(fd), reader).Failed() ||
        !reader)
        return false;
    // Keeping the tails decodes the maps whose chunks it reads ahead.
    if (reader->ReadStreamTails().Failed()) return true;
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
