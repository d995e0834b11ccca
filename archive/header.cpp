/*
 * Converts pit headers, item trees and trailers to bytes and back, and moves them through the
 * archive's record reader and writer. A header section is written as the new pit's header, the
 * earlier headers from newest to oldest, the item tree and an end record; the trailer then stores
 * where the section begins. Reading takes a pit header first and leaves the tree until Root is
 * called, which goes back to the section through the header's position. Fields carry no tags, so
 * the read and write methods must keep the same order. Most helpers throw, while PitData's Read,
 * Root and WriteHeaderSection keep or return the error as a value.
 */
#include "archive/header.h"

#include <sys/time.h>
#include <zlib.h>

#include "archive/errors.h"
#include "archive/errors_archive.h"
#include "archive/path_errors.h"
#include "archive/writer_async.h"
#include "processor/errors_runtime.h"

namespace Archive {

namespace B = Processor::Bytes;
using Processor::Bytes::ByteReader;

namespace {

Common::Error Damaged(uint64_t where) {
    return Common::Error(where, Processor::Err::Corrupted);
}

// The length counts 16-bit units, not bytes. It is checked against the limit and the bytes left
// before the string is allocated. The product is taken in 64 bits: a length of 0x80000000 doubled
// in 32 bits would wrap to 0 and pass.
std::u16string ReadString(ByteReader& in) {
    const uint32_t n = in.Le32();
    if (n > kMaxStringUnits || uint64_t(n) * 2 > in.Left()) throw Damaged(COMMON_HERE);
    std::u16string s(n, u'\0');
    for (auto& c : s) c = char16_t(in.Le16());
    return s;
}

void WriteString(std::vector<uint8_t>& out, const std::u16string& s) {
    B::AppendLe32(out, uint32_t(s.size()));
    for (char16_t c : s) B::AppendLe16(out, uint16_t(c));
}

// Each child takes at least its count word.
void CheckCount(const ByteReader& in, uint32_t count) {
    // With 100 bytes left, 25 children pass and 26 are refused. This stops an impossible count
    // before the loop starts; it does not prove that the children fit.
    if (uint64_t(count) * 4 > in.Left()) throw Damaged(COMMON_HERE);
}

// Writes body as one record, cut into blocks of at most kDefaultBlock bytes. An empty body skips
// the loop and gives a record without data, which is how the end record is made.
void PutRecord(WriterImpl& writer, uint8_t kind, const std::vector<uint8_t>& body) {
    std::unique_ptr<FileWriter> record;
    RaiseIfFailed(writer.OpenRecord(record, kind));
    size_t at = 0;
    while (at < body.size()) {
        const size_t n = std::min<size_t>(body.size() - at, BufferUsurerImpl::kDefaultBlock);
        auto block = record->GetBuffer(int64_t(n));
        // Leaving the loop here or after a failed PutBuffer loses no error: Finish below reports
        // it.
        if (!block) break;
        std::memcpy(block->data + block->offset, body.data() + at, n);
        block->count = uint32_t(n);
        record->PutBuffer(std::move(block));
        if (record->Failed()) break;
        at += n;
    }
    RaiseIfFailed(record->Finish());
}

}  // namespace

// A CRC-32 over the UTF-16 units, low byte first whatever the machine's byte order. The header
// stores this number instead of the password text.
uint32_t PasswordCheck(const std::u16string& password) {
    std::vector<uint8_t> bytes;
    for (char16_t c : password) B::AppendLe16(bytes, uint16_t(c));
    return uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}

bool CheckPassword(const PitHeader& header, const std::u16string& password) {
    return PasswordCheck(password) == header.password_check;
}

PitHeader::PitHeader(std::u16string comment_text, const std::u16string& password, uint64_t position,
                     uint64_t start, uint32_t number, uint32_t kind, uint32_t compression_setting)
    : backup_kind(kind),
      compression(compression_setting),
      password_check(PasswordCheck(password)),
      pit_number(number),
      comment(std::move(comment_text)),
      header_position(position),
      pit_start(start) {}

// The version comes first because it decides which of the last fields exist. A 1.0 header ends
// after backup_kind, 1.1 adds the compression, and 1.2 adds the header position.
PitHeader PitHeader::Read(ByteReader& in, uint64_t default_position) {
    PitHeader h;
    h.version.major = in.Le32();
    h.version.minor = in.Le32();
    for (auto& w : h.reserved_words) w = in.Le32();
    h.reserved1 = in.Le64();
    h.reserved2 = in.Le64();
    h.pit_number = in.Le32();
    h.pit_start = in.Le64();
    h.creation_time = in.Le64();
    h.comment = ReadString(in);
    h.password_check = in.Le32();
    h.backup_kind = in.Le32();
    h.compression = h.version < Version{1, 1} ? 2 : in.Le32();
    // An older header does not say where its section lies, so the place where the caller found it
    // is used. LoadTree depends on this value.
    h.header_position = h.version < Version{1, 2} ? default_position : in.Le64();
    return h;
}

void PitHeader::Write(std::vector<uint8_t>& out) const {
    B::AppendLe32(out, HeaderVersion.major);
    B::AppendLe32(out, HeaderVersion.minor);
    for (uint32_t w : reserved_words) B::AppendLe32(out, w);
    B::AppendLe64(out, reserved1);
    B::AppendLe64(out, reserved2);
    B::AppendLe32(out, pit_number);
    B::AppendLe64(out, pit_start);
    B::AppendLe64(out, creation_time);
    WriteString(out, comment);
    B::AppendLe32(out, password_check);
    B::AppendLe32(out, backup_kind);
    B::AppendLe32(out, compression);
    B::AppendLe64(out, header_position);
}

namespace Header {

void Slot::Write(std::vector<uint8_t>& out) const {
    B::AppendLe32(out, uint32_t(children_.size()));
    for (const auto& c : children_) c->Write(out);
}

uint64_t Slot::TotalSize() const {
    uint64_t total = 0;
    for (const auto& c : children_) total += c->TotalSize();
    return total;
}

// Takes ownership of the item and points it back to this slot. The slot must keep its address
// while it has children.
void Slot::AddChild(std::unique_ptr<Item> item) {
    item->parent_ = this;
    children_.push_back(std::move(item));
}

// The depth limit bounds the recursion between this method and Item::Read, so nested input cannot
// use up the stack. A child is attached once it has been read whole: if the third of three is
// damaged, the first two stay in the slot and the third is dropped with its subtree.
void Slot::ReadChildren(ByteReader& in, Version version, uint32_t depth) {
    if (depth > kMaxTreeDepth) throw Damaged(COMMON_HERE);
    const uint32_t count = in.Le32();
    CheckCount(in, count);
    for (uint32_t i = 0; i < count; ++i) AddChild(Item::Read(in, version, depth + 1));
}

// data_end begins equal to data_start, an empty range, until the length of the stored data is
// known.
Item::Item(std::u16string name_text, std::u16string display, uint64_t mtime, uint32_t checksum,
           uint64_t start, uint32_t type, uint64_t size_bytes, uint32_t item_state,
           uint32_t reserved_word)
    : modification_time(mtime),
      identity_checksum(checksum),
      size(size_bytes),
      data_end(start),
      file_type(type),
      data_start(start),
      state(item_state),
      reserved(reserved_word),
      display_name(std::move(display)),
      name(std::move(name_text)) {}

// An item's children come before its own fields in the stream, so its subtree is read before its
// name is known. The blank item made first gives those children a parent to attach to.
std::unique_ptr<Item> Item::Read(ByteReader& in, Version version, uint32_t depth) {
    auto item = std::make_unique<Item>(u"", u"", 0, 0, 0, 0, 0, 0, 0);
    item->ReadChildren(in, version, depth);
    item->name = ReadString(in);
    item->display_name = ReadString(in);
    item->modification_time = in.Le64();
    item->identity_checksum = in.Le32();
    item->data_start = in.Le64();
    item->size = in.Le64();
    item->file_type = in.Le32();
    item->state = in.Le32();
    item->reserved = in.Le32();
    // Layouts before 1.3 store no length, and such items keep an empty range.
    item->data_end = item->data_start;
    if (!(version < Version{1, 3})) {
        const uint64_t stored = in.Le64();
        // Compared by subtraction because the sum could wrap. If data_start is UINT64_MAX - 10, a
        // stored length of 10 is accepted and 11 is refused.
        if (stored > UINT64_MAX - item->data_start) throw Damaged(COMMON_HERE);
        item->data_end = item->data_start + stored;
    }
    if (!(version < Version{1, 4})) {
        item->link_group = in.Le32();
        const uint32_t n = in.Le32();
        if (n > in.Left()) throw Damaged(COMMON_HERE);
        const uint8_t* p = in.Span(n);
        item->text.assign(p, p + n);
    }
    return item;
}

// Children go first, as Item::Read expects. The position and stored length are taken from the
// linked item, so that item's data must have been placed before the tree is written. The link is
// followed one step, so it has to name the item that holds the data.
void Item::Write(std::vector<uint8_t>& out) const {
    Slot::Write(out);
    WriteString(out, name);
    WriteString(out, display_name);
    // A hard link stores where its linked item's data lies.
    const Item& data = link ? *link : *this;
    B::AppendLe64(out, modification_time);
    B::AppendLe32(out, identity_checksum);
    B::AppendLe64(out, data.data_start);
    B::AppendLe64(out, size);
    B::AppendLe32(out, file_type);
    B::AppendLe32(out, state);
    B::AppendLe32(out, reserved);
    // A length is stored, not the end offset: data from 500 to 620 is written as 120, and reading
    // adds it to data_start again.
    B::AppendLe64(out, data.StoredLength());
    B::AppendLe32(out, link_group);
    B::AppendLe32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Sums the item and everything below it, whatever the items' states.
uint64_t Item::TotalSize() const {
    return size + Slot::TotalSize();
}

// Copies the stored data range but not link, which would point into the source tree. AddChild sets
// the parents of copied children. Without recursive, the copy has no children.
std::unique_ptr<Item> Item::Clone(bool recursive) const {
    auto c = std::make_unique<Item>(name, display_name, modification_time, identity_checksum,
                                    data_start, file_type, size, state, reserved);
    c->data_end = data_end;
    c->text = text;
    c->link_group = link_group;
    std::memcpy(c->identity, identity, sizeof identity);
    if (recursive)
        for (const auto& child : children_) c->AddChild(child->Clone(true));
    return c;
}

}  // namespace Header

// Collects a whole record in memory. The limit is tested before each append because a small
// compressed record can inflate to a very large one. With a limit of 20000, a first read of 16384
// bytes is kept and a second of 4000 is refused.
void ReadRecordPayload(FileReader2* record, uint64_t limit, std::vector<uint8_t>& out) {
    out.clear();
    uint8_t buffer[16384];
    for (;;) {
        uint32_t n = 0;
        record->Read(buffer, sizeof buffer, n);
        // Tested before the byte count, so a failed read that delivered nothing is not taken for
        // the end of the record.
        if (record->Failed()) throw record->Error();
        if (n == 0) return;
        if (out.size() + n > limit) throw Damaged(COMMON_HERE);
        out.insert(out.end(), buffer, buffer + n);
    }
}

PitData::PitData(PitHeader header) : header_(std::move(header)), root_(new Header::Slot) {}

// The tree is a deep copy of the base, but earlier is kept as a pointer and must live until the
// header section has been written.
PitData::PitData(const Header::Slot& base, PitHeader header, const std::vector<PitHeader>* earlier)
    : header_(std::move(header)), root_(new Header::Slot), earlier_(earlier) {
    for (const auto& child : base.Children()) root_->AddChild(child->Clone(true));
}

std::unique_ptr<PitData> PitData::Read(ReaderImpl2& reader, Common::Error& error) {
    std::unique_ptr<PitData> pit;
    if (!AnsweredInto(error, [&] { pit = ReadFrom(reader); })) return nullptr;
    return pit;
}

// Reads the next pit header from where the reader stands and skips other records of the section.
// Since the reader is left behind that record, repeated calls deliver the section's own header and
// then the copies of earlier ones, until the end record stops the search.
std::unique_ptr<PitData> PitData::ReadFrom(ReaderImpl2& reader) {
    // Taken before any record is opened: a header without a stored position needs the start of its
    // section.
    const uint64_t found_at = reader.Position();
    std::unique_ptr<PitData> pit;
    uint8_t kind = 0;
    while (FileReader2* record = reader.OpenNextRecord(kind)) {
        if (kind < RecordKind::LegacyPit || kind == RecordKind::End) break;
        if (kind != RecordKind::LegacyPit && kind != RecordKind::PitHeader) continue;
        std::vector<uint8_t> body;
        ReadRecordPayload(record, kMaxHeaderRecord, body);
        ByteReader in(body);
        if (kind == RecordKind::PitHeader) {
            pit.reset(new PitData(PitHeader::Read(in, found_at)));
            // The constructor made an empty tree, which Root would take for a loaded one. A null
            // root_ marks the tree as still to be read.
            pit->root_.reset();
            break;
        }
        // The legacy record holds its tree in the oldest item layout.
        auto root = std::make_unique<Header::Slot>();
        // The tree stands in front of the pit's number and start, so it has to be read first.
        // Version 0.0 is below 1.3 and 1.4 and turns off the fields those added.
        root->ReadChildren(in, Version{0, 0}, 0);
        const uint32_t number = in.Le32();
        const uint64_t start = in.Le64();
        // These eight bytes are not used, but must be passed over to reach the comment.
        in.Le64();
        std::u16string comment = ReadString(in);
        std::u16string password = ReadString(in);
        pit.reset(
            new PitData(PitHeader(std::move(comment), password, found_at, start, number, 0, 2)));
        pit->root_ = std::move(root);
        break;
    }
    if (!pit) {
        // Running out of records without finding a pit header means a damaged section, even if the
        // reader reports no error or a plain end of file. Other errors, such as a failed read, are
        // passed on as they are.
        if (!reader.Failed() || reader.Error().Code() == Processor::Err::EndOfFile)
            throw Damaged(COMMON_HERE);
        throw reader.Error();
    }
    // The major number alone decides; a header with a later minor number is accepted.
    if (HeaderVersion.major < pit->header_.version.major)
        throw MakeVersionError(COMMON_HERE, pit->header_.version, HeaderVersion);
    // Leave the reader behind the record just read.
    reader.CloseRecord();
    if (reader.Failed()) throw reader.Error();
    return pit;
}

// Loads the tree on the first call. root_ is set before loading, so a failed load is not tried
// again, and the caller gets whatever was read. LoadError tells whether the tree is complete.
Header::Slot& PitData::Root(CachedFile* cache) {
    if (root_) return *root_;
    root_.reset(new Header::Slot);
    load_error_ = Answered([&] { LoadTree(cache); });
    return *root_;
}

// Uses a reader of its own, starting at the section's header, so the position of the reader that
// found the pit does not matter. Header records are skipped and the first item tree is taken.
void PitData::LoadTree(CachedFile* cache) {
    if (!cache) throw Damaged(COMMON_HERE);
    ReaderImpl2 reader(cache, header_.header_position, 0);
    uint8_t kind = 0;
    while (FileReader2* record = reader.OpenNextRecord(kind)) {
        if (kind < RecordKind::LegacyPit || kind == RecordKind::End) break;
        if (kind != RecordKind::ItemTree) continue;
        std::vector<uint8_t> body;
        ReadRecordPayload(record, kMaxHeaderRecord, body);
        // What was read before damage stays in the root (browsing is
        // lenient).
        ByteReader in(body);
        root_->ReadChildren(in, header_.version, 0);
        return;
    }
    throw reader.Failed() ? reader.Error() : Damaged(COMMON_HERE);
}

// Call this after the pit's data has been handed to the writer; the position it returns is what
// WriteTrailer needs. The output counts from its own start: with base_offset 900 and 300 bytes
// written, the section begins at 1200. A writer without a pipeline skips both waits.
bool PitData::WriteHeaderSection(WriterImpl& writer, FileWriter* output, uint64_t base_offset,
                                 uint64_t& header_position, Common::Error& error, bool set_time) {
    // Records still in the pipeline would land after the position taken
    // here: the section would point into them.
    auto* pipeline = dynamic_cast<WriterAsyncImpl*>(&writer);
    return AnsweredInto(error, [&] {
        if (pipeline) RaiseIfFailed(pipeline->Finish());
        // An output that has already failed has no reliable position to record.
        RaiseIfFailed(output->Error());
        header_position = base_offset + output->Tell();
        WriteSection(writer, header_position, set_time);
        // Waits again, so that errors of the section's own records are reported here and a trailer
        // written next lands behind them.
        if (pipeline) RaiseIfFailed(pipeline->Finish());
    });
}

void PitData::WriteSection(WriterImpl& writer, uint64_t header_position, bool set_time) {
    // Set before the header is turned into bytes, since the position is part of it. Without
    // set_time the creation time already in the header is kept.
    header_.header_position = header_position;
    if (set_time) {
        timeval now{};
        gettimeofday(&now, nullptr);
        // Milliseconds since 1970: 1700000000 seconds and 250000 microseconds give 1700000000250.
        header_.creation_time = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000;
    }
    std::vector<uint8_t> body;
    header_.Write(body);
    PutRecord(writer, RecordKind::PitHeader, body);
    if (earlier_) {
        // The list runs from oldest to newest and is written in reverse. For a new pit 3, the
        // headers follow as 3, 2, 1, 0, so the first one read is the section's own.
        for (auto it = earlier_->rbegin(); it != earlier_->rend(); ++it) {
            body.clear();
            it->Write(body);
            PutRecord(writer, RecordKind::PitHeader, body);
        }
    }
    body.clear();
    Root().Write(body);
    PutRecord(writer, RecordKind::ItemTree, body);
    // ReadFrom and LoadTree stop at this record and do not run on into the bytes behind it.
    PutRecord(writer, RecordKind::End, {});
}

// Writes the position in eight bytes and the magic number at offset 8. It must come after the
// whole section, because an archive is opened from its last bytes.
void WriteTrailer(FileWriter* output, uint64_t header_position) {
    auto block = output->GetBuffer(kTrailerSize);
    if (!block) throw output->TakeError();
    B::PutLe64(block->data + block->offset, header_position);
    B::PutLe32(block->data + block->offset + 8, kTrailerMagic);
    block->count = kTrailerSize;
    output->PutBuffer(std::move(block));
    RaiseIfFailed(output->Finish());
}

// The magic number is tested first, so header_position is left unchanged when the bytes are not a
// trailer.
void ReadTrailer(const uint8_t (&bytes)[kTrailerSize], uint64_t& header_position) {
    if (B::GetLe32(bytes + 8) != kTrailerMagic) throw Damaged(COMMON_HERE);
    header_position = B::GetLe64(bytes);
}

}  // namespace Archive
