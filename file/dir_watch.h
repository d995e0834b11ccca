// Change watching of local directories: one ring of watch records and one
// thread that polls them in turn with stat and reports a changed
// modification time to the directory's subscriber. A watch reports once and
// then rests until ResumeWatching, so a burst of changes gives one report.
#pragma once

#include <cstdint>

#include "file/dir.h"

class posix_dir;

struct DirectoryWatcher {
    // Subscribe(null) ends the directory's subscription.
    static void Subscribe(posix_dir* dir, i_dir::notification* target);
    static void Resume(posix_dir* dir);
    // Called by the destructor of a subscribed directory.
    static void End(posix_dir* dir);

    // Milliseconds between two polls with this many linked watches: a round
    // of 1000 ms shared among them, each wait at least 100 ms.
    static int64_t PollInterval(int32_t linked) noexcept;
    // Watches in the ring now (for tests and diagnostics).
    static int32_t LinkedCount();
    // Whether the directory's watch is in the ring.
    static bool IsLinked(posix_dir* dir);
    // Whether the watcher has taken the directory's first sample.
    static bool HasSampled(posix_dir* dir);
};
