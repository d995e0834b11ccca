// The disk select page and the backup source page in a wizard on the
// stand-in screen, over real disks made by sfdisk, mkfs and debugfs, driven
// by clicks: the tool bar with and without the properties command (which
// reaches the browser's processor), the total used size against dumpe2fs,
// the browser's former target hearing every change and getting the browser
// back; on the source page the disk and its partitions marked together, a
// Lockzone asked about, a disk without partitions kept from being chosen,
// and a partition with file-system errors asked about before leaving.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_icon_group.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/wizards/fxq_backup_select_page.h"
#include "toolkit/fx_label.h"

using DaKit::Narrow;

namespace {

std::string Size(double bytes) {
    return Narrow(FXString(Processor::FormatSize(bytes, Processor::SizeUnits::kAuto, -1)));
}

// The page after the select page: it only has to exist.
class AfterPage : public FXQWizardPage {
    FXDECLARE(AfterPage)
public:
    AfterPage() = default;
};

}  // namespace

FXIMPLEMENT(AfterPage, FXQWizardPage, nullptr, 0)

namespace {

class Wizard : public FXQWizardDialog {
public:
    explicit Wizard(FXWindow* owner)
        : FXQWizardDialog(owner, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(),
                          FXString(), 0, WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 620,
                          460, 4, 4) {}
};

// The processor of the browser's properties command; records what it ran.
class PropertiesProcessor : public FXQBrowserProcessor {
public:
    bool acceptsCommand(uint32_t id) override { return id == 62; }
    int32_t onDefault(FXObject*, FXSelector sel, void*) override {
        if (FXSELTYPE(sel) != MsgCommand || FXSELID(sel) != 62) return 0;
        ++ran;
        return 1;
    }
    int ran = 0;
};

// The browser's target before the page: counts the changes it hears.
class FormerTarget : public FXObject {
public:
    int32_t onDefault(FXObject*, FXSelector sel, void*) override {
        if (FXSELTYPE(sel) == FXQBrowser::NotifyUpdate && FXSELID(sel) == 7) ++heard;
        return 1;
    }
    int heard = 0;
};

class SelectPageStage : public DaKit::DiskStage {
protected:
    // The wizard with the page of the description first and AfterPage next.
    Wizard* MakeWizard(FXQWizardPageDesc first) {
        auto* w = new Wizard(root_);
        windows_.push_back(w);
        keep(w);
        first.id = 1;
        first.title = FXString(u"Select");
        w->addPage(first);
        FXQWizardPageDesc after;
        after.id = 2;
        after.kind = WIZKIND_CLASS;
        after.pageClass = AfterPage::metaClassCell;
        after.title = FXString(u"After");
        w->addPage(after);
        return w;
    }
    // Runs the wizard modally; fn acts once it is shown.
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
    void next(Wizard* w) {
        clickOn(w->getNextButton());
        pump();
    }
    void back(Wizard* w) {
        clickOn(w->getBackButton());
        pump();
    }
    template <class Page>
    static Page* PageOf(Wizard* w) {
        return dynamic_cast<Page*>(w->getCurrentPage());
    }
    // The row element of an item in a list, or null.
    static FXQIconItem* RowOf(FXQIconList* list,
                              const std::function<bool(const FXQBrowserItem*)>& f) {
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                if (f(i->getItem())) return i;
        return nullptr;
    }
    // A click on an element of the list at an x within it (-1: the middle).
    void ClickElement(FXQIconList* list, FXQTerminal* element, int32_t x = -1) {
        ASSERT_NE(element, nullptr);
        list->makeVisible(element);
        pump();
        int64_t cx = 0, cy = 0;
        element->toContent(cx, cy);
        list->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        const int32_t px = sx + int32_t(cx) + (x < 0 ? element->getWidth() / 2 : x);
        const int32_t py = sy + int32_t(cy) + element->getHeight() / 2;
        motion(px, py);
        press(px, py);
        release(px, py);
        pump();
    }
    // A click on the check box of a row.
    void ClickCheck(FXQIconList* list, FXQIconItem* row) {
        const FXQRect r = list->columnRect(COLUMN_CHECK_ID);
        ClickElement(list, row, r.x + r.w / 2);
    }
    // A click that opens a message box: the events are queued, the answer
    // is armed, then the loop runs them (a watcher armed first would keep
    // the loop busy until the box is up).
    void ClickCheckAnswering(FXQIconList* list, FXQIconItem* row, const std::string& answer) {
        ASSERT_NE(row, nullptr);
        const FXQRect r = list->columnRect(COLUMN_CHECK_ID);
        int64_t cx = 0, cy = 0;
        row->toContent(cx, cy);
        list->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        QueueAnswering(sx + int32_t(cx) + r.x + r.w / 2, sy + int32_t(cy) + row->getHeight() / 2,
                       answer);
    }
    void ClickAnswering(FXWindow* w, const std::string& answer) {
        int32_t x = 0, y = 0;
        w->screenOrigin(x, y);
        QueueAnswering(x + w->getWidth() / 2, y + w->getHeight() / 2, answer);
    }
    void QueueAnswering(int32_t x, int32_t y, const std::string& answer) {
        queueClick(x, y);
        whenBoxShown([this, answer](FXQMessageBoxImpl* box) {
            boxes_.push_back(box);
            if (onBox_) onBox_(box);
            ClickButton(box, answer);
        });
        pump();
    }
    std::vector<FXQMessageBoxImpl*> boxes_;
    std::function<void(FXQMessageBoxImpl*)> onBox_;
    void ClickButton(FXQMessageBoxImpl* box, const std::string& caption) {
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext()) {
            std::string s;
            static_cast<FXLabel*>(c)->getText().str().toUTF8String(s);
            std::string plain;
            for (char ch : s)
                if (ch != '&') plain += ch;
            if (plain == caption) {
                clickOn(c);
                return;
            }
        }
        ADD_FAILURE() << "no button " << caption;
    }
    static bool Labelled(const FXQBrowserItem* item, const char* label) {
        DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(item);
        auto p = o ? Processor::QueryFrom<DaProcessor::Partition>(o)
                   : Processor::AutoRef<DaProcessor::Partition>();
        return p && Narrow(FXString(p->Label())) == label;
    }

    std::function<void()> action_;
    AppKit::Recorder watcher_;
};

// A 64 MiB MBR disk: ext2 "ROOT" (made apart, so dumpe2fs can read it, and
// copied in), a Lockzone and FAT "DATA".
constexpr const char* kSourceLayout =
    "label: dos\n"
    "start=2048, size=20480, type=83\n"
    "start=22528, size=8192, type=bc\n"
    "start=30720, size=16384, type=c\n";

struct Ext2Used {
    uint64_t usedBytes = 0;     // of the ext2 file system, by dumpe2fs
    uint64_t fatFreeBytes = 0;  // of the FAT file system, by mdir
};

// Makes the source disk; the ext2 file system's used bytes as dumpe2fs
// counts them. Empty when a tool is missing (the test was skipped).
std::string MakeSourceDisk(const std::string& name, Ext2Used* used) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.fat", "dumpe2fs", "dd", "mdir"}))
        return {};
    const std::string img = TestSupport::MakeImage(name, 64ull << 20);
    EXPECT_TRUE(TestSupport::Sfdisk(img, kSourceLayout));
    const std::string fs = TestSupport::MakeImage(name + ".ext2", 20480ull * 512);
    TestSupport::RunOutput({"mkfs.ext2", "-q", "-F", "-L", "ROOT", fs});
    const std::string dump = TestSupport::RunOutput({"dumpe2fs", "-h", fs});
    auto field = [&](const std::string& key) -> uint64_t {
        const size_t at = dump.find(key + ":");
        if (at == std::string::npos) return 0;
        return std::stoull(dump.substr(at + key.size() + 1));
    };
    const uint64_t blocks = field("Block count"), free = field("Free blocks"),
                   size = field("Block size");
    EXPECT_GT(blocks, 0u);
    if (used) used->usedBytes = (blocks - free) * size;
    TestSupport::RunOutput(
        {"dd", "if=" + fs, "of=" + img, "bs=512", "seek=2048", "conv=notrunc", "status=none"});
    TestSupport::RunOutput({"mkfs.fat", "-n", "QORVANE LZ", "--offset", "22528", img, "4096"});
    TestSupport::RunOutput({"mkfs.fat", "-n", "DATA", "--offset", "30720", img, "8192"});
    const std::string listing =
        TestSupport::RunOutput({"mdir", "-i", img + "@@" + std::to_string(30720ull * 512), "::"});
    const size_t at = listing.find(" bytes free");
    EXPECT_NE(at, std::string::npos) << listing;
    if (used && at != std::string::npos) {
        size_t from = listing.rfind('\n', at);
        from = from == std::string::npos ? 0 : from + 1;
        std::string digits;
        for (size_t i = from; i < at; ++i)
            if (listing[i] >= '0' && listing[i] <= '9') digits += listing[i];
        used->fatFreeBytes = std::stoull(digits);
    }
    return img;
}

using DaSelectPageIntegration = SelectPageStage;

TEST_F(DaSelectPageIntegration, ToolbarTotalAndTheFormerTarget) {
    Ext2Used used;
    const std::string img = MakeSourceDisk("wiz_select.img", &used);
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    for (bool withProperties : {false, true}) {
        SCOPED_TRACE(withProperties ? "with properties" : "without properties");
        FXQDaBrowser* browser = Browser();
        browser->setOptions(FXQBrowser::OptToggle);
        browser->clearSet(FXQBrowser::SetSelected, false);
        auto* processor = withProperties ? new PropertiesProcessor : nullptr;
        browser->setProcessor(processor);
        FormerTarget former;
        browser->setTarget(&former, 7);
        FXQWizardPageDesc d;
        d.kind = WIZKIND_CLASS;
        d.pageClass = FXQWizardDaSelectPage::metaClassCell;
        d.userData = Processor::RefPtr<Processor::RefObject>(new FXQWizardDaSelectPage::UserData(
            browser, FXQDaSelectFlag::kTotal | FXQDaSelectFlag::kLegend,
            FXString(u"Select the partitions.")));
        Wizard* w = MakeWizard(d);
        int32_t buttons = 0;
        std::string totalFree, totalFat, totalBoth;
        bool nextBefore = true, nextAfter = false;
        int heardWhileShown = 0;
        Run(w, [&] {
            auto* page = PageOf<FXQWizardDaSelectPage>(w);
            ASSERT_NE(page, nullptr);
            for (FXWindow* c = page->getToolbar()->getFirst(); c; c = c->getNext())
                buttons += dynamic_cast<FXQExplorerButton*>(c) != nullptr;
            nextBefore = w->getNextButton()->isEnabled();
            FXQDaPartitionList* list = page->getList();
            list->setViewMode(FXQIconList::Details, true);
            pump();
            // A free region alone: nothing used.
            ClickElement(list, RowOf(list, [](const FXQBrowserItem* i) {
                             return FXQDaBrowser::isFreeSpace(i);
                         }));
            totalFree = Narrow(page->getTotalLabel()->getText());
            ClickElement(list,
                         RowOf(list, [](const FXQBrowserItem* i) { return Labelled(i, "DATA"); }));
            totalFat = Narrow(page->getTotalLabel()->getText());
            // The layer knows no free space of ext2: its whole size counts.
            ClickElement(list,
                         RowOf(list, [](const FXQBrowserItem* i) { return Labelled(i, "ROOT"); }));
            totalBoth = Narrow(page->getTotalLabel()->getText());
            nextAfter = w->getNextButton()->isEnabled();
            heardWhileShown = former.heard;
            EXPECT_EQ(browser->getTarget(), page);
            EXPECT_TRUE(WidgetKit::MatchesReference(
                withProperties ? "select_page_properties" : "select_page", grab(w)));
            if (withProperties) {
                FXWindow* last = page->getToolbar()->getLast();
                ASSERT_NE(last, nullptr);
                clickOn(last);
                pump();
                EXPECT_EQ(processor->ran, 1) << "the properties command reached the processor";
            }
            next(w);
            EXPECT_NE(PageOf<AfterPage>(w), nullptr);
            EXPECT_EQ(browser->getTarget(), &former) << "leaving gave the target back";
            EXPECT_EQ(browser->getTargetId(), 7u);
            w->handleMessage(w, FXSEL(MsgCommand, WizCmdCancel), nullptr);
        });
        EXPECT_EQ(buttons, withProperties ? 3 : 2);
        EXPECT_FALSE(nextBefore) << "nothing picked yet";
        EXPECT_TRUE(nextAfter);
        EXPECT_EQ(totalFree, Size(0.0));
        const double fatUsed = 16384.0 * 512 - double(used.fatFreeBytes);
        EXPECT_EQ(totalFat, Size(fatUsed)) << "mdir: " << used.fatFreeBytes << " bytes free";
        EXPECT_EQ(totalBoth, Size(fatUsed + 20480.0 * 512));
        EXPECT_GE(heardWhileShown, 2) << "every change reached the former target";
        browser->setTarget(nullptr, 0);
        browser->setProcessor(nullptr);
        drop(windows_.back());
        windows_.pop_back();
        pump();
    }
}

}  // namespace

namespace {

class BackupSourceIntegration : public SelectPageStage {
protected:
    // The source page over the browser, grouped by disk with group check
    // boxes and the total row.
    Wizard* SourceWizard() {
        FXQWizardPageDesc d;
        FXQBackupSelectPage::describe(d, Browser(),
                                      FXQDaSelectFlag::kTotal | FXQDaSelectFlag::kGroupChecks |
                                          FXQBackupSelectFlag::kGroupByDisk,
                                      FXString(u"Choose what to image."));
        return MakeWizard(d);
    }
    static FXQIconGroup* GroupOf(FXQIconList* list, size_t index) {
        size_t n = 0;
        for (FXQTerminal* t : list->root().children())
            if (auto* g = dynamic_cast<FXQIconGroup*>(t))
                if (n++ == index) return g;
        return nullptr;
    }
    void ClickGroupCheck(FXQIconList* list, FXQIconGroup* group) {
        ASSERT_NE(group, nullptr);
        const FXQRect r = group->checkRect();
        int64_t cx = 0, cy = 0;
        group->toContent(cx, cy);
        list->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        const int32_t px = sx + int32_t(cx) + r.x + r.w / 2;
        const int32_t py = sy + int32_t(cy) + r.y + r.h / 2;
        if (group->hasCheckBox()) {
            EXPECT_EQ(group->hitPart(r.x + r.w / 2, r.y + r.h / 2), FXQIconGroup::CheckBox)
                << "the click lands on the box, not beside it on the band";
        }
        motion(px, py);
        press(px, py);
        release(px, py);
        pump();
    }
    FXQIconItem* Row(FXQIconList* list, const char* label) {
        return RowOf(list, [label](const FXQBrowserItem* i) { return Labelled(i, label); });
    }
    int32_t Check(const FXQBrowserItem* item) { return Browser()->getCheckState(item); }
};

TEST_F(BackupSourceIntegration, DiskAndPartitionsMarkTogetherAndTheLockzoneAsks) {
    const std::string img = MakeSourceDisk("wiz_source.img", nullptr);
    if (img.empty()) return;
    const std::string blank = TestSupport::MakeImage("wiz_source_blank.img", 16ull << 20);
    ASSERT_TRUE(Open({img, blank}));
    Wizard* w = SourceWizard();
    Run(w, [&] {
        auto* page = PageOf<FXQBackupSelectPage>(w);
        ASSERT_NE(page, nullptr);
        FXQDaPartitionList* list = page->getList();
        pump();
        EXPECT_TRUE(Browser()->isSetEmpty(FXQBrowser::SetChecked))
            << "no partition of the images is at / or has the letter C";
        EXPECT_FALSE(w->getNextButton()->isEnabled());
        FXQIconGroup* disk = GroupOf(list, 0);
        FXQIconGroup* empty = GroupOf(list, 1);
        ASSERT_NE(disk, nullptr);
        ASSERT_NE(empty, nullptr);
        ASSERT_NE(empty->getItem(), nullptr);
        EXPECT_FALSE(Browser()->isEnabled(empty->getItem()))
            << "a disk without partitions cannot be chosen";
        ClickGroupCheck(list, empty);
        EXPECT_EQ(Check(empty->getItem()), 0);

        // Every usable partition marked: the disk is marked; the Lockzone
        // is not needed for that.
        ClickCheck(list, Row(list, "ROOT"));
        EXPECT_EQ(Check(disk->getItem()), 0);
        ClickCheck(list, Row(list, "DATA"));
        EXPECT_EQ(Check(disk->getItem()), 1);
        EXPECT_EQ(disk->getCheck(), 1) << "the disk's box follows";
        EXPECT_TRUE(w->getNextButton()->isEnabled());
        // One unmarked: the disk is unmarked, the other stays.
        ClickCheck(list, Row(list, "DATA"));
        EXPECT_EQ(Check(disk->getItem()), 0);
        EXPECT_EQ(Check(Row(list, "ROOT")->getItem()), 1);
        EXPECT_EQ(Check(Row(list, "DATA")->getItem()), 0);

        // The Lockzone asks; No leaves it unmarked, Yes marks it.
        FXQIconItem* lockzone =
            RowOf(list, [](const FXQBrowserItem* i) { return FXQDaBrowser::isLockzone(i); });
        ASSERT_NE(lockzone, nullptr);
        onBox_ = [&](FXQMessageBoxImpl* box) {
            EXPECT_TRUE(WidgetKit::MatchesReference("source_page_lockzone", grab(box)));
        };
        ClickCheckAnswering(list, lockzone, "No");
        onBox_ = nullptr;
        EXPECT_EQ(boxes_.size(), 1u) << "the Lockzone asked";
        EXPECT_EQ(Check(lockzone->getItem()), 0);
        ClickCheckAnswering(list, lockzone, "Yes");
        EXPECT_EQ(boxes_.size(), 2u);
        EXPECT_EQ(Check(lockzone->getItem()), 1);

        // The disk's box marks its usable partitions.
        ClickGroupCheck(list, disk);
        EXPECT_EQ(Check(disk->getItem()), 1);
        EXPECT_EQ(Check(Row(list, "DATA")->getItem()), 1);
        EXPECT_EQ(Check(Row(list, "ROOT")->getItem()), 1);
        for (FXQBrowserItem* i : Browser()->copySet(FXQBrowser::SetChecked)) {
            EXPECT_FALSE(FXQDaBrowser::isFreeSpace(i)) << "free space is never marked";
            delete i;
        }
        EXPECT_TRUE(WidgetKit::MatchesReference("source_page_marked", grab(w)));
        ClickGroupCheck(list, disk);
        EXPECT_EQ(Check(Row(list, "DATA")->getItem()), 0);
        EXPECT_EQ(Check(Row(list, "ROOT")->getItem()), 0);
        w->handleMessage(w, FXSEL(MsgCommand, WizCmdCancel), nullptr);
    });
}

// An unmounted partition with the letter C is the running system's: it is
// marked each time the page is shown with nothing marked (also after the
// person unmarked everything and came back), alone, without its disk.
TEST_F(BackupSourceIntegration, LetterCPartitionIsPreMarkedWheneverNothingIsMarked) {
    const std::string img = MakeSourceDisk("wiz_source_letter.img", nullptr);
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    // The layer's letter of "DATA", the disk's third partition.
    da_set_param(DaParam::kDiskNum, 1);
    std::vector<uint32_t> ids;
    da_set_param(DaParam::kId, 0);
    for (int guard = 0; guard < 100; ++guard) {
        da_set_param(DaParam::kNextDisk, 0);
        if (!da_get_param(DaParam::kHolder)) break;
        if (da_get_param(DaParam::kIsPartition))
            ids.push_back(uint32_t(da_get_param(DaParam::kId)));
    }
    ASSERT_EQ(ids.size(), 3u);
    da_set_param(DaParam::kId, ids[2]);
    da_set_param(DaParam::kLetter, 'C');
    ASSERT_EQ(da_get_param(DaParam::kError), 0u);
    da_set_param(DaParam::kHolder, 0);

    // A page before the source page, so that it can be shown again.
    auto* w = new Wizard(root_);
    windows_.push_back(w);
    keep(w);
    FXQWizardPageDesc before;
    before.id = 1;
    before.kind = WIZKIND_CLASS;
    before.pageClass = AfterPage::metaClassCell;
    before.title = FXString(u"Before");
    w->addPage(before);
    FXQWizardPageDesc source;
    FXQBackupSelectPage::describe(
        source, Browser(),
        FXQDaSelectFlag::kTotal | FXQDaSelectFlag::kGroupChecks | FXQBackupSelectFlag::kGroupByDisk,
        FXString(u"Choose what to image."));
    source.id = 2;
    source.title = FXString(u"Select");
    w->addPage(source);
    Run(w, [&] {
        for (const char* visit : {"first", "again after unmarking"}) {
            SCOPED_TRACE(visit);
            next(w);
            auto* page = PageOf<FXQBackupSelectPage>(w);
            ASSERT_NE(page, nullptr);
            FXQDaPartitionList* list = page->getList();
            pump();
            FXQIconItem* data = Row(list, "DATA");
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(Check(data->getItem()), 1) << "the letter C partition is pre-marked";
            EXPECT_EQ(Check(Row(list, "ROOT")->getItem()), 0);
            FXQIconGroup* disk = GroupOf(list, 0);
            ASSERT_NE(disk, nullptr);
            EXPECT_EQ(Check(disk->getItem()), 0) << "ROOT is not marked, so the disk is not";
            EXPECT_TRUE(w->getNextButton()->isEnabled());
            ClickCheck(list, data);
            EXPECT_TRUE(Browser()->isSetEmpty(FXQBrowser::SetChecked));
            EXPECT_FALSE(w->getNextButton()->isEnabled());
            back(w);
        }
        w->handleMessage(w, FXSEL(MsgCommand, WizCmdCancel), nullptr);
    });
}

// A partition whose file system the layer finds damaged asks before the
// page is left: No keeps the page, Yes goes on.
TEST_F(BackupSourceIntegration, PartitionWithErrorsAsksBeforeLeaving) {
    if (!TestSupport::RequireTools({"debugfs", "e2fsck"})) return;
    const std::string img = MakeSourceDisk("wiz_source_errors.img", nullptr);
    if (img.empty()) return;
    // Damaged inside the disk image's copy: the ext2 file system made apart.
    const std::string fs = TestSupport::MakeImage("wiz_source_errors.ext2", 20480ull * 512);
    TestSupport::RunOutput({"mkfs.ext2", "-q", "-F", "-L", "ROOT", fs});
    // The first block bitmap points past the end, the root inode cleared.
    TestSupport::RunTool({"debugfs", "-w", "-f", "-", fs},
                         "set_bg 0 block_bitmap 999999\nclri <2>\n");
    ASSERT_NE(TestSupport::ToolStatus({"e2fsck", "-fn", fs}), 0) << "e2fsck finds the damage";
    TestSupport::RunOutput(
        {"dd", "if=" + fs, "of=" + img, "bs=512", "seek=2048", "conv=notrunc", "status=none"});
    ASSERT_TRUE(Open({img}));
    Wizard* w = SourceWizard();
    int asked = 0;
    bool stayed = false, left = false, leftQuietly = false;
    Run(w, [&] {
        auto* page = PageOf<FXQBackupSelectPage>(w);
        ASSERT_NE(page, nullptr);
        FXQDaPartitionList* list = page->getList();
        // Without the damaged partition the page is left without a question.
        ClickCheck(list, Row(list, "DATA"));
        next(w);
        leftQuietly = PageOf<AfterPage>(w) != nullptr;
        back(w);
        page = PageOf<FXQBackupSelectPage>(w);
        ASSERT_NE(page, nullptr);
        list = page->getList();
        pump();
        ClickCheck(list, Row(list, "ROOT"));
        ClickAnswering(w->getNextButton(), "No");
        stayed = PageOf<FXQBackupSelectPage>(w) != nullptr;
        ClickAnswering(w->getNextButton(), "Yes");
        left = PageOf<AfterPage>(w) != nullptr;
        asked = int(boxes_.size());
        w->handleMessage(w, FXSEL(MsgCommand, WizCmdCancel), nullptr);
    });
    EXPECT_TRUE(leftQuietly);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(left);
}

}  // namespace
