// The stream error state, the defaults of the file interfaces and the exact
// transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file/file_object.h"

using namespace Processor;

namespace {

// A random-access stream over a string whose Write can be told to accept
// fewer bytes than offered without saying so.
class StringStream : public rio_file {
public:
    explicit StringStream(std::string data) : data_(std::move(data)) {}
    ~StringStream() override { ++destroyed; }

    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed()) return;
        // A seek may leave pos_ beyond the data, and the unsigned difference would then wrap to a
        // huge count; 0 makes it a plain read at the end.
        size_t left = pos_ < data_.size() ? data_.size() - pos_ : 0;
        count = uint32_t(std::min<size_t>(left, size));
        memcpy(buffer, data_.data() + pos_, count);
        pos_ += count;
    }
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed()) return;
        // The failure that names its cause, unlike accept_limit below, which shortens the count
        // and records nothing.
        if (fail_write) {
            RecordError(COMMON_HERE, Err::WriteError);
            return;
        }
        count = accept_limit < size ? accept_limit : size;
        // Grows the string only when the write runs past its end; a gap left by a seek is filled
        // with zeros.
        if (data_.size() < pos_ + count) data_.resize(pos_ + count);
        memcpy(data_.data() + pos_, buffer, count);
        pos_ += count;
    }
    int64_t SeekSet(int64_t p) override { return int64_t(pos_ = size_t(p)); }
    // A negative step wraps when cast, and the addition wraps back: from 5, a step of -2 gives 3.
    int64_t SeekCurrent(int64_t d) override { return int64_t(pos_ += size_t(d)); }
    int64_t SeekEnd(int64_t d) override {
        return int64_t(pos_ = size_t(int64_t(data_.size()) + d));
    }
    void SetSize(int64_t s) override { data_.resize(size_t(s)); }

    size_t pos_ = 0;
    std::string data_;
    uint32_t accept_limit = 0xFFFFFFFF;
    bool fail_write = false;
    // Static because the count is read after the objects are gone.
    static int destroyed;
};
int StringStream::destroyed = 0;

TEST(StreamObject, FirstErrorSurvivesUnsupportedControl) {
    StringStream s("abc");
    s.RecordError(COMMON_HERE, Err::SeekError);
    control_message m{MakeControlTag("XXXX")};
    s.Control(&m);
    EXPECT_EQ(s.ErrorCode(), Err::SeekError);

    // The same message on a stream without an error does get recorded, so the first half passed
    // because of the earlier error and not because the tag was ignored.
    StringStream clean("abc");
    clean.Control(&m);
    EXPECT_EQ(clean.ErrorCode(), Err::NotSupported);
}

TEST(StreamObject, TagSpellsItsCharactersInMemory) {
    // The first character sits in the lowest byte: G is 0x47, S 0x53, Y 0x59 and P 0x50. Memory
    // therefore reads in spelling order on a little-endian machine.
    EXPECT_EQ(MakeControlTag("GSYP"), 0x50595347u);
    uint32_t tag = MakeControlTag("SFTM");
    char bytes[4];
    memcpy(bytes, &tag, 4);
    EXPECT_EQ(std::string(bytes, 4), "SFTM");
}

TEST(StreamObject, DefaultSizeKeepsThePosition) {
    StringStream s(std::string(1000, 'x'));
    s.SeekSet(100);
    // StringStream has no GetSize of its own, so the default has to find 1000 by seeking to the
    // end and then return to 100.
    EXPECT_EQ(static_cast<raccess_file&>(s).GetSize(), 1000);
    EXPECT_EQ(s.SeekCurrent(0), 100);
    s.Rewind();
    EXPECT_EQ(s.SeekCurrent(0), 0);
}

TEST(StreamObject, ReadExactShortReadIsEndOfFile) {
    StringStream s("12345");
    char buffer[8];
    // Asking for nothing succeeds; only a shortage counts as the end of the file.
    i_file::ReadExact(&s, buffer, 0);
    EXPECT_TRUE(s.Succeeded());
    i_file::ReadExact(&s, buffer, 8);
    EXPECT_EQ(s.ErrorCode(), Err::EndOfFile);
    // After TakeError the stream works again.
    Common::Error taken = s.TakeError();
    EXPECT_EQ(taken.Code(), Err::EndOfFile);
    EXPECT_TRUE(s.Succeeded());
    // Needed because the short read consumed all 5 bytes and left the position at the end.
    s.SeekSet(1);
    i_file::ReadExact(&s, buffer, 3);
    EXPECT_TRUE(s.Succeeded());
    EXPECT_EQ(std::string(buffer, 3), "234");
}

TEST(StreamObject, WriteExactShortWriteIsDiskFullUnlessTheStreamSaidWhy) {
    StringStream quiet("");
    // Write takes 2 of the 4 bytes and reports no error, so WriteExact has to supply one itself,
    // and it picks DiskFull.
    quiet.accept_limit = 2;
    o_file::WriteExact(&quiet, "abcd", 4);
    EXPECT_EQ(quiet.ErrorCode(), Err::DiskFull);

    StringStream loud("");
    loud.fail_write = true;
    o_file::WriteExact(&loud, "abcd", 4);
    EXPECT_EQ(loud.ErrorCode(), Err::WriteError);
}

TEST(StreamObject, FailedStreamTransfersNothing) {
    StringStream s("abcdef");
    s.RecordError(COMMON_HERE, Err::ReadError);
    char buffer[4];
    // Starts non-zero so that the 0 below must come from Read.
    uint32_t count = 99;
    s.Read(buffer, 4, count);
    EXPECT_EQ(count, 0u);
    s.Write("zz", 2, count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.data_, "abcdef");
}

TEST(StreamObject, UnimplementedLocksKeepTheFirstError) {
    StringStream s("");
    s.LockShared(0, 0, false);
    EXPECT_EQ(s.ErrorCode(), Err::NotSupported);
    s.TakeError();
    s.RecordError(COMMON_HERE, Err::ReadError);
    // Both calls are unsupported, yet neither may put NotSupported in place of the ReadError
    // already there.
    s.LockExclusive(0, 0, false);
    s.Unlock(0, 0);
    EXPECT_EQ(s.ErrorCode(), Err::ReadError);
}

TEST(StreamObject, DeletingThroughAnyInterfaceDestroysOnce) {
    // Streams destroyed by other tests have counted too, so the count starts afresh.
    StringStream::destroyed = 0;
    ro_file* w = new StringStream("x");
    delete w;
    EXPECT_EQ(StringStream::destroyed, 1);
    i_file* r = new StringStream("x");
    delete r;
    EXPECT_EQ(StringStream::destroyed, 2);
}

TEST(StreamObject, CopySharesTheErrorRecord) {
    file_object a;
    a.RecordError(COMMON_HERE, Err::ReadError);
    // The copy starts out failed, with the same record as a.
    file_object b(a);
    EXPECT_TRUE(b.Error() == a.Error());
}

}  // namespace
