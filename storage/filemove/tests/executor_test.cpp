// The split and merge executor against a stand-in of the administration
// state (partition changes recorded, undone at a journal mark) with the
// files on local folders: the free-space rule, progress, undo scopes,
// blobs, and whole runs that move the files and then set the sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/filemove/main_operation.h"
#include "storage/filemove/mover_objects.h"
#include "storage/filemove/split_merge.h"
#include "storage/filemove/tests/fake_admin_state.h"
#include "storage/filemove/tests/move_kit.h"
#include "storage/filemove/undo_scope.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/volume_local_dir.h"
#include "testkit/temp_dir.h"

using namespace quarta_operation;
using MoveKit::FakeAdminState;

namespace {

class Executor : public ::testing::Test {
protected:
    void SetUp() override {
        src = dir.File("a");
        dst = dir.File("b");
        ::mkdir(src.c_str(), 0755);
        ::mkdir(dst.c_str(), 0755);
        MoveKit::MapVolume(1, src);
        MoveKit::MapVolume(2, dst);
        // A: 200000 sectors at 2048 in a free region of 400000; 8-sector
        // blocks, 16000 sectors used, minimum 20000.
        auto& a = da.holders[1].values;
        a = {{"disk", 0},           {"begin", 2048}, {"size", 200000}, {"free_begin", 2048},
             {"free_size", 400000}, {"fs", 5},       {"block", 8},     {"minimum", 20000},
             {"used", 16000},       {"hidden", 0}};
        da.selected = 1;
        da.computer = 3;
        da.cur_disk = 4;
    }
    void TearDown() override {
        MoveKit::ClearVolumes();
        ReleaseMoveBuffers();
    }
    void MakeFiles() {
        ::mkdir((src + "/data").c_str(), 0755);
        MoveKit::WriteFile(src + "/data/one", MoveKit::Pattern(100000, 1));
        MoveKit::WriteFile(src + "/data/two", MoveKit::Pattern(3000000, 2));
        MoveKit::WriteFile(src + "/stays", "x");
    }

    // Plans the split of A's "data" at half the share, then stores back
    // what the caller would: 1000000 sectors to share, placement 2.
    void PlanDataSplit(Split& split) {
        split.AddPath(u"data");
        ASSERT_TRUE(split.SetSharePercent(5000));
        ASSERT_EQ(split.Evaluate(true), EvaluateError::None);
        std::vector<uint8_t> result;
        ASSERT_TRUE(split.GetResult(result));
        result[4 + 20 + 16] = 0x40;
        result[4 + 20 + 17] = 0x42;
        result[4 + 20 + 18] = 0x0F;
        result[4 + 52] = 2;
        ASSERT_TRUE(split.SetResult(result));
    }

    TestSupport::TempDir dir;
    std::string src, dst;
    FakeAdminState da;
    std::vector<uint32_t> reports;
    ProgressCallback progress = [this](uint32_t current, uint32_t) { reports.push_back(current); };
};

TEST_F(Executor, FreeSpaceRuleWithNothingToWrite) {
    Split split(da, progress);
    struct Case {
        uint64_t free;
        bool ok;
        int32_t state;
    };
    for (Case c : {Case{24117249, true, 0}, Case{24117248, false, 10}, Case{24117247, false, 13},
                   Case{0, false, 13}, Case{UINT64_MAX, true, 0}}) {
        SCOPED_TRACE(c.free);
        EXPECT_EQ(split.CheckFreeSpace(c.free), c.ok);
        EXPECT_EQ(split.GetState(), c.state);
    }
}

// The estimate answers by the room of the placement it must take (here
// only the whole free region, placement 2, has any): enough for the moved
// bytes that A keeps until the end, the reserve and 3 % of what moves is
// no error; short of that by up to a half, a quarter or more is 33 (states
// 10, 11 and 12); less than the reserve is 32; a plan refused is 37.
TEST_F(Executor, EstimateAnswersByTheRoomOfItsPlacement) {
    MakeFiles();
    const uint64_t r = kMoveReserveBytes;
    uint64_t moved = 0, unfreed = 0;
    {
        Split probe(da, progress);
        probe.AddPath(u"data");
        ASSERT_EQ(probe.Evaluate(true), EvaluateError::None);
        ASSERT_EQ(probe.Evaluate(false), EvaluateError::None);
        ASSERT_NE(probe.List(), nullptr);
        moved = probe.List()->GetMovedBytes();
        unfreed = probe.List()->GetUnfreedBytes();
    }
    ASSERT_GE(moved, 3100000u);
    const uint64_t need = uint64_t(3.0 * double(moved) / 100.0 + 1.0);
    auto up = [](uint64_t bytes) { return (bytes + 511) / 512; };
    auto down = [](uint64_t bytes) { return bytes / 512; };
    struct Case {
        const char* name;
        const char16_t* path;
        uint64_t sectors;  // free in placement 2
        uint32_t answer;
        int32_t state;
    };
    const Case cases[] = {
        {"room for all", u"data", up(unfreed + r + need), EvaluateError::None, 0},
        {"just short of the share", u"data", down(unfreed + r + need - 1),
         EvaluateError::ShortOfReserve, 10},
        {"a quarter there", u"data", up(unfreed + r + need / 4), EvaluateError::ShortOfReserve, 11},
        {"less than a quarter", u"data", up(unfreed + r), EvaluateError::ShortOfReserve, 12},
        {"below the reserve", u"data", r / 512 - 1, EvaluateError::BelowMinimum, 13},
        // A missing path leaves the plan without error; one that leaves
        // the volume refuses it.
        {"a path that is not there", u"gone/away", 400000, EvaluateError::None, 0},
        {"a path out of the volume", u"../b", 400000, EvaluateError::Failed, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split split(da, progress);
        split.AddPath(c.path);
        ASSERT_EQ(split.Evaluate(true), EvaluateError::None);
        // What the caller stores back before it asks for the estimate:
        // placements 0 and 1 have no room.
        std::vector<uint8_t> setup(36, 0);
        for (int i = 0; i < 4; ++i) setup[32 + size_t(i)] = uint8_t(c.sectors >> (8 * i));
        ASSERT_TRUE(split.SetSetup(PackBlob(setup)));
        EXPECT_EQ(split.Evaluate(false), c.answer);
        EXPECT_EQ(split.GetState(), c.state);
        if (c.answer == EvaluateError::None) {
            EXPECT_EQ(split.Record().placement, 2u);
        }
        // Nothing of an estimate touches the layout or the files.
        EXPECT_EQ(da.holders.size(), 1u);
        EXPECT_EQ(da.holders[1].values["size"], 200000u);
        EXPECT_EQ(MoveKit::ReadFile(src + "/data/two"), MoveKit::Pattern(3000000, 2));
    }
}

// A progress callback hears a value only when it grows, except that a
// value of 0 is told again each time (nothing has moved yet).
TEST_F(Executor, ProgressIsToldWhenItGrowsAndAgainWhileItIsZero) {
    ProgressAggregator agg;
    std::vector<uint32_t> values;
    ProgressCallback cb = [&](uint32_t v, uint32_t) { values.push_back(v); };
    ProgressScope run(agg, cb, 1.0);
    run.Report(0, 100);
    run.Report(0, 100);
    ASSERT_EQ(values, (std::vector<uint32_t>{0, 0}));
    run.Report(50, 100);
    run.Report(50, 100);  // the same value again: not told
    run.Report(40, 100);  // less than told: not told
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(double(values[2]), 0.5 * 0x7FFFFFFF, 2.0);
    run.Report(100, 100);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[3], 0x7FFFFFFFu);
}

TEST_F(Executor, ProgressNeverGoesBackAndEnds) {
    ProgressAggregator agg;
    std::vector<uint32_t> values;
    ProgressCallback cb = [&](uint32_t v, uint32_t total) {
        EXPECT_EQ(total, 0x7FFFFFFFu);
        values.push_back(v);
    };
    {
        ProgressScope run(agg, cb, 0.975);
        for (uint32_t i = 0; i <= 100; i += 10) {
            run.Report(i, 100);
            if (i == 50) {
                // A commit in the middle learns its own total.
                ProgressScope commit(agg, cb, 1.0);
                commit.Report(1, 4);
                commit.Report(4, 4);
            }
        }
        run.Report64(uint64_t(1) << 40, uint64_t(1) << 40);
    }
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // The run weighs 0.975 of the way.
    EXPECT_GT(values.back(), uint32_t(0.97 * 0x7FFFFFFF));
    EXPECT_LE(values.back(), 0x7FFFFFFFu);
}

TEST_F(Executor, UndoScopeTakesEverythingBack) {
    da.tmp = 0;
    {
        UndoDaApi undo(da, true);
        EXPECT_EQ(da.tmp, 0u);
        da.Set("id", 1);
        da.Set("context", 0);
        da.Set("size", 1000);
        da.Set("flush", 0);
        da.Set("create", 0);
        da.Set("size", 5000);
        da.Set("flush", 0);
        da.computer = 9;
        da.cur_disk = 9;
        EXPECT_EQ(da.holders.size(), 2u);
    }
    EXPECT_EQ(da.holders.size(), 1u);
    EXPECT_EQ(da.holders[1].values["size"], 200000u);
    EXPECT_EQ(da.tmp, 1u);
    EXPECT_EQ(da.selected, 1u);
    EXPECT_EQ(da.computer, 3u);
    EXPECT_EQ(da.cur_disk, 4u);
    // The order: undo, drop the redo part, tmp on, then the selection.
    auto at = [this](const std::string& s) {
        return std::find(da.log.begin(), da.log.end(), s) - da.log.begin();
    };
    EXPECT_LT(at("undo"), at("discard_redo=0"));
    EXPECT_LT(at("discard_redo=0"), at("computer=3"));

    // An inactive scope leaves every change and does not touch tmp or the
    // selection.
    da.log.clear();
    da.tmp = 0;
    {
        UndoDaApi undo(da, false);
        da.Set("id", 1);
        da.Set("context", 0);
        da.Set("size", 1000);
        da.Set("flush", 0);
    }
    EXPECT_EQ(da.holders[1].values["size"], 1000u);
    EXPECT_EQ(da.tmp, 0u);
    EXPECT_EQ(std::count(da.log.begin(), da.log.end(), "undo"), 0);
}

TEST_F(Executor, BlobsRoundTripAndRefuseWhatDoesNotFit) {
    Split split(da, progress);
    std::vector<uint8_t> blob;
    ASSERT_TRUE(split.GetSetup(blob));
    EXPECT_EQ(blob.size(), 41u);
    EXPECT_EQ(blob[0], 41u);
    blob[8] = 7;  // placement 0, used B
    ASSERT_TRUE(split.SetSetup(blob));
    EXPECT_EQ(split.Placement(0).used_b, 7u);
    ASSERT_TRUE(split.GetResult(blob));
    EXPECT_EQ(blob.size(), 58u);
    blob[4 + 20 + 16] = 0x10;  // total sectors, low byte
    blob[4 + 52] = 1;          // placement 1
    ASSERT_TRUE(split.SetResult(blob));
    EXPECT_EQ(split.Record().total, 0x10u);
    EXPECT_EQ(split.Record().placement, 1u);
    // Malformed blobs: a short one, a wrong length word, no placement.
    std::vector<uint8_t> bad = blob;
    bad.pop_back();
    EXPECT_FALSE(split.SetResult(bad));
    bad = blob;
    bad[0] = 57;
    EXPECT_FALSE(split.SetResult(bad));
    bad = blob;
    bad[4 + 52] = 3;
    EXPECT_FALSE(split.SetResult(bad));
    std::vector<uint8_t> setup;
    Merge merge(da, progress, 1);
    ASSERT_TRUE(merge.GetSetup(setup));
    EXPECT_EQ(setup.size(), 9u);
    ASSERT_TRUE(merge.GetResult(setup));
    EXPECT_EQ(setup.size(), 41u);
}

TEST_F(Executor, PlacementsPastTwoTebibytesAreRefusedNotCut) {
    // A volume of 2^33 sectors (4 TiB): its placements do not fit the
    // setup's 32-bit fields.
    auto& a = da.holders[1].values;
    a["size"] = uint64_t(1) << 33;
    a["free_size"] = uint64_t(1) << 34;
    a["minimum"] = uint64_t(1) << 20;
    Split split(da, progress);
    split.AddPath(u"data");
    ASSERT_EQ(split.Evaluate(true), EvaluateError::None);
    EXPECT_GT(split.Placement(2).free, uint64_t(UINT32_MAX));
    std::vector<uint8_t> blob = {1, 2, 3};
    EXPECT_FALSE(split.GetSetup(blob));
    EXPECT_TRUE(blob.empty());
    EXPECT_FALSE(split.ErrorText().empty());
    // The result keeps its 64-bit counts whole.
    ASSERT_TRUE(split.GetResult(blob));
    EXPECT_TRUE(split.SetResult(blob));
    EXPECT_EQ(split.Record().total, uint64_t(1) << 33);
}

TEST_F(Executor, SharePercentIsBounded) {
    Split split(da, progress);
    EXPECT_TRUE(split.SetSharePercent(10000));
    EXPECT_DOUBLE_EQ(split.ShareRatio(), 1.0);
    EXPECT_TRUE(split.SetSharePercent(2500));
    EXPECT_FALSE(split.SetSharePercent(10001));
    EXPECT_FALSE(split.SetSharePercent(UINT64_MAX));
    EXPECT_DOUBLE_EQ(split.ShareRatio(), 0.25);
}

TEST_F(Executor, CheckMeasuresPlacementsAndUndoesThem) {
    MakeFiles();
    Split split(da, progress);
    split.AddPath(u"data");
    EXPECT_EQ(split.Evaluate(true), EvaluateError::None);
    // Nothing of the check stays: one holder, its old size, the selection.
    EXPECT_EQ(da.holders.size(), 1u);
    EXPECT_EQ(da.holders[1].values["size"], 200000u);
    EXPECT_EQ(da.selected, 1u);
    EXPECT_EQ(da.tmp, 1u);
    EXPECT_EQ(split.HolderB(), 2u);
    EXPECT_EQ(split.Record().placement, 0u);
    EXPECT_EQ(split.Record().total, 200000u);
    // Placement 0 keeps both inside A's extent: A at its minimum (20000),
    // B over the rest; A's 16000 used sectors stay with A before the move.
    EXPECT_EQ(split.Placement(0).used_a, 16000u);
    EXPECT_EQ(split.Placement(0).used_b, 0u);
    EXPECT_EQ(split.Placement(0).free, 200000u - 16000u);
    // Placement 1 reaches to the end of the free space after A, placement 2
    // covers the whole free region (here both are the same).
    EXPECT_EQ(split.Placement(1).free, 400000u - 16000u);
    EXPECT_EQ(split.Placement(2).free, 400000u - 16000u);
    EXPECT_TRUE(MoveKit::Exists(src + "/data/two"));
}

TEST_F(Executor, SplitRunMovesTheFilesThenSharesTheSpace) {
    MakeFiles();
    da.holders[1].values["minimum"] = 200000;  // no slack: A keeps its size
    Split split(da, progress);
    PlanDataSplit(split);
    if (HasFatalFailure()) return;
    da.holders[1].values["minimum"] = 200000;
    AdminState::EventHook begin = [](uint32_t) -> uint64_t { return 0; };
    da.begin_hook = begin;
    // The check's B was undone; the run makes B anew.
    MoveKit::MapVolume(3, dst);
    uint32_t b = split.Execute();
    ASSERT_EQ(b, 3u) << split.GetState();
    EXPECT_TRUE(da.hooks_clear_in_commit);
    EXPECT_EQ(da.begin_hook, begin);
    EXPECT_TRUE(da.failures.empty());
    EXPECT_TRUE(MoveKit::Exists(dst + "/data/two"));
    EXPECT_EQ(MoveKit::ReadFile(dst + "/data/two"), MoveKit::Pattern(3000000, 2));
    EXPECT_FALSE(MoveKit::Exists(src + "/data"));
    EXPECT_TRUE(MoveKit::Exists(src + "/stays"));
    // Minimums 200000 (A) and 0 (B) of 1000000: the rest is halved.
    EXPECT_EQ(da.holders[1].values["size"], 600000u);
    EXPECT_EQ(da.holders[3].values["size"], 400000u);
    EXPECT_EQ(da.holders[3].values["begin"], 2048u + 600000u);
    EXPECT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

// A run in which an entry could not be moved (B takes no symbolic links)
// ends in state 7: the rest is moved, the space is shared as planned, B is
// the answer, and the link stays on A where it was.
TEST_F(Executor, SplitRunWithAnEntryLeftBehindStillSharesTheSpaceAndAnswersB) {
    MakeFiles();
    ASSERT_EQ(::symlink("one", (src + "/data/link").c_str()), 0);
    da.holders[1].values["minimum"] = 200000;
    Split split(da, progress);
    PlanDataSplit(split);
    if (HasFatalFailure()) return;
    da.holders[1].values["minimum"] = 200000;
    MoveKit::FolderPolicy no_links;
    no_links.no_symbolic_links = true;
    MoveKit::MapVolume(3, dst, &no_links);
    EXPECT_EQ(split.Execute(), 3u);
    EXPECT_EQ(split.GetState(), 7);
    EXPECT_TRUE(da.failures.empty());
    EXPECT_EQ(MoveKit::ReadFile(dst + "/data/two"), MoveKit::Pattern(3000000, 2));
    char target[16] = {};
    EXPECT_EQ(::readlink((src + "/data/link").c_str(), target, sizeof target - 1), 3);
    EXPECT_STREQ(target, "one");
    EXPECT_EQ(da.holders[1].values["size"], 600000u);
    EXPECT_EQ(da.holders[3].values["size"], 400000u);
}

// What a split's plan holds by its include paths: none plans nothing; an
// empty path or a lone separator plans the whole volume (less the two
// folders left out at its top); a folder plans that folder.
TEST_F(Executor, SplitPlansItsIncludePathsOrTheWholeVolume) {
    MakeFiles();
    ::mkdir((src + "/System Volume Information").c_str(), 0755);
    MoveKit::WriteFile(src + "/System Volume Information/x", "kept");
    struct Case {
        const char* name;
        std::vector<std::u16string> paths;
        uint32_t entries;  // data, one, two, stays
    };
    const Case cases[] = {
        {"no path", {}, 0},        {"empty path", {u""}, 4},   {"slash", {u"/"}, 4},
        {"backslash", {u"\\"}, 4}, {"a folder", {u"data"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split split(da, progress);
        for (const auto& p : c.paths) split.AddPath(p);
        ASSERT_EQ(split.Evaluate(true), EvaluateError::None);
        ASSERT_EQ(split.Evaluate(false), EvaluateError::None) << split.GetState();
        ASSERT_NE(split.List(), nullptr);
        EXPECT_EQ(split.List()->GetEntryCount(), c.entries);
        if (c.entries == 0) {
            EXPECT_EQ(split.List()->GetMovedBytes(), 0u);
        }
    }
}

// In a run A first shrinks to its minimum and an eighth of what lies above
// it, when that is more than 512 sectors; otherwise to its minimum.
TEST_F(Executor, SplitRunFirstShrinksAByAnEighthOfItsSlack) {
    struct Case {
        uint64_t minimum;
        uint64_t shrunk;
    };
    for (Case c : {Case{2000, 3000}, Case{9600, 9600}, Case{9487, 9487 + 513 / 8}, Case{9488, 9488},
                   Case{10000, 10000}}) {
        SCOPED_TRACE(c.minimum);
        FakeAdminState state;
        state.holders[1] = da.holders[1];
        auto& a = state.holders[1].values;
        a["size"] = 10000;
        a["used"] = 800;
        a["minimum"] = c.minimum;
        state.selected = 1;
        Split split(state, progress);
        split.AddPath(u"data");
        std::vector<uint8_t> result(53, 0);
        result[20 + 16] = 0x10;  // total 10000 sectors
        result[20 + 17] = 0x27;
        ASSERT_TRUE(split.SetResult(PackBlob(result)));
        split.Execute();
        // The first size set on A is the shrink, before B is made.
        const auto create = std::find(state.log.begin(), state.log.end(), "create=0");
        ASSERT_NE(create, state.log.end());
        std::string first;
        for (auto it = state.log.begin(); it != create; ++it)
            if (it->rfind("size=", 0) == 0) first = *it;
        EXPECT_EQ(first, "size=" + std::to_string(c.shrunk));
        EXPECT_EQ(state.holders[1].values["size"], c.shrunk);
    }
}

// At the end of a run both volumes take their minimums and share the rest
// by the ratio: of 1000000 sectors with minimums 200000 and 300000, half
// gives A 450000 and B 550000.
TEST_F(Executor, SplitRunSharesWhatBothMinimumsLeave) {
    struct Case {
        uint64_t min_b;
        uint64_t share;  // hundredths of a percent
        uint64_t a, b;
    };
    for (Case c : {Case{300000, 5000, 450000, 550000}, Case{0, 5000, 600000, 400000},
                   Case{300000, 10000, 700000, 300000}, Case{300000, 0, 200000, 800000},
                   Case{300000, 2500, 325000, 675000}}) {
        SCOPED_TRACE(testing::Message() << c.min_b << " " << c.share);
        MakeFiles();
        FakeAdminState state;
        state.holders[1] = da.holders[1];
        state.holders[1].values["minimum"] = 200000;
        state.created_minimum = c.min_b;
        state.selected = 1;
        Split split(state, progress);
        PlanDataSplit(split);
        if (HasFatalFailure()) return;
        state.holders[1].values["minimum"] = 200000;
        ASSERT_TRUE(split.SetSharePercent(c.share));
        MoveKit::MapVolume(3, dst);
        ASSERT_EQ(split.Execute(), 3u) << split.GetState();
        EXPECT_EQ(state.holders[1].values["size"], c.a);
        EXPECT_EQ(state.holders[3].values["begin"], 2048u + c.a);
        EXPECT_EQ(state.holders[3].values["size"], c.b);
        EXPECT_EQ(MoveKit::ReadFile(dst + "/data/two"), MoveKit::Pattern(3000000, 2));
        ::system(("rm -rf '" + src + "'/* '" + dst + "'/*").c_str());
    }
}

// The layout a planned split leaves: A at its share of the total, B after
// it; B never gets 8 MiB or less while A can give them, and a share that
// leaves nothing to one of them halves the total.
TEST_F(Executor, PlannedLayoutGivesBMoreThanEightMebibytes) {
    struct Case {
        const char* name;
        uint64_t used_a, used_b, total;
        uint64_t share;
        uint64_t a;  // B gets the rest of the total
        uint64_t total_after;
    };
    const Case cases[] = {
        {"half of the rest", 100000, 100000, 1000000, 5000, 500000, 1000000},
        {"B at 8 MiB gets 8 MiB from A", 900000, 0, 1000000, 10000, 1000000 - 16384, 1000000},
        {"B just above 8 MiB", 900000, 0, 1000000, 0, 900000, 1000000},
        {"nothing for A", 0, 0, 1000000, 0, 500000, 1000000},
        {"more used than the total", 600000, 600000, 1000000, 5000, 600000, 1200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdminState state;
        state.holders[1] = da.holders[1];
        state.holders[1].values["size"] = 1000000;
        state.holders[1].values["free_size"] = 2000000;
        state.selected = 1;
        Split split(state, progress);
        ASSERT_EQ(split.Evaluate(true), EvaluateError::None);  // the sector size
        std::vector<uint8_t> result(53, 0);
        auto put64 = [&](size_t at, uint64_t v) {
            for (int i = 0; i < 8; ++i) result[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        put64(20, c.used_a);
        put64(28, c.used_b);
        put64(36, c.total);
        ASSERT_TRUE(split.SetResult(PackBlob(result)));
        ASSERT_TRUE(split.SetSharePercent(c.share));
        const uint32_t b = split.PlanLayout();
        ASSERT_NE(b, 0u);
        EXPECT_EQ(state.holders[1].values["size"], c.a);
        EXPECT_EQ(state.holders[b].values["begin"], 2048u + c.a);
        EXPECT_EQ(state.holders[b].values["size"], c.total_after - c.a);
    }
}

// Volumes of a merge on two disks do not touch: B never grows, and a run
// that runs short of room on B stops in state 16, reported, with A and its
// files left as they were.
TEST_F(Executor, MergeAcrossDisksNeverGrowsBAndStopsWhenShort) {
    MakeFiles();
    FakeAdminState state;
    state.holders[1] = da.holders[1];
    state.holders[7].values = {
        {"disk", 1},           {"begin", 2048},      {"size", 200000}, {"free_begin", 2048},
        {"free_size", 200000}, {"full_begin", 2048}, {"fs", 5},        {"block", 8},
        {"minimum", 500},      {"used", 200}};
    state.selected = 7;
    MoveKit::FolderPolicy full;
    full.available = []() { return uint64_t(0); };
    MoveKit::MapVolume(7, dst, &full);
    Merge merge(state, progress, 1);
    ASSERT_EQ(merge.Evaluate(true), EvaluateError::None);
    EXPECT_FALSE(merge.Adjacent());
    EXPECT_EQ(merge.Execute(), 0u);
    EXPECT_EQ(merge.GetState(), 16);
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].second, 68u);
    ASSERT_EQ(state.holders.count(1), 1u) << "A is not deleted";
    EXPECT_EQ(state.holders[1].values["size"], 200000u);
    EXPECT_EQ(state.holders[7].values["begin"], 2048u);
    EXPECT_EQ(state.holders[7].values["size"], 200000u);
    EXPECT_EQ(MoveKit::ReadFile(src + "/data/two"), MoveKit::Pattern(3000000, 2));
    EXPECT_EQ(MoveKit::ReadFile(src + "/data/one"), MoveKit::Pattern(100000, 1));
}

// A FAT16 volume holds at most 1999 MiB: a merge that would leave more
// used on it is refused (32, state 13); another file system is not.
TEST_F(Executor, MergeIntoFat16RefusedPastItsLargestSize) {
    MakeFiles();
    const uint64_t limit = 2096103424 / 512;  // sectors
    struct Case {
        uint64_t fs;
        uint64_t used;
        uint32_t answer;
        int32_t state;
    };
    for (Case c : {Case{9, limit - 10000, EvaluateError::None, 0},
                   Case{9, limit - 1000, EvaluateError::BelowMinimum, 13},
                   Case{10, limit - 1000, EvaluateError::None, 0}}) {
        SCOPED_TRACE(testing::Message() << c.fs << " " << c.used);
        FakeAdminState state;
        state.holders[1] = da.holders[1];
        state.holders[7].values = {
            {"disk", 1},          {"begin", 2048},        {"size", 8000000},
            {"free_begin", 2048}, {"free_size", 8000000}, {"full_begin", 2048},
            {"fs", c.fs},         {"block", 8},           {"minimum", 500},
            {"used", c.used}};
        state.selected = 7;
        MoveKit::MapVolume(7, dst);
        Merge merge(state, progress, 1);
        ASSERT_EQ(merge.Evaluate(true), EvaluateError::None);
        EXPECT_EQ(merge.Evaluate(false), c.answer);
        EXPECT_EQ(merge.GetState(), c.state);
        EXPECT_EQ(state.holders.size(), 2u);
    }
}

// A split whose volume cannot be placed, and a merge whose volumes' layout
// cannot be read, are refused by the check (state 15, 37) and change
// nothing.
TEST_F(Executor, ACheckThatCannotReadTheLayoutIsRefused) {
    MakeFiles();
    for (bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "split");
        FakeAdminState state;
        state.holders[1] = da.holders[1];
        // The split's current holder, or the merge's A, is not there.
        state.selected = merge ? 1 : 5;
        std::unique_ptr<MainOperation> op;
        if (merge)
            op = std::make_unique<Merge>(state, progress, 5);
        else
            op = std::make_unique<Split>(state, progress);
        EXPECT_EQ(op->Evaluate(true), EvaluateError::Failed);
        EXPECT_EQ(op->GetState(), 15);
        EXPECT_EQ(state.holders.size(), 1u);
        EXPECT_EQ(state.holders[1].values["size"], 200000u);
        EXPECT_EQ(state.commits, 0u);
    }
}

// While the guard lives the first volume-lock refusal is answered "close
// the volume's users and retry" and the next as if no hook were there;
// the hook of before is put back at its end, and a guard within a guard
// changes nothing.
TEST_F(Executor, LockAnswerGuardAnswersTheFirstRefusalOnly) {
    using Q = DiskHooks::VolumeLockQuestion;
    Q mine = [](uintptr_t, uint32_t, const Processor::String&) -> int32_t { return 2; };
    const Q before = DiskHooks::SetVolumeLockQuestion(mine);
    const Processor::String text;
    {
        LockAnswerGuard guard;
        {
            LockAnswerGuard inner;
            Q q = DiskHooks::GetVolumeLockQuestion();
            ASSERT_NE(q, nullptr);
            ASSERT_NE(q, mine);
            EXPECT_EQ(q(0, 0, text), DiskHooks::kVolumeLockCloseUsers);
        }
        EXPECT_EQ(DiskHooks::GetVolumeLockQuestion(), nullptr) << "the answer is given once";
    }
    EXPECT_EQ(DiskHooks::GetVolumeLockQuestion(), mine);
    DiskHooks::SetVolumeLockQuestion(before);
}

// What the volume table's stand-in drivers did: 'w' a write-back, 'x' a
// deletion, each followed by the key.
std::string g_driver_events;

class RecordingDriver : public volume_fs_driver {
public:
    ~RecordingDriver() override { g_driver_events += "x" + std::to_string(volume_key); }
    i_dir* root_directory() override { return GetCurrentPosixDir()->OpenDirectory(u"."); }
    Common::Error write_back() override {
        g_driver_events += "w" + std::to_string(volume_key);
        return Common::Error();
    }
};

volume_fs_driver* OpenRecording(Fdisk::SimpleDisk*, uint64_t, uint64_t, uint32_t) {
    return new RecordingDriver;
}
const volume_driver_opener kRecordingOpener{&OpenRecording};

class ListedDisk : public stddisk {
public:
    using stddisk::stddisk;
};

// A and B resized under the identifiers they keep: the volume table's
// drivers of both, opened before the run (a browse, the check's mounts),
// are written back and closed before the first change, so none describes
// the volumes as they were once they have changed.
TEST_F(Executor, SplitRunClosesTheTableDriversOfAAndBBeforeItChangesThem) {
    da_computer* computer = new plain_computer;
    auto* disk = new ListedDisk(computer);
    computer->disks.push_back(disk);
    disk->holders.push_back(new partition_holder(disk, 2048, 200000, nullptr, 0, 1));
    disk->holders.push_back(new partition_holder(disk, 202048, 1000, nullptr, 0, 3));
    register_computer(computer);
    struct Unregister {
        da_computer* c;
        ~Unregister() {
            Unlink(Computers(), c);
            c->release();
        }
    } unregister{computer};
    for (uint32_t key : {1u, 3u}) {
        std::unique_ptr<i_dir> root(GetVolumeLocalDir(kRecordingOpener, key, false));
        ASSERT_NE(root, nullptr);
    }
    g_driver_events.clear();

    MakeFiles();
    da.holders[1].values["minimum"] = 200000;
    Split split(da, progress);
    PlanDataSplit(split);
    if (HasFatalFailure()) return;
    da.holders[1].values["minimum"] = 200000;
    da.begin_hook = [](uint32_t) -> uint64_t { return 0; };
    MoveKit::MapVolume(3, dst);
    ASSERT_EQ(split.Execute(), 3u) << split.GetState();
    EXPECT_EQ(da.holders[1].values["size"], 600000u) << "A was resized";
    EXPECT_EQ(FindVolumeLocalDriver(1), nullptr) << "A's old driver is not handed out again";
    EXPECT_EQ(FindVolumeLocalDriver(3), nullptr) << "nor B's";
    EXPECT_EQ(g_driver_events, "w1x1w3x3") << "each written back, then closed";
}

// A state whose refresh numbers every holder afresh, as the re-read of a
// table does for a partition that no longer lies where the model had it.
class RenumberingState : public FakeAdminState {
public:
    void RefreshDiskModel() override {
        FakeAdminState::RefreshDiskModel();
        shift += 1000;
        std::map<uint32_t, MoveKit::FakeHolder> renumbered;
        for (const auto& [id, h] : holders) renumbered[id + shift] = h;
        holders.swap(renumbered);
        selected = 0;
    }
    uint32_t shift = 0;
};

// Commands journaled after a split select A and B by the identifiers they
// had when it was planned: the run gives them back after each refresh.
TEST_F(Executor, SplitRunLeavesAAndBUnderTheirIdentifiersAfterARefresh) {
    MakeFiles();
    RenumberingState st;
    st.holders = da.holders;
    st.holders[1].values["minimum"] = 200000;
    st.selected = 1;
    st.computer = 3;
    st.cur_disk = 4;
    Split split(st, progress);
    PlanDataSplit(split);
    if (HasFatalFailure()) return;
    st.holders[1].values["minimum"] = 200000;
    st.begin_hook = [](uint32_t) -> uint64_t { return 0; };
    MoveKit::MapVolume(3, dst);
    const uint32_t b = split.Execute();
    ASSERT_NE(st.shift, 0u) << "the run refreshed the model";
    ASSERT_EQ(b, 3u) << split.GetState();
    EXPECT_EQ(st.holders.size(), 2u);
    ASSERT_EQ(st.holders.count(1), 1u);
    ASSERT_EQ(st.holders.count(3), 1u);
    EXPECT_EQ(st.holders[1].values["size"], 600000u);
    EXPECT_EQ(st.holders[3].values["begin"], 2048u + 600000u);
    EXPECT_EQ(MoveKit::ReadFile(dst + "/data/two"), MoveKit::Pattern(3000000, 2));
    EXPECT_FALSE(MoveKit::Exists(src + "/data"));
}

// A journaled command after a merge selects the grown B by the identifier
// it had when the merge was planned: B no longer lies where it lay, so the
// refresh numbers it afresh, and the run gives it its identifier back.
TEST_F(Executor, MergeRunLeavesTheGrownBUnderItsIdentifier) {
    MakeFiles();
    RenumberingState st;
    st.holders[1] = da.holders[1];
    st.holders[1].values["free_begin"] = 2048;
    st.holders[1].values["free_size"] = 200000;
    // B before A on the same disk, touching A's free region.
    st.holders[7].values = {{"disk", 0},         {"begin", 100},        {"size", 1948},
                            {"free_begin", 100}, {"free_size", 201948}, {"full_begin", 100},
                            {"fs", 5},           {"block", 8},          {"minimum", 500},
                            {"used", 200}};
    st.selected = 7;
    st.computer = 3;
    st.cur_disk = 4;
    MoveKit::MapVolume(7, dst);
    Merge merge(st, progress, 1);
    merge.SetDestinationFolder(u"merged");
    ASSERT_EQ(merge.Evaluate(true), EvaluateError::None);
    ASSERT_TRUE(merge.Adjacent());
    const uint32_t b = merge.Execute();
    ASSERT_NE(st.shift, 0u) << "the run refreshed the model";
    EXPECT_EQ(b, 7u) << merge.GetState();
    ASSERT_EQ(st.holders.size(), 1u) << "A is gone";
    ASSERT_EQ(st.holders.count(7), 1u) << "B under another identifier";
    EXPECT_EQ(st.holders[7].values["begin"], 100u);
    EXPECT_EQ(st.holders[7].values["size"], 2048u + 200000u - 100u);
    EXPECT_TRUE(MoveKit::Exists(dst + "/merged/data/two"));
}

// The state's description of a shrunk A keeps the counts read before the
// shrink. A's free room goes to B: counted in A as well, a split that does
// not fit would plan, and run out of room with files half moved. Here the
// room around A is A's own; the reserve is 47104 sectors (23 MiB).
TEST_F(Executor, SplitCountsOnlyTheFreeRoomAShrunkAKeeps) {
    struct Case {
        uint64_t size;
        uint64_t free;  // A at its minimum keeps 4000, B has the rest
        uint32_t evaluated;
    };
    for (Case c : {Case{60000, 4000 + 40000, EvaluateError::BelowMinimum},
                   Case{80000, 4000 + 60000, EvaluateError::None}}) {
        SCOPED_TRACE(c.size);
        MakeFiles();
        FakeAdminState state;
        state.holders[1] = da.holders[1];
        auto& a = state.holders[1].values;
        a["size"] = c.size;
        a["free_size"] = c.size;
        a["fs_blocks"] = c.size / 8;
        state.selected = 1;
        Split split(state, progress);
        split.AddPath(u"data");
        ASSERT_EQ(split.Evaluate(true), EvaluateError::None);
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(split.Placement(n).used_a, 16000u);
            EXPECT_EQ(split.Placement(n).free, c.free);
        }
        EXPECT_EQ(split.Evaluate(false), c.evaluated);
        EXPECT_EQ(split.GetState(), c.evaluated == EvaluateError::None ? 0 : 13);
        if (c.evaluated == EvaluateError::None) {
            EXPECT_EQ(split.Record().placement, 0u);
        }
        // Planning left the layout and the files as they were.
        EXPECT_EQ(state.holders.size(), 1u);
        EXPECT_EQ(state.holders[1].values["size"], c.size);
        EXPECT_EQ(state.selected, 1u);
        EXPECT_EQ(MoveKit::ReadFile(src + "/data/two"), MoveKit::Pattern(3000000, 2));
        EXPECT_FALSE(MoveKit::Exists(dst + "/data"));
    }
}

// The check measures each placement with B as large as that placement
// makes it (the state describes a new volume for the size it is given, not
// the size it was first made with): a folder that fits only with the free
// space after A is estimated into placement 1 and runs there. A (60000
// sectors at 12048, its description read at that size) lies in a free
// region of 170000 sectors from 2048; the reserve is 47104 sectors.
TEST_F(Executor, SplitThatFitsOnlyWithTheFreeSpaceAfterAChoosesPlacementOne) {
    MakeFiles();
    auto& a = da.holders[1].values;
    a["begin"] = 12048;
    a["size"] = 60000;
    a["free_begin"] = 2048;
    a["free_size"] = 170000;
    a["fs_blocks"] = 60000 / 8;
    Split split(da, progress);
    split.AddPath(u"data");
    ASSERT_TRUE(split.SetSharePercent(5000));
    ASSERT_EQ(split.Evaluate(true), EvaluateError::None);
    // A at its minimum keeps 4000 free sectors; B has the rest of the
    // placement's extent: 40000, 140000 and 150000 sectors.
    const uint64_t free[3] = {4000 + 40000, 4000 + 140000, 4000 + 150000};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(split.Placement(n).used_a, 16000u);
        EXPECT_EQ(split.Placement(n).free, free[n]);
    }
    ASSERT_EQ(split.Evaluate(false), EvaluateError::None) << split.GetState();
    EXPECT_EQ(split.Record().placement, 1u);
    EXPECT_EQ(da.holders.size(), 1u) << "planning made nothing";
    EXPECT_EQ(MoveKit::ReadFile(src + "/data/two"), MoveKit::Pattern(3000000, 2));

    // The run, made anew from what planning kept (as a commit makes it):
    // B is made after A in A's extent and the free space after it; at the
    // end A and B share A's 60000 sectors (minimums 20000 and 0).
    std::vector<uint8_t> result;
    ASSERT_TRUE(split.GetResult(result));
    Split run(da, progress);
    run.AddPath(u"data");
    ASSERT_TRUE(run.SetSharePercent(5000));
    ASSERT_TRUE(run.SetResult(result));
    MoveKit::MapVolume(3, dst);
    ASSERT_EQ(run.Execute(), 3u) << run.GetState();
    EXPECT_EQ(MoveKit::ReadFile(dst + "/data/two"), MoveKit::Pattern(3000000, 2));
    EXPECT_EQ(MoveKit::ReadFile(dst + "/data/one"), MoveKit::Pattern(100000, 1));
    EXPECT_FALSE(MoveKit::Exists(src + "/data"));
    EXPECT_TRUE(MoveKit::Exists(src + "/stays"));
    // The holders as the run left them (an undo replaces the whole map).
    auto& a_now = da.holders[1].values;
    auto& b = da.holders[3].values;
    EXPECT_EQ(a_now["begin"], 12048u);
    EXPECT_EQ(a_now["size"], 40000u);
    EXPECT_EQ(b["begin"], 12048u + 40000u);
    EXPECT_EQ(b["size"], 20000u);
}

// A change the state fails (a processor error on commit) ends the run
// there: the share that depends on it is never asked for, and the run is
// reported as failed rather than done.
TEST_F(Executor, AFailedChangeEndsTheRunBeforeTheNextOne) {
    MakeFiles();
    Split split(da, progress);
    PlanDataSplit(split);
    if (HasFatalFailure()) return;
    MoveKit::MapVolume(3, dst);
    // A's shrink and B's create succeed; the first change of the share
    // fails.
    da.fail_flush_from = 3;
    const uint32_t commits_before = da.commits;
    EXPECT_EQ(split.Execute(), 0u);
    EXPECT_EQ(da.commits, commits_before + 2) << "a change after the failed one";
    EXPECT_EQ(split.GetState(), 16);
    ASSERT_EQ(da.failures.size(), 1u);
    EXPECT_EQ(da.failures[0].second, 81u);
    // The files moved before the failure are whole on B.
    EXPECT_EQ(MoveKit::ReadFile(dst + "/data/two"), MoveKit::Pattern(3000000, 2));
}

TEST_F(Executor, RefusedLockFailsTheRunAndIsReported) {
    MakeFiles();
    Split split(da, progress);
    split.AddPath(u"data");
    da.refuse_lock = true;
    // The hooks a run suspends come back on its failing path too.
    const AdminState::EventHook begin = [](uint32_t) -> uint64_t { return 0; };
    const AdminState::ProgressHook shown = [](void*, uint8_t, uint32_t, uint32_t) {};
    const DiskHooks::LockProgress locking = [](uintptr_t, uint32_t, uint32_t, uint32_t) {};
    da.begin_hook = begin;
    da.progress_hook = shown;
    const DiskHooks::LockProgress before = DiskHooks::SetLockProgress(locking);
    EXPECT_EQ(split.Execute(), 0u);
    EXPECT_EQ(da.begin_hook, begin);
    EXPECT_EQ(da.progress_hook, shown);
    EXPECT_EQ(DiskHooks::GetLockProgress(), locking);
    DiskHooks::SetLockProgress(before);
    ASSERT_EQ(da.failures.size(), 1u);
    EXPECT_EQ(da.failures[0].first, 1u);
    EXPECT_EQ(da.failures[0].second, 81u);
    EXPECT_EQ(split.GetState(), 5);
}

struct MergeCase {
    const char* name;
    bool refuse_links;
    bool expect_deleted;
};

TEST_F(Executor, MergeMovesEverythingAndTakesAsPlaceOnlyWhenAllMoved) {
    for (MergeCase c :
         {MergeCase{"all moved", false, true}, MergeCase{"a link refused", true, false}}) {
        SCOPED_TRACE(c.name);
        MakeFiles();
        ::symlink("one", (src + "/data/link").c_str());
        FakeAdminState state;
        state.holders[1] = da.holders[1];
        // B before A on the same disk, touching A's free region.
        state.holders[7].values = {{"disk", 0},         {"begin", 100},        {"size", 1948},
                                   {"free_begin", 100}, {"free_size", 201948}, {"full_begin", 100},
                                   {"fs", 5},           {"block", 8},          {"minimum", 500},
                                   {"used", 200}};
        state.holders[1].values["free_begin"] = 2048;
        state.holders[1].values["free_size"] = 200000;
        state.selected = 7;
        MoveKit::FolderPolicy no_links;
        no_links.no_symbolic_links = true;
        MoveKit::MapVolume(7, dst, c.refuse_links ? &no_links : nullptr);
        Merge merge(state, progress, 1);
        merge.SetDestinationFolder(u"merged");
        ASSERT_EQ(merge.Evaluate(true), EvaluateError::None);
        EXPECT_TRUE(merge.Adjacent());
        EXPECT_TRUE(merge.BBeforeA());
        state.commits = 0;
        state.log.clear();
        uint32_t b = merge.Execute();
        // The layout was only read: those contexts are dropped, never
        // carried out (a carried-out placement moves the partitions).
        EXPECT_GE(std::count(state.log.begin(), state.log.end(), "discard"), 2);
        EXPECT_LE(state.commits, 1u);
        EXPECT_TRUE(MoveKit::Exists(dst + "/merged/data/two"));
        EXPECT_TRUE(MoveKit::Exists(dst + "/merged/stays"));
        if (c.expect_deleted) {
            EXPECT_EQ(b, 7u);
            EXPECT_EQ(state.holders.count(1), 0u);
            EXPECT_EQ(state.holders[7].values["begin"], 100u);
            EXPECT_EQ(state.holders[7].values["size"], 2048u + 200000u - 100u);
        } else {
            // The link is still on A: A stays, and the run is a failure.
            EXPECT_EQ(b, 0u);
            EXPECT_EQ(merge.GetState(), 17);
            EXPECT_EQ(state.holders.count(1), 1u);
            EXPECT_TRUE(MoveKit::Exists(src + "/data/link"));
            EXPECT_EQ(state.failures.size(), 1u);
        }
        ::system(("rm -rf '" + src + "'/* '" + dst + "'/*").c_str());
    }
}

}  // namespace
