/*
 * Keeps the B-tree of an NTFS index: searches it, walks it in key order, and inserts and deletes
 * entries. The root node is a copy of the resident root attribute in root_; the other nodes are
 * buffers of the allocation attribute, loaded by VCN into cache_ and tracked in a bitmap
 * attribute. A cursor holds a position (VCN, node, entry) and the path of ancestor entries through
 * which the walk came down; splits and collapses climb that path. Positions are raw pointers into
 * root_ or a cached buffer, so they end when root_ is replaced or the buffer is freed. An
 * insertion or deletion that may split buffers first proves that the buffers can be had, then
 * changes entries.
 */
#include "file/filesys/ntfs/index.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/update_sequence.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

// Zero answers false, which lets CheckIndexRoot use the value as a divisor right after this test.
bool PowerOfTwo(uint64_t v) {
    return v && !(v & (v - 1));
}

// The first word weighs most and each is compared as a little-endian number, which differs from a
// byte compare: 00 01 00 00 is 256 and sorts after ff 00 00 00, which is 255.
int CompareWords(const uint8_t* a, const uint8_t* b, int words) {
    for (int i = 0; i < words; ++i) {
        const uint32_t x = GetLe32(a + 4 * i);
        const uint32_t y = GetLe32(b + 4 * i);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Gives CompareKeys something to bind its reference to when the index was opened without an upcase
// table.
const UpcaseTable& NoUpcase() {
    static const UpcaseTable empty;
    return empty;
}

// The entries offset of a new buffer: after its update-sequence array.
uint32_t NewEntriesOffset(uint32_t size) {
    // One word for the sequence number and one per stride. With a stride of 512, a 4096-byte
    // buffer has 9 words: 0x28 + 18 = 0x3a, rounded up to 0x40, which is 0x28 counted from the
    // node header at 0x18.
    const uint32_t count = size / kUsaStride + 1;
    return ((0x28 + 2 * count + 7) & ~7u) - 0x18;
}

// The one error that InsertAt takes as a sign to try another place for the entry; every other
// error goes on to the caller.
bool IsDiskFull(const Common::Error& e) {
    return e.Code() == Err::DiskFull;
}

// Checks a node header and every entry up to its end entry; `room` is the
// bytes from the node header to the end of its buffer.
void CheckNodeBytes(KeyKind kind, const uint8_t* node, uint32_t room, uint32_t lowest_entries) {
    // Must come first: the four header fields read next fill exactly these 16 bytes.
    if (room < 16) Corrupt(COMMON_HERE, "index node header outside its buffer");
    const uint32_t first = nh::EntriesOffset(node);
    const uint32_t length = nh::IndexLength(node);
    const uint32_t allocated = nh::AllocatedSize(node);
    const bool children = nh::Flags(node) & kNodeHasChildren;
    // Establishes length <= allocated <= room, so that the entry walk below needs to compare with
    // length alone.
    if (allocated > room || length > allocated)
        Corrupt(COMMON_HERE, "index node length outside its buffer");
    // The entries may not overlay what lies before them (for a buffer, its update-sequence array),
    // and an aligned start together with lengths that are multiples of 8 keeps every entry
    // aligned.
    if (first < lowest_entries || first < 16 || first % 8 != 0 || first > length)
        Corrupt(COMMON_HERE, "index node entries offset");
    const uint32_t min_key = MinimumKeyLength(kind);
    for (uint32_t at = first;;) {
        // The subtraction cannot wrap: first <= length holds at the start, and each step adds an n
        // of at most length - at. The 16 bytes cover the entry header read next.
        if (length - at < 16) Corrupt(COMMON_HERE, "index node without an end entry");
        const uint8_t* e = node + at;
        const uint32_t n = ie::Length(e);
        // The lower bound also guarantees progress; a length of 0 would keep the walk on the same
        // entry.
        if (n < 16 || n % 8 != 0 || n > length - at)
            Corrupt(COMMON_HERE, "index entry length outside its node");
        const bool child = ie::HasChild(e);
        // A node is either a leaf or has a child under every entry, its end entry included. The
        // descent and the split both rely on this.
        if (child != children) Corrupt(COMMON_HERE, "index entry child flag disagrees with node");
        // The child VCN takes the last 8 bytes of an entry, so neither key nor data may reach into
        // them. An end entry with a child is therefore at least 24 bytes.
        const uint32_t tail = child ? 8 : 0;
        if (n < 16 + tail) Corrupt(COMMON_HERE, "index entry too short for its child VCN");
        if (ie::IsEnd(e)) break;
        const uint32_t key = ie::KeyLength(e);
        if (key < min_key || key > n - 16 - tail) Corrupt(COMMON_HERE, "index key length");
        if (kind == KeyKind::FileName) {
            // The minimum length checked above makes byte 0x40, the count of name units, readable.
            // A name of 3 units needs 0x42 + 6 = 0x48 key bytes.
            if (0x42u + 2u * ie::Key(e)[0x40] > key) Corrupt(COMMON_HERE, "file name key length");
        } else if (ie::DataLength(e) != 0 &&
                   uint32_t(ie::DataOffset(e)) + ie::DataLength(e) > n - tail) {
            Corrupt(COMMON_HERE, "index entry data outside the entry");
        }
        at += n;
    }
}

}  // namespace

// The value must agree with the field at offset 4 of the root; CheckIndexRoot compares it and
// ResetRoot writes it.
uint32_t CollationRule(KeyKind kind) {
    switch (kind) {
        case KeyKind::FileName:
            return 1;
        case KeyKind::SecurityId:
            return 0x10;
        case KeyKind::SecurityHash:
            return 0x12;
        case KeyKind::ObjectId:
        case KeyKind::Reparse:
            return 0x13;
    }
    return 0;
}

// These minimums are what lets CompareKeys read without bounds of its own: they cover the 1, 2, 4
// or 3 words it compares, and for a file name everything up to the first name unit.
uint32_t MinimumKeyLength(KeyKind kind) {
    switch (kind) {
        case KeyKind::FileName:
            return 0x42;
        case KeyKind::SecurityId:
            return 4;
        case KeyKind::SecurityHash:
            return 8;
        case KeyKind::ObjectId:
            return 16;
        case KeyKind::Reparse:
            return 12;
    }
    return 0;
}

// Both keys must have passed the length checks. For file names only the name decides; the 0x40
// bytes in front of it play no part. The arrays of 255 units suffice because the count is a single
// byte.
int CompareKeys(KeyKind kind, const UpcaseTable* upcase, const uint8_t* a, const uint8_t* b) {
    switch (kind) {
        case KeyKind::FileName: {
            char16_t x[255];
            char16_t y[255];
            const unsigned xn = a[0x40];
            const unsigned yn = b[0x40];
            for (unsigned i = 0; i < xn; ++i) x[i] = char16_t(GetLe16(a + 0x42 + 2 * i));
            for (unsigned i = 0; i < yn; ++i) y[i] = char16_t(GetLe16(b + 0x42 + 2 * i));
            return CompareNames(upcase ? *upcase : NoUpcase(), x, xn, y, yn, false);
        }
        case KeyKind::SecurityId:
            return CompareWords(a, b, 1);
        case KeyKind::SecurityHash:
            return CompareWords(a, b, 2);
        case KeyKind::ObjectId:
            return CompareWords(a, b, 4);
        case KeyKind::Reparse:
            return CompareWords(a, b, 3);
    }
    return 0;
}

// Builds a key fit for searching: the fields before the name stay zero because CompareKeys does
// not read them. The limit of 255 keeps the one-byte count exact; 300 would be stored as 44.
std::vector<uint8_t> FileNameKey(const Processor::String& name) {
    if (name.length() > 255) Raise(COMMON_HERE, Err::RenameError, "name longer than 255 units");
    std::vector<uint8_t> key(0x42 + 2 * size_t(name.length()), 0);
    key[0x40] = uint8_t(name.length());
    key[0x41] = 1;
    for (int32_t i = 0; i < name.length(); ++i) PutLe16(key.data() + 0x42 + 2 * i, name.charAt(i));
    return key;
}

// Expects the update sequence to be removed already. The end of that array becomes the lowest
// entries offset, counted from the node header: an array at 0x28 with 9 words ends at 0x3a, giving
// 0x22. An end at or before the node header gives 0 rather than a wrapped difference.
void CheckIndexBuffer(KeyKind kind, const uint8_t* buffer, uint32_t size, uint64_t vcn) {
    if (size < 512 || std::memcmp(buffer, "INDX", 4) != 0)
        Corrupt(COMMON_HERE, "index buffer signature");
    if (GetLe64(buffer + 0x10) != vcn) Corrupt(COMMON_HERE, "index buffer of another VCN");
    const uint32_t usa_end = uint32_t(GetLe16(buffer + 4)) + 2u * GetLe16(buffer + 6);
    CheckNodeBytes(kind, buffer + 0x18, size - 0x18, usa_end > 0x18 ? usa_end - 0x18 : 0);
}

// Reads and checks the root at once, so construction throws when the index has no root or a
// damaged one. The record is held by reference and must outlive the index, whose handles give
// their uses back to it.
Index::Index(NTFSDriver& driver, BaseFileRecord& record, const Processor::String& name,
             KeyKind kind, const UpcaseTable* upcase)
    : driver_(driver),
      record_(record),
      name_(name),
      kind_(kind),
      upcase_(upcase),
      default_indexed_type_(kind == KeyKind::FileName ? kTypeFileName : 0) {
    ReadRoot();
}

Index::~Index() = default;

// Fills root_ only after the value has passed CheckRoot, so the walks can rely on its offsets.
void Index::ReadRoot() {
    root_attribute_ = AttributeHandle(&record_, record_.FindAttribute(kTypeIndexRoot, 0, name_));
    if (!root_attribute_) Corrupt(COMMON_HERE, "index without its root");
    // The root lives in its record: a non-resident one is damage, and the
    // size it would claim is never allocated.
    if (hdr::NonResident(root_attribute_->GetHeader()))
        Corrupt(COMMON_HERE, "index root not resident");
    const uint64_t size = root_attribute_->GetSize();
    // 48 bytes are the least a root can have: 16 of root header, 16 of node header and a 16-byte
    // end entry. The upper bound makes the casts of the size to 32 bits exact.
    if (size < 48 || size >= (uint64_t(1) << 32)) Corrupt(COMMON_HERE, "index root size");
    std::vector<uint8_t> value(size);
    if (root_attribute_->Read(0, uint32_t(size), value.data()) != size)
        Raise(COMMON_HERE, Err::ReadError, "index root short read");
    CheckRoot(value);
    root_ = std::move(value);
}

void CheckIndexRoot(KeyKind kind, const uint8_t* value, size_t size) {
    if (size < 48) Corrupt(COMMON_HERE, "index root shorter than 48 bytes");
    if (size >= (uint64_t(1) << 32)) Corrupt(COMMON_HERE, "index root size");
    if (GetLe32(value + 4) != CollationRule(kind))
        Corrupt(COMMON_HERE, "index root of another collation rule");
    const uint32_t buffer = GetLe32(value + 8);
    if (!PowerOfTwo(buffer) || buffer < 512 || buffer > 65536)
        Corrupt(COMMON_HERE, "index buffer size not a power of two from 512 to 65536");
    const uint32_t clusters = value[0x0c];
    // The test for a power of two comes first because it refuses 0, which the remainder would
    // divide by. A 4096-byte buffer may count 1, 2, 4, 8 or 16 here; 32 would leave 128 bytes per
    // VCN, below 256.
    if (!PowerOfTwo(clusters) || buffer % clusters != 0 || buffer / clusters < 256)
        Corrupt(COMMON_HERE, "clusters per index buffer");
    CheckNodeBytes(kind, value + 0x10, uint32_t(size - 0x10), 16);
}

// The two sizes are taken over only after the check; BufferOffset divides by clusters_per_buffer_
// without testing it again.
void Index::CheckRoot(const std::vector<uint8_t>& value) {
    CheckIndexRoot(kind_, value.data(), value.size());
    buffer_size_ = GetLe32(value.data() + 8);
    clusters_per_buffer_ = value[0x0c];
}

void Index::CheckNode(const uint8_t* node, uint32_t room, uint32_t lowest_entries) const {
    CheckNodeBytes(kind_, node, room, lowest_entries);
}

// The allocation and its bitmap are opened as a pair or not at all. Without create, an index that
// has neither is no error: both handles stay empty, and callers test allocation_.
void Index::OpenAllocation(bool create) {
    if (allocation_ && bitmap_) return;
    allocation_ = AttributeHandle(&record_, record_.FindAttribute(kTypeIndexAllocation, 0, name_));
    bitmap_ = AttributeHandle(&record_, record_.FindAttribute(kTypeBitmap, 0, name_));
    if (bool(allocation_) != bool(bitmap_)) {
        allocation_.Reset();
        bitmap_.Reset();
        Corrupt(COMMON_HERE, "index allocation without its bitmap or bitmap without allocation");
    }
    if (allocation_ || !create) return;
    try {
        allocation_ =
            AttributeHandle(&record_, record_.CreateAttribute(kTypeIndexAllocation, name_, false));
        bitmap_ = AttributeHandle(&record_, record_.CreateAttribute(kTypeBitmap, name_, true));
    } catch (...) {
        // Dropping both handles keeps the early return above honest; it takes two filled handles
        // as a complete pair.
        allocation_.Reset();
        bitmap_.Reset();
        throw;
    }
}

// Turns a VCN into a byte offset in the allocation. With 4096-byte buffers and 1 per buffer, VCN 3
// lies at 12288; with 8 per buffer a VCN counts 512 bytes, so VCN 8 lies at 4096 and VCN 3 is
// refused as unaligned.
uint64_t Index::BufferOffset(uint64_t vcn) const {
    const uint64_t per_vcn = buffer_size_ / clusters_per_buffer_;
    if (vcn % clusters_per_buffer_ != 0) Corrupt(COMMON_HERE, "index buffer VCN not aligned");
    if (vcn > (uint64_t(1) << 48)) Corrupt(COMMON_HERE, "index buffer VCN out of range");
    return vcn * per_vcn;
}

// Answers the start of the buffer, not its node. The memory belongs to cache_ and stays put until
// FreeBuffer or NewBuffer erases this VCN. A buffer that fails a check is not cached.
uint8_t* Index::LoadBuffer(uint64_t vcn) {
    OpenAllocation(false);
    if (!allocation_) Corrupt(COMMON_HERE, "index child without an allocation attribute");
    auto it = cache_.find(vcn);
    if (it != cache_.end()) return it->second.get();
    const uint64_t offset = BufferOffset(vcn);
    const uint64_t size = allocation_->GetSize();
    // Tested in two steps so that size - offset cannot wrap when the offset lies past the end.
    if (offset > size || size - offset < buffer_size_)
        Corrupt(COMMON_HERE, "index buffer past the allocation");
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[buffer_size_]);
    if (!buffer) Raise(COMMON_HERE, Err::OutOfMemory, "no memory for an index buffer");
    if (allocation_->Read(offset, buffer_size_, buffer.get()) != buffer_size_)
        Raise(COMMON_HERE, Err::ReadError, "index buffer short read");
    // The protected words must be put back before the check, which reads entries that may cross
    // them.
    RemoveUpdateSequence(buffer.get(), 40, buffer_size_);
    CheckIndexBuffer(kind_, buffer.get(), buffer_size_, vcn);
    // Taken before the move, after which the local pointer is empty.
    uint8_t* p = buffer.get();
    cache_.emplace(vcn, std::move(buffer));
    return p;
}

// The VCN must be in cache_ already. Cached buffers are kept unprotected; the update sequence is
// applied just for the write and removed again on success and on failure, or later walks would
// read sequence numbers in place of entry bytes.
void Index::WriteBuffer(uint64_t vcn) {
    uint8_t* buffer = cache_.at(vcn).get();
    const uint64_t offset = BufferOffset(vcn);
    ApplyUpdateSequence(buffer, buffer_size_);
    uint32_t written = 0;
    try {
        written = allocation_->Write(offset, buffer_size_, buffer);
    } catch (...) {
        RemoveUpdateSequence(buffer, 40, buffer_size_);
        throw;
    }
    RemoveUpdateSequence(buffer, 40, buffer_size_);
    if (written != buffer_size_) Raise(COMMON_HERE, Err::WriteError, "index buffer short write");
}

// Lays out an empty leaf: the zeroed flags say that it has no children. With a stride of 512, a
// 4096-byte buffer gets entries offset 0x28, length 0x38 and an allocated size of 0xfe8.
void Index::FormatBuffer(uint64_t vcn, uint8_t* b) const {
    std::memset(b, 0, buffer_size_);
    std::memcpy(b, "INDX", 4);
    PutLe16(b + 4, 0x28);
    PutLe16(b + 6, uint16_t(buffer_size_ / kUsaStride + 1));
    PutLe64(b + 0x10, vcn);
    const uint32_t first = NewEntriesOffset(buffer_size_);
    // An empty node is closed by its end entry, so that it reads back sound.
    PutLe32(b + 0x18, first);
    PutLe32(b + 0x1c, first + 16);
    PutLe32(b + 0x20, buffer_size_ - 0x18);
    uint8_t* end = b + 0x18 + first;
    PutLe16(end + 8, 16);
    PutLe32(end + 12, kEntryIsEnd);
}

// The root has no buffer, so kRootVcn stands for it in positions. A pointer into the root is good
// only until root_ is next replaced.
uint8_t* Index::NodeOf(uint64_t vcn) {
    return vcn == kRootVcn ? root_.data() + 0x10 : LoadBuffer(vcn) + 0x18;
}

// Refuses a child that is the node itself, the root marker or a node already on the path. Without
// this a damaged tree could send a descent round for ever.
uint8_t* Index::Descend(uint64_t vcn, uint64_t from_vcn, const Path& path) {
    if (vcn == from_vcn || vcn == kRootVcn) Corrupt(COMMON_HERE, "index child loops back");
    for (const IndexPosition& p : path)
        if (p.vcn == vcn) Corrupt(COMMON_HERE, "index child loops back onto its path");
    return LoadBuffer(vcn) + 0x18;
}

// Built from the present root_ on each call, so it is the way to get a valid root position after
// root_ was replaced.
IndexPosition Index::RootStart() {
    uint8_t* node = root_.data() + 0x10;
    return {kRootVcn, node, node + nh::EntriesOffset(node)};
}

// Goes to the first entry of the subtree in front of a keyed entry, whose keys sort below it. A
// leaf entry gives an empty position, and so does an end entry: its child holds the keys above the
// node's own and is followed by Next.
IndexPosition Index::Child(const IndexPosition& from, const Path& path) {
    const uint32_t flags = ie::Flags(from.entry);
    if ((flags ^ nh::Flags(from.node)) & 1) Corrupt(COMMON_HERE, "index entry child flag");
    if ((flags & 3) != 1) return {};
    const uint64_t vcn = ie::ChildVcn(from.entry);
    uint8_t* node = Descend(vcn, from.vcn, path);
    return {vcn, node, node + nh::EntriesOffset(node)};
}

// Steps sideways within the node or, from its end entry, down into the end entry's child. An empty
// position means the end entry of a leaf, from which the walk can only climb.
IndexPosition Index::Next(const IndexPosition& from, const Path& path) {
    if (!ie::IsEnd(from.entry)) return {from.vcn, from.node, from.entry + ie::Length(from.entry)};
    const uint32_t flags = ie::Flags(from.entry);
    if ((flags ^ nh::Flags(from.node)) & 1) Corrupt(COMMON_HERE, "index entry child flag");
    if ((flags & 3) != 3) return {};
    const uint64_t vcn = ie::ChildVcn(from.entry);
    uint8_t* node = Descend(vcn, from.vcn, path);
    return {vcn, node, node + nh::EntriesOffset(node)};
}

// Records the entry gone down through, so that a split can re-point it and Advance can resume at
// it. A sideways step keeps the VCN and adds nothing.
void Index::PushIfDescending(Path& path, const IndexPosition& from, const IndexPosition& to) {
    if (ie::HasChild(from.entry) && to.vcn != from.vcn && ie::ChildVcn(from.entry) == to.vcn)
        path.push_back(from);
}

// A hit leaves the cursor on the entry. A miss leaves it on a leaf, at the place where the key
// belongs: among 10, 20, 30 a search for 25 passes 10 and 20 and stops at 30, and a new entry goes
// in front of that. The path is complete either way.
bool Index::Search(IndexCursor& cursor, const uint8_t* key) {
    cursor.path.clear();
    cursor.entered.clear();
    IndexPosition at = RootStart();
    for (;;) {
        if (!at.entry) Corrupt(COMMON_HERE, "index search met no entry");
        IndexPosition next;
        if (!ie::IsEnd(at.entry) && ie::KeyLength(at.entry) != 0) {
            const int c = Compare(ie::Key(at.entry), key);
            if (c == 0) {
                cursor.position = at;
                return true;
            }
            // An entry above the key sends the search into its child; if there is none, this entry
            // is the insertion place. An entry below the key is stepped over.
            next = c > 0 ? Child(at, cursor.path) : Next(at, cursor.path);
        } else {
            next = Next(at, cursor.path);
        }
        if (!next) {
            cursor.position = at;
            return false;
        }
        PushIfDescending(cursor.path, at, next);
        at = next;
    }
}

// A miss empties the path, so the cursor then serves neither an insertion nor a climb; code that
// needs those calls Search.
bool Index::Seek(IndexCursor& cursor, const uint8_t* key) {
    const bool found = Search(cursor, key);
    if (!found) cursor.path.clear();
    return found;
}

std::unique_ptr<IndexCursor> Index::Find(const uint8_t* key) {
    auto cursor = std::make_unique<IndexCursor>(*this);
    if (!Seek(*cursor, key)) return nullptr;
    return cursor;
}

// Uses Search rather than Seek because Advance needs the path to climb. If a leaf ends at 20 and
// its parent entry is 30, looking for 25 stops at the leaf's end entry and Advance moves up to 30.
bool Index::SeekAtLeast(IndexCursor& cursor, const uint8_t* key) {
    Search(cursor, key);
    // A miss that ends on a leaf's end entry: the next key is further up.
    if (ie::IsEnd(cursor.position.entry) && !Advance(cursor)) return false;
    return cursor.position && Compare(ie::Key(cursor.position.entry), key) >= 0;
}

std::unique_ptr<IndexCursor> Index::FindAtLeast(const uint8_t* key) {
    auto cursor = std::make_unique<IndexCursor>(*this);
    if (!SeekAtLeast(*cursor, key)) return nullptr;
    return cursor;
}

// With a key above all stored ones, the walk follows the end entries down to the rightmost leaf,
// whose last entry is the answer. With a lower key the answer is the last entry of the node in
// which the search ended.
std::unique_ptr<IndexCursor> Index::FindLast(const uint8_t* key) {
    auto cursor = std::make_unique<IndexCursor>(*this);
    Search(*cursor, key);
    uint8_t* last = LastKeyed(cursor->position.node);
    // A leaf that holds only its end entry (no fill is required of a node):
    // the last key before it is the entry ahead of the one the walk went
    // down through, in the nearest ancestor that has one. Without this the
    // security store would count its ids from 256 again.
    while (!last && !cursor->path.empty()) {
        const IndexPosition up = cursor->path.back();
        cursor->path.pop_back();
        // Stops short of the entry gone down through. If that is the first of its node, last stays
        // null and the loop climbs one more level.
        for (uint8_t* e = up.node + nh::EntriesOffset(up.node); e != up.entry; e += ie::Length(e))
            last = e;
        cursor->position = up;
    }
    if (!last) return nullptr;
    cursor->position.entry = last;
    return cursor;
}

// Follows the children in front of entries and stops where Child has nothing to give, which is
// also the case at an end entry.
IndexPosition Index::DescendLeftmost(IndexPosition at, Path& path) {
    for (;;) {
        IndexPosition next = Child(at, path);
        if (!next) return at;
        PushIfDescending(path, at, next);
        at = next;
    }
}

// Steps in key order; an empty cursor starts at the lowest key. With 20 in the root, 10 in the
// leaf under it and 30 in the leaf under the root's end entry, it gives 10, climbs to 20, passes
// the root's end entry and goes down to 30.
bool Index::Advance(IndexCursor& cursor) {
    // Each buffer is entered once in a walk; a second entry is a buffer
    // with two parents, which could make a walk take for ever.
    std::set<uint64_t>& entered = cursor.entered;
    auto descend = [&](IndexPosition at) {
        for (;;) {
            IndexPosition next = Child(at, cursor.path);
            if (!next) return at;
            if (!entered.insert(next.vcn).second) Corrupt(COMMON_HERE, "index buffer shared");
            PushIfDescending(cursor.path, at, next);
            at = next;
        }
    };
    IndexPosition at;
    if (!cursor.position) {
        cursor.path.clear();
        entered.clear();
        at = descend(RootStart());
        if (!ie::IsEnd(at.entry)) {
            cursor.position = at;
            return true;
        }
    } else {
        at = cursor.position;
    }
    for (;;) {
        IndexPosition next = Next(at, cursor.path);
        if (next) {
            // A step within the node keeps its VCN and is no new entry into a buffer, so it must
            // not count.
            if (next.vcn != at.vcn && !entered.insert(next.vcn).second)
                Corrupt(COMMON_HERE, "index buffer shared");
            PushIfDescending(cursor.path, at, next);
            at = descend(next);
        } else {
            for (;;) {
                if (cursor.path.empty()) {
                    // The position is emptied at the end, so a further call starts over from the
                    // lowest key.
                    cursor.position = {};
                    return false;
                }
                at = cursor.path.back();
                cursor.path.pop_back();
                // A keyed ancestor comes right after the subtree in front of it, so it is the next
                // answer. An end entry on the path means that its node is used up too, and the
                // climb goes on.
                if (!ie::IsEnd(at.entry)) break;
            }
        }
        if (!ie::IsEnd(at.entry)) {
            cursor.position = at;
            return true;
        }
    }
}

// An empty index raises EndOfFile here; the cursor is not null as it is after a miss in Find.
std::unique_ptr<IndexCursor> Index::First() {
    auto cursor = std::make_unique<IndexCursor>(*this);
    if (!Advance(*cursor)) Raise(COMMON_HERE, Err::EndOfFile, "index without entries");
    return cursor;
}

// Answers null for a node that holds only its end entry. The walk has no bound but that entry, so
// the node must have been checked.
uint8_t* Index::LastKeyed(uint8_t* node) const {
    uint8_t* e = node + nh::EntriesOffset(node);
    uint8_t* last = nullptr;
    while (!ie::IsEnd(e)) {
        last = e;
        e += ie::Length(e);
    }
    return last;
}

// Leaves root_ alone. Callers that build a new value assign it to root_ only after this returns,
// so a failed write does not lose the old one. A size not granted becomes DiskFull, which InsertAt
// answers by moving the root down.
void Index::WriteRoot(const std::vector<uint8_t>& value) {
    const uint64_t size = value.size();
    if (root_attribute_->SetSize(size, true) != size)
        Raise(COMMON_HERE, Err::DiskFull, "index root cannot take its size");
    if (root_attribute_->Write(0, uint32_t(size), value.data()) != size)
        Raise(COMMON_HERE, Err::WriteError, "index root short write");
}

// Writes a root without entries: 16 bytes of header, a node header with entries at 16 and length
// 32, and a 16-byte end entry. The header is copied from the old root when there is one, so the
// buffer size of existing buffers is kept.
void Index::ResetRoot() {
    std::vector<uint8_t> v(48, 0);
    if (root_attribute_->GetSize() != 0 && root_.size() >= 16) {
        std::memcpy(v.data(), root_.data(), 16);
    } else {
        const VolumeGeometry& g = driver_.Geometry();
        PutLe32(v.data(), default_indexed_type_);
        PutLe32(v.data() + 8, g.index_buffer_bytes);
        // The count is in clusters when a buffer is at least one cluster long, else in sectors.
        // With 512-byte sectors, a 4096-byte buffer gives 1 on 4096-byte clusters and 8 on
        // 65536-byte ones.
        v[0x0c] = uint8_t(g.index_buffer_bytes >= g.bytes_per_cluster
                              ? g.index_buffer_sectors / g.sectors_per_cluster
                              : g.index_buffer_sectors);
    }
    PutLe32(v.data() + 4, CollationRule(kind_));
    PutLe32(v.data() + 0x10, 16);
    PutLe32(v.data() + 0x14, 32);
    PutLe32(v.data() + 0x18, 32);
    PutLe32(v.data() + 0x1c, 0);
    PutLe16(v.data() + 0x28, 16);
    PutLe32(v.data() + 0x2c, kEntryIsEnd);
    WriteRoot(v);
    root_ = std::move(v);
}

// The entry must come without a child VCN, as it goes into a leaf. A key already present raises
// AlreadyExists before anything is changed. On return the cursor stands on the new entry.
bool Index::Insert(IndexCursor& cursor, const uint8_t* entry) {
    ++version_;
    const uint32_t n = ie::Length(entry);
    if (n < 16 || n % 8 != 0 || ie::KeyLength(entry) < MinimumKeyLength(kind_) ||
        ie::KeyLength(entry) + 16u > n || ie::IsEnd(entry))
        Raise(COMMON_HERE, Err::NotSupported, "malformed index entry to insert");
    Entry e(entry, entry + n);
    // A copy of its own, because the entry is moved away before the final Seek needs the key.
    const Entry key(entry + 16, entry + 16 + ie::KeyLength(entry));
    if (Search(cursor, key.data()))
        Raise(COMMON_HERE, Err::AlreadyExists, "index already holds the key");
    const IndexPosition& at = cursor.position;
    // With a root and one inner level above the leaf, the path holds 2 entries and 3 buffers are
    // tried: one for the leaf, one for the inner node and one for the root moving down. Running
    // out later would leave a split half done.
    if (at.vcn != kRootVcn && nh::AllocatedSize(at.node) - nh::IndexLength(at.node) < n) {
        // The split may climb every level and move the root down.
        ReserveBuffers(cursor.path.size() + 1);
    }
    InsertUpward(cursor.path, cursor.position, std::move(e));
    // Searched afresh, since splits may have moved the entry to another buffer and replaced root_.
    return Seek(cursor, key.data());
}

std::unique_ptr<IndexCursor> Index::Insert(const uint8_t* entry) {
    auto cursor = std::make_unique<IndexCursor>(*this);
    Insert(*cursor, entry);
    return cursor;
}

// Each true from InsertAt means that path, position and entry now describe the next insertion: the
// median of a split going into the parent, or the same entry going into the buffer that took over
// the root's content.
void Index::InsertUpward(Path& path, IndexPosition position, Entry entry) {
    while (InsertAt(path, position, entry)) {
    }
}

// Answers false when the entry is in place and true when there is another insertion to do with the
// changed arguments.
bool Index::InsertAt(Path& path, IndexPosition& position, Entry& entry) {
    const uint32_t n = ie::Length(entry.data());
    if (position.vcn != kRootVcn) {
        if (nh::AllocatedSize(position.node) - nh::IndexLength(position.node) < n) {
            entry = SplitBuffer(path, position, entry.data());
            return true;
        }
        InsertIntoBuffer(position, entry.data());
        return false;
    }
    // The whole value: 16 bytes of root header, the node as it is and the new entry. An empty root
    // of node length 32 that takes an 88-byte entry asks for 136.
    const uint64_t wanted = uint64_t(nh::IndexLength(root_.data() + 0x10)) + 16 + n;
    try {
        if (root_attribute_->SetSize(wanted, false) != wanted)
            Raise(COMMON_HERE, Err::WriteError, "index root did not take its new size");
        InsertIntoRoot(position, entry.data());
        return false;
    } catch (const Common::Error& e) {
        if (!IsDiskFull(e)) throw;
    }
    // No room in the record: a small root may still fit once other
    // attributes make room; a large one, or one that cannot, goes down into
    // a buffer.
    const uint32_t header_length = hdr::Length(root_attribute_->GetHeader());
    // The limit is 5/16 of a record, so 320 bytes in a 1024-byte record. From there on, or when
    // the root's header can move out, the root goes down at once.
    const bool movable = record_.CanMoveOut(root_attribute_->GetHeader()) ||
                         header_length >= driver_.Geometry().bytes_per_record * 5 / 16;
    if (!movable) {
        try {
            InsertIntoRoot(position, entry.data());
            return false;
        } catch (const Common::Error& e) {
            if (!IsDiskFull(e)) throw;
        }
    }
    // Must be taken before PushDownRoot, which replaces root_ and leaves position.entry dangling.
    // The entries are copied in the same order, so the offset from the first entry still holds in
    // the new buffer.
    const uint32_t offset =
        uint32_t(position.entry - (root_.data() + 0x10 + nh::EntriesOffset(root_.data() + 0x10)));
    const uint64_t vcn = PushDownRoot();
    // The new root has one entry, its end entry, and the new buffer hangs from it. A later split
    // of that buffer needs it on the path.
    path.push_back(RootStart());
    uint8_t* node = NodeOf(vcn);
    position = {vcn, node, node + nh::EntriesOffset(node) + offset};
    return true;
}

// Opens a gap in front of the position by shifting the rest of the node, its end entry included,
// then writes the buffer. Afterwards position.entry points at the new entry.
void Index::InsertIntoBuffer(const IndexPosition& position, const uint8_t* entry) {
    uint8_t* node = position.node;
    const uint32_t n = ie::Length(entry);
    const uint32_t length = nh::IndexLength(node);
    if (nh::AllocatedSize(node) - length < n)
        Raise(COMMON_HERE, Err::DiskFull, "index entry larger than an index buffer");
    const uint32_t at = uint32_t(position.entry - node);
    std::memmove(position.entry + n, position.entry, length - at);
    std::memcpy(position.entry, entry, n);
    PutLe32(node + 4, length + n);
    WriteBuffer(position.vcn);
}

// Builds the new value beside root_, so a failed write leaves root_ and the positions in it
// intact; after success those positions are void. A root has no spare room, so its length and
// allocated size are equal.
void Index::InsertIntoRoot(const IndexPosition& position, const uint8_t* entry) {
    const uint32_t n = ie::Length(entry);
    const uint8_t* node = root_.data() + 0x10;
    const size_t at = size_t(position.entry - root_.data());
    const size_t end = 0x10 + size_t(nh::IndexLength(node));
    std::vector<uint8_t> v;
    v.reserve(end + n);
    v.insert(v.end(), root_.begin(), root_.begin() + std::ptrdiff_t(at));
    v.insert(v.end(), entry, entry + n);
    v.insert(v.end(), root_.begin() + std::ptrdiff_t(at), root_.begin() + std::ptrdiff_t(end));
    const uint32_t length = nh::IndexLength(node) + n;
    PutLe32(v.data() + 0x14, length);
    PutLe32(v.data() + 0x18, length);
    WriteRoot(v);
    root_ = std::move(v);
}

// Overwrites the key where it stands and moves nothing, so the new key must sort at the same place
// as the old one. Other positions stay valid.
void Index::ReplaceKey(IndexCursor& cursor, const uint8_t* key, uint32_t length) {
    uint8_t* entry = cursor.position.entry;
    if (!entry || ie::IsEnd(entry) || ie::KeyLength(entry) != length)
        Raise(COMMON_HERE, Err::NotSupported, "replacement key of another length");
    std::memcpy(entry + 16, key, length);
    if (cursor.position.vcn == kRootVcn)
        WriteRoot(root_);
    else
        WriteBuffer(cursor.position.vcn);
}

// Closes the gap, so the position afterwards points at the entry that followed; Delete inserts the
// replacement there. An empty node is left as it is, for CollapseEmpty to deal with.
void Index::RemoveAt(const IndexPosition& position) {
    uint8_t* node = position.node;
    const uint32_t n = ie::Length(position.entry);
    const uint32_t length = nh::IndexLength(node);
    const uint32_t at = uint32_t(position.entry - node);
    std::memmove(position.entry, position.entry + n, length - at - n);
    PutLe32(node + 4, length - n);
    if (position.vcn == kRootVcn) {
        PutLe32(node + 8, length - n);
        // Shrinking keeps the vector's storage: positions before the entry
        // stay valid.
        root_.resize(0x10 + size_t(length - n));
        WriteRoot(root_);
    } else {
        WriteBuffer(position.vcn);
    }
}

// Claims a buffer in the bitmap, brings the allocation up to it, writes an empty node and reads it
// back through LoadBuffer, so that it passes the same checks as any other. A failure on the way
// gives the claim back.
uint8_t* Index::NewBuffer(uint64_t& vcn) {
    OpenAllocation(true);
    if (!allocation_) Raise(COMMON_HERE, Err::DiskFull, "no index allocation attribute");
    vcn = IndexBufferAllocator(bitmap_.Get(), clusters_per_buffer_).AllocateBuffer();
    try {
        const uint64_t offset = BufferOffset(vcn);
        const uint64_t size = allocation_->GetSize();
        // The claimed buffer may lie beyond the end of the data, so the gap is filled first and
        // the buffer's own write then starts exactly at the end.
        if (size < offset) {
            if (offset - size > UINT32_MAX)
                Raise(COMMON_HERE, Err::DiskFull, "index allocation gap too large");
            allocation_->Write(size, uint32_t(offset - size), nullptr);
            if (allocation_->GetSize() != offset)
                Raise(COMMON_HERE, Err::DiskFull, "index allocation not extended");
        }
        std::vector<uint8_t> b(buffer_size_);
        FormatBuffer(vcn, b.data());
        ApplyUpdateSequence(b.data(), buffer_size_);
        if (allocation_->Write(offset, buffer_size_, b.data()) != buffer_size_)
            Raise(COMMON_HERE, Err::DiskFull, "new index buffer short write");
        // Any copy cached under this VCN no longer matches the disk and must go, or LoadBuffer
        // would answer it.
        cache_.erase(vcn);
        return LoadBuffer(vcn);
    } catch (...) {
        FreeBuffer(vcn);
        throw;
    }
}

// Makes the buffers and frees them again, so that a lack of room shows up before any entry is
// touched. All are held together until the end; freed one by one, the same buffer could be handed
// out each time.
void Index::ReserveBuffers(size_t count) {
    std::vector<uint64_t> made;
    try {
        for (size_t i = 0; i < count; ++i) {
            uint64_t vcn = 0;
            NewBuffer(vcn);
            made.push_back(vcn);
        }
    } catch (...) {
        for (uint64_t v : made) FreeBuffer(v);
        throw;
    }
    for (uint64_t v : made) FreeBuffer(v);
}

// Clears the claim and drops the cached copy, which ends every pointer into it. The entry that
// leads to this VCN is the caller's to change.
void Index::FreeBuffer(uint64_t vcn) {
    IndexBufferAllocator(bitmap_.Get(), clusters_per_buffer_).FreeBuffer(vcn);
    cache_.erase(vcn);
}

// Makes the tree one level higher: the entries move into a new buffer and the root keeps only an
// end entry that points to it. That root takes 56 bytes: two 16-byte headers and a 24-byte end
// entry.
uint64_t Index::PushDownRoot() {
    OpenAllocation(false);
    const bool had_allocation = bool(allocation_);
    const std::vector<uint8_t> saved = root_;
    auto restore = [&] {
        // The root on disk must never stay shrunk or half written.
        try {
            WriteRoot(saved);
            root_ = saved;
        } catch (...) {
        }
    };
    // Two new attributes are about to need room in the record, so the root gives up its own first;
    // its content is in saved.
    if (!had_allocation) root_attribute_->SetSize(0, true);
    uint64_t vcn = 0;
    uint8_t* buffer = nullptr;
    try {
        buffer = NewBuffer(vcn);
    } catch (...) {
        // With an allocation already there the root on disk has not been touched yet, so there is
        // nothing to put back.
        if (!had_allocation) restore();
        throw;
    }
    try {
        uint8_t* node = buffer + 0x18;
        const uint8_t* root_node = saved.data() + 0x10;
        const uint32_t first = nh::EntriesOffset(root_node);
        const uint32_t bytes = nh::IndexLength(root_node) - first;
        if (uint64_t(nh::EntriesOffset(node)) + bytes > nh::AllocatedSize(node))
            Raise(COMMON_HERE, Err::DiskFull, "index root larger than an index buffer");
        std::memcpy(node + nh::EntriesOffset(node), root_node + first, bytes);
        PutLe32(node + 4, nh::EntriesOffset(node) + bytes);
        // If the root had children, the moved entries still carry their child VCNs, and the new
        // node must say so.
        PutLe32(node + 12, nh::Flags(root_node));
        std::vector<uint8_t> v(56, 0);
        std::memcpy(v.data(), saved.data(), 16);
        PutLe32(v.data() + 0x10, 16);
        PutLe32(v.data() + 0x14, 40);
        PutLe32(v.data() + 0x18, 40);
        PutLe32(v.data() + 0x1c, kNodeHasChildren);
        PutLe16(v.data() + 0x28, 24);
        PutLe32(v.data() + 0x2c, kEntryHasChild | kEntryIsEnd);
        PutLe64(v.data() + 0x30, vcn);
        // The buffer goes to disk before the root that points to it, so the root on disk does not
        // lead to an empty node.
        WriteBuffer(vcn);
        WriteRoot(v);
        root_ = std::move(v);
    } catch (...) {
        FreeBuffer(vcn);
        restore();
        throw;
    }
    return vcn;
}

// Splits a full node round a median. If the leaf 10 20 30 40 hangs from parent entry 50 and 30 is
// the median, the left buffer keeps 10 20 under the old VCN, the new right one gets 40, entry 50
// now leads to the right, and 30 is returned with the left as its child, to go in front of 50.
Index::Entry Index::SplitBuffer(Path& path, IndexPosition& position, const uint8_t* entry) {
    if (path.empty()) Corrupt(COMMON_HERE, "index buffer without a parent on the path");
    uint64_t right_vcn = 0;
    uint8_t* right = NewBuffer(right_vcn) + 0x18;
    try {
        uint8_t* left = position.node;
        const uint32_t allocated = nh::AllocatedSize(left);
        const uint32_t length = nh::IndexLength(left);
        uint8_t* median = nullptr;
        uint8_t* prev = nullptr;
        for (uint8_t* e = left + nh::EntriesOffset(left);; e += ie::Length(e)) {
            // Takes the first entry that reaches half the allocated size. The end entry cannot
            // move up, so the one before it serves instead.
            if (uint32_t(e - left) + ie::Length(e) >= allocated / 2 || ie::IsEnd(e)) {
                median = ie::IsEnd(e) ? prev : e;
                break;
            }
            prev = e;
        }
        if (!median) Corrupt(COMMON_HERE, "full index buffer without a median");
        const uint32_t median_length = ie::Length(median);
        const bool median_child = ie::HasChild(median);
        Entry up(median, median + median_length);
        // A leaf entry has no place for a child VCN and grows by 8 to get one, from 88 to 96 bytes
        // say.
        if (!median_child) {
            up.resize(median_length + 8, 0);
            PutLe16(up.data() + 8, uint16_t(median_length + 8));
            PutLe32(up.data() + 12, ie::Flags(median) | kEntryHasChild);
        }
        // Overwrites the median's own child VCN in the copy; the original is still in the left
        // buffer and is read below, before the median is cleared.
        PutLe64(up.data() + up.size() - 8, position.vcn);
        uint8_t* after = median + median_length;
        const uint32_t after_offset = uint32_t(after - left);
        const uint32_t moved = length - after_offset;
        const uint32_t right_first = nh::EntriesOffset(right);
        if (uint64_t(right_first) + moved > nh::AllocatedSize(right))
            Corrupt(COMMON_HERE, "index buffer halves do not fit");
        std::memcpy(right + right_first, after, moved);
        PutLe32(right + 4, right_first + moved);
        PutLe32(right + 12, nh::Flags(left));
        // The end entry that replaces the median keeps its child.
        const uint64_t median_child_vcn = median_child ? ie::ChildVcn(median) : 0;
        // The median's old subtree holds keys above those left and below the median, so it belongs
        // under the left node's end entry. That entry fits where the median stood, because the
        // median had the same parts and a key as well.
        const uint32_t end_length = median_child ? 24 : 16;
        std::memset(median, 0, end_length);
        PutLe16(median + 8, uint16_t(end_length));
        PutLe32(median + 12, median_child ? (kEntryIsEnd | kEntryHasChild) : kEntryIsEnd);
        if (median_child) PutLe64(median + 16, median_child_vcn);
        PutLe32(left + 4, uint32_t(median - left) + end_length);
        IndexPosition& parent = path.back();
        // Changed in memory only; it reaches the disk when the returned median is inserted into
        // that same node.
        PutLe64(parent.entry + ie::Length(parent.entry) - 8, right_vcn);
        const uint32_t at = uint32_t(position.entry - left);
        // Offsets are those from before the split. A position on the median itself means in front
        // of it, which is now in front of the left node's new end entry, so it goes left.
        // InsertIntoBuffer writes the half it changes and the other is written here.
        if (at >= after_offset) {
            IndexPosition in_right{right_vcn, right, right + right_first + (at - after_offset)};
            InsertIntoBuffer(in_right, entry);
            WriteBuffer(position.vcn);
        } else {
            InsertIntoBuffer(position, entry);
            WriteBuffer(right_vcn);
        }
        position = parent;
        path.pop_back();
        return up;
    } catch (...) {
        FreeBuffer(right_vcn);
        throw;
    }
}

// Frees a node left with only its end entry and answers the parent entry that lost its child,
// which the caller must take out and insert again. If the parent holds 20 over A and an end entry
// over B, and B empties, the end entry takes over A and 20 is answered. An empty answer means that
// nothing needs inserting again.
IndexPosition Index::CollapseEmpty(Path& path, IndexPosition position) {
    while (ie::IsEnd(position.node + nh::EntriesOffset(position.node))) {
        FreeBuffer(position.vcn);
        if (path.empty()) Corrupt(COMMON_HERE, "freed index buffer without a parent");
        IndexPosition parent = path.back();
        path.pop_back();
        if (!ie::IsEnd(parent.entry)) return parent;
        if (uint8_t* before = LastKeyed(parent.node)) {
            PutLe64(parent.entry + ie::Length(parent.entry) - 8, ie::ChildVcn(before));
            return {parent.vcn, parent.node, before};
        }
        // The parent has nothing but the end entry whose child is now gone, so it is empty too: a
        // root becomes a plain empty root again, and a buffer is freed in the next round.
        if (parent.vcn == kRootVcn) {
            ResetRoot();
            return {};
        }
        position = parent;
    }
    return {};
}

// Goes into the subtree in front of the entry and then along each node to its end entry and down.
// It stops on the first entry of the rightmost leaf; the caller picks the last keyed one there,
// which is the predecessor.
void Index::ToPredecessorLeaf(IndexCursor& cursor) {
    IndexPosition at = cursor.position;
    IndexPosition next = ie::IsEnd(at.entry) ? Next(at, cursor.path) : Child(at, cursor.path);
    if (!next) Corrupt(COMMON_HERE, "inner index entry without its child");
    PushIfDescending(cursor.path, at, next);
    at = next;
    while (ie::HasChild(at.entry)) {
        next = Next(at, cursor.path);
        if (!next) Corrupt(COMMON_HERE, "index node ends without its end entry");
        PushIfDescending(cursor.path, at, next);
        at = next;
    }
    cursor.position = at;
}

// Takes an entry out and, if it had a child, puts its predecessor in its place. Deleting 20 from a
// root whose left leaf holds 10 15 moves 15 up with the child VCN of 20. The cursor is used up, as
// its pointers do not survive.
void Index::Delete(std::unique_ptr<IndexCursor> cursor) {
    ++version_;
    IndexPosition target = cursor->position;
    if (!target || ie::IsEnd(target.entry))
        Raise(COMMON_HERE, Err::NotFound, "cursor stands on no entry");
    const bool inner = ie::HasChild(target.entry);
    Entry held;
    IndexPosition inner_position;
    // The ancestors of the inner entry's node: a split while its
    // replacement goes in must re-point their entries, not those on the
    // way down to the predecessor.
    Path inner_path;
    if (inner) {
        inner_position = target;
        inner_path = cursor->path;
        ToPredecessorLeaf(*cursor);
        uint8_t* q = LastKeyed(cursor->position.node);
        if (!q) Corrupt(COMMON_HERE, "index leaf without entries");
        cursor->position.entry = q;
        held.assign(q, q + ie::Length(q));
    }
    // Entries taken out are put back later; the buffers a split on the way
    // needs are had first, before anything is written.
    const uint8_t* node = cursor->position.node;
    // True when removal leaves only the end entry. If the entry is the first of its leaf, the one
    // after it decides; otherwise the first entry stays, and being keyed it makes this false.
    const bool leaf_empties =
        cursor->position.vcn != kRootVcn &&
        ie::IsEnd(cursor->position.entry == node + nh::EntriesOffset(node)
                      ? cursor->position.entry + ie::Length(cursor->position.entry)
                      : node + nh::EntriesOffset(node));
    // The predecessor, with a child VCN, may not fit where the inner entry
    // was: a buffer then splits, a root may have to move down.
    bool inner_splits = false;
    if (inner) {
        // The 8 more bytes are for the child VCN: a predecessor of 88 bytes needs 96, and in a
        // buffer the removed entry's own bytes count as room.
        const uint64_t grown = held.size() + 8;
        const uint64_t had = ie::Length(inner_position.entry);
        inner_splits = inner_position.vcn == kRootVcn
                           ? grown > had
                           : nh::AllocatedSize(inner_position.node) -
                                     nh::IndexLength(inner_position.node) + had <
                                 grown;
    }
    if (leaf_empties || inner_splits) ReserveBuffers(cursor->path.size() + 2);
    RemoveAt(cursor->position);
    IndexPosition orphan;
    if (cursor->position.vcn != kRootVcn) orphan = CollapseEmpty(cursor->path, cursor->position);
    if (inner) {
        const uint64_t child = ie::ChildVcn(inner_position.entry);
        // The whole subtree under the entry may have emptied. Then there is no child for a
        // replacement to take over, so the entry is just removed and the predecessor stays in
        // held, to be inserted from the top.
        const bool child_freed = orphan.entry == inner_position.entry;
        RemoveAt(inner_position);
        if (child_freed) {
            orphan = {};
        } else {
            const uint32_t n = uint32_t(held.size());
            held.resize(n + 8, 0);
            PutLe16(held.data() + 8, uint16_t(n + 8));
            PutLe32(held.data() + 12, ie::Flags(held.data()) | kEntryHasChild);
            PutLe64(held.data() + n, child);
            InsertUpward(inner_path, inner_position, std::move(held));
            held.clear();
        }
    }
    if (orphan) {
        const uint32_t n = ie::Length(orphan.entry);
        // Going back into a leaf, the orphan loses its child VCN: the last 8 bytes are cut off,
        // the length is lowered and the flag cleared, so 96 bytes become 88.
        held.assign(orphan.entry, orphan.entry + n - 8);
        PutLe16(held.data() + 8, uint16_t(n - 8));
        PutLe32(held.data() + 12, ie::Flags(held.data()) & ~kEntryHasChild);
        RemoveAt(orphan);
    }
    // At most one entry is left over here, the predecessor or the orphan. It is searched for from
    // the root, since the removals and splits above have made the old path useless.
    if (!held.empty()) Insert(held.data());
}

}  // namespace ntfs
