// The plan of a move of files from one volume to another: one entry per
// file-system object, kept in four groups that fix the order of the move
// (compressed files, plain files, files with several hard-link names,
// folders), each folder path stored once, counts of the objects that need
// the user's attention, byte totals and a status per entry.
//
// A folder is never counted as hard-linked, whatever its link count (on
// POSIX file systems that counts its subfolders): its bytes are in the
// unlinked totals, so that what a move needs and frees includes them.
//
// Folders are referred to by a 32-bit index (a plan of more than 65536
// folders stays correct), and two folder paths whose 32-bit keys collide
// never share an index: equal keys are told apart by comparing the paths.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarta_operation {

// Kinds of objects.
namespace ObjectKind {
constexpr uint32_t Regular = 1;
constexpr uint32_t CharDevice = 2;
constexpr uint32_t BlockDevice = 4;
constexpr uint32_t Other = 8;
constexpr uint32_t SymLink = 16;
constexpr uint32_t Folder = 128;
}  // namespace ObjectKind

// Flags of objects: the file system's attribute bits, and our own.
namespace ObjectFlag {
constexpr uint32_t Unreadable = 0x01;
constexpr uint32_t Examined = 0x20;
constexpr uint32_t Sparse = 0x200;
constexpr uint32_t ReparsePoint = 0x400;
constexpr uint32_t Compressed = 0x800;
constexpr uint32_t Encrypted = 0x4000;
}  // namespace ObjectFlag

struct ObjectRecord {
    uint64_t accounted_bytes = 0;  // room the move must provide
    uint64_t stored_bytes = 0;     // what it occupies on the source
    uint64_t file_index = 0;       // 0 when unknown
    uint64_t link_count = 0;
    uint32_t kind = ObjectKind::Regular;
    uint32_t flags = 0;
};

struct PlanEntry {
    uint32_t source_folder = 0;
    uint32_t target_folder = 0;
    std::u16string name;
    ObjectRecord record;
    int32_t status = 0;
};

// What the list gets for one entry.
struct MoveJob {
    std::u16string source_folder;
    std::u16string source_name;
    std::u16string target_folder;
    std::u16string target_name;
    ObjectRecord record;
    int32_t status = 0;

    void SetStatus(int32_t s) { status = s; }
    // 10 -> 3; 11, 12 -> 1.
    void MarkDone();
    // 10 -> 4; 11, 12 -> 9.
    void MarkMetadataFailed();
};

// A stored byte count and an accounted one.
struct ByteTotals {
    uint64_t stored = 0;
    uint64_t accounted = 0;
    void Add(const ObjectRecord& r) {
        stored += r.stored_bytes;
        accounted += r.accounted_bytes;
    }
};

class FileMovePlan;

// A filtered view of a plan's objects.
class ObjectsList {
public:
    virtual ~ObjectsList() = default;
    virtual void SetFilter(uint32_t mask) = 0;
    virtual uint32_t GetCount() = 0;
    virtual std::u16string GetFolder(uint32_t index) = 0;
    virtual std::u16string GetEntryName(uint32_t index) = 0;
    virtual std::u16string GetPath(uint32_t index) = 0;
    virtual uint32_t GetKindAndFlags(uint32_t index) = 0;
};

class MoverContainerObjectsList : public ObjectsList {
public:
    explicit MoverContainerObjectsList(FileMovePlan* plan) : plan_(plan) {}
    void SetFilter(uint32_t mask) override;
    uint32_t GetCount() override { return uint32_t(selection_.size()); }
    std::u16string GetFolder(uint32_t index) override;
    std::u16string GetEntryName(uint32_t index) override;
    std::u16string GetPath(uint32_t index) override;
    uint32_t GetKindAndFlags(uint32_t index) override;

private:
    const PlanEntry* Selected(uint32_t index) const;

    FileMovePlan* plan_;
    uint32_t mask_ = 0;
    std::vector<uint32_t> selection_;
};

// Status sets of entries.
bool IsFailedStatus(int32_t status);   // 2 to 10
bool IsFinalStatus(int32_t status);    // 1, 3 to 9
bool IsWorkingStatus(int32_t status);  // 0, 2, 10, 11, 12

// The 32-bit key of a folder path: MD5 of its UTF-16 code units (low byte
// first), the four little-endian words combined with XOR.
uint32_t FolderKey(const std::u16string& path);

class FileMovePlan {
public:
    FileMovePlan() = default;
    FileMovePlan(const FileMovePlan&) = delete;
    FileMovePlan& operator=(const FileMovePlan&) = delete;

    void AddEntry(const std::u16string& source_folder, const std::u16string& name,
                  const std::u16string& target_folder, const std::u16string& target_name,
                  const ObjectRecord& record, int32_t status);
    uint32_t EntryCount() const;
    // In group order; null past the end.
    PlanEntry* EntryAt(uint32_t index);
    uint32_t FolderIndex(const std::u16string& path);
    const std::u16string& FolderPath(uint32_t index) const;
    uint32_t FolderCount() const { return uint32_t(folders_.size()); }
    // The job of the entry under the cursor, or null when none is left; the
    // plan keeps it (valid until the next NextJob).
    MoveJob* NextJob();
    // The entry a later NextJob gives after the one under the cursor (for a
    // read-ahead hint), or null.
    const PlanEntry* PeekNextEntry();
    // The entry under the cursor takes the job's status.
    void SetCurrentStatus(const MoveJob& job);
    // The same for an entry the cursor has left (one that waited).
    uint32_t CursorIndex() const { return cursor_; }
    void SetStatusAt(uint32_t index, const MoveJob& job);
    ObjectsList* GetObjectsList();

    uint32_t GetFailedCount() const { return failed_; }
    uint32_t GetFinishedCount() const { return final_; }
    uint32_t GetEntryCount() const { return entries_; }
    uint32_t SparseCount() const { return sparse_; }
    uint32_t SymlinkCount() const { return symlinks_; }
    uint32_t EncryptedCount() const { return encrypted_; }
    uint32_t CompressedCount() const { return compressed_; }
    uint32_t UnreadableCount() const { return unreadable_; }

    // The totals; the linked and outside ones are brought up to date first.
    const ByteTotals& AllTotals() const { return all_; }
    const ByteTotals& UnlinkedTotals() const { return unlinked_; }
    const ByteTotals& UnindexedTotals() const { return unindexed_; }
    const ByteTotals& LinkedTotals();
    const ByteTotals& OutsideTotals();
    void RecountLinkedTotals();

    // Names in plan and link count of a hard-linked file, {0, 0} when none.
    std::pair<uint64_t, uint64_t> HardLinkNames(uint64_t file_index) const;

private:
    static void UpdateStatusCounts(uint32_t& failed, uint32_t& final_count, int32_t old_status,
                                   int32_t new_status);

    std::unique_ptr<MoveJob> job_;
    std::unique_ptr<MoverContainerObjectsList> objects_;
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> hard_links_;
    // Key -> the indexes of the folders with that key (more than one only
    // on a collision).
    std::map<uint32_t, std::vector<uint32_t>> folder_map_;
    std::vector<std::u16string> folders_;
    std::vector<PlanEntry> plain_, compressed_group_, linked_, folder_group_;
    uint32_t sparse_ = 0, symlinks_ = 0, encrypted_ = 0, compressed_ = 0, unreadable_ = 0;
    bool dirty_ = false;
    uint32_t failed_ = 0, final_ = 0, entries_ = 0;
    ByteTotals all_, unlinked_, linked_totals_, unindexed_, outside_;
    uint32_t cursor_ = 0;
};

}  // namespace quarta_operation
