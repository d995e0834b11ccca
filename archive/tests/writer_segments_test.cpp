// A large record is compressed in segments on several workers, yet stays one
// plain raw deflate stream: zlib's own inflate (not our reader) gives the
// bytes back, the CRC-32 behind it is that of all the bytes, the output does
// not depend on the number of workers, and a record of one segment is what
// one whole-buffer libdeflate call over its bytes makes, at the level whose
// output is no larger than zlib's.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>

#include "archive/tests/archive_test_util.h"
#include "archive/writer_async.h"
#include "processor/byte_order.h"

using namespace Archive;
using ArchiveTest::StringOutput;

namespace {

std::string Mixed(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // Text with long repeats (matches that reach across segment cuts) and
    // random stretches.
    for (size_t i = 0; i < n; ++i)
        s[i] = (i / 3000) % 3 == 2 ? char(gen()) : char("segment of a record "[i % 20]);
    return s;
}

std::string WriteOne(const std::string& bytes, int level, uint32_t workers) {
    StringOutput out;
    {
        auto writer = CreateWriter(&out, level, workers);
        std::unique_ptr<FileWriter> record;
        EXPECT_FALSE(writer->OpenRecord(record, 4));
        for (size_t at = 0; at < bytes.size(); at += 50000) {
            const size_t n = std::min<size_t>(50000, bytes.size() - at);
            auto block = record->GetBuffer(int64_t(n));
            EXPECT_TRUE(block);
            if (!block) break;
            memcpy(block->data + block->offset, bytes.data() + at, n);
            block->count = uint32_t(n);
            record->PutBuffer(std::move(block));
        }
        record.reset();
        EXPECT_FALSE(writer->Finish());
    }
    return out.bytes;
}

// Raw inflate of the stream behind the kind byte; consumed: its length.
std::string Inflate(const std::string& archive, size_t& consumed, bool& ended) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + 1));
    z.avail_in = uInt(archive.size() - 1);
    std::string got;
    std::vector<uint8_t> buffer(1 << 16);
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        r = inflate(&z, Z_NO_FLUSH);
        got.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    }
    ended = r == Z_STREAM_END;
    consumed = archive.size() - 1 - z.avail_in;
    inflateEnd(&z);
    return got;
}

std::string OneCall(const std::string& bytes, int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(bytes.size())) + 64, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    // All input first, then the end (stored blocks at level 0 follow the
    // calls).
    EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// One libdeflate call at the level that stands for a zlib level.
std::string WholeCall(const std::string& bytes, int zlib_level) {
    static const int kLevels[10] = {0, 2, 2, 2, 2, 3, 6, 6, 7, 7};
    libdeflate_compressor* c = libdeflate_alloc_compressor(kLevels[zlib_level]);
    EXPECT_TRUE(c);
    if (!c) return std::string();
    std::string out(libdeflate_deflate_compress_bound(c, bytes.size()), '\0');
    out.resize(libdeflate_deflate_compress(c, bytes.data(), bytes.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

}  // namespace

TEST(SegmentedRecords, OneDeflateStreamWhateverTheWorkers) {
    const size_t S = WriterAsyncImpl::kSegment;
    const size_t sizes[] = {0, 1000, S - 1, S, S + 1, 3 * S + 12345};
    for (int level : {0, 1, 6, 9}) {
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "level " << level << " size " << size);
            const std::string bytes = Mixed(size, uint32_t(size + level));
            const std::string one = WriteOne(bytes, level, 1);
            const std::string many = WriteOne(bytes, level, 6);
            EXPECT_TRUE(one == many) << "the output depends on the workers";
            ASSERT_GE(one.size(), 5u);
            EXPECT_EQ(one[0], 4);
            size_t consumed = 0;
            bool ended = false;
            EXPECT_TRUE(Inflate(one, consumed, ended) == bytes);
            EXPECT_TRUE(ended);
            // The CRC-32 of all the bytes follows the stream directly.
            ASSERT_EQ(1 + consumed + 4, one.size());
            const uint32_t crc = uint32_t(
                crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
            EXPECT_EQ(Processor::Bytes::GetLe32(
                          reinterpret_cast<const uint8_t*>(one.data() + one.size() - 4)),
                      crc);
            // Stored blocks (level 0) follow the output room deflate is given.
            if (size < S && level > 0) {
                // An empty record is zlib's two bytes.
                EXPECT_TRUE(one.substr(1, consumed) ==
                            (size == 0 ? OneCall(bytes, level) : WholeCall(bytes, level)));
                EXPECT_LE(consumed, OneCall(bytes, level).size()) << "larger than zlib's";
            }
        }
    }
}
