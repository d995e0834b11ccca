/*
 * Turns a stretch of archive bytes back into records, one after another. Input is pulled: a
 * FileReader2 asks ReaderImpl2 for a block, which cuts it to its range and takes it from
 * CachedFile. A record stores no length, so the next one is found only by inflating the current
 * one to its end, and OpenNextRecord therefore closes the open record first. Reader and open
 * record share one position, which the caller must not move while a record is being read. Errors
 * are copied upward and stop further work.
 */
#include "archive/record_reader.h"

#include <cstring>

#include "archive/crc32.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"

namespace Archive {

namespace Err = Processor::Err;

// A hit leaves the refill order alone, so blocks are replaced in the order they were filled unless
// ReleaseMark steps in. The pointer is good until its block is refilled. Null without an error
// means the end of the file or an offset above INT64_MAX.
const uint8_t* CachedFile::Get(uint64_t offset, uint32_t& available) {
    available = 0;
    if (Failed() || offset > uint64_t(INT64_MAX)) return nullptr;
    for (uint32_t i = 0; i < 3; ++i) {
        CacheBlock& b = blocks_[i];
        if (b.start <= offset && offset < b.end) {
            last_ = i;
            available = uint32_t(b.end - offset);
            return b.data.get() + (offset - b.start);
        }
    }
    // The volume asked about is the one at the stream's position: the
    // position goes to offset first (a volume stream left at its end
    // answers the bounds request with end of data).
    file_->SeekSet(int64_t(offset));
    if (file_->Failed()) {
        SetError(file_->TakeError());
        return nullptr;
    }
    if (offset < extent_start_ || offset >= extent_end_) {
        VolumeRangeMessage bounds;  // "GVBN": the volume holding an offset
        file_->Control(&bounds);
        if (file_->Succeeded() && bounds.length != 0 && bounds.start <= offset &&
            offset - bounds.start < bounds.length) {
            extent_start_ = bounds.start;
            extent_end_ = bounds.start + bounds.length;
        } else if (file_->Succeeded() || file_->ErrorCode() == Err::NotSupported) {
            // A stream that does not support the request, or whose answer does not hold offset, is
            // treated as one volume without an end.
            file_->ResetError();
            extent_start_ = 0;
            extent_end_ = uint64_t(INT64_MAX);
        } else {
            SetError(file_->TakeError());
            return nullptr;
        }
    }
    file_->SeekSet(int64_t(offset));
    if (file_->Failed()) {
        SetError(file_->TakeError());
        return nullptr;
    }
    // The octal digits of order_ name the blocks, the lowest being refilled first: 0210 refills
    // block 0 and becomes 0021, so block 1 is next.
    const uint32_t fill = order_ & 7;
    CacheBlock& b = blocks_[fill];
    const uint64_t room = extent_end_ - offset;
    // A block stops at the end of its volume: with an end at 100000, a miss at 65536 asks for
    // 34464 bytes.
    const uint32_t want = room < kBlockSize ? uint32_t(room) : kBlockSize;
    uint32_t got = 0;
    // Short reads of a stream are gathered until the block or the file ends.
    while (got < want) {
        uint32_t n = 0;
        file_->Read(b.data.get() + got, want - got, n);
        if (file_->Failed() || n == 0) break;
        got += n;
    }
    if (file_->Failed()) {
        SetError(file_->TakeError());
        got = 0;
    }
    // The block just filled goes last in line for the next miss.
    order_ = (order_ >> 3) | (fill << 6);
    if (got == 0) {
        // An empty range matches no offset, so bytes partly overwritten by a failed read are not
        // served later.
        b.start = b.mark = b.end = 0;
        return nullptr;
    }
    b.start = offset;
    b.mark = b.end = offset + got;
    last_ = fill;
    available = got;
    return b.data.get();
}

void CachedFile::ReleaseMark(uint64_t position) {
    const CacheBlock& b = blocks_[last_];
    if (!(b.start <= position && position < b.end)) return;
    // Move the digit naming the last block to the highest position.
    uint32_t digits[3] = {order_ & 7, (order_ >> 3) & 7, (order_ >> 6) & 7};
    uint32_t kept[3];
    uint32_t n = 0;
    for (uint32_t d : digits)
        if (d != last_) kept[n++] = d;
    if (n != 2) return;
    // With order_ 0021 and last_ 1, the digits 1, 2, 0 become 2, 0, 1, which gives 0102.
    order_ = kept[0] | (kept[1] << 3) | (last_ << 6);
}

ReaderImpl2::ReaderImpl2(CachedFile* cache, uint64_t start, uint64_t length)
    : cache_(cache), position_(start), end_(length ? start + length : UINT64_MAX) {
    // A length so large that the sum wraps round counts as no limit.
    if (length && end_ < start) end_ = UINT64_MAX;
}

ReaderImpl2::~ReaderImpl2() = default;

void ReaderImpl2::Seek(uint64_t position) {
    position_ = position;
    cache_->ReleaseMark(position);
}

// Moves the position past the whole piece before the caller has used any of it. The caller has to
// count what it consumed and Seek back, as CheckCrc and Close do.
const uint8_t* ReaderImpl2::GetBlock(uint32_t& available) {
    available = 0;
    if (position_ >= end_) return nullptr;
    uint32_t n = 0;
    const uint8_t* p = cache_->Get(position_, n);
    if (cache_->Failed()) {
        SetError(cache_->Error());
        return nullptr;
    }
    if (!p) return nullptr;
    if (n > end_ - position_) n = uint32_t(end_ - position_);
    position_ += n;
    available = n;
    return p;
}

void ReaderImpl2::Read(void* buffer, uint32_t n, uint32_t& got) {
    got = 0;
    if (position_ >= end_) return;
    if (n > end_ - position_) n = uint32_t(end_ - position_);
    auto* out = static_cast<uint8_t*>(buffer);
    while (got < n) {
        uint32_t available = 0;
        const uint8_t* p = cache_->Get(position_, available);
        if (cache_->Failed()) {
            SetError(cache_->Error());
            return;
        }
        if (!p || available == 0) return;
        const uint32_t take = available < n - got ? available : n - got;
        std::memcpy(out + got, p, take);
        got += take;
        position_ += take;
    }
}

void ReaderImpl2::ReadExact(void* buffer, uint32_t n) {
    uint32_t got = 0;
    Read(buffer, n, got);
    if (Succeeded() && got != n) SetError(Common::Error(COMMON_HERE, Err::EndOfFile));
}

void ReaderImpl2::CloseRecord() {
    if (!current_) return;
    current_->Close();
    if (current_->Failed() && Succeeded()) SetError(current_->Error());
    current_.reset();
}

FileReader2* ReaderImpl2::OpenNextRecord(uint8_t& kind) {
    CloseRecord();
    if (Failed() || position_ >= end_) return nullptr;
    uint32_t got = 0;
    Read(&kind, 1, got);
    if (Failed() || got != 1) return nullptr;
    current_ = std::make_unique<FileReader2>(this);
    return current_.get();
}

FileReader2::FileReader2(ReaderImpl2* reader) : start_(reader->Position()), reader_(reader) {
    // Negative window bits select raw deflate without a zlib header, matching the -15 on the
    // writing side.
    if (inflateInit2(&stream_, -15) == Z_OK)
        initialised_ = true;
    else
        SetError(Common::Error(COMMON_HERE, Err::CreateError));
}

FileReader2::~FileReader2() {
    if (initialised_) inflateEnd(&stream_);
}

bool FileReader2::NextInput() {
    uint32_t n = 0;
    in_ = reader_->GetBlock(n);
    in_left_ = n;
    if (reader_->Failed()) {
        SetError(reader_->Error());
        return false;
    }
    if (n == 0) {
        // The archive (or the range) ended inside the record.
        SetError(Common::Error(COMMON_HERE, Err::EndOfFile));
        return false;
    }
    return true;
}

void FileReader2::CheckCrc() {
    // The last block usually reaches beyond the stream, so the trailer is found by counting. With
    // the kind byte at 100 and 30 deflated bytes, start_ is 101, the CRC is read at 131 and Close
    // leaves the position at 135.
    reader_->Seek(start_ + consumed_);
    uint8_t stored[4];
    reader_->ReadExact(stored, 4);
    if (reader_->Failed()) {
        SetError(reader_->Error());
        return;
    }
    if (Processor::Bytes::GetLe32(stored) != crc_)
        SetError(Common::Error(COMMON_HERE, Err::Corrupted));
}

uint32_t FileReader2::Step(uint8_t* target, uint32_t room) {
    if (in_left_ == 0 && !NextInput()) {
        end_of_stream_ = true;
        return 0;
    }
    // in_ points into a cache block, so input left over from the previous call is valid only while
    // that block has not been refilled.
    stream_.next_in = const_cast<Bytef*>(in_);
    stream_.avail_in = in_left_;
    stream_.next_out = target;
    stream_.avail_out = room;
    const int result = inflate(&stream_, Z_NO_FLUSH);
    if (result < 0 || result == Z_NEED_DICT) {
        SetError(Common::Error(COMMON_HERE, Err::Corrupted));
        end_of_stream_ = true;
        return 0;
    }
    const uint32_t produced = room - stream_.avail_out;
    crc_ = Crc32(crc_, target, produced);
    consumed_ += in_left_ - stream_.avail_in;
    in_ = stream_.next_in;
    in_left_ = stream_.avail_in;
    if (result == Z_STREAM_END) {
        // The CRC is compared only once the last bytes are out, so earlier reads have handed out
        // data not yet checked.
        end_of_stream_ = true;
        CheckCrc();
    }
    return produced;
}

void FileReader2::Step() {
    out_at_ = 0;
    out_end_ = Step(output_, sizeof output_);
}

// A count below size without an error means that the record has ended.
void FileReader2::Read(void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (!initialised_ || closed_) return;
    auto* out = static_cast<uint8_t*>(buffer);
    while (Succeeded() && count < size) {
        if (out_at_ < out_end_) {
            uint32_t take = out_end_ - out_at_;
            if (take > size - count) take = size - count;
            std::memcpy(out + count, output_ + out_at_, take);
            out_at_ += take;
            count += take;
        } else if (end_of_stream_) {
            break;
        } else if (size - count >= sizeof output_) {
            // A large request is inflated straight into the caller's buffer.
            count += Step(out + count, size - count);
        } else {
            Step();
        }
    }
}

void FileReader2::SkipToEnd() {
    while (Succeeded() && initialised_) {
        // The output is dropped, but it still has to be inflated to find the end and to check the
        // CRC.
        out_at_ = out_end_ = 0;
        if (end_of_stream_) break;
        Step();
    }
}

void FileReader2::Close() {
    if (closed_) return;
    if (Succeeded() && initialised_) {
        if (!end_of_stream_) SkipToEnd();
        if (Succeeded()) reader_->Seek(start_ + consumed_ + 4);
    }
    closed_ = true;
}

}  // namespace Archive
