// Journals left dirty by a real kernel, replayed by the processors. In a
// first guest boot the kernel writes JFS, ReiserFS and ext3 volumes (made
// by mkfs.jfs, mkreiserfs and mke2fs), forces a second wave of changes
// into their journals with fsync while the page cache keeps the home
// blocks (periodic writeback is off), lists each tree as it shows it and
// stops the machine without unmounting (sysrq b). Our replay of each (a
// copy read through the committed journal; for JFS also the replay written
// in place) must give the tree the kernel showed before the stop, as the
// kernel's own replay of the ReiserFS and ext3 volumes does (JFS's kernel
// driver leaves replay to jfs_fsck, whose log redo refuses this kernel's
// logs): in a second boot all are mounted and their trees compared name
// for name and checksum for checksum; jfs_fsck -n, reiserfsck --check and
// e2fsck -fn accept ours. The copies go through each processor's own copy
// (a sector copy of a dirty volume would carry its journal along instead).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resizer/fs_operation.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "testkit/guest_tree.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using TestSupport::ImageDisk;
using TestSupport::RunTool;

constexpr uint64_t kVolumeBytes = 64ull << 20;

std::string ErrorText(const Common::Error& e) {
    std::string text;
    e.Describe().toUTF8String(text);
    return text;
}

resizer::VolumeInfo Whole(Fdisk::SimpleDisk* disk, uint32_t types) {
    resizer::VolumeInfo v;
    v.disk = disk;
    v.sectorSize = 512;
    v.firstSector = 0;
    v.partitionSectors = disk->SectorCount();
    v.allowedTypes = types;
    return v;
}

std::string Copy(const std::string& from, const std::string& to) {
    std::filesystem::remove(to);
    std::filesystem::copy_file(from, to);
    return to;
}

// jfs_logdump's account of a JFS log: the records since the last sync
// point, written into the working folder, which it takes as given.
std::string LogDump(const std::string& image, const std::string& folder) {
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const Platform::RunResult r = RunTool({"jfs_logdump", image});
    std::filesystem::current_path(here);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(folder + "/jfslog.dmp");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

struct Kind {
    const char* name;
    const char* mount;  // the kernel's name of the file system
    uint32_t type;
    uint32_t types;
    std::vector<std::string> mkfs;
};

// The kernel's work on each volume: a first wave that reaches its home
// blocks (sync), then a second that only the journal holds. All first
// waves come before any second one, since a sync of the whole system
// (jfs's sync_fs writes its metadata pages home and a sync point into
// its log) would take a second wave home with it.
std::string FirstWave(const std::string& dev, const std::string& type, const std::string& options,
                      const std::string& at) {
    const std::string d = "'" + at + "'";
    return "mkdir -p " + d + " && mount -t " + type + " -o " + options + " " + dev + " " + d +
           " && cd " + d +
           " && mkdir -p 'first wave/deeper' && i=0 && while [ $i -lt 40 ]; do "
           "echo \"first $i\" > \"first wave/f$i\"; i=$((i + 1)); done && "
           "dd if=/dev/urandom of='first wave/deeper/big' bs=4k count=300 2>/dev/null && "
           "echo old > 'renamed before' && echo gone > 'removed later' && cd /\n";
}

// The second wave: new files and folders, a rename, a removal, an append
// and an overwrite in place, each forced into the journal by fsync.
std::string SecondWave(const std::string& at) {
    const std::string d = "'" + at + "'";
    return "cd " + d +
           " && mkdir -p 'second wave/a/b' && i=0 && while [ $i -lt 60 ]; do "
           "echo \"second $i\" > \"second wave/a/b/s$i\"; i=$((i + 1)); done && "
           "dd if=/dev/urandom of='second wave/blob' bs=4k count=100 2>/dev/null && "
           "mv 'renamed before' 'renamed after' && rm 'removed later' 'first wave/f3' && "
           "echo more >> 'first wave/f5' && "
           "dd if=/dev/urandom of='first wave/deeper/big' bs=4k count=10 seek=20 conv=notrunc "
           "2>/dev/null && "
           "for f in 'second wave/a/b'/* 'second wave/blob' 'renamed after' 'first wave/f5' "
           "'first wave/deeper/big'; do sync \"$f\"; done && "
           "sync 'second wave/a/b' 'second wave/a' 'second wave' . 'first wave' && cd /\n";
}

TEST(JournalGuest, OurReplayGivesTheVolumeTheKernelsReplayGives) {
    if (!TestSupport::RequireTools({"mkfs.jfs", "jfs_fsck", "mkreiserfs", "reiserfsck", "mke2fs",
                                    "e2fsck", "dumpe2fs", "sha256sum", "jfs_logdump"}))
        return;
    REQUIRE_GUEST();
    resizer::RegisterLinuxProcessors();
    TestSupport::TempDir dir;
    const Kind kinds[] = {
        {"jfs", "jfs", resizer::kFsJFS, 1u << resizer::kFsJFS, {"mkfs.jfs", "-q"}},
        {"reiserfs",
         "reiserfs",
         resizer::kFsReiserFS,
         1u << resizer::kFsReiserFS,
         {"mkreiserfs", "-f", "-q"}},
        {"ext3",
         "ext3",
         resizer::kFsExt3,
         (1u << resizer::kFsExt2) | (1u << resizer::kFsExt3),
         {"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-b", "1024"}},
    };
    // The first boot: the kernel leaves each journal dirty.
    std::vector<std::string> dirty;
    std::vector<TestSupport::GuestDisk> disks;
    std::string script =
        "echo 0 > /proc/sys/vm/dirty_writeback_centisecs\n"
        "echo 360000 > /proc/sys/vm/dirty_expire_centisecs\n"
        "echo 90 > /proc/sys/vm/dirty_ratio\n"
        "echo 80 > /proc/sys/vm/dirty_background_ratio\n";
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const Kind& k = kinds[i];
        const std::string image = dir.File(std::string(k.name) + ".dirty");
        ASSERT_TRUE(TestSupport::MakeImageFile(image, kVolumeBytes));
        std::vector<std::string> argv = k.mkfs;
        argv.push_back(image);
        const Platform::RunResult made = RunTool(argv);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        dirty.push_back(image);
        disks.push_back({image, true});
        // No access times: the listing below reads every file.
        const std::string options =
            std::string(k.name) == "ext3" ? "noatime,data=ordered,commit=600" : "noatime";
        script += FirstWave(std::string("/dev/vd") + char('a' + i), k.mount, options,
                            std::string("/mnt/") + k.name);
    }
    script += "sync\n";
    for (const Kind& k : kinds) script += SecondWave(std::string("/mnt/") + k.name);
    // What the kernel shows of each volume just before the stop: every
    // change was forced into the journal, so this is the committed state.
    for (const Kind& k : kinds)
        script += TestSupport::MountedTreeScript(std::string("/mnt/") + k.name,
                                                 std::string(k.name) + " before the stop");
    // The line must leave the serial port before the machine stops.
    script += "echo written\nsleep 1\necho b > /proc/sysrq-trigger\nsleep 30\n";
    const TestSupport::GuestRun made = TestSupport::RunInGuest(script, disks);
    ASSERT_TRUE(made.started) << TestSupport::Describe(made);
    ASSERT_FALSE(made.exited) << "the guest was to stop without unmounting\n"
                              << TestSupport::Describe(made);
    ASSERT_NE(made.output.find("written\n"), std::string::npos) << TestSupport::Describe(made);
    const auto before = TestSupport::ParseTrees(made.output);
    // The volumes are left needing their journals.
    EXPECT_NE(RunTool({"dumpe2fs", "-h", dirty[2]}).out.find("needs_recovery"), std::string::npos);
    EXPECT_NE(RunTool({"jfs_fsck", "-n", dirty[0]}).status, 0);
    // The JFS log has committed page records past its last sync point.
    {
        std::filesystem::create_directory(dir.File("logdump"));
        const std::string dump = LogDump(dirty[0], dir.File("logdump"));
        ASSERT_GT(Count(dump, "LOG_COMMIT"), 0u) << dump.substr(0, 2000);
        ASSERT_GT(Count(dump, "LOG_REDOPAGE"), 0u) << dump.substr(0, 2000);
    }

    // Our replays: a copy read through the committed journal of each, and
    // for JFS the replay written in place.
    struct Result {
        std::string label, image, type;
        size_t kind;
    };
    std::vector<Result> ours;
    for (size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(kinds[i].name);
        const std::string source_path =
            Copy(dirty[i], dir.File(std::string(kinds[i].name) + ".src"));
        ImageDisk source_disk = ImageDisk::Open(source_path);
        ImageDisk target_disk =
            ImageDisk::Create(dir.File(std::string(kinds[i].name) + ".ours"), kVolumeBytes / 512);
        std::string error;
        try {
            std::unique_ptr<resizer::FSProcessor> from =
                resizer::DetectProcessor(Whole(&source_disk, kinds[i].types));
            ASSERT_TRUE(from);
            ASSERT_EQ(from->GetType(), kinds[i].type);
            from->ReadControlStructures(0, nullptr);
            std::unique_ptr<resizer::FSProcessor> to = resizer::CreateProcessor(kinds[i].type);
            to->SetPlacement(&target_disk, 512, 0, target_disk.SectorCount(), nullptr, nullptr,
                             nullptr);
            to->CalculateParameters(resizer::FormatParameters{}, from.get());
            to->Resize(*from);
        } catch (const Common::Error& e) {
            error = ErrorText(e);
        }
        ASSERT_EQ(error, "");
        ours.push_back(
            {std::string(kinds[i].name) + " copy", target_disk.Path(), kinds[i].mount, i});
    }
    {
        const std::string in_place = Copy(dirty[0], dir.File("jfs.in-place"));
        ImageDisk disk = ImageDisk::Open(in_place);
        resizer::VolumeInfo v = Whole(&disk, kinds[0].types);
        std::unique_ptr<resizer::FSProcessor> p = resizer::DetectProcessor(v);
        ASSERT_TRUE(p);
        std::string error;
        try {
            p->FinishRestore(resizer::FormatParameters{});
        } catch (const Common::Error& e) {
            error = ErrorText(e);
        }
        ASSERT_EQ(error, "");
        ours.push_back({"jfs in place", in_place, "jfs", 0});
    }
    // The checkers accept what we made.
    for (const Result& r : ours) {
        SCOPED_TRACE(r.label);
        Platform::RunResult check;
        if (r.type == "jfs") {
            check = RunTool({"jfs_fsck", "-n", "-v", r.image});
            EXPECT_NE(check.out.find("Filesystem is clean"), std::string::npos) << check.out;
        } else if (r.type == "reiserfs") {
            check = RunTool({"reiserfsck", "--check", "-q", "-y", r.image});
            EXPECT_NE(check.err.find("No corruptions found"), std::string::npos) << check.err;
        } else {
            check = RunTool({"e2fsck", "-fn", r.image});
        }
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }

    // The reference replays: the kernel's on mounting a copy of the dirty
    // ext3 and ReiserFS volumes; jfs_fsck's for JFS. jfs_fsck's log redo
    // (jfsutils 1.1.15) refuses logs this kernel writes ("Invalid RedoPage
    // record", on the one-line records of an inode's first quarter) and
    // then only checks the volume, which leaves it as its home blocks
    // have it; its result is compared only when its redo succeeded.
    const std::string jfs_reference = Copy(dirty[0], dir.File("jfs.reference"));
    const Platform::RunResult redo = RunTool({"jfs_fsck", "-a", "-v", jfs_reference});
    ASSERT_LE(redo.status, 1) << redo.out << redo.err;
    const bool jfs_fsck_redid = redo.out.find("logredo failed") == std::string::npos;
    std::vector<TestSupport::GuestDisk> judged;
    std::string check_script;
    auto add = [&](const std::string& image, bool writable, const std::string& type,
                   const std::string& options, const std::string& label) {
        const std::string dev = std::string("/dev/vd") + char('a' + judged.size());
        judged.push_back({image, writable});
        check_script += TestSupport::TreeScript(dev, type, options, label);
    };
    add(jfs_reference, false, "jfs", "ro", "jfs reference");
    add(Copy(dirty[1], dir.File("reiserfs.kernel")), true, "reiserfs", "rw", "reiserfs reference");
    add(Copy(dirty[2], dir.File("ext3.kernel")), true, "ext3", "rw", "ext3 reference");
    // What the home blocks alone hold, without the journal.
    add(dirty[0], false, "jfs", "ro", "jfs home");
    add(dirty[2], false, "ext3", "ro,noload", "ext3 home");
    for (const Result& r : ours) add(r.image, false, r.type, "ro", r.label);
    const TestSupport::GuestRun run = TestSupport::RunInGuest(check_script, judged);
    ASSERT_TRUE(run.exited) << TestSupport::Describe(run);
    const auto trees = TestSupport::ParseTrees(run.output);
    auto tree = [&](const std::string& label) -> const TestSupport::GuestTree& {
        static const TestSupport::GuestTree none;
        const auto it = trees.find(label);
        EXPECT_NE(it, trees.end()) << label << "\n" << run.output;
        return it == trees.end() ? none : it->second;
    };
    for (const char* name : {"jfs", "reiserfs", "ext3"}) {
        SCOPED_TRACE(name);
        const auto shown = before.find(std::string(name) + " before the stop");
        ASSERT_NE(shown, before.end()) << made.output;
        const TestSupport::Tree& committed = shown->second.tree;
        // The second wave is there, the removed names are not.
        EXPECT_EQ(committed.count("second wave/a/b/s59"), 1u) << made.output;
        EXPECT_EQ(committed.count("renamed after"), 1u);
        EXPECT_EQ(committed.count("renamed before"), 0u);
        EXPECT_EQ(committed.count("first wave/f3"), 0u);
        const TestSupport::GuestTree& reference = tree(std::string(name) + " reference");
        EXPECT_TRUE(reference.mounted) << reference.mount_error;
        if (std::string(name) != "jfs" || jfs_fsck_redid) {
            EXPECT_EQ(TestSupport::TreeDifferences(committed, reference.tree), "");
        }
        for (const Result& r : ours) {
            if (std::string(kinds[r.kind].name) != name) continue;
            SCOPED_TRACE(r.label);
            const TestSupport::GuestTree& got = tree(r.label);
            EXPECT_TRUE(got.mounted) << got.mount_error;
            EXPECT_EQ(TestSupport::TreeDifferences(committed, got.tree), "");
            EXPECT_EQ(TestSupport::KernelComplaints(got), std::vector<std::string>());
        }
    }
    // The journals mattered: the home blocks alone hold another tree, so
    // the replays above had work to redo.
    for (const char* name : {"jfs", "ext3"}) {
        SCOPED_TRACE(name);
        const TestSupport::GuestTree& home = tree(std::string(name) + " home");
        EXPECT_TRUE(home.mounted) << home.mount_error;
        const auto shown = before.find(std::string(name) + " before the stop");
        ASSERT_NE(shown, before.end());
        EXPECT_NE(TestSupport::TreeDifferences(shown->second.tree, home.tree), "");
    }
}

}  // namespace
