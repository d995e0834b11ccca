// A partition of one disk image planned onto places of another, as the
// restore wizard plans an archive partition: which places take it (a
// place too small, or a partition smaller than its data, is refused and
// leaves nothing planned), the type, file-system and size pages' changes
// with their refusals named, and going back leaving the journal empty.
// Every plan that is kept is committed and judged by sfdisk, e2fsck and
// the copied file; the source disk and every refused target stay byte
// for byte as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_objects.h"
#include "products/imager/wizards/restore/restore_archive_location.h"
#include "products/imager/wizards/restore/restore_journal.h"
#include "products/imager/wizards/restore/restore_partition_settings.h"
#include "products/imager/wizards/restore/restore_partition_target.h"
#include "products/imager/wizards/restore/restore_target_checks.h"
#include "products/imager/wizards/restore/tests/restore_layer_stage.h"

namespace P = DaParam;

namespace {

// The source: one ext2 partition of 4 MiB holding a 3 MiB file.
constexpr uint64_t kSourceStart = 2048, kSourceSectors = 8192, kFileBytes = 3u << 20;
// The target: a small primary, an extended partition with one logical
// and free space after it, another primary, and free space to the end.
constexpr const char* kTargetLayout =
    "label: dos\nlabel-id: 0x0B0C0D0E\nstart=2048, size=4096, type=83\n"
    "start=6144, size=16384, type=5\nstart=8192, size=4096, type=83\n"
    "start=22528, size=4096, type=83\n";
constexpr uint64_t kBeforeFirst = 100, kInsideExtended = 15000, kAfterLast = 40000;
// All four entries of the table used, with free space between the two
// logical partitions: only a logical partition can go there.
constexpr const char* kFullTableLayout =
    "label: dos\nlabel-id: 0x0B0C0D0F\nstart=2048, size=4096, type=83\n"
    "start=6144, size=30720, type=5\nstart=8192, size=4096, type=83\n"
    "start=30720, size=4096, type=83\nstart=36864, size=4096, type=83\n"
    "start=40960, size=4096, type=83\n";
constexpr uint64_t kBetweenLogicals = 20000;

class RestoreSettingsIntegration : public RestoreKit::LayerStage {
protected:
    bool MakeDisks() {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "debugfs", "e2fsck"})) return false;
        source_ = TestSupport::MakeImage("restore_source.img", 64ull << 20);
        target_ = TestSupport::MakeImage("restore_target.img", 64ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(
            source_, "label: dos\nlabel-id: 0x01020304\nstart=2048, size=8192, type=83\n"));
        EXPECT_TRUE(TestSupport::Sfdisk(target_, kTargetLayout));
        EXPECT_TRUE(MakeExt2(source_, kSourceStart, kSourceSectors / 2, kFileBytes));
        EXPECT_TRUE(MakeExt2(target_, 2048, 2048, 1000));
        EXPECT_TRUE(MakeExt2(target_, 22528, 2048, 2000));
        sourceBytes_ = TestSupport::ReadFile(source_);
        targetBytes_ = TestSupport::ReadFile(target_);
        return !HasFailure();
    }
    // The layer opened and the source partition's copy context with it.
    bool OpenSource() {
        if (!OpenDisks({source_, target_})) return false;
        if (!SelectHolderAt(1, kSourceStart, true)) return false;
        uint32_t resize = RestorePartitionTarget::Resize;
        return RestorePartitionTarget::readSourcePlan(plan_, resize);
    }
    bool PlanAt(uint64_t sector, bool partition) {
        const da_value h = SelectHolderAt(2, sector, partition);
        EXPECT_NE(h, 0u) << sector;
        return target().planTarget(plan_, h, RestorePartitionTarget::KeepSizes);
    }
    RestorePartitionTarget target() { return RestorePartitionTarget(settings_, checks_); }
    void ExpectUntouched(const std::string& why) {
        EXPECT_TRUE(TestSupport::ReadFile(source_) == sourceBytes_) << why << ": the source";
        EXPECT_TRUE(TestSupport::ReadFile(target_) == targetBytes_) << why << ": the target";
    }
    // The committed partition that was not there before.
    TestSupport::DumpEntry NewEntry(const std::vector<TestSupport::DumpEntry>& before) {
        for (const auto& e : TestSupport::SfdiskEntries(target_)) {
            bool old = false;
            for (const auto& b : before) old = old || b.start == e.start;
            if (!old) return e;
        }
        return {};
    }
    // The new partition holds a clean ext2 with the source's file, and
    // the source and the other partitions are as they were.
    void ExpectRestored(const TestSupport::DumpEntry& e) {
        ASSERT_NE(e.size, 0u) << TestSupport::SfdiskDump(target_);
        const std::string part = Extract(target_, e.start, e.size);
        EXPECT_EQ(TestSupport::ToolStatus({"e2fsck", "-fn", part}), 0)
            << TestSupport::RunOutput({"e2fsck", "-fn", part});
        const std::string out = part + ".back";
        TestSupport::RunOutput({"debugfs", "-R", "dump data.bin " + out, part});
        EXPECT_TRUE(TestSupport::ReadFile(out) == TestSupport::ReadFile(source_ + ".fs.data"))
            << "the file came over whole";
        EXPECT_TRUE(TestSupport::ReadFile(source_) == sourceBytes_) << "the source is untouched";
        const std::vector<uint8_t> now = TestSupport::ReadFile(target_);
        for (const uint64_t first : {uint64_t(2048), uint64_t(8192), uint64_t(22528)})
            EXPECT_TRUE(std::equal(now.begin() + first * 512, now.begin() + (first + 4096) * 512,
                                   targetBytes_.begin() + first * 512))
                << "the partition at " << first << " is untouched";
    }

    std::string source_, target_;
    std::vector<uint8_t> sourceBytes_, targetBytes_;
    RestoreItemPlan plan_;
    RestoreArchiveLocation where_;
    RestoreTargetChecks checks_{asker_, where_};
    RestorePartitionSettings settings_{asker_};
};

TEST_F(RestoreSettingsIntegration, OnlyPlacesThatHoldTheDataTakeThePartition) {
    const struct {
        const char* name;
        uint64_t sector;
        bool partition, taken;
    } cases[] = {
        {"the free space before the first partition", kBeforeFirst, false, false},
        {"a partition smaller than the data", 2048, true, false},
        {"the free space in the extended partition", kInsideExtended, false, true},
        {"the free space after the last partition", kAfterLast, false, true},
    };
    if (!MakeDisks()) return;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenSource());
        const uint32_t before = DaProcessor::Journal::Length();
        EXPECT_EQ(PlanAt(c.sector, c.partition), c.taken);
        EXPECT_TRUE(asker_.errors.empty()) << "a place is refused without a word";
        if (c.taken) {
            EXPECT_GT(DaProcessor::Journal::Length(), before);
            EXPECT_TRUE(RestorePartitionSettings::contextFits());
            EXPECT_EQ(plan_.fsType, uint32_t(DaFs::kExt2));
        } else {
            const DaProcessor::CommitResult r = Commit();
            EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
            ExpectUntouched("refused");
        }
        da_shutdown();
    }
}

TEST_F(RestoreSettingsIntegration, TheTypePageRefusesAKindThePlaceCannotHold) {
    const struct {
        const char* name;
        const char* layout;  // null: the usual target
        uint64_t sector;
        uint32_t choice;
        const char* refused;  // null: taken
    } cases[] = {
        // A second extended partition is not made for it.
        {"logical after the last primary", nullptr, kAfterLast,
         RestorePartitionSettings::TypeLogical, "Cannot change the partition type to Logical."},
        // No entry left for a primary: the kind is locked, the choice is
        // noted and the copy stays logical.
        {"primary between logicals of a full table", kFullTableLayout, kBetweenLogicals,
         RestorePartitionSettings::TypePrimary, nullptr},
        {"logical inside the extended partition", nullptr, kInsideExtended,
         RestorePartitionSettings::TypeLogical, nullptr},
        {"active after the last primary", nullptr, kAfterLast, RestorePartitionSettings::TypeActive,
         nullptr},
    };
    if (!MakeDisks()) return;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::WriteAt(target_, 0, targetBytes_.data(), targetBytes_.size());
        if (c.layout) {
            ASSERT_TRUE(TestSupport::Sfdisk(target_, c.layout));
        }
        asker_.errors.clear();
        const std::vector<TestSupport::DumpEntry> before = TestSupport::SfdiskEntries(target_);
        ASSERT_TRUE(OpenSource());
        ASSERT_TRUE(PlanAt(c.sector, false));
        const bool taken = settings_.applyPartitionType(plan_, c.choice);
        EXPECT_EQ(taken, c.refused == nullptr);
        if (c.refused) {
            EXPECT_EQ(asker_.errors, std::vector<std::string>{c.refused});
            // The choice stays in the plan for the next attempt.
            EXPECT_EQ(plan_.primary, c.choice != RestorePartitionSettings::TypeLogical ? 1u : 0u);
            da_shutdown();
            continue;
        }
        EXPECT_TRUE(asker_.errors.empty());
        EXPECT_EQ(plan_.primaryLocked, c.layout ? 1 : 0);
        ASSERT_TRUE(settings_.closePlannedPartition(plan_));
        const DaProcessor::CommitResult r = Commit();
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        const TestSupport::DumpEntry e = NewEntry(before);
        ExpectRestored(e);
        const std::string dump = TestSupport::SfdiskDump(target_);
        if (c.choice != RestorePartitionSettings::TypeActive) {
            // A logical partition in the free space it was planned in.
            EXPECT_GT(e.start, 12288u) << dump;
            EXPECT_LE(e.start + e.size, c.layout ? 30720u : 22528u) << dump;
        } else {
            EXPECT_GE(e.start, 26624u) << dump;
            EXPECT_NE(dump.find("start=" + std::string(12 - std::to_string(e.start).size(), ' ') +
                                std::to_string(e.start) +
                                ", size=" + std::string(12 - std::to_string(e.size).size(), ' ') +
                                std::to_string(e.size) + ", type=83, bootable"),
                      std::string::npos)
                << dump;
        }
        da_shutdown();
    }
}

TEST_F(RestoreSettingsIntegration, GoingBackLeavesNothingPlanned) {
    if (!MakeDisks()) return;
    // Back from the target page, and back from the type page and then the
    // target page.
    for (const bool throughType : {false, true}) {
        SCOPED_TRACE(throughType ? "through the type page" : "from the target page");
        ASSERT_TRUE(OpenSource());
        ASSERT_TRUE(PlanAt(kAfterLast, false));
        if (throughType) {
            ASSERT_TRUE(settings_.applyPartitionType(plan_, RestorePartitionSettings::TypeActive));
            EXPECT_TRUE(settings_.undoPlannedRestore(true));
        }
        EXPECT_TRUE(settings_.undoPlannedRestore(true));
        EXPECT_TRUE(da_journal_nothing_to_do(false)) << "no operation is left to undo";
        const DaProcessor::CommitResult r = Commit();
        EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        ExpectUntouched("gone back");
        da_shutdown();
    }
}

TEST(RestoreFileSystemPage, ShownOnlyWhenTheCopyHasAnotherFileSystemToBecome) {
    const struct {
        uint32_t fs;
        bool shown;
    } cases[] = {{DaFs::kExt2, true},  {DaFs::kFat16, true}, {DaFs::kFat32, true},
                 {DaFs::kNtfs, false}, {DaFs::kNone, false}, {DaFs::kXfs, false}};
    for (const auto& c : cases) {
        RestoreItemPlan plan;
        plan.fsType = c.fs;
        plan.fromArchive = false;
        EXPECT_EQ(RestorePartitionSettings::needsFileSystemPage(plan), c.shown) << c.fs;
        // Out of an archive the file system comes back as it was stored.
        plan.fromArchive = true;
        EXPECT_FALSE(RestorePartitionSettings::needsFileSystemPage(plan)) << c.fs;
    }
}

}  // namespace

namespace {

class RestorePagesIntegration : public RestoreSettingsIntegration {};

TEST_F(RestorePagesIntegration, TheFileSystemPageConvertsOrNamesWhatItRefused) {
    if (!MakeDisks()) return;
    const struct {
        const char* name;
        uint32_t fs;
        const char* refused;
    } cases[] = {
        // The layer places no copy converted on the way.
        {"ext3", DaFs::kExt3, "Cannot change the partition file system to Ext3."},
        {"its own ext2", DaFs::kExt2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::WriteAt(target_, 0, targetBytes_.data(), targetBytes_.size());
        asker_.errors.clear();
        const std::vector<TestSupport::DumpEntry> before = TestSupport::SfdiskEntries(target_);
        ASSERT_TRUE(OpenSource());
        ASSERT_TRUE(PlanAt(kAfterLast, false));
        EXPECT_EQ(settings_.applyFileSystem(plan_, c.fs), c.refused == nullptr);
        EXPECT_EQ(plan_.fsType, c.fs) << "the choice stays in the plan";
        if (c.refused) {
            EXPECT_EQ(asker_.errors, std::vector<std::string>{c.refused});
            da_shutdown();
            continue;
        }
        EXPECT_TRUE(asker_.errors.empty());
        ASSERT_TRUE(settings_.closePlannedPartition(plan_));
        const DaProcessor::CommitResult r = Commit();
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        const TestSupport::DumpEntry e = NewEntry(before);
        ExpectRestored(e);
        da_shutdown();
    }
}

TEST_F(RestorePagesIntegration, TheSizePageKeepsThePlaceTheFieldsShow) {
    if (!MakeDisks()) return;
    const std::vector<TestSupport::DumpEntry> before = TestSupport::SfdiskEntries(target_);
    ASSERT_TRUE(OpenSource());
    ASSERT_TRUE(PlanAt(kAfterLast, false));
    // The page entered, the space before the copy typed 8 MiB larger: the
    // copy moves (a sector copy keeps its size).
    RestorePartitionSettings::enterSizePage();
    const uint64_t first = da_get_param(P::kFullBegin), sectors = da_get_param(P::kFullSize);
    EXPECT_EQ(da_get_param(P::kMinimum), da_get_param(P::kMaximum));
    da_set_param(P::kBegin, first + 16384);
    ASSERT_TRUE(settings_.applyPartitionSize(plan_));
    EXPECT_TRUE(asker_.errors.empty());
    const uint64_t cylinder = da_get_param(P::kMaxSect) * (da_get_param(P::kMaxHead) + 1);
    EXPECT_NEAR(double(plan_.begin), double(first + 16384), double(cylinder));
    EXPECT_NEAR(double(plan_.size), double(sectors), double(cylinder)) << "moved, not resized";
    ASSERT_TRUE(settings_.closePlannedPartition(plan_));
    const DaProcessor::CommitResult r = Commit();
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const TestSupport::DumpEntry e = NewEntry(before);
    ExpectRestored(e);
    EXPECT_GE(e.start, plan_.begin) << TestSupport::SfdiskDump(target_);
    EXPECT_LE(e.start + e.size, plan_.begin + plan_.size) << TestSupport::SfdiskDump(target_);
}

}  // namespace

namespace {

TEST_F(RestoreSettingsIntegration, TheTargetListMarksThePlacesThatTakeTheCopy) {
    if (!MakeDisks()) return;
    ASSERT_TRUE(OpenSource());
    const da_value targetDisk = DiskValue(2);
    const std::vector<RestorePartitionTarget::Place> places =
        target().usableTargets(plan_, {targetDisk}, {});
    // Partitions first, then free spaces; each with whether it takes the
    // 4 MiB partition of 3 MiB data.
    const struct {
        uint64_t sector;
        bool partition, usable;
    } expected[] = {
        {2048, true, false},
        {8192, true, false},
        {22528, true, false},
        {kBeforeFirst, false, false},
        {kInsideExtended, false, true},
        {kAfterLast, false, true},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.sector);
        const RestorePartitionTarget::Place* found = nullptr;
        for (const auto& p : places)
            if (p.partition == e.partition && e.sector >= p.begin && e.sector < p.begin + p.size)
                found = &p;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->usable, e.usable);
    }
    for (size_t i = 1; i < places.size(); ++i)
        EXPECT_FALSE(places[i].partition && !places[i - 1].partition) << "partitions come first";
    // A place listed as usable is one the copy can be planned onto, and
    // the list itself planned nothing.
    EXPECT_TRUE(da_journal_nothing_to_do(false));
    ASSERT_TRUE(PlanAt(kInsideExtended, false));
    da_shutdown();

    // A partition an earlier item's copy is planned as is no target.
    ASSERT_TRUE(OpenSource());
    const uint32_t p3 = uint32_t((SelectHolderAt(2, 22528, true), da_get_param(P::kId)));
    bool listed = false;
    for (const auto& p : target().usableTargets(plan_, {DiskValue(2)}, {p3})) {
        if (p.id != p3) continue;
        listed = true;
        EXPECT_FALSE(p.usable);
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(da_journal_nothing_to_do(false));
    const DaProcessor::CommitResult r = Commit();
    EXPECT_TRUE(r.ok);
    ExpectUntouched("listed");
}

}  // namespace

namespace {

// A source past 2 TiB: its start does not fit 32 bits, and the plan must
// still find it again. The partition is a logical one whose table lies
// below 2 TiB (sfdisk refuses such a disk, so the tables are written here).
TEST_F(RestoreSettingsIntegration, ASourcePastTwoTebibytesIsFoundAgain) {
    constexpr uint64_t kExtended = 4000000000ull, kFar = 5000000000ull;
    const std::string big = TestSupport::MakeImage("restore_far.img", 3ull << 40);
    ASSERT_FALSE(big.empty());
    const auto entry = [](std::vector<uint8_t>& sector, int n, uint8_t type, uint64_t start,
                          uint64_t count) {
        uint8_t* e = sector.data() + 446 + 16 * n;
        e[4] = type;
        for (int b = 0; b < 4; ++b) {
            e[8 + b] = uint8_t(start >> (8 * b));
            e[12 + b] = uint8_t(count >> (8 * b));
        }
        sector[510] = 0x55;
        sector[511] = 0xAA;
    };
    std::vector<uint8_t> mbr(512), ebr(512);
    mbr[440] = 0x42;  // a disk signature
    entry(mbr, 0, 0x83, 2048, 8192);
    entry(mbr, 1, 0x05, kExtended, 1100000000ull);
    entry(ebr, 0, 0x83, kFar - kExtended, 8192);
    TestSupport::WriteAt(big, 0, mbr.data(), mbr.size());
    TestSupport::WriteAt(big, kExtended * 512, ebr.data(), ebr.size());
    ASSERT_TRUE(OpenDisks({big}));
    ASSERT_NE(SelectHolderAt(1, kFar, true), 0u) << "the layer reads the far partition";
    uint32_t resize = RestorePartitionTarget::KeepSizes;
    ASSERT_TRUE(RestorePartitionTarget::readSourcePlan(plan_, resize));
    EXPECT_EQ(plan_.sourceBegin, kFar);
    // Another selection first, then the way back.
    ASSERT_NE(SelectHolderAt(1, 2048, true), 0u);
    EXPECT_TRUE(RestorePartitionTarget::reselectSource(plan_));
    EXPECT_EQ(da_get_param(P::kBegin), kFar);
    RestoreItemPlan cut = plan_;
    cut.sourceBegin = uint32_t(kFar);  // what 32 bits would have kept
    EXPECT_FALSE(RestorePartitionTarget::reselectSource(cut));
}

}  // namespace

namespace {

// Whether the type and size pages are offered for a target: only for an
// entry of an MBR table (a primary or a logical one), never for a GPT
// entry, whose kind and place the layer does not change.
TEST_F(RestoreSettingsIntegration, OnlyEntriesOfAnMbrTableMayChangeTheirKind) {
    if (!TestSupport::RequireTools({"sfdisk", "sgdisk"})) return;
    const std::string mbr = TestSupport::MakeImage("plain_mbr.img", 32ull << 20);
    const std::string gpt = TestSupport::MakeImage("plain_gpt.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(mbr, kTargetLayout));
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"sgdisk", "-o", "-n", "1:2048:+4M", "-n", "2:0:+4M", "-t", "2:0700", gpt}),
              0);
    ASSERT_TRUE(OpenDisks({mbr, gpt}));
    // Each partition of the MBR disk by its first sector: plain or not.
    std::vector<std::pair<uint64_t, uint16_t>> mbrFlags;
    da_set_param(P::kDiskNum, 1);
    da_set_param(P::kId, 0);
    for (int guard = 0; guard < 256; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        if (!da_get_param(P::kIsPartition) || da_get_param(P::kIsTable)) continue;
        const uint64_t begin = da_get_param(P::kBegin);
        const uint32_t id = uint32_t(da_get_param(P::kId));
        auto part =
            Processor::QueryFrom<DaProcessor::Partition>(DaProcessor::MakePartition(id).Get());
        ASSERT_TRUE(part) << begin;
        mbrFlags.emplace_back(begin, part->GetPlainFlag());
        da_set_param(P::kDiskNum, 1);
        da_set_param(P::kId, id);
    }
    const std::vector<std::pair<uint64_t, uint16_t>> open = {{2048, 0}, {8192, 0}, {22528, 0}};
    EXPECT_EQ(mbrFlags, open) << "primaries and the logical one may change";
    // The GPT disk's entries, as the layer holds them.
    da_set_param(P::kDiskNum, 2);
    const uint32_t disk = uint32_t(da_get_param(P::kCurDisk));
    ASSERT_TRUE(DaProcessor::GptPlan::IsGptDiskId(disk));
    const std::vector<uint32_t> volumes = DaProcessor::GptPlan::VolumesOfDisk(disk);
    ASSERT_EQ(volumes.size(), 2u);
    for (const uint32_t v : volumes) {
        da_set_param(P::kEasyVolDisk, 0);
        da_set_param(P::kId, v);
        auto part =
            Processor::QueryFrom<DaProcessor::Partition>(DaProcessor::MakeCurrentHolder().Get());
        ASSERT_TRUE(part) << v;
        EXPECT_NE(part->GetPlainFlag(), 0) << "the GPT entry " << v << " keeps its kind and place";
    }
}

}  // namespace
