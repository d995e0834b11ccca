// The writers of a restore: plain files opened, written and closed on
// several threads while the restorer walks on.
//
// The restorer walks the item tree in order on its own thread. It makes
// every folder, decides every name, and hands a file to these workers only
// when nothing depends on the order in which it is written: a new regular
// file under its final name, in a folder that already exists, belonging to
// no link group. Everything else (folders, links, nodes, files that replace
// others, split files) is restored in order by the walker itself. Links are
// made at commit and folder times after it, and the restorer drains the
// workers before either.
//
// The walker does not look a handed file's name up: in a folder the run
// made itself nothing is expected there, and the kernel's lookup of a name
// that does not exist yet is most of what a small file costs the walker.
// The worker looks first and writes nothing over an entry it finds; such a
// file comes back to the walker (found), which restores it in order under
// the rules for existing entries.
//
// A worker tries each file once. A file that fails comes back to the
// walker with its error (TakeFailed, Drain), which puts it to the restore's
// callback in order, so no failure is lost and a retry runs in order.
//
// A queued file wakes a sleeping worker only when the workers awake are
// fewer than the files queued: while one worker keeps up, the walker does
// not pay for waking the others.
//
// Memory: at most 2 * workers files wait in the queue (each a reopened
// folder and a name); each worker owns an archive cache of three 64 KiB
// blocks, one inflate state and the 16 KiB copy buffer of the file layer:
// about workers * 0.3 MiB in all, whatever the size of the archive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/header.h"
#include "archive/record_reader.h"
#include "file/dir.h"
#include "processor/plain_thread.h"

namespace Archive {

// One file handed to a worker.
struct WriteJob {
    std::unique_ptr<rio_dir> folder;  // a view of the folder of its own
    std::u16string name;              // the final name in folder
    const Header::Item* item = nullptr;
    uint32_t options = 0;
    // Set by the worker: an entry of that name was there, and nothing was
    // written.
    bool found = false;
    // Set by the worker on failure: the error and the name the archive
    // gives the file (for the question to the user).
    Common::Error error;
    std::u16string shown;
};

class RestoreWriters {
public:
    // Writes one file from the worker's own cache over the archive.
    using Work = std::function<Common::Error(CachedFile& cache, WriteJob& job)>;

    // archive is shared with the caller through lock (every read of the
    // caller must take it too).
    RestoreWriters(ri_file* archive, std::mutex* lock, uint32_t workers, Work work);
    ~RestoreWriters();
    RestoreWriters(const RestoreWriters&) = delete;
    RestoreWriters& operator=(const RestoreWriters&) = delete;

    // Starts the threads: false when none could start (the caller then
    // restores every file itself).
    bool Start();
    // Queues a file, waiting while the queue is full.
    void Submit(WriteJob job);
    // The files that failed or were found there since the last call, in no
    // particular order.
    std::vector<WriteJob> TakeFailed();
    // Waits until every queued file has been written or has failed.
    void Drain();
    // Drops what is still queued and ends the threads.
    void Stop();

private:
    static uint32_t Main(void* self);
    void Loop();

    ri_file* archive_;
    std::mutex* archive_lock_;
    uint32_t workers_;
    size_t limit_;
    Work work_;
    std::vector<Processor::Plain::ThreadHandle> threads_;

    std::mutex mutex_;
    std::condition_variable wake_;  // a job is queued, or the end
    std::condition_variable room_;  // a job was taken or finished
    std::deque<WriteJob> queue_;
    std::vector<WriteJob> failed_;
    // Read by the walker before each item without the lock: whether
    // failed_ may hold a file.
    std::atomic<bool> any_failed_{false};
    size_t busy_ = 0;
    size_t sleeping_ = 0;  // workers waiting for a file
    bool stop_ = false;
};

}  // namespace Archive
