// The product file browser's own face for the backup categories: kinds 143
// and 144 (also reached through a link) get the category pictures and the
// type text "User backup category"; the kinds beside them (142, 145) and
// plain folders keep what the file layer's browser shows.
#include "products/imager/file_browsers/fxq_ts_file_browser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/errors_runtime.h"
#include "products/imager/file_browsers/fxq_archive_restore_browser.h"

namespace {

// A flat folder of named entries of given kinds; a link names its target.
struct Entry {
    // The name is the key by which FlatDir::FindEntry() looks an entry up.
    std::u16string name;
    // Returned unchanged by the iterator as the entry's type, so numbers such as 142 can be used
    // directly.
    uint32_t type;
    // Empty for entries that are not links.
    std::u16string link;
};
using Entries = std::shared_ptr<const std::vector<Entry>>;

// Walks the shared list by index. Because it holds a share of the list, it stays usable after the
// folder that made it is gone.
class FlatIterator : public i_dir::iterator {
public:
    FlatIterator(Entries entries, size_t at) : entries_(std::move(entries)), at_(at) {}
    // May run past the end; the getters check the position and then give a null name or target and
    // type 0.
    void Next() override { ++at_; }
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override { return valid() ? cur().name.c_str() : nullptr; }
    int64_t GetSize() override { return 0; }
    uint32_t GetType() override { return valid() ? cur().type : 0; }
    const char16_t* GetLinkTarget() override { return valid() ? cur().link.c_str() : nullptr; }

private:
    bool valid() const { return at_ < entries_->size(); }
    // Must be called only while valid() is true, as the index is not checked here.
    const Entry& cur() const { return (*entries_)[at_]; }
    Entries entries_;
    size_t at_;
};

// A folder in memory with just enough behaviour for the browsers to list entries and look them up
// by name. It opens no files, and the folders and iterators it returns are new objects sharing its
// list.
class FlatDir : public si_dir {
public:
    explicit FlatDir(Entries entries) : entries_(std::move(entries)) {}
    si_file* OpenFile(const char16_t*, bool) override { return nullptr; }
    si_file* OpenFileAt(iterator*, bool) override { return nullptr; }
    si_file* OpenFileById(const file_identifier*, bool) override { return nullptr; }
    i_dir* OpenDirectory(const char16_t* name) override {
        // The folder's own name gives a second view of the same list; any other name is reported
        // as not found.
        if (std::u16string(name) == u".") return new FlatDir(entries_);
        RecordError(COMMON_HERE, Processor::Err::NotFound);
        return nullptr;
    }
    // Every folder of the test is an empty one.
    i_dir* OpenDirectoryAt(iterator*) override {
        return new FlatDir(std::make_shared<const std::vector<Entry>>());
    }
    i_dir* OpenDirectoryById(const file_identifier*) override { return nullptr; }
    // The path is ignored, so each path leads back to this same list.
    i_dir* OpenPathDirectory(const char16_t**) override { return new FlatDir(entries_); }
    iterator* Iterate() override { return new FlatIterator(entries_, 0); }
    iterator* FindEntry(const char16_t* name) override {
        // The iterator starts at the match, so its getters describe the wanted entry at once. With
        // duplicate names the first one wins.
        for (size_t i = 0; i < entries_->size(); ++i)
            if ((*entries_)[i].name == name) return new FlatIterator(entries_, i);
        // The error is recorded before null is returned, so that the caller can learn the reason.
        RecordError(COMMON_HERE, Processor::Err::NotFound);
        return nullptr;
    }
    iterator* FindEntryById(const file_identifier*) override { return nullptr; }
    iterator* GetOwnEntry() override { return nullptr; }
    // Folders are equal only when they are the same object; a second view opened through the
    // folder's own name counts as different.
    int32_t CompareDirectory(i_dir* other) override { return other == this ? 0 : 2; }
    int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override {
        return 1;
    }

private:
    Entries entries_;
};

class TsFileBrowser : public QKit::Stage {};

TEST_F(TsFileBrowser, CategoriesHaveTheirOwnFaceAndOtherKindsTheFileLayers) {
    // Kinds 142 and 145 enclose the two category kinds, so a range that is one too wide on either
    // side would show. The link checks that the target's kind decides, not the link's own.
    auto entries = std::make_shared<const std::vector<Entry>>(std::vector<Entry>{
        {u"settings", 143, u""},
        {u"home", 144, u""},
        {u"beside-low", 142, u""},
        {u"beside-high", 145, u""},
        {u"folder", uint32_t(FXQFileKind::Folder), u""},
        {u"to-settings", uint32_t(FXQFileKind::SymLink), u"settings"},
    });
    FlatDir dir(entries);
    FXQBrowserRef keep(new FXQTSFileBrowser(&dir, qapp_));
    auto* ts = static_cast<FXQTSFileBrowser*>(keep.get());
    // A browser of the base class over the same folder supplies the expected face of the items
    // that are not categories.
    FXQBrowserRef plainKeep(new FXQFileBrowser(&dir, qapp_));
    FXQFileBrowser* plain = static_cast<FXQFileBrowser*>(plainKeep.get());
    ASSERT_NE(ts->categoryIcon(), nullptr);
    ASSERT_NE(ts->categoryOpenIcon(), nullptr);
    // Two distinct icons are needed, or the checks below could not tell a swapped closed and open
    // picture.
    EXPECT_NE(ts->categoryIcon(), ts->categoryOpenIcon());

    struct Case {
        const char16_t* name;
        bool category;
    } cases[] = {
        {u"settings", true},     {u"home", true},    {u"beside-low", false},
        {u"beside-high", false}, {u"folder", false}, {u"to-settings", true},
    };
    for (const Case& c : cases) {
        // The item is given only a name; its kind has to come from the folder's entry of that
        // name.
        FXQFileBrowserItem item(&dir, FXString(c.name), false);
        const std::string what = Processor::String(c.name).ToUtf8();
        EXPECT_EQ(FXQTSFileBrowser::isCategory(&item), c.category) << what;
        if (c.category) {
            // The icons are compared by address, which works because the browser hands out the
            // very objects it owns.
            EXPECT_EQ(ts->getItemIcon(&item, 0), ts->categoryIcon()) << what;
            EXPECT_EQ(ts->getItemOpenIcon(&item, 0), ts->categoryOpenIcon()) << what;
            // These are also the built-in words of getTypeText(), so the check holds with no
            // catalogue loaded.
            EXPECT_EQ(Processor::String(ts->getTypeText(&item).str()).ToUtf8(),
                      "User backup category")
                << what;
        } else {
            EXPECT_EQ(ts->getItemIcon(&item, 0), plain->getItemIcon(&item, 0)) << what;
            EXPECT_EQ(ts->getItemOpenIcon(&item, 0), plain->getItemOpenIcon(&item, 0)) << what;
            EXPECT_TRUE(ts->getTypeText(&item) == plain->getTypeText(&item)) << what;
        }
    }
}

// The restore browser over an archive's tree that holds categories: the
// categories (also through a link) and the root refuse a tick, and their
// pictures and type text are the categories'; every other entry takes one.
TEST_F(TsFileBrowser, TheRestoreBrowserRefusesTicksOnCategoriesAndTheRoot) {
    auto entries = std::make_shared<const std::vector<Entry>>(std::vector<Entry>{
        {u"settings", 143, u""},
        {u"home", 144, u""},
        {u"beside-high", 145, u""},
        {u"folder", uint32_t(FXQFileKind::Folder), u""},
        {u"to-home", uint32_t(FXQFileKind::SymLink), u"home"},
    });
    FlatDir dir(entries);
    // No location browser is given, so chosenFor() yields null even for the root, and the root
    // shows its own label.
    FXQBrowserRef keep(new FXQArchiveRestoreFileBrowser(nullptr, qapp_, nullptr, 0, nullptr));
    auto* browser = static_cast<FXQArchiveRestoreFileBrowser*>(keep.get());
    FXQArchiveRootFileBrowserItem root(&dir, FXQArchiveFacts{FXString(u"files.pit"), 0, false});
    browser->setRoot(&root);
    // The checks use the root as the browser returns it, since that is the item the browser
    // compares others with.
    const FXQBrowserItem* shown = browser->getRoot();
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(browser->isCheckable(shown));
    EXPECT_EQ(Processor::String(browser->getDisplayText(shown).str()).ToUtf8(), "files.pit")
        << "with no location browser the root shows its label";

    // The entry beside-high differs from home by one in its kind and can be ticked, which shows
    // that only the exact category kinds are refused.
    struct Case {
        const char16_t* name;
        bool checkable;
    } cases[] = {
        {u"settings", false}, {u"home", false},    {u"beside-high", true},
        {u"folder", true},    {u"to-home", false},
    };
    for (const Case& c : cases) {
        // These items lie below the root, so a refusal here comes from the category check and not
        // from the root check.
        FXQFileBrowserItem item(&dir, FXString(c.name), false);
        const std::string what = Processor::String(c.name).ToUtf8();
        EXPECT_EQ(browser->isCheckable(&item), c.checkable) << what;
        // In this table the refused entries are exactly the categories, so the flag also selects
        // those that must show the category face, to-home through its link included.
        if (!c.checkable) {
            EXPECT_EQ(browser->getItemIcon(&item, 0), browser->categoryIcon()) << what;
            EXPECT_EQ(Processor::String(browser->getTypeText(&item).str()).ToUtf8(),
                      "User backup category")
                << what;
        }
    }
}

}  // namespace
