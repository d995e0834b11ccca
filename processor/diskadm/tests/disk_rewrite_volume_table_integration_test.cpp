// Commands that rewrite a whole disk, or many of its volumes, carried out by
// real commits while the volume table holds drivers over its partitions:
// the clear and wipe of a disk, the copy of another disk (or a partition)
// over it, the in-place growth of a volume in use. A driver opened before
// must be written back and closed before the first write, or be refused
// with nothing written; afterwards the table shows what is on the disk now,
// and its write-back at the end of the process changes no byte of what the
// command wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "file/dir.h"
#include "file/file_object.h"
#include "file/filesys/probe/driver_probe.h"
#include "filemove_kit.h"
#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/backup/errors_image.h"
#include "storage/da_computer.h"
#include "storage/filemove/mounter.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"
#include "storage/volume_local_dir.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

using namespace DaProcessor;
using namespace FileMoveKit;
namespace P = DaParam;

namespace {

constexpr uint64_t kFirst = 2048, kSecond = 18432, kSize = 16384;
constexpr const char* kLayout =
    "label: dos\nstart=2048, size=16384, type=83\nstart=18432, size=16384, type=83\n";

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole stream at once: a byte-wise copy is slow in the unoptimised
    // test build.
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class DiskRewriteVolumeTableIntegration : public CommitTest {
protected:
    DiskRewriteVolumeTableIntegration() : CommitTest({"mkfs.ext2", "fsck.ext2"}) {}
    void SetUp() override {
        CommitTest::SetUp();
        if (!active_) return;
        quarta_operation::SetMounterRootOpener(nullptr);
    }
    void CloseVolumes() override {
        held_.reset();
        FlushVolumeLocalDrivers();
        for (uint32_t id : opened_) ReleaseVolumeLocalDriver(id);
    }
    int Fsck(const std::string& image, uint64_t first, uint64_t sectors) {
        TestSupport::LoopDevice loop(image, first * 512, sectors * 512);
        if (!loop.Ok()) return -1;
        const auto r = TestSupport::RunTool({"fsck.ext2", "-fn", loop.Device()});
        if (r.status != 0) ADD_FAILURE() << r.out << r.err;
        return r.status;
    }
    // Two ext2 partitions, each with one file named after it and the disk.
    std::string MakeDisk(const std::string& name, const std::string& tag) {
        g_image = TestSupport::MakeImage(name, 20 * MiB);
        if (!TestSupport::Sfdisk(g_image, kLayout)) return "";
        const std::vector<std::string> mkfs{"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"};
        for (uint64_t first : {kFirst, kSecond}) {
            const std::string file = tag + (first == kFirst ? "1" : "2") + ".txt";
            if (!Prepare(first, kSize, mkfs,
                         [&](const std::string& root) { WriteFile(root + "/" + file, file); }))
                return "";
        }
        return g_image;
    }
    // What the table shows of a volume key now (its names, or "(none)").
    std::string Shown(uint32_t key) {
        opened_.push_back(key);
        std::unique_ptr<i_dir> root(GetVolumeLocalDir(FileSys::kAnyDriverOpener, key, false));
        if (!root) return "(none)";
        std::string out;
        for (const std::string& n : Names(root.get())) out += n + " ";
        return out;
    }
    uint32_t IdAt(uint64_t start) {
        if (!SelectAt(start)) return 0;
        return uint32_t(da_get_param(P::kId));
    }

    std::vector<uint32_t> opened_;
    std::unique_ptr<i_dir> held_;
};

enum class Rewrite { kClear, kWipe, kCopyDisk };
const char* Name(Rewrite r) {
    switch (r) {
        case Rewrite::kClear:
            return "clear_disk";
        case Rewrite::kWipe:
            return "clear_disk with a wipe pass";
        case Rewrite::kCopyDisk:
            return "copy_disk";
    }
    return "";
}
uint32_t Id(Rewrite r) {
    return r == Rewrite::kCopyDisk ? uint32_t(P::kCopyDisk) : uint32_t(P::kClearDisk);
}

}  // namespace

// The first partition's directory is still open (another user holds its
// driver) when the commit comes to rewrite the disk: the command is refused
// with 28 before it writes anything: no partition goes (the clear deletes
// the last one first), no sector changes; the held driver is kept, and its
// write-back leaves both volumes as they were.
TEST_F(DiskRewriteVolumeTableIntegration, ARewriteOfADiskWhoseVolumeIsHeldWritesNothing) {
    for (Rewrite what : {Rewrite::kClear, Rewrite::kWipe, Rewrite::kCopyDisk}) {
        SCOPED_TRACE(Name(what));
        const std::string source = MakeDisk("held_src.img", "s");
        const std::string target = MakeDisk("held_tgt.img", "t");
        ASSERT_FALSE(source.empty());
        ASSERT_FALSE(target.empty());
        ASSERT_TRUE(Open({source, target}));
        ASSERT_TRUE(SelectDisk(1));
        const da_value source_disk = da_get_param(P::kCurDisk);
        ASSERT_TRUE(SelectDisk(2));
        const uint32_t a = IdAt(kFirst), b = IdAt(kSecond);
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        opened_ = {a, b};
        held_.reset(GetVolumeLocalDir(FileSys::kAnyDriverOpener, a, false));
        ASSERT_NE(held_, nullptr);
        EXPECT_EQ(Contents(held_.get(), u"t1.txt"), "t1.txt");
        EXPECT_EQ(Shown(b), "t2.txt ");
        const std::string before = Bytes(target);
        const std::string table = TestSupport::RunOutput({"sfdisk", "-d", target});

        ASSERT_TRUE(SelectDisk(2));
        if (what == Rewrite::kCopyDisk)
            da_set_param(P::kCopyDisk, source_disk);
        else
            da_set_param(P::kClearDisk, what == Rewrite::kWipe ? 1 : 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        const CommitResult r = da_commit_journal(nullptr);
        EXPECT_FALSE(r.ok) << "the disk was rewritten under a held volume";
        EXPECT_EQ(r.failed_id, Id(what));
        EXPECT_EQ(r.failed_error, uint32_t(DaErr::kNotLockable));
        EXPECT_EQ(TestSupport::RunOutput({"sfdisk", "-d", target}), table) << "a partition went";
        EXPECT_TRUE(Bytes(target) == before) << "a sector of the target changed";
        EXPECT_NE(FindVolumeLocalDriver(a), nullptr) << "the held driver was closed";
        EXPECT_EQ(Contents(held_.get(), u"t1.txt"), "t1.txt");
        held_.reset();
        EXPECT_FALSE(FlushVolumeLocalDrivers());
        EXPECT_TRUE(Bytes(target) == before) << "the write-back changed the target";
        EXPECT_EQ(Fsck(target, kFirst, kSize), 0);
        EXPECT_EQ(Fsck(target, kSecond, kSize), 0);
        CloseVolumes();
        da_shutdown();
    }
}

// The target's partitions are browsed through the table, and so are the
// partitions the plan puts on it (under the identifiers the plan gives
// them, over what the disk held then). After the commit every key shows
// what is on the disk now: the source's files on the copied volumes, no
// volume where the clear left none; flushing the table changes no byte of
// the target, and fsck finds the copies clean.
TEST_F(DiskRewriteVolumeTableIntegration, AfterARewriteTheTableShowsWhatIsOnTheDiskNow) {
    for (Rewrite what : {Rewrite::kClear, Rewrite::kWipe, Rewrite::kCopyDisk}) {
        SCOPED_TRACE(Name(what));
        const std::string source = MakeDisk("now_src.img", "s");
        const std::string target = MakeDisk("now_tgt.img", "t");
        ASSERT_FALSE(source.empty());
        ASSERT_FALSE(target.empty());
        ASSERT_TRUE(Open({source, target}));
        ASSERT_TRUE(SelectDisk(1));
        const da_value source_disk = da_get_param(P::kCurDisk);
        ASSERT_TRUE(SelectDisk(2));
        const uint32_t a = IdAt(kFirst), b = IdAt(kSecond);
        opened_ = {a, b};
        EXPECT_EQ(Shown(a), "t1.txt ");
        EXPECT_EQ(Shown(b), "t2.txt ");

        ASSERT_TRUE(SelectDisk(2));
        if (what == Rewrite::kCopyDisk)
            da_set_param(P::kCopyDisk, source_disk);
        else
            da_set_param(P::kClearDisk, what == Rewrite::kWipe ? 1 : 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The planned volumes, browsed before the commit: the disk still
        // holds the target's old file systems there.
        std::vector<uint32_t> planned;
        if (what == Rewrite::kCopyDisk) {
            // Read from the model: a selection by identifier would be
            // journaled, and the commit gives the copies identifiers anew.
            for (holder* h = CurrentDisk()->holders.first; h; h = h->next)
                if (h->is_partition()) planned.push_back(h->identifier());
            ASSERT_EQ(planned.size(), 2u);
            EXPECT_EQ(Shown(planned[0]), "t1.txt ");
            EXPECT_EQ(Shown(planned[1]), "t2.txt ");
        }
        const CommitResult r = da_commit_journal(nullptr);
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        const std::string written = Bytes(target);
        if (what == Rewrite::kCopyDisk) {
            EXPECT_EQ(TestSupport::SfdiskEntries(target).size(), 2u);
            // A driver of the plan left over its old sectors would write
            // them back over the copies at the end of the process.
            for (size_t i = 0; i < planned.size(); ++i) {
                const std::string want = std::string("s") + (i == 0 ? "1" : "2") + ".txt ";
                if (FindHolderAnywhere(planned[i]))
                    EXPECT_EQ(Shown(planned[i]), want) << "a driver of the plan is handed out";
                else
                    EXPECT_EQ(FindVolumeLocalDriver(planned[i]), nullptr)
                        << "a driver of the plan stays over the copied volume";
            }
            ASSERT_TRUE(SelectDisk(2));
            EXPECT_EQ(Shown(IdAt(kFirst)), "s1.txt ");
            EXPECT_EQ(Shown(IdAt(kSecond)), "s2.txt ");
        } else {
            EXPECT_EQ(TestSupport::SfdiskEntries(target).size(), 0u);
        }
        for (uint32_t id : {a, b}) {
            if (FindHolderAnywhere(id)) continue;
            EXPECT_EQ(FindVolumeLocalDriver(id), nullptr) << "a gone volume keeps its driver";
        }
        EXPECT_FALSE(FlushVolumeLocalDrivers());
        EXPECT_TRUE(Bytes(target) == written) << "the write-back changed what the command wrote";
        if (what == Rewrite::kCopyDisk) {
            EXPECT_EQ(Fsck(target, kFirst, kSize), 0);
            EXPECT_EQ(Fsck(target, kSecond, kSize), 0);
        }
        CloseVolumes();
        da_shutdown();
    }
}

namespace {

// The computer's own growth of a volume it keeps in use (ntfsresize over
// the grown partition); every other request goes to the engine.
class InUseGrower : public PartitionProcessor {
public:
    InUseGrower(PartitionProcessor* next, std::string image)
        : next_(next), image_(std::move(image)) {}
    Common::Error Run(ProcessorRequest& r) override {
        if (r.mode != ProcessorMode::kInPlace || !r.in_use) return next_->Run(r);
        ++grown;
        TestSupport::LoopDevice loop(image_, r.target->firstSector * 512,
                                     r.target->partitionSectors * 512);
        if (!loop.Ok()) return Common::Error(COMMON_HERE, resizer::Err::Internal);
        const auto made = TestSupport::RunTool({"ntfsresize", "-f", "-f", loop.Device()});
        if (made.status != 0) {
            ADD_FAILURE() << made.out << made.err;
            return Common::Error(COMMON_HERE, resizer::Err::Internal);
        }
        return Common::Error();
    }
    int grown = 0;

private:
    PartitionProcessor* next_;
    std::string image_;
};

}  // namespace

// An NTFS volume in use, grown where it lies by its computer (the commit
// cannot lock it), was browsed through the table before: after the commit
// the table reads the grown file system (its new size, its file), not the
// one its old driver knew, and the table's write-back changes no byte of
// what the resize wrote. A driver of the volume still in use keeps the
// commit from growing it.
TEST_F(DiskRewriteVolumeTableIntegration, AVolumeGrownInPlaceInUseIsReadAnewThroughTheTable) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfsresize", "ntfsfix"})) return;
    constexpr uint64_t kStart = 8064, kOld = 16128, kNew = 32256;
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "a driver of the volume is in use" : "the driver was only browsed");
        g_image = TestSupport::MakeImage("inplace.img", 24 * MiB);
        ASSERT_TRUE(TestSupport::Sfdisk(g_image, "label: dos\nstart=8064, size=16128, type=7\n"));
        {
            TestSupport::LoopDevice loop(g_image, kStart * 512, kOld * 512);
            ASSERT_TRUE(loop.Ok()) << loop.Why();
            const auto made =
                TestSupport::RunTool({"mkntfs", "-Q", "-F", "-L", "grown", loop.Device()});
            ASSERT_EQ(made.status, 0) << made.out << made.err;
        }
        ASSERT_TRUE(Open({g_image}));
        ASSERT_TRUE(SelectDisk(1));
        const uint32_t id = IdAt(kStart);
        ASSERT_NE(id, 0u);
        opened_ = {id};
        uint64_t total_before = 0;
        {
            held_.reset(GetVolumeLocalDir(FileSys::kAnyDriverOpener, id, false));
            ASSERT_NE(held_, nullptr) << "the built-in NTFS driver opens the volume";
            uint64_t free = 0, available = 0;
            held_->GetSpace(&total_before, &free, &available);
            EXPECT_GT(total_before, 0u);
            EXPECT_LE(total_before, kOld * 512);
            if (!held) held_.reset();
        }
        da_set_param(P::kSize, kNew);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        plain_disk* pd = as_plain(CurrentDisk());
        ASSERT_NE(pd, nullptr);
        pd->computer()->resizes_in_use = 1;
        bool attached = false;
        for_each_in_tree(pd->saved_root, [&](holder* h) {
            if (h->is_partition() && h->start == kStart) {
                h->attach_handler_ref(new TestSupport::InUseVolume(kOld));
                attached = true;
            }
        });
        ASSERT_TRUE(attached);
        const std::string before = Bytes(g_image);
        PartitionProcessor* engine = PartitionProc();
        InUseGrower grower(engine, g_image);
        SetPartitionProcessor(&grower);
        const CommitResult r = da_commit_journal(nullptr);
        SetPartitionProcessor(engine);
        if (held) {
            EXPECT_FALSE(r.ok) << "grown under a driver in use";
            EXPECT_EQ(r.failed_error, uint32_t(DaErr::kNotLockable));
            EXPECT_EQ(grower.grown, 0);
            EXPECT_TRUE(Bytes(g_image) == before) << "a sector changed";
            held_.reset();
        } else {
            ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
            ASSERT_EQ(grower.grown, 1);
            const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(g_image);
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].start, kStart);
            EXPECT_GT(e[0].size, kOld);
            const std::string written = Bytes(g_image);
            {
                std::unique_ptr<i_dir> root(
                    GetVolumeLocalDir(FileSys::kAnyDriverOpener, id, false));
                ASSERT_NE(root, nullptr);
                uint64_t total = 0, free = 0, available = 0;
                root->GetSpace(&total, &free, &available);
                EXPECT_GT(total, kOld * 512) << "the driver of the volume before it grew";
                EXPECT_LE(total, e[0].size * 512);
            }
            EXPECT_FALSE(FlushVolumeLocalDrivers());
            EXPECT_TRUE(Bytes(g_image) == written) << "the write-back changed the grown volume";
            TestSupport::LoopDevice loop(g_image, e[0].start * 512, e[0].size * 512);
            ASSERT_TRUE(loop.Ok()) << loop.Why();
            const auto fix = TestSupport::RunTool({"ntfsfix", "-n", loop.Device()});
            EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
        }
        CloseVolumes();
        da_shutdown();
    }
}
