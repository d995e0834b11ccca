// The activity that writes one pit: it walks the source together with the
// pit's item tree, writes a file record and the entry's data records for
// every new or changed entry through the asynchronous writer, keeps hard
// links as links, asks the caller what to do about an entry that fails,
// and ends the pit with its header section and trailer.
//
// A run that does not complete (an error, an abort, a cancel) writes no
// header section and cuts the output back to where the pit began, where
// the output can be cut: the pits before it stay the archive's last
// complete pit.
//
// Memory, whatever the size of the source: the writer's bound
// (writer_async.h: about 29 MiB and the compressors with 15 workers), the
// read-ahead's (backup_read_ahead.h: 16 MiB and 1 MiB per reader), at most
// 16 MiB of freed buffers kept for reuse (processor/page_buffer.h) and the
// pools' blocks in use, besides the item trees (the pit's, the base's and
// the read-ahead's copy), which grow with the number of entries.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "archive/activity.h"
#include "archive/backup_read_ahead.h"
#include "archive/backup_walk.h"
#include "archive/header.h"
#include "archive/path_errors.h"
#include "archive/writer_async.h"

namespace Archive {

namespace BackupOption {
constexpr uint32_t SkipSecurity = 0x1;
constexpr uint32_t IgnoreEncryption = 0x2;
}  // namespace BackupOption

// What to do about a failed entry.
namespace BackupAnswer {
constexpr int32_t Abort = 0;
constexpr int32_t Retry = 1;
constexpr int32_t Ignore = 2;
}  // namespace BackupAnswer

class BackupCallback : public Progress {
public:
    // The entry (its source directory and identifier) and the error; any
    // answer but abort and ignore retries.
    virtual int32_t OnBackupError(i_dir* directory, const file_identifier* entry,
                                  const Common::Error& error) = 0;
};

// The run's position is what has reached the archive's output: each
// position taken is kept with the writer's mark of the bytes handed over
// by then, and shown once the writer has written up to that mark. Counted
// when handed over, it ran ahead of the output by all the writer holds
// (its segments in flight, which grow with the processors, and the
// output gathered for one write), then stood still while the writer
// drained at the end. The marks kept are those not yet written, so they
// are bounded by what the writer may hold.
class BackupContext : public Slider {
public:
    BackupContext(i_dir* source, BackupCallback* callback, const uint64_t* grand_total)
        : Slider(source, callback, grand_total), callback_(callback) {}
    int32_t Ask(i_dir* directory, const file_identifier* entry, const Common::Error& error) {
        return callback_ ? callback_->OnBackupError(directory, entry, error) : BackupAnswer::Abort;
    }
    // The writer whose output the position follows (it outlives its use
    // here); null: the bytes taken.
    void Follow(WriterAsyncImpl* writer) {
        writer_ = writer;
        marks_.clear();
    }

protected:
    uint64_t Shown(uint64_t taken) override;

private:
    struct Taken {
        WriterAsyncImpl::Mark mark;
        uint64_t position;
    };
    BackupCallback* callback_;
    WriterAsyncImpl* writer_ = nullptr;
    std::deque<Taken> marks_;  // in the order taken, positions rising
    uint64_t written_ = 0;     // the highest position written
};

class Backuper final : public ActivityImpl<BackupContext> {
public:
    // The pit is written to output from base_offset on (its records'
    // positions count from there); a run that does not complete cuts the
    // output back to cut_back. The source is not owned.
    Backuper(o_file* output, i_dir* source, std::unique_ptr<PitData> pit, uint64_t base_offset,
             uint64_t cut_back, int level, uint32_t options, BackupCallback* callback);
    ~Backuper() override;

    Common::Error Run() override;
    PitData& Pit() { return *pit_; }

private:
    struct Saved {
        uint32_t state;
        uint64_t data_start, data_end;
        uint32_t link_group;
    };
    class Capacity;

    // The run's work, raising its errors: the entries, then the header
    // section and the trailer.
    void WritePit(WriterAsyncImpl& writer, BackupContext& context);
    void RunLoop(WriterAsyncImpl& writer, BackupContext& context);
    // Each folder the walk could not list whole goes to the callback.
    void AskListingFailures(BackupWalk& walk, BackupContext& context);
    void Entry(WriterAsyncImpl& writer, BackupContext& context, BackupWalk& walk,
               Header::Item* previous, const std::u16string& path);
    void Ignore(WriterAsyncImpl& writer, BackupContext& context, BackupWalk& walk);
    void Restore(Header::Item* item);
    void CutBack();

    o_file* output_;
    i_dir* source_;
    std::unique_ptr<PitData> pit_;
    uint64_t base_offset_;
    uint64_t cut_back_;
    int level_;
    uint32_t options_;
    BackupCallback* callback_;
    std::map<std::vector<uint8_t>, Header::Item*> links_;
    uint32_t link_counter_ = 0;
    std::map<const Header::Item*, Saved> base_;
    std::set<const Header::Item*> dropped_;
    uint64_t grand_total_ = 0;
    // The entry written last, whose end the next entry does not give.
    Header::Item* last_written_ = nullptr;
    // The entry the loop handed to Entry was ignored.
    bool ignored_ = false;
    std::unique_ptr<Capacity> capacity_;
    // Reads the next files' contents while entries are written.
    std::unique_ptr<BackupReadAhead> read_ahead_;
    static constexpr uint32_t kReaders = 2;
};

}  // namespace Archive
