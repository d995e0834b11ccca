// An archive of three points in time as the image tool's scripts make it: a
// full image, an incremental one after a partition was added and a
// differential one after that partition shrank. The layer's archive
// computer holds the disks of every point; walking it at one point must
// give that point's disk and partitions alone (judged by what sfdisk read
// at that backup), and a partition restored through the layer from a point
// must hold that point's bytes (cmp, e2fsck -fn). The archive cut inside its
// last image is copied from only at a point the caller chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "file/posix_dir.h"
#include "processor/diskadm/da_archive_open.h"
#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_last_error.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/backup/image_reader.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace P = DaParam;
using Processor::AutoRef;
using TestSupport::DumpEntry;
using TestSupport::RunTool;

constexpr uint64_t kSector = 512;
constexpr uint64_t kFirstStart = 2048, kFirstSize = 20480, kSecondStart = 22528;

// A partition as (first sector, sectors).
struct Part {
    uint64_t start, size;
    bool operator==(const Part& o) const { return start == o.start && size == o.size; }
};

std::ostream& operator<<(std::ostream& out, const Part& p) {
    return out << p.start << ":" << p.size;
}

std::vector<Part> PartsOf(const std::vector<DumpEntry>& entries) {
    std::vector<Part> out;
    for (const DumpEntry& e : entries) out.push_back({e.start, e.size});
    return out;
}

// The partitions of the current disk as the layer walks them.
std::vector<Part> WalkedPartitions() {
    std::vector<Part> out;
    da_set_param(P::kId, 0);
    for (int guard = 0; guard < 1000; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        if (da_get_param(P::kIsPartition))
            out.push_back({uint64_t(da_get_param(P::kBegin)), uint64_t(da_get_param(P::kSize))});
    }
    return out;
}

class ArchivePointsIntegration : public TestSupport::LayerTest {
protected:
    // The source disk and its three backups are made once for the suite.
    static void SetUpTestSuite() {
        if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "e2fsck", "cmp"})) return;
        dir_ = new TestSupport::TempDir;
        source_ = dir_->File("source.img");
        archive_ = dir_->File("chain.tib");
        TestSupport::MakeImageFile(source_, 16u << 20);
        const std::string first = "label: dos\nstart=2048, size=20480, type=83\n";
        made_ = TestSupport::Sfdisk(source_, first) && Fill(kFirstStart, kFirstSize, "one") &&
                BackUp("") && TestSupport::Sfdisk(source_, first + "start=22528, size=8192\n") &&
                Fill(kSecondStart, 8192, "added") && Fill(kFirstStart, kFirstSize, "two") &&
                BackUp(" incremental=\"on\"") &&
                TestSupport::Sfdisk(source_, first + "start=22528, size=6144\n") &&
                Fill(kSecondStart, 6144, "shrunk") && Fill(kFirstStart, kFirstSize, "three") &&
                BackUp(" differential=\"true\"");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        layouts_.clear();
        volumes_.clear();
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "sfdisk, mke2fs, e2fsck or cmp is missing";
        ASSERT_TRUE(made_) << "the archive was not made";
        // The real file-system processors, for these cases only: other
        // suites of this binary expect the whole-volume processor alone.
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    void TearDown() override {
        TestSupport::LayerTest::TearDown();
        if (!processors_) return;
        DaProcessor::SetPartitionProcessor(previous_);
        DaProcessor::SetFsRegistry(nullptr);
        processors_.reset();
    }

    // A fresh ext2 volume holding one file named after the moment, on
    // zeroed sectors, so that the volume's bytes are its alone.
    static bool Fill(uint64_t start, uint64_t sectors, const std::string& name) {
        const std::vector<uint8_t> zeros(sectors * kSector, 0);
        TestSupport::WriteAt(source_, start * kSector, zeros.data(), zeros.size());
        const std::string tree = dir_->File("tree-" + name);
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/" + name + ".txt") << "kept in " << name << "\n";
        return RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, "-E",
                        "offset=" + std::to_string(start * kSector), source_,
                        std::to_string(sectors * kSector / 1024) + "k"})
                   .status == 0;
    }
    // One backup of the source by the image tool's script; the table sfdisk
    // reads and the first partition's bytes at that moment are kept.
    static bool BackUp(const std::string& mode) {
        layouts_.push_back(TestSupport::SfdiskEntries(source_));
        const std::vector<uint8_t> all = TestSupport::ReadFile(source_);
        volumes_.emplace_back(all.begin() + std::ptrdiff_t(kFirstStart * kSector),
                              all.begin() + std::ptrdiff_t((kFirstStart + kFirstSize) * kSector));
        const std::string script = dir_->Write(
            "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                              archive_ + "</file></archive><options" + mode + "/></backup>\n");
        const Platform::RunResult r = RunTool({IMAGE_TOOL, "script", script, "--disk", source_});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }

    // The layer over an emulated computer of the target image with the
    // archive opened as a computer of its own; the archive's id, 0 when it
    // did not open.
    // folder: where the archive's volume files lie (the suite's folder by
    // default).
    uint32_t OpenWithArchive(const std::string& target, const std::string& folder = {}) {
        if (!Open({target})) return 0;
        target_computer_ = uint32_t(da_get_param(P::kComputer));
        if (!SelectDisk(1)) return 0;
        target_disk_ = da_get_param(P::kCurDisk);
        // The tool writes its archives as volumes of a volume set.
        posix_dir root(folder.empty() ? dir_->File("") : folder);
        std::u16string name = u"chain.tib";
        uint32_t volume = 0;
        EXPECT_FALSE(backupmedia::ProbeArchiveVolume(&root, name, volume).Failed());
        Common::Error error;
        std::unique_ptr<ri_file> stream =
            backupmedia::CreateMultiFileArchiveReader(&root, name.c_str(), nullptr, error);
        EXPECT_TRUE(stream) << error.Code();
        if (!stream) return 0;
        std::unique_ptr<resizer::BackupImageReader> reader;
        EXPECT_FALSE(resizer::CreateBackupImageReader(std::move(stream), reader).Failed());
        if (!reader) return 0;
        da_set_param(P::kOpenArchive, da_value(uintptr_t(reader.release())));
        EXPECT_EQ(da_get_param(P::kError), 0u);
        return uint32_t(da_get_param(P::kComputer));
    }
    // The archive's points in archive order.
    static std::vector<int32_t> Points(uint32_t archive) {
        std::vector<int32_t> out;
        da_set_param(P::kComputer, archive);
        da_set_param(P::kArchivePitCur, da_value(0xFFFFFFFFu));
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(P::kArchivePitNext, 0);
            const int32_t p = int32_t(uint32_t(da_get_param(P::kArchivePitCur)));
            if (p < 0) break;
            out.push_back(p);
        }
        return out;
    }
    // The disks the layer's browser gives under an archive object, each
    // with the partitions of its holder walk.
    static std::vector<std::vector<Part>> Browsed(const AutoRef<DaProcessor::Holder>& root) {
        std::vector<std::vector<Part>> out;
        auto item = Processor::QueryFrom<Processor::BrowserItem>(root.Raw());
        DaProcessor::BrowserIterator disks(item.Raw());
        for (int guard = 0; guard < 100 && disks.HasCurrent(); ++guard, disks.Next()) {
            auto disk = Processor::QueryFrom<DaProcessor::Disk>(disks.CurrentItem().Raw());
            if (!disk) continue;
            std::vector<Part> parts;
            auto disk_item = Processor::QueryFrom<Processor::BrowserItem>(disk.Raw());
            DaProcessor::BrowserIterator regions(disk_item.Raw());
            for (int g = 0; g < 100 && regions.HasCurrent(); ++g, regions.Next()) {
                auto p = Processor::QueryFrom<DaProcessor::Partition>(regions.CurrentItem().Raw());
                if (!p) continue;
                DaProcessor::BrowseScope browsing;
                DaProcessor::SelectionSaver saved;
                if (!regions.CurrentItem()->Select()) continue;
                parts.push_back(
                    {uint64_t(da_get_param(P::kBegin)), uint64_t(da_get_param(P::kSize))});
            }
            out.push_back(parts);
        }
        return out;
    }

    static TestSupport::TempDir* dir_;
    static std::string source_, archive_;
    static bool made_;
    // sfdisk's listing of the source and its first partition's bytes at
    // each backup, in archive order.
    static std::vector<std::vector<DumpEntry>> layouts_;
    static std::vector<std::vector<uint8_t>> volumes_;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
    uint32_t target_computer_ = 0;
    da_value target_disk_ = 0;
};

TestSupport::TempDir* ArchivePointsIntegration::dir_ = nullptr;
std::string ArchivePointsIntegration::source_, ArchivePointsIntegration::archive_;
bool ArchivePointsIntegration::made_ = false;
std::vector<std::vector<DumpEntry>> ArchivePointsIntegration::layouts_;
std::vector<std::vector<uint8_t>> ArchivePointsIntegration::volumes_;

// Each point's walk, by the disk steps, by disk number and by the browser,
// gives the one disk of that point with the partitions sfdisk listed then.
TEST_F(ArchivePointsIntegration, EachPointWalksOnlyItsOwnDiskAndPartitions) {
    const uint32_t archive = OpenWithArchive(TestSupport::MakeImage("walk.img", 16u << 20));
    ASSERT_NE(archive, 0u);
    const std::vector<int32_t> points = Points(archive);
    ASSERT_EQ(points.size(), layouts_.size());
    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const std::vector<Part> want = PartsOf(layouts_[k]);
        da_set_param(P::kComputer, archive);
        da_set_param(P::kArchivePitCur, da_value(uint32_t(points[k])));
        ASSERT_EQ(da_get_param(P::kError), 0u);
        std::vector<std::vector<Part>> stepped;
        da_set_param(P::kCurDisk, 0);
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(P::kDiskNext, 0);
            if (!da_get_param(P::kCurDisk)) break;
            EXPECT_EQ(int32_t(uint32_t(da_get_param(P::kDiskArchivePit))), points[k]);
            stepped.push_back(WalkedPartitions());
        }
        EXPECT_EQ(stepped, std::vector<std::vector<Part>>{want});
        ASSERT_TRUE(SelectDisk(1));
        EXPECT_EQ(int32_t(uint32_t(da_get_param(P::kDiskArchivePit))), points[k]);
        EXPECT_EQ(WalkedPartitions(), want);
        EXPECT_FALSE(SelectDisk(2)) << "the point recorded one disk";
        EXPECT_EQ(Browsed(DaProcessor::MakeArchive(archive, points[k])),
                  std::vector<std::vector<Part>>{want});
    }
}

// The first point's handle is 0, and 0 asks for it, not for the point
// selected now; the current point is asked for by its own value.
TEST_F(ArchivePointsIntegration, HandleZeroIsTheFirstPointAndTheCurrentOneIsNamed) {
    const uint32_t archive = OpenWithArchive(TestSupport::MakeImage("zero.img", 16u << 20));
    ASSERT_NE(archive, 0u);
    const std::vector<int32_t> points = Points(archive);
    ASSERT_EQ(points.size(), 3u);
    ASSERT_EQ(points.front(), 0);
    da_set_param(P::kArchivePitCur, da_value(uint32_t(points.back())));
    AutoRef<DaProcessor::Holder> first = DaProcessor::MakeArchive(archive, 0);
    AutoRef<DaProcessor::Holder> current = DaProcessor::MakeArchive(archive);
    AutoRef<DaProcessor::Holder> computer = DaProcessor::MakeComputer(0);
    struct Case {
        const char* name;
        AutoRef<DaProcessor::Holder> made;
        size_t layout;
    } cases[] = {{"handle 0", first, 0}, {"current", current, 2}, {"computer", computer, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Processor::QueryFrom<DaProcessor::Archive>(c.made.Raw());
        ASSERT_TRUE(a);
        EXPECT_EQ(a->ArchivePoint(), points[c.layout]);
        EXPECT_EQ(Browsed(c.made), std::vector<std::vector<Part>>{PartsOf(layouts_[c.layout])});
    }
    EXPECT_EQ(uint32_t(da_get_param(P::kArchivePitCur)), uint32_t(points.back()))
        << "browsing leaves the selected point";
}

// A saver made while the archive computer is selected keeps its point as
// well: the point, the computer and the disk chosen inside the scope are
// put back, and one made on the target computer leaves the point alone.
TEST_F(ArchivePointsIntegration, ASelectionSaverKeepsTheArchivePoint) {
    const uint32_t archive = OpenWithArchive(TestSupport::MakeImage("saver.img", 16u << 20));
    ASSERT_NE(archive, 0u);
    const std::vector<int32_t> points = Points(archive);
    ASSERT_EQ(points.size(), 3u);
    da_set_param(P::kArchivePitCur, da_value(uint32_t(points[1])));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_NE(da_get_param(P::kComputerArchive), 0u);
    const da_value disk = da_get_param(P::kCurDisk);
    {
        DaProcessor::SelectionSaver saved;
        EXPECT_EQ(da_get_param(P::kStackLen), 9u) << "the point is saved with the rest";
        da_set_param(P::kArchivePitCur, da_value(uint32_t(points[2])));
        ASSERT_EQ(uint32_t(da_get_param(P::kArchivePitCur)), uint32_t(points[2]));
        da_set_param(P::kComputer, target_computer_);
        ASSERT_TRUE(SelectDisk(1));
    }
    EXPECT_EQ(da_get_param(P::kStackLen), 0u);
    EXPECT_EQ(da_get_param(P::kComputer), archive);
    EXPECT_EQ(uint32_t(da_get_param(P::kArchivePitCur)), uint32_t(points[1]));
    EXPECT_EQ(da_get_param(P::kCurDisk), disk);
    EXPECT_EQ(WalkedPartitions(), PartsOf(layouts_[1])) << "the disk of the restored point";

    da_set_param(P::kComputer, target_computer_);
    ASSERT_EQ(da_get_param(P::kComputerArchive), 0u);
    {
        DaProcessor::SelectionSaver saved;
        EXPECT_EQ(da_get_param(P::kStackLen), 8u);
        da_set_param(P::kComputer, archive);
    }
    EXPECT_EQ(da_get_param(P::kComputer), target_computer_);
}

// A browser asked for the disks without a source walks the computer
// selected at that moment: the archive at its current point, or the
// computer the archive is restored onto.
TEST_F(ArchivePointsIntegration, TheBrowserWalksTheComputerSelectedNow) {
    const uint32_t archive = OpenWithArchive(TestSupport::MakeImage("browse_now.img", 16u << 20));
    ASSERT_NE(archive, 0u);
    const std::vector<int32_t> points = Points(archive);
    ASSERT_EQ(points.size(), 3u);
    // The disks the browser gives for the selection now, each with the
    // first sectors of its partitions.
    auto walked = [] {
        std::vector<std::vector<uint64_t>> out;
        DaProcessor::DaBrowser browser;
        auto disks = browser.CreateIterator(static_cast<Processor::Interface*>(nullptr));
        for (int guard = 0; disks && disks->HasCurrent() && guard < 16;
             ++guard, disks->StepForward()) {
            auto item = Processor::QueryFrom<Processor::BrowserItem>(disks->Current().Raw());
            std::vector<uint64_t> starts;
            DaProcessor::BrowserIterator regions(item.Raw());
            for (int g = 0; regions.HasCurrent() && g < 100; ++g, regions.Next())
                if (auto p = Processor::QueryFrom<DaProcessor::Partition>(regions.Current().Raw()))
                    starts.push_back(p->FirstSector());
            out.push_back(starts);
        }
        return out;
    };
    auto starts_of = [](const std::vector<Part>& parts) {
        std::vector<uint64_t> out;
        for (const Part& p : parts) out.push_back(p.start);
        return out;
    };
    da_set_param(P::kComputer, archive);
    da_set_param(P::kArchivePitCur, da_value(uint32_t(points[0])));
    EXPECT_EQ(walked(), std::vector<std::vector<uint64_t>>{starts_of(PartsOf(layouts_[0]))});
    da_set_param(P::kArchivePitCur, da_value(uint32_t(points[1])));
    EXPECT_EQ(walked(), std::vector<std::vector<uint64_t>>{starts_of(PartsOf(layouts_[1]))});
    EXPECT_EQ(uint32_t(da_get_param(P::kArchivePitCur)), uint32_t(points[1]));
    da_set_param(P::kComputer, target_computer_);
    EXPECT_EQ(walked(), std::vector<std::vector<uint64_t>>{{}}) << "the empty target disk";
    EXPECT_EQ(da_get_param(P::kComputer), target_computer_);
}

// The first partition restored through the layer from each point onto an
// empty disk holds the bytes it had at that backup.
TEST_F(ArchivePointsIntegration, APartitionRestoredFromEachPointHoldsThatPointsBytes) {
    const std::vector<int32_t> points = [&] {
        const uint32_t archive = OpenWithArchive(TestSupport::MakeImage("count.img", 16u << 20));
        return archive ? Points(archive) : std::vector<int32_t>{};
    }();
    ASSERT_EQ(points.size(), volumes_.size());
    TestSupport::LayerTest::TearDown();
    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const std::string target = TestSupport::MakeImage("target.img", 32u << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(target, "label: dos\n"));
        const uint32_t archive = OpenWithArchive(target);
        ASSERT_NE(archive, 0u);
        da_set_param(P::kComputer, archive);
        da_set_param(P::kArchivePitCur, da_value(uint32_t(points[k])));
        ASSERT_TRUE(SelectDisk(1));
        bool found = false;
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 100 && !found; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            found = da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == kFirstStart;
        }
        ASSERT_TRUE(found);
        da_set_param(P::kCopy, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kDisk, target_disk_);
        da_set_param(P::kPrimary, 1);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        const uint64_t begin = da_get_param(P::kBegin);
        ASSERT_GE(uint64_t(da_get_param(P::kSize)), kFirstSize);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kComputer, target_computer_);
        const DaProcessor::CommitResult r = da_commit_journal(nullptr);
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        TestSupport::LayerTest::TearDown();

        const std::vector<uint8_t> after = TestSupport::ReadFile(target);
        ASSERT_GE(after.size(), (begin + kFirstSize) * kSector);
        const std::string restored = dir_->File("restored-" + std::to_string(k) + ".ext2");
        const std::string kept = dir_->File("kept-" + std::to_string(k) + ".ext2");
        {
            std::ofstream(restored, std::ios::binary)
                .write(reinterpret_cast<const char*>(after.data() + begin * kSector),
                       std::streamsize(kFirstSize * kSector));
            std::ofstream(kept, std::ios::binary)
                .write(reinterpret_cast<const char*>(volumes_[k].data()),
                       std::streamsize(volumes_[k].size()));
        }
        EXPECT_EQ(RunTool({"cmp", kept, restored}).status, 0) << "point " << k << "'s bytes";
        const Platform::RunResult fsck = RunTool({"e2fsck", "-fn", restored});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
}

// The archive with its last volume file cut in the middle, inside the
// third image: the layer knows when it opens it that it is cut, and two
// points remain. Nothing is planned from its disks (a partition copy, a
// disk copy) at a point the caller did not choose, though the point is
// current; the refusals stop the plan's commit and the target is
// byte-identical; the
// first point chosen restores that point's bytes (cmp, e2fsck -fn).
TEST_F(ArchivePointsIntegration, ACutArchiveIsCopiedOnlyFromAChosenPoint) {
    const std::string cut = dir_->File("cut");
    std::filesystem::create_directories(cut);
    std::vector<std::string> volumes;
    for (const auto& e : std::filesystem::directory_iterator(dir_->File("")))
        if (e.path().filename().string().rfind("chain", 0) == 0) volumes.push_back(e.path());
    std::sort(volumes.begin(), volumes.end());
    ASSERT_EQ(volumes.size(), 3u) << "not one volume file a backup";
    for (const std::string& v : volumes)
        std::filesystem::copy_file(v, cut + "/" + std::filesystem::path(v).filename().string());
    const std::string last = cut + "/chain3.tib";
    ASSERT_TRUE(std::filesystem::exists(last));
    std::filesystem::resize_file(last, std::filesystem::file_size(last) / 2);

    const std::string target = TestSupport::MakeImage("target.img", 32u << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(target, "label: dos\n"));
    const std::vector<uint8_t> before = TestSupport::ReadFile(target);
    // Selects the first partition of the archive's disk 1 at the point.
    const auto select_partition = [&](uint32_t archive, int32_t point) {
        da_set_param(P::kComputer, archive);
        da_set_param(P::kArchivePitCur, da_value(uint32_t(point)));
        if (!SelectDisk(1)) return false;
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) return false;
            if (da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == kFirstStart)
                return true;
        }
        return false;
    };
    {
        const uint32_t archive = OpenWithArchive(target, cut);
        ASSERT_NE(archive, 0u);
        const std::vector<int32_t> points = Points(archive);
        ASSERT_EQ(points.size(), 2u);
        // The last point that remains, current as a browser leaves it.
        ASSERT_TRUE(select_partition(archive, points[1]));
        da_set_param(P::kCopy, 0);
        EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kArchiveCut));
        da_set_param(P::kComputer, archive);
        da_set_param(P::kArchivePitCur, da_value(uint32_t(points[1])));
        ASSERT_TRUE(SelectDisk(1));
        const da_value archive_disk = da_get_param(P::kCurDisk);
        da_set_param(P::kComputer, target_computer_);
        da_set_param(P::kCurDisk, target_disk_);
        da_set_param(P::kCopyDisk, archive_disk);
        EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kArchiveCut));
        // The refusals stay in the plan, and stop its commit there.
        da_set_param(P::kComputer, target_computer_);
        const DaProcessor::CommitResult r = da_commit_journal(nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failed_error, DaErr::kArchiveCut);
        TestSupport::LayerTest::TearDown();
    }
    EXPECT_TRUE(TestSupport::ReadFile(target) == before) << "the target was written";

    const uint32_t archive = OpenWithArchive(target, cut);
    ASSERT_NE(archive, 0u);
    const std::vector<int32_t> points = Points(archive);
    ASSERT_EQ(points.size(), 2u);
    da_set_param(P::kComputer, archive);
    da_set_param(P::kArchivePitCur, da_value(uint32_t(points[0])));
    ASSERT_TRUE(DaProcessor::da_archive_choose_current_point());
    ASSERT_TRUE(select_partition(archive, points[0]));
    da_set_param(P::kCopy, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kDisk, target_disk_);
    da_set_param(P::kPrimary, 1);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    const uint64_t begin = da_get_param(P::kBegin);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kComputer, target_computer_);
    const DaProcessor::CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    TestSupport::LayerTest::TearDown();
    const std::vector<uint8_t> after = TestSupport::ReadFile(target);
    ASSERT_GE(after.size(), (begin + kFirstSize) * kSector);
    const std::string restored = dir_->File("restored-cut.ext2");
    const std::string kept = dir_->File("kept-cut.ext2");
    std::ofstream(restored, std::ios::binary)
        .write(reinterpret_cast<const char*>(after.data() + begin * kSector),
               std::streamsize(kFirstSize * kSector));
    std::ofstream(kept, std::ios::binary)
        .write(reinterpret_cast<const char*>(volumes_[0].data()),
               std::streamsize(volumes_[0].size()));
    EXPECT_EQ(RunTool({"cmp", kept, restored}).status, 0) << "the first point's bytes";
    const Platform::RunResult fsck = RunTool({"e2fsck", "-fn", restored});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

}  // namespace
