// The one B-tree engine of every NTFS index: directories ("$I30"), the
// security-descriptor indexes ("$SII", "$SDH"), object ids ("$O") and
// reparse points ("$R"). The root lives in the resident $INDEX_ROOT of the
// owning record, the other nodes in index buffers of the $INDEX_ALLOCATION
// with the same name, their use in its $BITMAP.
//
// Nothing read from disk is trusted. The root and every index buffer are
// checked whole before any walk looks at them: buffer size a power of two
// from 512 to 65536, a buffer's VCN field equal to the VCN asked, its update
// sequence sound, the node header inside the buffer, and every entry at
// least 16 bytes, a multiple of 8, inside the node's index length, its key
// (long enough for the key kind) and child VCN inside the entry, its child
// flag agreeing with the node, and an end entry closing the node. A
// descent onto a VCN already on the path is a loop. All of these are
// 0x4000d, so no walk can stand still, loop or read past a buffer.
//
// Changes are written through at once: a changed buffer with its update
// sequence applied, a changed root by resizing and rewriting the root
// attribute. A change invalidates every other cursor of the same index.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/tables.h"
#include "processor/byte_order.h"
#include "processor/string.h"

namespace ntfs {

class NTFSDriver;

enum class KeyKind { FileName, SecurityId, SecurityHash, ObjectId, Reparse };

// The collation rule an index root of the kind must carry.
uint32_t CollationRule(KeyKind kind);
// The shortest key a keyed entry of the kind may carry.
uint32_t MinimumKeyLength(KeyKind kind);
// Negative, 0 or positive as key a sorts below, equal to or above key b;
// both keys at least MinimumKeyLength long (file names also long enough for
// their name). `upcase` is needed for file names only.
int CompareKeys(KeyKind kind, const UpcaseTable* upcase, const uint8_t* a, const uint8_t* b);

// The key that finds a name in a file-name index (no parent, Win32
// namespace); names longer than 255 units are 0x40009.
std::vector<uint8_t> FileNameKey(const Processor::String& name);

// Index entry fields.
constexpr uint32_t kEntryHasChild = 0x1;
constexpr uint32_t kEntryIsEnd = 0x2;
constexpr uint32_t kNodeHasChildren = 0x1;
constexpr uint64_t kRootVcn = ~uint64_t(0);

namespace ie {
inline uint16_t Length(const uint8_t* e) {
    return Processor::Bytes::GetLe16(e + 8);
}
inline uint16_t KeyLength(const uint8_t* e) {
    return Processor::Bytes::GetLe16(e + 10);
}
inline uint32_t Flags(const uint8_t* e) {
    return Processor::Bytes::GetLe32(e + 12);
}
inline bool IsEnd(const uint8_t* e) {
    return Flags(e) & kEntryIsEnd;
}
inline bool HasChild(const uint8_t* e) {
    return Flags(e) & kEntryHasChild;
}
inline uint64_t ChildVcn(const uint8_t* e) {
    return Processor::Bytes::GetLe64(e + Length(e) - 8);
}
inline const uint8_t* Key(const uint8_t* e) {
    return e + 16;
}
// "$I30": the file named by the key.
inline uint64_t FileReference(const uint8_t* e) {
    return Processor::Bytes::GetLe64(e);
}
// The other kinds: the data that follows the key.
inline uint16_t DataOffset(const uint8_t* e) {
    return Processor::Bytes::GetLe16(e);
}
inline uint16_t DataLength(const uint8_t* e) {
    return Processor::Bytes::GetLe16(e + 2);
}
}  // namespace ie

// Node header fields (offsets from the node header).
namespace nh {
inline uint32_t EntriesOffset(const uint8_t* n) {
    return Processor::Bytes::GetLe32(n);
}
inline uint32_t IndexLength(const uint8_t* n) {
    return Processor::Bytes::GetLe32(n + 4);
}
inline uint32_t AllocatedSize(const uint8_t* n) {
    return Processor::Bytes::GetLe32(n + 8);
}
inline uint32_t Flags(const uint8_t* n) {
    return Processor::Bytes::GetLe32(n + 12);
}
}  // namespace nh

// A place in the tree: the node (root or buffer) and an entry of it. All
// zero: no place.
struct IndexPosition {
    uint64_t vcn = 0;
    uint8_t* node = nullptr;
    uint8_t* entry = nullptr;
    explicit operator bool() const { return entry != nullptr; }
};

class Index;

class IndexCursor {
public:
    explicit IndexCursor(Index& index) : index_(&index) {}
    Index& Owner() const { return *index_; }
    const uint8_t* Entry() const { return position.entry; }

    IndexPosition position;
    // Root side first: the entries through which the walk went down.
    std::vector<IndexPosition> path;
    // The buffers an in-order walk has entered.
    std::set<uint64_t> entered;

private:
    Index* index_;
};

class Index {
public:
    // Open: reads and checks the root; a missing root, one shorter than 48
    // bytes or one with another collation rule is 0x4000d. The record must
    // outlive the index.
    Index(NTFSDriver& driver, BaseFileRecord& record, const Processor::String& name, KeyKind kind,
          const UpcaseTable* upcase = nullptr);
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    KeyKind Kind() const { return kind_; }
    // Raised by every insertion and removal: a cursor taken at another
    // version may point into moved or freed nodes and must seek again.
    uint64_t Version() const { return version_; }
    BaseFileRecord& Record() const { return record_; }
    uint32_t BufferSize() const { return buffer_size_; }
    int Compare(const uint8_t* a, const uint8_t* b) const {
        return CompareKeys(kind_, upcase_, a, b);
    }

    // Walking.
    IndexPosition RootStart();
    // `path` holds the ancestors of `from`; a child already on it is a loop.
    IndexPosition Child(const IndexPosition& from, const std::vector<IndexPosition>& path);
    IndexPosition Next(const IndexPosition& from, const std::vector<IndexPosition>& path);

    // Search and cursors. Keys are whole keys of the kind.
    bool Search(IndexCursor& cursor, const uint8_t* key);
    bool Seek(IndexCursor& cursor, const uint8_t* key);
    std::unique_ptr<IndexCursor> Find(const uint8_t* key);
    bool SeekAtLeast(IndexCursor& cursor, const uint8_t* key);
    std::unique_ptr<IndexCursor> FindAtLeast(const uint8_t* key);
    // The last keyed entry before the place of `key` (with the highest key
    // of the kind: the highest entry of the index); none when there is none.
    std::unique_ptr<IndexCursor> FindLast(const uint8_t* key);
    // In key order; false (and no position) past the last entry.
    bool Advance(IndexCursor& cursor);
    // 0x40002 when the index has no entry.
    std::unique_ptr<IndexCursor> First();

    // Changes. An entry is a whole index entry (header, key, data; a child
    // VCN at its end when flag 0x1 is set). 0x40013 when the key exists.
    bool Insert(IndexCursor& cursor, const uint8_t* entry);
    std::unique_ptr<IndexCursor> Insert(const uint8_t* entry);
    // Removes the entry under the cursor.
    void Delete(std::unique_ptr<IndexCursor> cursor);
    // Overwrites the key of the entry under the cursor with one of the same
    // length that sorts the same (the copies of times and sizes in a
    // file-name key); 0x4000e for another length.
    void ReplaceKey(IndexCursor& cursor, const uint8_t* key, uint32_t length);

    // Tests and checks.
    size_t CachedBuffers() const { return cache_.size(); }
    const std::vector<uint8_t>& RootValue() const { return root_; }

private:
    using Path = std::vector<IndexPosition>;
    using Entry = std::vector<uint8_t>;

    void ReadRoot();
    void CheckRoot(const std::vector<uint8_t>& value);
    void CheckNode(const uint8_t* node, uint32_t room, uint32_t lowest_entries) const;
    void OpenAllocation(bool create);
    uint64_t BufferOffset(uint64_t vcn) const;
    uint8_t* LoadBuffer(uint64_t vcn);
    void WriteBuffer(uint64_t vcn);
    void FormatBuffer(uint64_t vcn, uint8_t* buffer) const;
    uint8_t* NodeOf(uint64_t vcn);
    uint8_t* Descend(uint64_t vcn, uint64_t from_vcn, const Path& path);
    static void PushIfDescending(Path& path, const IndexPosition& from, const IndexPosition& to);
    IndexPosition DescendLeftmost(IndexPosition at, Path& path);
    void ResetRoot();
    void WriteRoot(const std::vector<uint8_t>& value);

    void InsertUpward(Path& path, IndexPosition position, Entry entry);
    bool InsertAt(Path& path, IndexPosition& position, Entry& entry);
    void InsertIntoBuffer(const IndexPosition& position, const uint8_t* entry);
    void InsertIntoRoot(const IndexPosition& position, const uint8_t* entry);
    void RemoveAt(const IndexPosition& position);
    uint8_t* NewBuffer(uint64_t& vcn);
    void FreeBuffer(uint64_t vcn);
    uint64_t PushDownRoot();
    Entry SplitBuffer(Path& path, IndexPosition& position, const uint8_t* entry);
    IndexPosition CollapseEmpty(Path& path, IndexPosition position);
    void ToPredecessorLeaf(IndexCursor& cursor);
    // Makes sure `count` new buffers can be had (the allocation extended,
    // their bits left free), so that a change that splits several levels
    // cannot fail half-way with 0x40004 and leave entries unreachable.
    void ReserveBuffers(size_t count);
    // The entry before a node's end entry, or none when it has none.
    uint8_t* LastKeyed(uint8_t* node) const;

    NTFSDriver& driver_;
    BaseFileRecord& record_;
    Processor::String name_;
    KeyKind kind_;
    const UpcaseTable* upcase_;
    AttributeHandle root_attribute_;
    std::vector<uint8_t> root_;
    AttributeHandle allocation_;
    AttributeHandle bitmap_;
    std::map<uint64_t, std::unique_ptr<uint8_t[]>> cache_;
    uint32_t buffer_size_ = 0;
    uint32_t clusters_per_buffer_ = 0;
    uint32_t default_indexed_type_ = 0;
    uint64_t version_ = 0;
};

// Checks one index buffer as read from disk (the update sequence already
// removed): what LoadBuffer checks, for the fuzz target and the tests.
void CheckIndexBuffer(KeyKind kind, const uint8_t* buffer, uint32_t size, uint64_t vcn);
// The same for a root value.
void CheckIndexRoot(KeyKind kind, const uint8_t* value, size_t size);

}  // namespace ntfs
