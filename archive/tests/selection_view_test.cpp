// The parts of the selection tree that follow folders into other trees:
// tree tags ("ARID"), masks that a folder reports ("GTMS"), the root of a
// POSIX view whose entries stand for folders and files elsewhere, and the
// move of a built tree onto a copy of its folders (as onto snapshots).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "archive/essence.h"
#include "archive/selection_tree.h"
#include "archive/tests/restore_test_util.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Archive;
using namespace RestoreTest;
namespace PErr = Processor::Err;

namespace {

// Takes the low byte of each unit and yields an empty string for a null pointer. Wide widens byte
// by byte, so the pair gives back the bytes it was given, but neither converts between UTF-8 and
// UTF-16.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += char(*s);
    return out;
}
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Keeps everything; masks match by suffix; remembers the partition tags
// that the files it judged carried.
class Filterer final : public FileFilterer {
public:
    bool AcceptDirectory(uint32_t, i_dir*, i_dir::iterator*, const std::u16string&,
                         const std::u16string&) override {
        return true;
    }
    bool AcceptFile(uint32_t partition, i_dir*, const file_identifier*, i_dir::iterator* entry,
                    const std::u16string&) override {
        // The key is the bare file name, so two files with the same name in different folders
        // share one slot and the later one wins. A null entry is recorded under the empty name.
        tags[Narrow(entry ? entry->GetName() : nullptr)] = partition;
        return true;
    }
    bool MatchMask(i_dir*, const std::u16string& name, const std::u16string& mask) override {
        // The length test must come first: with a mask longer than the name the subtraction would
        // wrap around and substr would throw. For "b.bin" and ".txt" the last four characters are
        // ".bin", so there is no match.
        return name.size() >= mask.size() && name.substr(name.size() - mask.size()) == mask;
    }
    std::map<std::string, uint32_t> tags;
};

// A local folder that answers "ARID" with a tag (when it has one) and
// "GTMS" with masks (when it has some); every folder opened from it is of
// the same kind, so that a whole tree carries the tag.
class AnsweringDir final : public posix_dir {
public:
    // An empty tag or an empty mask list means that the matching request is left to posix_dir. The
    // include flag matters only when there are masks.
    AnsweringDir(std::string path, std::string tag, MaskList masks = {}, bool include = true)
        : posix_dir(std::move(path)),
          tag_(std::move(tag)),
          masks_(std::move(masks)),
          include_(include) {}
    posix_dir* OpenDirectory(const char16_t* name) override {
        // Masks belong to this folder only, the tag to the whole tree.
        const bool self = Narrow(name) == ".";
        return Wrap(posix_dir::OpenDirectory(name), self);
    }
    posix_dir* OpenDirectoryAt(i_dir::iterator* at) override {
        return Wrap(posix_dir::OpenDirectoryAt(at), false);
    }
    posix_dir* OpenDirectoryById(const file_identifier* id) override {
        return Wrap(posix_dir::OpenDirectoryById(id), false);
    }
    void Control(control_message* m) override {
        if (m->tag == SelTag::TreeTag && !tag_.empty()) {
            // The message's tag tells its concrete type, so the cast may follow only after the tag
            // has been compared.
            static_cast<TreeTagMessage*>(m)->text = tag_;
            // Clears any error left by an earlier call, because callers such as TagOf judge the
            // answer by Succeeded().
            return ResetError();
        }
        if (m->tag == SelTag::Masks && !masks_.empty()) {
            auto* mm = static_cast<MasksMessage*>(m);
            EXPECT_EQ(mm->include, 1) << "the include flag is preset";
            *mm->masks = masks_;
            mm->include = include_ ? 1 : 0;
            return ResetError();
        }
        posix_dir::Control(m);
    }

private:
    // Takes ownership of d: it is replaced by a new AnsweringDir on the same native path and
    // deleted, so the path has to be read before the delete. A failed open passes through as null.
    // The copy gets the masks only when the folder was reopened as "."; a subfolder gets an empty
    // list.
    posix_dir* Wrap(posix_dir* d, bool self) {
        if (!d) return nullptr;
        auto* w = new AnsweringDir(d->NativePath(), tag_, self ? masks_ : MaskList{}, include_);
        delete d;
        return w;
    }
    std::string tag_;
    MaskList masks_;
    bool include_;
};

// The root of a POSIX view (kind 143): each entry stands for a local folder
// or file, to which Resolve leads. It answers "ARID" when given a tag; a
// listing can be made to fail at a given entry.
class PosixView final : public i_dir {
public:
    struct Entry {
        std::string name;
        std::string target;  // a folder, or a file's folder
        std::string file;    // the file's name; empty for a folder
        MaskList masks;      // reported by the folder
        bool include = true;
    };
    // With the default of -1 no listing fails, since no position is ever equal to it. Otherwise
    // fail_at is the zero-based index of the entry at which the iterator reports a read error.
    PosixView(std::vector<Entry> entries, std::string tag, int fail_at = -1)
        : entries_(std::move(entries)), tag_(std::move(tag)), fail_at_(fail_at) {}

    // An identifier is just the entry's index, so it has meaning only for a view with the same
    // entries in the same order, such as the copy opened through ".". ClassTag returns the address
    // of kTag, by which the view recognises its own identifiers before casting.
    struct Id final : file_identifier {
        explicit Id(size_t i) : index(i) {}
        file_identifier* Clone() const override { return new Id(index); }
        const void* ClassTag() const noexcept override { return &kTag; }
        size_t index;
    };
    // Walks either the entries or, when self is set, the single entry that describes the view
    // itself. The position is valid only while no error is recorded; the end of the list is an
    // error state too.
    class Iter final : public i_dir::iterator {
    public:
        // The first position is checked at once, so that an empty view, or one that fails at entry
        // 0, shows its state before Next is called.
        Iter(PosixView* view, bool self) : view_(view), self_(self) { Check(); }
        void Next() override {
            ++at_;
            Check();
        }
        file_identifier* GetIdentifier() override {
            // The caller owns the new identifier. The view's own entry has none, and neither has a
            // position past the end.
            return Failed() || self_ ? nullptr : new Id(at_);
        }
        const char16_t* GetName() override {
            // The text is kept in a member so that the returned pointer stays valid after the
            // call; the next GetName on this iterator replaces it. The entry is indexed without a
            // check, so ask only while the iterator has succeeded.
            name_ = self_ ? u"posix" : Wide(view_->entries_[at_].name);
            return name_.c_str();
        }
        int64_t GetSize() override { return 0; }
        uint32_t GetType() override {
            if (self_) return SelKind::PosixViewRoot;
            return view_->entries_[at_].file.empty() ? FileType::Directory : FileType::Regular;
        }
        size_t At() const { return at_; }

    private:
        void Check() {
            // The view's own entry is a list of one: position 0 is good and position 1 is the end.
            // For the entries the end is tested before fail_at_, so a fail_at_ beyond the list has
            // no effect. With two entries and fail_at_ 1, "data" is delivered and the step to
            // "note" gives ReadError.
            if (self_ ? at_ > 0 : at_ >= view_->entries_.size())
                RecordError(COMMON_HERE, PErr::EndOfFile);
            else if (!self_ && int(at_) == view_->fail_at_)
                RecordError(COMMON_HERE, PErr::ReadError);
        }
        PosixView* view_;
        bool self_;
        size_t at_ = 0;
        std::u16string name_;
    };

    // The view opens no file itself, by name, entry or identifier; a file's contents are reached
    // through the folder that Resolve returns.
    si_file* OpenFile(const char16_t*, bool) override { return nullptr; }
    si_file* OpenFileAt(iterator*, bool) override { return nullptr; }
    si_file* OpenFileById(const file_identifier*, bool) override { return nullptr; }
    i_dir* OpenDirectory(const char16_t* name) override {
        // Reopening "." hands on the entries, the tag and the failure position, so the copy lists,
        // answers and fails just as this view does.
        if (Narrow(name) == ".") return new PosixView(entries_, tag_, fail_at_);
        return nullptr;
    }
    i_dir* OpenDirectoryAt(iterator* at) override { return Folder(static_cast<Iter*>(at)->At()); }
    i_dir* OpenDirectoryById(const file_identifier* id) override {
        // The class tag is compared before the cast, so an identifier made by another kind of
        // folder yields null instead of being read as an Id.
        return id && id->ClassTag() == &kTag ? Folder(static_cast<const Id*>(id)->index) : nullptr;
    }
    i_dir* OpenPathDirectory(const char16_t**) override { return nullptr; }
    iterator* Iterate() override { return new Iter(this, false); }
    iterator* FindEntry(const char16_t*) override { return nullptr; }
    iterator* FindEntryById(const file_identifier* id) override {
        if (!id || id->ClassTag() != &kTag) return nullptr;
        auto* it = new Iter(this, false);
        // Steps forward from the first entry, so index 2 takes two calls of Next. A failure met on
        // the way is recorded in the iterator, which is returned all the same; the caller has to
        // check its state.
        for (size_t i = 0; i < static_cast<const Id*>(id)->index; ++i) it->Next();
        return it;
    }
    iterator* GetOwnEntry() override { return new Iter(this, true); }
    int32_t CompareDirectory(i_dir* other) override {
        // Any two PosixViews compare as 0 whatever their entries are, which lets a view match its
        // own reopened copy.
        return dynamic_cast<PosixView*>(other) ? 0 : 2;
    }
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override {
        // Both identifiers must be Ids, as the class tag is not checked here. A null on either
        // side, or on both, counts as different.
        return a && b && static_cast<const Id*>(a)->index == static_cast<const Id*>(b)->index ? 0
                                                                                              : 1;
    }
    // Leads to the real place as a folder plus an identifier inside it, both owned by the caller.
    // The "note" entry gives a folder on root/other and the identifier of "note" there; when no
    // entry is found the identifier is null. The folder is a plain posix_dir, so unlike the one
    // from Folder it reports no masks.
    std::pair<i_dir*, file_identifier*> Resolve(const file_identifier* id) override {
        if (!id) return i_dir::Resolve(nullptr);
        const Entry& e = entries_[static_cast<const Id*>(id)->index];
        auto* d = new posix_dir(e.target);
        std::unique_ptr<iterator> it(d->FindEntry(Wide(e.file).c_str()));
        return {d, it ? it->GetIdentifier() : nullptr};
    }
    void Control(control_message* m) override {
        if (m->tag == SelTag::TreeTag && !tag_.empty()) {
            static_cast<TreeTagMessage*>(m)->text = tag_;
            return ResetError();
        }
        i_dir::Control(m);
    }
    // Only the address is used, as a mark unique to this class; the value is never read. Taking
    // the address is also why the definition outside the class is needed.
    static const int kTag;

private:
    // Opens a folder entry and returns null for a file entry. The folder gets an empty tag even
    // when the view has one, so it forms an untagged tree of its own, and it carries the entry's
    // masks and include flag.
    i_dir* Folder(size_t i) {
        const Entry& e = entries_[i];
        if (!e.file.empty()) return nullptr;
        return new AnsweringDir(e.target, "", e.masks, e.include);
    }
    std::vector<Entry> entries_;
    std::string tag_;
    int fail_at_;
};
const int PosixView::kTag = 0;

// A null folder gives an empty list, so a failed Descend shows up as a mismatch rather than a
// crash. The loop stops at any error, not just at the end, so a listing that breaks off looks like
// a short one.
std::vector<std::string> Names(i_dir* d) {
    std::vector<std::string> out;
    std::unique_ptr<i_dir::iterator> it(d ? d->Iterate() : nullptr);
    for (; it && it->Succeeded(); it->Next()) out.push_back(Narrow(it->GetName()));
    return out;
}
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The view's folder for a native folder: down the chain from the top
// (the top named "/" that comes at the given position among the tops).
std::unique_ptr<i_dir> Descend(i_dir* view, const std::string& path, size_t top = 0) {
    std::unique_ptr<i_dir> at;
    {
        std::unique_ptr<i_dir::iterator> it(view->Iterate());
        size_t seen = 0;
        // The counter moves only for entries named "/", because the name is tested first. With top
        // 1 the first "/" leaves seen at 1 and the second one is opened; other names such as
        // "posix" do not count.
        for (; it && it->Succeeded(); it->Next())
            if (Narrow(it->GetName()) == "/" && seen++ == top) {
                at.reset(view->OpenDirectoryAt(it.get()));
                break;
            }
    }
    // relative_path drops the leading slash, which the top already stands for: "/t/tree" is walked
    // as "t", then "tree". A step that cannot be opened ends the walk with null.
    for (const auto& p : fs::path(path).relative_path()) {
        if (!at) return nullptr;
        // The child is opened before reset deletes its parent, so the walk needs folders that stay
        // usable once the folder they came from is gone.
        at.reset(at->OpenDirectory(Wide(p.string()).c_str()));
    }
    return at;
}

std::string TagOf(i_dir* d) {
    TreeTagMessage m;
    d->Control(&m);
    // An untagged tree must also answer the request successfully, with an empty text, rather than
    // refuse it.
    EXPECT_TRUE(d->Succeeded()) << "the view answers ARID";
    return m.text;
}

class SelectionView : public testing::Test {
protected:
    // Builds data with a.txt, b.bin and sub/c.txt, and other with note and left. NoteFile names
    // only "note", so "left" turning up in a view would show that the whole folder was taken.
    void SetUp() override {
        root = dir.File("tree");
        fs::create_directories(root + "/data/sub");
        fs::create_directories(root + "/other");
        WriteFile(root + "/data/a.txt", "a");
        WriteFile(root + "/data/b.bin", "b");
        WriteFile(root + "/data/sub/c.txt", "c");
        WriteFile(root + "/other/note", "n");
        WriteFile(root + "/other/left", "l");
    }
    PosixView::Entry DataFolder(MaskList masks = {}, bool include = true) {
        return {"data", root + "/data", "", std::move(masks), include};
    }
    PosixView::Entry NoteFile() { return {"note", root + "/other", "note", {}, true}; }
    // The error goes to a local object when the test does not ask for it. The filterer is passed
    // by address and lives in the fixture, so it outlasts the views that the tests hold in local
    // variables.
    std::unique_ptr<i_dir> Create(std::vector<SelectionItem>& items, Common::Error* e = nullptr,
                                  DirSnapshotCreator* mapper = nullptr) {
        Common::Error local;
        return std::unique_ptr<i_dir>(CreateSelectionDir(items, &filterer, e ? e : &local, mapper));
    }
    TestSupport::TempDir dir;
    std::string root;
    Filterer filterer;
};

// The null identifier chooses the view as a whole; an item that has an identifier chooses one file
// inside its folder.
SelectionItem ViewItem(std::vector<PosixView::Entry> entries, std::string tag, int fail_at = -1) {
    return {std::unique_ptr<i_dir>(new PosixView(std::move(entries), std::move(tag), fail_at)),
            nullptr};
}

}  // namespace

TEST_F(SelectionView, ThePosixViewRootIsFollowedToWhereItsEntriesLive) {
    struct Case {
        const char* what;
        std::string tag;
        bool file_first;
        bool expanded;
    } cases[] = {
        {"a tagged view", "posix", false, true},
        {"a tagged view, a file first", "posix", true, true},
        // Its first entry is a folder of its own (untagged) tree: the view
        // lists its entries itself.
        {"an untagged view", "", false, false},
        {"an untagged view, a file first", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PosixView::Entry> entries = {DataFolder(), NoteFile()};
        if (c.file_first) std::swap(entries[0], entries[1]);
        std::vector<SelectionItem> items;
        items.push_back(ViewItem(entries, c.tag));
        Common::Error e;
        auto view = Create(items, &e);
        ASSERT_TRUE(view);
        EXPECT_FALSE(e);
        // "posix" is the name that the view's own entry reports.
        std::unique_ptr<i_dir> posix(view->OpenDirectory(u"posix"));
        ASSERT_TRUE(posix);
        EXPECT_EQ(TagOf(posix.get()), c.tag);
        EXPECT_EQ(TagOf(view.get()), "") << "the tree's root has no tag";
        if (!c.expanded) {
            EXPECT_EQ(Names(view.get()), std::vector<std::string>{"posix"});
            EXPECT_EQ(Sorted(Names(posix.get())), (std::vector<std::string>{"data", "note"}));
            continue;
        }
        // The view stays, emptied, beside the chain to the real folders.
        EXPECT_EQ(Sorted(Names(view.get())), (std::vector<std::string>{"/", "posix"}));
        EXPECT_TRUE(Names(posix.get()).empty());
        EXPECT_EQ(Sorted(Names(Descend(view.get(), root).get())),
                  (std::vector<std::string>{"data", "other"}));
        EXPECT_EQ(Sorted(Names(Descend(view.get(), root + "/data").get())),
                  (std::vector<std::string>{"a.txt", "b.bin", "sub"}));
        // "left" lies in the same real folder but has no entry in the view, so it must not be
        // listed.
        EXPECT_EQ(Names(Descend(view.get(), root + "/other").get()),
                  std::vector<std::string>{"note"})
            << "only the chosen file of its folder";
    }
}

TEST_F(SelectionView, MasksThatAFolderReportsRestrictWhatIsReadFromIt) {
    struct Case {
        const char* what;
        MaskList masks;
        bool include;
        std::vector<std::string> listed;
    } cases[] = {
        {"no masks", {}, true, {"a.txt", "b.bin", "sub"}},
        // Folders are never judged by masks.
        {"include", {u".txt"}, true, {"a.txt", "sub"}},
        {"exclude", {u".txt"}, false, {"b.bin", "sub"}},
        {"include two", {u".bin", u".txt"}, true, {"a.txt", "b.bin", "sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SelectionItem> items;
        items.push_back(ViewItem({DataFolder(c.masks, c.include), NoteFile()}, "posix"));
        auto view = Create(items);
        ASSERT_TRUE(view);
        // Filterer matches by suffix: with ".txt" included b.bin drops out, with ".txt" excluded
        // a.txt does, and "sub" stays in both cases.
        EXPECT_EQ(Sorted(Names(Descend(view.get(), root + "/data").get())), c.listed);
    }
    // A view whose first entry is a file asks for no masks.
    std::vector<SelectionItem> items;
    items.push_back(ViewItem({NoteFile(), DataFolder({u".txt"}, true)}, "posix"));
    auto view = Create(items);
    ASSERT_TRUE(view);
    EXPECT_EQ(Sorted(Names(Descend(view.get(), root + "/data").get())),
              (std::vector<std::string>{"a.txt", "b.bin", "sub"}));
}

TEST_F(SelectionView, AFailedListingOfTheViewRootIsTheOnlyError) {
    // Position 0 fails before any entry has been delivered, position 1 after "data" has. Both must
    // end with no tree and the read error itself, so entries that were already read do not count
    // as a result.
    for (int fail_at : {0, 1}) {
        SCOPED_TRACE(fail_at);
        std::vector<SelectionItem> items;
        items.push_back(ViewItem({DataFolder(), NoteFile()}, "posix", fail_at));
        Common::Error e;
        auto view = Create(items, &e);
        EXPECT_FALSE(view);
        EXPECT_EQ(e.Code(), PErr::ReadError) << "a listing that breaks off is not success";
    }
}

TEST_F(SelectionView, FoldersOfDifferentTreesAreNeverMerged) {
    struct Case {
        // The first item is the folder "other" and the second the file a.txt in "data", both below
        // the same root. Equal tags, two empty ones included, share one chain from "/"; different
        // tags need two.
        std::string folder_tag, file_tag;
        size_t tops;
    } cases[] = {
        {"", "", 1},
        {"disk", "disk", 1},
        {"", "disk", 2},
        {"disk", "snap", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder_tag + "/" + c.file_tag);
        std::vector<SelectionItem> items;
        items.push_back({std::make_unique<AnsweringDir>(root + "/other", c.folder_tag), nullptr});
        auto* d = new AnsweringDir(root + "/data", c.file_tag);
        // The identifier has to come from the very folder that the item will own, so the raw
        // pointer is kept until the entry has been found.
        std::unique_ptr<i_dir::iterator> e(d->FindEntry(u"a.txt"));
        items.push_back({std::unique_ptr<i_dir>(d),
                         std::unique_ptr<file_identifier>(e ? e->GetIdentifier() : nullptr)});
        auto view = Create(items);
        ASSERT_TRUE(view);
        const auto tops = Names(view.get());
        // The parentheses select the count constructor: for 2 the expected list is two times "/".
        EXPECT_EQ(tops, std::vector<std::string>(c.tops, "/"));
        // Each top keeps its own tree's tag and holds only its own choice.
        auto first = Descend(view.get(), root, 0);
        ASSERT_TRUE(first);
        EXPECT_EQ(TagOf(first.get()), c.folder_tag);
        if (c.tops == 2) {
            auto second = Descend(view.get(), root, 1);
            ASSERT_TRUE(second);
            // The tops are expected in the order of the items, so position 0 belongs to the
            // folder's tree and position 1 to the file's.
            EXPECT_EQ(TagOf(second.get()), c.file_tag);
            EXPECT_EQ(Names(first.get()), std::vector<std::string>{"other"});
            EXPECT_EQ(Names(second.get()), std::vector<std::string>{"data"});
        } else {
            EXPECT_EQ(Sorted(Names(first.get())), (std::vector<std::string>{"data", "other"}));
        }
    }
}

namespace {

// Maps every folder below from onto the same place below to, tagging what
// it maps with the partition 7.
class CopyMapper final : public DirSnapshotCreator {
public:
    CopyMapper(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    // With a parent that is already mapped, the child is simply opened in it by name, and the
    // incoming tag must be the one that MapDirectory set. Without a parent the child is mapped by
    // its own path.
    i_dir* MapSubdirectory(i_dir* directory, i_dir* parent, uint32_t& tag,
                           const std::u16string& name, bool) override {
        if (parent) {
            EXPECT_EQ(tag, 7u) << "children are rebound with their parent's tag";
            return parent->OpenDirectory(name.c_str());
        }
        return MapDirectory(directory, tag, true);
    }
    // Swaps the front part of the path: with from "/t/tree" and to "/t/snapshot", "/t/tree/data"
    // becomes "/t/snapshot/data". Folders above from, such as "/t", and folders with no
    // counterpart give null and leave the tag as it was.
    i_dir* MapDirectory(i_dir* directory, uint32_t& tag, bool) override {
        const std::string path = Narrow(directory->GetNativePath());
        if (path.compare(0, from_.size(), from_) != 0) return nullptr;
        const std::string mapped = to_ + path.substr(from_.size());
        if (!fs::is_directory(mapped)) return nullptr;
        tag = 7;
        return new posix_dir(mapped);
    }

private:
    std::string from_, to_;
};

}  // namespace

TEST_F(SelectionView, RebindingMovesTheTreeOntoTheMappedFolders) {
    // The copy differs from the live tree on purpose: it lacks b.bin, has an extra "new", and its
    // files have other contents. Both the names listed and the text read therefore tell which of
    // the two trees answered.
    const std::string copy = dir.File("snapshot");
    fs::create_directories(copy + "/data/sub");
    fs::create_directories(copy + "/other");
    WriteFile(copy + "/data/a.txt", "A from the snapshot");
    WriteFile(copy + "/data/sub/c.txt", "C");
    WriteFile(copy + "/data/new", "N");
    WriteFile(copy + "/other/note", "NOTE");
    // "left" is missing from the snapshot: it stays on the live folder.
    std::vector<SelectionItem> items;
    items.push_back({std::make_unique<posix_dir>(root + "/data"), nullptr});
    // Two files chosen from one live folder, each item with a folder object of its own. After the
    // mapping they must part: "note" is read from the copy and "left" from the live folder.
    for (const char16_t* name : {u"note", u"left"}) {
        auto* d = new posix_dir(root + "/other");
        std::unique_ptr<i_dir::iterator> e(d->FindEntry(name));
        items.push_back(
            {std::unique_ptr<i_dir>(d), std::unique_ptr<file_identifier>(e->GetIdentifier())});
    }
    // A tagged folder is never rebound.
    items.push_back({std::make_unique<AnsweringDir>(root + "/data/sub", "live"), nullptr});
    CopyMapper mapper(root, copy);
    auto view = Create(items, nullptr, &mapper);
    ASSERT_TRUE(view);

    auto data = Descend(view.get(), root + "/data");
    ASSERT_TRUE(data);
    EXPECT_EQ(Sorted(Names(data.get())), (std::vector<std::string>{"a.txt", "new", "sub"}));
    // Opens the file through its listed entry, so the file has to appear in the view's listing and
    // not merely exist on disk. The two texts in parentheses tell a file that cannot be opened
    // from one that is not listed. The longest content expected is 19 bytes, well within the
    // buffer.
    auto read = [](i_dir* d, const char16_t* name) {
        std::unique_ptr<i_dir::iterator> it(d->Iterate());
        for (; it && it->Succeeded(); it->Next())
            if (Narrow(it->GetName()) == Narrow(name)) {
                std::unique_ptr<si_file> f(d->OpenFileAt(it.get(), false));
                if (!f) return std::string("(no file)");
                char buf[64];
                uint32_t n = 0;
                f->Read(buf, sizeof buf, n);
                return std::string(buf, n);
            }
        return std::string("(absent)");
    };
    EXPECT_EQ(read(data.get(), u"a.txt"), "A from the snapshot");
    auto other = Descend(view.get(), root + "/other");
    ASSERT_TRUE(other);
    EXPECT_EQ(read(other.get(), u"note"), "NOTE");
    EXPECT_EQ(read(other.get(), u"left"), "l") << "no counterpart: the file stays";
    // A name that was never judged would be created here with the value 0, so the check fails
    // instead of passing unnoticed.
    EXPECT_EQ(filterer.tags["a.txt"], 7u) << "the filterer sees the partition tag";
    EXPECT_EQ(filterer.tags["new"], 7u);
    // The other, tagged tree lists the live folder.
    auto live = Descend(view.get(), root + "/data/sub", 1);
    ASSERT_TRUE(live);
    EXPECT_EQ(TagOf(live.get()), "live");
}

TEST(SelectionViewIntegration, ASelectionThroughThePosixViewRestoresTheSameFiles) {
    REQUIRE_TOOL("diff");
    TestSupport::TempDir dir;
    const std::string source = dir.File("source"), target = dir.File("target");
    MakeTree(source);
    fs::create_directories(target);
    std::vector<SelectionItem> items;
    std::vector<PosixView::Entry> entries;
    for (const auto& e : fs::directory_iterator(source)) {
        const std::string name = e.path().filename().string();
        // is_directory follows links, so a link to a folder needs the second test to become a file
        // entry. It is then chosen by name inside source, like the other entries that are not
        // folders, and the link itself is what gets backed up.
        if (e.is_directory() && !e.is_symlink())
            entries.push_back({name, e.path().string(), "", {}, true});
        else
            entries.push_back({name, source, name, {}, true});
    }
    // Directory iteration has no defined order; sorting gives the view the same sequence of
    // entries on every run.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    items.push_back(ViewItem(entries, "posix"));
    // Declared before the view, and so destroyed after it, because the view was given its address.
    Filterer filterer;
    Common::Error error;
    std::unique_ptr<i_dir> view(CreateSelectionDir(items, &filterer, &error));
    ASSERT_TRUE(view) << error.Code();
    posix_dir into(target);
    BackUpAndRestore(view.get(), dir.Path(), &into);
    // A fatal assertion inside the helper returns only from the helper, so the test has to stop
    // here itself before it compares an incomplete tree.
    if (HasFatalFailure()) return;
    // The top "/" comes back as the target itself, the source's path below.
    const std::string back = target + source;
    // Links are compared as links, not through what they point to. The FIFO is left out because it
    // has no stored content for diff to compare.
    auto diff =
        TestSupport::RunTool({"diff", "-r", "--no-dereference", "--exclude=fifo", source, back});
    ASSERT_TRUE(diff.started);
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    // Modes, owners, times, link counts and groups as stat sees them (the
    // FIFO included); extended attributes are carried by no record.
    ExpectSameTree(back, source, true, true);
}
