// File identifiers, stream and tree copies, error texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "file/error_text.h"
#include "file/memory_file.h"
#include "file/posix_dir.h"
#include "file/tests/zip_test_util.h"
#include "file/tree_copy.h"
#include "processor/trace.h"

using namespace Processor;
using namespace filetest;

namespace {

std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

void MakeTree(const std::string& root) {
    Platform::Run({"mkdir", "-p", root + "/a/deep/er", root + "/b", root + "/c"});
    WriteFile(root + "/top.txt", "top");
    WriteFile(root + "/a/x", Pattern(250000, 21));  // more than one copy block
    WriteFile(root + "/a/deep/er/y", "y");
    WriteFile(root + "/c/empty", "");
}

bool DiffTrees(const std::string& a, const std::string& b, std::string* out = nullptr) {
    Platform::RunResult r = Platform::Run({"diff", "-r", a, b});
    if (out) *out = r.out + r.err;
    return r.started && r.status == 0;
}

// Takes bytes up to a limit and then fewer than offered, without saying why,
// as a full disk does.
class ShortTarget : public o_file {
public:
    explicit ShortTarget(uint32_t room) : room_(room) {}
    void Write(const void*, uint32_t size, uint32_t& count) override {
        count = size < room_ ? size : room_;
        room_ -= count;
    }

private:
    uint32_t room_;
};

TEST(CopyStream, EndsAndFailures) {
    Own<rio_file> empty(create_memory_file());
    Own<rio_file> target(create_memory_file());
    EXPECT_EQ(CopyStream(target.get(), empty.get()), 0);

    Own<rio_file> source(create_memory_file());
    std::string data = Pattern(300000, 3);
    o_file::WriteExact(source.get(), data.data(), uint32_t(data.size()));
    source->Rewind();
    EXPECT_EQ(CopyStream(target.get(), source.get()), 0);
    EXPECT_EQ(target->GetSize(), int64_t(data.size()));

    // A target that cannot take everything: 2, with 0x40004 in the target.
    ShortTarget full(1000);
    source->Rewind();
    EXPECT_EQ(CopyStream(&full, source.get()), 2);
    EXPECT_EQ(full.ErrorCode(), Err::DiskFull);
    // A failed source: 1.
    source->RecordError(COMMON_HERE, Err::ReadError);
    EXPECT_EQ(CopyStream(target.get(), source.get()), 1);
    EXPECT_FALSE(CopyFile(target.get(), source.get(), 0));
}

TEST(FileIdentifierHandle, NamesAndIdentifiers) {
    TempDir tmp;
    WriteFile(tmp / "f", "data");
    auto* dir = new posix_dir(tmp.path());
    FileIdentifier by_name = FileIdentifier::FromName(static_cast<i_dir*>(dir), u"f");
    Own<i_dir::iterator> it(dir->FindEntry(u"f"));
    FileIdentifier by_id = FileIdentifier::FromIterator(static_cast<rio_dir*>(dir), it.get());
    it.reset();
    delete dir;  // the handles keep their own directories

    EXPECT_EQ(by_name.GetName().ToU16(), u"f");
    EXPECT_EQ(by_id.GetName().ToU16(), u"f");
    Own<si_file> r(by_id.OpenForRead());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetSize(), 4);
    // The read-only flavour writes nothing; a handle by identifier creates
    // nothing.
    EXPECT_EQ(by_name.OpenForWrite(), nullptr);
    EXPECT_EQ(by_name.Create(), nullptr);
    EXPECT_EQ(by_name.GetWritableDirectory(), nullptr);
    EXPECT_EQ(by_id.Create(), nullptr);
    Own<ro_file> w(by_id.OpenForWrite());
    EXPECT_TRUE(w);

    // A copy clones the identifier; the first may go.
    auto* first = new FileIdentifier(by_id);
    FileIdentifier second(*first);
    delete first;
    Own<i_dir::iterator> found(second.FindEntry());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetSize(), 4);
    EXPECT_NE(second.GetDirectory(), by_id.GetDirectory());
    EXPECT_EQ(second.GetDirectory(), second.GetDirectory());

    FileIdentifier missing =
        FileIdentifier::FromName(static_cast<i_dir*>(second.GetDirectory()), u"nope");
    EXPECT_TRUE(missing.GetName().ToU16() == u"nope");
    FileIdentifier empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.OpenForRead(), nullptr);
}

struct TreeCopy : ::testing::Test {
    TempDir tmp;
    std::string src = tmp / "src", dst = tmp / "dst";
    void SetUp() override {
        if (!TestSupport::RequireTool("diff")) return;
        MakeTree(src);
    }
};

TEST_F(TreeCopy, CopiesTheTreeAndCarriesTimes) {
    // Known times on the source files.
    struct timeval times[2] = {{1100000000, 0}, {1200000000, 500000}};
    ASSERT_EQ(::utimes((src + "/a/x").c_str(), times), 0);
    posix_dir source(src);
    posix_dir parent(tmp.path());
    ASSERT_TRUE(CopyTree(&parent, u"dst", &source, CopyFlag::Tree | CopyFlag::CarryAttributes));
    std::string diff;
    // The empty folder b has no job, so diff reports it as only in src.
    DiffTrees(src, dst, &diff);
    EXPECT_EQ(diff, "Only in " + src + ": b\n");
    struct stat st;
    ASSERT_EQ(::stat((dst + "/a/x").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    // The access time is the source's as it is after the copy read it.
    struct stat source_st;
    ASSERT_EQ(::stat((src + "/a/x").c_str(), &source_st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, source_st.st_atim.tv_sec);
    EXPECT_FALSE(Exists(dst + "/b"));
    EXPECT_TRUE(Exists(dst + "/c/empty"));
}

TEST_F(TreeCopy, ExistingTargetsKeptOrReplaced) {
    posix_dir source(src);
    posix_dir parent(tmp.path());
    Platform::Run({"mkdir", "-p", dst});
    struct Case {
        uint32_t flags;
        const char* expected;
    } cases[] = {{CopyFlag::Descend, "old"},
                 {CopyFlag::Descend | CopyFlag::Replace, "top"},
                 {CopyFlag::Descend | CopyFlag::Replace | CopyFlag::KeepExisting, "old"}};
    for (const Case& c : cases) {
        WriteFile(dst + "/top.txt", "old");
        EXPECT_TRUE(CopyTree(&parent, u"dst", &source, c.flags)) << c.flags;
        EXPECT_EQ(ReadFile(dst + "/top.txt"), c.expected) << c.flags;
    }
}

// Without descending, a subfolder becomes a job of its own whose copy
// fails: its partial target goes, the other files are copied, and the
// answer says that not everything was.
TEST_F(TreeCopy, SubfolderWithoutDescendFailsAndIsReported) {
    posix_dir source(src);
    posix_dir parent(tmp.path());
    EXPECT_FALSE(CopyTree(&parent, u"dst", &source, CopyFlag::Replace));
    EXPECT_EQ(ReadFile(dst + "/top.txt"), "top");
    EXPECT_FALSE(Exists(dst + "/a"));
}

// A source that cannot be opened (here a link to nothing) is skipped, and
// the answer says so.
TEST_F(TreeCopy, UnreadableSourceIsReported) {
    ASSERT_EQ(::symlink("nowhere", (src + "/a/dangling").c_str()), 0);
    posix_dir source(src);
    posix_dir parent(tmp.path());
    EXPECT_FALSE(CopyTree(&parent, u"dst", &source, CopyFlag::Tree));
    EXPECT_FALSE(Exists(dst + "/a/dangling"));
    EXPECT_TRUE(Exists(dst + "/a/x"));
    EXPECT_TRUE(Exists(dst + "/a/deep/er/y"));
}

// Member names of an archive that would leave the target are not copied.
TEST_F(TreeCopy, NamesFromAnArchiveStayInside) {
    if (!TestSupport::RequireTools(kZipTools)) return;
    std::string archive = tmp / "evil.zip";
    PyZip(archive,
          "z = zipfile.ZipFile(A, 'w')\n"
          "z.writestr('good', b'good')\n"
          "z.writestr('../escaped', b'bad')\n"
          "z.writestr('/abs', b'bad')\n"
          "z.close()\n");
    OpenZip zip(archive);
    Platform::Run({"mkdir", "-p", tmp / "inner/out"});
    posix_dir parent(tmp / "inner");
    EXPECT_FALSE(CopyTree(&parent, u"out", zip.zip.get(), CopyFlag::Tree));
    EXPECT_EQ(ReadFile(tmp / "inner/out/good"), "good");
    EXPECT_FALSE(Exists(tmp / "inner/escaped"));
    EXPECT_FALSE(Exists("/abs"));
}

TEST(EnsureDirectory, MakesMissingAncestors) {
    TempDir tmp;
    posix_dir deep(tmp / "a/b");
    EXPECT_TRUE(EnsureDirectory(&deep));
    struct stat st;
    EXPECT_EQ(::stat((tmp / "a/b").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(EnsureDirectory(&deep));
    posix_dir root("/");
    EXPECT_TRUE(EnsureDirectory(&root));
}

TEST(EnsureDirectory, ReadOnlyParentIntegration) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "ro").c_str(), 0500), 0);
    posix_dir deep(tmp / "ro/a/b");
    EXPECT_FALSE(EnsureDirectory(&deep));
}

// Missing folders cannot be made on a read-only file system: the answer is
// false and nothing is made.
TEST(EnsureDirectory, OnAReadOnlyMountIntegration) {
    TempDir tmp;
    ReadOnlyMount ro(tmp / "ro");
    if (!ro.Ready()) return TestSupport::Skip(ro.Why());
    ASSERT_EQ(::mkdir((ro.Path() + "/d").c_str(), 0755), 0);
    ASSERT_TRUE(ro.Seal());
    posix_dir deep(ro.Path() + "/d/a/b");
    EXPECT_FALSE(EnsureDirectory(&deep));
    EXPECT_FALSE(Exists(ro.Path() + "/d/a"));
    posix_dir there(ro.Path() + "/d");
    EXPECT_TRUE(EnsureDirectory(&there)) << "an existing folder needs no writing";
}

TEST(ErrorNumberText, DefaultsAndOwnTexts) {
    EXPECT_EQ(ErrorNumberText(Common::Error(COMMON_HERE, Err::NotFound)).ToU16(),
              u"Specified file does not exist.");
    EXPECT_TRUE(ErrorNumberText(Common::Error(COMMON_HERE, 0x40018)).isEmpty());
    EXPECT_TRUE(ErrorNumberText(Common::Error(COMMON_HERE, 0x50001)).isEmpty());
    EXPECT_EQ(ErrorNumberText(Common::Error(COMMON_HERE, Err::NotFound, "own text")).ToU16(),
              u"own text");
    // Every number of the range has its text except 0x40018.
    for (uint32_t n = Err::ReadError; n <= Err::RestoreFailed; ++n)
        EXPECT_EQ(DefaultErrorText(n) == nullptr, n == 0x40018) << std::hex << n;
    SetErrorTextLookup([](uint32_t message) -> const char16_t* {
        return message == 3113 ? u"Datei fehlt." : nullptr;
    });
    EXPECT_EQ(ErrorNumberText(Common::Error(COMMON_HERE, Err::NotFound)).ToU16(), u"Datei fehlt.");
    EXPECT_EQ(ErrorNumberText(Common::Error(COMMON_HERE, Err::DiskFull)).ToU16(), u"Disk is full.");
    SetErrorTextLookup(nullptr);
}

std::mutex g_trace_lock;
std::vector<std::u16string> g_traces;
void CollectTrace(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    std::lock_guard<std::mutex> hold(g_trace_lock);
    if (level == 3 && module == 1 && code == 103) g_traces.push_back(text);
}

TEST(CreateDirectoryTraced, TracesOnlyRealFailures) {
    TempDir tmp;
    Trace::addSink(CollectTrace, nullptr, nullptr);
    int32_t level = Trace::setLevel(Trace::Level::Debug);
    posix_dir dir(tmp.path());
    EXPECT_TRUE(CreateDirectoryTraced(&dir, u"made", nullptr));
    EXPECT_TRUE(CreateDirectoryTraced(&dir, u"made", nullptr));  // exists already
    EXPECT_TRUE(dir.Succeeded());
    EXPECT_FALSE(CreateDirectoryTraced(&dir, u"no/such/parent", nullptr));
    EXPECT_TRUE(dir.Succeeded());
    Trace::setLevel(level);
    Trace::removeSink(CollectTrace);
    std::lock_guard<std::mutex> hold(g_trace_lock);
    ASSERT_EQ(g_traces.size(), 1u);
    EXPECT_EQ(g_traces[0], u"Failed to create directory \"no/such/parent\" in \"" + U(tmp.path()) +
                               u"/\" with error code: Specified file does not exist.");
}

}  // namespace
