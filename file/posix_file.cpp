/*
 * Turns stream operations into system calls on one descriptor. Reads, writes, flushes, size
 * changes, locks and control messages do nothing while an error is held, so a caller can run
 * several in a row and look at the error once; seeks and GetSize run regardless. A failed call's
 * errno becomes an error record that SetError stores in the stream. Control chooses a further
 * operation by the message's tag, and for copies CopyFrom tries two kernel calls before it leaves
 * the work to the caller.
 */
#include "file/posix_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "file/control_codes.h"
#include "file/deferred_flush.h"

using namespace Processor;

// Takes errno as a value, for callers that had to save it before doing anything else. Values
// without a case keep the caller's number: EIO (5) from a read gives ReadError with the argument
// 5, while EPERM (1) from fchmod gives AccessDenied with the argument 1.
Common::Error ErrorFromErrnoValue(uint64_t where, uint32_t default_number, int error_number) {
    uint32_t number = default_number;
    switch (error_number) {
        case ENOENT:
            number = Err::NotFound;
            break;
        case ENOMEM:
            number = Err::OutOfMemory;
            break;
        case EBUSY:
            number = Err::NotReady;
            break;
        case EEXIST:
            number = Err::AlreadyExists;
            break;
        case ENODEV:
            number = Err::NotReady;
            break;
        case ENOSPC:
            number = Err::DiskFull;
            break;
        case EROFS:
            number = Err::ReadOnly;
            break;
        case ENOMEDIUM:
            number = Err::NotReady;
            break;
        default:
            break;
    }
    Common::Error e = Common::MakeErrorRecord(where, number);
    e.AddIntArgument(int32_t(error_number));
    return e;
}

// Reads errno itself, so it must be called straight after the failed system call; a library call
// in between could replace the value.
Common::Error ErrorFromErrno(uint64_t where, uint32_t default_number) {
    return ErrorFromErrnoValue(where, default_number, errno);
}

// The result of close is dropped. A caller that must know whether its data reached the disk has to
// call Flush and look at the error before deleting the stream.
posix_file::~posix_file() {
    ::close(descriptor_);
}

// A count of 0 without an error is the end of the file (or a size of 0). Pipes, terminals and the
// tail of a file can give fewer bytes than asked, so a caller that needs them all must go on
// reading.
void posix_file::Read(void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (Failed()) return;
    ssize_t n;
    // A signal that arrives before any byte is moved makes the call fail with EINTR; that is no
    // error of the file, so the call is repeated.
    do n = ::read(descriptor_, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetError(ErrorFromErrno(COMMON_HERE, Err::ReadError));
        return;
    }
    count = uint32_t(n);
}

// One call may take only part of the buffer, for example when the disk fills up midway. That is no
// error here: count tells how much went out, and the caller must write the rest.
void posix_file::Write(const void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (Failed()) return;
    ssize_t n;
    do n = ::write(descriptor_, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetError(ErrorFromErrno(COMMON_HERE, Err::WriteError));
        return;
    }
    count = uint32_t(n);
}

void posix_file::Flush() {
    if (Failed()) return;
    if (::fsync(descriptor_) != 0) SetError(ErrorFromErrno(COMMON_HERE, Err::WriteError));
}

// Seeks run while an error is held: a failure replaces it, a success leaves
// it in place.
int64_t posix_file::Seek(int64_t offset, int whence, uint64_t where) {
    off64_t at = ::lseek64(descriptor_, off64_t(offset), whence);
    if (at < 0) {
        SetError(ErrorFromErrno(where, Err::SeekError));
        return 0;
    }
    return int64_t(at);
}

int64_t posix_file::SeekSet(int64_t position) {
    return Seek(position, SEEK_SET, COMMON_HERE);
}
int64_t posix_file::SeekCurrent(int64_t delta) {
    return Seek(delta, SEEK_CUR, COMMON_HERE);
}
int64_t posix_file::SeekEnd(int64_t delta) {
    return Seek(delta, SEEK_END, COMMON_HERE);
}

int64_t posix_file::GetSize() {
    struct stat64 st;
    // Only a regular file's st_size is used, since a block device reports 0 there. The base
    // class's way moves the position for a while, so other users of the same open file description
    // must not read or write meanwhile.
    if (::fstat64(descriptor_, &st) == 0 && S_ISREG(st.st_mode)) return int64_t(st.st_size);
    return raccess_file::GetSize();
}

// The position does not move. A larger size adds bytes that read as zero; after a smaller one the
// position may lie beyond the end, and a write there leaves a gap of zeros.
void posix_file::SetSize(int64_t size) {
    if (Failed()) return;
    if (::ftruncate64(descriptor_, off64_t(size)) != 0)
        SetError(ErrorFromErrno(COMMON_HERE, Err::WriteError));
}

// POSIX record locks: they belong to the process, so they keep other
// processes out, not other threads of this one.
void posix_file::Lock(short type, int64_t offset, int64_t length, bool wait, uint64_t where) {
    // A length of 0 locks from offset to the end of the file, however far it grows. Closing any
    // descriptor of the same file in this process drops all its locks on that file, even those
    // taken through another stream.
    if (Failed()) return;
    struct flock64 range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = off64_t(offset);
    range.l_len = off64_t(length);
    int r;
    // Without wait, a range held by another process fails at once and becomes LockFailed. With
    // wait, a signal can interrupt the sleep, and the request is made again.
    do r = ::fcntl(descriptor_, wait ? F_SETLKW64 : F_SETLK64, &range);
    while (r != 0 && errno == EINTR);
    if (r != 0) SetError(ErrorFromErrno(where, Err::LockFailed));
}

// The kernel wants a descriptor open for reading here, and one open for writing for an exclusive
// lock.
void posix_file::LockShared(int64_t offset, int64_t length, bool wait) {
    Lock(F_RDLCK, offset, length, wait, COMMON_HERE);
}
void posix_file::LockExclusive(int64_t offset, int64_t length, bool wait) {
    Lock(F_WRLCK, offset, length, wait, COMMON_HERE);
}
void posix_file::Unlock(int64_t offset, int64_t length) {
    Lock(F_UNLCK, offset, length, false, COMMON_HERE);
}

namespace {

// Milliseconds since 1970 as a time of the platform; 0 leaves the time as
// it is.
struct timespec ToTimespec(int64_t ms) {
    struct timespec t = {};
    if (ms == 0) {
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    t.tv_sec = time_t(ms / 1000);
    t.tv_nsec = long((ms % 1000) * 1000000);
    // Division rounds towards zero, so times before 1970 leave a negative remainder, which the
    // kernel refuses. For -1 ms the seconds are 0 and the nanoseconds -1000000; borrowing one
    // second gives -1 and 999000000.
    if (t.tv_nsec < 0) {
        t.tv_sec -= 1;
        t.tv_nsec += 1000000000L;
    }
    return t;
}

// The kernel will not copy between these two descriptors this way (another
// file system, a file system without the operation, a descriptor it does
// not accept): the next way is tried.
bool RefusedByKernel(int e) {
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP ||
           e == EBADF;
}

// Conditions that another way of copying would meet as well: no space, a used-up quota, or a file
// size limit.
bool TargetFull(int e) {
    return e == ENOSPC || e == EDQUOT || e == EFBIG;
}

}  // namespace

// Moves on through the routes in m->route and leaves the last one used there, so a later message
// can start with it. On return copied holds the bytes moved; if it is short without an error, the
// source ended or a call failed for a reason not recorded here.
void posix_file::CopyFrom(CopyRangeMessage* m) {
    m->copied = 0;
    auto* source = dynamic_cast<posix_file*>(m->source);
    if (!source || source->Failed()) {
        m->route = CopyRoute::Caller;
        return;
    }
    const uint64_t limit = uint64_t(INT64_MAX);
    if (m->offset >= limit) return;
    // Offsets are signed in the kernel, so the range is cut at INT64_MAX; the test above keeps
    // this subtraction from wrapping.
    const uint64_t length = std::min(m->length, limit - m->offset);
    // Each call moves at most this much, so that a count always fits.
    constexpr uint64_t kPiece = uint64_t(1) << 30;
    while (m->copied < length && m->route != CopyRoute::Caller) {
        const size_t want = size_t(std::min(length - m->copied, kPiece));
        off64_t in = off64_t(m->offset + m->copied);
        ssize_t n;
        if (m->route == CopyRoute::SameFileSystem) {
            // Data lands at the offset it came from. Because both offsets are passed by pointer,
            // neither descriptor's position moves.
            off64_t out = in;
            n = ::copy_file_range(source->descriptor_, &in, descriptor_, &out, want, 0);
        } else {
            // Writes at the target's position, which the caller put at the
            // offset and each call moves on.
            n = ::sendfile64(descriptor_, source->descriptor_, &in, want);
        }
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            // The route changes only before the first byte. copy_file_range has left the target's
            // position at the start of the range, so sendfile after a partial copy would write its
            // data at the wrong place.
            if (RefusedByKernel(e) && m->copied == 0) {
                ++m->route;
                continue;
            }
            if (TargetFull(e)) SetError(ErrorFromErrnoValue(COMMON_HERE, Err::WriteError, e));
            return;
        }
        if (n == 0) return;  // the source ends earlier
        m->copied += uint64_t(n);
    }
}

void posix_file::Control(control_message* message) {
    if (Failed() || !message) return;
    if (message->tag == ControlTag::Ioctl) {
        auto* m = static_cast<IoctlMessage*>(message);
        int r = ::ioctl(descriptor_, (unsigned long)m->request, m->argument);
        m->result = r;
        if (r != 0) m->error_code = errno;
        return;
    }
    if (message->tag == ControlTag::SetTimes) {
        auto* m = static_cast<SetTimesMessage*>(message);
        // The creation time has no place in a local file.
        struct timespec times[2] = {ToTimespec(m->access_time), ToTimespec(m->modification_time)};
        // The order is fixed: access time first, modification time second.
        if (::futimens(descriptor_, times) != 0)
            SetError(ErrorFromErrno(COMMON_HERE, Err::WriteError));
        return;
    }
    if (message->tag == ControlTag::CopyRange) {
        CopyFrom(static_cast<CopyRangeMessage*>(message));
        return;
    }
    if (message->tag == ControlTag::SetOwnerMode) {
        auto* m = static_cast<SetOwnerModeMessage*>(message);
        // 0xFFFFFFFF becomes -1 as an id, which fchown takes as "leave unchanged", so the owner or
        // the group can be set alone.
        if (m->owner != 0xFFFFFFFF || m->group != 0xFFFFFFFF) {
            if (::fchown(descriptor_, uid_t(m->owner), gid_t(m->group)) != 0)
                return SetError(ErrorFromErrno(COMMON_HERE, Err::AccessDenied));
        }
        // The mode comes after the owner because a change of owner can clear the set-user-ID and
        // set-group-ID bits. The mask drops the file type: 0100644 becomes 0644.
        if (m->mode != 0xFFFFFFFF && ::fchmod(descriptor_, mode_t(m->mode & 07777)) != 0)
            return SetError(ErrorFromErrno(COMMON_HERE, Err::AccessDenied));
        return;
    }
    if (message->tag == ControlTag::DeferFlush) {
        auto* m = static_cast<DeferFlushMessage*>(message);
        m->noted = m->flush && m->flush->NoteDescriptor(descriptor_);
        return;
    }
    if (message->tag == ControlTag::WriteBehind) {
        // The disk writes this range while the caller goes on reading: a
        // large copy does not leave all its writing to the final sync.
        auto* m = static_cast<WriteBehindMessage*>(message);
        const uint64_t limit = uint64_t(INT64_MAX);
        // A length of 0 would mean "to the end of the file" to the kernel, so an empty range is
        // skipped. The call only starts the writing and its result is ignored; it does not replace
        // Flush.
        if (m->offset < limit && m->length != 0)
            ::sync_file_range(descriptor_, off64_t(m->offset),
                              off64_t(std::min(m->length, limit - m->offset)),
                              SYNC_FILE_RANGE_WRITE);
        return;
    }
    if (message->tag == ControlTag::Preload) {
        // Only a hint: the kernel starts reading the range ahead of us.
        auto* m = static_cast<PreloadMessage*>(message);
        const uint64_t limit = uint64_t(INT64_MAX);
        if (m->offset < limit && m->length != 0)
            ::posix_fadvise64(descriptor_, off64_t(m->offset),
                              off64_t(std::min(m->length, limit - m->offset)), POSIX_FADV_WILLNEED);
        return;
    }
    file_object::Control(message);
}
