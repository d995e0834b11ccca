// The file operations of the read pass on local folders: whole-file reads
// in pieces of 1 MiB, and files written from memory.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "file/memory_file.h"
#include "file/posix_dir.h"
#include "recovery/flitback/read_pass.h"
#include "recovery/flitback/tests/test_hive.h"
#include "testkit/random_bytes.h"

namespace {

// Counts the reads of a memory file.
class CountingFile : public ri_file {
public:
    explicit CountingFile(size_t size) : inner_(create_memory_file()) {
        std::string bytes(size, 'r');
        uint32_t n = 0;
        if (size) inner_->Write(bytes.data(), uint32_t(size), n);
        inner_->SeekSet(0);
    }
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        ++reads;
        inner_->Read(buffer, size, count);
    }
    int64_t SeekSet(int64_t p) override { return inner_->SeekSet(p); }
    int64_t SeekCurrent(int64_t d) override { return inner_->SeekCurrent(d); }
    int64_t SeekEnd(int64_t d) override { return inner_->SeekEnd(d); }
    int reads = 0;

private:
    std::unique_ptr<rio_file> inner_;
};

TEST(ReadWholeFile, ReadsInPiecesOfOneMebibyte) {
    struct Case {
        size_t size;
        int reads;
    } cases[] = {{0, 1}, {1000, 1}, {1024 * 1024, 2}, {1024 * 1024 + 1, 2}, {3 * 1024 * 1024, 4}};
    for (const Case& c : cases) {
        CountingFile f(c.size);
        EXPECT_FALSE(Flitback::ReadWholeFile(&f));
        EXPECT_EQ(f.reads, c.reads) << c.size;
    }
    EXPECT_EQ(Flitback::ReadWholeFile(nullptr).Code(), 0x4000du);
}

TEST(WriteFileFromMemory, WritesWithoutShortening) {
    TestSupport::TempDir tmp;
    posix_dir dir(tmp.Path());
    const std::string big = TestSupport::RandomBytes(2 * 1024 * 1024 + 17, 3);
    ASSERT_FALSE(Flitback::WriteFileFromMemory(big.data(), big.size(), &dir, "flitdrv.sys"));
    EXPECT_TRUE(FlitbackTest::ReadFile(tmp.File("flitdrv.sys")) == big);
    // A shorter block over it leaves the tail.
    ASSERT_FALSE(Flitback::WriteFileFromMemory("abc", 3, &dir, "flitdrv.sys"));
    std::string now = FlitbackTest::ReadFile(tmp.File("flitdrv.sys"));
    ASSERT_EQ(now.size(), big.size());
    EXPECT_EQ(now.substr(0, 3), "abc");
    EXPECT_EQ(now.substr(3), big.substr(3));
    EXPECT_EQ(Flitback::WriteFileFromMemory("x", 1, nullptr, "f").Code(), 0x40007u);
    posix_dir missing(tmp.File("no/such/folder"));
    EXPECT_TRUE(Flitback::WriteFileFromMemory("x", 1, &missing, "f").Failed());
}

}  // namespace
