// The in-memory Apple partition map of one disk: the driver descriptor in
// sector 0 and one map entry per sector from sector 1. Edits change memory
// only; Write puts what changed on the disk. The variants (safe editing in
// place, a sorted list with synthesised free space, and a remover) differ in
// how they edit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fdisk/ver2/applept/apple_entry.h"
#include "fdisk/ver2/buffers.h"
#include "fdisk/ver2/errors.h"
#include "storage/simple_disk.h"

namespace Fdisk::ApplePT {

// Raises Fdisk::ApplePT::Error with the number.
[[noreturn]] void Raise(uint64_t location, uint32_t number, const char* text = nullptr);

class ApplePartitionsBase {
public:
    static constexpr uint16_t kDescriptorSignature = 0x4552;  // "ER"
    static constexpr size_t kDescriptorSize = 26;

    // The disk of the whole-disk portion; not owned.
    explicit ApplePartitionsBase(SimpleDisk* disk);
    ApplePartitionsBase(const ApplePartitionsBase& other) = default;
    ApplePartitionsBase& operator=(const ApplePartitionsBase&) = delete;
    virtual ~ApplePartitionsBase() = default;

    // The entries as they are to be written, in map order.
    virtual EntryList Entries() const = 0;
    // Writes what changed; raises Error. A list longer than the map's
    // capacity is refused before anything is written.
    virtual void Write();
    virtual void Add(const ApplePartitionEntry& entry) = 0;
    virtual void Delete(uint64_t first_block) = 0;
    virtual void ChangeLocation(uint64_t first_block, uint64_t new_first, uint64_t new_count) = 0;
    // Moves an entry so that it is written to sector position + 1.
    virtual void SetNumberInOrder(uint64_t first_block, int64_t position) = 0;
    virtual std::unique_ptr<ApplePartitionsBase> Clone() const = 0;
    virtual ApplePartitionEntry& Find(uint64_t first_block) = 0;
    virtual Common::Error Repair();

    // Reads the map; a disk without one answers the reason.
    Common::Error Load();
    Common::Error ReadDescriptor();
    Common::Error ReadEntries();
    // Makes a fresh object a new, empty map in memory. A disk the map cannot
    // describe (2^32 sectors or more, too small, sector size beyond 16 bits)
    // answers Err::OutOfMapRange and leaves the object as it was.
    Common::Error CreateEmpty();
    // Exchanges everything but the descriptor bytes.
    void Swap(ApplePartitionsBase& other);

    SimpleDisk* GetDisk() const { return disk_; }
    uint32_t GetEntryCount() const { return entry_count_; }

    void SetType(uint64_t first_block, const ApplePartitionType& type);
    void SetName(uint64_t first_block, std::string_view name);
    void SetStatus(uint64_t first_block, uint32_t status);
    // A new entry of the range; a first block or count beyond 32 bits is
    // refused (Err::OutOfMapRange), never cut.
    void AddEntry(uint64_t first_block, uint64_t count, uint32_t status,
                  const ApplePartitionType& type, std::string_view name);

    uint32_t BlockSize() const { return block_size_; }
    uint32_t BlockCount() const { return block_count_; }
    uint32_t Capacity() const { return capacity_; }
    bool IsOrdered() const { return ordered_; }
    bool EntriesChanged() const { return entries_changed_; }
    bool DescriptorChanged() const { return descriptor_changed_; }
    const EntryList& StoredEntries() const { return entries_; }
    const std::array<uint8_t, kDescriptorSize>& Descriptor() const { return descriptor_; }

protected:
    // A buffer for sector I/O aligned to its size (to a page at most),
    // cleared when asked.
    static AlignedBuffer SectorBuffer(size_t size, bool cleared = false);
    // Whether the entries just read need Repair: an unordered map does.
    virtual bool NeedsRepairAfterRead() const { return !ordered_; }
    // Raises Err::NotSupported for the map's own entry, which holds the map
    // itself: freeing, moving or reordering it would let later entries be
    // written over a partition, or a partition over the map.
    void KeepMapEntry(size_t index) const;

    SimpleDisk* disk_;
    std::array<uint8_t, kDescriptorSize> descriptor_{};
    EntryList entries_;
    uint32_t block_size_ = 0;
    uint32_t block_count_ = 0;
    uint32_t capacity_ = 0;
    bool ordered_ = false;
    bool entries_changed_ = false;
    bool descriptor_changed_ = false;
    uint32_t entry_count_ = 0;
};

}  // namespace Fdisk::ApplePT
