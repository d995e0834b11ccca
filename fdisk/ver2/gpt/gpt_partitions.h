// The in-memory GPT of one disk: loaded from the primary copy or, when that
// is damaged, from the alternate one; changed entry by entry; written back
// as both copies when it changed. A remover erases the table instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/gpt/gpt_format.h"

namespace Fdisk::Gpt {

class GptPartitions {
public:
    // start: LBA of the primary header; length: sectors the table spans
    // from start. A length of 0xFFFFFFFF or one wider than 32 bits means
    // the rest of the disk. A start of 0 is the disk's own table: its header
    // is at LBA 1, behind the protective MBR.
    GptPartitions(SimpleDisk* disk, uint64_t start, uint64_t length);
    GptPartitions(const GptPartitions&) = default;
    GptPartitions& operator=(const GptPartitions&) = default;
    virtual ~GptPartitions() = default;

    // GptNoValidCopy when neither copy has a good header and array that lie
    // inside the disk. Never throws.
    Common::Error Load();
    // A new empty table over [start, start + length).
    void Initialize();

    // The entries and the free regions between them, in start order.
    std::vector<GptEntry> GetLayout() const;

    // These throw Fdisk::Gpt::Error and leave the table unchanged on a
    // refusal.
    Guid AddEntry(uint64_t start, uint64_t size, const Guid& type, const std::u16string& name);
    void RemoveEntry(const Guid& unique);
    void MoveEntry(const Guid& unique, uint64_t start, uint64_t size);
    void SetType(const Guid& unique, const Guid& type);
    void SetHardwarePart(const Guid& unique, bool flag);
    void SetName(const Guid& unique, const std::u16string& name);
    void InsertEntry(const GptEntry& e);

    // Writes both copies when the table changed: the primary array, the
    // primary header, the alternate array, the alternate header, so that at
    // every moment one copy, old or new, is whole on the disk. A failed
    // write throws Fdisk::Gpt::Error with the disk's error as cause.
    virtual void Flush();
    virtual std::unique_ptr<GptPartitions> Clone() const;
    // Whether Flush erases the table instead of writing it.
    virtual bool Removes() const { return false; }

    const Header& GetHeader() const { return header_; }
    const std::vector<GptEntry>& Entries() const { return entries_; }
    bool Changed() const { return changed_; }
    // Why the entries as read cannot be changed safely (they overlap, or lie
    // outside the usable area); empty when they can. Such a table is shown
    // but refuses every change with GptEntriesDamaged.
    const std::string& Damaged() const { return damaged_; }
    // Whether Load took the alternate copy.
    bool FromAlternate() const { return from_alternate_; }
    // Whether Load found both copies good and describing one table (a new
    // table counts as whole): a caller that must not repair a damaged table
    // on the way refuses one that is not.
    bool BothCopiesWhole() const { return both_whole_; }
    uint64_t FirstUsable() const { return first_usable_; }
    uint64_t LastUsable() const { return last_usable_; }
    SimpleDisk* Disk() const { return disk_; }
    // The sectors of both headers and both arrays, in the order m, a, m+1,
    // a-1, ...: what a copy of the table must carry.
    std::vector<uint64_t> StoreSectors() const;

protected:
    enum class Copy { Valid, NotValid };
    Copy ReadHeader(uint64_t lba, Header& out);
    Copy ReadEntries(const Header& h, std::vector<GptEntry>& out);
    void WriteSectors(uint64_t lba, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> ArrayBytes() const;
    std::vector<uint8_t> HeaderSector(const Header& h) const;
    GptEntry& Find(const Guid& unique);
    void RequireEditable() const;

    SimpleDisk* disk_;
    uint64_t start_;
    uint64_t length_;
    Header header_;
    uint64_t first_usable_ = 0;
    uint64_t last_usable_ = 0;
    std::vector<GptEntry> entries_;
    bool changed_ = false;
    bool from_alternate_ = false;
    bool both_whole_ = false;
    std::string damaged_;
};

// Erases the table it was copied from: its Flush zeroes the sectors of
// both headers.
class GptPartitionsRemover : public GptPartitions {
public:
    explicit GptPartitionsRemover(const GptPartitions& table) : GptPartitions(table) {}
    void Flush() override;
    std::unique_ptr<GptPartitions> Clone() const override;
    bool Removes() const override { return true; }
};

}  // namespace Fdisk::Gpt
