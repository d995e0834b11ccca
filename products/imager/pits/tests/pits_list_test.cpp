// The point-in-time list over a real archive: a disk made by sfdisk and
// mke2fs -d, backed up by the image tool's scripts as a full image, an
// incremental and a differential one. The rows are chosen by clicks and
// keys on the stand-in screen; the graph of each point is judged against
// sfdisk's own listing of the source disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_icon_list.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/backup/archive_state.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/pits/fxq_pits_browser.h"
#include "products/imager/pits/fxq_pits_list.h"
#include "products/imager/pits/pit_texts.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/tests/kit/app_kit.h"

namespace {

using DaKit::Narrow;
using Processor::String;

constexpr uint64_t kStart = 2048, kSectors = 20480;

std::string XmlText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

class PitsListIntegration : public DaKit::DiskStage {
protected:
    void beforeCreate() override {
        disk_ = dir_.File("source.img");
        TestSupport::MakeImageFile(disk_, 16u << 20);
        da_use_emulated_images({disk_});
    }
    void SetUp() override {
        DaKit::DiskStage::SetUp();
        da_set_param(DaParam::kOpenEmulated, 0);
    }
    // The ext2 volume of the source filled afresh from a folder holding
    // the file.
    bool Fill(const std::string& file) {
        const std::string tree = dir_.File("tree-" + file);
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/" + file) << "kept in " << file << "\n";
        return TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, "-E",
                                     "offset=" + std::to_string(kStart * 512), disk_,
                                     std::to_string(kSectors / 2) + "k"})
                   .status == 0;
    }
    // A new table by sfdisk with an ext2 volume made in its second entry.
    bool Repartition(const std::string& entries, uint64_t start, uint64_t sectors) {
        return TestSupport::Sfdisk(disk_, "label: dos\n" + entries) &&
               TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-E",
                                     "offset=" + std::to_string(start * 512), disk_,
                                     std::to_string(sectors / 2) + "k"})
                       .status == 0;
    }
    // One backup of the disk into the archive by the image tool's script;
    // the layout sfdisk reads at that moment is kept as the point's.
    bool BackUp(const std::string& mode, const std::string& description) {
        layouts_.push_back(TestSupport::SfdiskEntries(disk_));
        const std::string script = dir_.Write(
            "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                              archive_ + "</file></archive><options description=\"" +
                              XmlText(description) + "\"" + mode + "/></backup>\n");
        const Platform::RunResult r =
            TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", disk_});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }
    // The source disk and its archive of three points in time; false when
    // a tool is missing (the test is then skipped).
    bool MakeArchive() {
        if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return false;
        archive_ = dir_.File("chain.tib");
        EXPECT_TRUE(TestSupport::Sfdisk(disk_, "label: dos\nstart=2048, size=20480, type=83\n"));
        // Each point records another layout: a second partition comes in
        // before the incremental and shrinks before the differential.
        const std::string first = "start=2048, size=20480, type=83\n";
        const bool made = Fill("one") && BackUp("", "first <bold>bold</bold> \xEF\xA0\x80 end") &&
                          Repartition(first + "start=22528, size=8192, type=83\n", 22528, 8192) &&
                          Fill("two") && BackUp(" incremental=\"on\"", "second") &&
                          Repartition(first + "start=22528, size=6144, type=83\n", 22528, 6144) &&
                          Fill("three") && BackUp(" differential=\"true\"", "third");
        EXPECT_TRUE(made);
        return made;
    }
    static std::vector<FXQIconItem*> Rows(FXQIconList* list) {
        std::vector<FXQIconItem*> out;
        std::vector<FXQTerminal*> todo(list->root().children().begin(),
                                       list->root().children().end());
        for (size_t i = 0; i < todo.size(); ++i) {
            if (auto* r = dynamic_cast<FXQIconItem*>(todo[i])) out.push_back(r);
            if (auto* c = dynamic_cast<FXQContainer*>(todo[i]))
                todo.insert(todo.begin() + long(i) + 1, c->children().begin(), c->children().end());
        }
        return out;
    }
    void ClickRow(FXQIconList* list, FXQIconItem* row) {
        int64_t x = 0, y = 0;
        row->toContent(x, y);
        list->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        const int32_t px = int32_t(sx + x + 30), py = int32_t(sy + y + row->getHeight() / 2);
        motion(px, py);
        press(px, py);
        release(px, py);
        pump();
    }
    static std::string Plain(FXQTextView* view) {
        return String(view->textLayout().text().c_str()).ToUtf8();
    }
    // The partitions the graph shows, as (first sector, sectors).
    static std::vector<std::pair<uint64_t, uint64_t>> Shown(FXQDaGraphView* view) {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (FXQDaGraphHolderItem* b : Blocks(view))
            if (b->facts().isPartition) out.emplace_back(b->facts().first, b->facts().size);
        return out;
    }
    // The wizard item's list in a window on the screen.
    FXQPitsList* Show(FXQWizardPitsList& item, AppKit::Recorder& target) {
        auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        FXWindow* w = item.createWidget(top, &target, 7);
        w->setLayoutHints(HINT_FILL_X | HINT_FILL_Y);
        top->create();
        place(top, 0, 0, 620, 400);
        pump();
        return item.list();
    }

    std::string disk_, archive_;
    // sfdisk's listing of the source at each point, in archive order.
    std::vector<std::vector<TestSupport::DumpEntry>> layouts_;
    TestSupport::TempDir dir_;
};

TEST_F(PitsListIntegration, ThreePointsInArchiveOrderEachReRootingTheGraph) {
    if (!MakeArchive()) return;
    posix_dir folder(dir_.Path());
    Tessarin::TsImageArchive archive;
    ASSERT_TRUE(archive.OpenArchiveFile(String(u"chain.tib"), &folder));
    ASSERT_EQ(archive.OpenForReading(), DaProcessor::kOpened);

    uint8_t page[16] = {};
    FXQWizardPitsList item(&page, nullptr, &archive, 0xC00);
    AppKit::Recorder target;
    FXQPitsList* list = Show(item, target);
    ASSERT_NE(list, nullptr);
    item.showValue();
    pump();
    EXPECT_EQ(list->pitsBrowser()->getCurrentItem(), nullptr)
        << "an all-zero identifier chooses no point";
    EXPECT_FALSE(item.readValue(nullptr)) << "nothing chosen, nothing changed";

    const std::vector<FXQIconItem*> rows = Rows(list->listView());
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(layouts_.size(), 3u);
    const char* modes[] = {"Mode: Full", "Mode: Incremental", "Mode: Differential"};
    std::vector<std::vector<uint8_t>> ids;
    int64_t last = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto* pitItem = dynamic_cast<const FXQPitItem*>(rows[i]->getItem());
        ASSERT_NE(pitItem, nullptr);
        EXPECT_GE(pitItem->pitTime(), last) << "archive order";
        last = pitItem->pitTime();
        EXPECT_EQ(Narrow(rows[i]->getColumnText(0)), Narrow(pitItem->text(0)));
        const size_t before = target.received.size();
        ClickRow(list->listView(), rows[i]);
        ASSERT_EQ(target.received.size(), before + 1) << "one change message per change";
        EXPECT_EQ(target.received.back().type, uint32_t(MsgChanged));
        EXPECT_EQ(target.received.back().id, 7u);
        const std::string text = Plain(list->descriptionView());
        EXPECT_NE(text.find(modes[i]), std::string::npos) << text;
        EXPECT_NE(text.find("Archive creation time: " + Narrow(FXQPitDateText(last))),
                  std::string::npos)
            << text;
        // The graph shows the disks of that point: the layout sfdisk read
        // from the source when it was backed up.
        EXPECT_TRUE(list->graphFrame()->shown());
        EXPECT_EQ(list->graphView()->root().children().size(), 1u)
            << "one line: the disk of that point, not those of the others";
        auto shown = Shown(list->graphView());
        std::sort(shown.begin(), shown.end());
        std::vector<std::pair<uint64_t, uint64_t>> expected;
        for (const TestSupport::DumpEntry& e : layouts_[i]) expected.emplace_back(e.start, e.size);
        EXPECT_EQ(shown, expected);
        // The chosen point went to the archive and to the page, once.
        EXPECT_TRUE(item.readValue(nullptr));
        EXPECT_FALSE(item.readValue(nullptr)) << "the same point a second time";
        EXPECT_EQ(std::memcmp(page, archive.PitId(), 16), 0);
        ids.emplace_back(page, page + 16);
        // The same row again is no change.
        ClickRow(list->listView(), rows[i]);
        EXPECT_EQ(target.received.size(), before + 1);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);

    // The comments: stored mark-up shows as typed; the protection's own
    // quote character is dropped and cannot end the plain run.
    ClickRow(list->listView(), rows[0]);
    EXPECT_NE(Plain(list->descriptionView()).find("first <bold>bold</bold>  end"),
              std::string::npos)
        << Plain(list->descriptionView());
    ClickRow(list->listView(), rows[1]);
    EXPECT_NE(Plain(list->descriptionView()).find("\n\nsecond"), std::string::npos);
    // Keys move the choice too.
    key(FXKeys::Down);
    pump();
    EXPECT_NE(Plain(list->descriptionView()).find("third"), std::string::npos);
    EXPECT_TRUE(WidgetKit::MatchesReference("pits_list_point_graph", grab(list->graphView())));

    // A page that holds the second point opens on it.
    std::memcpy(page, ids[1].data(), 16);
    ASSERT_TRUE(archive.SelectPit(page));
    item.showValue();
    pump();
    const auto* current = dynamic_cast<const FXQPitItem*>(list->pitsBrowser()->getCurrentItem());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(std::memcmp(current->pit()->GetPitId(), ids[1].data(), 16), 0);
    EXPECT_FALSE(item.readValue(nullptr));
}

TEST_F(PitsListIntegration, PitItemsOfTwoWalksAreTheSameAndFindPitMissesAnAbsentNumber) {
    if (!MakeArchive()) return;
    posix_dir folder(dir_.Path());
    Tessarin::TsImageArchive archive;
    ASSERT_TRUE(archive.OpenArchiveFile(String(u"chain.tib"), &folder));
    ASSERT_EQ(archive.OpenForReading(), DaProcessor::kOpened);
    FXQBrowserRef keep(new FXQPitsBrowser(qapp_));
    auto* browser = static_cast<FXQPitsBrowser*>(keep.get());
    FXQPitItem root(&archive);
    browser->setRoot(&root);
    std::vector<std::unique_ptr<FXQBrowserItem>> first, second;
    for (auto* walk : {&first, &second}) {
        std::unique_ptr<FXQBrowser::iterator> it(browser->createChildIterator(nullptr, 1));
        ASSERT_TRUE(it);
        for (; it->hasMore(); it->next()) walk->emplace_back(it->current()->clone());
    }
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            EXPECT_EQ(first[i]->getRelation(second[j].get()), i == j ? 1 : 0) << i << " " << j;
    for (const auto& p : first) {
        const auto* pit = static_cast<const FXQPitItem*>(p.get());
        EXPECT_TRUE(browser->itemTip(pit).empty()) << "pits give no tip";
        std::unique_ptr<FXQPitItem> found(browser->findPit(pit->pit()->GetPitHandle()));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->getRelation(pit), 1);
    }
    EXPECT_EQ(Narrow(browser->itemDescription(first[1].get())), "second");
    EXPECT_EQ(Narrow(browser->itemDescription(first[2].get())), "third");
    // A view reaches the same texts through the browser's own text calls.
    FXQBrowser* asked = browser;
    for (const auto& p : first) {
        EXPECT_EQ(Narrow(asked->getDisplayText(p.get())), Narrow(browser->itemName(p.get())));
        EXPECT_FALSE(asked->getDisplayText(p.get()).empty());
    }
    // The comment comes from the archive: protected as plain text.
    EXPECT_EQ(Narrow(asked->getTypeText(first[1].get())),
              Narrow(FXQBrowser::plainInMarkup(FXString(u"second"))));
    EXPECT_EQ(browser->findPit(1000), nullptr);
}

// The texts of the lists, without an archive: stored times past 2038 and
// hostile comments laid out in a text view.
class PitTexts : public DaKit::DiskStage {};

TEST_F(PitTexts, TimesPast2038AndCommentsShowAsStored) {
    const std::string late = Narrow(FXQPitDateText32(0xF0000000u));
    EXPECT_NE(late.find("2097"), std::string::npos) << late;
    const std::string early = Narrow(FXQPitDateText32(0));
    EXPECT_NE(early.find("1970"), std::string::npos) << early;
    const std::string none = Narrow(FXQPitDescription(FXString(u"then"), 0, FXString()));
    EXPECT_NE(none.find("<bold>Mode:</bold> Full\n\nNo description is available for this backup "
                        "archive."),
              std::string::npos)
        << none;

    struct Case {
        const char* what;
        std::u16string comment;
    };
    std::u16string big(65536, u'<');
    big[1] = u'\uF800';
    big[2] = u'&';
    const Case cases[] = {
        {"mark-up tags", u"<bold>x</bold> <a href=\"verb\">y</a>"},
        // The protection's own quote character cannot end the protected
        // run early: it is dropped, and what follows stays text.
        {"the protection's quote character", u"a\uF800<bold>b</bold>\uF800c"},
        {"64 KiB of tag openers", big},
    };
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* view = new FXQTextView(top, nullptr, 0, HINT_FILL_X | HINT_FILL_Y);
    top->create();
    place(top, 0, 0, 400, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->setText(FXQPitDescription(FXString(u"then"), 2, FXString(c.comment.c_str())));
        pump();
        const std::u16string shown = view->textLayout().text();
        std::u16string typed;
        for (char16_t u : c.comment)
            if (u != u'\uF800') typed += u;
        const std::u16string expected =
            u"Archive creation time: then\nMode: Differential\n\n" + typed;
        // Compared whole, told briefly: the long case would flood the log.
        EXPECT_TRUE(shown == expected)
            << shown.size() << " units shown of " << expected.size() << "; starts "
            << String(shown.substr(0, 80).c_str()).ToUtf8();
    }
}

}  // namespace
