// Memory files: growth, the 1 GiB limit and positions beyond the end.
#include <gtest/gtest.h>

#include <string>

#include "file/memory_file.h"
#include "file/tests/test_util.h"

using namespace Processor;
using filetest::Own;

namespace {

TEST(MemoryFile, WriteBeyondTheEndFillsWithZeros) {
    Own<rio_file> f(create_memory_file());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->SeekSet(10), 10);
    uint32_t count = 0;
    f->Write("abc", 3, count);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(f->GetSize(), 13);
    f->Rewind();
    char buffer[16];
    f->Read(buffer, sizeof buffer, count);
    ASSERT_EQ(count, 13u);
    EXPECT_EQ(std::string(buffer, 13), std::string(10, '\0') + "abc");
    f->Read(buffer, sizeof buffer, count);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(f->Succeeded());
}

// One test touches the whole gigabyte, once.
TEST(MemoryFile, TheGigabyteLimit) {
    Own<rio_file> f(create_memory_file());
    f->SeekSet(int64_t(kMemoryFileLimit) - 4);
    uint32_t count = 0;
    f->Write("0123456789", 10, count);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(uint64_t(f->GetSize()), kMemoryFileLimit);
    f->Write("x", 1, count);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(f->Succeeded());
    f->SetSize(int64_t(kMemoryFileLimit));  // exactly the limit is accepted
    EXPECT_TRUE(f->Succeeded());
    f->SetSize(int64_t(kMemoryFileLimit) + 1);
    EXPECT_EQ(f->ErrorCode(), Err::WriteError);
    EXPECT_EQ(uint64_t(f->GetSize()), kMemoryFileLimit);
}

TEST(MemoryFile, SetSizeLimitAndPosition) {
    Own<rio_file> f(create_memory_file());
    uint32_t count = 0;
    f->Write("abcdef", 6, count);
    f->SetSize(int64_t(kMemoryFileLimit) + 1);
    EXPECT_EQ(f->ErrorCode(), Err::WriteError);
    EXPECT_EQ(f->GetSize(), 6);
    f->TakeError();
    f->SetSize(2);
    EXPECT_EQ(f->GetSize(), 2);
    // The position stays beyond the new end; reading there gives nothing.
    EXPECT_EQ(f->SeekCurrent(0), 6);
    char c;
    f->Read(&c, 1, count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(f->SeekEnd(-1), 1);
    f->Read(&c, 1, count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(c, 'b');
}

TEST(MemoryFile, UnsupportedOperationsKeepTheirDefaults) {
    Own<rio_file> f(create_memory_file());
    f->LockShared(0, 1, false);
    EXPECT_EQ(f->ErrorCode(), Err::NotSupported);
}

}  // namespace
