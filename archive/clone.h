// Copying chosen pits of an archive into a new archive.
//
// The new archive holds only the chosen pits, numbered 0, 1, 2, ... in
// their old order, with their comments, backup kinds and creation times,
// the new password and compression setting, and every byte of file data
// their item trees point at, data stored in pits that are left out
// included. Data of pits whose compression setting equals the new one is
// copied as raw bytes; every other entry is inflated and written again,
// record by record.
//
// An entry whose copy fails and is ignored by the caller leaves the new
// item tree together with its subtree, so no item of the clone ever
// points at data that is not there. A raw range that fails after part of
// it was written cannot be mended in place and always stops the job.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "archive/activity.h"
#include "archive/backuper.h"
#include "archive/depository.h"
#include "archive/essence.h"
#include "archive/record_reader.h"

namespace Archive {

// The byte ranges of the source that the clone copies: raw ranges (copied
// unchanged) and stored entries (a file record and its data records,
// written again).
class CloneExtentMap {
public:
    static constexpr uint64_t kNotCopied = UINT64_MAX;

    struct Extent {
        uint64_t offset = 0;
        // Raw: the byte count. Entry: the complement of the entry's size.
        int64_t length = 0;
        // Entry: the stored length of its records (0 unknown).
        uint64_t stored = 0;
        bool IsEntry() const { return length < 0; }
        uint64_t Weight() const { return length < 0 ? ~uint64_t(length) : uint64_t(length); }
    };

    void AddRaw(uint64_t offset, uint64_t length);
    void AddEntry(uint64_t offset, uint64_t size, uint64_t stored);
    // Sorts by offset and merges: an extent that begins inside (or at the
    // end of) a kept raw extent is absorbed by it, a duplicate entry by the
    // first. Empty raw extents go.
    void Normalise();
    // Normalises and sets every new offset to kNotCopied.
    void Prepare();

    size_t Count() const { return extents_.size(); }
    const Extent& At(size_t index) const { return extents_[index]; }
    // The last extent whose offset is not above the offset; Count() when
    // none.
    size_t IndexHolding(uint64_t offset) const;
    // The raw length of the extent that begins exactly at offset, or -1.
    int64_t RawLengthAt(uint64_t offset) const;
    uint64_t& NewOffset(size_t index) { return new_offsets_[index]; }
    // The new offset of a byte of a raw extent; kNotCopied when no raw
    // extent holds it or that extent was not copied.
    uint64_t TranslateRaw(uint64_t offset) const;
    uint64_t Total() const;

private:
    std::vector<Extent> extents_;
    std::vector<uint64_t> new_offsets_;
    bool normalised_ = true;
};

class Cloner final : public ActivityImpl<Slider> {
public:
    // Pit numbers count from 0. The callback may be null: the first error
    // then stops the job. Nothing here is owned.
    Cloner(Depository* depository, ri_file* source, o_file* output, const PasswordRecord& password,
           std::vector<uint32_t> selection, BackupCallback* callback);
    ~Cloner() override;

    Common::Error Run() override;
    // The size of the new archive so far.
    uint64_t BytesWritten() const { return written_; }

private:
    // Where an entry copied record by record landed.
    struct Placed {
        uint64_t start = 0;
        uint64_t end = 0;
    };
    enum class Answer { GoOn, Retry, Stop };

    // The run's work; every step below raises its error.
    void Clone();
    PitImpl& GetPit(uint32_t number);
    void ScanPit(PitImpl& pit, uint64_t& end, bool selected, bool recompress);
    void WritePit(PitImpl& pit);
    void CopyExtent(WriterAsyncImpl& writer, size_t index, uint64_t pit_base);
    void CopyRaw(WriterAsyncImpl& writer, size_t index, uint64_t pit_base);
    void CopyEntry(WriterAsyncImpl& writer, size_t index, uint64_t pit_base);
    void CopyRecord(FileReader2* source, FileWriter* target);
    void CopyTree(const Header::Slot& from, Header::Slot& to);
    // The item with its data start (and stored length) moved to the new
    // archive, with its children; null when its entry was ignored.
    void CopyItem(const Header::Item& from, std::unique_ptr<Header::Item>& out);
    bool IsIgnored(uint64_t data_start) const;
    // Runs step until it succeeds or the policy ignores its error; undo
    // runs after each failed attempt (and may raise). A stop raises the
    // policy's error.
    template <class Step, class Undo>
    void Attempt(Step&& step, Undo&& undo);
    Answer Policy(Common::Error& error);
    void RemoveNeeded(uint64_t from, uint64_t to);
    bool HasNeededIn(uint64_t from, uint64_t to) const;

    Depository* depository_;
    ri_file* source_;
    CachedFile cache_;
    o_file* output_;
    uint64_t written_ = 0;
    PasswordRecord password_;
    std::vector<uint32_t> selection_;
    std::vector<uint64_t> needed_;
    CloneExtentMap map_;
    BackupCallback* callback_;
    uint32_t new_pit_ = 0;
    size_t cursor_ = 0;
    std::vector<uint64_t> pit_ends_;
    uint64_t total_ = 0;
    // Entries written again, by source offset; their slots are filled by
    // the writer's output worker and read once it has finished.
    std::map<uint64_t, Placed> placed_;
    // The end slot of the entry written last, until the next record or raw
    // range bounds it.
    uint64_t* pending_end_ = nullptr;
    // The extents whose copy was ignored.
    std::set<size_t> ignored_;
};

// The cloner as the file backup builders ask for it: pits numbered from 1
// (the oldest); a 0 fails the run with the selection error like a number
// past the newest pit. None while the source is locked.
std::unique_ptr<Activity> CreatePitCopy(Essence& source, o_file* output,
                                        const PasswordRecord& password,
                                        const std::vector<uint32_t>& pits,
                                        BackupCallback* callback);

}  // namespace Archive
