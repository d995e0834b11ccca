// The backup-server archive list over a collection of server records:
// groups by kind, one row per creation time, an empty list without a
// server, and texts from the server shown as typed. Rows are chosen by
// clicks on the stand-in screen and the list is pictured.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_simple_list.h"
#include "fox_supp/fxq_text_view.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/pits/fxq_backup_server_pits_list.h"
#include "products/imager/pits/pit_texts.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/tests/kit/app_kit.h"

namespace {

using DaKit::Narrow;

FXQServerArchiveRecord Record(uint32_t kind, uint32_t created, uint8_t tag, const char16_t* who,
                              const char16_t* what, uint32_t mode = 0) {
    FXQServerArchiveRecord r;
    r.computer = FXString(who);
    r.kind = kind;
    r.created = created;
    r.id[0] = tag;
    r.id[15] = 0xA5;
    r.mode = mode;
    r.description = FXString(what);
    return r;
}

class ServerPitsList : public DaKit::DiskStage {
protected:
    FXQBackupServerPitsList* Show(FXQWizardBackupServerPitsList& item, AppKit::Recorder& target) {
        auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        item.createWidget(top, &target, 6);
        top->create();
        place(top, 0, 0, 620, 300);
        pump();
        return item.list();
    }
    static std::vector<std::string> Texts(FXQSimpleList* list) {
        std::vector<std::string> out;
        for (FXQIconItem* r = list->firstItem(); r; r = list->nextItem())
            out.push_back(Narrow(r->getColumnText(0)));
        return out;
    }
    static std::string Plain(FXQTextView* view) {
        return Processor::String(view->textLayout().text().c_str()).ToUtf8();
    }
    void ClickRow(FXQSimpleList* l, FXQIconItem* r) {
        int64_t x = 0, y = 0;
        r->toContent(x, y);
        l->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        l->screenOrigin(sx, sy);
        const int32_t px = int32_t(sx + x + 40), py = int32_t(sy + y + r->getHeight() / 2);
        motion(px, py);
        press(px, py);
        release(px, py);
        pump();
    }
    std::vector<FXQServerArchiveRecord> Records() {
        return {
            Record(0, 1800000000u, 1, u"<bold>pc</bold>", u"image <a href=\"x\">one</a>"),
            Record(0, 1800000000u, 2, u"twin", u"same time as the first"),
            Record(1, 1800003600u, 3, u"files", u"", 1),
            Record(7, 0xF0000000u, 4, u"both", u"odd kind", 2),
        };
    }
};

TEST_F(ServerPitsList, KindsGroupTheRecordsAndEqualTimesAreListedOnce) {
    uint8_t page[16] = {};
    FXQWizardBackupServerPitsList item(&page, nullptr, 5, Records(), 0);
    AppKit::Recorder target;
    FXQBackupServerPitsList* list = Show(item, target);
    const std::vector<std::string> rows = Texts(list->listView());
    // Images: the first of the twins and the odd kind; files: the file
    // backup and the odd kind.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[1].find("2097"), std::string::npos) << rows[1];
    EXPECT_NE(rows[3].find("2097"), std::string::npos) << rows[3];
    EXPECT_EQ(rows[0], Narrow(FXQPitDateText32(1800000000u)));
    EXPECT_EQ(rows[2], Narrow(FXQPitDateText32(1800003600u)));
    EXPECT_FALSE(item.readValue(nullptr)) << "nothing chosen yet";

    // Clicks choose the odd kind, then the first image: the server's texts
    // show as typed.
    FXQIconItem* first = list->listView()->firstItem();
    ASSERT_NE(first, nullptr);
    FXQIconItem* second = list->listView()->nextItem();
    ASSERT_NE(second, nullptr);
    ClickRow(list->listView(), second);
    EXPECT_NE(Plain(list->descriptionView()).find("odd kind"), std::string::npos);
    ClickRow(list->listView(), first);
    const std::string text = Plain(list->descriptionView());
    EXPECT_NE(text.find("Computer name: <bold>pc</bold>\n"), std::string::npos) << text;
    // The comment follows on the line after the mode, with no empty line.
    EXPECT_NE(text.find("Mode: Full\nimage <a href=\"x\">one</a>"), std::string::npos) << text;
    EXPECT_EQ(text.find("twin"), std::string::npos) << "the twin is not listed";
    EXPECT_FALSE(list->graphFrame()->shown()) << "no preview of a server's archive";
    EXPECT_TRUE(item.readValue(nullptr));
    EXPECT_EQ(page[0], 1);
    EXPECT_FALSE(item.readValue(nullptr));
    EXPECT_TRUE(WidgetKit::MatchesReference("server_pits_list_first", grab(list)));

    // Choosing by identifier: the file backup; the same again tells no one.
    const size_t before = target.received.size();
    uint8_t files[16] = {};
    files[0] = 3;
    files[15] = 0xA5;
    list->select(files);
    list->select(files);
    EXPECT_EQ(target.received.size(), before + 1);
    const std::string described = Plain(list->descriptionView());
    EXPECT_NE(described.find("Mode: Incremental"), std::string::npos) << described;
    EXPECT_NE(described.find("No description is available for this backup archive."),
              std::string::npos);
}

TEST_F(ServerPitsList, WithoutAServerNothingIsListed) {
    uint8_t page[16] = {1};
    FXQWizardBackupServerPitsList item(&page, nullptr, 0, Records(), 0);
    AppKit::Recorder target;
    FXQBackupServerPitsList* list = Show(item, target);
    EXPECT_TRUE(Texts(list->listView()).empty());
    EXPECT_FALSE(item.readValue(nullptr));
    uint8_t id[16];
    EXPECT_FALSE(list->selected(id));
    // And with a server but an empty collection, as the program runs it.
    FXQWizardBackupServerPitsList empty(&page, nullptr, 5, {}, 0);
    EXPECT_TRUE(Texts(Show(empty, target)->listView()).empty());
}

// The title above the description is the chosen location's: its text and
// its picture, as the location browser gives them; with no location chosen
// it stays empty.
TEST_F(ServerPitsList, TheTitleShowsTheChosenLocation) {
    TestSupport::TempDir dir;
    std::filesystem::create_directories(dir.File("server"));
    posix_dir places(dir.Path());
    FXQBrowserRef locations(new FXQFileBrowser(&places, qapp_));
    uint8_t page[16] = {};
    AppKit::Recorder target;
    FXQWizardBackupServerPitsList none(&page, locations.get(), 5, {}, 0);
    FXLabel* empty = Show(none, target)->titleLabel();
    EXPECT_TRUE(empty->getText().empty());
    EXPECT_EQ(empty->getIcon(), nullptr);

    FXQFileBrowserItem chosen(&places, FXString(u"server"), false);
    locations->setCurrentItem(&chosen, false);
    const FXQBrowserItem* current = locations->getCurrentItem();
    ASSERT_NE(current, nullptr);
    FXIcon* icon = locations->getItemIcon(current, 0);
    ASSERT_NE(icon, nullptr) << "a folder has a picture in the file browser";
    FXQWizardBackupServerPitsList item(&page, locations.get(), 5, {}, 0);
    FXLabel* title = Show(item, target)->titleLabel();
    EXPECT_EQ(Narrow(title->getText()), Narrow(locations->getItemText(current)));
    EXPECT_EQ(title->getIcon(), static_cast<FXImage*>(icon));
}

// The server's computer names and comments go through the catalogue's
// formatting, not the description routine alone: hostile ones still show
// as typed, the protection's quote character dropped.
TEST_F(ServerPitsList, HostileServerTextsShowAsTyped) {
    std::u16string big(65536, u'<');
    big[1] = u'\uF800';
    big[2] = u'&';
    struct Case {
        const char* what;
        std::u16string text;
    };
    const Case cases[] = {
        {"mark-up tags", u"<bold>x</bold> <a href=\"verb\">y</a>"},
        {"the protection's quote character", u"a\uF800<bold>b</bold>\uF800c"},
        {"64 KiB of tag openers", big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string typed;
        for (char16_t u : c.text)
            if (u != u'\uF800') typed += u;
        uint8_t page[16] = {};
        FXQWizardBackupServerPitsList item(
            &page, nullptr, 5, {Record(0, 0xF0000000u, 9, c.text.c_str(), c.text.c_str())}, 0);
        AppKit::Recorder target;
        FXQBackupServerPitsList* list = Show(item, target);
        uint8_t id[16] = {9};
        id[15] = 0xA5;
        list->select(id);
        pump();
        const std::u16string shown = list->descriptionView()->textLayout().text();
        const std::u16string name = u"Computer name: " + typed + u"\n";
        const std::u16string comment = u"Mode: Full\n" + typed;
        EXPECT_EQ(shown.compare(0, name.size(), name), 0)
            << Processor::String(shown.substr(0, 80).c_str()).ToUtf8();
        EXPECT_TRUE(shown.size() >= comment.size() &&
                    shown.compare(shown.size() - comment.size(), comment.size(), comment) == 0)
            << shown.size() << " units shown";
        EXPECT_NE(Narrow(FXString(shown.c_str())).find("2097"), std::string::npos);
    }
}

}  // namespace
