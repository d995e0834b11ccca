#include "file/zip_file.h"

#include <string.h>

#include <limits>
#include <new>

#include <zlib.h>

#include "processor/byte_order.h"

using namespace Processor::Bytes;

using namespace Processor;
using namespace zip_format;

namespace {
const char kZipTag = 0;
const char kIteratorTag = 0;
const char kIdentifierTag = 0;
constexpr uint32_t kInputBufferSize = 32768;
constexpr uint64_t kMaxPosition = uint64_t(std::numeric_limits<int64_t>::max());
}  // namespace

bool ReadArchiveBytes(ri_file* stream, uint64_t position, void* buffer, uint32_t size,
                      Common::Error& error) {
    if (position > kMaxPosition || size > kMaxPosition - position) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::Corrupted);
        return false;
    }
    stream->SeekSet(int64_t(position));
    if (stream->Succeeded()) i_file::ReadExact(stream, buffer, size);
    if (stream->Succeeded()) return true;
    Common::Error cause = stream->TakeError();
    error = Common::MakeErrorRecord(
        COMMON_HERE, cause.Code() == Err::EndOfFile ? Err::Corrupted : Err::ReadError);
    error.Chain(cause);
    return false;
}

// ---------------------------------------------------------------------------
// One member being read.

class file_in_zip : public si_file {
public:
    file_in_zip(ri_file* stream, uint64_t base, const CentralEntry& entry) : stream_(stream) {
        crc_expected_ = entry.crc;
        compressed_left_ = entry.compressed_size;
        size_left_ = entry.size;
        size_ = entry.size;
        method_ = entry.method;
        Open(base, entry);
    }
    ~file_in_zip() override {
        if (inflating_) inflateEnd(&inflater_);
    }
    file_in_zip(const file_in_zip&) = delete;
    file_in_zip& operator=(const file_in_zip&) = delete;

    void Read(void* buffer, uint32_t asked, uint32_t& count) override;
    int64_t GetSize() override { return int64_t(size_); }
    // A member reads forward only.
    void Rewind() override { RecordFirstError(COMMON_HERE, Err::NotSupported); }

private:
    void Open(uint64_t base, const CentralEntry& entry);
    uint32_t ReadStored(uint8_t* buffer, uint32_t asked);
    uint32_t ReadDeflated(uint8_t* buffer, uint32_t asked);
    // Reads up to size bytes at the data position; false after a failure of
    // the archive stream (recorded here).
    bool Fetch(uint8_t* buffer, uint32_t size, uint32_t& got);

    ri_file* stream_;
    uint16_t method_ = 0;
    uint64_t data_position_ = 0;
    uint32_t crc_ = 0;
    uint32_t crc_expected_ = 0;
    uint32_t compressed_left_ = 0;
    uint32_t size_left_ = 0;
    uint64_t size_ = 0;
    z_stream inflater_ = {};
    bool inflating_ = false;
    std::vector<uint8_t> input_;
};

void file_in_zip::Open(uint64_t base, const CentralEntry& entry) {
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return RecordError(COMMON_HERE, Err::NotSupported);
    uint64_t header_position = base + entry.local_offset;
    uint8_t h[kLocalHeaderSize];
    Common::Error e;
    if (!ReadArchiveBytes(stream_, header_position, h, sizeof h, e)) return SetError(e);
    uint16_t flags = GetLe16(h + 6);
    bool same = GetLe32(h) == kLocalSignature && GetLe16(h + 8) == entry.method;
    if (same && !(flags & kFlagDataDescriptor))
        same = GetLe32(h + 14) == entry.crc && GetLe32(h + 18) == entry.compressed_size &&
               GetLe32(h + 22) == entry.size;
    if (!same) return RecordError(COMMON_HERE, Err::Corrupted);
    data_position_ = header_position + kLocalHeaderSize + GetLe16(h + 26) + GetLe16(h + 28);
    if (data_position_ + compressed_left_ > kMaxPosition)
        return RecordError(COMMON_HERE, Err::Corrupted);
    if (method_ == kMethodDeflated) {
        try {
            input_.resize(kInputBufferSize);
        } catch (const std::bad_alloc&) {
            return RecordError(COMMON_HERE, Err::OutOfMemory);
        }
        if (inflateInit2(&inflater_, -15) != Z_OK)
            return RecordError(COMMON_HERE, Err::OutOfMemory);
        inflating_ = true;
    }
}

bool file_in_zip::Fetch(uint8_t* buffer, uint32_t size, uint32_t& got) {
    got = 0;
    stream_->SeekSet(int64_t(data_position_));
    if (stream_->Succeeded()) stream_->Read(buffer, size, got);
    if (stream_->Succeeded()) {
        data_position_ += got;
        compressed_left_ -= got;
        return true;
    }
    Common::Error cause = stream_->TakeError();
    Common::Error e = Common::MakeErrorRecord(COMMON_HERE, Err::ReadError);
    e.Chain(cause);
    SetError(e);
    got = 0;
    return false;
}

uint32_t file_in_zip::ReadStored(uint8_t* buffer, uint32_t asked) {
    uint32_t want = asked < compressed_left_ ? asked : compressed_left_;
    uint32_t got = 0;
    if (want) Fetch(buffer, want, got);
    return got;
}

uint32_t file_in_zip::ReadDeflated(uint8_t* buffer, uint32_t asked) {
    inflater_.next_out = buffer;
    inflater_.avail_out = asked;
    while (inflater_.avail_out > 0) {
        if (inflater_.avail_in == 0 && compressed_left_ > 0) {
            uint32_t want =
                compressed_left_ < kInputBufferSize ? compressed_left_ : kInputBufferSize;
            uint32_t got = 0;
            if (!Fetch(input_.data(), want, got)) break;
            inflater_.next_in = input_.data();
            inflater_.avail_in = got;
        }
        if (inflate(&inflater_, Z_SYNC_FLUSH) != Z_OK) break;
    }
    return asked - inflater_.avail_out;
}

void file_in_zip::Read(void* buffer, uint32_t asked, uint32_t& count) {
    count = 0;
    if (asked == 0 || Failed()) return;
    if (size_left_ == 0) {
        // At the end: the whole member has been delivered, so its CRC-32 can
        // be checked.
        if (crc_ != crc_expected_) RecordError(COMMON_HERE, Err::Corrupted);
        return;
    }
    if (asked > size_left_) asked = size_left_;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t n = method_ == kMethodStored ? ReadStored(out, asked) : ReadDeflated(out, asked);
    if (Failed()) return;
    size_left_ -= n;
    count = n;
    if (n > 0)
        crc_ = uint32_t(crc32(crc_, out, n));
    else
        RecordError(COMMON_HERE, Err::Corrupted);  // the data ended early
}

// ---------------------------------------------------------------------------
// The archive.

zip_file::zip_file(ri_file* stream) : stream_(stream) {
    Load();
}

zip_file::zip_file(const zip_file& other)
    : file_object(),
      si_dir(),
      stream_(other.stream_),
      base_(other.base_),
      entry_count_(other.entry_count_),
      directory_size_(other.directory_size_),
      directory_(other.directory_) {}

zip_file::~zip_file() = default;

const void* zip_file::ClassTag() const noexcept {
    return &kZipTag;
}

uint64_t zip_file::FindEndRecord(ri_file* stream, Common::Error& error) {
    error.Reset();
    if (!stream) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::Corrupted);
        return 0;
    }
    int64_t size = stream->GetSize();
    if (stream->Failed()) {
        Common::Error cause = stream->TakeError();
        error = Common::MakeErrorRecord(COMMON_HERE, Err::ReadError);
        error.Chain(cause);
        return 0;
    }
    if (size < 24) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::Corrupted);
        return 0;
    }
    // The record may be followed by a comment of up to 65535 bytes.
    uint64_t highest = uint64_t(size) - kEndRecordSize;
    uint64_t lowest = uint64_t(size) > 65535 + 1 ? uint64_t(size) - 65535 : 1;
    uint32_t span = uint32_t(highest - lowest + 4);
    std::vector<uint8_t> window;
    try {
        window.resize(span);
    } catch (const std::bad_alloc&) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OutOfMemory);
        return 0;
    }
    if (!ReadArchiveBytes(stream, lowest, window.data(), span, error)) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::ReadError);
        return 0;
    }
    for (uint64_t i = span - 4 + 1; i-- > 0;)
        if (GetLe32(window.data() + i) == kEndSignature) return lowest + i;
    error = Common::MakeErrorRecord(COMMON_HERE, Err::Corrupted);
    return 0;
}

void zip_file::Load() {
    Common::Error e;
    uint64_t end_position = FindEndRecord(stream_, e);
    if (end_position == 0) return SetError(e);
    uint8_t record[kEndRecordSize];
    if (!ReadArchiveBytes(stream_, end_position, record, sizeof record, e)) {
        Common::Error read = Common::MakeErrorRecord(COMMON_HERE, Err::ReadError);
        read.Chain(e);
        return SetError(read);
    }
    EndRecord end = EndRecord::Decode(record);
    if (!end.Usable(end_position)) return RecordError(COMMON_HERE, Err::Corrupted);
    uint64_t start = end_position - end.directory_size;
    if (start < end.directory_offset) return RecordError(COMMON_HERE, Err::Corrupted);
    base_ = start - end.directory_offset;
    auto buffer = std::make_shared<std::vector<uint8_t>>();
    try {
        buffer->resize(end.directory_size);
    } catch (const std::bad_alloc&) {
        return RecordError(COMMON_HERE, Err::OutOfMemory);
    }
    if (!ReadArchiveBytes(stream_, start, buffer->data(), end.directory_size, e)) {
        Common::Error read = Common::MakeErrorRecord(COMMON_HERE, Err::ReadError);
        read.Chain(e);
        return SetError(read);
    }
    directory_size_ = end.directory_size;
    entry_count_ = end.entries_total;
    directory_ = std::move(buffer);
}

zip_iterator* zip_file::MakeIterator(uint32_t offset, uint32_t remaining) {
    auto* it = new (std::nothrow) zip_iterator(directory_, offset, remaining);
    if (!it)
        RecordError(COMMON_HERE, Err::OutOfMemory);
    else
        ResetError();
    return it;
}

si_file* zip_file::OpenEntry(const CentralEntry& entry) {
    auto* member = new (std::nothrow) file_in_zip(stream_, base_, entry);
    if (!member) {
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    // A member that cannot be read is not handed out; its reason stays here.
    if (member->Failed()) {
        SetError(member->TakeError());
        delete member;
        return nullptr;
    }
    ResetError();
    return member;
}

bool zip_file::EntryOf(const zip_identifier* id, CentralEntry& out) {
    if (!directory_ || !id || !id->Directory()) return false;
    if (!DecodeEntry(*directory_, id->Offset(), out)) return false;
    if (id->Directory() == directory_) return true;
    // An identifier of another copy of the same archive names the same bytes.
    CentralEntry theirs;
    if (!DecodeEntry(*id->Directory(), id->Offset(), theirs)) return false;
    return theirs.TotalLength() == out.TotalLength() &&
           memcmp(directory_->data() + out.offset, id->Directory()->data() + theirs.offset,
                  out.TotalLength()) == 0;
}

si_file* zip_file::OpenFile(const char16_t* name, bool flag) {
    iterator* it = FindEntry(name);
    if (!it) return nullptr;
    si_file* member = OpenFileAt(it, flag);
    delete it;
    return member;
}

si_file* zip_file::OpenFileAt(iterator* at, bool) {
    if (!at || at->Failed() || at->ClassTag() != &kIteratorTag) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    auto* it = static_cast<zip_iterator*>(at);
    zip_identifier id(it->Directory(), it->Entry().offset, it->Remaining());
    CentralEntry entry;
    if (!EntryOf(&id, entry)) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    return OpenEntry(entry);
}

si_file* zip_file::OpenFileById(const file_identifier* id, bool) {
    if (!id || id->ClassTag() != &kIdentifierTag) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    CentralEntry entry;
    if (!EntryOf(static_cast<const zip_identifier*>(id), entry)) {
        RecordError(COMMON_HERE, Err::NotFound);
        return nullptr;
    }
    return OpenEntry(entry);
}

i_dir* zip_file::OpenDirectory(const char16_t* name) {
    if (!name || name[0] != u'.' || name[1] != 0) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return nullptr;
    }
    auto* copy = new (std::nothrow) zip_file(*this);
    if (!copy)
        RecordError(COMMON_HERE, Err::OutOfMemory);
    else
        ResetError();
    return copy;
}

i_dir* zip_file::OpenDirectoryAt(iterator*) {
    RecordError(COMMON_HERE, Err::NotSupported);
    return nullptr;
}

i_dir* zip_file::OpenDirectoryById(const file_identifier*) {
    RecordError(COMMON_HERE, Err::NotSupported);
    return nullptr;
}

i_dir* zip_file::OpenPathDirectory(const char16_t**) {
    return OpenDirectory(u".");
}

i_dir::iterator* zip_file::Iterate() {
    if (!directory_) {
        RecordError(COMMON_HERE, Err::Corrupted);
        return nullptr;
    }
    return MakeIterator(0, entry_count_);
}

i_dir::iterator* zip_file::FindEntry(const char16_t* name) {
    iterator* it = Iterate();
    if (!it) return nullptr;
    auto* z = static_cast<zip_iterator*>(it);
    for (; name && z->Succeeded(); z->Next())
        if (NamesMatch(name, z->Entry().name, z->Entry().name_length)) return z;
    if (z->Succeeded()) z->RecordError(COMMON_HERE, Err::EndOfFile);
    SetError(z->TakeError());
    delete z;
    return nullptr;
}

i_dir::iterator* zip_file::FindEntryById(const file_identifier* id) {
    if (!id || id->ClassTag() != &kIdentifierTag) {
        RecordError(COMMON_HERE, Err::NotFound);
        return nullptr;
    }
    auto* zid = static_cast<const zip_identifier*>(id);
    CentralEntry entry;
    if (!EntryOf(zid, entry)) {
        RecordError(COMMON_HERE, Err::NotFound);
        return nullptr;
    }
    return MakeIterator(entry.offset, zid->Remaining());
}

i_dir::iterator* zip_file::GetOwnEntry() {
    RecordError(COMMON_HERE, Err::NotSupported);
    return nullptr;
}

int32_t zip_file::CompareDirectory(i_dir* other) {
    return other == this ? 0 : 2;
}

int32_t zip_file::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    if (!a || !b || a->ClassTag() != &kIdentifierTag || b->ClassTag() != &kIdentifierTag) return 1;
    auto* za = static_cast<const zip_identifier*>(a);
    auto* zb = static_cast<const zip_identifier*>(b);
    return za->Offset() == zb->Offset() && za->Remaining() == zb->Remaining() ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Iterators and identifiers.

zip_iterator::zip_iterator(zip_directory directory, uint32_t offset, uint32_t remaining)
    : directory_(std::move(directory)), remaining_(remaining) {
    entry_.offset = offset;
    Decode();
}

void zip_iterator::Decode() {
    name_.clear();
    if (!directory_ || remaining_ == 0 || !DecodeEntry(*directory_, entry_.offset, entry_)) {
        RecordError(COMMON_HERE, Err::Corrupted);
        return;
    }
    name_.reserve(entry_.name_length);
    for (uint32_t i = 0; i < entry_.name_length; ++i) name_.push_back(char16_t(entry_.name[i]));
}

const void* zip_iterator::Tag() noexcept {
    return &kIteratorTag;
}
const void* zip_iterator::ClassTag() const noexcept {
    return &kIteratorTag;
}

void zip_iterator::Next() {
    if (Failed()) return;
    if (remaining_ < 2) return RecordError(COMMON_HERE, Err::EndOfFile);
    uint64_t next = uint64_t(entry_.offset) + entry_.TotalLength();
    if (next > UINT32_MAX) return RecordError(COMMON_HERE, Err::Corrupted);
    entry_.offset = uint32_t(next);
    --remaining_;
    Decode();
}

file_identifier* zip_iterator::GetIdentifier() {
    if (Failed()) return nullptr;
    return new (std::nothrow) zip_identifier(directory_, entry_.offset, remaining_);
}

const char16_t* zip_iterator::GetName() {
    return Failed() ? nullptr : name_.c_str();
}
int64_t zip_iterator::GetSize() {
    return Failed() ? 0 : int64_t(entry_.size);
}
int64_t zip_iterator::GetStoredSize() {
    return Failed() ? 0 : int64_t(entry_.compressed_size);
}

file_identifier* zip_identifier::Clone() const {
    return new (std::nothrow) zip_identifier(directory_, offset_, remaining_);
}
const void* zip_identifier::Tag() noexcept {
    return &kIdentifierTag;
}
const void* zip_identifier::ClassTag() const noexcept {
    return &kIdentifierTag;
}
