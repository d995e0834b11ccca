// Restoring pits into folders: a whole tree into an empty folder and over a
// changed copy with each overwrite mode, cancelling, retry, ignore and
// abort through the callback, split files, and hostile item trees that must
// never write outside the target.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/backup_walk.h"
#include "archive/errors_archive.h"
#include "archive/essence.h"
#include "archive/restorer.h"
#include "archive/tests/restore_test_util.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"

using namespace Archive;
using namespace RestoreTest;
namespace PErr = Processor::Err;

namespace {

class FileRestore : public testing::Test {
protected:
    void SetUp() override {
        source = dir.File("source");
        target = dir.File("target");
        fs::create_directories(target);
        MakeTree(source);
    }

    void Backup(const std::string& from) {
        posix_dir folder(dir.Path());
        posix_dir src(from);
        std::unique_ptr<rio_file> file(folder.CreateFile(u"archive.pit", false, nullptr));
        ASSERT_TRUE(file);
        Common::Error e;
        auto creator = CreateCreator(file.get(), PasswordRecord{u"", 3}, &e);
        auto backuper = creator->StartBackup(&src, 0, nullptr);
        ASSERT_TRUE(backuper);
        ASSERT_FALSE(backuper->Run());
    }

    void Open() {
        posix_dir folder(dir.Path());
        file.reset(folder.OpenFileReadWrite(u"archive.pit", false));
        ASSERT_TRUE(file);
        Common::Error e;
        essence = CreateEssence(file.get(), &e);
        ASSERT_TRUE(essence) << std::hex << e.Code();
    }

    Header::Slot& Root() {
        Pit* pit = nullptr;
        EXPECT_FALSE(essence->GetPit(0, pit));
        return static_cast<PitImpl*>(pit)->Root();
    }

    // The whole pit (or the selection) into the target.
    Common::Error Restore(uint32_t options = 0, Callback* cb = nullptr, rio_dir* into = nullptr,
                          i_dir* selection = nullptr) {
        if (!essence) Open();
        posix_dir out(target);
        auto restorer = essence->CreateRestorer(0, into ? into : &out, options, selection, cb);
        EXPECT_TRUE(restorer);
        if (!restorer) return Common::Error(COMMON_HERE, PErr::CreateError);
        if (cb) cb->activity = restorer.get();
        return restorer->Run();
    }

    // A restorer over an edited copy of the pit's tree.
    // writers: the threads that write plain files (the default when
    // none is given).
    Common::Error RestoreSlot(const Header::Slot& slot, uint32_t options = 0,
                              Callback* cb = nullptr, int writers = -1) {
        posix_dir out(target);
        Restorer restorer(HeaderVersion, slot, file.get(), &out, options, cb);
        if (writers >= 0) restorer.SetWriters(uint32_t(writers));
        if (cb) cb->activity = &restorer;
        return restorer.Run();
    }

    Header::Item* Find(Header::Slot& slot, const std::u16string& name) {
        for (const auto& c : slot.Children())
            if (c->name == name) return c.get();
        return nullptr;
    }

    TestSupport::TempDir dir;
    std::string source, target;
    std::unique_ptr<rio_file> file;
    std::unique_ptr<Essence> essence;
};

}  // namespace

TEST_F(FileRestore, WholePitIntoAnEmptyFolderIsTheSourceAgain) {
    Backup(source);
    Callback cb;
    ASSERT_FALSE(Restore(0, &cb)) << std::hex << (cb.errors.empty() ? 0 : cb.errors[0]);
    ExpectSameTree(target, source, true, true);
    EXPECT_TRUE(Temporaries(target).empty());
    EXPECT_TRUE(cb.errors.empty());
    ASSERT_FALSE(cb.percents.empty());
    EXPECT_EQ(cb.percents.back(), 100);
}

TEST_F(FileRestore, OverwriteModesOverAChangedCopy) {
    Backup(source);
    struct Case {
        uint32_t options;
        bool newer_replaced, older_replaced, same_replaced;
    } cases[] = {
        {0, true, true, true},
        {RestoreOption::Never, false, false, false},
        {RestoreOption::OnlyOlder, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove_all(target);
        fs::create_directories(target);
        essence.reset();
        ASSERT_FALSE(Restore());
        // A copy changed after the backup: one file newer than the stored
        // one, one older, one with the same time but other bytes.
        WriteFile(target + "/docs/readme.txt", "newer");
        SetTime(target + "/docs/readme.txt", 2000000000);
        WriteFile(target + "/linked", "older");
        SetTime(target + "/linked", 900000000);
        WriteFile(target + "/empty", "same time");
        SetTime(target + "/empty", 1200000000);
        fs::remove(target + "/docs/deep/big.bin");  // missing: always restored
        essence.reset();
        ASSERT_FALSE(Restore(c.options));
        EXPECT_EQ(ReadFile(target + "/docs/readme.txt") == "read me\n", c.newer_replaced);
        EXPECT_EQ(ReadFile(target + "/linked") == ReadFile(source + "/linked"), c.older_replaced);
        EXPECT_EQ(ReadFile(target + "/empty").empty(), c.same_replaced);
        EXPECT_EQ(ReadFile(target + "/docs/deep/big.bin"), ReadFile(source + "/docs/deep/big.bin"));
        EXPECT_TRUE(Temporaries(target).empty());
        if (c.options == 0) ExpectSameTree(target, source);
    }
}

TEST_F(FileRestore, CancelRemovesTemporariesAndKeepsTheOriginals) {
    // Large files, so that the run is cancelled part way.
    for (int i = 0; i < 6; ++i)
        WriteFile(source + "/f" + std::to_string(i), Random(2 << 20, 10 + i));
    Backup(source);
    for (int i = 0; i < 6; ++i)
        WriteFile(target + "/f" + std::to_string(i), "original " + std::to_string(i));
    const auto before = Scan(target);
    Callback cb;
    cb.cancel_at = 40;
    Common::Error e = Restore(0, &cb);
    EXPECT_EQ(e.Code(), PErr::Cancelled);
    EXPECT_TRUE(Temporaries(target).empty());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadFile(target + "/f" + std::to_string(i)), "original " + std::to_string(i));
    // Only new entries (folders made, files under their final names in new
    // folders) may have come; nothing that was there changed.
    const auto after = Scan(target);
    for (const auto& [path, st] : before) {
        ASSERT_TRUE(after.count(path)) << path;
        EXPECT_TRUE(after.at(path).bytes == st.bytes) << path;
    }
}

TEST_F(FileRestore, RetryIgnoreAndAbortThroughTheCallback) {
    WriteFile(source + "/bad file", "bad");
    WriteFile(source + "/good file", "good");
    Backup(source);
    struct Case {
        int failures;
        std::vector<int32_t> answers;
        bool succeeds, bad_restored;
    } cases[] = {
        {1, {RestoreAnswer::Retry}, true, true},
        {5, {RestoreAnswer::Ignore}, true, false},
        {5, {RestoreAnswer::Abort}, false, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(target);
        fs::create_directories(target);
        int failures = c.failures;
        FailingTarget out(target, &failures);
        Callback cb;
        cb.answers = c.answers;
        essence.reset();
        Common::Error e = Restore(0, &cb, &out);
        EXPECT_EQ(!e, c.succeeds) << std::hex << e.Code();
        ASSERT_FALSE(cb.errors.empty());
        EXPECT_EQ(cb.errors[0], PErr::WriteError);
        EXPECT_EQ(fs::exists(target + "/bad file"), c.bad_restored);
        // An ignored item is not there, and no other item was lost.
        if (c.succeeds) {
            EXPECT_EQ(ReadFile(target + "/good file"), "good");
        }
        if (!c.succeeds) {
            // An aborted run renames nothing.
            EXPECT_FALSE(fs::exists(target + "/good file"));
        }
    }
}

TEST_F(FileRestore, SelectionRestoresOnlyTheListedItems) {
    Backup(source);
    // A folder laid out like the selection.
    const std::string chosen = dir.File("chosen");
    fs::create_directories(chosen + "/docs/deep");
    WriteFile(chosen + "/docs/deep/big.bin", "");
    WriteFile(chosen + "/linked", "");
    WriteFile(chosen + "/not in the pit", "");
    posix_dir selection(chosen);
    ASSERT_FALSE(Restore(0, nullptr, nullptr, &selection));
    const auto got = Scan(target);
    std::vector<std::string> names;
    for (const auto& entry : got) names.push_back(entry.first);
    EXPECT_EQ(names,
              (std::vector<std::string>{"docs", "docs/deep", "docs/deep/big.bin", "linked"}));
    EXPECT_EQ(ReadFile(target + "/docs/deep/big.bin"), ReadFile(source + "/docs/deep/big.bin"));
    EXPECT_EQ(ReadFile(target + "/linked"), ReadFile(source + "/linked"));
}

TEST_F(FileRestore, SplitFilesComeBackWholeOrAreRefused) {
    const std::string contents = Random(300000, 7);
    WriteFile(source + "/big", contents);
    {
        posix_dir folder(dir.Path());
        posix_dir src(source);
        WriteSplitStateArchive(folder, src, contents.size());
        if (HasFatalFailure()) return;
    }
    Open();
    Header::Slot& root = Root();
    Header::Item* big = Find(root, u"big");
    ASSERT_TRUE(big);
    ASSERT_EQ(big->state, ItemState::Split);
    ASSERT_FALSE(Restore());
    EXPECT_TRUE(ReadFile(target + "/big") == contents) << "the split file whole";
    EXPECT_EQ(ReadFile(target + "/docs/readme.txt"), "read me\n");
    EXPECT_TRUE(Temporaries(target).empty());

    // An item marked split whose records hold no chunks (an older layout):
    // refused, never an empty file.
    fs::remove_all(target);
    fs::create_directories(target);
    Header::Slot edited;
    for (const auto& c : root.Children())
        if (c->name == u"linked") edited.AddChild(c->Clone(false));
    ASSERT_EQ(edited.Children().size(), 1u);
    Header::Item* older = edited.Children()[0].get();
    older->state = ItemState::Split;
    older->link_group = 0;
    Callback cb;
    cb.answers = {RestoreAnswer::Ignore};
    EXPECT_FALSE(RestoreSlot(edited, 0, &cb));
    ASSERT_EQ(cb.errors.size(), 1u) << std::hex << cb.errors[0] << " " << cb.errors[1];
    EXPECT_EQ(cb.errors[0], PErr::NotSupported);
    EXPECT_FALSE(fs::exists(target + "/linked"));
    EXPECT_TRUE(fs::is_empty(target));
    Callback aborting;
    EXPECT_EQ(RestoreSlot(edited, 0, &aborting).Code(), PErr::NotSupported);
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(FileRestore, HostileNamesNeverWriteOutsideTheTarget) {
    Backup(source);
    Open();
    Header::Slot& root = Root();
    // Canaries beside and above the target.
    const std::string outside = dir.File("outside");
    fs::create_directories(outside);
    WriteFile(outside + "/canary", "canary");
    WriteFile(dir.File("x"), "canary x");
    fs::create_symlink(outside, target + "/escape");
    const auto around_before = Scan(dir.Path() + "/outside");
    std::vector<std::string> top_before;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        top_before.push_back(e.path().string());

    struct Case {
        std::u16string top_name;    // renamed top-level item
        std::u16string child_name;  // renamed item inside docs
    } cases[] = {
        {u"..", u".."},          {u"../x", u"a/b"}, {u"/etc/x", u"/etc/x"},
        {u"C:x", u"..\\canary"}, {u"escape", u"."}, {u"", u"../outside/canary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.top_name.begin(), c.top_name.end()));
        Header::Slot edited;
        for (const auto& child : root.Children()) {
            if (child->name != u"linked" && child->name != u"docs") continue;
            auto clone = child->Clone(true);
            if (clone->name == u"linked") clone->name = c.top_name;
            if (clone->name == u"docs")
                for (const auto& d : clone->Children())
                    if (d->name == u"readme.txt") d->name = c.child_name;
            edited.AddChild(std::move(clone));
        }
        Callback cb;
        cb.answers = {RestoreAnswer::Ignore};
        Common::Error e = RestoreSlot(edited, 0, &cb);
        EXPECT_FALSE(e) << std::hex << e.Code();
        EXPECT_EQ(ReadFile(outside + "/canary"), "canary");
        EXPECT_EQ(ReadFile(dir.File("x")), "canary x");
        EXPECT_EQ(Scan(outside).size(), around_before.size());
        std::vector<std::string> top_after;
        for (const auto& f : fs::directory_iterator(dir.Path()))
            top_after.push_back(f.path().string());
        EXPECT_EQ(top_after.size(), top_before.size());
        // The hard links of "linked" in docs still come back inside.
        EXPECT_TRUE(fs::exists(target + "/docs/second link"));
        EXPECT_TRUE(Temporaries(target).empty());
    }
}

TEST_F(FileRestore, RefusedItemsAreReportedAndNotCountedAsRestored) {
    Backup(source);
    Open();
    Header::Slot edited;
    for (const auto& child : Root().Children())
        if (child->name == u"docs") edited.AddChild(child->Clone(true));
    ASSERT_EQ(edited.Children().size(), 1u);
    for (const auto& d : edited.Children()[0]->Children())
        if (d->name == u"readme.txt") d->name = u"a/b";
    Callback cb;
    cb.answers = {RestoreAnswer::Ignore};
    ASSERT_FALSE(RestoreSlot(edited, 0, &cb));
    ASSERT_EQ(cb.errors.size(), 1u);
    EXPECT_EQ(cb.errors[0], PErr::RenameError);
    EXPECT_EQ(cb.paths[0], u"a/b");
    EXPECT_FALSE(fs::exists(target + "/docs/readme.txt"));
    EXPECT_FALSE(fs::exists(target + "/docs/a"));
    // Without an answer the refusal ends the run.
    fs::remove_all(target);
    fs::create_directories(target);
    EXPECT_EQ(RestoreSlot(edited).Code(), PErr::RenameError);
}

TEST_F(FileRestore, LockedOrMissingPitsGiveNoRestorer) {
    Backup(source);
    Open();
    posix_dir out(target);
    EXPECT_FALSE(essence->CreateRestorer(1, &out, 0, nullptr, nullptr));
    EXPECT_TRUE(essence->CreateRestorer(0, &out, 0, nullptr, nullptr));
}

TEST(RestoreTempName, ReplacesColonsAndAddsEightRandomCharacters) {
    const std::u16string a = MakeTempName(u"a:b");
    ASSERT_EQ(a.size(), 3u + 9u);
    EXPECT_EQ(a.substr(0, 4), u"a_b~");
    for (char16_t c : a.substr(4))
        EXPECT_NE(std::u16string(u"0123456789ABCDEFGHIJKLMNOPQRSTUV").find(c),
                  std::u16string::npos);
    EXPECT_NE(MakeTempName(u"a:b"), a);
}

// A folder the run makes that holds one name many times (an edited or
// damaged tree): the end is what restoring in order leaves, whatever the
// writers do (each later file over the one before; with "never" the first
// stays), and never a mix of two files. New files are handed to the
// writers without the walker looking their names up, so a name met again
// has to wait for them.
TEST_F(FileRestore, ANameMetTwiceInAFolderTheRunMadeEndsAsInOrder) {
    const std::string tree = dir.File("twice");
    fs::create_directories(tree + "/folder");
    for (int i = 0; i < 40; ++i)
        WriteFile(tree + "/folder/f" + std::to_string(i), Random(size_t(20000 + 997 * i), i));
    WriteFile(tree + "/folder/zlast", Random(3000, 99));
    Backup(tree);
    Open();
    Header::Item* folder = Find(Root(), u"folder");
    ASSERT_TRUE(folder);
    std::string first, last;
    for (const auto& child : folder->Children()) {
        if (child->name[0] != u'f') continue;
        const std::string contents =
            ReadFile(tree + "/folder/" + std::string(child->name.begin(), child->name.end()));
        if (first.empty()) first = contents;
        last = contents;
        child->name = u"same";
    }
    ASSERT_NE(first, last);
    struct Case {
        uint32_t options;
        int writers;
        const std::string* expected;
    } cases[] = {{0, 0, &last},
                 {0, 1, &last},
                 {0, 8, &last},
                 {RestoreOption::Never, 1, &first},
                 {RestoreOption::Never, 8, &first}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " " << c.writers);
        fs::remove_all(target);
        fs::create_directories(target);
        Callback cb;
        ASSERT_FALSE(RestoreSlot(Root(), c.options, &cb, c.writers));
        EXPECT_TRUE(cb.errors.empty());
        EXPECT_TRUE(ReadFile(target + "/folder/same") == *c.expected);
        EXPECT_EQ(ReadFile(target + "/folder/zlast"), Random(3000, 99));
        EXPECT_TRUE(Temporaries(target).empty());
    }
}

namespace {

// Resolves the text "place" to a folder of the test and counts the
// questions; any other text is refused.
class Resolving final : public RestoreCallback {
public:
    explicit Resolving(std::string place) : place_(std::move(place)) {}
    void ShowText(const std::u16string&) override {}
    void ShowPercent(int) override {}
    int32_t OnRestoreError(void*, const std::u16string&, const Common::Error& e) override {
        errors.push_back(e.Code());
        return RestoreAnswer::Abort;
    }
    i_dir* Resolve(const std::vector<uint8_t>& text, Version, Common::Error* error) override {
        ++asked;
        if (std::string(text.begin(), text.end()) == "place") return new posix_dir(place_);
        if (error) *error = Common::Error(COMMON_HERE, PErr::NotFound);
        return nullptr;
    }
    int asked = 0;
    std::vector<uint32_t> errors;

private:
    std::string place_;
};

}  // namespace

// A volume root of the first kind goes where its text resolves to, without
// data of its own; one of the second kind is restored into the target as a
// folder of its own and is not resolved. A text that does not resolve fails
// the restore.
TEST_F(FileRestore, VolumeRootsGoWhereTheirTextResolves) {
    fs::create_directories(source + "/volume/sub");
    WriteFile(source + "/volume/readme.txt", "read me\n");
    WriteFile(source + "/volume/sub/data", Random(90000, 7));
    Backup(source);
    Open();
    const std::string place = dir.File("place");
    fs::create_directories(place);
    WriteFile(place + "/readme.txt", "will be replaced\n");
    Header::Item* volume = Find(Root(), u"volume");
    ASSERT_TRUE(volume);
    struct Case {
        const char* text;
        uint32_t error;
    } cases[] = {{"nowhere", PErr::NotFound}, {"place", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove_all(target);
        fs::create_directories(target);
        Header::Slot slot;
        auto app = volume->Clone(true);
        app->name = app->display_name = u"app";
        app->file_type = FileType::SystemSettings;
        app->text.assign(c.text, c.text + strlen(c.text));
        slot.AddChild(std::move(app));
        auto home = volume->Clone(true);
        home->name = home->display_name = u"home";
        home->file_type = FileType::Home;
        slot.AddChild(std::move(home));

        Resolving cb(place);
        posix_dir out(target);
        Restorer restorer(HeaderVersion, slot, file.get(), &out, 0, &cb);
        const Common::Error e = restorer.Run();
        EXPECT_EQ(e.Code(), c.error) << std::hex << e.Code();
        // Only the first kind asks.
        EXPECT_EQ(cb.asked, 1);
        EXPECT_FALSE(fs::exists(target + "/app"));
        if (c.error) {
            EXPECT_EQ(ReadFile(place + "/readme.txt"), "will be replaced\n");
            EXPECT_FALSE(fs::exists(target + "/home"));
            continue;
        }
        ExpectSameTree(place, source + "/volume", false);
        ExpectSameTree(target + "/home", source + "/volume", false);
        EXPECT_TRUE(Temporaries(place).empty());
    }
}
