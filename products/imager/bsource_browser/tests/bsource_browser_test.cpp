// The backup source browser over folders made on disk: the swap and
// hibernation names that may not be ticked, folders reached twice as one
// item, and credentials found for a file through the item nearest above.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_backup_preview.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_file_dir_preview.h"
#include "fox_supp/fxq_history_field.h"
#include "fox_supp/fxq_logon_selector.h"
#include "fox_supp/fxq_preview.h"
#include "fox_supp/tests/q_stage.h"
#include "products/imager/bsource_browser/bsource_browser.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_text_field.h"

namespace {

std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

class BackupSource : public QKit::Stage {
protected:
    BackupSource() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        QKit::Stage::SetUp();
        top_ = dir_.File("top");
        std::filesystem::create_directories(top_ + "/share/inner");
        for (const char* f :
             {"pagefile.sys", "PageFile.SYS", "win386.swp", "hiberfil.sys.old", "notes.txt"})
            std::ofstream(top_ + "/share/" + f) << "x";
        std::ofstream(top_ + "/share/inner/deep.txt") << "deep";
        std::ofstream(top_ + "/share/inner/WIN386.SWP") << "swap";
        root_dir_ = std::make_unique<posix_dir>(top_);
        browser_ = CreateBackupSourceBrowser(qapp_, nullptr, 20076, 1, root_dir_.get());
    }
    void TearDown() override {
        browser_ = FXQBrowserRef();
        root_dir_.reset();
        QKit::Stage::TearDown();
    }
    // The child of an item by name (a copy the caller owns).
    std::unique_ptr<FXQBrowserItem> Child(const FXQBrowserItem* parent, const std::string& name) {
        std::unique_ptr<FXQBrowser::iterator> it(browser_->createChildIterator(parent, 1));
        for (; it && it->hasMore(); it->next())
            if (Utf8(it->current()->getName()) == name)
                return std::unique_ptr<FXQBrowserItem>(it->current()->clone());
        ADD_FAILURE() << "no " << name;
        return nullptr;
    }

    TestSupport::TempDir dir_;
    std::string top_;
    std::unique_ptr<posix_dir> root_dir_;
    FXQBrowserRef browser_;
};

TEST_F(BackupSource, SwapAndHibernationNamesOutsideADriveRoot) {
    std::unique_ptr<FXQBrowserItem> share = Child(browser_->getRoot(), "share");
    ASSERT_TRUE(share);
    struct Case {
        const char* name;
        bool checkable;
    };
    // A folder is no drive root: only the two names that hold everywhere.
    const Case cases[] = {
        {"pagefile.sys", true},     {"PageFile.SYS", true}, {"win386.swp", false},
        {"hiberfil.sys.old", true}, {"notes.txt", true},    {"inner", true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<FXQBrowserItem> item = Child(share.get(), c.name);
        ASSERT_TRUE(item);
        EXPECT_EQ(browser_->isCheckable(item.get()), c.checkable) << c.name;
    }
    std::unique_ptr<FXQBrowserItem> inner = Child(share.get(), "inner");
    ASSERT_TRUE(inner);
    std::unique_ptr<FXQBrowserItem> swap = Child(inner.get(), "WIN386.SWP");
    ASSERT_TRUE(swap);
    EXPECT_FALSE(browser_->isCheckable(swap.get())) << "in any folder, in any case";
}

// An image archive among the sources shows the archive picture and the
// archive preview; another file, and a folder named like an archive, keep
// theirs.
TEST_F(BackupSource, ImageArchivesShowTheArchivePictureAndPreview) {
    std::filesystem::create_directories(top_ + "/share/folder.qar");
    std::ofstream(top_ + "/share/Backup.QAR") << "not really an archive";
    std::ofstream(top_ + "/share/backup.qar.txt") << "x";
    std::unique_ptr<FXQBrowserItem> share = Child(browser_->getRoot(), "share");
    ASSERT_TRUE(share);
    std::unique_ptr<FXQBrowserItem> plain = Child(share.get(), "notes.txt");
    ASSERT_TRUE(plain);
    FXIcon* plainIcon = browser_->getItemIcon(plain.get(), 0);
    std::unique_ptr<FXQBrowserItem> archive = Child(share.get(), "Backup.QAR");
    ASSERT_TRUE(archive);
    FXIcon* archiveIcon = browser_->getItemIcon(archive.get(), 0);
    ASSERT_NE(archiveIcon, nullptr);
    EXPECT_NE(archiveIcon, plainIcon);
    EXPECT_EQ(archiveIcon->getWidth(), 16);
    EXPECT_EQ(archiveIcon->getHeight(), 48) << "the archive picture's strip";
    struct Case {
        const char* name;
        bool archive;
    } cases[] = {{"Backup.QAR", true},
                 {"backup.qar.txt", false},
                 {"notes.txt", false},
                 {"folder.qar", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FXQBrowserItem> item = Child(share.get(), c.name);
        ASSERT_TRUE(item);
        EXPECT_EQ(browser_->getPreviewFactory(item.get()) == &FXQBackupFilePreview::create,
                  c.archive);
        EXPECT_EQ(browser_->getItemIcon(item.get(), 0) == archiveIcon, c.archive);
        EXPECT_EQ(browser_->getItemOpenIcon(item.get(), 0) == archiveIcon, c.archive);
    }
}

TEST_F(BackupSource, CredentialsAreFoundThroughTheNearestContainingItem) {
    std::unique_ptr<FXQBrowserItem> share = Child(browser_->getRoot(), "share");
    ASSERT_TRUE(share);
    std::unique_ptr<FXQBrowserItem> inner = Child(share.get(), "inner");
    std::unique_ptr<FXQBrowserItem> notes = Child(share.get(), "notes.txt");
    std::unique_ptr<FXQBrowserItem> deep = Child(inner.get(), "deep.txt");
    ASSERT_TRUE(inner && notes && deep);

    NetLogonRecord none;
    EXPECT_FALSE(GetSourceItemLogon(browser_.get(), deep.get(), none)) << "nothing stored";

    NetLogonRecord onShare{FXString(u"share"), FXString(u"alice"), FXString(u"s3cret"),
                           NetLogonRecord::kRequired};
    ASSERT_TRUE(SetSourceItemLogon(browser_.get(), share.get(), onShare));
    NetLogonRecord got;
    ASSERT_TRUE(GetSourceItemLogon(browser_.get(), deep.get(), got));
    EXPECT_EQ(Utf8(got.user), "alice") << "a file inside the share";
    EXPECT_EQ(Utf8(got.password), "s3cret");
    EXPECT_EQ(got.flags, NetLogonRecord::kRequired);

    NetLogonRecord onInner{FXString(u"inner"), FXString(u"bob"), FXString(u"other"), 0};
    ASSERT_TRUE(SetSourceItemLogon(browser_.get(), inner.get(), onInner));
    ASSERT_TRUE(GetSourceItemLogon(browser_.get(), deep.get(), got));
    EXPECT_EQ(Utf8(got.user), "bob") << "the folder is nearer than the share";
    ASSERT_TRUE(GetSourceItemLogon(browser_.get(), notes.get(), got));
    EXPECT_EQ(Utf8(got.user), "alice");

    // The same folder through a second tree is the same item: credentials
    // stored through one are found through the other.
    posix_dir again(top_);
    FXQBrowserRef other = CreateBackupSourceBrowser(qapp_, nullptr, 0, 1, &again);
    std::unique_ptr<FXQBrowserItem> shareItem;
    {
        std::unique_ptr<FXQBrowser::iterator> it(other->createChildIterator(other->getRoot(), 1));
        for (; it && it->hasMore(); it->next())
            if (Utf8(it->current()->getName()) == "share") shareItem.reset(it->current()->clone());
    }
    ASSERT_TRUE(shareItem);
    const FXQBrowserItem* shareAgain = shareItem.get();
    EXPECT_EQ(shareAgain->getRelation(share.get()), 1);
    ASSERT_TRUE(GetSourceItemLogon(browser_.get(), shareAgain, got));
    EXPECT_EQ(Utf8(got.user), "alice");
    // Storing again replaces the record of the item already held.
    onShare.user = FXString(u"carol");
    ASSERT_TRUE(SetSourceItemLogon(browser_.get(), shareAgain, onShare));
    ASSERT_TRUE(GetSourceItemLogon(browser_.get(), notes.get(), got));
    EXPECT_EQ(Utf8(got.user), "carol");
    // The root holds no credentials: storing on it is refused, not taken
    // silently.
    EXPECT_FALSE(SetSourceItemLogon(browser_.get(), browser_->getRoot(), onShare));
    EXPECT_FALSE(GetSourceItemLogon(browser_.get(), browser_->getRoot(), got));
}

// A remembered path comes back as the item of a child of the root: by the
// child's name, as a folder inside it, or as an entry inside one; nothing
// outside the child's folder is found.
TEST_F(BackupSource, RememberedPathsComeBackAsItems) {
    // An empty name: no item.
    const std::string outside = dir_.File("outside.txt");
    std::ofstream(outside) << "x";
    const std::string share = top_ + "/share";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"share", "share"},
        {share + "/inner", "inner"},
        {share + "/inner/", "inner"},
        {share + "/inner/deep.txt", "deep.txt"},
        {share + "/notes.txt", "notes.txt"},
        {share + "/none.txt", ""},
        {share + "/../outside.txt", ""},
        {outside, ""},
        {"", ""},
    };
    for (const auto& [path, name] : cases) {
        std::unique_ptr<FXQBrowserItem> found(
            FindSourceItemForPath(browser_.get(), FXString(icu::UnicodeString::fromUTF8(path))));
        if (name.empty()) {
            EXPECT_FALSE(found) << path;
            continue;
        }
        ASSERT_TRUE(found) << path;
        EXPECT_EQ(Utf8(found->getName()), name) << path;
    }
}

// Credentials typed into the logon preview go to the item shown when the
// next item is shown; the password goes nowhere else.
// The user name and password can be typed only while the check button says
// they are required; a share whose record says so shows them at once.
TEST_F(BackupSource, TheRequiredButtonEnablesTheCredentials) {
    std::unique_ptr<FXQBrowserItem> share = Child(browser_->getRoot(), "share");
    std::unique_ptr<FXQBrowserItem> inner = Child(share.get(), "inner");
    ASSERT_TRUE(share && inner);
    NetLogonRecord onInner{FXString(u"inner"), FXString(u"bob"), FXString(u"x"),
                           NetLogonRecord::kRequired};
    ASSERT_TRUE(SetSourceItemLogon(browser_.get(), inner.get(), onInner));
    auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    FXQPreview* preview = CreateNetShareLogonPreview(top, browser_.get());
    preview->setLayoutHints(HINT_FILL_X | HINT_FILL_Y);
    preview->show();
    top->create();
    place(top, 0, 0, 400, 300);
    preview->showItem(share.get());
    pump();
    auto* counted = dynamic_cast<FXQFileDirPreview*>(preview);
    ASSERT_NE(counted, nullptr);
    for (int i = 0; i < 20000 && counted->shownTotal() == 0; ++i) {
        pump();
        if (counted->shownTotal() == 0) std::this_thread::yield();
    }
    ASSERT_NE(counted->shownTotal(), 0u) << "the count of the folder's medium arrived";
    pump();
    FXQLogonSelector* selector = nullptr;
    FXCheckButton* required = nullptr;
    for (FXWindow* w = preview->getFirst(); w; w = w->getNext()) {
        if (auto* l = dynamic_cast<FXQLogonSelector*>(w)) selector = l;
        if (auto* c = dynamic_cast<FXCheckButton*>(w)) required = c;
    }
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(required, nullptr);
    auto typable = [&] {
        return selector->isEnabled() && selector->getUserField()->isEnabled() &&
               selector->getPasswordField()->isEnabled();
    };
    auto untypable = [&] {
        return !selector->isEnabled() && !selector->getUserField()->isEnabled() &&
               !selector->getPasswordField()->isEnabled();
    };
    EXPECT_EQ(required->getCheck(), FXCheckButton::Unchecked);
    EXPECT_TRUE(untypable());
    // Typed into while not required: nothing reaches the field.
    clickOn(selector->getUserField());
    typeText("eve");
    pump();
    EXPECT_TRUE(selector->getUserField()->getText().empty());
    // The selector's own flags follow the button.
    auto selectorSaysRequired = [&] {
        FXQLogonRecord r;
        selector->getLogon(r);
        return (r.flags & NetLogonRecord::kRequired) != 0;
    };
    EXPECT_FALSE(selectorSaysRequired());
    clickOn(required);
    pump();
    EXPECT_EQ(required->getCheck(), FXCheckButton::Checked);
    EXPECT_TRUE(typable());
    EXPECT_TRUE(selectorSaysRequired());
    clickOn(required);
    pump();
    EXPECT_EQ(required->getCheck(), FXCheckButton::Unchecked);
    EXPECT_TRUE(untypable());
    EXPECT_FALSE(selectorSaysRequired());
    // The folder's record says required: the button and the fields follow.
    preview->showItem(inner.get());
    pump();
    EXPECT_EQ(required->getCheck(), FXCheckButton::Checked);
    EXPECT_TRUE(typable());
}

TEST_F(BackupSource, TheLogonPreviewStoresTypedCredentialsOnTheItemOnly) {
    std::unique_ptr<FXQBrowserItem> share = Child(browser_->getRoot(), "share");
    ASSERT_TRUE(share);
    std::unique_ptr<FXQBrowserItem> inner = Child(share.get(), "inner");
    ASSERT_TRUE(inner);
    auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    FXQPreview* preview = CreateNetShareLogonPreview(top, browser_.get());
    preview->setLayoutHints(HINT_FILL_X | HINT_FILL_Y);
    // The preview panel shows its preview; here the test does.
    preview->show();
    top->create();
    place(top, 0, 0, 400, 300);
    preview->showItem(share.get());
    pump();
    // The folder's free space is counted on a worker and moves the rows
    // below it when it arrives: the clicks wait for it.
    auto* counted = dynamic_cast<FXQFileDirPreview*>(preview);
    ASSERT_NE(counted, nullptr);
    for (int i = 0; i < 20000 && counted->shownTotal() == 0; ++i) {
        pump();
        if (counted->shownTotal() == 0) std::this_thread::yield();
    }
    ASSERT_NE(counted->shownTotal(), 0u) << "the count of the folder's medium arrived";
    pump();
    FXQLogonSelector* selector = nullptr;
    FXCheckButton* required = nullptr;
    for (FXWindow* w = preview->getFirst(); w; w = w->getNext()) {
        if (auto* s = dynamic_cast<FXQLogonSelector*>(w)) selector = s;
        if (auto* c = dynamic_cast<FXCheckButton*>(w)) required = c;
    }
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(required, nullptr);
    {
        // Nothing stored: the hidden computer field holds the share's name.
        FXQLogonRecord shown;
        selector->getLogon(shown);
        EXPECT_EQ(shown.computer.ToUtf8(), "share");
    }
    clickOn(required);
    pump();
    EXPECT_EQ(required->getCheck(), FXCheckButton::Checked);
    clickOn(selector->getUserField());
    typeText("alice");
    clickOn(selector->getPasswordField());
    typeText("Pa55-word!");
    pump();
    // Pictured without the folder's free space above, which is the
    // machine's: the password shows masked.
    EXPECT_TRUE(WidgetKit::MatchesReference("bsource_logon_selector", grab(selector)));
    // Showing the next item stores what was typed on the share.
    preview->showItem(inner.get());
    pump();
    NetLogonRecord got;
    ASSERT_TRUE(GetSourceItemLogon(browser_.get(), share.get(), got));
    EXPECT_EQ(Utf8(got.user), "alice");
    EXPECT_EQ(Utf8(got.password), "Pa55-word!");
    EXPECT_EQ(got.flags & NetLogonRecord::kRequired, NetLogonRecord::kRequired);
    // Shown again, the share's fields come back from its record.
    preview->showItem(share.get());
    pump();
    {
        FXQLogonRecord shown;
        selector->getLogon(shown);
        EXPECT_EQ(shown.user.ToUtf8(), "alice");
    }
    // The password is in no field history and in no file of the stage.
    FXSettings settings;
    selector->getUserField()->saveHistory(settings, FXString(u"History"));
    EXPECT_EQ(Utf8(settings.readStringEntry(FXString(u"History"), FXString(u"0"), FXString())),
              "alice");
    for (int32_t i = 0; i < 8; ++i) {
        const FXString key(icu::UnicodeString::fromUTF8(std::to_string(i)));
        EXPECT_EQ(
            Utf8(settings.readStringEntry(FXString(u"History"), key, FXString())).find("Pa55"),
            std::string::npos);
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path())) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.find("Pa55-word!"), std::string::npos) << e.path();
    }
}

}  // namespace
