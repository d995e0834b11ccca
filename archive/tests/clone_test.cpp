// Cloning chosen pits of an incremental chain into a new archive, judged
// by the verifier, by the independent Python decoder and by restoring
// every pit of the clone and comparing it, file by file with cmp, with the
// tree the source pit was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "archive/clone.h"
#include "archive/errors_archive.h"
#include "archive/essence.h"
#include "archive/pit.h"
#include "archive/record_reader.h"
#include "archive/tests/restore_test_util.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"
#include "testkit/thrown.h"
#include "testkit/tools.h"

using namespace Archive;
namespace fs = std::filesystem;

namespace {

// Exercises cloning from the outside: real archives are written to a temporary folder, cloned, and
// read back. CloneFixture edits one source tree between three backups and saves a snapshot after
// each, so the snapshot numbered like a source pit is the expected result when the clone of that
// pit is restored. Its Clone method runs one job with a chosen password, selection and callback,
// and the tests judge the returned error and the output file. Tests that need other states damage
// the archive bytes directly or build a split-file archive. Error values convert to true on
// failure, hence the many ASSERT_FALSE checks around calls.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Half text that deflates well, half noise.
std::string Bytes(size_t n, uint32_t seed) {
    // A fixed seed gives the same bytes on every run. The generator is drawn on in odd blocks
    // only, so a string of up to 8192 bytes is pure text and its seed has no effect, as with the
    // 5000 and 300 byte files below.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // The block index i / 8192 picks the kind of data: bytes 0 to 8191 cycle through 'a' to 'q',
    // bytes 8192 to 16383 are noise, then text again.
    for (size_t i = 0; i < n; ++i) s[i] = (i / 8192) % 2 ? char(gen()) : char('a' + i % 17);
    return s;
}

// Gives one fixed answer to every error and records what the job reported, so a test can check
// both that a question was asked and that none was.
class Answers final : public BackupCallback {
public:
    explicit Answers(int32_t answer) : answer_(answer) {}
    void ShowText(const std::u16string&) override {}
    void ShowPercent(int percent) override { last_percent = percent; }
    int32_t OnBackupError(i_dir*, const file_identifier*, const Common::Error& e) override {
        ++asked;
        last = e;
        return answer_;
    }
    int asked = 0;
    // Starts at -1 so that a job which reported no progress differs from one that reported 0.
    int last_percent = -1;
    Common::Error last;

private:
    int32_t answer_;
};

struct Chain {
    std::u16string password;
    // Append indexes this by pit number, so the fixture needs three entries.
    std::vector<uint32_t> compressions;  // one per pit
};

// An incremental chain of three pits over a tree that changes between
// them; a copy of the tree as each pit saw it stays in states/<n>.
class CloneFixture {
public:
    explicit CloneFixture(const Chain& chain) : chain_(chain) {
        source_ = dir_.File("source");
        fs::create_directories(source_ + "/docs/deep");
        fs::create_directories(source_ + "/empty dir");
        // The later rewrite changes both the length (700000 to 700001) and the noise blocks, so
        // pits 0 and 1 hold different versions of this file.
        WriteFile(source_ + "/big.bin", Bytes(700000, 1));
        WriteFile(source_ + "/docs/readme.txt", "read me\n");
        // Not touched again after pit 0, so the later pits can refer to the data stored here. The
        // damage test depends on that.
        WriteFile(source_ + "/docs/deep/kept", Bytes(90000, 2));
        WriteFile(source_ + "/goes", Bytes(5000, 3));
        WriteFile(source_ + "/empty", "");
        ok_ = Append(0, u"first");
        WriteFile(source_ + "/big.bin", Bytes(700001, 4));
        // Gone before the second pit, so restoring pit 1 or 2 must not bring it back; diff -r
        // would report it as an extra name.
        fs::remove(source_ + "/goes");
        WriteFile(source_ + "/docs/new one", Bytes(40000, 5));
        // The short circuit keeps a failed backup from being followed by another one on top of it.
        ok_ = ok_ && Append(1, u"second");
        WriteFile(source_ + "/docs/readme.txt", "read me again\n");
        WriteFile(source_ + "/late", Bytes(300, 6));
        ok_ = ok_ && Append(2, u"third");
    }

    // A constructor cannot use ASSERT macros, so a setup failure is carried here and each test
    // asserts it first.
    bool Ok() const { return ok_; }
    std::string Archive() const { return dir_.File("archive.pit"); }
    std::string State(uint32_t pit) const { return dir_.File("states/" + std::to_string(pit)); }
    std::string File(const std::string& name) const { return dir_.File(name); }

    // Clones the selection into name; the source is opened with its
    // password unless locked is set.
    Common::Error Clone(const std::string& name, const PasswordRecord& password,
                        const std::vector<uint32_t>& selection, BackupCallback* callback,
                        bool* refused = nullptr, bool locked = false) {
        posix_dir folder(dir_.Path());
        std::unique_ptr<rio_file> source(folder.OpenFileReadWrite(u"archive.pit", false));
        // Widens byte by byte, which is right for plain ASCII names such as those the tests pass.
        const std::u16string target(name.begin(), name.end());
        // The output file is created before the job exists, so it is there, with nothing in it,
        // even when the cloner is refused. RefusesALockedSource measures its size.
        std::unique_ptr<rio_file> output(folder.CreateFile(target.c_str(), false, nullptr));
        if (!source || !output) return Common::Error(COMMON_HERE, Processor::Err::OpenError);
        Common::Error e;
        auto essence = CreateEssence(source.get(), &e);
        if (!essence) return e;
        if (!locked) essence->SetPassword(chain_.password);
        auto cloner = essence->CreateCloner(output.get(), password, selection, callback);
        // Written only once CreateCloner has been reached. An earlier return leaves the caller's
        // value alone, so a caller that starts with false does not mistake a failed open for a
        // refusal.
        if (refused) *refused = !cloner;
        // This error is made up by the fixture to stand for a null cloner. Any other code after
        // this point comes from Run itself.
        if (!cloner) return Common::Error(COMMON_HERE, Processor::Err::AccessDenied);
        return cloner->Run();
    }

private:
    // Pit 0 creates the archive through a Creator; later pits reopen the same file and append
    // through an Archiver. The snapshot is taken only after a successful run, and nothing edits
    // the tree in between, so it matches what was backed up.
    bool Append(uint32_t pit, const std::u16string& comment) {
        posix_dir src(source_);
        posix_dir folder(dir_.Path());
        PasswordRecord password{chain_.password, chain_.compressions[pit]};
        std::unique_ptr<rio_file> file(pit ? folder.OpenFileReadWrite(u"archive.pit", false)
                                           : folder.CreateFile(u"archive.pit", false, nullptr));
        if (!file) return false;
        Common::Error e;
        // All three are declared outside the branches so that the archiver or creator is still
        // alive while its backuper runs. Reverse destruction then drops the backuper first.
        std::unique_ptr<Archiver> archiver;
        std::unique_ptr<Creator> creator;
        std::unique_ptr<Backuper> backuper;
        if (pit) {
            archiver = CreateArchiver(file.get(), password, 0, &e);
            if (!archiver) return false;
            archiver->SetPassword(chain_.password);
            archiver->SetComment(comment);
            backuper = archiver->StartBackup(&src, 0, nullptr);
        } else {
            creator = CreateCreator(file.get(), password, &e);
            creator->SetComment(comment);
            backuper = creator->StartBackup(&src, 0, nullptr);
        }
        // Run returns an error object, so a true value means the backup failed.
        if (!backuper || backuper->Run()) return false;
        fs::create_directories(dir_.File("states"));
        // Copies contents and names. The later comparison looks at no more than these, so file
        // times in the snapshot do not matter.
        fs::copy(source_, State(pit), fs::copy_options::recursive);
        return true;
    }

    TestSupport::TempDir dir_;
    Chain chain_;
    std::string source_;
    bool ok_ = false;
};

// The file is handed back through the reference because the essence works on a raw pointer to it.
// Callers declare the file before the essence, so that it is destroyed after it. The result of
// SetPassword is not checked here; a null return means that the file or the archive could not be
// opened.
std::unique_ptr<Essence> Open(posix_dir& folder, const std::u16string& name,
                              std::unique_ptr<rio_file>& file, const std::u16string& password) {
    file.reset(folder.OpenFileReadWrite(name.c_str(), false));
    if (!file) return nullptr;
    auto essence = CreateEssence(file.get(), nullptr);
    if (essence) essence->SetPassword(password);
    return essence;
}

// Restores pit number of the archive into target and compares it with the
// expected tree: the same names (diff -r), every regular file equal (cmp).
void ExpectRestoresAs(const std::string& archive, const std::u16string& password, uint32_t pit,
                      const std::string& target, const std::string& expected) {
    posix_dir folder(fs::path(archive).parent_path().string());
    const std::string name = fs::path(archive).filename().string();
    std::unique_ptr<rio_file> file;
    auto essence = Open(folder, std::u16string(name.begin(), name.end()), file, password);
    // A failed ASSERT leaves this helper only; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(essence);
    fs::create_directories(target);
    posix_dir into(target);
    auto restorer = essence->CreateRestorer(pit, &into, 0, nullptr, nullptr);
    ASSERT_TRUE(restorer);
    ASSERT_FALSE(restorer->Run());
    // Looks in both directions, so a name that exists only in the restored tree also gives a
    // non-zero status.
    auto diff = TestSupport::RunTool({"diff", "-r", "-q", expected, target});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    for (const auto& entry : fs::recursive_directory_iterator(expected)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), expected).string();
        auto cmp = TestSupport::RunTool({"cmp", entry.path().string(), target + "/" + rel});
        EXPECT_EQ(cmp.status, 0) << rel << ": " << cmp.out << cmp.err;
    }
}

// Selection holds source pit numbers counted from zero; compression is the one asked for in the
// clone, whatever the chain used.
struct Case {
    const char* name;
    std::vector<uint32_t> chain_compressions;
    std::vector<uint32_t> selection;
    uint32_t compression;
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the same namespace
// as Case. Failures then show the case name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CloneIntegration : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(CloneIntegration, VerifiesDecodesAndRestoresEveryFileEqual) {
    if (!TestSupport::RequireTools({"python3", "diff", "cmp"})) return;
    const Case& c = GetParam();
    // A pit named twice is copied once.
    std::vector<uint32_t> pits = c.selection;
    // Works out the expected order while the job still gets the unsorted list. Selection {2, 0, 2}
    // becomes {0, 2}: clone pit 0 is compared with source pit 0, and clone pit 1 with source pit
    // 2.
    std::sort(pits.begin(), pits.end());
    pits.erase(std::unique(pits.begin(), pits.end()), pits.end());
    CloneFixture fixture(Chain{u"old secret", c.chain_compressions});
    ASSERT_TRUE(fixture.Ok());
    Answers answers(BackupAnswer::Abort);
    const std::u16string password = u"new secret";
    ASSERT_FALSE(
        fixture.Clone("clone.pit", PasswordRecord{password, c.compression}, c.selection, &answers));
    // With the answer Abort a question would also end the job; the zero count shows that none came
    // up.
    EXPECT_EQ(answers.asked, 0);
    EXPECT_EQ(answers.last_percent, 100);

    posix_dir folder(fs::path(fixture.Archive()).parent_path().string());
    std::unique_ptr<rio_file> source_file, clone_file;
    auto source = Open(folder, u"archive.pit", source_file, u"old secret");
    ASSERT_TRUE(source);
    {
        // The clone is locked by its own password only.
        std::unique_ptr<rio_file> f(folder.OpenFileReadWrite(u"clone.pit", false));
        auto locked = CreateEssence(f.get(), nullptr);
        ASSERT_TRUE(locked);
        // SetPassword returns false for a password that does not open the archive.
        EXPECT_FALSE(locked->SetPassword(u"old secret"));
    }
    auto clone = Open(folder, u"clone.pit", clone_file, password);
    ASSERT_TRUE(clone);
    uint32_t count = 0;
    ASSERT_FALSE(clone->PitCount(count));
    ASSERT_EQ(count, pits.size());
    for (uint32_t k = 0; k < count; ++k) {
        Pit* from = nullptr;
        Pit* to = nullptr;
        ASSERT_FALSE(source->GetPit(pits[k], from));
        ASSERT_FALSE(clone->GetPit(k, to));
        // Pits are renumbered from zero in the clone, while comment, kind and creation time must
        // come over unchanged.
        EXPECT_EQ(to->GetPitNumber(), k);
        EXPECT_EQ(to->GetComment(), from->GetComment());
        EXPECT_EQ(to->GetBackupKind(), from->GetBackupKind());
        EXPECT_EQ(to->GetCreationTime(), from->GetCreationTime());
        EXPECT_EQ(static_cast<PitImpl*>(to)->Data().Header().compression, c.compression);
    }
    auto verifier = clone->CreateVerifier(nullptr);
    EXPECT_FALSE(verifier->Run());

    auto python = TestSupport::RunTool({"python3", std::string(TEST_SOURCE_DIR) + "/record_tool.py",
                                        "archive", fixture.File("clone.pit")});
    EXPECT_EQ(python.status, 0) << python.out << python.err;
    // The leading newline demands that OK stands on a line of its own after at least one other
    // line. The next check fixes the total: a clone of two pits must print three lines.
    EXPECT_NE(python.out.find("\nOK\n"), std::string::npos) << python.out;
    EXPECT_EQ(std::count(python.out.begin(), python.out.end(), '\n'), int(count) + 1) << python.out;

    for (uint32_t k = 0; k < count; ++k)
        ExpectRestoresAs(fixture.File("clone.pit"), password, k,
                         fixture.File("restored/" + std::to_string(k)), fixture.State(pits[k]));

    // Pit 0 kept at its compression: its data area is copied byte for byte.
    if (pits.front() == 0 && c.compression == c.chain_compressions[0]) {
        Pit* first = nullptr;
        ASSERT_FALSE(source->GetPit(0, first));
        // Pit 0 begins at the start of both files, so the bytes before its header position can be
        // compared at equal offsets. This applies to AllSameCompression and
        // UnsortedRepeatedSelection.
        const uint64_t data = static_cast<PitImpl*>(first)->Data().Header().header_position;
        std::ifstream a(fixture.Archive(), std::ios::binary),
            b(fixture.File("clone.pit"), std::ios::binary);
        std::string x(data, '\0'), y(data, '\0');
        a.read(x.data(), std::streamsize(data));
        b.read(y.data(), std::streamsize(data));
        // Comparing inside EXPECT_TRUE prints the short message on failure instead of two long
        // binary strings.
        EXPECT_TRUE(x == y) << "pit 0's data area was not copied raw";
    }
}

// The mixed chains make one pit draw on data stored at different settings. In {2, 6, 2} with pit 2
// cloned at 2, big.bin was stored by pit 1 at 6 and docs/deep/kept by pit 0 at 2. In {3, 6, 2}
// with pit 1 cloned at 6, the kept file was stored at 3. The names become test names, so they must
// be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Selections, CloneIntegration,
    ::testing::Values(Case{"AllSameCompression", {2, 2, 2}, {0, 1, 2}, 2},
                      Case{"AllNewCompression", {2, 2, 2}, {0, 1, 2}, 7},
                      Case{"NewestSameCompression", {2, 2, 2}, {2}, 2},
                      Case{"NewestNewCompression", {2, 2, 2}, {2}, 9},
                      Case{"NewestOfMixedChain", {2, 6, 2}, {2}, 2},
                      Case{"MiddleOfMixedChainRecompressed", {3, 6, 2}, {1}, 6},
                      Case{"UnsortedRepeatedSelection", {2, 2, 2}, {2, 0, 2}, 2}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Clone, RefusesABadSelection) {
    CloneFixture fixture(Chain{u"", {2, 2, 2}});
    ASSERT_TRUE(fixture.Ok());
    // The chain has pits 0 to 2. The lists are empty, one past the end, and a valid pit joined by
    // an invalid one, which must not be cloned in part.
    for (const std::vector<uint32_t>& selection :
         {std::vector<uint32_t>{}, std::vector<uint32_t>{3}, std::vector<uint32_t>{0, 7}}) {
        Common::Error e = fixture.Clone("clone.pit", PasswordRecord{}, selection, nullptr);
        // A null cloner would have given AccessDenied, so this code shows that the job was created
        // and that Run refused the selection.
        EXPECT_EQ(e.Code(), Err::CloneSelection) << selection.size();
    }
}

TEST(Clone, PitCopyNamesPitsFromOne) {
    CloneFixture fixture(Chain{u"", {2, 2, 2}});
    ASSERT_TRUE(fixture.Ok());
    posix_dir folder(fs::path(fixture.Archive()).parent_path().string());
    std::unique_ptr<rio_file> source(folder.OpenFileReadWrite(u"archive.pit", false));
    std::unique_ptr<rio_file> output(folder.CreateFile(u"copy.pit", false, nullptr));
    auto essence = CreateEssence(source.get(), nullptr);
    ASSERT_TRUE(essence);
    // CreatePitCopy counts from one, so 0 is out of range here though it is valid for
    // CreateCloner. The object is still created; the error comes from Run.
    auto zero = CreatePitCopy(*essence, output.get(), PasswordRecord{}, {0}, nullptr);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->Run().Code(), Err::CloneSelection);
    // Number 3 means the pit at index 2, whose comment is "third". The refused job's output file
    // is used again.
    auto newest = CreatePitCopy(*essence, output.get(), PasswordRecord{}, {3}, nullptr);
    ASSERT_TRUE(newest);
    ASSERT_FALSE(newest->Run());
    // Opened while the output handle is still open, so the finished copy must already be readable
    // through a second handle.
    std::unique_ptr<rio_file> copy(folder.OpenFileReadWrite(u"copy.pit", false));
    auto copied = CreateEssence(copy.get(), nullptr);
    ASSERT_TRUE(copied);
    Pit* pit = nullptr;
    ASSERT_FALSE(copied->GetPit(0, pit));
    EXPECT_EQ(pit->GetComment(), u"third");
}

// A cancel while data is being copied ends the job as cancelled (not as
// aborted after an error) and asks nothing, whether the data goes out as
// raw bytes or is encoded again.
TEST(Clone, CancelWhileCopyingIsCancelled) {
    CloneFixture fixture(Chain{u"", {2, 2, 2}});
    ASSERT_TRUE(fixture.Ok());
    struct Cancelling final : BackupCallback {
        Activity* job = nullptr;
        int asked = 0;
        void ShowText(const std::u16string&) override {}
        void ShowPercent(int percent) override {
            // Cancels strictly between 0 and 100, when work has begun but is not complete. If no
            // such percentage were reported, nothing would be cancelled and the test would fail.
            if (percent > 0 && percent < 100) job->Cancel();
        }
        int32_t OnBackupError(i_dir*, const file_identifier*, const Common::Error&) override {
            ++asked;
            return BackupAnswer::Ignore;
        }
    };
    // The chain is stored at 2, so 2 covers the raw path and 8 the path that encodes again.
    for (uint32_t compression : {2u, 8u}) {
        SCOPED_TRACE(compression);
        posix_dir folder(fs::path(fixture.Archive()).parent_path().string());
        std::unique_ptr<rio_file> source(folder.OpenFileReadWrite(u"archive.pit", false));
        std::unique_ptr<rio_file> output(folder.CreateFile(u"cancelled.pit", false, nullptr));
        auto essence = CreateEssence(source.get(), nullptr);
        ASSERT_TRUE(essence);
        Cancelling callback;
        auto cloner =
            essence->CreateCloner(output.get(), PasswordRecord{u"", compression}, {0}, &callback);
        ASSERT_TRUE(cloner);
        // The callback has to exist before the cloner, so its pointer is filled in afterwards, but
        // before Run, since ShowPercent dereferences it.
        callback.job = cloner.get();
        EXPECT_EQ(cloner->Run().Code(), Processor::Err::Cancelled);
        EXPECT_TRUE(cloner->IsCancelled());
        EXPECT_EQ(callback.asked, 0);
    }
}

TEST(Clone, RefusesALockedSource) {
    CloneFixture fixture(Chain{u"secret", {2, 2, 2}});
    ASSERT_TRUE(fixture.Ok());
    bool refused = false;
    // The returned error is dropped because the flag tells more: it stays false if opening failed
    // before the cloner was asked for.
    fixture.Clone("clone.pit", PasswordRecord{}, {0, 1, 2}, nullptr, &refused, true);
    EXPECT_TRUE(refused);
    // Nothing of the source went into the output.
    EXPECT_EQ(fs::file_size(fixture.File("clone.pit")), 0u);
}

namespace {

// Flips a byte in the middle of the stored data of the item at path in
// the newest pit; the data start of that item comes back.
uint64_t Damage(const std::string& archive, const std::u16string& password,
                const std::vector<std::u16string>& path) {
    // Every early return gives 0, which the caller treats as failure.
    uint64_t start = 0, stored = 0;
    {
        // The enclosing block closes the archive and its essence before the file is edited through
        // a plain stream.
        posix_dir folder(fs::path(archive).parent_path().string());
        std::unique_ptr<rio_file> file;
        auto essence = Open(folder, u"archive.pit", file, password);
        if (!essence) return 0;
        uint32_t count = 0;
        essence->PitCount(count);
        Pit* pit = nullptr;
        if (essence->GetPit(count - 1, pit)) return 0;
        const Header::Slot* slot = &static_cast<PitImpl*>(pit)->Root();
        // Goes down one level per path element, matching display names; a missing element ends the
        // search with 0.
        for (const auto& name : path) {
            const Header::Slot* next = nullptr;
            for (const auto& c : slot->Children())
                if (c->display_name == name) next = c.get();
            if (!next) return 0;
            slot = next;
        }
        auto* item = const_cast<Header::Slot*>(slot)->AsItem();
        start = item->data_start;
        stored = item->StoredLength();
    }
    std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
    // Halfway into the stored range: with a start of 1000 and 500 stored bytes, offset 1250 is
    // changed.
    const uint64_t at = start + stored / 2;
    f.seekg(std::streamoff(at));
    char c = 0;
    f.get(c);
    // Reading moved the position on by one, and a file stream needs a seek between a read and a
    // write.
    f.seekp(std::streamoff(at));
    // XOR with a non-zero value changes the byte whatever it was, so the damage cannot turn out to
    // be a no-op.
    f.put(char(c ^ 0x5a));
    return start;
}

}  // namespace

TEST(CloneFailureIntegration, IgnoringAFailedEntryLeavesItOutOfTheTree) {
    if (!TestSupport::RequireTools({"python3", "diff", "cmp"})) return;
    CloneFixture fixture(Chain{u"", {2, 2, 2}});
    ASSERT_TRUE(fixture.Ok());
    // The kept file was stored by pit 0; pit 2 still points at it.
    ASSERT_NE(Damage(fixture.Archive(), u"", {u"docs", u"deep", u"kept"}), 0u);

    // Without a callback, and with the answer abort, the job stops.
    EXPECT_EQ(fixture.Clone("stopped.pit", PasswordRecord{u"", 5}, {2}, nullptr).Code(),
              Err::CloneAborted);
    Answers abort(BackupAnswer::Abort);
    EXPECT_EQ(fixture.Clone("aborted.pit", PasswordRecord{u"", 5}, {2}, &abort).Code(),
              Err::CloneAborted);
    // One damaged item leads to one question. The callback sees CloneFailed for the entry, while
    // Run reports CloneAborted for the job.
    EXPECT_EQ(abort.asked, 1);
    EXPECT_EQ(abort.last.Code(), Err::CloneFailed);

    Answers ignore(BackupAnswer::Ignore);
    ASSERT_FALSE(fixture.Clone("clone.pit", PasswordRecord{u"", 5}, {2}, &ignore));
    EXPECT_EQ(ignore.asked, 1);

    posix_dir folder(fs::path(fixture.Archive()).parent_path().string());
    std::unique_ptr<rio_file> file;
    auto clone = Open(folder, u"clone.pit", file, u"");
    ASSERT_TRUE(clone);
    EXPECT_FALSE(clone->CreateVerifier(nullptr)->Run());
    auto python = TestSupport::RunTool({"python3", std::string(TEST_SOURCE_DIR) + "/record_tool.py",
                                        "archive", fixture.File("clone.pit")});
    EXPECT_EQ(python.status, 0) << python.out;
    EXPECT_NE(python.out.find("OK"), std::string::npos) << python.out;

    // Every item left in the tree points at the start of a file record.
    Pit* pit = nullptr;
    ASSERT_FALSE(clone->GetPit(0, pit));
    // A std::function captured by reference lets the lambda call itself and so reach items at
    // every depth.
    std::function<void(const Header::Slot&)> check = [&](const Header::Slot& s) {
        for (const auto& c : s.Children()) {
            EXPECT_NE(c->data_start, UINT64_MAX) << "an item points at no data";
            EXPECT_NE(c->display_name, u"kept");
            check(*c);
        }
    };
    check(static_cast<PitImpl*>(pit)->Root());

    // The rest restores equal; the damaged file is simply not there.
    const std::string expected = fixture.File("expected");
    // Works on a copy of the snapshot with the damaged file removed, so that diff expects exactly
    // that one gap.
    fs::copy(fixture.State(2), expected, fs::copy_options::recursive);
    fs::remove(expected + "/docs/deep/kept");
    // The source was pit 2, but it is the clone's only pit and therefore number 0.
    ExpectRestoresAs(fixture.File("clone.pit"), u"", 0, fixture.File("restored"), expected);
}

namespace {

// The records of an item's stored range, as kind and payload.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> RangeRecords(ri_file* file,
                                                                   const Header::Item& item) {
    // The reader is confined to the item's own range, from its data start for its stored length,
    // so records of neighbouring items stay out of the list.
    CachedFile cache(file);
    ReaderImpl2 reader(&cache, item.data_start, item.StoredLength());
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    uint8_t kind = 0;
    while (FileReader2* record = reader.OpenNextRecord(kind)) {
        std::vector<uint8_t> payload;
        // A payload that throws ends the list early. Such a failure shows up as a missing record,
        // through the size check or the comparison in the test.
        if (TestSupport::Thrown([&] { ReadRecordPayload(record, 1 << 24, payload); })) break;
        out.emplace_back(kind, std::move(payload));
    }
    return out;
}

}  // namespace

TEST(Clone, ReencodedSplitFileKeepsItsChunks) {
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    fs::create_directory(source);
    const std::string contents = Bytes(3 * 131072 + 77, 9);
    WriteFile(source + "/big", contents);
    WriteFile(source + "/plain", "plain data");
    posix_dir folder(dir.Path());
    posix_dir src(source);
    RestoreTest::WriteSplitStateArchive(folder, src, contents.size());
    // A fatal failure inside the helper returns from the helper only, so the test has to stop
    // itself.
    if (HasFatalFailure()) return;
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    std::unique_ptr<rio_file> output(folder.CreateFile(u"clone.pit", false, nullptr));
    auto essence = CreateEssence(file.get(), nullptr);
    ASSERT_TRUE(essence);
    auto cloner = essence->CreateCloner(output.get(), PasswordRecord{u"", 8}, {0}, nullptr);
    ASSERT_TRUE(cloner);
    ASSERT_FALSE(cloner->Run());
    std::unique_ptr<rio_file> copy(folder.OpenFileReadWrite(u"clone.pit", false));
    auto cloned = CreateEssence(copy.get(), nullptr);
    ASSERT_TRUE(cloned);
    EXPECT_FALSE(cloned->CreateVerifier(nullptr)->Run());
    // Returns a pointer into the pit's tree, so each essence must outlive the item found through
    // it. A null result covers both a missing pit and a missing entry.
    auto big = [](Essence& e) -> Header::Item* {
        Pit* pit = nullptr;
        if (e.GetPit(0, pit)) return nullptr;
        for (const auto& c : static_cast<PitImpl*>(pit)->Root().Children())
            if (c->name == u"big") return c.get();
        return nullptr;
    };
    Header::Item* before = big(*essence);
    Header::Item* after = big(*cloned);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->state, ItemState::Split);
    EXPECT_EQ(after->Children().size(), before->Children().size());
    const auto want = RangeRecords(file.get(), *before);
    // The file record and, per chunk, its file, attribute and data records.
    ASSERT_EQ(want.size(), 1 + 3 * before->Children().size());
    // Kinds and payloads must match in order, so a chunk boundary moved by the new encoding would
    // show as a difference even if the whole file still restored correctly.
    EXPECT_TRUE(RangeRecords(copy.get(), *after) == want);
}
