// A split carried out by a real commit whose volumes are opened the way the
// programs open them: through the volume table (GetVolumeLocalDir) with the
// built-in drivers, never through kernel mounts. The table keeps one driver
// per holder identifier, and A keeps its identifier while the run shrinks
// it: what A shows after the run must be read from the shrunk file system,
// not from a driver opened over it before; and nothing a driver still holds
// may be written over the changed volumes when the drivers are flushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "file/dir.h"
#include "file/file_object.h"
#include "file/filesys/driver.h"
#include "file/filesys/probe/driver_probe.h"
#include "filemove_kit.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_filemove.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_mounter.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/filemove/mounter.h"
#include "storage/holder.h"
#include "storage/volume_local_dir.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

using namespace DaProcessor;
using namespace FileMoveKit;
namespace P = DaParam;

namespace {

// What the state's error hook was told.
std::string g_reported;
void RecordError(void*, void*, uint32_t id, const Common::Error& error, uint8_t) {
    std::string text;
    error.Describe().toUTF8String(text);
    char code[16];
    std::snprintf(code, sizeof code, "%#x", error.Code());
    g_reported += std::to_string(id) + ": " + code + " " + text + "\n";
}

class FileMoveVolumeTable : public CommitTest {
protected:
    FileMoveVolumeTable() : CommitTest({"mkfs.ext2", "fsck.ext2", "debugfs"}) {}
    void SetUp() override {
        CommitTest::SetUp();
        if (!active_) return;
        // The programs' own way to the volumes, not the kit's kernel mounts.
        quarta_operation::SetMounterRootOpener(nullptr);
    }
    void CloseVolumes() override {
        FlushVolumeLocalDrivers();
        for (uint32_t id : opened_) ReleaseVolumeLocalDriver(id);
    }
    int Fsck(uint64_t first, uint64_t sectors) { return CheckExt2(first, sectors, "fsck.ext2"); }
    std::string DebugfsCat(uint64_t first, uint64_t sectors, const std::string& path) {
        TestSupport::LoopDevice loop(g_image, first * 512, sectors * 512);
        if (!loop.Ok()) return "(no loop device)";
        const auto r = TestSupport::RunTool({"debugfs", "-R", "cat " + path, loop.Device()});
        return r.status == 0 ? r.out : "(debugfs failed: " + r.err + ")";
    }
    // A (ext2, with "data" to move and "stays.txt") and C after it.
    void MakeLayout(const std::string& name) {
        g_image = TestSupport::MakeImage(name, 160 * MiB);
        ASSERT_TRUE(TestSupport::Sfdisk(g_image,
                                        "label: dos\nstart=2048, size=196608, type=83\n"
                                        "start=198656, size=65536, type=83\n"));
        const std::vector<std::string> mkfs{"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"};
        ASSERT_TRUE(Prepare(2048, 196608, mkfs, [&](const std::string& root) {
            MakeTree(root, "data", 9, true);
            WriteFile(root + "/stays.txt", "stays on A");
            before_ = Capture(root, "data");
        }));
        ASSERT_FALSE(before_.empty());
        std::vector<std::string> mkfs_c = mkfs;
        mkfs_c.insert(mkfs_c.end(), {"-L", "before"});
        ASSERT_TRUE(Prepare(198656, 65536, mkfs_c,
                            [&](const std::string& root) { WriteFile(root + "/c.txt", "on C"); }));
        ASSERT_TRUE(Open({g_image}));
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_TRUE(SelectAt(198656));
        c_id_ = uint32_t(da_get_param(P::kId));
        ASSERT_TRUE(SelectAt(2048));
        a_id_ = uint32_t(da_get_param(P::kId));
        ASSERT_NE(a_id_, 0u);
        ASSERT_NE(c_id_, 0u);
        opened_ = {a_id_, c_id_};
    }
    // Plans the split of A (selected) that moves "data".
    void PlanSplit() {
        da_set_param(P::kSplitInit, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kSplitAddPath, da_make_text("data"));
        da_set_param(P::kSplitPercent, 5000);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kSplitStart, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
    }
    // The volume entries, by start.
    std::vector<TestSupport::DumpEntry> Volumes() {
        std::vector<TestSupport::DumpEntry> e;
        for (const TestSupport::DumpEntry& d : TestSupport::SfdiskEntries(g_image))
            if (d.type != 0x05 && d.type != 0x0F && d.type != 0x85) e.push_back(d);
        std::sort(e.begin(), e.end(),
                  [](const TestSupport::DumpEntry& x, const TestSupport::DumpEntry& y) {
                      return x.start < y.start;
                  });
        return e;
    }

    Tree before_;
    uint32_t a_id_ = 0, c_id_ = 0;
    std::vector<uint32_t> opened_;
};

}  // namespace

// A is opened through the table before the run (a browse, and the check's
// own mounts), split by the commit under the identifier it keeps, and
// opened through the table again after it: the driver then handed out
// reads the shrunk file system (the moved folder gone, the kept file there,
// the size it has now). Commands journaled after the split select A and C
// by identifier. fsck finds every volume clean, also once every driver of
// the table has written back what it holds.
TEST_F(FileMoveVolumeTable, AShrunkVolumeIsReadAnewThroughTheTableAfterTheRun) {
    if (!TestSupport::RequireTool("e2label")) return;
    MakeLayout("table_split.img");
    if (HasFatalFailure()) return;
    {
        std::unique_ptr<i_dir> root(GetVolumeLocalDir(FileSys::kAnyDriverOpener, a_id_, false));
        ASSERT_NE(root, nullptr) << "the built-in ext2 driver opens A";
        EXPECT_EQ(Names(root.get()).count("data"), 1u);
        EXPECT_EQ(Contents(root.get(), u"stays.txt"), "stays on A");
    }
    ASSERT_NE(FindVolumeLocalDriver(a_id_), nullptr) << "the table keeps A's driver";
    PlanSplit();
    if (HasFatalFailure()) return;
    da_set_param(P::kId, a_id_);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kId, c_id_);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    uint8_t label[64] = {};
    std::memcpy(label, "after", 5);
    da_set_param(P::kLabel, da_make_label(label));
    ASSERT_EQ(da_get_param(P::kError), 0u);

    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << "\n" << table;
    const std::vector<TestSupport::DumpEntry> e = Volumes();
    ASSERT_EQ(e.size(), 3u) << table;
    ASSERT_EQ(e[0].start, 2048u) << table;
    ASSERT_LT(e[0].size, 196608u) << "A was shrunk\n" << table;
    EXPECT_EQ(e[2].start, 198656u) << table;

    // A under the identifier the journal knows it by, read anew.
    holder* a = FindHolderAnywhere(a_id_);
    ASSERT_NE(a, nullptr) << "A keeps its identifier";
    EXPECT_EQ(a->start + a->size, e[0].start + e[0].size) << "the holder is the shrunk A";
    {
        std::unique_ptr<i_dir> root(GetVolumeLocalDir(FileSys::kAnyDriverOpener, a_id_, false));
        ASSERT_NE(root, nullptr);
        const std::set<std::string> names = Names(root.get());
        EXPECT_EQ(names.count("data"), 0u) << "the moved folder is shown on A";
        EXPECT_EQ(names.count("stays.txt"), 1u);
        EXPECT_EQ(Contents(root.get(), u"stays.txt"), "stays on A");
        uint64_t total = 0, free = 0, available = 0;
        root->GetSpace(&total, &free, &available);
        EXPECT_GT(total, 0u);
        EXPECT_LE(total, e[0].size * 512) << "A's driver sees the size it had before the run";
    }
    EXPECT_EQ(Fsck(e[0].start, e[0].size), 0);
    EXPECT_EQ(Fsck(e[1].start, e[1].size), 0);
    EXPECT_EQ(Fsck(e[2].start, e[2].size), 0);
    // Whatever the table's drivers hold goes to the volumes now, as it would
    // at the end of the process: the volumes stay clean and whole.
    EXPECT_FALSE(FlushVolumeLocalDrivers());
    EXPECT_EQ(Fsck(e[0].start, e[0].size), 0);
    EXPECT_EQ(Fsck(e[1].start, e[1].size), 0);
    EXPECT_EQ(Fsck(e[2].start, e[2].size), 0);
    ExpectSame(before_, Read(e[1].start, e[1].size, "data"), "/data", "/data");
    EXPECT_TRUE(Read(e[0].start, e[0].size, "data").empty()) << "the folder left A";
    EXPECT_EQ(DebugfsCat(e[0].start, e[0].size, "/stays.txt"), "stays on A");
    EXPECT_EQ(DebugfsCat(e[2].start, e[2].size, "/c.txt"), "on C");
    TestSupport::LoopDevice loop(g_image, e[2].start * 512, e[2].size * 512);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    const auto read = TestSupport::RunTool({"e2label", loop.Device()});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out.substr(0, read.out.find('\n')), "after");
}

// A drive of the partition mounter holds A's driver of the table open when
// the run comes to change A: the run closes no driver another user holds
// and stops before its first change (state 5, the commit fails at the
// split's start), and no partition and no file has changed.
TEST_F(FileMoveVolumeTable, ARunStopsBeforeItsFirstChangeWhileADriveHoldsAsDriver) {
    MakeLayout("table_held.img");
    if (HasFatalFailure()) return;
    const std::string table_before = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    std::unique_ptr<DaProcessor::Mounter> drives = MakePartitionMounter({{'E', a_id_}});
    ASSERT_NE(drives, nullptr);
    MountManager::DriveHandler* drive = MounterDrive(drives.get(), 'E');
    ASSERT_NE(drive, nullptr);
    {
        std::unique_ptr<rio_dir> root(drive->OpenPath(u"/"));
        ASSERT_NE(root, nullptr) << "the drive opens A through the table";
        EXPECT_EQ(Names(root.get()).count("data"), 1u);
    }
    ASSERT_NE(FindVolumeLocalDriver(a_id_), nullptr);
    ASSERT_TRUE(SelectAt(2048));
    PlanSplit();
    if (HasFatalFailure()) return;

    g_reported.clear();
    const DaHooks::ErrorHook previous = DaHooks::SetError(&RecordError);
    const CommitResult r = da_commit_journal(nullptr);
    DaHooks::SetError(previous);
    EXPECT_FALSE(r.ok) << "a split whose volume another user holds ran";
    // The run's failure is reported as a split or merge that ended in
    // failure, under the split's command.
    EXPECT_NE(g_reported.find("81: 0x70024 "), std::string::npos) << g_reported;
    EXPECT_NE(g_reported.find("in use and could not be locked"), std::string::npos) << g_reported;
    EXPECT_EQ(r.failed_id, uint32_t(P::kSplitStart)) << r.failed_error;
    EXPECT_EQ(r.failed_error, uint32_t(DaErr::kCommandFailed)) << "the split gave no partition";
    EXPECT_EQ(TestSupport::RunOutput({"sfdisk", "-d", g_image}), table_before)
        << "a partition changed";
    EXPECT_NE(FindVolumeLocalDriver(a_id_), nullptr) << "the held driver was closed";
    drives.reset();
    EXPECT_FALSE(FlushVolumeLocalDrivers());
    EXPECT_EQ(Fsck(2048, 196608), 0);
    EXPECT_EQ(Fsck(198656, 65536), 0);
    ExpectSame(before_, Read(2048, 196608, "data"), "/data", "/data");
    EXPECT_EQ(DebugfsCat(2048, 196608, "/stays.txt"), "stays on A");
}

// The same for an ordinary journaled change: C is browsed through the table,
// then formatted anew by a commit under the identifier it keeps; opened
// through the table again it shows the new, empty file system, and the
// table's write-back leaves it clean.
TEST_F(FileMoveVolumeTable, AVolumeFormattedByAJournaledCommandIsReadAnewThroughTheTable) {
    MakeLayout("table_format.img");
    if (HasFatalFailure()) return;
    {
        std::unique_ptr<i_dir> root(GetVolumeLocalDir(FileSys::kAnyDriverOpener, c_id_, false));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Contents(root.get(), u"c.txt"), "on C");
    }
    ASSERT_TRUE(SelectAt(198656));
    da_set_param(P::kFormat, DaFs::kExt2);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << "\n" << table;
    const std::vector<TestSupport::DumpEntry> e = Volumes();
    ASSERT_EQ(e.size(), 2u) << table;
    ASSERT_EQ(e[1].start, 198656u) << table;
    EXPECT_NE(DebugfsCat(e[1].start, e[1].size, "/c.txt"), "on C") << "C was not formatted";
    ASSERT_NE(FindHolderAnywhere(c_id_), nullptr) << "C keeps its identifier";
    {
        std::unique_ptr<i_dir> root(GetVolumeLocalDir(FileSys::kAnyDriverOpener, c_id_, false));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Names(root.get()).count("c.txt"), 0u)
            << "the driver opened before the format is handed out again";
    }
    EXPECT_FALSE(FlushVolumeLocalDrivers());
    EXPECT_EQ(Fsck(e[1].start, e[1].size), 0);
}

// A merge through the table's drivers: A's files move into a folder of B,
// A goes and B grows over its place. A command journaled after the merge
// selects the grown B by the identifier it had when the merge was planned
// and sets its label; B opened through the table again shows the moved
// folder and its own file, and fsck finds it clean after the write-back.
TEST_F(FileMoveVolumeTable, TheGrownPartnerOfAMergeIsSelectedByItsIdentifierAfterTheRun) {
    if (!TestSupport::RequireTool("e2label")) return;
    g_image = TestSupport::MakeImage("table_merge.img", 200 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image,
                                    "label: dos\nstart=2048, size=131072, type=83\n"
                                    "start=165888, size=131072, type=83\n"));
    const std::vector<std::string> mkfs{"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"};
    ASSERT_TRUE(Prepare(165888, 131072, mkfs, [&](const std::string& root) {
        MakeTree(root, "data", 11, true);
        before_ = Capture(root, "data");
    }));
    ASSERT_FALSE(before_.empty());
    ASSERT_TRUE(Prepare(2048, 131072, mkfs, [&](const std::string& root) {
        WriteFile(root + "/own.txt", "B's own file");
    }));
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(165888));
    const uint32_t a = uint32_t(da_get_param(P::kId));
    ASSERT_TRUE(SelectAt(2048));
    const uint32_t b = uint32_t(da_get_param(P::kId));
    opened_ = {a, b};
    {
        std::unique_ptr<i_dir> root(GetVolumeLocalDir(FileSys::kAnyDriverOpener, b, false));
        ASSERT_NE(root, nullptr) << "the built-in ext2 driver opens B";
        EXPECT_EQ(Contents(root.get(), u"own.txt"), "B's own file");
    }
    da_set_param(P::kMergeInit, a);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kMergeSetPath, da_make_text("from_a"));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kMergeStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kId, b);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    uint8_t label[64] = {};
    std::memcpy(label, "merged", 6);
    da_set_param(P::kLabel, da_make_label(label));
    ASSERT_EQ(da_get_param(P::kError), 0u);

    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << "\n" << table;
    const std::vector<TestSupport::DumpEntry> e = Volumes();
    ASSERT_EQ(e.size(), 1u) << table;
    EXPECT_EQ(e[0].start, 2048u) << table;
    EXPECT_GE(e[0].start + e[0].size, 165888u + 131072u) << "B took A's place\n" << table;
    holder* grown = FindHolderAnywhere(b);
    ASSERT_NE(grown, nullptr) << "B keeps its identifier";
    EXPECT_EQ(grown->start + grown->size, e[0].start + e[0].size);
    {
        std::unique_ptr<i_dir> root(GetVolumeLocalDir(FileSys::kAnyDriverOpener, b, false));
        ASSERT_NE(root, nullptr);
        const std::set<std::string> names = Names(root.get());
        EXPECT_EQ(names.count("from_a"), 1u) << "B's driver of before is handed out";
        EXPECT_EQ(Contents(root.get(), u"own.txt"), "B's own file");
        uint64_t total = 0, free = 0, available = 0;
        root->GetSpace(&total, &free, &available);
        EXPECT_GT(total, 131072u * 512) << "B's driver sees the size it had before the merge";
        EXPECT_LE(total, e[0].size * 512);
    }
    EXPECT_FALSE(FlushVolumeLocalDrivers());
    EXPECT_EQ(Fsck(e[0].start, e[0].size), 0);
    ExpectSame(before_, Read(e[0].start, e[0].size, "from_a/data"), "/data", "/from_a/data");
    EXPECT_EQ(DebugfsCat(e[0].start, e[0].size, "/own.txt"), "B's own file");
    TestSupport::LoopDevice loop(g_image, e[0].start * 512, e[0].size * 512);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    const auto read = TestSupport::RunTool({"e2label", loop.Device()});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out.substr(0, read.out.find('\n')), "merged");
}
