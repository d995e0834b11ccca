// The hidden-zone wizards' partition page in a wizard on the stand-in
// screen over a disk made by sfdisk and mkfs, driven by clicks: a partition
// without a file system cannot be picked, and the estimate of the zone's
// room follows what is picked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/diskadm/da_objects.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_select_page.h"
#include "toolkit/fx_label.h"

using DaKit::Narrow;

namespace {

std::string Size(double bytes) {
    return Narrow(FXString(Processor::FormatSize(bytes, Processor::SizeUnits::kAuto, -1)));
}

Processor::AutoRef<DaProcessor::Partition> PartitionOf(const FXQBrowserItem* i) {
    DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(i);
    return o ? Processor::QueryFrom<DaProcessor::Partition>(o)
             : Processor::AutoRef<DaProcessor::Partition>();
}

bool Labelled(const FXQBrowserItem* i, const char* label) {
    auto p = PartitionOf(i);
    return p && p->Label().compare(Processor::String(label)) == 0;
}

class Wizard : public FXQWizardDialog {
public:
    explicit Wizard(FXWindow* owner)
        : FXQWizardDialog(owner, FXString(u"Manage Qorvane Lockzone Wizard"), nullptr, nullptr,
                          nullptr, FXString(), FXString(), 0,
                          WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 620, 460, 4, 4) {}
};

class ManageSelectPageIntegration : public DaKit::DiskStage {
protected:
    int32_t Run(Wizard* w, std::function<void()> fn) {
        action_ = std::move(fn);
        watcher_.action = [this, w](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            if (!w->shown() || app_->getModalWindow() != w) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            auto act = std::move(action_);
            action_ = nullptr;
            if (act) act();
            return 1;
        };
        app_->addChore(&watcher_, 1);
        return w->execute(PLACEMENT_SCREEN);
    }
    static FXQIconItem* RowOf(FXQIconList* list,
                              const std::function<bool(const FXQBrowserItem*)>& f) {
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                if (f(i->getItem())) return i;
        return nullptr;
    }
    void ClickElement(FXQIconList* list, FXQTerminal* element) {
        ASSERT_NE(element, nullptr);
        list->makeVisible(element);
        pump();
        int64_t cx = 0, cy = 0;
        element->toContent(cx, cy);
        list->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        const int32_t px = sx + int32_t(cx) + element->getWidth() / 2;
        const int32_t py = sy + int32_t(cy) + element->getHeight() / 2;
        motion(px, py);
        press(px, py);
        release(px, py);
        pump();
    }

    std::function<void()> action_;
};

TEST_F(ManageSelectPageIntegration, TheEstimateFollowsThePickedPartitions) {
    const std::string img = MakeMbrDisk("manage_select.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaBrowser* browser = Browser();
    browser->setOptions(FXQBrowser::OptToggle);
    browser->clearSet(FXQBrowser::SetSelected, false);
    FXQWizardPageDesc d;
    d.id = 13;
    d.kind = WIZKIND_CLASS;
    d.pageClass = FXQManageSelectPage::metaClassCell;
    d.title = FXString(u"Create Qorvane Lockzone");
    d.subtitle = FXString(
        u"You can create Qorvane Lockzone using both the unallocated space and the free space "
        u"of the existing partitions.");
    d.userData = Processor::RefPtr<Processor::RefObject>(new FXQWizardDaSelectPage::UserData(
        browser, 0,
        FXString(u"Please select the partitions to take free space from. The chosen partitions "
                 u"will be resized if necessary to give the space to Qorvane Lockzone.")));
    auto* w = hold(new Wizard(root_));
    w->addPage(d);
    std::string before, picked, dropped;
    double bytesBefore = 0, bytesPicked = 0, spare = 0;
    bool tinyEnabled = true, tinyPicked = true, dataEnabled = false;
    Run(w, [&] {
        auto* page = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->getEstimateLabel(), nullptr);
        FXQDaPartitionList* list = page->getList();
        list->setViewMode(FXQIconList::Details, true);
        pump();
        // The tiny logical partition has no file system.
        FXQIconItem* tiny = RowOf(list, [](const FXQBrowserItem* i) {
            auto p = PartitionOf(i);
            return p && p->FirstSector() == 53248;
        });
        ASSERT_NE(tiny, nullptr);
        tinyEnabled = browser->isEnabled(tiny->getItem());
        tinyPicked = browser->isInSet(FXQBrowser::SetSelected, tiny->getItem());
        before = Narrow(page->getEstimateLabel()->getText());
        bytesBefore = EstimateZoneSpace(page->regions());
        FXQIconItem* data =
            RowOf(list, [](const FXQBrowserItem* i) { return Labelled(i, "DATA"); });
        ASSERT_NE(data, nullptr);
        dataEnabled = browser->isEnabled(data->getItem());
        auto p = PartitionOf(data->getItem());
        ASSERT_TRUE(p);
        spare = p->SizeBytes() - 1.1 * (p->SizeBytes() - p->FreeBytes());
        ClickElement(list, data);
        picked = Narrow(page->getEstimateLabel()->getText());
        bytesPicked = EstimateZoneSpace(page->regions());
        EXPECT_TRUE(WidgetKit::MatchesReference("manage_select_page", grab(w)));
        ClickElement(list, data);
        dropped = Narrow(page->getEstimateLabel()->getText());
        w->handleMessage(w, FXSEL(MsgCommand, WizCmdCancel), nullptr);
    });
    EXPECT_FALSE(tinyEnabled) << "a partition without a file system was offered";
    EXPECT_FALSE(tinyPicked);
    EXPECT_TRUE(dataEnabled);
    ASSERT_GT(spare, 0);
    // Only the free regions at first; the picked FAT partition adds what it
    // can spare, and unpicked it adds nothing again.
    EXPECT_GT(bytesBefore, 0);
    EXPECT_EQ(before, Size(bytesBefore));
    EXPECT_NEAR(bytesPicked - bytesBefore, spare, 1.0);
    EXPECT_EQ(picked, Size(bytesPicked));
    EXPECT_EQ(dropped, before);
}

}  // namespace
