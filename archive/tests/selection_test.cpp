// The selection tree and its view: overlapping choices merged, filters and
// their merges, and a backup of a selection restored again.
#include <gtest/gtest.h>

#include "archive/essence.h"
#include "archive/selection_tree.h"
#include "archive/tests/restore_test_util.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"

using namespace Archive;
using namespace RestoreTest;
namespace PErr = Processor::Err;

namespace {

std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += char(*s);
    return out;
}

// Leaves out files whose names end with ".tmp"; masks match by suffix.
class Filterer final : public FileFilterer {
public:
    bool AcceptDirectory(uint32_t, i_dir*, i_dir::iterator*, const std::u16string&,
                         const std::u16string& name) override {
        return name != u"skipped dir";
    }
    bool AcceptFile(uint32_t, i_dir*, const file_identifier*, i_dir::iterator* entry,
                    const std::u16string&) override {
        const std::string name = Narrow(entry ? entry->GetName() : nullptr);
        return !(name.size() > 4 && name.substr(name.size() - 4) == ".tmp");
    }
    bool MatchMask(i_dir*, const std::u16string& name, const std::u16string& mask) override {
        return name.size() >= mask.size() && name.substr(name.size() - mask.size()) == mask;
    }
};

SelectionItem Folder(const std::string& path) {
    return {std::unique_ptr<i_dir>(new posix_dir(path)), nullptr};
}

SelectionItem FileIn(const std::string& folder, const char16_t* name) {
    auto* d = new posix_dir(folder);
    std::unique_ptr<i_dir::iterator> e(d->FindEntry(name));
    std::unique_ptr<file_identifier> id(e ? e->GetIdentifier() : nullptr);
    return {std::unique_ptr<i_dir>(d), std::move(id)};
}

std::vector<std::string> Names(i_dir* d) {
    std::vector<std::string> out;
    std::unique_ptr<i_dir::iterator> it(d->Iterate());
    for (; it && it->Succeeded(); it->Next()) out.push_back(Narrow(it->GetName()));
    return out;
}

// The view's folder for a native folder: down the chain from the top.
std::unique_ptr<i_dir> Descend(i_dir* view, const std::string& path) {
    std::unique_ptr<i_dir> at(view->OpenDirectory(u"."));
    std::vector<std::u16string> parts;
    parts.push_back(u"/");
    for (const auto& p : fs::path(path).relative_path()) {
        const std::string part = p.string();
        parts.push_back(std::u16string(part.begin(), part.end()));
    }
    for (const auto& p : parts) {
        if (!at) return nullptr;
        at.reset(at->OpenDirectory(p.c_str()));
    }
    return at;
}

class Selection : public testing::Test {
protected:
    void SetUp() override {
        root = dir.File("tree");
        fs::create_directories(root + "/sub/deep");
        fs::create_directories(root + "/skipped dir");
        WriteFile(root + "/a", "a");
        WriteFile(root + "/b", "b");
        WriteFile(root + "/c.tmp", "c");
        WriteFile(root + "/sub/x", "x");
        WriteFile(root + "/sub/deep/y", "y");
        WriteFile(root + "/skipped dir/z", "z");
    }
    std::unique_ptr<i_dir> Create(std::vector<SelectionItem>& items) {
        Common::Error e;
        std::unique_ptr<i_dir> view(CreateSelectionDir(items, &filterer, &e));
        EXPECT_FALSE(e);
        EXPECT_TRUE(view);
        return view;
    }
    TestSupport::TempDir dir;
    std::string root;
    Filterer filterer;
};

}  // namespace

TEST_F(Selection, TheTopOfTheChainIsTheVolumeRoot) {
    std::vector<SelectionItem> items;
    items.push_back(Folder(root + "/sub"));
    auto view = Create(items);
    EXPECT_EQ(Names(view.get()), std::vector<std::string>{"/"});
    auto sub = Descend(view.get(), root + "/sub");
    ASSERT_TRUE(sub);
    auto names = Names(sub.get());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"deep", "x"}));
}

TEST_F(Selection, OverlappingChoicesAreMerged) {
    struct Case {
        std::vector<std::pair<std::string, std::u16string>> chosen;  // folder, entry or ""
        std::vector<std::string> listed;                             // of the tree folder
    } cases[] = {
        // A folder and a file inside it: the whole folder, the file once.
        {{{"", u""}, {"", u"a"}}, {"a", "b", "sub"}},
        {{{"", u"a"}, {"", u""}}, {"a", "b", "sub"}},
        // Two files of one folder: exactly those, in the order chosen.
        {{{"", u"b"}, {"", u"a"}}, {"b", "a"}},
        // The same file twice.
        {{{"", u"a"}, {"", u"a"}}, {"a"}},
        // A file deeper down and one here.
        {{{"/sub/deep", u"y"}, {"", u"b"}}, {"sub", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<SelectionItem> items;
        for (const auto& [folder, entry] : c.chosen)
            items.push_back(entry.empty() ? Folder(root + folder)
                                          : FileIn(root + folder, entry.c_str()));
        auto view = Create(items);
        auto tree = Descend(view.get(), root);
        ASSERT_TRUE(tree);
        auto names = Names(tree.get());
        // Whole-folder listings come in the real folder's order.
        if (c.listed.size() == 3) std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.listed);
    }
}

TEST_F(Selection, FiltersJudgeOnlyWhatIsReadFromAFolder) {
    std::vector<SelectionItem> items;
    items.push_back(Folder(root));
    items.push_back(FileIn(root, u"c.tmp"));  // chosen itself: kept
    auto view = Create(items);
    auto tree = Descend(view.get(), root);
    ASSERT_TRUE(tree);
    auto names = Names(tree.get());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c.tmp", "sub"}));

    std::vector<SelectionItem> only_folder;
    only_folder.push_back(Folder(root));
    auto view2 = Create(only_folder);
    auto tree2 = Descend(view2.get(), root);
    ASSERT_TRUE(tree2);
    names = Names(tree2.get());
    std::sort(names.begin(), names.end());
    // The .tmp file and the refused folder are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub"}));
}

TEST_F(Selection, ChoicesWhoseEntryIsGoneAreSkipped) {
    std::vector<SelectionItem> items;
    items.push_back(FileIn(root, u"a"));
    fs::remove(root + "/a");
    auto view = Create(items);
    std::unique_ptr<i_dir::iterator> it(view->Iterate());
    ASSERT_TRUE(it);
    EXPECT_EQ(it->ErrorCode(), PErr::EndOfFile) << "an empty listing starts at its end";
}

TEST(SelectionFilters, MaskMergesGiveTheUnionOfTwoSelections) {
    using L = MaskList;
    struct Case {
        bool include_a;
        L a;
        bool include_b;
        L b;
        bool include;
        L result;
    } cases[] = {
        {true, {u"*.c", u"*.h"}, true, {u"*.h", u"*.txt"}, true, {u"*.c", u"*.h", u"*.txt"}},
        {false, {u"*.o", u"*.a"}, false, {u"*.a", u"*.so"}, false, {u"*.a"}},
        {false, {u"*.o"}, false, {u"*.so"}, false, {}},
        {true, {u"*.c"}, false, {u"*.o", u"*.c"}, false, {u"*.o"}},
        {true, {u"*.c"}, false, {u"*.o"}, false, {u"*.o"}},
        {false, {u"*.o", u"*.c", u"*.o"}, true, {u"*.o"}, false, {u"*.c", u"*.o"}},
        {true, {u"*.C"}, true, {u"*.c"}, true, {u"*.C", u"*.c"}},
        {true, {u"*.c"}, true, {}, true, {}},
    };
    for (const Case& c : cases) {
        SelNodeSubFilterImpl a(nullptr, c.a, c.include_a);
        SelNodeSubFilterImpl b(nullptr, c.b, c.include_b);
        auto merged = a.Clone();
        merged->Merge(b);
        auto* m = static_cast<SelNodeSubFilterImpl*>(merged.get());
        EXPECT_EQ(m->Include(), c.include);
        EXPECT_EQ(m->Masks(), c.result);
        EXPECT_EQ(a.Masks(), c.a) << "a merge never changes the filter it cloned";
    }
    SelNodeSubFilterImpl masks(nullptr, {u"*.c"}, true);
    SelNodeFilterImpl process(nullptr);
    masks.Merge(process);
    EXPECT_TRUE(masks.Masks().empty());
}

TEST_F(Selection, ABackupOfASelectionRestoresWhatWasChosen) {
    std::vector<SelectionItem> items;
    items.push_back(Folder(root + "/sub"));
    items.push_back(FileIn(root, u"b"));
    auto view = Create(items);
    const std::string target = dir.File("target");
    fs::create_directories(target);
    posix_dir into(target);
    BackUpAndRestore(view.get(), dir.Path(), &into);
    if (HasFatalFailure()) return;
    // The top "/" comes back as the target itself, with the path below it.
    const std::string back = target + root;
    EXPECT_EQ(ReadFile(back + "/b"), "b");
    EXPECT_EQ(ReadFile(back + "/sub/x"), "x");
    EXPECT_EQ(ReadFile(back + "/sub/deep/y"), "y");
    EXPECT_FALSE(fs::exists(back + "/a"));
}

namespace {

// An entry as another file system reports it: "link" with the kind given.
class KindEntry final : public i_dir::iterator {
public:
    KindEntry(i_dir::iterator* inner, uint32_t kind) : inner_(inner), kind_(kind) { Follow(); }
    void Next() override {
        inner_->Next();
        Follow();
    }
    file_identifier* GetIdentifier() override { return inner_->GetIdentifier(); }
    const char16_t* GetName() override { return inner_->GetName(); }
    int64_t GetSize() override { return inner_->GetSize(); }
    uint32_t GetType() override { return IsLink() ? kind_ : inner_->GetType(); }
    bool IsLink() {
        return inner_->Succeeded() && inner_->GetName() &&
               std::u16string(inner_->GetName()) == u"link";
    }
    i_dir::iterator* Inner() { return inner_.get(); }

private:
    // The inner entry's end or error is this one's.
    void Follow() {
        if (inner_->Failed()) SetError(inner_->Error());
    }
    std::unique_ptr<i_dir::iterator> inner_;
    uint32_t kind_;
};

// A folder link (a junction, kind 150, or a directory symbolic link, 151)
// whose locate operation gives the folder it names.
class LinkFolder final : public posix_dir {
public:
    LinkFolder(const std::string& path, std::string target)
        : posix_dir(path), target_(std::move(target)) {}
    std::pair<i_dir*, file_identifier*> Resolve(const file_identifier* id) override {
        if (id) return posix_dir::Resolve(id);
        return {new posix_dir(target_), nullptr};
    }

private:
    std::string target_;
};

// The folder that holds the link "link" to its folder "sub".
class FolderWithLink final : public posix_dir {
public:
    FolderWithLink(const std::string& path, uint32_t kind) : posix_dir(path), kind_(kind) {}
    posix_dir* OpenDirectory(const char16_t* name) override {
        if (name && std::u16string(name) == u".") return new FolderWithLink(NativePath(), kind_);
        return posix_dir::OpenDirectory(name);
    }
    i_dir::iterator* Iterate() override { return Wrap(posix_dir::Iterate()); }
    i_dir::iterator* FindEntry(const char16_t* name) override {
        return Wrap(posix_dir::FindEntry(name));
    }
    i_dir::iterator* FindEntryById(const file_identifier* id) override {
        return Wrap(posix_dir::FindEntryById(id));
    }
    posix_dir* OpenDirectoryAt(i_dir::iterator* at) override {
        auto* e = dynamic_cast<KindEntry*>(at);
        if (!e) return posix_dir::OpenDirectoryAt(at);
        if (e->IsLink()) return Link();
        return posix_dir::OpenDirectoryAt(e->Inner());
    }
    posix_dir* OpenDirectoryById(const file_identifier* id) override {
        std::unique_ptr<i_dir::iterator> e(FindEntryById(id));
        if (e && static_cast<KindEntry*>(e.get())->IsLink()) return Link();
        return posix_dir::OpenDirectoryById(id);
    }

private:
    i_dir::iterator* Wrap(i_dir::iterator* e) { return e ? new KindEntry(e, kind_) : nullptr; }
    posix_dir* Link() { return new LinkFolder(NativePath() + "/link", NativePath() + "/sub"); }
    uint32_t kind_;
};

}  // namespace

// A chosen folder link is followed: the tree holds the folder it names, in
// its real place, and not the link. Met inside a chosen folder, the link is
// left out.
TEST_F(Selection, AChosenFolderLinkIsReplacedByTheFolderItNames) {
    fs::create_directory_symlink("sub", root + "/link");
    for (uint32_t kind : {SelKind::Junction, SelKind::DirectoryLink}) {
        SCOPED_TRACE(kind);
        {
            std::vector<SelectionItem> items;
            items.push_back({std::unique_ptr<i_dir>(new FolderWithLink(root, kind)), nullptr});
            auto view = Create(items);
            auto tree = Descend(view.get(), root);
            ASSERT_TRUE(tree);
            auto names = Names(tree.get());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub"}));
        }
        auto* holder = new FolderWithLink(root, kind);
        std::unique_ptr<i_dir::iterator> e(holder->FindEntry(u"link"));
        ASSERT_TRUE(e);
        std::unique_ptr<file_identifier> id(e->GetIdentifier());
        std::vector<SelectionItem> items;
        items.push_back({std::unique_ptr<i_dir>(holder), std::move(id)});
        auto view = Create(items);
        auto tree = Descend(view.get(), root);
        ASSERT_TRUE(tree);
        EXPECT_EQ(Names(tree.get()), std::vector<std::string>{"sub"});
        auto sub = Descend(view.get(), root + "/sub");
        ASSERT_TRUE(sub);
        auto names = Names(sub.get());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"deep", "x"}));
    }
}

// A path below a folder as the folder that holds it and its entry; trailing
// separators change nothing; what is not there resolves to nothing.
TEST_F(Selection, PathsResolveToTheFolderThatHoldsThemAndTheirEntry) {
    posix_dir top(dir.Path());
    struct Case {
        const char16_t* path;
        bool found;
        std::string holder;  // below the test folder
        const char16_t* entry;
    } cases[] = {
        {u"tree/sub", true, "/tree", u"sub"},    {u"tree/sub/", true, "/tree", u"sub"},
        {u"tree/sub///", true, "/tree", u"sub"}, {u"tree/sub/deep/y", true, "/tree/sub/deep", u"y"},
        {u"tree/a", true, "/tree", u"a"},        {u"tree", true, "", u"tree"},
        {u"tree/none", false, "", nullptr},      {u"none/a", false, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        std::unique_ptr<i_dir> d;
        std::unique_ptr<file_identifier> id;
        ASSERT_EQ(ResolvePath(&top, c.path, d, id), c.found);
        if (!c.found) {
            EXPECT_FALSE(id);
            continue;
        }
        ASSERT_TRUE(d && id);
        std::string native = Narrow(d->GetNativePath());
        while (native.size() > 1 && native.back() == '/') native.pop_back();
        EXPECT_EQ(native, dir.Path() + c.holder);
        std::unique_ptr<i_dir::iterator> e(d->FindEntryById(id.get()));
        ASSERT_TRUE(e && e->Succeeded());
        EXPECT_EQ(Narrow(e->GetName()), Narrow(c.entry));
    }
}

namespace {

// A folder whose listing breaks off with a read error after its first
// entry, as one on a failing disk does.
class BreakingListing final : public i_dir::iterator {
public:
    explicit BreakingListing(i_dir::iterator* inner) : inner_(inner) {
        if (inner_->Failed()) SetError(inner_->Error());
    }
    void Next() override { RecordError(COMMON_HERE, PErr::ReadError); }
    file_identifier* GetIdentifier() override { return inner_->GetIdentifier(); }
    const char16_t* GetName() override { return inner_->GetName(); }
    int64_t GetSize() override { return inner_->GetSize(); }
    uint32_t GetType() override { return inner_->GetType(); }
    i_dir::iterator* Inner() { return inner_.get(); }

private:
    std::unique_ptr<i_dir::iterator> inner_;
};

class BreakingFolder final : public posix_dir {
public:
    using posix_dir::posix_dir;
    posix_dir* OpenDirectory(const char16_t* name) override {
        if (name && std::u16string(name) == u".") return new BreakingFolder(NativePath());
        return posix_dir::OpenDirectory(name);
    }
    i_dir::iterator* Iterate() override {
        i_dir::iterator* e = posix_dir::Iterate();
        return e ? new BreakingListing(e) : nullptr;
    }
    posix_dir* OpenDirectoryAt(i_dir::iterator* at) override {
        auto* b = dynamic_cast<BreakingListing*>(at);
        return posix_dir::OpenDirectoryAt(b ? b->Inner() : at);
    }
    ri_file* OpenFileAt(i_dir::iterator* at, bool flag) override {
        auto* b = dynamic_cast<BreakingListing*>(at);
        return posix_dir::OpenFileAt(b ? b->Inner() : at, flag);
    }
};

}  // namespace

// The view of a folder chosen whole: "." is the same folder, entries the
// selection does not hold are still found by name, and a listing of the
// real folder that breaks off ends with its error, not as a clean end.
TEST_F(Selection, AWholeFolderIsListedAsTheRealFolderIs) {
    {
        std::vector<SelectionItem> items;
        items.push_back(FileIn(root, u"a"));
        auto view = Create(items);
        auto tree = Descend(view.get(), root);
        ASSERT_TRUE(tree);
        EXPECT_EQ(Names(tree.get()), std::vector<std::string>{"a"});
        std::unique_ptr<i_dir> same(tree->OpenDirectory(u"."));
        ASSERT_TRUE(same);
        EXPECT_EQ(same->CompareDirectory(tree.get()), 0);
        EXPECT_EQ(Names(same.get()), std::vector<std::string>{"a"});
        // "b" is not chosen, yet the folder's entry is found.
        std::unique_ptr<i_dir::iterator> b(tree->FindEntry(u"b"));
        ASSERT_TRUE(b);
        EXPECT_EQ(Narrow(b->GetName()), "b");
        EXPECT_FALSE(tree->FindEntry(u"no such"));
        // Opening by name is only for what the view lists.
        EXPECT_FALSE(tree->OpenFile(u"a", false));
        EXPECT_FALSE(tree->Failed());
    }
    std::vector<SelectionItem> items;
    items.push_back({std::unique_ptr<i_dir>(new BreakingFolder(root)), nullptr});
    auto view = Create(items);
    auto tree = Descend(view.get(), root);
    ASSERT_TRUE(tree);
    std::unique_ptr<i_dir::iterator> it(tree->Iterate());
    ASSERT_TRUE(it);
    while (it->Succeeded()) it->Next();
    EXPECT_EQ(it->ErrorCode(), PErr::ReadError);
}
