// Reads the contents of the files a backup is about to write ahead of it,
// while the backup walks, writes records and compresses in order.
//
// A scout thread walks a copy of the pit's tree over a directory of its
// own, in the walk's order, and opens each new or changed regular file of
// at most kLargest bytes (a second link of a file is left out, as the
// backup writes no data for it); reader threads read the opened files
// whole. The backup takes a file's contents by its path when it reaches the
// entry; entries read ahead that it passed without asking are dropped.
// Whatever was not read ahead (a larger file, a file the scout could not
// open or read, one the backup reaches first) the backup reads itself, and
// contents read ahead are used only while the entry's own status still
// names the same file (backup_contents), so that errors, changed files and
// the archive's bytes are those of a backup without read-ahead.
//
// Memory: at most kBudget bytes of contents held (files read or being
// read), in at most kAhead files, plus, for each reader, the contents of a
// dropped file it is still reading (at most kLargest each). At most kOpen
// files are open and not yet read, so that empty files cannot take the
// process's descriptors.
//
// Only plain local folders are read ahead (their files are opened and read
// on any thread), and selection views whose folders are all plain local:
// the scout walks a copy of the view (CopySelectionDir), so that it takes
// the files the view takes (its masks, exclusions and chosen items), in
// the view's order. The destructor stops and joins every thread and
// closes what is open.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/header.h"
#include "file/dir.h"
#include "file/file_backup.h"
#include "processor/plain_thread.h"

namespace Archive {

class BackupReadAhead {
public:
    static constexpr uint64_t kBudget = 16ull << 20;
    static constexpr uint64_t kLargest = 1ull << 20;
    static constexpr size_t kAhead = 4096;
    static constexpr size_t kOpen = 64;

    // Null when the source is neither a plain local folder nor a selection
    // view over plain local folders. root is copied; the source is not
    // owned.
    static std::unique_ptr<BackupReadAhead> Start(const Header::Slot& root, i_dir* source,
                                                  uint32_t readers);
    ~BackupReadAhead();
    BackupReadAhead(const BackupReadAhead&) = delete;
    BackupReadAhead& operator=(const BackupReadAhead&) = delete;

    // The contents read ahead for the entry at this path (as the backup
    // names it: JoinPath of the display names), waiting while they are
    // being read; null when the file was not read ahead or could not be.
    // The entries read ahead before it are dropped.
    std::unique_ptr<backup_contents> Take(const std::u16string& path);

    // For tests: the bytes held now, the most held at once, and a wait
    // until the read-ahead can go no further (the scout waits for room or
    // has ended, and every file it opened is read).
    uint64_t Held();
    uint64_t MostHeld();
    size_t MostOpen();
    void WaitIdle();

private:
    struct Slot;
    // directory: the scout's own, owned.
    BackupReadAhead(const Header::Slot& root, i_dir* directory);
    static uint32_t ScoutMain(void* self);
    static uint32_t ReaderMain(void* self);
    void Scout();
    void Read();

    Header::Slot copy_;
    std::unique_ptr<i_dir> directory_;

    std::mutex mutex_;
    std::condition_variable room_;             // the scout: bytes given back, or stop
    std::condition_variable work_;             // readers: a file opened, or stop
    std::condition_variable ready_;            // the backup: a file read
    std::deque<std::shared_ptr<Slot>> slots_;  // in the walk's order
    uint64_t held_ = 0;
    uint64_t most_held_ = 0;
    bool stopping_ = false;
    bool scouted_ = false;      // the scout's walk ended
    bool scout_waits_ = false;  // for room
    size_t unclaimed_ = 0;      // slots before it are claimed
    size_t open_ = 0;           // files opened and not read or dropped
    size_t most_open_ = 0;

    std::vector<Processor::Plain::ThreadHandle> threads_;
};

}  // namespace Archive
