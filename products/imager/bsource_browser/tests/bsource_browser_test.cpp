// The backup source browser over folders made on disk: the swap and
// hibernation names that may not be ticked, folders reached twice as one
// item, and credentials found for a file through the item nearest above.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/tests/q_stage.h"
#include "products/imager/bsource_browser/bsource_browser.h"
#include "testkit/temp_dir.h"

namespace {

std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

class BackupSource : public QKit::Stage {
protected:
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
    posix_dir again(top_ + "/share");
    FXQBrowserRef other = CreateBackupSourceBrowser(qapp_, nullptr, 0, 1, &again);
    const FXQBrowserItem* shareAgain = other->getRoot();
    ASSERT_NE(shareAgain, nullptr);
    EXPECT_EQ(shareAgain->getRelation(share.get()), 1);
    ASSERT_TRUE(GetSourceItemLogon(browser_.get(), shareAgain, got));
    EXPECT_EQ(Utf8(got.user), "alice");
    // Storing again replaces the record of the item already held.
    onShare.user = FXString(u"carol");
    ASSERT_TRUE(SetSourceItemLogon(browser_.get(), shareAgain, onShare));
    ASSERT_TRUE(GetSourceItemLogon(browser_.get(), notes.get(), got));
    EXPECT_EQ(Utf8(got.user), "carol");
}

}  // namespace
