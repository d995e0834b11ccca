// Durability settled once at the end of a run instead of once per file.
//
// A restore of many small files that waits for each one to reach the disk
// spends most of its time waiting. Instead, every written file is noted
// here by its file system (one descriptor of each is kept open), and Flush
// syncs each file system once, after the last file. Because the kept
// descriptor was opened before the first noted file was written, a write-back
// failure of any noted file is answered by Flush. A run reports success only
// when Flush succeeded.
//
// Streams that cannot be noted (not a local file) are flushed at once by
// their writer, as before. A folder can be noted too (before anything is
// written into it): the kept descriptor then predates every file written
// there, also by writers on other threads. Note and NoteDescriptor may be
// called from several threads at once; Flush once they are done.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "file/file_object.h"

class deferred_flush {
public:
    deferred_flush() = default;
    deferred_flush(const deferred_flush&) = delete;
    deferred_flush& operator=(const deferred_flush&) = delete;
    virtual ~deferred_flush();

    // Takes note of the file system that descriptor lies on; false (errno
    // set) when it cannot be noted, and the caller flushes the file itself.
    bool NoteDescriptor(int descriptor);
    // Asks the stream to note itself; false when it is no local file (or
    // holds an error), and the caller flushes it itself.
    bool Note(file_object* file);
    // Syncs every noted file system; the first failure is answered, after
    // all were tried. Afterwards nothing is noted any more.
    Common::Error Flush();
    size_t FileSystems() const { return descriptors_.size(); }

protected:
    // syncfs of the file system that descriptor lies on: 0, or an errno
    // value. Test doubles replace it.
    virtual int SyncFileSystem(int descriptor);

private:
    void CloseAll();
    std::mutex lock_;
    std::map<uint64_t, int> descriptors_;  // device number -> kept descriptor
};

namespace ControlTag {
// Note the stream's file system in a deferred_flush instead of flushing it.
constexpr uint32_t DeferFlush = MakeControlTag("DFLU");
}  // namespace ControlTag

struct DeferFlushMessage : control_message {
    deferred_flush* flush = nullptr;
    bool noted = false;  // answer
    DeferFlushMessage() : control_message{ControlTag::DeferFlush} {}
};
