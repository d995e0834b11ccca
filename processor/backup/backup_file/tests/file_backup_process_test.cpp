// The file backup process over a POSIX tree: full, incremental and
// differential pits written by the file-level archive's builder with a
// password, compression and comment, judged by restoring each pit and
// comparing it with diff -r; the exclusions, masks, hidden files, swap
// files, the archive itself, the log-on and the move onto snapshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "processor/backup/backup_file/file_backup_process.h"
#include "processor/backup/file_imager/tests/imager_fixture.h"
#include "processor/errors_runtime.h"
#include "processor/trace.h"

using namespace DaProcessor;
using namespace ImagerTest;
namespace fs = std::filesystem;
using Processor::String;

namespace {

// Every trace text, for the check that no password is ever traced.
std::mutex g_traceLock;
// Shared by the sink and TraceCapture, and guarded by g_traceLock. A null text is stored as an
// empty string, so searching the list needs no null check.
std::vector<std::u16string> g_traces;
// The sink is registered as a plain function pointer, so it has no capture object to write to and
// collects into the globals above.
void CollectTrace(int32_t, uint32_t, uint32_t, const char16_t* text) {
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_traces.push_back(text ? text : u"");
}

// Collects trace texts for the length of a scope. The list is global: a second capture opened
// inside the first would clear what the first had gathered, so a test holds one at a time.
class TraceCapture {
public:
    // The level that setLevel hands back is kept for the destructor. The list is cleared after the
    // sink is added, so texts left by an earlier test do not count in this one.
    TraceCapture() {
        level_ = Processor::Trace::setLevel(0);
        Processor::Trace::addSink(&CollectTrace, nullptr, nullptr);
        std::lock_guard<std::mutex> hold(g_traceLock);
        g_traces.clear();
    }
    ~TraceCapture() {
        Processor::Trace::removeSink(&CollectTrace);
        Processor::Trace::setLevel(level_);
    }
    // A case-sensitive substring search over the texts gathered since the capture was made. A
    // secret embedded in a longer message is found too.
    bool Contains(const std::u16string& text) {
        std::lock_guard<std::mutex> hold(g_traceLock);
        for (const auto& t : g_traces)
            if (t.find(text) != std::u16string::npos) return true;
        return false;
    }

private:
    int32_t level_;
};

// Two partitions: 1 is the folder vol, 2 is mounted at vol/data/mnt and
// holds what the folder other holds. A snapshot is a copy taken when it
// is made (of vol, or of other for 2), so a backup read from the live
// folders instead of the snapshots shows.
class TwoVolumes final : public BackupEnvironment {
public:
    // Both arrays are indexed by partition number minus one. For partition 1 the top and the
    // contents are the same folder; for partition 2 the top is where the folder appears
    // (vol/data/mnt) and the contents are what a snapshot of it copies (other).
    TwoVolumes(std::string vol, std::string other, std::string snapshots)
        : tops_{vol, vol + "/data/mnt"},
          contents_{vol, std::move(other)},
          snapshots_(std::move(snapshots)) {}
    rio_dir* MountRoot() override { return &root_; }
    // Decides by path alone, and knows a folder both under its live top and inside its snapshot,
    // so the answer stays the same once the backup has moved onto the snapshot.
    uint32_t PartitionOf(i_dir* directory) override {
        const char16_t* p = directory ? directory->GetNativePath() : nullptr;
        if (!p) return 0;
        const std::string path = Narrow(p);
        // Partition 2 must be tried first because its top lies inside partition 1. The path
        // vol/data/mnt/a begins with both tops and would be given to 1 in the other order.
        // Comparing with the slash added keeps a sibling such as "volume" from matching "vol".
        for (uint32_t partition : {2u, 1u})
            for (const std::string& base : {tops_[partition - 1], Snapshot(partition)})
                if (path == base || path.compare(0, base.size() + 1, base + "/") == 0)
                    return partition;
        // Zero means no partition; FindVolumeRoot below turns it into a null folder.
        return 0;
    }
    // The count goes up before the copy is tried, so a failed attempt is counted as well. The
    // folder argument is ignored, since a snapshot here is a copy of the whole partition.
    i_dir* CreateSnapshot(uint32_t partition, i_dir*, Common::Error& error) override {
        ++made[partition];
        const std::string s = Snapshot(partition);
        // Just the parent is created. If the target itself existed, cp -a would put the source
        // folder inside it (1/top/vol) instead of making 1/top the copy. For the same reason a
        // partition can be copied once per snapshot folder, which BackUp empties before each run.
        fs::create_directories(fs::path(s).parent_path());
        auto cp = TestSupport::RunTool({"cp", "-a", contents_[partition - 1], s});
        if (cp.status != 0) {
            error = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OpenError);
            return nullptr;
        }
        return new posix_dir(s);
    }
    // The root is given on the side the folder is on: the snapshot's top for a folder inside the
    // snapshot, the live top otherwise. A file can then be recognised as lying in a volume root,
    // as pagefile.sys must be, in either tree.
    i_dir* FindVolumeRoot(i_dir* directory) override {
        const uint32_t p = PartitionOf(directory);
        if (!p) return nullptr;
        const std::string path = Narrow(directory->GetNativePath());
        const std::string s = Snapshot(p);
        if (path.compare(0, s.size(), s) == 0) return new posix_dir(s);
        return new posix_dir(tops_[p - 1]);
    }
    // Start and end are recorded as the signed partition number, in order: partition 1 switched on
    // and then off leaves 1, -1.
    void SnapshotProgress(uint32_t partition, bool on) override {
        told.push_back(int(partition) * (on ? 1 : -1));
    }

    // Snapshots asked for, per partition. Reading a partition that had none through operator[]
    // gives 0.
    std::map<uint32_t, int> made;
    std::vector<int> told;

private:
    static std::string Narrow(const std::u16string& s) {
        return Processor::String(s.c_str()).ToUtf8();
    }
    // The number keeps the partitions apart, and the fixed last part gives each copy the same name
    // whatever folder it came from: partition 2 is at snapshots/2/top.
    std::string Snapshot(uint32_t partition) const {
        return snapshots_ + "/" + std::to_string(partition) + "/top";
    }

    // MountRoot hands out the address of this member, so the environment must outlive whatever
    // uses that root.
    posix_dir root_{"/"};
    std::string tops_[2];
    std::string contents_[2];
    std::string snapshots_;
};

// The tree: data under vol, a second volume mounted (as a folder) at
// vol/data/mnt standing for another partition.
class BackupProcessFixture : public ::testing::Test {
protected:
    // Several files come in pairs that differ in one respect, such as PAGEFILE.SYS in data against
    // pagefile.sys in vol. The folder data/mnt is not made here; the test that needs the second
    // partition creates it.
    void SetUp() override {
        vol = dir.File("vol");
        other = dir.File("other");
        fs::create_directories(vol + "/data/deep");
        fs::create_directories(vol + "/data/private");
        fs::create_directories(other);
        WriteFile(vol + "/data/readme.txt", "read me\n");
        WriteFile(vol + "/data/deep/big.bin", Random(300000, 1));
        WriteFile(vol + "/data/private/diary", "keep out");
        WriteFile(vol + "/data/secret.txt", "secret");
        WriteFile(vol + "/data/.hidden", "hidden");
        WriteFile(vol + "/data/scratch.TMP", "temporary");
        WriteFile(vol + "/data/deep/cache.bin", "path mask");
        WriteFile(vol + "/data/PAGEFILE.SYS", "not in a volume root: kept");
        WriteFile(vol + "/data/win386.swp", "never kept");
        WriteFile(vol + "/pagefile.sys", "in the volume root: left out");
        WriteFile(vol + "/top.txt", "top");
        WriteFile(other + "/elsewhere", Random(5000, 2));
        // BackUp replaces this environment at every run; the one made here serves tests that judge
        // entries without running a backup.
        environment = std::make_unique<TwoVolumes>(vol, other, dir.File("snapshots"));
    }

    // One pit through the process; mode 0 new, 1 incremental, 2
    // differential. The live tree changes after preparing: the snapshot
    // is what is backed up.
    Common::Error BackUp(uint32_t mode, const std::vector<BackupPath>& includes,
                         const std::vector<BackupPath>& excludes, bool filters = true,
                         const std::function<void()>& after_prepare = {}) {
        // The archive lies inside vol, the folder most tests back up, so the process has to leave
        // out the file it is being written to. Modes 1 and 2 reopen the same file, which must
        // already hold a full pit.
        std::unique_ptr<rio_file> file = OpenArchive(vol, u"archive.tib", mode == 0);
        if (!file) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OpenError);
        std::unique_ptr<o_file> media(file.release());
        auto builder = TheFileArchiveFactory().CreateBuilder(media, mode);
        if (!builder) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
        const char* password = "pw";
        // The 2 is the length of "pw" in bytes. Restore unlocks the archive with the same text, so
        // the two must change together.
        if (!builder->SetPassword(reinterpret_cast<const uint8_t*>(password), 2))
            return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::AccessDenied);
        builder->SetCompression(CompressionChoice::High);
        builder->SetComment(String(u"pit comment"));
        // Fresh snapshots for every run.
        fs::remove_all(dir.File("snapshots"));
        // A new environment also resets made and told, so what a test reads after BackUp belongs
        // to the last run alone.
        environment = std::make_unique<TwoVolumes>(vol, other, dir.File("snapshots"));
        FileBackupProcess process(*builder, *environment);
        if (filters) {
            process.SetExcludeHidden(true);
            // A name mask, and a path mask of the live path.
            const std::string path_mask = vol + "/DATA/deep/cache*";
            // The mask says DATA where the folder is data, so cache.bin stays out only if path
            // masks ignore letter case. It also names the live folder although the file is read
            // from the snapshot, so the process has to judge by the live path.
            process.SetMasks({String(u"*.tmp"), String(path_mask.c_str())});
        }
        const String archive((vol + "/archive.tib").c_str());
        // The snapshots are taken in this call. That is why after_prepare runs between it and Run:
        // whatever it changes in the live tree must not reach the pit.
        Common::Error e = process.Prepare(includes, excludes, archive);
        if (e) return e;
        if (after_prepare) after_prepare();
        e = process.Run({});
        if (e) return e;
        // Closing can fail as well, and its error becomes the result of the whole run. The early
        // returns above leave the builder unclosed.
        return builder->Close();
    }

    // The length is passed along because the buffer of an ICU string need not end in a null.
    static std::u16string Describe(const Common::Error& e) {
        const icu::UnicodeString text = e.Describe();
        return std::u16string(text.getBuffer(), size_t(text.length()));
    }
    static BackupPath Path(const std::string& p, const char16_t* user = u"",
                           const char16_t* password = u"") {
        // Each byte is widened to one UTF-16 unit, which is right for ASCII paths only; test paths
        // have to stay within ASCII.
        return BackupPath{String(std::u16string(p.begin(), p.end()).c_str()), String(user),
                          String(password)};
    }

    // Restores pit number (from 1) and gives the folder.
    std::string Restore(int number) {
        auto reader = Reader(vol);
        EXPECT_TRUE(reader);
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is
        // recorded by EXPECT_TRUE and the function leaves by hand before using a null reader.
        if (!reader) return "";
        EXPECT_TRUE(Unlock(*reader, "pw"));
        // A folder per pit number keeps files of one restored pit from showing up in the
        // comparison of another.
        const std::string target = dir.File("restored" + std::to_string(number));
        fs::create_directories(target);
        posix_dir into(target);
        reader->SelectPit(number);
        const Common::Error e = reader->Restore(&into, {}, nullptr, nullptr, nullptr);
        EXPECT_FALSE(e) << std::hex << e.Code() << " "
                        << Processor::String(Describe(e).c_str()).ToUtf8();
        return target;
    }

    // What the filters keep of vol, as the pit should hold it.
    void Expected(const std::string& at, bool with_other) {
        // Copies vol as it is at the time of the call, so it must run after the test's edits and
        // before the backup or any late change. The list of removals has to follow the tree in
        // SetUp and the filters in BackUp.
        CopyTree(vol, at);
        // Before the first pit there is no archive yet; fs::remove reports a missing file by
        // returning false, not as an error.
        fs::remove(at + "/archive.tib");
        fs::remove_all(at + "/data/private");
        fs::remove(at + "/data/secret.txt");
        fs::remove(at + "/data/.hidden");
        fs::remove(at + "/data/scratch.TMP");
        fs::remove(at + "/data/deep/cache.bin");
        fs::remove(at + "/data/win386.swp");
        fs::remove(at + "/pagefile.sys");
        if (!with_other) fs::remove_all(at + "/data/mnt");
    }

    // The restored tree holds the chain of folders from the volume's top.
    static std::string Top(const std::string& restored) {
        // The search stops at the first top.txt, and the order of iteration is unspecified, so no
        // other file of that name may be in the tree. Without one the restored folder itself is
        // returned.
        for (const auto& e : fs::recursive_directory_iterator(restored))
            if (e.path().filename() == "top.txt") return e.path().parent_path().string();
        return restored;
    }

    TestSupport::TempDir dir;
    std::string vol, other;
    std::unique_ptr<TwoVolumes> environment;
};

// The cases that need cp and diff.
class BackupProcessIntegration : public BackupProcessFixture {};

// An entry as a folder listing gives it, with the attribute word and
// hidden flag chosen.
class Entry final : public i_dir::iterator {
public:
    // The name is kept as a pointer and not copied, so it must outlive the entry; the string
    // literals in the case table do.
    Entry(const char16_t* name, uint32_t attributes, bool hidden)
        : name_(name), attributes_(attributes), hidden_(hidden) {}
    // The entry stands for a single position in a listing, so there is nothing to step to.
    void Next() override {}
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override { return name_; }
    int64_t GetSize() override { return 0; }
    uint32_t GetType() override { return FileType::Regular; }
    uint32_t GetAttributes() override { return attributes_; }
    bool IsHidden() override { return hidden_; }

private:
    const char16_t* name_;
    uint32_t attributes_;
    bool hidden_;
};

}  // namespace

TEST_F(BackupProcessFixture, AttributeFiltersAndMasksJudgeEachEntry) {
    // The process needs a builder to be constructed, but this test backs nothing up: it calls
    // AcceptFile directly, which also lets it choose attributes that a POSIX file would not have.
    std::unique_ptr<o_file> media(OpenArchive(dir.Path(), u"unused.tib", true).release());
    auto builder = TheFileArchiveFactory().CreateBuilder(media, 0);
    ASSERT_TRUE(builder);
    posix_dir data(vol + "/data");
    posix_dir root(vol);
    struct Case {
        const char* what;
        bool hidden, system, masks;
        const char16_t* name;
        uint32_t attributes;
        bool is_hidden;
        posix_dir* in;
        bool kept;
    };
    // After the description come the three filter switches, then the entry's name, attribute word
    // and hidden flag, its folder and the expected verdict. The system rows single out bit 0x4:
    // with the filter on, 0x6 is left out while 0x2 is kept. The swap file rows have every filter
    // off, as those names are left out regardless.
    const Case cases[] = {
        {"hidden kept without the filter", false, false, false, u"a", 0, true, &data, true},
        {"hidden left out with it", true, false, false, u"a", 0, true, &data, false},
        {"system kept without the filter", false, false, false, u"a", 0x4, false, &data, true},
        {"system left out with it", false, true, false, u"a", 0x6, false, &data, false},
        {"unknown attributes are no system file", false, true, false, u"a", FileAttribute::Unknown,
         false, &data, true},
        {"hidden only is no system file", false, true, false, u"a", 0x2, false, &data, true},
        {"name mask, any letter case", false, false, true, u"NOTES.Bak", 0, false, &data, false},
        {"path mask of another folder", false, false, true, u"x.log", 0, false, &data, true},
        {"path mask", false, false, true, u"x.log", 0, false, &root, false},
        {"PAGEFILE.SYS below the root", false, false, false, u"PAGEFILE.SYS", 0, false, &data,
         true},
        {"pagefile.sys in the root", false, false, false, u"pagefile.sys", 0, false, &root, false},
        {"hiberfil.sys in the root", false, false, false, u"HIBERFIL.SYS", 0, false, &root, false},
        {"win386.swp anywhere", false, false, false, u"WIN386.SWP", 0, false, &data, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own process, so masks set for one row cannot affect the next.
        FileBackupProcess process(*builder, *environment);
        process.SetExcludeHidden(c.hidden);
        process.SetExcludeSystem(c.system);
        // Matches vol/x.log but must not match vol/data/x.log: the star does not reach across a
        // folder separator.
        const std::string path_mask = vol + "/*.log";
        if (c.masks) process.SetMasks({String(u"*.bak"), String(path_mask.c_str())});
        Entry entry(c.name, c.attributes, c.is_hidden);
        const char16_t* native = c.in->GetNativePath();
        // AcceptFile is given the folder's path ending in a slash. One is added only when missing,
        // so that a name appended to it makes a path the masks can match.
        std::u16string path(native);
        if (path.empty() || path.back() != u'/') path += u'/';
        EXPECT_EQ(process.AcceptFile(1, c.in, nullptr, &entry, path), c.kept);
    }
}

TEST_F(BackupProcessIntegration, FullIncrementalDifferentialRestoreAsTheSnapshotsWere) {
    if (!TestSupport::RequireTools({"diff", "cp"})) return;
    const std::vector<BackupPath> in = {Path(vol)};
    const std::vector<BackupPath> out = {Path(vol + "/data/private"),
                                         Path(vol + "/data/secret.txt")};
    const std::string expected = dir.File("expected");

    // Full: a file changed after preparing is stored as the snapshot had it.
    Expected(expected + "1", false);
    // The expected tree was copied while top.txt still said "top". Had Run read the live folder,
    // the pit would hold "changed late" and the diff would show it.
    ASSERT_FALSE(BackUp(0, in, out, true, [&] { WriteFile(vol + "/top.txt", "changed late"); }));
    EXPECT_EQ(environment->made[1], 1);
    // One snapshot, begun and ended once, and none of partition 2, which nothing in this tree
    // belongs to.
    EXPECT_EQ(environment->told, (std::vector<int>{1, -1}));
    WriteFile(vol + "/top.txt", "top");
    ExpectNoDiff(expected + "1", Top(Restore(1)));

    // Incremental: changed, new and removed files.
    WriteFile(vol + "/data/deep/big.bin", Random(300001, 3));
    WriteFile(vol + "/data/new file", "new");
    // Restoring the second pit must not bring this file back from the full one; diff -r reports
    // files present on one side only.
    fs::remove(vol + "/data/readme.txt");
    Expected(expected + "2", false);
    ASSERT_FALSE(BackUp(1, in, out));
    ExpectNoDiff(expected + "2", Top(Restore(2)));

    // Differential against the full pit.
    WriteFile(vol + "/data/readme.txt", "back again");
    Expected(expected + "3", false);
    ASSERT_FALSE(BackUp(2, in, out));
    // big.bin and "new file" have not changed since pit 2, yet the full pit lacks their present
    // contents, so the differential has to carry them for this comparison to hold.
    ExpectNoDiff(expected + "3", Top(Restore(3)));

    auto reader = Reader(vol);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(Unlock(*reader, "pw"));
    // Pits are numbered from 1 in the order they were written, matching the numbers passed to
    // Restore.
    ASSERT_EQ(reader->GetPitCount(), 3u);
    EXPECT_EQ(reader->GetPitKind(1), FilePitKind::Full);
    EXPECT_EQ(reader->GetPitKind(2), FilePitKind::Incremental);
    EXPECT_EQ(reader->GetPitKind(3), FilePitKind::Differential);
    EXPECT_EQ(reader->GetPitComment(3), String(u"pit comment"));
}

TEST_F(BackupProcessIntegration, AFolderOfAnotherPartitionComesFromItsOwnSnapshot) {
    if (!TestSupport::RequireTools({"diff", "cp"})) return;
    fs::create_directories(vol + "/data/mnt");
    // The live folder and the folder other hold different data under the same name, so the
    // comparison with other below fails if the live file was stored.
    WriteFile(vol + "/data/mnt/elsewhere", "the live folder, not the snapshot");
    ASSERT_FALSE(BackUp(0, {Path(vol + "/data/mnt"), Path(vol + "/top.txt")}, {}));
    EXPECT_EQ(environment->made[1], 1);
    EXPECT_EQ(environment->made[2], 1);
    const std::string top = Top(Restore(1));
    // Partition 2 was read from snapshots/2/top, but its files must be restored at the place the
    // user sees them, data/mnt below the volume's top.
    ExpectNoDiff(other, top + "/data/mnt");
    EXPECT_EQ(ReadFile(top + "/top.txt"), "top");
}

TEST_F(BackupProcessIntegration, FiltersApplyOnlyWhereAsked) {
    if (!TestSupport::RequireTools({"diff", "cp"})) return;
    // Without the hidden filter and masks, only the explicit exclusions,
    // the swap files and the archive itself stay out.
    ASSERT_FALSE(BackUp(0, {Path(vol)}, {Path(vol + "/data/secret.txt")}, false));
    const std::string top = Top(Restore(1));
    EXPECT_TRUE(fs::exists(top + "/data/.hidden"));
    EXPECT_TRUE(fs::exists(top + "/data/scratch.TMP"));
    EXPECT_TRUE(fs::exists(top + "/data/deep/cache.bin"));
    // The same swap file name has two outcomes here: kept in data, left out in the volume's root.
    // win386.swp is left out although it lies in data.
    EXPECT_TRUE(fs::exists(top + "/data/PAGEFILE.SYS"));
    // The folder private is no built-in exclusion; the other tests drop it by naming it, and this
    // one does not.
    EXPECT_TRUE(fs::exists(top + "/data/private/diary"));
    EXPECT_FALSE(fs::exists(top + "/data/secret.txt"));
    EXPECT_FALSE(fs::exists(top + "/data/win386.swp"));
    EXPECT_FALSE(fs::exists(top + "/pagefile.sys"));
    EXPECT_FALSE(fs::exists(top + "/archive.tib"));
}

TEST_F(BackupProcessFixture, NothingToBackUpAndPathsThatDoNotResolve) {
    TraceCapture traces;
    // Here the list of chosen paths is itself empty, which is an error. A list whose paths no
    // longer exist, as in the last check, is not.
    Common::Error e = BackUp(0, {}, {});
    EXPECT_EQ(e.Code(), Processor::Err::NotFound);
    EXPECT_NE(Describe(e).find(u"There is nothing to backup."), std::u16string::npos);
    // Chosen paths that are all gone: an empty selection, no error.
    EXPECT_FALSE(BackUp(0, {Path(vol + "/no such folder")}, {}));
}

TEST_F(BackupProcessFixture, LogOnWithAUserNameMustSucceedAndNoPasswordIsTraced) {
    TraceCapture traces;
    // Local folders do not know the log-on request: with a user name that
    // stops the backup; without one it is no warning either.
    Common::Error e = BackUp(0, {Path(vol, u"alice", u"p4ssw0rd-xyz")}, {});
    // The user name is enough to make the log-on binding: the folder could be read without one,
    // but the run must still fail.
    EXPECT_EQ(e.Code(), BackupProcessErr::LogOnFailed);
    const std::u16string text = Describe(e);
    // The message has to name the user, so the failing log-on can be told, and must leave the
    // password out.
    EXPECT_NE(text.find(u"alice"), std::u16string::npos) << std::string(text.begin(), text.end());
    EXPECT_EQ(text.find(u"p4ssw0rd-xyz"), std::u16string::npos);
    // The same password without a user name does not stop the backup.
    EXPECT_FALSE(BackUp(0, {Path(vol, u"", u"p4ssw0rd-xyz")}, {}));
    EXPECT_FALSE(traces.Contains(u"Failed to log on"));
    // The capture was opened before both runs, so this covers the failed log-on as well as the
    // backup that went through.
    EXPECT_FALSE(traces.Contains(u"p4ssw0rd-xyz"));
}
