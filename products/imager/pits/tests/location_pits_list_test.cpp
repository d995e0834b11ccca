// The archive-point list of one location on the stand-in screen, over the
// layer's emulated computer of an sfdisk disk: points filled by a subclass
// (the location variant fills none), chosen by keys; the description read
// from an archive shows as typed; the wizard item exchanges the page's
// identifier; destroying the list gives the layer its selection back.
#include "products/imager/pits/fxq_location_pits_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_simple_list.h"
#include "fox_supp/fxq_text_view.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/pits/pit_texts.h"
#include "testkit/tools.h"
#include "toolkit/tests/kit/app_kit.h"

namespace {

using Processor::String;
using Tessarin::FXQPointRecord;
namespace P = DaParam;

// Three points of the archive, the last one current when nothing is
// picked, and one more point in the second set. Fixed times keep the
// picture still.
class ThreePoints : public Tessarin::FXQLocationPitsList {
public:
    using Tessarin::FXQLocationPitsList::FXQLocationPitsList;
    // Counts calls of fillSecondVector, so a test can tell a set that was never asked for (0) from
    // one filled exactly once (1).
    int secondFills = 0;

protected:
    // Turns down mode 2, which fillFirstVector gives to its third point only. Moving from that
    // point to the second, of mode 1, therefore switches the graph view from disabled to enabled.
    bool isRecordEnabled(const FXQPointRecord& r) override { return r.mode != 2; }
    // The loop index sets everything that tells the points apart. For i = 1 the identifier starts
    // with 2, the time is 1700000000 + 86400 = 1700086400, one day after the first, and mode 1
    // reads as "Incremental" in the details. The empty first description brings out the fallback
    // sentence, and the tag in the second must show as typed.
    void fillFirstVector(std::vector<FXQPointRecord>& v) override {
        const char16_t* descriptions[] = {u"", u"<bold>x", u"third"};
        for (uint32_t i = 0; i < 3; ++i) {
            FXQPointRecord r;
            r.selection = 1;
            r.pit = i + 1;
            r.created = 1700000000 + int64_t(i) * 86400;
            r.id[0] = uint8_t(i + 1);
            r.mode = i;
            r.description = FXString(descriptions[i]);
            v.push_back(r);
        }
    }
    // Identifier 9 stays clear of 1 to 3 in the first set, so a lookup by identifier cannot
    // confuse the two sets.
    void fillSecondVector(std::vector<FXQPointRecord>& v) override {
        ++secondFills;
        FXQPointRecord r;
        r.selection = 1;
        r.created = 1600000000;
        r.id[0] = 9;
        r.description = FXString(u"second set");
        v.push_back(r);
    }
};

class LocationPitsIntegration : public DaKit::DiskStage {
protected:
    // False means sfdisk is missing or the layer did not open the image, and the tests then return
    // early. The partition starts at 1 MiB (2048 sectors of 512 bytes) and takes 10 MiB, well
    // within the 32 MiB image.
    bool OpenDisk() {
        if (!TestSupport::RequireTool("sfdisk")) return false;
        const std::string img = TestSupport::MakeImage("location.img", 32ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=20480, type=83\n"));
        return Open({img});
    }
    ThreePoints* Show(bool mainOnly, AppKit::Recorder& target) {
        auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        FXQBrowserItem location;
        auto* list =
            new ThreePoints(top, &location, &target, 9, HINT_FILL_X | HINT_FILL_Y, mainOnly);
        // The window is created and placed before the events are pumped, so callers get a list
        // that already has its rows and its current point.
        top->create();
        place(top, 0, 0, 520, 300);
        pump();
        return list;
    }
    static std::vector<FXQIconItem*> Rows(FXQSimpleList* list) {
        std::vector<FXQIconItem*> out;
        // nextItem takes no position, so the list itself keeps the place of the walk; two walks
        // over one list must not be nested.
        for (FXQIconItem* r = list->firstItem(); r; r = list->nextItem()) out.push_back(r);
        return out;
    }
    static std::string Plain(FXQTextView* view) {
        return String(view->textLayout().text().c_str()).ToUtf8();
    }
};

TEST_F(LocationPitsIntegration, ThreePointsTheLastCurrentAndKeysMoveTheChoice) {
    if (!OpenDisk()) return;
    AppKit::Recorder target;
    ThreePoints* list = Show(true, target);
    // These row pointers are compared again after selectPit at the end, so the test also relies on
    // the rows not being rebuilt when the choice moves.
    const std::vector<FXQIconItem*> rows = Rows(list->listView());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(list->secondFills, 0) << "main points only: the second set is never filled";
    EXPECT_EQ(list->listView()->currentRow(), rows[2]);
    uint8_t id[16];
    ASSERT_TRUE(list->getSelectedPit(id));
    EXPECT_EQ(id[0], 3);
    EXPECT_NE(Plain(list->detailsView()).find("Differential\nthird"), std::string::npos)
        << Plain(list->detailsView());
    EXPECT_FALSE(list->graphView()->isEnabled()) << "the record's graph is not enabled";

    list->listView()->setFocus();
    key(FXKeys::Up);
    pump();
    ASSERT_TRUE(list->getSelectedPit(id));
    EXPECT_EQ(id[0], 2);
    EXPECT_NE(Plain(list->detailsView()).find("Incremental\n<bold>x"), std::string::npos)
        << Plain(list->detailsView());
    EXPECT_TRUE(list->graphView()->isEnabled());
    // One message after one key press: the choice the list made by itself on opening was not
    // reported to the target.
    EXPECT_EQ(target.received.size(), 1u);
    EXPECT_TRUE(WidgetKit::MatchesReference("location_pits_list_typed", grab(list)));

    key(FXKeys::Up);
    pump();
    EXPECT_NE(Plain(list->detailsView())
                  .find("Full\nNo description is available for this backup archive."),
              std::string::npos)
        << Plain(list->detailsView());

    // The picked identifier again changes nothing and tells nobody.
    const size_t told = target.received.size();
    // The initialiser zeroes the other 15 bytes, as a full 16-byte identifier is passed. The
    // second Up already made this point current, hence the false result.
    uint8_t first[16] = {1};
    EXPECT_FALSE(list->selectPit(first));
    EXPECT_EQ(target.received.size(), told);
    uint8_t third[16] = {3};
    EXPECT_TRUE(list->selectPit(third));
    EXPECT_EQ(target.received.size(), told + 1);
    EXPECT_EQ(list->listView()->currentRow(), rows[2]);
}

TEST_F(LocationPitsIntegration, BothSetsThePageValueAndTheSelectionGivenBack) {
    if (!OpenDisk()) return;
    AppKit::Recorder target;
    ThreePoints* list = Show(false, target);
    EXPECT_EQ(Rows(list->listView()).size(), 4u);
    EXPECT_EQ(list->secondFills, 1);

    // The wizard item of the location variant: nothing to list, no value.
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    uint8_t page[16] = {};
    FXQBrowserItem location;
    Tessarin::FXQWizardLocationPitsList item(&page, &location, HINT_FILL_X | HINT_FILL_Y, false);
    item.createWidget(top, &target, 4);
    top->create();
    place(top, 0, 300, 300, 100);
    pump();
    ASSERT_NE(item.list(), nullptr);
    EXPECT_EQ(Rows(item.list()->listView()).size(), 0u) << "the location variant fills nothing";
    EXPECT_FALSE(item.readValue(nullptr));

    // Both values are read while the list still exists, as the reference for the comparison after
    // destroy. The list goes down with its parent, so its pointer must not be used past that call.
    const da_value computer = da_get_param(P::kComputer);
    const da_value disk = da_get_param(P::kCurDisk);
    list->getParent()->destroy();
    EXPECT_EQ(da_get_param(P::kComputer), computer) << "the selection given back";
    EXPECT_EQ(da_get_param(P::kCurDisk), disk);
}

}  // namespace
