/*
 * Keeps one duplicated descriptor per device number, so that any number of noted files on one file
 * system costs a single syncfs. Note hands this object to a stream in a control message,
 * NoteDescriptor fills the map under the lock, and Flush syncs and empties it.
 */
#include "file/deferred_flush.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/posix_file.h"

using namespace Processor;

deferred_flush::~deferred_flush() {
    CloseAll();
}

// With the lock held (or from the destructor).
void deferred_flush::CloseAll() {
    for (const auto& [device, descriptor] : descriptors_) ::close(descriptor);
    descriptors_.clear();
}

bool deferred_flush::NoteDescriptor(int descriptor) {
    struct stat64 st;
    if (::fstat64(descriptor, &st) != 0) return false;
    const uint64_t device = uint64_t(st.st_dev);
    std::lock_guard<std::mutex> guard(lock_);
    if (descriptors_.count(device)) return true;
    // A duplicate, so the caller may close its own descriptor. Both share one open file
    // description, which is where the kernel tracks the write-back errors syncfs has yet to
    // report.
    int kept = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return false;
    descriptors_.emplace(device, kept);
    return true;
}

bool deferred_flush::Note(file_object* file) {
    if (!file || file->Failed()) return false;
    DeferFlushMessage message;
    message.flush = this;
    // Sent without the lock, which is not recursive: a receiver that calls NoteDescriptor takes it
    // itself.
    file->Control(&message);
    if (message.noted) return true;
    // A stream that does not know the message says so as an error of its
    // own; it held none before.
    file->ResetError();
    return false;
}

int deferred_flush::SyncFileSystem(int descriptor) {
    return ::syncfs(descriptor) == 0 ? 0 : errno;
}

Common::Error deferred_flush::Flush() {
    std::lock_guard<std::mutex> guard(lock_);
    Common::Error first;
    for (const auto& [device, descriptor] : descriptors_) {
        int failure = SyncFileSystem(descriptor);
        if (failure != 0 && !first)
            first = ErrorFromErrnoValue(COMMON_HERE, Err::WriteError, failure);
    }
    CloseAll();
    return first;
}
