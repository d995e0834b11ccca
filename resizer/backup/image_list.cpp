/*
 * Converts the item list and trailer that end an archive to and from tagged records. On the way
 * out, WriteEnd turns the items into length-prefixed records and follows them with a trailer that
 * says where the list lies and carries the comment, password digest and block size. On the way in,
 * the reader's constructor locates a trailer from the end of the stream, ReadEnd parses it, and
 * ReadItems rebuilds the items, at once or, for a protected archive, after CheckPassword accepts.
 * The write and read halves must agree on tags and on what a missing tag means. Item order is part
 * of the format, since partitions name their base by index.
 */
#include "resizer/backup/image_list.h"

#include <cstring>
#include <vector>

#include "file/control_codes.h"
#include "file/file_object.h"
#include "processor/byte_order.h"
#include "processor/random.h"
#include "resizer/backup/errors.h"

namespace resizer {

namespace B = Processor::Bytes;

// These two limits, 1 MiB and 64 MiB, hold for ends found by searching; an end at the very end of
// the stream is not held to them.
constexpr uint32_t kSearchedTrailerBytes = 1u << 20;
constexpr uint32_t kSearchedListBytes = 64u << 20;

namespace {

// Indexed by interfaceType and stored as a bare flag, so an entry's place is its meaning. Entry 0
// stands for "no type" and is not written.
constexpr uint16_t kInterfaceTags[12] = {0,    0x4d, 0x4e, 0x4f, 0x50, 0x51,
                                         0x52, 0x53, 0x54, 0x95, 0x96, 0x97};
constexpr size_t kMaxModel = 63;

// Stream calls leave their failure in the stream, so this follows them to turn it into an
// exception before their result is used.
void CheckStream(const file_object& stream, uint32_t default_number) {
    if (stream.Failed()) ConvertStreamError(stream.Error(), default_number);
}

bool BeginsUtf16(const std::vector<uint8_t>& text) {
    return text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE;
}

// The identifier of an image item that has none stored.
void DerivedId(const uint8_t identity[8], uint32_t time, uint32_t code, uint32_t count,
               uint8_t out[16]) {
    // An id derived here is not stored but computed again at each reading, so the layout of these
    // 20 bytes must not change. The count keeps apart two images that share time and offset.
    uint8_t bytes[20];
    std::memcpy(bytes, identity, 8);
    B::PutLe32(bytes + 8, time);
    B::PutLe32(bytes + 12, code);
    B::PutLe32(bytes + 16, count);
    Md5::Digest(bytes, sizeof bytes, out);
}

// A position pair must lie inside the stream data, before the item list.
void CheckPair(const PositionPair& pair, uint64_t limit) {
    // Comparing the position first keeps the subtraction from wrapping. With limit 110, a pair at
    // 100 of size 20 fails because 20 > 10; the zero pair passes.
    if (pair.position > limit || pair.size > limit - pair.position)
        Raise(COMMON_HERE, Err::ImageCorrupted);
}

}  // namespace

// The sign goes into the lowest bit and the size above it: 60 becomes 120 and -60 becomes 121.
// Code 1 would be "minus zero", which no offset needs, so it stands for unknown. The 64-bit copy
// keeps the doubling from overflowing.
uint32_t EncodeOffset(int32_t m) {
    if (m == kOffsetUnknown) return 1;
    int64_t wide = m;
    return uint32_t(wide >= 0 ? 2 * wide : (-2 * wide) | 1);
}

// Code 1 must be tested first, or the odd branch would turn unknown into offset 0. Code 121 gives
// -(121 >> 1) = -60.
int32_t DecodeOffset(uint32_t code) {
    if (code == 1) return kOffsetUnknown;
    if (code & 1) return -int32_t(code >> 1);
    return int32_t(code >> 1);
}

void WriteDiskRecord(TagRecord& r, const DiskRecord& d) {
    r.AddU32(0x49, d.number);
    r.AddU64(0x12, d.sectorCount);
    r.AddU8(0x4a, d.sectorsPerTrack);
    r.AddU8(0x4b, d.headsMinusOne);
    r.AddU32(0x02, d.sectorSize);
    // The reader takes the presence of this tag as "number known", so a known number of 0 must
    // still be told apart from none.
    if (d.biosKnown) r.AddU8(0x4c, d.biosNumber, true);
    // Checked before the value is used as an index: the tag table ends at entry 11.
    if (d.interfaceType > 11)
        RaiseInternal(COMMON_HERE, "Internal error: unknown disk interface type");
    if (d.interfaceType) r.AddFlag(kInterfaceTags[d.interfaceType]);
    r.AddU32(0x55, d.host);
    r.AddU32(0x56, d.bus);
    r.AddU32(0x57, d.target);
    std::string model = d.model.substr(0, kMaxModel);
    r.AddText(0x58, model);
    if (d.computerKind3) r.AddFlag(0x80);
    r.AddText16(0x81, d.name);
    r.AddU32(0x07, d.value7);
    // The flag depends on value7: a record with value7 of 0 reads back with closingFlag false,
    // whatever it held.
    if (d.value7 != 0 && d.closingFlag) r.AddFlag(0x98);
}

void ReadDiskRecord(TagRecord& r, DiskRecord& d) {
    d = DiskRecord();
    d.number = r.ReadU32(0x49);
    d.sectorCount = r.ReadU64(0x12);
    d.sectorsPerTrack = r.ReadU8(0x4a);
    d.headsMinusOne = r.ReadU8(0x4b);
    // Both values feed the cylinder calculation below: zero sectors would wrap the subtraction,
    // and zero sectors per track would divide by zero.
    if (d.sectorCount == 0 || d.sectorsPerTrack == 0)
        Raise(COMMON_HERE, Err::UnsupportedImageVersion);
    // Cylinders are not stored but derived, and the result is the number of the last cylinder, not
    // a count. With 16065000 sectors, headsMinusOne 254 and 63 sectors per track: 16064999 / 255 =
    // 62999, and 62999 / 63 = 999.
    d.cylinders = ((d.sectorCount - 1) / (uint64_t(d.headsMinusOne) + 1)) / d.sectorsPerTrack;
    d.sectorSize = r.ReadU32(0x02);
    if (r.Has(0x4c)) {
        d.biosKnown = true;
        d.biosNumber = r.ReadU8(0x4c);
    }
    // The first flag found decides; with none present the type stays 0, matching the writer, which
    // stores no flag for 0.
    for (uint32_t t = 1; t <= 11; ++t) {
        if (r.ReadFlag(kInterfaceTags[t])) {
            d.interfaceType = t;
            break;
        }
    }
    d.host = r.ReadU32(0x55);
    d.bus = r.ReadU32(0x56);
    d.target = r.ReadU32(0x57);
    d.model = r.ReadText(0x58);
    d.computerKind3 = r.ReadFlag(0x80);
    d.name = r.ReadText16(0x81);
    d.value7 = r.ReadU32(0x07);
    d.closingFlag = r.ReadFlag(0x98);
}

// Values that mean "not set" (127 for geometry and drive letter, 0xFFFF for table numbers) are
// left out. The reader then keeps what a fresh PartitionRecord holds, so the defaults there and
// the constants here must be changed together.
void WritePartitionRecord(TagRecord& r, const PartitionRecord& p) {
    if (p.notAligned) r.AddFlag(0x5a);
    if (p.mainTable) r.AddFlag(0x38);
    if (p.boot) r.AddFlag(0x39);
    if (p.hideMode > 2) RaiseInternal(COMMON_HERE, "Internal error: unknown hide mode");
    if (p.hideMode == 1) r.AddFlag(0x3a);
    if (p.hideMode == 2) r.AddFlag(0x3b);
    r.AddU8(0x3c, p.typeByte);
    // Geometry bytes take the tags 0x3d to 0x44, one for each index, and the table numbers below
    // take 0x45 to 0x47. The ranges adjoin, so neither array can grow without new tags.
    for (int i = 0; i < 8; ++i)
        if (p.geometry[i] != 127) r.AddU8(0x3d + i, p.geometry[i], true);
    if (p.driveLetter != 127) r.AddU8(0x6b, p.driveLetter, true);
    for (int i = 0; i < 3; ++i)
        if (p.tableNumbers[i] != 0xFFFF) r.AddU32(0x45 + i, p.tableNumbers[i], true);
    r.Add(0x6a, p.id, sizeof p.id);
    r.AddText16(0x81, p.label);
    r.AddU32(0x9f, p.baseItem);
}

void ReadPartitionRecord(TagRecord& r, PartitionRecord& p) {
    p = PartitionRecord();
    p.notAligned = r.ReadFlag(0x5a);
    p.mainTable = r.ReadFlag(0x38);
    p.boot = r.ReadFlag(0x39);
    // Mode 0 has no flag of its own, so a record with neither flag keeps the default mode.
    if (r.ReadFlag(0x3a))
        p.hideMode = 1;
    else if (r.ReadFlag(0x3b))
        p.hideMode = 2;
    p.typeByte = r.ReadU8(0x3c);
    for (int i = 0; i < 8; ++i)
        if (r.Has(0x3d + i)) p.geometry[i] = r.ReadU8(0x3d + i);
    if (r.Has(0x6b)) p.driveLetter = r.ReadU8(0x6b);
    for (int i = 0; i < 3; ++i)
        if (r.Has(0x45 + i)) p.tableNumbers[i] = r.ReadU32(0x45 + i);
    r.ReadFixed(0x6a, p.id, sizeof p.id);
    p.label = r.ReadText16(0x81);
    p.baseItem = r.ReadU32(0x9f);
}

// A null comment means none, while a non-null one of length 0 is kept as an empty comment. Items
// are held by pointer, so the returned reference stays good while the list grows. Like the other
// Add methods it appends at the back, where ReadItems looks for the item just read.
ImageItem& ImageList::AddImage(uint32_t time, int32_t offset_minutes, const uint8_t* comment,
                               size_t length, uint32_t type, const uint8_t id[16]) {
    auto item = std::make_unique<ImageItem>();
    item->kind = ItemKind::Image;
    item->time = time;
    item->offsetMinutes = offset_minutes;
    if (comment) {
        item->hasComment = true;
        item->comment.assign(comment, comment + length);
    }
    item->type = type;
    std::memcpy(item->id, id, 16);
    items_.push_back(std::move(item));
    return *items_.back();
}

// The item takes over the additions; they are not written by BuildItemRecord.
ImageItem& ImageList::AddDisk(const DiskRecord& disk, const PositionPair& stream,
                              std::unique_ptr<ImageItemAdditions> additions) {
    auto item = std::make_unique<ImageItem>();
    item->kind = ItemKind::Disk;
    item->disk = disk;
    item->diskStream = stream;
    item->additions = std::move(additions);
    items_.push_back(std::move(item));
    return *items_.back();
}

ImageItem& ImageList::AddValue(uint32_t value) {
    auto item = std::make_unique<ImageItem>();
    item->kind = ItemKind::Value;
    item->value = value;
    items_.push_back(std::move(item));
    return *items_.back();
}

ImageItem& ImageList::AddPartitionStream(const VolumeInfo& volume, const PartitionRecord& partition,
                                         const PositionPair& tail, const PositionPair& hashes,
                                         const PositionPair& auxiliary,
                                         std::unique_ptr<ImageItemAdditions> additions) {
    auto item = std::make_unique<ImageItem>();
    item->kind = ItemKind::PartitionStream;
    item->volume.Assign(volume);
    item->partition = partition;
    item->tail = tail;
    item->hashes = hashes;
    item->auxiliary = auxiliary;
    item->additions = std::move(additions);
    items_.push_back(std::move(item));
    return *items_.back();
}

// The reader tells kinds apart by tag: 0x60 marks an image, 0x69 a value and 0x48 a disk, and a
// record with none of them is a partition stream. The index matters for image items alone.
void BuildItemRecord(TagRecord& r, const ImageItem& item, size_t index) {
    switch (item.kind) {
        case ItemKind::Image: {
            r.AddU32(0x60, item.time, true);
            r.AddU32(0x88, EncodeOffset(item.offsetMinutes));
            if (item.hasComment) {
                if (BeginsUtf16(item.comment)) {
                    // UTF-16 text: all its bytes, zeros included, so that it
                    // is kept whole (a reader takes the value as it is).
                    r.Add(0x61, item.comment.data(), item.comment.size());
                } else {
                    std::string text(item.comment.begin(), item.comment.end());
                    r.AddText(0x61, text);
                }
            }
            // An image at index 0 stores no type, and the reader takes it as 0. At a later index a
            // missing flag means 2, which is why type 2 passes through here without writing one.
            if (index != 0) {
                if (item.type == 0)
                    r.AddFlag(0x91);
                else if (item.type == 1)
                    r.AddFlag(0x92);
                else if (item.type == 3)
                    r.AddFlag(0x9e);
                else if (item.type != 2)
                    RaiseInternal(COMMON_HERE, "Internal error: unknown image type in Close");
            }
            r.Add(0xa0, item.id, 16);
            break;
        }
        case ItemKind::Disk:
            r.AddFlag(0x48);
            WriteDiskRecord(r, item.disk);
            r.AddPair(0x00, item.diskStream);
            break;
        case ItemKind::Value:
            // The reader knows only 2 and 3.
            if (item.value != 2 && item.value != 3)
                RaiseInternal(COMMON_HERE, "Internal error: unknown computer kind");
            r.AddFlag(0x69);
            if (item.value == 3) r.AddFlag(0x80);
            break;
        case ItemKind::PartitionStream:
            WriteVolumeInfo(r, item.volume);
            WritePartitionRecord(r, item.partition);
            r.AddPair(0x00, item.tail);
            r.AddPair(0x5d, item.hashes);
            r.AddPair(0x93, item.auxiliary);
            break;
        default:
            RaiseInternal(COMMON_HERE, "Internal error: unknown image type in Close");
    }
}

// Null text or length 0 clears the comment; the range copied is then empty.
void ImageListWriter::SetComment(const uint8_t* text, size_t length) {
    hasComment_ = text && length;
    comment_.assign(text, text + (hasComment_ ? length : 0));
}

void ImageListWriter::SetPassword(const uint8_t* text, size_t length) {
    if (length == 0) {
        protected_ = false;
        password_ = PasswordDigestRecord{};
        return;
    }
    // The salt must be filled before the digest is made, as the digest depends on it. A new one is
    // drawn at each call, so the same password gives a different record each time.
    Processor::RandomBytes(password_.salt, sizeof password_.salt);
    Md5::KeyedDigest(password_, text, length);
    protected_ = true;
}

// The caller must have the stream standing at list_position: the list is written where the stream
// is, and the trailer merely records the number. Items and settings are left unchanged, so a later
// end can be written again with more items.
void ImageListWriter::WriteEnd(o_file& stream, uint64_t list_position) {
    CheckStream(stream, Err::WriteError);
    if (items_.empty()) RaiseInternal(COMMON_HERE, "Internal error: can't create empty archive");
    // Every record is built and checked before the first byte is written.
    std::vector<uint8_t> list;
    TagRecord record;
    for (size_t i = 0; i < items_.size(); ++i) {
        record.Clear();
        BuildItemRecord(record, *items_[i], i);
        // The stored size counts its own two bytes, so a record of 10 bytes is stored with 12, and
        // the longest that fits is 65533 bytes.
        size_t size = 2 + record.SerializedSize();
        if (size > 0xFFFF) RaiseInternal(COMMON_HERE, "Internal error: item record too long");
        // The whole list must fit 32 bits, because its size is stored in the trailer's pair and
        // passed to the write as uint32_t.
        if (list.size() + size > UINT32_MAX)
            RaiseInternal(COMMON_HERE, "Internal error: item list too long");
        size_t at = list.size();
        list.resize(at + size);
        B::PutLe16(list.data() + at, uint16_t(size));
        record.Serialize(list.data() + at + 2);
    }
    uint64_t list_size = list.size();
    record.Clear();
    record.AddPair(0x00, PositionPair{list_position, uint32_t(list_size)});
    if (hasComment_) {
        // UTF-16 text gets a tag of its own and loses its two mark bytes, which ReadEnd puts back;
        // other text goes under 0x61.
        if (BeginsUtf16(comment_)) {
            record.Add(0x22, comment_.data() + 2, comment_.size() - 2);
        } else {
            std::string text(comment_.begin(), comment_.end());
            record.AddText(0x61, text);
        }
    }
    // The digest record is stored as its raw bytes, so the layout of PasswordDigestRecord is part
    // of the archive format.
    if (protected_) record.Add(0x62, &password_, sizeof password_, true);
    record.AddU32(0x03, blockSize_);
    if (archiveValue_ != kArchiveValueDefault) record.AddU32(0x9d, archiveValue_, true);
    // Eight bytes follow the record: its length, without these eight, and the magic. A 100-byte
    // record makes a 108-byte trailer with the length at offset 100 and the magic at 104, so a
    // reader can work backwards from the end.
    std::vector<uint8_t> trailer(record.SerializedSize() + 8);
    record.Serialize(trailer.data());
    B::PutLe32(trailer.data() + trailer.size() - 8, uint32_t(trailer.size() - 8));
    B::PutLe32(trailer.data() + trailer.size() - 4, kArchiveMagic);
    // The list is checked before the trailer goes out, so no trailer is written for a list that
    // failed.
    o_file::WriteExact(&stream, list.data(), uint32_t(list.size()));
    CheckStream(stream, Err::WriteError);
    o_file::WriteExact(&stream, trailer.data(), uint32_t(trailer.size()));
    CheckStream(stream, Err::WriteError);
}

namespace {
void ReadAt(ri_file& stream, uint64_t position, uint8_t* out, uint32_t size) {
    stream.SeekSet(int64_t(position));
    CheckStream(stream, Err::ReadError);
    i_file::ReadExact(&stream, out, size);
    CheckStream(stream, Err::ReadError);
}
}  // namespace

ImageListReader::ImageListReader(ri_file& stream) : stream_(stream) {
    int64_t size = stream_.GetSize();
    CheckStream(stream_, Err::ReadError);
    // An end needs at least the length and the magic, 8 bytes; this also keeps the subtractions
    // from the file size below from wrapping.
    if (size < 8) Raise(COMMON_HERE, Err::ImageCorrupted);
    fileSize_ = uint64_t(size);
    // A medium of volume files tells of volumes of a later backup whose
    // end it could not read; any other stream does not answer.
    IgnoredTailMessage ignored;
    stream_.Control(&ignored);
    // An unanswered request leaves the stream in error, and the next CheckStream would report it
    // as a read failure.
    if (stream_.Failed()) stream_.ResetError();
    ignoredVolumes_ = ignored.volumes;
    uint8_t end[4];
    ReadAt(stream_, fileSize_ - 4, end, 4);
    // The magic is the last byte an end writes: without it the archive's
    // last backup never finished, and its end is the one before.
    if (B::GetLe32(end) != kArchiveMagic) {
        const uint64_t earlier = FindEarlierEnd();
        if (earlier == 0) Raise(COMMON_HERE, Err::ImageCorrupted);
        ReadEnd(earlier, true);
        return;
    }
    ReadEnd(fileSize_, false);
}

// Returns the offset just past the magic of the highest end that ReadEnd accepts, or 0 for none,
// which no real end can have. A protected end is accepted on its trailer alone, as its items are
// not read yet.
uint64_t ImageListReader::FindEarlierEnd() {
    // Backwards in windows, each overlapping the next lower one by the
    // magic's width, so that a magic across a window boundary is seen.
    constexpr uint32_t kWindow = 1u << 20;
    std::vector<uint8_t> window;
    uint64_t top = fileSize_ - 1;  // the last byte is not a valid end's
    while (top >= 8) {
        const uint64_t low = top > kWindow ? top - kWindow : 0;
        window.resize(size_t(top - low));
        ReadAt(stream_, low, window.data(), uint32_t(window.size()));
        // Every place of the magic in the window (memmem: a byte-wise test
        // of every offset made the search of a large archive slow, and
        // the magic itself is rare in chunk data), then from the top down.
        const uint8_t magic[4] = {uint8_t(kArchiveMagic), uint8_t(kArchiveMagic >> 8),
                                  uint8_t(kArchiveMagic >> 16), uint8_t(kArchiveMagic >> 24)};
        std::vector<size_t> found;  // the offsets just past each magic
        for (size_t from = 0; from + 4 <= window.size();) {
            const void* hit = memmem(window.data() + from, window.size() - from, magic, 4);
            if (hit == nullptr) break;
            const size_t at = size_t(static_cast<const uint8_t*>(hit) - window.data());
            found.push_back(at + 4);
            from = at + 1;
        }
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            // The window offset becomes a stream offset: with low 1000 and a magic at 20, found
            // holds 24 and the candidate is 1024. Candidates fall from here on, so the first one
            // below 8 ends this window.
            const uint64_t candidate = low + *it;
            if (candidate < 8) break;
            try {
                ReadEnd(candidate, true);
                return candidate;
            } catch (const Error& e) {
                // Bytes of chunk data that only look like an end; a failing
                // medium ends the search.
                if (e.Code() == Err::ReadError) throw;
            }
        }
        if (low == 0) break;
        // The next window reaches 3 bytes into this one: a magic starting at low - 1 is then seen
        // whole, while one starting at low is not found twice.
        top = low + 3;
    }
    return 0;
}

// May run for many candidates in turn, so whatever an earlier attempt left is cleared first.
// archive_end is the offset just past the magic and must be at least 8.
void ImageListReader::ReadEnd(uint64_t archive_end, bool searched) {
    archiveSize_ = archive_end;
    items_.clear();
    itemsError_ = Common::Error();
    hasComment_ = false;
    comment_.clear();
    protected_ = false;
    password_ = PasswordDigestRecord{};
    uint8_t end[8];
    ReadAt(stream_, archiveSize_ - 8, end, 8);
    uint32_t length = B::GetLe32(end);
    if (B::GetLe32(end + 4) != kArchiveMagic || length == 0 || length > archiveSize_ - 8)
        Raise(COMMON_HERE, Err::ImageCorrupted);
    // What only looks like an end must not make the search allocate or
    // read much: a trailer is a few hundred bytes, a list a few per item.
    if (searched && length > kSearchedTrailerBytes) Raise(COMMON_HERE, Err::ImageCorrupted);
    // With an archive end of 1000 and a length of 92 the trailer starts at 900. The length check
    // above keeps this from wrapping.
    uint64_t trailer_start = archiveSize_ - 8 - length;
    std::vector<uint8_t> trailer(length);
    ReadAt(stream_, trailer_start, trailer.data(), length);
    TagRecord r;
    r.Parse(trailer.data(), trailer.size());
    list_ = r.ReadPair(0x00);
    // The list lies before the trailer; an end found by searching must lie
    // exactly as the builder writes one: list, then trailer.
    if (list_.position > trailer_start || list_.size > trailer_start - list_.position)
        Raise(COMMON_HERE, Err::ImageCorrupted);
    // The sum cannot wrap, since the check above has already placed the list before the trailer.
    if (searched &&
        (list_.position + list_.size != trailer_start || list_.size > kSearchedListBytes))
        Raise(COMMON_HERE, Err::ImageCorrupted);
    size_t n = 0;
    if (const uint8_t* text = r.Find(0x61, &n)) {
        // WriteEnd puts marked UTF-16 under 0x22, so a mark under this tag is refused rather than
        // leaving the comment's kind in doubt.
        if (n >= 2 && text[0] == 0xFF && text[1] == 0xFE) Raise(COMMON_HERE, Err::ImageCorrupted);
        hasComment_ = true;
        comment_.assign(text, text + n);
        comment_.push_back(0);
    } else if (const uint8_t* wide = r.Find(0x22, &n)) {
        hasComment_ = true;
        comment_ = {0xFF, 0xFE};
        comment_.insert(comment_.end(), wide, wide + n);
        // Rounds up to whole 16-bit units and adds a terminating zero unit. If one stored byte
        // 0x41 is left of a letter, the size goes from 3 to 4 to 6, giving FF FE 41 00 00 00.
        size_t padded = ((comment_.size() + 1) & ~size_t(1)) + 2;
        comment_.resize(padded, 0);
    }
    if (r.Has(0x62)) {
        protected_ = true;
        r.ReadFixed(0x62, &password_, sizeof password_);
    } else {
        // A digest record under this other tag is read too, but it does not make the archive
        // protected.
        r.ReadFixed(0x59, &password_, sizeof password_);
    }
    blockSize_ = r.ReadU32(0x03);
    archiveValue_ = r.Has(0x9d) ? r.ReadU32(0x9d) : kArchiveValueDefault;
    r.CheckAllRead();
    // For a protected archive the item list stays empty until CheckPassword accepts.
    if (!protected_) ReadItems();
}

// An unprotected archive accepts just the empty password, a protected one refuses it. The stored
// salt is copied first so that the same password gives the same digest. A correct password also
// loads the items, so this can raise as well as return false.
bool ImageListReader::CheckPassword(const uint8_t* text, size_t length) {
    if (!protected_) return length == 0;
    if (length == 0) return false;
    PasswordDigestRecord candidate{};
    std::memcpy(candidate.salt, password_.salt, sizeof candidate.salt);
    Md5::KeyedDigest(candidate, text, length);
    if (std::memcmp(candidate.digest, password_.digest, sizeof candidate.digest) != 0) return false;
    ReadItems();
    return true;
}

void ImageListReader::ReadItems() {
    // A parse failure is raised again on later calls; the list size is already zero by then, and
    // the next test would make the call look successful.
    if (itemsError_.Failed()) throw Error(itemsError_);
    if (list_.size == 0) return;
    PositionPair list = list_;
    list_.size = 0;  // read at most once
    std::vector<uint8_t> bytes(list.size);
    ReadAt(stream_, list.position, bytes.data(), list.size);

    ArchiveIdentityMessage identity_message;
    stream_.Control(&identity_message);
    uint8_t identity[8] = {};
    int64_t medium_time = 0;
    // A medium that does not support the request leaves identity and time at zero, and reading
    // goes on; another failure stops it. Taking the error also clears the way for further use of
    // the stream.
    if (stream_.Failed()) {
        Common::Error e = stream_.TakeError();
        if (e.Code() != Processor::Err::NotSupported)
            RaiseWithCause(COMMON_HERE, Err::ReadError, e);
    } else {
        medium_time = identity_message.time_ms;
        B::PutLe32(identity, identity_message.archive_id);
        B::PutLe32(identity + 4, identity_message.format_magic);
    }

    // Indexes in the records count from the start of the list, so it is built from empty, with the
    // former items set aside in case parsing fails.
    std::vector<std::unique_ptr<ImageItem>> kept;
    kept.swap(items_);
    try {
        B::ByteReader walk(bytes, Err::ImageCorrupted);
        TagRecord record;
        while (walk.Left() >= 2) {
            size_t length = walk.Le16();
            // The length includes its own two bytes, so less than 2 is impossible. Stepping back
            // over a bad length leaves the walk short of the end, so the AtEnd check raises even
            // when the bad length was the last two bytes.
            if (length < 2 || length - 2 > walk.Left()) {
                walk.Seek(walk.Position() - 2);
                break;
            }
            record.Parse(walk.Span(length - 2), length - 2);
            ClassifyRecord(record, identity, medium_time);
            record.CheckAllRead();
            // Stream data lies before the list, and a base is an earlier stream.
            ImageItem& item = *items_.back();
            if (item.kind == ItemKind::Disk) CheckPair(item.diskStream, list.position);
            if (item.kind == ItemKind::PartitionStream) {
                CheckPair(item.tail, list.position);
                CheckPair(item.hashes, list.position);
                CheckPair(item.auxiliary, list.position);
                // Base 0 means none, which is unambiguous because item 0 is an image. The item
                // just added has index size - 1, so a partition at index 5 may name 1 to 4, and
                // the one named must be a partition stream.
                uint32_t base = item.partition.baseItem;
                if (base != 0 &&
                    (base >= items_.size() - 1 || items_[base]->kind != ItemKind::PartitionStream))
                    Raise(COMMON_HERE, Err::ImageCorrupted);
            }
        }
        if (!walk.AtEnd()) Raise(COMMON_HERE, Err::ImageCorrupted);
    } catch (const Common::Error& e) {
        // Nothing half-read stays behind.
        items_.swap(kept);
        itemsError_ = e;
        throw;
    } catch (...) {
        items_.swap(kept);
        throw;
    }
    // The trailer's comment belongs to the last image and replaces what its own record held, even
    // when the trailer has none.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if ((*it)->kind != ItemKind::Image) continue;
        (*it)->hasComment = hasComment_;
        (*it)->comment = comment_;
        break;
    }
}

// Appends one item, or two when the list does not begin with an image. The tests must keep this
// order, as a partition stream is recognised by the lack of the other kinds' tags.
void ImageListReader::ClassifyRecord(TagRecord& r, const uint8_t identity[8], int64_t medium_time) {
    if (r.Has(0x60)) {
        uint32_t time = r.ReadU32(0x60);
        uint32_t code = r.ReadU32(0x88);
        // Read before the item is added, so an empty list means this is the first image: it
        // defaults to 0, later ones to 2.
        uint32_t type = items_.empty() ? 0 : 2;
        if (r.ReadFlag(0x91))
            type = 0;
        else if (r.ReadFlag(0x92))
            type = 1;
        else if (r.ReadFlag(0x9e))
            type = 3;
        uint8_t id[16];
        if (!r.ReadFixed(0xa0, id, 16))
            DerivedId(identity, time, code, uint32_t(items_.size()), id);
        size_t n = 0;
        std::vector<uint8_t> comment;
        bool has_comment = false;
        if (const uint8_t* text = r.Find(0x61, &n)) {
            has_comment = true;
            comment.assign(text, text + n);
            if (BeginsUtf16(comment)) {
                // Its trailing zero bytes were cut: give the text back its
                // last unit and a terminating zero unit.
                comment.resize(((comment.size() + 1) & ~size_t(1)) + 2, 0);
            } else {
                comment.push_back(0);
            }
        }
        AddImage(time, DecodeOffset(code), has_comment ? comment.data() : nullptr, comment.size(),
                 type, id);
        return;
    }
    // Disks, values and partitions need an image before them, so a list without one gets an image
    // of type 0 dated from the medium, with milliseconds cut to seconds. Its id uses zeros for
    // time, offset and count, so it depends on the identity alone. This item takes index 0 and
    // shifts the ones after it.
    if (items_.empty()) {
        uint8_t id[16];
        DerivedId(identity, 0, 0, 0, id);
        AddImage(uint32_t(medium_time / 1000), kOffsetUnknown, nullptr, 0, 0, id);
    }
    if (r.ReadFlag(0x69)) {
        uint32_t value = r.ReadFlag(0x80) ? 3 : 2;
        // A value record may also carry these disk tags. They are looked up and dropped so that
        // CheckAllRead, called next by ReadItems, does not count them as unread.
        for (uint32_t tag : {0x48u, 0x49u, 0x12u, 0x4au, 0x4bu, 0x02u}) r.Find(tag, nullptr);
        AddValue(value);
    } else if (r.ReadFlag(0x48)) {
        DiskRecord disk;
        ReadDiskRecord(r, disk);
        AddDisk(disk, r.ReadPair(0x00));
    } else {
        VolumeInfo volume;
        ReadVolumeInfo(r, volume);
        PartitionRecord partition;
        ReadPartitionRecord(r, partition);
        // The pairs are taken as stored; ReadItems checks them against the list position once the
        // item is added.
        PositionPair tail = r.ReadPair(0x00);
        PositionPair hashes = r.ReadPair(0x5d);
        PositionPair auxiliary = r.ReadPair(0x93);
        AddPartitionStream(volume, partition, tail, hashes, auxiliary);
    }
}

}  // namespace resizer
