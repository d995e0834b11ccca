// The header section of a pit and its trailer.
//
// A pit ends with records of kind 101 (its own header, then copies of the
// earlier pits' headers, newest first), one of kind 103 (the item tree) and
// an empty one of kind 104, then 12 raw bytes: u64 LE offset of the first
// of those records and u32 LE magic 0x94E18A2C. Older archives may end a
// pit with one legacy record of kind 100 instead; it is read, never written.
//
// Everything read is bounded: strings at 32768 units and by the bytes left,
// item trees at 4096 levels, header records at 64 MiB of payload; a breach
// is 0x4000d. A later major version is refused with 0x170004 and its
// "Version" and "CurrentVersion" arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/record_reader.h"
#include "archive/record_writer.h"
#include "processor/byte_order.h"

namespace Archive {

namespace RecordKind {
constexpr uint8_t LegacyPit = 100;
constexpr uint8_t PitHeader = 101;
constexpr uint8_t File = 102;
constexpr uint8_t ItemTree = 103;
constexpr uint8_t End = 104;
}  // namespace RecordKind

constexpr uint32_t kTrailerMagic = 0x94E18A2C;
constexpr uint32_t kTrailerSize = 12;
constexpr uint32_t kMaxStringUnits = 32768;
constexpr uint32_t kMaxTreeDepth = 4096;
constexpr uint64_t kMaxHeaderRecord = 64ull << 20;

struct Version {
    uint32_t major = 0;
    uint32_t minor = 0;
    friend bool operator<(Version a, Version b) {
        return a.major != b.major ? a.major < b.major : a.minor < b.minor;
    }
    friend bool operator==(Version a, Version b) = default;
};
constexpr Version HeaderVersion{2, 0};

struct PitHeader {
    uint32_t reserved_words[8] = {};
    Version version = HeaderVersion;
    uint64_t reserved1 = 0, reserved2 = 0;
    uint32_t backup_kind = 0;
    uint32_t compression = 0;
    uint32_t password_check = 0;
    uint32_t pit_number = 0;
    std::u16string comment;
    uint64_t header_position = 0;
    uint64_t pit_start = 0;
    uint64_t creation_time = 0;

    PitHeader() = default;
    PitHeader(std::u16string comment, const std::u16string& password, uint64_t header_position,
              uint64_t pit_start, uint32_t pit_number, uint32_t backup_kind, uint32_t compression);
    // Reads a record body by its stored version; throws 0x4000d when it
    // breaks off.
    static PitHeader Read(Processor::Bytes::ByteReader& in, uint64_t default_position);
    // Always written with the current version.
    void Write(std::vector<uint8_t>& out) const;
};

uint32_t PasswordCheck(const std::u16string& password);
bool CheckPassword(const PitHeader& header, const std::u16string& password);

namespace Header {

class Item;

class Slot {
public:
    Slot() = default;
    virtual ~Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    virtual void Write(std::vector<uint8_t>& out) const;
    virtual uint64_t TotalSize() const;
    virtual Item* AsItem() { return nullptr; }

    void AddChild(std::unique_ptr<Item> item);
    // Removes (and destroys) the children that drop names, with their
    // subtrees.
    template <class Pred>
    void RemoveChildren(Pred drop) {
        std::erase_if(children_, [&](const std::unique_ptr<Item>& c) { return drop(c.get()); });
    }
    const std::vector<std::unique_ptr<Item>>& Children() const { return children_; }
    // Hands the children over (this slot is left without any).
    std::vector<std::unique_ptr<Item>> TakeChildren() {
        std::vector<std::unique_ptr<Item>> taken = std::move(children_);
        children_.clear();
        return taken;
    }
    Slot* Parent() const { return parent_; }

    // u32 count, then the items; throws 0x4000d on damage or depth.
    void ReadChildren(Processor::Bytes::ByteReader& in, Version version, uint32_t depth);

protected:
    std::vector<std::unique_ptr<Item>> children_;
    Slot* parent_ = nullptr;
};

class Item final : public Slot {
public:
    Item(std::u16string name, std::u16string display_name, uint64_t modification_time,
         uint32_t identity_checksum, uint64_t data_start, uint32_t file_type, uint64_t size,
         uint32_t state, uint32_t reserved);
    static std::unique_ptr<Item> Read(Processor::Bytes::ByteReader& in, Version version,
                                      uint32_t depth);

    void Write(std::vector<uint8_t>& out) const override;
    uint64_t TotalSize() const override;
    Item* AsItem() override { return this; }
    std::unique_ptr<Item> Clone(bool recursive) const;

    void SetStoredLength(uint64_t n) { data_end = data_start + n; }
    void MoveDataStart(uint64_t p) {
        data_end += p - data_start;
        data_start = p;
    }
    uint64_t StoredLength() const { return data_end > data_start ? data_end - data_start : 0; }

    uint64_t modification_time;
    uint32_t identity_checksum;
    uint64_t size;
    uint64_t data_end = 0;
    uint32_t file_type;
    uint64_t data_start;
    uint32_t state;
    uint32_t reserved;
    std::u16string display_name;
    std::u16string name;
    std::vector<uint8_t> text;
    const Item* link = nullptr;
    uint32_t link_group = 0;
    uint8_t identity[16] = {};
};

}  // namespace Header

// One pit in memory.
class PitData {
public:
    explicit PitData(PitHeader header);
    // An appended pit: the root gets clones of the base's items.
    PitData(const Header::Slot& base, PitHeader header, const std::vector<PitHeader>* earlier);
    // Reads the header section at the reader's position; the reader is left
    // behind the last record consumed. Null with error set on failure.
    static std::unique_ptr<PitData> Read(ReaderImpl2& reader, Common::Error& error);

    PitHeader& Header() { return header_; }
    // Loads the item tree on first use (lenient for browsing: a damaged
    // tree gives what was read); the failure stays in LoadError, and a
    // restore or clone must refuse the pit when it is set.
    Header::Slot& Root(CachedFile* cache = nullptr);
    const Common::Error& LoadError() const { return load_error_; }
    const std::vector<PitHeader>* Earlier() const { return earlier_; }

    // Writes the header section through the writer; the caller then writes
    // the trailer.
    bool WriteHeaderSection(WriterImpl& writer, FileWriter* output, uint64_t base_offset,
                            uint64_t& header_position, Common::Error& error, bool set_time);

private:
    // Read and the item tree's loading and the section's writing, raising
    // their errors.
    static std::unique_ptr<PitData> ReadFrom(ReaderImpl2& reader);
    void LoadTree(CachedFile* cache);
    void WriteSection(WriterImpl& writer, uint64_t header_position, bool set_time);

    PitHeader header_;
    std::unique_ptr<Header::Slot> root_;
    const std::vector<PitHeader>* earlier_ = nullptr;
    Common::Error load_error_;
};

// Raises the output's error.
void WriteTrailer(FileWriter* output, uint64_t header_position);
// The header position from the last 12 bytes of a pit; raises 0x4000d when
// the magic is wrong.
void ReadTrailer(const uint8_t (&bytes)[kTrailerSize], uint64_t& header_position);

// A whole record payload, at most limit bytes (0x4000d raised beyond); the
// record's error is raised.
void ReadRecordPayload(FileReader2* record, uint64_t limit, std::vector<uint8_t>& out);

}  // namespace Archive
