/*
 * Appends one member to an archive by staging its deflated bytes behind the stream's end and
 * rebuilding the archive's tail around them. CreateEntry rules out a duplicate name and builds the
 * entry, whose Prepare takes a snapshot of the old tail and sets up the deflater. Write then feeds
 * data through Deflate and PutStaged, and Finish flushes the rest and calls Complete, which moves
 * the data into place and writes the headers. Abandon undoes staging, while Restore undoes a
 * completion that broke off halfway.
 */
#include "file/zipw_file.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "processor/byte_order.h"

using namespace Processor::Bytes;

using namespace Processor;
using namespace zip_format;

namespace {
constexpr uint32_t kOutputSize = 4096;
constexpr uint32_t kCopyChunk = 65536;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// The local header and the central-directory entry of the new member.
struct MemberRecord {
    uint16_t method;
    uint32_t crc;
    uint32_t compressed;
    uint32_t size;
    uint32_t local_offset;
    const std::string* name;

    // In tenths: 1.0 is enough for a stored member, deflate needs 2.0.
    uint16_t VersionNeeded() const { return method == kMethodStored ? 10 : 20; }

    void EncodeLocal(std::vector<uint8_t>& out) const {
        // Fields not set below stay zero, among them the flags. With no data-descriptor flag the
        // CRC and sizes must be right in this header, which works because it is encoded after all
        // data has been deflated.
        out.assign(kLocalHeaderSize, 0);
        PutLe32(&out[0], kLocalSignature);
        PutLe16(&out[4], VersionNeeded());
        PutLe16(&out[8], method);
        PutLe32(&out[14], crc);
        PutLe32(&out[18], compressed);
        PutLe32(&out[22], size);
        PutLe16(&out[26], uint16_t(name->size()));
        out.insert(out.end(), name->begin(), name->end());
    }
    void EncodeCentral(std::vector<uint8_t>& out) const {
        // Appends, so the old directory can already stand in the vector. The position is kept as
        // an index and the pointer taken after resize, which may move the buffer.
        size_t at = out.size();
        out.resize(at + kCentralEntrySize, 0);
        uint8_t* p = &out[at];
        PutLe32(p, kCentralSignature);
        PutLe16(p + 4, 20);
        PutLe16(p + 6, VersionNeeded());
        PutLe16(p + 10, method);
        PutLe32(p + 16, crc);
        PutLe32(p + 20, compressed);
        PutLe32(p + 24, size);
        PutLe16(p + 28, uint16_t(name->size()));
        PutLe32(p + 42, local_offset);
        out.insert(out.end(), name->begin(), name->end());
    }
};

// Any failure gives plain false; the read error stays in the local record and is not passed on.
bool ReadExactly(ri_file* stream, uint64_t position, std::vector<uint8_t>& out, size_t size) {
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Common::Error e;
    for (size_t done = 0; done < size;) {
        uint32_t piece = uint32_t(std::min<size_t>(size - done, 1u << 30));
        if (!ReadArchiveBytes(stream, position + done, out.data() + done, piece, e)) return false;
        done += piece;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

zipw_file::zipw_file(rio_file* stream) : zip_file(stream), write_stream_(stream) {}

zipw_file::~zipw_file() = default;

// The caller owns the returned entry, and deleting it completes the member. A null name gives null
// without recording an error.
zipped_file* zipw_file::CreateEntry(const char16_t* name) {
    if (!name) return nullptr;
    iterator* it = Iterate();
    if (!it) return nullptr;
    for (; it->Succeeded(); it->Next()) {
        auto* z = static_cast<zip_iterator*>(it);
        if (NamesMatch(name, z->Entry().name, z->Entry().name_length)) {
            delete it;
            RecordError(COMMON_HERE, Err::AlreadyExists);
            return nullptr;
        }
    }
    // The walk ends by the iterator failing, with EndOfFile after the last entry. Any other code
    // means that not all names were compared, so no entry may be made.
    Common::Error walked = it->TakeError();
    delete it;
    if (walked.Code() != Err::EndOfFile) {
        SetError(walked);
        return nullptr;
    }
    // Names are single bytes in the archive; a character that does not fit
    // would come out as another name, so it is refused.
    std::string narrow;
    for (const char16_t* p = name; *p; ++p) {
        if (*p > 0xFF) {
            RecordError(COMMON_HERE, Err::CreateError);
            return nullptr;
        }
        narrow.push_back(char(uint8_t(*p)));
    }
    // The name length has a 16-bit field in both headers.
    if (narrow.empty() || narrow.size() > 0xFFFF) {
        RecordError(COMMON_HERE, Err::CreateError);
        return nullptr;
    }
    auto* entry = new (std::nothrow) zipped_file(std::move(narrow), this);
    if (!entry) {
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    if (entry->Failed()) {
        Common::Error cause = entry->TakeError();
        entry->RecordError(COMMON_HERE, Err::CreateError);  // abandon without touching the archive
        delete entry;
        // Set after the delete on purpose: the entry's destructor runs Finish, which puts the
        // entry's own error into this writer.
        Common::Error e = Common::MakeErrorRecord(COMMON_HERE, Err::OutOfMemory);
        e.Chain(cause);
        SetError(e);
        return nullptr;
    }
    ResetError();
    return entry;
}

// ---------------------------------------------------------------------------

zipped_file::zipped_file(std::string name, zipw_file* archive)
    : name_(std::move(name)), archive_(archive), stream_(archive->WriteStream()) {
    // The constructor has no result, so failure stays as the entry's error, which CreateEntry
    // checks.
    if (!Prepare()) RecordFirstError(COMMON_HERE, Err::CreateError);
}

zipped_file::~zipped_file() {
    if (!finished_) Finish();
    if (deflating_) deflateEnd(&deflater_);
}

bool zipped_file::Prepare() {
    Common::Error e;
    uint64_t end_position = zip_file::FindEndRecord(stream_, e);
    if (end_position == 0) return false;
    std::vector<uint8_t> record;
    if (!ReadExactly(stream_, end_position, record, kEndRecordSize)) return false;
    end_ = EndRecord::Decode(record.data());
    if (!end_.Usable(end_position)) return false;
    // The directory is taken to end right at the end record, and the difference to its stated
    // offset gives the archive's start. With the record at 1000, size 200 and offset 700, the
    // directory begins at 800 and the archive at 100.
    entry_position_ = end_position - end_.directory_size;
    if (entry_position_ < end_.directory_offset) return false;
    base_ = entry_position_ - end_.directory_offset;
    if (end_.comment_length &&
        !ReadExactly(stream_, end_position + kEndRecordSize, comment_, end_.comment_length))
        return false;
    int64_t size = stream_->GetSize();
    if (stream_->Failed()) {
        stream_->TakeError();
        return false;
    }
    // Until this is set, original_size_ is 0, which tells Abandon to leave the stream alone.
    original_size_ = uint64_t(size);
    if (original_size_ < end_position + kEndRecordSize + end_.comment_length) return false;
    // Everything from the old central directory on, so that a failed
    // completion can put it back.
    if (!ReadExactly(stream_, entry_position_, old_tail_, size_t(original_size_ - entry_position_)))
        return false;
    old_directory_.assign(old_tail_.begin(), old_tail_.begin() + end_.directory_size);
    // Negative window bits give a raw deflate stream without zlib header and checksum, as ZIP
    // members need.
    if (deflateInit2(&deflater_, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    deflating_ = true;
    crc_ = uint32_t(crc32(0, nullptr, 0));
    try {
        output_.resize(kOutputSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The stream's error is taken out on failure, so that Restore and Abandon can go on using the
// stream. An error the entry already holds is kept, since it is the first cause.
bool zipped_file::WriteAt(uint64_t position, const void* data, size_t size) {
    stream_->SeekSet(int64_t(position));
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t done = 0; stream_->Succeeded() && done < size;) {
        uint32_t piece = uint32_t(std::min<size_t>(size - done, 1u << 30));
        o_file::WriteExact(stream_, p + done, piece);
        done += piece;
    }
    if (stream_->Succeeded()) return true;
    Common::Error cause = stream_->TakeError();
    Common::Error e = Common::MakeErrorRecord(COMMON_HERE, Err::WriteError);
    e.Chain(cause);
    if (Succeeded()) SetError(e);
    return false;
}

bool zipped_file::PutStaged(const uint8_t* data, uint32_t size) {
    if (size == 0) return true;
    if (compressed_ + size > kMax32) {
        RecordFirstError(COMMON_HERE, Err::WriteError);  // too large for the archive format
        return false;
    }
    // Staged pieces follow each other: with an old size of 5000 and 4096 bytes staged, the next
    // piece goes to 9096.
    if (!WriteAt(original_size_ + compressed_, data, size)) return false;
    compressed_ += size;
    return true;
}

// Runs deflate until the input is used up or, with Z_FINISH, until the stream's end has come out.
// Without finishing, space left in the output buffer shows that the input is consumed. If the
// output fills exactly, one more round yields Z_BUF_ERROR with an empty buffer and ends the loop.
void zipped_file::Deflate(int flush) {
    for (;;) {
        deflater_.next_out = output_.data();
        deflater_.avail_out = kOutputSize;
        int r = deflate(&deflater_, flush);
        // No progress possible is not a failure: the input is used up.
        if (r < 0 && r != Z_BUF_ERROR) {
            RecordFirstError(COMMON_HERE, Err::WriteError);
            return;
        }
        if (!PutStaged(output_.data(), kOutputSize - deflater_.avail_out)) return;
        if (flush == Z_FINISH ? r == Z_STREAM_END : deflater_.avail_out != 0) return;
        if (r == Z_BUF_ERROR) {  // finishing made no progress: stop rather than loop
            RecordFirstError(COMMON_HERE, Err::WriteError);
            return;
        }
    }
}

// All or nothing: count becomes size or stays 0. After an error further calls do nothing, and the
// staged bytes are already cut off by then.
void zipped_file::Write(const void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (Failed() || finished_ || size == 0) return;
    if (uncompressed_ + size > kMax32) {
        RecordError(COMMON_HERE, Err::WriteError);  // too large for the archive format
        Abandon();
        return;
    }
    uncompressed_ += size;
    crc_ = uint32_t(crc32(crc_, static_cast<const Bytef*>(buffer), size));
    deflater_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(buffer));
    deflater_.avail_in = size;
    Deflate(Z_NO_FLUSH);
    // The buffer belongs to the caller, so zlib must not keep a pointer to it after the call.
    deflater_.next_in = nullptr;
    deflater_.avail_in = 0;
    if (Failed()) {
        Abandon();
        return;
    }
    count = size;
}

// The archive bytes before the stream's old end were never touched while
// staging; cutting the staged bytes gives the archive back as it was.
void zipped_file::Abandon() {
    if (deflating_) {
        deflateEnd(&deflater_);
        deflating_ = false;
    }
    // Prepare never got as far as the size, so nothing is staged; going on would cut the whole
    // stream to zero.
    if (original_size_ == 0) return;
    if (stream_->Failed()) stream_->TakeError();
    int64_t now = stream_->GetSize();
    if (stream_->Succeeded() && uint64_t(now) != original_size_)
        stream_->SetSize(int64_t(original_size_));
    if (stream_->Failed()) stream_->TakeError();
}

// Moves the staged data to its place, in the direction that never reads a
// byte after overwriting it.
bool zipped_file::CopyStaged(uint64_t to) {
    uint64_t from = original_size_;
    if (compressed_ == 0 || to == from) return true;
    std::vector<uint8_t> chunk;
    Common::Error e;
    uint64_t total = compressed_;
    for (uint64_t done = 0; done < total;) {
        uint32_t piece = uint32_t(std::min<uint64_t>(total - done, kCopyChunk));
        // Forward when moving down, from the back when moving up, which happens if header and name
        // are longer than the old tail. With 100000 bytes the backward order copies 65536 bytes at
        // 34464 first, then 34464 bytes at 0.
        uint64_t at = to < from ? done : total - done - piece;
        chunk.resize(piece);
        if (!ReadArchiveBytes(stream_, from + at, chunk.data(), piece, e)) {
            if (Succeeded()) SetError(e);
            return false;
        }
        if (!WriteAt(to + at, chunk.data(), piece)) return false;
        done += piece;
    }
    return true;
}

bool zipped_file::Restore() {
    // Complete writes nothing before entry_position_, so the saved tail covers every old byte it
    // may have overwritten. The size is set even if this write fails.
    bool ok = WriteAt(entry_position_, old_tail_.data(), old_tail_.size());
    stream_->SetSize(int64_t(original_size_));
    if (stream_->Failed()) {
        stream_->TakeError();
        ok = false;
    }
    return ok;
}

bool zipped_file::Complete() {
    uint64_t name_length = name_.size();
    // With the directory at 800, the archive at 100, a 5-byte name and 60 compressed bytes, the
    // data ends at 895. The directory offset becomes 795, its size grows from 200 to 251, and the
    // end record lands at 1146.
    uint64_t data_end = entry_position_ + kLocalHeaderSize + name_length + compressed_;
    uint64_t directory_size = uint64_t(end_.directory_size) + kCentralEntrySize + name_length;
    // Every offset must fit its 32-bit field (there is no ZIP64 here), and
    // the entry count its 16-bit one.
    if (entry_position_ - base_ > kMax32 || data_end - base_ > kMax32 || directory_size > kMax32 ||
        end_.entries_total == 0xFFFF) {
        RecordFirstError(COMMON_HERE, Err::CreateError);
        return false;
    }
    // Finish has set compressed_ to 0 for an empty member, which selects the stored method here.
    MemberRecord member{compressed_ ? kMethodDeflated : kMethodStored,
                        uncompressed_ ? crc_ : 0,
                        uint32_t(compressed_),
                        uint32_t(uncompressed_),
                        uint32_t(entry_position_ - base_),
                        &name_};
    std::vector<uint8_t> local;
    member.EncodeLocal(local);
    std::vector<uint8_t> tail(old_directory_);
    member.EncodeCentral(tail);
    EndRecord end = end_;
    end.entries_here = uint16_t(end.entries_here + 1);
    end.entries_total = uint16_t(end.entries_total + 1);
    end.directory_offset = uint32_t(data_end - base_);
    end.directory_size = uint32_t(directory_size);
    size_t at = tail.size();
    tail.resize(at + kEndRecordSize);
    end.Encode(&tail[at]);
    tail.insert(tail.end(), comment_.begin(), comment_.end());

    // The data must move first: the local header and the new tail may overlap the staging area and
    // would overwrite bytes not yet copied.
    bool ok = CopyStaged(entry_position_ + kLocalHeaderSize + name_length) &&
              WriteAt(entry_position_, local.data(), local.size()) &&
              WriteAt(data_end, tail.data(), tail.size());
    if (ok) {
        // Normally the new tail ends beyond the staged data, by 76 bytes plus twice the name
        // length. If bytes followed the old comment, staged data can reach further, and this cuts
        // it.
        stream_->SetSize(int64_t(data_end + tail.size()));
        if (stream_->Failed()) {
            Common::Error cause = stream_->TakeError();
            Common::Error e = Common::MakeErrorRecord(COMMON_HERE, Err::WriteError);
            e.Chain(cause);
            SetError(e);
            ok = false;
        }
    }
    if (!ok) Restore();
    return ok;
}

bool zipped_file::Finish() {
    if (finished_) return Succeeded();
    // Set before any work, so a later call or the destructor just answers with the kept outcome.
    finished_ = true;
    bool ok = Succeeded();
    if (ok && uncompressed_ > 0) {
        deflater_.next_in = nullptr;
        deflater_.avail_in = 0;
        Deflate(Z_FINISH);
        ok = Succeeded();
    } else {
        // Z_FINISH is skipped because deflate emits bytes even for no input, which would make the
        // member a deflated one.
        compressed_ = 0;  // an empty member is stored
    }
    if (ok) ok = Complete();
    if (!ok) {
        Abandon();
        // The destructor cannot return a result, so the writer carries the error for the caller.
        if (archive_) archive_->SetError(Error());
    }
    // Still active after a successful completion; after Abandon the flag is clear, which prevents
    // a second deflateEnd.
    if (deflating_) {
        deflateEnd(&deflater_);
        deflating_ = false;
    }
    return ok;
}
