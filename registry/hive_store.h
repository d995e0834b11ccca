// The cell store of a Windows registry hive file, read and changed offline.
//
// Rules of this store:
// - The open reads the whole hive into memory and never changes the file.
// - Every change (cells changed in place, new cells in appended bins) stays
//   in memory; the file changes only through Commit, which writes the
//   complete new hive under a temporary name in the same folder (bins first,
//   base block last), flushes it and only then renames it over the old file.
//   A failure or a kill at any point leaves the old hive whole. Where the
//   file system cannot rename over an existing file, the old hive is set
//   aside under another name first, and the open takes it back from there.
// - A read-only store refuses every write (false).
// - Everything read from the file is bounded: a cell lies inside its bin, a
//   record inside its cell; the bins are checked at the open.
// - Sizes are computed in 64 bits; a cell or a hive too large for its
//   on-disk fields is refused.
// Nothing here throws; failures are false, null or 0 results, and the open
// leaves a reason in Failure().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class rio_dir;
class ro_file;

namespace Registry {

constexpr uint32_t kBaseBlockSize = 4096;
constexpr uint32_t kBinBlock = 4096;
constexpr uint32_t kNone = 0xFFFFFFFF;
// A bin is filled up to this cursor before the next one is started.
constexpr uint32_t kBinFillLimit = 3584;
// Data of one "db" segment.
constexpr uint32_t kSegmentData = 16344;

// Checksum of a base block: XOR of its first 127 words, 0 and ~0 avoided.
uint32_t BaseBlockChecksum(const uint8_t* block);

// A cell: where its data lies in the image and how long the data is.
struct Cell {
    uint8_t* data = nullptr;
    uint32_t length = 0;  // data bytes, after the size word
};

class HiveStore {
public:
    // Opens the file `name` of `dir` (read-only or for a later commit).
    // Answers null when the file cannot be read or is not a sound hive;
    // `why` then tells the reason.
    static std::unique_ptr<HiveStore> Open(rio_dir* dir, const std::u16string& name, bool read_only,
                                           std::string* why = nullptr);
    // Opens an image held in memory (nothing to commit to).
    static std::unique_ptr<HiveStore> OpenImage(std::vector<uint8_t> image, bool read_only,
                                                std::string* why = nullptr);
    ~HiveStore();
    HiveStore(const HiveStore&) = delete;
    HiveStore& operator=(const HiveStore&) = delete;

    uint32_t RootOffset() const { return root_; }
    uint32_t MinorVersion() const { return minor_; }
    bool ReadOnly() const { return read_only_; }
    bool Changed() const { return changed_; }

    // The allocated cell at `offset` (counted from the first bin), bounded
    // by its bin; false when there is none.
    bool GetCell(uint64_t offset, Cell& cell);
    // Copies out / in `length` bytes at `at` of the cell's data.
    bool Read(uint64_t offset, uint32_t at, void* buffer, uint32_t length);
    bool Write(uint64_t offset, uint32_t at, const void* buffer, uint32_t length);
    // A new allocated cell of at least `length` data bytes (0xFF filled);
    // answers its offset, or 0 when it cannot be made.
    uint32_t Allocate(uint64_t length);
    // Marks an allocated cell free.
    bool Free(uint64_t offset);

    // The hive as the commit writes it.
    std::vector<uint8_t> Image() const;
    // Writes the complete new hive and puts it in place of the old file;
    // true when nothing was changed or the new hive is in place. A failure
    // leaves the old file as it was.
    bool Commit(std::string* why = nullptr);

    // The stream the commit writes the temporary copy through (tests put a
    // failing stream here); the default creates the file in the folder.
    using TemporaryOpener = std::function<ro_file*(rio_dir* dir, const char16_t* name)>;
    void SetTemporaryOpener(TemporaryOpener opener) { opener_ = std::move(opener); }

    // The name the commit writes before the rename, and the name the old
    // hive is set aside under where a rename cannot replace a file.
    static std::u16string TemporaryName(const std::u16string& name);
    static std::u16string SetAsideName(const std::u16string& name);

private:
    HiveStore() = default;
    bool Validate(std::string* why);
    bool NewBin(uint64_t blocks);
    bool ResumeLastBin();
    bool Replace(const std::u16string& temporary);

    rio_dir* dir_ = nullptr;  // owned: a fresh handle on the folder
    std::u16string name_;
    std::vector<uint8_t> image_;
    std::vector<uint64_t> bin_ends_;  // image positions, ascending
    uint64_t old_bins_end_ = 0;       // image end of the bins read at the open
    uint64_t last_bin_ = 0;           // image position of the bin allocation uses
    uint32_t cursor_ = 0;             // allocation cursor in that bin; 0: none yet
    bool tried_resume_ = false;
    uint32_t root_ = 0;
    uint32_t minor_ = 0;
    bool read_only_ = true;
    bool changed_ = false;
    TemporaryOpener opener_;
};

}  // namespace Registry
