// A restore is durable when it says so: every restored file system is
// synced once after the last file, and a failure of that sync fails the
// run. Archives written by earlier versions of the writer still restore
// byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>

#include "archive/restorer.h"
#include "archive/tests/restore_test_util.h"
#include "file/deferred_flush.h"
#include "file/posix_dir.h"
#include "testkit/temp_dir.h"

using namespace Archive;
using namespace RestoreTest;

namespace {

// Counts the syncs and answers the given errno value from each.
class FlushDouble final : public deferred_flush {
public:
    FlushDouble(int failure, int* calls) : failure_(failure), calls_(calls) {}

protected:
    int SyncFileSystem(int descriptor) override {
        ++*calls_;
        int real = deferred_flush::SyncFileSystem(descriptor);
        return failure_ != 0 ? failure_ : real;
    }

private:
    int failure_;
    int* calls_;
};

// A fixed tree: one large file of repeating but block-wise distinct
// contents (several hundred KiB after compression would be too much for a
// kept fixture, a few KiB are not), small files, an empty file, a nested
// folder and a symbolic link, with fixed modes and times.
void MakeFixedTree(const std::string& root) {
    fs::create_directories(root + "/docs/deeper");
    std::string big;
    big.reserve(6u << 20);
    uint32_t state = 12345;
    for (uint32_t block = 0; big.size() < (6u << 20) + 777; ++block) {
        char line[64];
        std::snprintf(line, sizeof line, "block %08u of the large file\n", block);
        for (int i = 0; i < 4096 / 32; ++i) big += line;
        state = state * 1103515245u + 12345u;
        big += char(state >> 24);
    }
    big.resize((6u << 20) + 777);
    WriteFile(root + "/large.bin", big);
    for (int i = 0; i < 12; ++i) {
        std::string text;
        for (int j = 0; j <= i * 37; ++j) text += "line " + std::to_string(i * 1000 + j) + "\n";
        WriteFile(root + "/docs/note_" + std::to_string(i) + ".txt", text);
    }
    WriteFile(root + "/docs/deeper/empty", "");
    WriteFile(root + "/docs/deeper/one", "x");
    fs::create_symlink("docs/note_3.txt", root + "/link");
    ::chmod((root + "/large.bin").c_str(), 0640);
    ::chmod((root + "/docs/note_5.txt").c_str(), 0600);
    ::chmod((root + "/docs/deeper/one").c_str(), 0755);
    for (const char* path :
         {"/large.bin", "/docs/deeper/empty", "/docs/deeper/one", "/docs/note_0.txt"})
        SetTime(root + path, 1600000000);
    for (int i = 0; i < 12; ++i)
        SetTime(root + "/docs/note_" + std::to_string(i) + ".txt", 1500000000 + i);
}

class RestoreDurability : public testing::Test {
protected:
    void SetUp() override {
        source = dir.File("source");
        target = dir.File("target");
        fs::create_directories(target);
        MakeTree(source);
        posix_dir folder(dir.Path());
        posix_dir src(source);
        std::unique_ptr<rio_file> out(folder.CreateFile(u"archive.pit", false, nullptr));
        ASSERT_TRUE(out);
        auto creator = CreateCreator(out.get(), PasswordRecord{u"", 3}, nullptr);
        ASSERT_TRUE(creator);
        auto backuper = creator->StartBackup(&src, 0, nullptr);
        ASSERT_TRUE(backuper);
        ASSERT_FALSE(backuper->Run());
    }

    Common::Error Restore(int failure, int* calls) {
        posix_dir folder(dir.Path());
        std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
        EXPECT_TRUE(file);
        auto essence = CreateEssence(file.get(), nullptr);
        EXPECT_TRUE(essence);
        posix_dir out(target);
        auto restorer = essence->CreateRestorer(0, &out, 0, nullptr, nullptr);
        EXPECT_TRUE(restorer);
        restorer->ReplaceFlush(std::make_unique<FlushDouble>(failure, calls));
        return restorer->Run();
    }

    TestSupport::TempDir dir;
    std::string source, target;
};

}  // namespace

TEST_F(RestoreDurability, OneSyncAtTheEndAndItsFailureFailsTheRestore) {
    struct Case {
        int failure;
        bool fails;
    } cases[] = {{0, false}, {EIO, true}, {ENOSPC, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        fs::remove_all(target);
        fs::create_directories(target);
        int calls = 0;
        Common::Error e = Restore(c.failure, &calls);
        // Everything restored lies on one file system: one sync of it.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(bool(e), c.fails);
        if (!c.fails) ExpectSameTree(target, source, true, true);
    }
}

// An archive that the writer of an earlier version (one record per file)
// made from MakeFixedTree, kept gzip-compressed beside the tests, checks
// clean and restores to that tree.
TEST(EarlierArchives, RestoreByteForByte) {
    TestSupport::TempDir dir;
    const std::string want = dir.File("want"), got = dir.File("got");
    MakeFixedTree(want);
    fs::create_directories(got);
    const std::string packed = std::string(TEST_SOURCE_DIR) + "/data/fixed_tree_v1.pit.gz";
    gzFile in = gzopen(packed.c_str(), "rb");
    ASSERT_TRUE(in) << packed;
    std::string bytes;
    char buffer[65536];
    for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
    gzclose(in);
    ASSERT_GT(bytes.size(), 4096u);
    WriteFile(dir.File("archive.pit"), bytes);

    posix_dir folder(dir.Path());
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    ASSERT_TRUE(file);
    Common::Error e;
    auto essence = CreateEssence(file.get(), &e);
    ASSERT_TRUE(essence) << std::hex << e.Code();
    auto verifier = essence->CreateVerifier(nullptr);
    ASSERT_TRUE(verifier);
    EXPECT_FALSE(verifier->Run());
    posix_dir out(got);
    auto restorer = essence->CreateRestorer(0, &out, 0, nullptr, nullptr);
    ASSERT_TRUE(restorer);
    ASSERT_FALSE(restorer->Run());
    ExpectSameTree(got, want, true, false);
}
