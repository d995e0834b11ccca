// The numbered descriptions of the pending operations: titles by their
// rules, weights and scale, the cursor, the texts put into the templates
// as plain text, and a plan described over an sfdisk image.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_describe.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/da_user_operation.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/variant.h"
#include "storage/stddisk.h"
#include "testkit/tools.h"

using namespace DaProcessor;
using Processor::String;
using Processor::Variant;
namespace P = DaParam;

namespace {

// Turns a text into plain ASCII so that expectations can be written as literals. The quote mark
// U+F800 becomes the two characters \Q and other units from 0x80 up become "?", so a U+F800
// followed by "a" and U+00E9 gives "\Qa?".
std::string Narrow(const String& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) {
        const char16_t c = s.charAt(i);
        if (c == 0xF800)
            out += "\\Q";
        else if (c < 0x80)
            out += char(c);
        else
            out += "?";
    }
    return out;
}

class DescribeList : public ::testing::Test {
protected:
    // The list and its cursor belong to the process and not to the fixture, so both are put back
    // here for the next test.
    void TearDown() override {
        da_describe_clear();
        da_describe_seek(0);
    }
    // Fills the list with one entry per duration and leaves the cursor before the first. Codes
    // count from 101, so a code tells the position: the third entry has 103. The caller gives the
    // sum itself, because a plan's sum need not include each duration.
    static void Build(std::initializer_list<uint32_t> durations, double sum) {
        da_describe_clear();
        uint32_t n = 0;
        for (uint32_t d : durations) {
            ++n;
            da_describe_append(
                String(u"Operation ") + String(std::to_string(n).c_str()) + String(u" of %?? %??"),
                String(u"t"), 100 + n, d);
        }
        da_describe_finish(sum);
        da_describe_seek(0);
    }
};

// The scale brings the sum down to at most 1000 and each weight is its duration divided by it,
// rounded down. With 1500 and 1000 the sum is 2500 and the scale 3, so the weights are 500 and 333
// and the total is 833, the sum of the rounded weights. A sum of exactly 1000 keeps scale 1, and
// so does an empty list.
TEST_F(DescribeList, WeightsScaleAndCountReplaceTheMarks) {
    struct Case {
        std::vector<uint32_t> durations;
        uint32_t scale;
        std::vector<uint32_t> weights;
        uint32_t total;
    } cases[] = {
        {{300, 300, 400}, 1, {300, 300, 400}, 1000},
        {{1500, 1000}, 3, {500, 333}, 833},
        {{}, 1, {}, 0},
    };
    for (const Case& c : cases) {
        da_describe_clear();
        double sum = 0;
        for (uint32_t d : c.durations) sum += d;
        uint32_t n = 0;
        for (uint32_t d : c.durations)
            da_describe_append(
                String(u"Operation ") + String(std::to_string(++n).c_str()) + String(u" of %??"),
                String(), 1, d);
        da_describe_finish(sum);
        EXPECT_EQ(da_describe_weight_scale(), c.scale);
        EXPECT_EQ(da_describe_total_weight(), c.total);
        EXPECT_EQ(da_describe_entry_count(), c.durations.size());
        std::vector<uint32_t> weights;
        // Counting starts again so that each text is checked against its own position: the number
        // was written at the append, while the count after "of" could be known only at the finish.
        n = 0;
        for (const DescriptionEntry* e = da_describe_first(); e; e = e->next) {
            weights.push_back(e->weight);
            ++n;
            EXPECT_EQ(Narrow(e->text), "Operation " + std::to_string(n) + " of " +
                                           std::to_string(c.durations.size()));
        }
        EXPECT_EQ(weights, c.weights);
    }
}

TEST_F(DescribeList, UserOperationWeightCountsWithoutScaling) {
    // A user operation's duration stays out of the sum; its scaled weight
    // still counts.
    da_describe_clear();
    da_describe_append(String(u"a"), String(), 12, 1500);
    da_describe_append(String(u"b"), String(), 89, 900);
    // Only the 1500 is given as the sum, which makes the scale 2 and the weights 750 and 450. With
    // the 900 counted in, the sum of 2400 would need a scale of 3.
    da_describe_finish(1500);
    EXPECT_EQ(da_describe_weight_scale(), 2u);
    EXPECT_EQ(da_describe_total_weight(), 750u + 450u);
}

TEST_F(DescribeList, OperationsAfterThePlanCountInItsTotalButNotInTheList) {
    // A restore's install step runs after the journal in the same commit:
    // "Operation 1 of 3" with two such steps, while the list and its
    // cursor keep the journal's own entry only.
    da_describe_clear();
    da_describe_append(String(u"Operation 1 of %??"), String(), 12, 10);
    // The second argument adds operations that have no entry: one entry and two later steps give
    // "of 3", while the entry count stays 1.
    da_describe_finish(10, 2);
    ASSERT_NE(da_describe_first(), nullptr);
    EXPECT_EQ(Narrow(da_describe_first()->text), "Operation 1 of 3");
    EXPECT_EQ(da_describe_entry_count(), 1u);
}

// The cursor counts from 1, and 0 means that it stands on no entry.
TEST_F(DescribeList, CursorWalksStaysAtTheEndsAndSeeks) {
    Build({}, 0);
    da_describe_next();
    EXPECT_EQ(da_describe_cursor_index(), 0u);
    EXPECT_EQ(da_describe_current_code(), 0u);
    String out(u"kept");
    // Without a current entry the call returns 0 and leaves the caller's string as it was, so the
    // return value has to be looked at before the string is used.
    EXPECT_EQ(da_describe_current_text(out), 0u);
    EXPECT_EQ(Narrow(out), "kept");

    // The sum of 100 gives scale 1, so the weights equal the durations and the sums below can be
    // read straight from this list.
    Build({10, 20, 30, 40}, 100);
    da_describe_next();
    EXPECT_EQ(da_describe_current_code(), 101u);
    da_describe_previous();
    EXPECT_EQ(da_describe_cursor_index(), 1u) << "previous at the first entry does nothing";
    da_describe_seek(4);
    EXPECT_EQ(da_describe_cursor_index(), 4u);
    // The weight before the cursor leaves out the current entry: at the fourth it is 10 + 20 + 30
    // = 60, and at the second it is 10.
    EXPECT_EQ(da_describe_weight_before(), 60u);
    da_describe_next();
    EXPECT_EQ(da_describe_cursor_index(), 4u) << "the last entry keeps the cursor";
    EXPECT_EQ(da_describe_current_code(), 104u);
    da_describe_seek(2);
    EXPECT_EQ(da_describe_cursor_index(), 2u);
    EXPECT_EQ(da_describe_weight_before(), 10u);
    EXPECT_GT(da_describe_current_title(out), 0u);
    EXPECT_EQ(Narrow(out), "t");
    // A seek past the end stops at the last entry, so 9 gives 4 in a list of four.
    da_describe_seek(9);
    EXPECT_EQ(da_describe_cursor_index(), 4u);
    da_describe_clear();
    EXPECT_EQ(da_describe_current_code(), 0u) << "no entry survives the clear";
}

// Disk number 0 stands for an unknown disk and is shown as "?", also in the middle of a list,
// while an empty list is shown as "*". A letter is shown with a colon; 0 and B are shown as a
// dash.
TEST(DescribeTexts, DiskAndLetterTexts) {
    const uint32_t two[] = {1, 2}, unknown[] = {0}, mixed[] = {3, 0};
    EXPECT_EQ(Narrow(DiskListText(two, 2)), "1, 2");
    EXPECT_EQ(Narrow(DiskListText(nullptr, 0)), "*");
    EXPECT_EQ(Narrow(DiskListText(unknown, 1)), "?");
    EXPECT_EQ(Narrow(DiskListText(mixed, 2)), "3, ?");
    EXPECT_EQ(Narrow(DescribeLetterText('B')), "-");
    EXPECT_EQ(Narrow(DescribeLetterText(0)), "-");
    EXPECT_EQ(Narrow(DescribeLetterText('D')), "D:");
    EXPECT_EQ(Narrow(DescribeLetterText('Z')), "Z:");
}

// Views for the title rules: one disk, cylinders of 8 MiB.
struct Views {
    // As the cases below use them, view 0 is the partition before the operation, view 1 is the
    // result, and view 2 is the second partition of a merge.
    DescribeView v[3];
    // All three views start out equal, so a title rule sees no difference except those that a case
    // sets. The cylinder size is 255 * 63 * 512 = 8225280 bytes.
    Views() {
        for (DescribeView& x : v) {
            x.disk = 1;
            x.fs = 5;
            x.cylinder_bytes = 8225280;
            x.block = 4096;
            x.size = 1e9;
        }
    }
    // Both cylinder numbers are inclusive: 10 to 19 is ten cylinders, and a partition that begins
    // at 20 is adjacent to it. The returned reference lets a case set several views in one
    // expression.
    Views& Cyl(int i, uint32_t s, uint32_t e) {
        v[i].start_cylinder = s;
        v[i].end_cylinder = e;
        return *this;
    }
};

// Each row changes equal views by what its operation would change and names the expected title
// number and kind. Rows that differ in a single setting show which rule goes before another, so a
// new rule should get a row beside its nearest neighbour.
TEST(DescribeTitles, RulesOfTheTable) {
    struct Case {
        const char* what;
        uint32_t code;
        uint64_t parameter;
        std::function<void(Views&)> set;
        uint32_t title;
        DescribeKind kind;
    } cases[] = {
        {"merge of adjacent partitions", P::kContext, 0,
         [](Views& w) {
             // The first partition ends at 19 and the second begins at 20, with the result
             // covering 10 to 29: adjacent, so the plain merge title applies.
             w.Cyl(0, 10, 19).Cyl(2, 20, 29).Cyl(1, 10, 29);
             w.v[2].second_is_partition = true;
         },
         2567, DescribeKind::kMerge},
        {"merge with a cylinder between", P::kContext, 0,
         [](Views& w) {
             // Cylinder 20 belongs to neither partition, and this gap alone changes the title from
             // 2567 to 2571.
             w.Cyl(0, 10, 19).Cyl(2, 21, 29).Cyl(1, 10, 29);
             w.v[2].second_is_partition = true;
         },
         2571, DescribeKind::kMerge},
        {"merge with other clusters", P::kContext, 0,
         [](Views& w) {
             w.Cyl(0, 10, 19).Cyl(2, 20, 29).Cyl(1, 10, 29);
             w.v[2].second_is_partition = true;
             // Only the second partition's block size differs from the first's; the cylinders are
             // adjacent as in the plain merge.
             w.v[2].block = 1024;
         },
         2568, DescribeKind::kMerge},
        {"merge onto another disk", P::kContext, 0,
         [](Views& w) {
             w.Cyl(0, 10, 19).Cyl(2, 20, 29).Cyl(1, 10, 29);
             w.v[2].second_is_partition = true;
             // The result lies on another disk, and this decides the title although the cylinders
             // still look adjacent.
             w.v[1].disk = 2;
         },
         2570, DescribeKind::kMerge},
        {"merge converting", P::kContext, 0,
         [](Views& w) {
             w.Cyl(0, 10, 19).Cyl(2, 20, 29).Cyl(1, 10, 29);
             w.v[2].second_is_partition = true;
             w.v[1].fs = 4;
         },
         2569, DescribeKind::kMerge},
        {"only the end moves: a resize", P::kContext, 0,
         [](Views& w) { w.Cyl(0, 10, 19).Cyl(1, 10, 25); }, 2576, DescribeKind::kGeneral},
        {"only the end moves, other file system", P::kContext, 0,
         [](Views& w) {
             // The end moves from 19 to 25 as in the row before, but the changed file system turns
             // the title from 2576 into 2565.
             w.Cyl(0, 10, 19).Cyl(1, 10, 25);
             w.v[1].fs = 4;
         },
         2565, DescribeKind::kGeneral},
        {"converting in place", P::kContext, 0, [](Views& w) { w.v[1].fs = 4; }, 2564,
         DescribeKind::kGeneral},
        {"converting a volume", P::kContext, 0,
         [](Views& w) {
             w.v[1].fs = 4;
             w.v[0].volume = true;
         },
         2566, DescribeKind::kGeneral},
        {"both ends move", P::kContext, 0, [](Views& w) { w.Cyl(0, 10, 19).Cyl(1, 30, 39); }, 2572,
         DescribeKind::kGeneral},
        {"moving and resizing", P::kContext, 0, [](Views& w) { w.Cyl(0, 10, 19).Cyl(1, 30, 49); },
         2573, DescribeKind::kGeneral},
        {"moving sector by sector", P::kContext, 0,
         [](Views& w) {
             // The length stays at ten cylinders, so this is a pure move; file system 0 in the
             // result selects the sector by sector title instead of 2572.
             w.Cyl(0, 10, 19).Cyl(1, 30, 39);
             w.v[1].fs = 0;
         },
         2575, DescribeKind::kGeneral},
        {"moving and converting", P::kContext, 0,
         [](Views& w) {
             // The cylinders are left equal here: another disk number is enough to count as a
             // move.
             w.v[1].disk = 2;
             w.v[1].fs = 7;
         },
         2574, DescribeKind::kGeneral},
        {"cluster resize of FAT32", P::kContext, 0,
         [](Views& w) {
             // Both views get the same file system, otherwise the row would be a conversion. What
             // remains is the block size, 4096 against 8192, and the title for it depends on the
             // file system: 2562 here and 2558 in the next row.
             w.v[0].fs = w.v[1].fs = 10;
             w.v[1].block = 8192;
         },
         2562, DescribeKind::kGeneral},
        {"block resize of ext2", P::kContext, 0, [](Views& w) { w.v[1].block = 1024; }, 2558,
         DescribeKind::kGeneral},
        {"nothing but parameters", P::kContext, 0, [](Views&) {}, 2560, DescribeKind::kGeneral},
        {"copy", P::kCopy, 0, [](Views&) {}, 2577, DescribeKind::kGeneral},
        {"copy to no file system", P::kCopy, 0, [](Views& w) { w.v[1].fs = 0; }, 2581,
         DescribeKind::kGeneral},
        {"copy volume to partition", P::kClone, 0, [](Views& w) { w.v[0].volume = true; }, 2587,
         DescribeKind::kGeneral},
        {"restore partition to volume sector by sector", P::kCopy, 0,
         [](Views& w) {
             // An archive as the source turns the copy into a restore, the volume flag on the
             // result alone makes it partition to volume, and file system 0 makes it sector by
             // sector.
             w.v[0].archive = 1;
             w.v[1].volume = true;
             w.v[1].fs = 0;
         },
         2618, DescribeKind::kGeneral},
        {"copy and merge", P::kCopy, 0, [](Views& w) { w.v[2].second_is_partition = true; }, 2580,
         DescribeKind::kMerge},
        {"hide for NT", P::kHidden, 0, [](Views& w) { w.v[1].hidden = 2; }, 2597,
         DescribeKind::kGeneral},
        {"unhide", P::kHidden, 0, [](Views&) {}, 2598, DescribeKind::kGeneral},
        {"wipe a disk", P::kClearDisk, 3, [](Views&) {}, 2630, DescribeKind::kDisk},
        {"clear a disk", P::kClearDisk, 0, [](Views&) {}, 2557, DescribeKind::kDisk},
        {"wipe free space", P::kWipe, 2, [](Views&) {}, 2632, DescribeKind::kGeneral},
        {"restore the MBR", P::kCopyMbr, 0, [](Views& w) { w.v[0].archive = 1; }, 2616,
         DescribeKind::kDisk},
        {"split", P::kSplitStart, 0, [](Views&) {}, 2624, DescribeKind::kSplit},
        {"archive check", P::kArchiveCheck, 0, [](Views&) {}, 2549, DescribeKind::kHeader},
        {"unknown code", 9999, 0, [](Views&) {}, 0, DescribeKind::kGeneral},
    };
    for (const Case& c : cases) {
        // New views for each row, so that nothing set by one case reaches the next.
        Views w;
        c.set(w);
        const DescribeChoice got = da_describe_title(c.code, c.parameter, w.v);
        EXPECT_EQ(got.title, c.title) << c.what;
        EXPECT_EQ(int(got.kind), int(c.kind)) << c.what;
    }
    // The choice also carries flags besides title and kind: a wipe with parameter 1 sets the one
    // for passes, and a copy sets the fallback one.
    Views w;
    EXPECT_TRUE(da_describe_title(P::kWipe, 1, w.v).passes);
    EXPECT_TRUE(da_describe_title(P::kCopy, 0, w.v).fallback);
    // Ties a title number of the table to its message; 2581 is the number expected above for a
    // copy whose result has no file system.
    EXPECT_EQ(Narrow(DescribeMessage(2581)), "Copying partition sector by sector");
}

TEST(DescribeTexts, HeaderCountsAndReboot) {
    const Variant args[] = {Variant::FromULong(2), Variant::FromString(String(u"5")),
                            Variant::FromULong(1), Variant::FromString(String(u"Title"))};
    // A search from the right that is limited to position 0 finds only a match at the very start,
    // so the check below means "begins with" and does not scan the text.
    const std::string text = Narrow(DescribeFormat(1664, args, 4, 2));
    EXPECT_EQ(text.rfind("Operation 2 of 5 (", 0), 0u) << text;
    EXPECT_NE(text.find("Reboot required"), std::string::npos) << text;
    EXPECT_NE(text.find("<bold>\\QTitle\\Q<endl/></bold>"), std::string::npos) << text;
}

// The general template with every argument, a label of a foreign file
// system holding the quote mark, mark-up and the choice separator.
TEST(DescribeTexts, InsertedTextsStayPlainText) {
    // The template picks its lines by the arguments. Those left at 0 drop their line, which is why
    // the passes and the drive letter must be missing below.
    std::vector<Variant> a(50, Variant::FromULong(0));
    a[0] = Variant::FromULong(1);
    a[1] = Variant::FromString(String(u"%??"));
    a[3] = Variant::FromString(String(u"Changing volume label"));
    a[4] = a[8] = Variant::FromString(String(u"1"));
    a[19] = Variant::FromString(String(u"old"));
    // The label carries the quote mark itself, a tag, the choice separator and an argument
    // reference. The mark is dropped, as it would end the plain-text stretch early, and the rest
    // has to come out letter by letter between the two marks.
    a[20] = Variant::FromString(String(u"x\uF800<bold>|0<{3}"));
    a[21] = a[24] = Variant::FromULong(1);
    a[25] = a[26] = Variant::FromString(String(u"100 MB"));
    const std::string text = Narrow(DescribeFormat(1663, a.data(), 50, 2));
    EXPECT_NE(text.find("New volume label:\t<indent value=10>\\Qx<bold>|0<{3}\\Q</indent>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Volume label:\t<indent value=10>\\Qold\\Q</indent>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Size:\t<indent value=10>\\Q100 MB\\Q</indent>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Hard disk"), std::string::npos) << text;
    EXPECT_EQ(text.find("Number of passes"), std::string::npos) << text;
    EXPECT_EQ(text.find("Drive letter"), std::string::npos) << text;
    const size_t end = text.rfind("</tabpoint></indent>");
    // The two closing tags are 11 and 9 characters long, 20 together, so nothing follows them in
    // the text.
    EXPECT_EQ(end + 20, text.size()) << text;
}

// A plan over an sfdisk image, described.
class DescribeIntegration : public TestSupport::LayerTest {
protected:
    void SetUp() override { SetFsRegistry(&registry_); }
    // The list is emptied first and the layer is closed while the registry is still set. The
    // registry is a member of the fixture, so the process must let go of it before the fixture is
    // destroyed.
    void TearDown() override {
        da_describe_clear();
        da_describe_seek(0);
        LayerTest::TearDown();
        SetFsRegistry(nullptr);
    }
    // Selects the partition of the current disk that begins at the given sector by making each one
    // current in turn. On success that partition stays selected for the commands that follow.
    // Without a match a failure is recorded, and the last partition tried stays current.
    bool SelectAt(uint64_t start) {
        for (uint32_t id : PartitionIds()) {
            da_set_param(P::kId, id);
            if (da_get_param(P::kBegin) == start) return true;
        }
        ADD_FAILURE() << "no partition at " << start;
        return false;
    }
    TestSupport::TypeRegistry registry_;
};

// Stands in for the engine that works on file systems. It answers a request for the minimum with
// 2048 sectors and any other with the target's full size, and it touches no data, so a resize can
// be planned over a partition that holds no file system.
class Estimates : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        r.size = r.computing_minimum ? 2048 : r.target->partitionSectors;
        return {};
    }
};

// A step of the user's own with a tag in its title, which shows whether the description quotes the
// title or lets it act as mark-up.
class TitledStep : public UserOperation {
public:
    uint32_t Prepare() override { return identifier(); }
    void Describe(String& text) override { text = String(u"Checking <bold>the disk"); }
    uint8_t Execute() override { return 1; }
};

// The unit words of the runtime's catalogue, for the size texts; the
// process goes back to no catalogue afterwards.
class UnitWords {
public:
    // The entries are placed by message number in a table of the full catalogue size, so messages
    // not named here have no text of their own in it.
    UnitWords() {
        using W = Processor::CatalogueEntry;
        Processor::InstallMessageCatalogue({{Processor::Msg::UnitBytes, W::Wide(u" bytes")},
                                            {Processor::Msg::UnitGB, W::Wide(u" GB")},
                                            {Processor::Msg::UnitKB, W::Wide(u" KB")},
                                            {Processor::Msg::UnitMB, W::Wide(u" MB")},
                                            {Processor::Msg::UnitTB, W::Wide(u" TB")}},
                                           Processor::kCatalogueCount);
    }
    ~UnitWords() { Processor::InstallMessageCatalogue({}, 0); }
};

// Nothing planned: an empty list, and the layer as it was.
TEST_F(DescribeIntegration, AnEmptyPlanDescribesNothing) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("describe_empty.img", 16ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=8192, type=83\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    // Remembered because the description goes through the plan with the layer itself and has to
    // give back the current disk at the end.
    const da_value disk = da_get_param(P::kCurDisk);
    da_describe_operations(0, 0);
    EXPECT_EQ(da_describe_first(), nullptr);
    EXPECT_EQ(da_describe_entry_count(), 0u);
    EXPECT_EQ(da_describe_total_weight(), 0u);
    EXPECT_EQ(da_describe_weight_scale(), 1u);
    da_describe_next();
    EXPECT_EQ(da_describe_cursor_index(), 0u);
    EXPECT_EQ(da_describe_current_code(), 0u);
    EXPECT_EQ(da_get_param(P::kOpMode), 0u);
    EXPECT_EQ(da_get_param(P::kStackLen), 0u) << "no_relock is given back";
    EXPECT_EQ(da_get_param(P::kCurDisk), disk);
}

// A partition grown across a unit boundary: both sizes are shown in the
// larger one, so that the two read as one scale; the title is the resize.
TEST_F(DescribeIntegration, ASizeChangeShowsBothSizesInOneUnit) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("describe_sizes.img", 64ull << 20);
    // 900 KiB of FAT32 (LBA), then room behind it.
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=1800, type=c\n"));
    Estimates estimates;
    SetPartitionProcessor(&estimates);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    // The three sets make one operation: the context opens the change, the size is put into it,
    // and the flush closes it. The list therefore has one entry, under the code of the context and
    // not of the size.
    da_set_param(P::kContext, 0);
    // The size is in sectors: 8192 is 4 MiB, up from 1800 sectors or 900 KiB, so the old size
    // alone would be shown in KB and the new one in MB.
    da_set_param(P::kSize, 8192);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    // Installed before the list is built, since the size texts are made during the build.
    UnitWords words;
    da_describe_operations(0, 0);
    ASSERT_EQ(da_describe_entry_count(), 1u);
    const DescriptionEntry* e = da_describe_first();
    EXPECT_EQ(e->operation_code, uint32_t(P::kContext));
    EXPECT_EQ(Narrow(e->title), "Resizing partition");
    const std::string text = Narrow(e->text);
    const size_t at = text.find("Size:\t<indent value=10>\\Q");
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the size line alone, up to its closing tag, so that a "KB" elsewhere in the text,
    // such as in a cluster size, cannot fail the check below.
    const std::string sizes = text.substr(at, text.find("</indent>", at) - at);
    // 900 / 1024 = 0.8789, shown with three decimals as 0.879.
    EXPECT_NE(sizes.find("\\Q0.879 MB\\Q -> \\Q"), std::string::npos)
        << "900 KB in the unit of the new size: " << sizes;
    EXPECT_EQ(sizes.find("KB"), std::string::npos) << sizes;
    EXPECT_NE(text.find("File system:\t<indent value=10>\\QFAT32\\Q"), std::string::npos) << text;
    SetPartitionProcessor(nullptr);
}

// A step done outside the layer is described by its own title in the
// header alone; the entry's title stays empty and its code is 89.
TEST_F(DescribeIntegration, AUserStepIsTitledByItself) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("describe_user.img", 16ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=8192, type=83\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    da_set_param(P::kId, PartitionIds().at(0));
    // A command of the layer goes into the journal first, so the user's step has to be numbered 2
    // of 2 and the two kinds of title stand in one list.
    da_set_param(P::kType, 0x82);
    auto* step = new TitledStep;  // the journal entry owns it
    step->Record();
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_describe_operations(0, 0);
    ASSERT_EQ(da_describe_entry_count(), 2u);
    const DescriptionEntry* e = da_describe_first()->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->operation_code, 89u);
    EXPECT_TRUE(e->title.isEmpty());
    // The whole text is compared, not a part of it: a user's step has a header and a title but no
    // lines for disk, size or file system.
    const std::string text = Narrow(e->text);
    EXPECT_EQ(text,
              "Operation 2 of 2<endl/><tabpoint value=30><bold>\\QChecking <bold>the "
              "disk\\Q<endl/></bold>")
        << "the step's own title, as plain text";
    EXPECT_EQ(Narrow(da_describe_first()->title), "Changing partition type");
}

// A GPT partition is a volume of the layer: its step names the disk it
// lies on from its location records, which the pending-operation list
// keeps with its snapshots; an MBR partition's step names its own disk.
TEST_F(DescribeIntegration, AVolumesStepNamesTheDiskItLiesOn) {
    if (!TestSupport::RequireTools({"sfdisk", "sgdisk"})) return;
    const std::string mbr = TestSupport::MakeImage("describe_vmbr.img", 16ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(mbr, "label: dos\nstart=2048, size=8192, type=83\n"));
    const std::string gpt = TestSupport::MakeImage("describe_vgpt.img", 32ull << 20);
    // The partition is made by sgdisk without any earlier label, and non-empty output is taken as
    // the sign that the tool ran.
    ASSERT_FALSE(
        TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+8M", "-t", "1:0700", gpt}).empty());
    // A disk of the model outside the computer: the model's own numbers of
    // the two disks are then not the numbers the user sees, as after a
    // rescan.
    const stddisk elsewhere(nullptr);
    ASSERT_TRUE(Open({mbr, gpt}));
    // Goes to the disk that holds the layer's volumes and then steps to its first entry, which
    // must be the GPT partition. The checks that follow make sure that it has one location and
    // that its disk number is not already the expected 2.
    da_set_param(P::kEasyVolDisk, 0);
    da_set_param(P::kNextDisk, 0);
    ASSERT_NE(da_get_param(P::kHolder), 0u);
    ASSERT_EQ(da_get_param(P::kVolLocationCnt), 1u);
    ASSERT_NE(da_get_param(P::kDiskNum), 2u) << "the volumes' own disk is not the GPT disk";
    // Journaled before the partition on the first disk is touched, so the volume's step is the
    // first entry and the partition's the second.
    da_set_param(P::kLetter, 'K');
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kType, 0x82);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_describe_operations(0, 0);
    ASSERT_EQ(da_describe_entry_count(), 2u);
    const std::string volume = Narrow(da_describe_first()->text);
    EXPECT_EQ(Narrow(da_describe_first()->title), "Assigning drive letter");
    // The number is the one the user sees: the GPT image was opened second. The number of the
    // volumes' own disk would be wrong here.
    EXPECT_NE(volume.find("Hard disk:\t<indent value=10>\\Q2\\Q</indent>"), std::string::npos)
        << volume;
    // The volume had no letter before, which is shown as a dash.
    EXPECT_NE(volume.find("\\Q-\\Q -> \\QK:\\Q"), std::string::npos) << volume;
    const std::string partition = Narrow(da_describe_first()->next->text);
    EXPECT_NE(partition.find("Hard disk:\t<indent value=10>\\Q1\\Q</indent>"), std::string::npos)
        << partition;
}

TEST_F(DescribeIntegration, ThreeCommandsNumberedAndTitled) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("describe.img", 64ull << 20);
    ASSERT_TRUE(
        TestSupport::Sfdisk(img,
                            "label: dos\nstart=2048, size=4096, type=83\n"
                            "start=8192, size=4096, type=7\nstart=22528, size=4096, type=83\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    // The commands are given in the order 2048, 22528, 8192, which is not the order on the disk,
    // so the titles below show that the list follows the journal.
    ASSERT_TRUE(SelectAt(2048));
    da_write_label_text(String(u"new"));
    ASSERT_TRUE(SelectAt(22528));
    // The parameter is the number of passes; among the three commands this one is checked for a
    // line that shows it.
    da_set_param(P::kWipe, 3);
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kDelete, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);

    da_describe_operations(0, 0);
    ASSERT_EQ(da_describe_entry_count(), 3u);
    EXPECT_EQ(da_get_param(P::kOpMode), 0u) << "the listing mode ends with the build";
    const char* titles[] = {"Changing volume label", "Wiping partition", "Deleting partition"};
    const uint32_t codes[] = {P::kLabel, P::kWipe, P::kDelete};
    int n = 0;
    for (const DescriptionEntry* e = da_describe_first(); e; e = e->next, ++n) {
        const std::string text = Narrow(e->text);
        EXPECT_EQ(text.rfind("Operation " + std::to_string(n + 1) + " of 3", 0), 0u) << text;
        // A mark left over would mean that the finish did not put the count into this entry's
        // text.
        EXPECT_EQ(text.find("%??"), std::string::npos) << text;
        EXPECT_EQ(Narrow(e->title), titles[n]);
        EXPECT_EQ(e->operation_code, codes[n]);
        EXPECT_NE(text.find("Hard disk:\t<indent value=10>\\Q1\\Q"), std::string::npos) << text;
        if (n == 1) {
            EXPECT_NE(text.find("Number of passes"), std::string::npos) << text;
        }
    }
    // The loop ends at the null link, so this shows that the chain holds as many entries as the
    // count says.
    EXPECT_EQ(n, 3);
    // The build leaves the cursor before the first entry, so a single step forward reaches the
    // label change.
    da_describe_next();
    EXPECT_EQ(da_describe_current_code(), uint32_t(P::kLabel));
}

}  // namespace

namespace {

// A commit describes its plan by itself: after the run its pending items carry the same titles,
// codes and numbered texts as the list, without a call to the description here.
TEST_F(DescribeIntegration, TheCommitWalksTheDescribedPlan) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("describe_commit.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img,
                                    "label: dos\nstart=2048, size=4096, type=83\n"
                                    "start=8192, size=4096, type=7\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kType, 0x82);
    ASSERT_TRUE(SelectAt(8192));
    da_set_param(P::kDelete, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    Processor::AutoRef<CommitImpl> c(new CommitImpl);
    // The pending items are read between the run and the end of the commit, as the end empties the
    // description list.
    ASSERT_EQ(c->RunCommit(0), 0u);
    ASSERT_EQ(c->Pending().size(), 2u);
    EXPECT_EQ(Narrow(c->Pending()[0].title), "Changing partition type");
    EXPECT_EQ(c->Pending()[0].code, uint32_t(P::kType));
    EXPECT_EQ(Narrow(c->Pending()[1].title), "Deleting partition");
    EXPECT_EQ(Narrow(c->Pending()[1].text).rfind("Operation 2 of 2", 0), 0u);
    EXPECT_EQ(da_get_param(P::kOpMode), 0u);
    c->EndCommit();
    EXPECT_EQ(da_describe_first(), nullptr) << "the commit's end empties the list";
}

}  // namespace

namespace {

// The label of a file system made by mkfs.ext2, read by the ext2 processor:
// a U+F800 and mark-up in it stay plain text in the confirmation, and the
// planned new label reaches the after snapshot.
class DescribeLabelIntegration : public TestSupport::LayerTest {
protected:
    // No test registry here: the processors registered in the test itself have to recognise and
    // read the file system.
    void SetUp() override { SetFsRegistry(nullptr); }
    void TearDown() override {
        da_describe_clear();
        da_describe_seek(0);
        LayerTest::TearDown();
        // The records kept about file systems are dropped only after the layer has closed its
        // disks, so that the next test does not find those of this image.
        ClearFsRecords();
    }
};

TEST_F(DescribeLabelIntegration, AForeignLabelStaysPlainTextAndTheNewOneIsShown) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2"})) return;
    const std::string img = TestSupport::MakeImage("label.img", 16ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=8192, type=83\n"));
    const std::string vol = TestSupport::SharedTempDir() + "/label.ext2";
    // "a", U+F800 in UTF-8, then a mark-up tag: 10 of the 16 label bytes.
    const std::string label = "a\xEF\xA0\x80<bold>";
    // 4096 blocks of 1024 bytes make 4 MiB, exactly the 8192 sectors of the partition that the
    // file system is copied into.
    ASSERT_EQ(TestSupport::RunTool(
                  {"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024", "-L", label, vol, "4096"})
                  .status,
              0);
    {
        std::ifstream in(vol, std::ios::binary);
        // Opened for reading and writing because an output stream alone would truncate the image
        // and lose the partition table.
        std::fstream out(img, std::ios::binary | std::ios::in | std::ios::out);
        // Sector 2048 is byte 1048576, the start of the partition. The streams are closed at the
        // end of the scope, so the data is in the image before the layer opens it.
        out.seekp(std::streamoff(2048 * 512));
        out << in.rdbuf();
    }
    const TestSupport::RegisteredProcessors processors;
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    // Selects by a sector inside the partition: 3000 lies between 2048 and 10239.
    da_set_param(P::kFindInterior, 3000);
    ASSERT_EQ(da_get_param(P::kFs), uint64_t(DaFs::kExt2));
    // The label as the file system's code page reads it; a U+F800 there
    // (a UTF-8 code page gives one) is dropped from the inserted text.
    String read;
    // Reads the label into the string; the result is its length in UTF-16 units.
    const uint32_t units = da_read_label_text(read, nullptr, 0);
    ASSERT_EQ(units, uint32_t(read.length()));
    String plain;
    for (int32_t i = 0; i < read.length(); ++i)
        if (read.charAt(i) != 0xF800) plain.append(read.charAt(i));
    // The old label goes through the same narrowing as the description, so characters outside
    // ASCII become "?" on both sides and the comparison does not depend on how the code page reads
    // them.
    const std::string old_label = Narrow(plain);
    ASSERT_NE(old_label.find("<bold>"), std::string::npos) << old_label;
    da_write_label_text(String(u"fresh"));
    ASSERT_EQ(da_get_param(P::kError), 0u);

    da_describe_operations(0, 0);
    ASSERT_EQ(da_describe_entry_count(), 1u);
    const std::string text = Narrow(da_describe_first()->text);
    // The label's own tag must stand unchanged between the two quote marks, with no mark of its
    // own inside.
    EXPECT_NE(text.find("Volume label:\t<indent value=10>\\Q" + old_label + "\\Q</indent>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("New volume label:\t<indent value=10>\\Qfresh\\Q</indent>"),
              std::string::npos)
        << text;
    // Every mark opens and closes a plain-text stretch: none is left over.
    size_t marks = 0;
    // Each search starts two characters on, past the narrowed mark just found, so each mark is
    // counted once. An odd count would mean a stretch that was never closed.
    for (size_t at = text.find("\\Q"); at != std::string::npos; at = text.find("\\Q", at + 2))
        ++marks;
    EXPECT_EQ(marks % 2, 0u) << text;
}

}  // namespace
