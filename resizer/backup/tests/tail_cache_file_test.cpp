// The archive stream with ranges read ahead: a kept range is served when
// the medium under it is gone (a disc taken out), anything else still
// goes to the medium and fails as the medium does.
#include "resizer/backup/tail_cache_file.h"

#include <gtest/gtest.h>

#include <memory>

#include "resizer/backup/tests/test_support.h"

namespace {

using ImageTest::Bytes;

// A medium that can be taken out: every read then fails with a read error.
class RemovableMedium : public ri_file {
public:
    explicit RemovableMedium(const Bytes& bytes, bool* gone)
        : inner_(ImageTest::MemoryFile(bytes)), gone_(gone) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (*gone_) return RecordError(COMMON_HERE, Processor::Err::ReadError);
        inner_->Read(buffer, size, count);
    }
    int64_t SeekSet(int64_t p) override { return inner_->SeekSet(p); }
    int64_t SeekCurrent(int64_t d) override { return inner_->SeekCurrent(d); }
    int64_t SeekEnd(int64_t d) override { return inner_->SeekEnd(d); }

private:
    std::unique_ptr<rio_file> inner_;
    bool* gone_;
};

Bytes Numbered(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

TEST(TailCacheFile, AKeptRangeReadsWithTheMediumGoneAndOthersFailAsTheMediumDoes) {
    const Bytes bytes = Numbered(4096);
    bool gone = false;
    resizer::TailCacheFile file(std::make_unique<RemovableMedium>(bytes, &gone));
    ASSERT_FALSE(file.Keep(3000, 500).Failed());
    gone = true;
    struct Case {
        const char* name;
        int64_t at;
        uint32_t size;
        bool served;
    } cases[] = {
        {"the whole range", 3000, 500, true},   {"inside it", 3100, 17, true},
        {"its last byte", 3499, 1, true},       {"one byte past its end", 3499, 2, false},
        {"one byte before it", 2999, 2, false}, {"elsewhere", 0, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes got(c.size);
        uint32_t count = 0;
        file.SeekSet(c.at);
        file.Read(got.data(), c.size, count);
        if (c.served) {
            ASSERT_FALSE(file.Failed());
            ASSERT_EQ(count, c.size);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + c.at));
        } else {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(file.TakeError().Code(), Processor::Err::ReadError);
        }
    }
    // Back in the drive, the rest reads again.
    gone = false;
    Bytes got(16);
    uint32_t count = 0;
    file.SeekSet(100);
    file.Read(got.data(), 16, count);
    ASSERT_EQ(count, 16u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 100));
}

TEST(TailCacheFile, AFailedKeepKeepsNothing) {
    const Bytes bytes = Numbered(1024);
    bool gone = true;
    resizer::TailCacheFile file(std::make_unique<RemovableMedium>(bytes, &gone));
    EXPECT_EQ(file.Keep(512, 100).Code(), Processor::Err::ReadError);
    EXPECT_FALSE(file.Kept(512, 100));
    EXPECT_FALSE(file.Failed());
    // Past the end is a short read: not kept either.
    gone = false;
    EXPECT_TRUE(file.Keep(1000, 100).Failed());
    EXPECT_FALSE(file.Kept(1000, 24));
}

}  // namespace
