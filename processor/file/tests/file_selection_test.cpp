// File selections over a small tree with overlapping includes and
// excludes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "processor/file/file_selection.h"
#include "processor/file/holder_factory.h"
#include "processor/file/tests/holder_test_util.h"

using namespace Processor;
using namespace holdertest;

namespace {

// root/
//   docs/a.txt  docs/b.tmp  docs/private/secret.txt  docs/private/keep.txt
//   music/x.mp3
class Selections : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        MakeFolder(tmp / "docs");
        MakeFolder(tmp / "docs/private");
        MakeFolder(tmp / "music");
        for (const char* f : {"docs/a.txt", "docs/b.tmp", "docs/private/secret.txt",
                              "docs/private/keep.txt", "music/x.mp3"})
            filetest::WriteFile(tmp / f, f);
        root.reset(new posix_dir(tmp.path()));
    }

    // An entry for folder/name (name empty: the folder itself).
    SelectionEntry Entry(const std::string& folder, const std::string& name) {
        auto* dir =
            folder.empty() ? ReopenDirectory(root.get()) : root->OpenDirectory(U(folder).c_str());
        dirs.emplace_back(dir);
        SelectionEntry e;
        e.directory = dir;
        if (!name.empty()) {
            Own<i_dir::iterator> entry(dir->FindEntry(U(name).c_str()));
            ids.emplace_back(entry->GetIdentifier());
            e.identifier = ids.back().get();
        }
        return e;
    }

    static std::vector<AutoRef<Interface>> Items(InterfaceIterator* it) {
        std::vector<AutoRef<Interface>> items;
        for (; it->HasCurrent(); it->StepForward()) items.push_back(it->Current());
        return items;
    }

    TempDir tmp;
    Own<posix_dir> root;
    std::vector<Own<i_dir>> dirs;
    std::vector<Own<file_identifier>> ids;
};

TEST_F(Selections, ItemsAnswerHoldersOfTheirFileOrFolder) {
    AutoRef<FileSelection> selection = CreateFileSelection(
        {Entry("", "docs"), Entry("docs/private", "keep.txt"), Entry("music", "")},
        {Entry("docs", "b.tmp")});
    // The caller's objects may go at once.
    dirs.clear();
    ids.clear();

    std::vector<AutoRef<Interface>> included = Items(selection->GetIncluded().get());
    ASSERT_EQ(included.size(), 3u);
    struct Expect {
        const char* name;
        bool folder;
    } expected[] = {{"docs", true}, {"keep.txt", false}, {"music", true}};
    for (size_t i = 0; i < 3; ++i) {
        AutoRef<FileHolder> holder = included[i].Query<FileHolder>();
        ASSERT_TRUE(holder) << i;
        EXPECT_EQ(NameOf(holder.Raw()), expected[i].name);
        EXPECT_EQ(bool(included[i].Query<FolderRead>()), expected[i].folder) << i;
        EXPECT_EQ(bool(included[i].Query<FileRead>()), !expected[i].folder) << i;
        EXPECT_TRUE(included[i].Query<Credential>()) << i;
        EXPECT_FALSE(included[i].Query<FileSelection>()) << i;
    }
    std::vector<AutoRef<Interface>> excluded = Items(selection->GetExcluded().get());
    ASSERT_EQ(excluded.size(), 1u);
    EXPECT_EQ(NameOf(excluded[0].Query<FileHolder>().Raw()), "b.tmp");

    EXPECT_TRUE(selection.Query<FileSelection>());
    EXPECT_FALSE(selection.Query<Credential>());
}

// Which files of the tree a selection takes: a file is taken when the
// innermost item that covers it is an include. The holders' tree relation
// is what makes this decision possible.
TEST_F(Selections, OverlappingIncludesAndExcludes) {
    AutoRef<FileSelection> selection = CreateFileSelection(
        // docs, and again docs/a.txt inside it; keep.txt inside an excluded
        // folder; music as the folder itself.
        {Entry("", "docs"), Entry("docs", "a.txt"), Entry("docs/private", "keep.txt"),
         Entry("music", "")},
        {Entry("docs", "b.tmp"), Entry("docs", "private"), Entry("", "docs")});
    struct Rule {
        AutoRef<Interface> item;
        bool include;
    };
    std::vector<Rule> rules;
    for (auto& item : Items(selection->GetIncluded().get())) rules.push_back({item, true});
    for (auto& item : Items(selection->GetExcluded().get())) rules.push_back({item, false});

    // An item covers what lies inside its folder at any depth, or itself.
    // (Between two files, relation 2 only says that the other file lies in a
    // folder below; it does not cover it.)
    auto relation = [](const AutoRef<Interface>& a, FileHolder* b) {
        return a.Query<CompareTree>()->GetRelation(QueryFrom<Compare>(b).Raw());
    };
    auto covers = [&](const AutoRef<Interface>& a, FileHolder* b) {
        int32_t r = relation(a, b);
        return r == 1 || (r == 2 && a.Query<FolderRead>());
    };
    // The same folder included and excluded: an exclude wins the tie.
    auto taken = [&](FileHolder* file) {
        const Rule* best = nullptr;
        for (const Rule& r : rules) {
            if (!covers(r.item, file)) continue;
            AutoRef<FileHolder> h = r.item.Query<FileHolder>();
            if (!best ||
                (covers(best->item, h.Raw()) && (relation(best->item, h.Raw()) == 2 || !r.include)))
                best = &r;
        }
        return best && best->include;
    };

    std::map<std::string, bool> result;
    std::vector<AutoRef<FolderRead>> pending{MakeInputFolder(static_cast<i_dir*>(root.get()))};
    while (!pending.empty()) {
        AutoRef<FolderRead> folder = pending.back();
        pending.pop_back();
        std::string prefix = N(folder->GetPath()).substr(tmp.path().size() + 1);
        for (auto it = folder->CreateIterator(0); it->HasCurrent(); it->StepForward()) {
            AutoRef<Interface> item = it->Current();
            if (AutoRef<FolderRead> sub = item.Query<FolderRead>()) {
                pending.push_back(sub);
                continue;
            }
            AutoRef<FileHolder> file = item.Query<FileHolder>();
            result[prefix + NameOf(file.Raw())] = taken(file.Raw());
        }
    }
    std::map<std::string, bool> expected{
        {"docs/a.txt", true},
        {"docs/b.tmp", false},
        {"docs/private/secret.txt", false},
        {"docs/private/keep.txt", true},
        {"music/x.mp3", true},
    };
    EXPECT_EQ(result, expected);
}

TEST_F(Selections, IteratorStaysWithinTheList) {
    AutoRef<FileSelection> selection =
        CreateFileSelection({Entry("", "docs"), Entry("", "music")}, {});
    auto it = selection->GetIncluded();
    it->StepBack();
    EXPECT_EQ(NameOf(it->Current().Query<FileHolder>().Raw()), "docs");
    it->StepForward();
    it->StepForward();
    it->StepForward();
    EXPECT_FALSE(it->HasCurrent());
    EXPECT_FALSE(it->Current());
    it->StepBack();
    EXPECT_EQ(NameOf(it->Current().Query<FileHolder>().Raw()), "music");
    EXPECT_FALSE(selection->GetExcluded()->HasCurrent());

    // An iterator keeps its selection alive.
    auto kept = selection->GetIncluded();
    selection.Reset();
    EXPECT_EQ(NameOf(kept->Current().Query<FileHolder>().Raw()), "docs");
}

TEST_F(Selections, Credentials) {
    SelectionEntry e = Entry("", "docs");
    e.user_name = String(u"guest");
    AutoRef<FileSelection> selection = CreateFileSelection({e}, {});
    AutoRef<Credential> c = selection->GetIncluded()->Current().Query<Credential>();
    ASSERT_TRUE(c);
    String text;
    c->GetUserName(text);
    EXPECT_EQ(N(text), "guest");
    EXPECT_FALSE(c->IsComplete());
    c->SetPassword(u"secret");
    EXPECT_TRUE(c->IsComplete());
    c->GetPassword(text);
    EXPECT_EQ(N(text), "secret");
    // The item is shared: a second iterator sees the change.
    AutoRef<Credential> again = selection->GetIncluded()->Current().Query<Credential>();
    EXPECT_TRUE(again->IsComplete());
    c->Clear();
    EXPECT_FALSE(again->IsComplete());
    again->GetUserName(text);
    EXPECT_TRUE(text.isEmpty());
}

}  // namespace
