/*
 * Restores a file by handing pieces of its backup records to a chain of sub-objects.
 * RestoreObject::Dispatch offers a piece to the parts in turn, starting with the one that finished
 * the last piece, and passes on what a part leaves. RestoreWinStreams splits its bytes further
 * into header, name and data, and gives the data to a handler chosen by stream id. Unfinished
 * fields wait in FixedBuffers between pieces. The parts that write share one FileOperations, and
 * Complete has to follow the last piece because RestorePlainStreams settles a trailing hole there.
 */
#include "file/filesys/ntfs/restore_objects.h"

#include <algorithm>
#include <cstring>

#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/extend.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/security.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;

namespace {

constexpr uint64_t kLargestOffset = uint64_t(1) << 63;

// The data attribute a stream name selects, made when missing.
AttributeHandle DataAttribute(FileOperations& file, const Processor::String& stream) {
    const Processor::String name = ParseStreamName(stream);
    BaseFileRecord& r = file.Record();
    AttributeHandle a(&r, r.FindAttribute(kTypeData, 0, name));
    // Creating the attribute here is also what brings an empty named stream into being, as its
    // handler is called once with no bytes.
    if (!a) a = AttributeHandle(&r, r.CreateAttribute(kTypeData, name, true));
    return a;
}

// All of count bytes, or 0x40004: a full volume must not pass for a
// restored file.
void WriteAll(Attribute& a, uint64_t offset, const uint8_t* bytes, uint32_t count) {
    // The first test keeps the subtraction from wrapping, and subtracting avoids the overflow that
    // offset + count could have. Offset 2^63 itself passes only with a count of 0.
    if (offset > kLargestOffset || kLargestOffset - offset < count)
        Corrupt(COMMON_HERE, "data offset beyond 2^63");
    if (a.Write(offset, count, bytes) != count)
        Raise(COMMON_HERE, Err::DiskFull, "the volume took fewer bytes than restored");
}

// Gathers one 4-byte little-endian value, which may arrive as 3 bytes and then 1, and sets the
// attributes when the last byte is in. Once full it takes nothing more, so they are set once.
class RestoreAttributes final : public RestoreSubObject {
public:
    explicit RestoreAttributes(std::shared_ptr<FileOperations> file) : file_(std::move(file)) {}
    uint32_t Consume(int32_t kind, const uint8_t* bytes, uint32_t count) override {
        if (kind != FileSys::BackupKindAttributes || buffer_.Complete()) return 0;
        const uint32_t taken = buffer_.Fill(bytes, count);
        if (buffer_.Complete()) file_->SetAttributes(GetLe32(buffer_.Data()));
        return taken;
    }

private:
    std::shared_ptr<FileOperations> file_;
    FixedBuffer buffer_{4};
};

// Gathers 16 bytes: modification time, then creation time, each a signed 64-bit count of Unix
// milliseconds.
class RestoreFileTimes final : public RestoreSubObject {
public:
    RestoreFileTimes(std::shared_ptr<FileOperations> file, bool keep)
        : file_(std::move(file)), keep_(keep) {}
    uint32_t Consume(int32_t kind, const uint8_t* bytes, uint32_t count) override {
        if (kind != FileSys::BackupKindTimes || buffer_.Complete()) return 0;
        const uint32_t taken = buffer_.Fill(bytes, count);
        // With keep_ the bytes are still taken, so the record counts as consumed, but the file's
        // times stay untouched.
        if (buffer_.Complete() && !keep_) {
            TimesAndSizes t;
            t.modification = UnixMsToNtfsTime(int64_t(GetLe64(buffer_.Data())));
            t.creation = UnixMsToNtfsTime(int64_t(GetLe64(buffer_.Data() + 8)));
            file_->SetTimesAndSizes(t);
        }
        return taken;
    }

private:
    std::shared_ptr<FileOperations> file_;
    bool keep_;
    FixedBuffer buffer_{16};
};

// Writes stream data straight to its offset in the data attribute the name selects. It holds no
// position of its own, so the caller's offset must be right on each call.
class RestorePlainData : public RestoreWinStream {
public:
    RestorePlainData(std::shared_ptr<FileOperations> file, uint32_t flags)
        : file_(std::move(file)), flags_(flags) {}
    uint32_t WriteStream(const Processor::String& name, uint64_t, uint64_t offset,
                         const uint8_t* bytes, uint32_t count) override {
        Put(name, offset, bytes, count);
        return count;
    }

protected:
    void Put(const Processor::String& name, uint64_t offset, const uint8_t* bytes, uint32_t count) {
        AttributeHandle a = DataAttribute(*file_, name);
        const bool extend = count == 0 && a->GetSize() < offset;
        if (extend) {
            // A block of length 0 extends the data to its offset.
            if (a->SetSize(offset, true) != offset)
                Raise(COMMON_HERE, Err::DiskFull, "the volume cannot take the data size");
        } else {
            WriteAll(*a.Get(), offset, bytes, count);
        }
        // Only the unnamed data stands for the file's size. A call with no bytes that extends
        // nothing leaves sizes and times alone.
        if (name.isEmpty() && (count != 0 || extend)) {
            TimesAndSizes t;
            t.data_size = a->GetSize();
            t.allocated_size = a->GetAllocatedSize();
            // Under this flag RestoreFileTimes ignores the recorded times, so the write itself
            // stamps the current time.
            if (flags_ & kRestoreKeepTimes) {
                const uint64_t now = NtfsTimeNow();
                t.modification = now;
                t.access = now;
            }
            NoteSparseData(*file_, *a.Get(), t);
            a.Reset();
            file_->SetTimesAndSizes(t);
        }
    }

    std::shared_ptr<FileOperations> file_;
    uint32_t flags_;
};

// Handles streams whose data starts with an 8-byte target offset, followed by the bytes that
// belong there. The offset may itself arrive in pieces, so block_ holds it until the stream ends.
class RestoreSparseData final : public RestorePlainData {
public:
    using RestorePlainData::RestorePlainData;
    uint32_t WriteStream(const Processor::String& name, uint64_t size, uint64_t offset,
                         const uint8_t* bytes, uint32_t count) override {
        if (size < 8) Corrupt(COMMON_HERE, "sparse block without its offset");
        // Offset 0 can come twice for one stream, when a piece ends right after the name and the
        // first call brings no bytes. Starting over is harmless then, as nothing was collected.
        if (offset == 0) {
            block_.Clear();
            KeepHoles(name);
        }
        uint32_t taken = 0;
        if (!block_.Complete()) {
            taken = block_.Fill(bytes, count);
            if (!block_.Complete()) return taken;
            const uint64_t start = GetLe64(block_.Data());
            // size - 8 is the length of the data behind the offset; it cannot wrap because smaller
            // sizes were refused above.
            if (start > kLargestOffset || kLargestOffset - start < size - 8)
                Corrupt(COMMON_HERE, "sparse block beyond 2^63");
            // A block of just the offset carries no data; Put with count 0 then extends the stream
            // to start, which is how a hole at the end keeps its length.
            if (size == 8) Put(name, start, nullptr, 0);
        }
        const uint32_t rest = count - taken;
        // The 8 offset bytes count in offset but not in the target. With start 65536, a first call
        // of 100 bytes writes 92 at 65536, and the next, at offset 100, goes on at 65536 + 92.
        if (rest) Put(name, GetLe64(block_.Data()) + (offset + taken - 8), bytes + taken, rest);
        return count;
    }

private:
    // Sparse blocks leave holes between them where the data can keep them.
    void KeepHoles(const Processor::String& name) {
        AttributeHandle a = DataAttribute(*file_, name);
        try {
            a->MakeSparse();
        } catch (const Common::Error& e) {
            // Data that keeps no holes gets zeros between the blocks.
            if (e.Code() != Err::NotSupported && e.Code() != Err::ReadOnly) throw;
        }
    }

    FixedBuffer block_{8};
};

// Collects the whole descriptor in memory, since it can be checked and set only in one piece.
class RestoreSecurity final : public RestoreWinStream {
public:
    explicit RestoreSecurity(std::shared_ptr<FileOperations> file) : file_(std::move(file)) {}
    uint32_t WriteStream(const Processor::String&, uint64_t size, uint64_t offset,
                         const uint8_t* bytes, uint32_t count) override {
        // An empty stream has no descriptor to set, and leaves before data_ is used.
        if (size == 0) return 0;
        if (offset == 0) {
            if (size > kMaxDescriptorBytes) Corrupt(COMMON_HERE, "security stream too long");
            data_ = std::make_unique<FixedBuffer>(uint32_t(size));
        }
        const uint32_t taken = data_->Fill(bytes, count);
        if (data_->Complete() && taken + offset == size) {
            // The check must come before SetSecurity, so that a malformed descriptor is not stored
            // on the file.
            CheckSelfRelativeDescriptor(data_->Data(), data_->Capacity());
            file_->SetSecurity(data_->Data(), data_->Capacity());
        }
        return taken;
    }

private:
    std::shared_ptr<FileOperations> file_;
    std::unique_ptr<FixedBuffer> data_;
};

// Collects the whole reparse value before touching the file; Apply runs once the last byte is in.
class RestoreReparse final : public RestoreWinStream {
public:
    explicit RestoreReparse(std::shared_ptr<FileOperations> file) : file_(std::move(file)) {}
    uint32_t WriteStream(const Processor::String&, uint64_t size, uint64_t offset,
                         const uint8_t* bytes, uint32_t count) override {
        if (offset == 0) {
            // The bounds come before the allocation, and the minimum guarantees that the 4-byte
            // tag Apply reads is there.
            if (size > kMaxReparseBytes || size < 8) Corrupt(COMMON_HERE, "reparse stream size");
            data_ = std::make_unique<FixedBuffer>(uint32_t(size));
        }
        const uint32_t taken = data_->Fill(bytes, count);
        if (data_->Complete() && taken + offset == size) Apply();
        return taken;
    }

private:
    void Apply() {
        ReparseIndex* index = file_->Driver().Reparse();
        if (!index || !index->Present()) return;  // NTFS 1.2: taken and dropped
        const uint32_t n = data_->Capacity();
        BaseFileRecord& r = file_->Record();
        {
            AttributeHandle a(&r, r.FindAttribute(kTypeReparsePoint, 0, Processor::String()));
            if (!a)
                a = AttributeHandle(
                    &r, r.CreateAttribute(kTypeReparsePoint, Processor::String(), true));
            WriteAll(*a.Get(), 0, data_->Data(), n);
            // Cuts off what a longer earlier value would leave behind the n new bytes.
            if (a->SetSize(n, true) != n)
                Raise(COMMON_HERE, Err::DiskFull, "reparse data not sized");
        }
        const uint32_t tag = GetLe32(data_->Data());
        index->AddReparsePoint(tag, r.GetReference());
        TimesAndSizes t;
        // The present attributes are read back and the bit added, so the other bits are carried
        // over.
        t.attributes = file_->GetAttributes() | kAttributeReparse;
        t.merge_attributes = false;
        t.reparse_tag = tag;
        file_->SetTimesAndSizes(t);
    }

    std::shared_ptr<FileOperations> file_;
    std::unique_ptr<FixedBuffer> data_;
};

// Parses a run of backup streams, each a 20-byte header, a name and the data. header_, name_,
// done_ and called_ together are the place in the current stream and survive from piece to piece;
// they are reset together when its data is done.
class RestoreWinStreams final : public RestoreSubObject {
public:
    RestoreWinStreams(std::shared_ptr<FileOperations> file, uint32_t flags) {
        handlers_[kStreamData] = std::make_unique<RestorePlainData>(file, flags);
        handlers_[kStreamAlternateData] = std::make_unique<RestorePlainData>(file, flags);
        handlers_[kStreamSparseBlock] = std::make_unique<RestoreSparseData>(file, flags);
        // Without a handler, security streams fall into the branch for unknown ids below and are
        // passed over.
        if (!(flags & kRestoreNoSecurity))
            handlers_[kStreamSecurity] = std::make_unique<RestoreSecurity>(file);
        handlers_[kStreamReparse] = std::make_unique<RestoreReparse>(file);
    }

    uint32_t Consume(int32_t kind, const uint8_t* bytes, uint32_t count) override {
        if (kind != FileSys::BackupKindStreams) return 0;
        uint32_t taken = 0;
        bool first = true;
        // The second condition gives an empty piece one pass; after that the loop runs only while
        // bytes are left.
        while (taken < count || (first && count == 0)) {
            first = false;
            taken += header_.Fill(bytes + taken, count - taken);
            if (!header_.Complete()) break;
            // A null name_ means the header has just been filled. Its name size, at offset 16, is
            // checked before the buffer is allocated; size 0 gives a buffer that is complete at
            // once.
            if (!name_) {
                const uint32_t size = GetLe32(header_.Data() + 16);
                if (size % 2 != 0 || size > kMaxStreamNameBytes)
                    Corrupt(COMMON_HERE, "backup stream name size");
                name_ = std::make_unique<FixedBuffer>(size);
            }
            taken += name_->Fill(bytes + taken, count - taken);
            if (!name_->Complete()) break;
            const uint32_t id = GetLe32(header_.Data());
            const uint64_t size = GetLe64(header_.Data() + 8);
            // No more than the rest of this stream is offered, as the next header may follow in
            // the same piece: with size 100, done_ 60 and 70 bytes left, 40 are offered.
            const uint32_t offered = uint32_t(std::min<uint64_t>(size - done_, count - taken));
            auto it = handlers_.find(id);
            // Data of an id without a handler is counted and skipped, which keeps the parser in
            // step with the next header.
            if (it == handlers_.end()) {
                done_ += offered;
                taken += offered;
            } else if (offered > 0 || !called_) {
                Processor::String name;
                for (uint32_t i = 0; i < name_->Capacity(); i += 2)
                    name.append(char16_t(Processor::Bytes::GetLe16(name_->Data() + i)));
                const uint32_t used =
                    it->second->WriteStream(name, size, done_, bytes + taken, offered);
                // Makes sure that an empty stream reaches its handler once, and that later calls
                // without bytes do not.
                called_ = true;
                done_ += used;
                taken += used;
                // The handler left bytes over; they go back to the caller, with done_ marking
                // where the stream stands.
                if (used < offered) break;
            }
            if (done_ == size) {
                header_.Clear();
                name_.reset();
                done_ = 0;
                called_ = false;
            } else if (taken == count) {
                break;
            }
        }
        return taken;
    }

private:
    FixedBuffer header_{20};
    std::unique_ptr<FixedBuffer> name_;
    std::map<uint32_t, std::unique_ptr<RestoreWinStream>> handlers_;
    uint64_t done_ = 0;
    bool called_ = false;
};

// Raises for this kind instead of returning 0, since Dispatch would pass over a refused piece
// without an error.
class RestoreEFSStreams final : public RestoreSubObject {
public:
    uint32_t Consume(int32_t kind, const uint8_t*, uint32_t) override {
        if (kind != FileSys::BackupKindEncrypted) return 0;
        Raise(COMMON_HERE, Err::CreateError, "raw encrypted data is not restored");
    }
};

// Writes the unnamed data in sequence, with position_ as the offset of the next piece. It holds
// the attribute's handle for its whole life, and its constructor fails if that attribute is
// missing.
class RestorePlainStreams final : public RestoreSubObject {
public:
    explicit RestorePlainStreams(std::shared_ptr<FileOperations> file) : file_(std::move(file)) {
        BaseFileRecord& r = file_->Record();
        data_ = AttributeHandle(&r, r.FindAttribute(kTypeData, 0, Processor::String()));
        if (!data_) Corrupt(COMMON_HERE, "file without its unnamed data");
    }
    uint32_t Consume(int32_t kind, const uint8_t* bytes, uint32_t count) override {
        if (kind != FileSys::BackupKindData) return 0;
        if (position_ > kLargestOffset || kLargestOffset - position_ < count)
            Corrupt(COMMON_HERE, "data offset beyond 2^63");
        const uint32_t c = data_->GetClusterSize();
        uint32_t i = 0, run = 0;  // bytes[run, i) are still to be written
        while (i < count) {
            const uint64_t at = position_ + i;
            // Steps end at cluster boundaries of the file, not of the piece. With 4096-byte
            // clusters, position 6000 and 10000 bytes, the steps are 2192, 4096 and 3712, and only
            // the middle one can become a hole.
            const uint32_t length = uint32_t(std::min<uint64_t>(c - at % c, count - i));
            // Holes() goes last because it may make the data sparse, which should happen only for
            // a whole cluster of zeros. A zero cluster cut by the end of a piece is written as
            // data.
            if (length == c && AllZero(bytes + i, c) && Holes()) {
                // Writes what was gathered before the hole; run then moves past it, so the zeros
                // are in no write.
                if (i > run) WriteAll(*data_.Get(), position_ + run, bytes + run, i - run);
                run = i + c;
            }
            i += length;
        }
        if (count > run) WriteAll(*data_.Get(), position_ + run, bytes + run, count - run);
        // Counts skipped zeros too, so position_ can lie beyond the data's size until Complete.
        position_ += count;
        return count;
    }
    void Complete() override {
        // Without holes each byte went through WriteAll, so there is no size left to settle.
        if (!holes_) return;
        // A file that ends in a hole gets its size now.
        if (data_->GetSize() < position_ && data_->SetSize(position_, true) != position_)
            Raise(COMMON_HERE, Err::DiskFull, "the volume cannot take the data size");
        TimesAndSizes t;
        t.data_size = data_->GetSize();
        t.allocated_size = data_->GetAllocatedSize();
        NoteSparseData(*file_, *data_.Get(), t);
        file_->SetTimesAndSizes(t);
    }

private:
    static bool AllZero(const uint8_t* bytes, uint32_t count) {
        // The first byte is zero and each byte equals its neighbour, so all are zero; the first
        // test covers a count of 0, where count - 1 would wrap.
        return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
    }
    // Whether holes are kept: the data is made sparse at the first one.
    bool Holes() {
        // Either outcome is remembered, so MakeSparse is not tried again for each zero cluster.
        if (holes_ || refused_) return holes_;
        try {
            data_->MakeSparse();
            holes_ = true;
        } catch (const Common::Error& e) {
            // Data that keeps no holes gets its zeros written.
            if (e.Code() != Err::NotSupported && e.Code() != Err::ReadOnly) throw;
            refused_ = true;
        }
        return holes_;
    }

    std::shared_ptr<FileOperations> file_;
    AttributeHandle data_;
    uint64_t position_ = 0;
    bool holes_ = false;
    bool refused_ = false;
};

}  // namespace

Processor::String ParseStreamName(const Processor::String& stream) {
    if (stream.isEmpty()) return stream;
    // The search starts at 1 to skip the leading colon. ":a:$DATA" finds 2 and yields "a";
    // "::$DATA" finds 1 and yields the empty name; ":a:b:$DATA" fails, as "b:$DATA" follows the
    // second colon.
    const int32_t second = stream.indexOf(u':', 1);
    if (stream.charAt(0) != u':' || second < 0 ||
        stream.tempSubString(second + 1) != icu::UnicodeString(u"$DATA"))
        Corrupt(COMMON_HERE, "stream name not of the form :name:$DATA");
    return Processor::String(stream.tempSubString(1, second - 1));
}

// Takes what still fits and returns that count, so filled_ never passes the capacity and the
// caller knows where the next field starts.
uint32_t FixedBuffer::Fill(const uint8_t* data, uint32_t count) {
    const uint32_t n = std::min<uint32_t>(uint32_t(bytes_.size()) - filled_, count);
    if (n) std::memcpy(bytes_.data() + filled_, data, n);
    filled_ += n;
    return n;
}

// The parts know distinct kinds, so their order does not decide which one takes a piece.
RestoreObject::RestoreObject(std::shared_ptr<FileOperations> file, uint32_t flags, bool is_file) {
    parts_.push_back(std::make_unique<RestoreAttributes>(file));
    parts_.push_back(std::make_unique<RestoreFileTimes>(file, flags & kRestoreKeepTimes));
    parts_.push_back(std::make_unique<RestoreWinStreams>(file, flags));
    parts_.push_back(std::make_unique<RestoreEFSStreams>());
    if (is_file) parts_.push_back(std::make_unique<RestorePlainStreams>(file));
}

RestoreObject::~RestoreObject() = default;

void RestoreObject::Write(int32_t kind, const void* data, uint32_t count) {
    Dispatch(kind, static_cast<const uint8_t*>(data), count);
}

void RestoreObject::Complete() {
    for (auto& part : parts_) part->Complete();
}

uint32_t RestoreObject::Consume(int32_t kind, const uint8_t* bytes, uint32_t count) {
    return Dispatch(kind, bytes, count);
}

// Returns the bytes taken, which is less than count when no part wants the rest. An empty piece is
// offered to each part, since none can report progress on it.
uint32_t RestoreObject::Dispatch(int32_t kind, const uint8_t* bytes, uint32_t count) {
    uint32_t taken = 0;
    const size_t n = parts_.size();
    for (size_t step = 0; step < n; ++step) {
        // Starts at the part that finished the last piece, as long records come in many pieces of
        // one kind, and wraps around to reach the others.
        const size_t i = (current_ + step) % n;
        const uint32_t got = parts_[i]->Consume(kind, bytes + taken, count - taken);
        taken += got;
        if (got > 0 && taken == count) {
            current_ = i;
            break;
        }
    }
    return taken;
}

}  // namespace ntfs
