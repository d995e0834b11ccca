// The restore processes over real archives and folders: what a selection
// with include paths, exclude paths and masks restores, into a folder that
// is created with its parents; the reboot question with its journal; the
// image process over a folder tree.
#include <unistd.h>

#include <set>

#include "processor/backup/file_imager/file_restore_process.h"
#include "processor/backup/file_imager/tests/imager_fixture.h"
#include "processor/backup/file_imager/tests/pending_process.h"
#include "processor/errors_runtime.h"

using namespace ImagerTest;
using namespace DaProcessor;
namespace Err = Processor::Err;

namespace {

// The file system root as the mount root; the original locations are a
// folder of the test.
class RootDouble final : public posix_dir {
public:
    // The base is opened at "/", so absolute target paths resolve as they are; the originals
    // folder matters only to OpenKnownFolder.
    explicit RootDouble(std::string originals) : posix_dir("/"), originals_(std::move(originals)) {}
    // Only type 138 is redirected to the test's folder; other types keep the base behaviour. Each
    // call makes a new object, and this class keeps no pointer to it.
    posix_dir* OpenKnownFolder(uint32_t type) override {
        if (type != 138) return posix_dir::OpenKnownFolder(type);
        return new posix_dir(originals_);
    }

private:
    std::string originals_;
};

class Environment final : public RestoreEnvironment {
public:
    explicit Environment(std::string originals) : root(std::move(originals)) {}
    rio_dir* MountRoot() override { return &root; }
    // Parameters and queued files go into one list, so a test can check their order against each
    // other. Id 150 with value 1 becomes "P150=1".
    void SetParameter(uint32_t id, uint64_t value) override {
        journal.push_back("P" + std::to_string(id) + "=" + std::to_string(value));
    }
    int QueueFileReplacement(const Processor::String& written,
                             const Processor::String& final_path) override {
        std::string w, f;
        written.toUTF8String(w);
        final_path.toUTF8String(f);
        journal.push_back("Q " + w + " -> " + f);
        return 1;
    }
    bool GoOn() override { return goOn; }
    RootDouble root;
    std::vector<std::string> journal;
    // Set to false to play an operation that was cancelled.
    bool goOn = true;
};

std::vector<Processor::String> Strings(std::initializer_list<const char*> list) {
    std::vector<Processor::String> out;
    for (const char* s : list) out.emplace_back(s);
    return out;
}

// Every regular file below root, by relative path.
std::set<std::string> Files(const std::string& root) {
    // The error code overload turns a missing root into an empty set instead of an exception.
    // Folders are not listed, so a target that was created but stayed empty counts as having no
    // files.
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out.insert(it->path().lexically_relative(root).string());
    return out;
}

// Gives each test its own encrypted archive of six files in nested folders. The reader is left
// locked: a test that wants data calls Unlock first, and the locked test relies on this state.
class ArchiveRestore : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("cmp");
        source = dir.File("source");
        fs::create_directories(source + "/a");
        fs::create_directories(source + "/b/c");
        // The two random files differ in length and seed, so swapped or cut contents cannot
        // compare equal.
        WriteFile(source + "/a/1.txt", Random(70000, 1));
        WriteFile(source + "/a/2.log", "log two");
        WriteFile(source + "/b/c/3.txt", Random(300000, 3));
        WriteFile(source + "/b/4.txt", "four");
        WriteFile(source + "/top.txt", "top");
        WriteFile(source + "/top.log", "top log");
        // An error converts to true when something failed, so ASSERT_FALSE means success here and
        // below.
        ASSERT_FALSE(Backup(dir.Path(), source, 0, "pw", "only"));
        reader = Reader(dir.Path());
        // The tests use the reader without checking it; a fatal failure here keeps their bodies
        // from running.
        ASSERT_TRUE(reader);
    }
    // Declared before the reader so that it is destroyed after it, and the archive's folder
    // outlasts the object reading from it.
    TestSupport::TempDir dir;
    std::string source;
    std::unique_ptr<FileBackupReader> reader;
};

TEST_F(ArchiveRestore, IncludesExcludesAndMasksIntoANewFolder) {
    ASSERT_TRUE(Unlock(*reader, "pw"));
    const std::set<std::string> all = {"a/1.txt", "a/2.log", "b/c/3.txt",
                                       "b/4.txt", "top.txt", "top.log"};
    // The wanted files are relative paths in the form Files() returns, so one set serves both the
    // name comparison and the paths given to cmp.
    struct Case {
        const char* name;
        std::vector<Processor::String> include, exclude, masks;
        std::set<std::string> want;
    };
    // An empty include list and an include of "" both choose everything. Excludes are paths from
    // the top, while masks match a single name at any depth: "*.log" drops top.log and also
    // a/2.log, leaving four of the six files, and "c" drops the folder b/c together with 3.txt.
    const Case cases[] = {
        {"whole pit", {}, {}, {}, all},
        // The exclusions apply with an empty include list too.
        {"empty include, excluded folder",
         {},
         Strings({"b"}),
         {},
         {"a/1.txt", "a/2.log", "top.txt", "top.log"}},
        {"empty include path, excluded file",
         Strings({""}),
         Strings({"a/1.txt"}),
         {},
         {"a/2.log", "b/c/3.txt", "b/4.txt", "top.txt", "top.log"}},
        {"masks on file names",
         Strings({""}),
         {},
         Strings({"*.log"}),
         {"a/1.txt", "b/c/3.txt", "b/4.txt", "top.txt"}},
        {"a mask on a folder name",
         {},
         {},
         Strings({"c"}),
         {"a/1.txt", "a/2.log", "b/4.txt", "top.txt", "top.log"}},
        {"chosen folder and file",
         Strings({"b", "top.txt"}),
         {},
         {},
         {"b/c/3.txt", "b/4.txt", "top.txt"}},
        {"chosen folder less a mask", Strings({"a"}), {}, Strings({"*.log"}), {"a/1.txt"}},
        {"a missing include is skipped", Strings({"nothing/here", "top.log"}), {}, {}, {"top.log"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh target, such as out/0/new/folder, so files of an earlier case
        // cannot hide a missing one. Its parents do not exist yet either.
        const std::string target = dir.File("out/" + std::to_string(n++) + "/new/folder");
        Environment env(dir.File("originals"));
        // The reader is shared by all cases, so the choice is made anew before each process.
        reader->SelectPit(0);
        FileRestoreProcessFromFileArchive process(*reader, env);
        ASSERT_FALSE(process.Prepare(Processor::String(target.c_str()), {}, {}, c.include,
                                     c.exclude, c.masks, nullptr));
        // Checked before Run, because creating the folder and its parents is the work of Prepare.
        ASSERT_TRUE(fs::is_directory(target));
        ASSERT_FALSE(process.Run({}));
        EXPECT_FALSE(process.RebootRequired());
        // Comparing whole sets catches a file too many as well as one too few.
        EXPECT_EQ(Files(target), c.want);
        for (const std::string& f : c.want) {
            // The set above compares names only; cmp checks the contents byte by byte.
            auto cmp = TestSupport::RunTool({"cmp", source + "/" + f, target + "/" + f});
            EXPECT_EQ(cmp.status, 0) << f << cmp.out;
        }
    }
}

TEST_F(ArchiveRestore, NothingLeftAndUncreatableTargets) {
    ASSERT_TRUE(Unlock(*reader, "pw"));
    Environment env(dir.File("originals"));
    {
        FileRestoreProcessFromFileArchive process(*reader, env);
        // Prepare accepts an include that does not exist; only Run finds that nothing is left. In
        // the table above a missing path was skipped because another include still matched.
        ASSERT_FALSE(process.Prepare(Processor::String(dir.File("t1").c_str()), {}, {},
                                     Strings({"missing"}), {}, {}, nullptr));
        const Common::Error e = process.Run({});
        EXPECT_EQ(e.Code(), Err::NotFound);
        EXPECT_TRUE(Files(dir.File("t1")).empty());
    }
    {
        // A file where a folder of the target path should be.
        WriteFile(dir.File("blocker"), "x");
        FileRestoreProcessFromFileArchive process(*reader, env);
        // A path below a regular file cannot be created even by root, so this fails whatever
        // rights the test runs with.
        const Common::Error e = process.Prepare(Processor::String(dir.File("blocker/t").c_str()),
                                                {}, {}, {}, {}, {}, nullptr);
        EXPECT_EQ(e.Code(), (0xbu << 16) | 0x3f0);
    }
    {
        // The original locations: the mount root's folder 138.
        fs::create_directories(dir.File("originals"));
        FileRestoreProcessFromFileArchive process(*reader, env);
        // An empty target path selects the original locations, which the environment's root maps
        // to the originals folder.
        ASSERT_FALSE(process.Prepare({}, {}, {}, Strings({"top.txt"}), {}, {}, nullptr));
        ASSERT_FALSE(process.Run({}));
        EXPECT_EQ(ReadFile(dir.File("originals/top.txt")), "top");
    }
}

// A choice that leaves nothing to restore is an error, never a success
// that wrote nothing.
TEST_F(ArchiveRestore, AChoiceThatLeavesNothingIsAnError) {
    ASSERT_TRUE(Unlock(*reader, "pw"));
    struct Case {
        const char* name;
        std::vector<Processor::String> include, exclude, masks;
    };
    // Each row empties the selection by another route. In the last one "top.*" covers both top.txt
    // and top.log, while "a" and "b" take the folders with all they hold.
    const Case cases[] = {
        {"every name masked", {}, {}, Strings({"*"})},
        {"every top-level entry excluded",
         Strings({""}),
         Strings({"a", "b", "top.txt", "top.log"}),
         {}},
        {"every top-level entry masked", Strings({""}), {}, Strings({"a", "b", "top.*"})},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.File("none/" + std::to_string(n++));
        Environment env(dir.File("originals"));
        reader->SelectPit(0);
        FileRestoreProcessFromFileArchive process(*reader, env);
        ASSERT_FALSE(process.Prepare(Processor::String(target.c_str()), {}, {}, c.include,
                                     c.exclude, c.masks, nullptr));
        // As with a missing include, Prepare succeeds and the error comes from Run.
        const Common::Error e = process.Run({});
        EXPECT_EQ(e.Code(), Err::NotFound);
        EXPECT_TRUE(Files(target).empty());
    }
}

TEST_F(ArchiveRestore, ALockedArchiveRestoresNothing) {
    Environment env(dir.File("originals"));
    const std::string target = dir.File("target");
    // The first round never tries a password; the second fails with "PW", which differs from the
    // right one only in case. Both must end in the same refusal with nothing written to the shared
    // target.
    for (bool wrong : {false, true}) {
        if (wrong) {
            EXPECT_FALSE(Unlock(*reader, "PW"));
        }
        FileRestoreProcessFromFileArchive process(*reader, env);
        ASSERT_FALSE(
            process.Prepare(Processor::String(target.c_str()), {}, {}, {}, {}, {}, nullptr));
        EXPECT_EQ(process.Run({}).Code(), Err::AccessDenied);
        EXPECT_TRUE(Files(target).empty());
    }
}

TEST(FileRestoreFinish, RebootQueuesInOrderAndOtherAnswersRemove) {
    TestSupport::TempDir dir;
    const std::string w1 = dir.File("one~0123ABCD"), w2 = dir.File("sub/two~4567EFGH");
    // callback says whether Run gets a progress object with a messenger, answer is what that
    // messenger replies, goOn is what the environment reports, and reboot is the expected outcome.
    struct Case {
        const char* name;
        bool callback;
        uint32_t answer;
        bool goOn;
        bool reboot;
    };
    // Only the first row has all that queueing needs: a callback, the Reboot answer and an
    // operation still going on. The last row scripts Reboot too, but the question is never put.
    const Case cases[] = {
        {"reboot", true, Processor::Answer::Reboot, true, true},
        {"cancel", true, Processor::Answer::Cancel, true, false},
        {"no answer", true, 0, true, false},
        {"no callback", false, 0, true, false},
        {"cancelled operation", true, Processor::Answer::Reboot, false, false},
    };
    // A working folder with files of the written names, which a removal
    // relative to it would take.
    const std::string work = dir.File("work");
    fs::create_directories(work + "/sub");
    char old[4096];
    ASSERT_TRUE(::getcwd(old, sizeof old));
    ASSERT_EQ(::chdir(work.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written again for each case, since every outcome but the reboot removes
        // them.
        fs::create_directories(dir.File("sub"));
        WriteFile(w1, "1");
        WriteFile(w2, "2");
        // Cutting the test folder off w1 leaves "/one~0123ABCD", so this file has the same name
        // inside the working folder. A removal that lost the folder part of the path would hit it.
        WriteFile(work + w1.substr(dir.Path().size()), "keep");
        Environment env(dir.Path());
        env.goOn = c.goOn;
        PendingProcess process(env);
        process.files = {
            {Processor::String(w1.c_str()), Processor::String(dir.File("one").c_str())},
            {Processor::String(w2.c_str()), Processor::String(dir.File("sub/two").c_str())}};
        Sink* sink = nullptr;
        ProgressRef ref;
        // Made even when there is no callback, so that the count of questions below can be checked
        // to be 0 in that case.
        auto* messenger = new ScriptedMessenger;
        Processor::AutoRef<Processor::Messenger> mref(messenger);
        if (c.callback) {
            ref = MakeSink(sink);
            ref->SetMessenger(mref);
            messenger->answers = {c.answer};
        }
        const Common::Error e = process.Run(ref);
        EXPECT_EQ(process.RebootRequired(), c.reboot);
        if (c.reboot) {
            EXPECT_FALSE(e);
            // Comparing the whole list pins the order: both replacements are queued in the order
            // of process.files, after parameter 175 is set to 0 and before it is set back to 1.
            const std::vector<std::string> want = {"P150=1",
                                                   "P175=0",
                                                   "Q " + w1 + " -> " + dir.File("one"),
                                                   "Q " + w2 + " -> " + dir.File("sub/two"),
                                                   "P15=0",
                                                   "P175=1"};
            EXPECT_EQ(env.journal, want);
            // The written files must stay, because the queued replacements still need them as
            // their source.
            EXPECT_TRUE(fs::exists(w1) && fs::exists(w2));
        } else {
            // Without a reboot the run reports the cancellation, touches neither parameters nor
            // queue, and removes the written files.
            EXPECT_EQ(e.Code(), Err::Cancelled);
            EXPECT_TRUE(env.journal.empty());
            EXPECT_FALSE(fs::exists(w1) || fs::exists(w2));
        }
        EXPECT_EQ(ReadFile(work + w1.substr(dir.Path().size())), "keep");
        // A question needs both a callback and an operation that goes on. "no answer" therefore
        // counts 1, since it was asked and got 0, while "cancelled operation" counts 0. The size
        // is asserted because shown[0] is read next.
        const size_t asked = c.callback && c.goOn ? 1u : 0u;
        ASSERT_EQ(messenger->shown.size(), asked);
        if (asked) {
            EXPECT_EQ(messenger->shown[0].flags, 0x20113u);
            EXPECT_EQ(messenger->shown[0].title.ToU16(), u"Operation Complete");
            EXPECT_EQ(messenger->shown[0].code, (0xbu << 16) | 0x3eb);
        }
    }
    // Leaves the test folder before it is deleted and puts the process back where later tests
    // expect it.
    ASSERT_EQ(::chdir(old), 0);
    // A written file that cannot be removed makes its error the result,
    // with the cancellation as its cause.
    Environment env(dir.Path());
    PendingProcess process(env);
    // The folder "gone" is never created, so the removal has to fail. Run gets no progress object,
    // which leads to the removal just as in the "no callback" row.
    process.files = {{Processor::String(dir.File("gone/none~00000000").c_str()),
                      Processor::String(dir.File("gone/none").c_str())}};
    const Common::Error e = process.Run({});
    ASSERT_TRUE(e.Failed());
    EXPECT_NE(e.Code(), Err::Cancelled);
    EXPECT_EQ(e.GetCause().Code(), Err::Cancelled);
}

TEST(FileRestoreImage, CopiesTheSelectionOfAFolderTree) {
    REQUIRE_TOOL("diff");
    REQUIRE_TOOL("cp");
    TestSupport::TempDir dir;
    const std::string image = dir.File("mounted");
    MakeTree(image);
    Environment env(dir.File("originals"));
    {
        // No include: nothing is chosen.
        FileRestoreProcessFromImage process(env, std::make_unique<posix_dir>(image));
        // Unlike the archive process, an empty include list chooses nothing here; the whole tree
        // needs an include of "".
        ASSERT_FALSE(process.Prepare(Processor::String(dir.File("t0").c_str()), {}, {}, {}, {}, {},
                                     nullptr));
        EXPECT_EQ(process.Run({}).Code(), Err::NotFound);
        // Called after the run has ended, when there is nothing left to stop.
        process.Cancel();
    }
    {
        // The whole tree less a folder and a mask.
        const std::string target = dir.File("t1/into");
        // The process takes over the image folder, so each block opens its own.
        FileRestoreProcessFromImage process(env, std::make_unique<posix_dir>(image));
        process.SetOverwriteMode(OverwriteMode::Never);
        EXPECT_EQ(process.Options(), RestoreOptionFlag::Never);
        // The value 5 must leave the mode alone. Never is set beforehand so that an ignored value
        // can be told from one that resets the options to 0, which is what Always does.
        process.SetOverwriteMode(5);
        EXPECT_EQ(process.Options(), RestoreOptionFlag::Never);
        process.SetOverwriteMode(OverwriteMode::Always);
        EXPECT_EQ(process.Options(), 0u);
        ASSERT_FALSE(process.Prepare(Processor::String(target.c_str()), {}, {}, Strings({""}),
                                     Strings({"licenses"}), Strings({"*.txt"}), nullptr));
        const Common::Error run = process.Run({});
        ASSERT_FALSE(run) << std::hex << run.Code();
        // Builds the expected tree by copying the image and deleting by hand what the selection
        // leaves out. Outside licenses, docs/readme.txt is the one file the "*.txt" mask takes
        // away.
        CopyTree(image, dir.File("want"));
        fs::remove_all(dir.File("want/licenses"));
        fs::remove(dir.File("want/docs/readme.txt"));
        ExpectNoDiff(dir.File("want"), target);
    }
    {
        // Without a mounted image the run fails instead of using it.
        FileRestoreProcessFromImage process(env, nullptr);
        EXPECT_TRUE(process
                        .Prepare(Processor::String(dir.File("t2").c_str()), {}, {}, Strings({""}),
                                 Strings({"docs"}), {}, nullptr)
                        .Failed());
        // Run is called although Prepare failed, and has to fail by itself rather than use the
        // null image.
        EXPECT_TRUE(process.Run({}).Failed());
    }
}

}  // namespace
