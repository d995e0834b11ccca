// The four-character control codes that archive streams, file spaces and
// directories exchange through file_object::Control: the one table of them,
// beside the Control operation itself, since both the image engine and the
// backup media use it and neither may depend on the other. A receiver that
// does not know a code records 0x4000e (when it holds no error yet); objects
// that forward messages use that to try the next receiver.
//
// These messages live in memory only, so a field that carries an object is
// pointer-sized.
#pragma once

#include <cstdint>

#include "file/file_object.h"

namespace Processor {
struct Mutex;
}

namespace ControlTag {
// Set (null: remove) the lock held around each write to a volume file.
constexpr uint32_t WriteLock = MakeControlTag("SWLK");
// Write the zero padding the medium asks for now.
constexpr uint32_t WritePadding = MakeControlTag("WPAD");
// Set volume splitting and write speed.
constexpr uint32_t Split = MakeControlTag("SPLT");
// Open in advance every volume holding a range of the stream.
constexpr uint32_t Preload = MakeControlTag("PRLD");
// Identity of the archive being read.
constexpr uint32_t ArchiveIdentity = MakeControlTag("GFTM");
// The stream range that the volume at the position and its open
// neighbours cover.
constexpr uint32_t VolumeRange = MakeControlTag("GVBN");
// Number of volumes.
constexpr uint32_t VolumeCount = MakeControlTag("GVCN");
// Release the medium (close volume files, unmount a drive).
constexpr uint32_t ReleaseMedium = MakeControlTag("DMNT");
// Ask a directory for its uncached opener.
constexpr uint32_t UncachedOpener = MakeControlTag("NCDR");
// Stored data of the archive found beyond the stream's end and ignored
// (volumes of a later backup whose end cannot be read).
constexpr uint32_t IgnoredTail = MakeControlTag("GIGN");
// Hand a directory the user name and password for its host.
constexpr uint32_t ShareCredentials = MakeControlTag("SPWD");
// Copy a range of another stream of the same kind into this one inside the
// kernel (or the driver), without passing the bytes through the caller.
constexpr uint32_t CopyRange = MakeControlTag("CPYR");
// Start writing a range of the file to its disk now, without waiting for
// it (a hint, like Preload; an error is never recorded).
constexpr uint32_t WriteBehind = MakeControlTag("WBHD");
// Set the owner and mode of an open file on the file itself.
constexpr uint32_t SetOwnerMode = MakeControlTag("SOWM");
}  // namespace ControlTag

// "GSYP" is DeviceMessage (file/file_object.h): its first field is a
// 32-bit volume key, not a pointer.

struct WriteLockMessage : control_message {
    Processor::Mutex* mutex = nullptr;
    WriteLockMessage() : control_message{ControlTag::WriteLock} {}
};

struct WritePaddingMessage : control_message {
    uint32_t written = 0;  // answer: zero bytes written to the medium
    WritePaddingMessage() : control_message{ControlTag::WritePadding} {}
};

struct SplitMessage : control_message {
    uint8_t same_medium = 0;
    int64_t volume_limit = INT64_MAX;
    int64_t speed = 0;
    SplitMessage() : control_message{ControlTag::Split} {}
};

struct PreloadMessage : control_message {
    uint64_t offset = 0;
    uint64_t length = 0;
    PreloadMessage() : control_message{ControlTag::Preload} {}
};

struct WriteBehindMessage : control_message {
    uint64_t offset = 0;
    uint64_t length = 0;
    WriteBehindMessage() : control_message{ControlTag::WriteBehind} {}
};

// "CPYR", sent to the target stream: up to `length` bytes of `source` from
// `offset` on are written at the same offset of the target. The target's
// file position must stand at `offset` (the caller seeks, or has just opened
// it); afterwards both streams' positions are unspecified. `copied` says how
// far the copy came. A way of copying the kernel refuses for these two
// streams moves `route` on to the next (CopyRoute), so that a caller that
// keeps the word for many files asks a refusing kernel once; at
// CopyRoute::Caller the receiver copies nothing and the caller reads and
// writes itself. A full target is recorded on the target as a failed write
// would be; any other failure stops the copy short without an error, and
// the caller's own reading and writing then finds (and names) it.
namespace CopyRoute {
constexpr int32_t SameFileSystem = 0;  // copy_file_range first
constexpr int32_t AnyFileSystem = 1;   // sendfile
constexpr int32_t Caller = 2;
}  // namespace CopyRoute

struct CopyRangeMessage : control_message {
    i_file* source = nullptr;
    uint64_t offset = 0;
    uint64_t length = 0;
    int32_t route = CopyRoute::SameFileSystem;  // in and out
    uint64_t copied = 0;                        // out
    CopyRangeMessage() : control_message{ControlTag::CopyRange} {}
};

// "SOWM": the owner first (a change of owner clears the set-id bits), then
// the mode; 0xFFFFFFFF leaves a value as it is. Refusals of the file system
// are recorded on the stream.
struct SetOwnerModeMessage : control_message {
    uint32_t owner = 0xFFFFFFFF;
    uint32_t group = 0xFFFFFFFF;
    uint32_t mode = 0xFFFFFFFF;
    SetOwnerModeMessage() : control_message{ControlTag::SetOwnerMode} {}
};

struct ArchiveIdentityMessage : control_message {
    int64_t time_ms = 0;  // answers
    uint32_t archive_id = 0;
    uint32_t format_magic = 0;
    ArchiveIdentityMessage() : control_message{ControlTag::ArchiveIdentity} {}
};

struct VolumeRangeMessage : control_message {
    uint64_t start = 0;  // answers
    uint64_t length = 0;
    VolumeRangeMessage() : control_message{ControlTag::VolumeRange} {}
};

struct VolumeCountMessage : control_message {
    uint32_t count = 0;  // answer
    VolumeCountMessage() : control_message{ControlTag::VolumeCount} {}
};

struct ReleaseMediumMessage : control_message {
    ReleaseMediumMessage() : control_message{ControlTag::ReleaseMedium} {}
};

struct IgnoredTailMessage : control_message {
    uint32_t volumes = 0;  // answer: volume files of the archive past its end
    IgnoredTailMessage() : control_message{ControlTag::IgnoredTail} {}
};

// What a directory answers to "NCDR": it opens files of the directory for
// writing past the page cache. Such a file takes only writes whose length,
// file offset and buffer address are multiples of the alignment.
class uncached_opener : public virtual file_object {
public:
    ~uncached_opener() override = default;
    // The file of that name, created or truncated; null with the error.
    virtual o_file* OpenForWrite(const char16_t* name) = 0;
    // A power of two.
    virtual uint32_t Alignment() = 0;
};

struct UncachedOpenerMessage : control_message {
    // answer, owned by the directory; no directory of this system gives one
    uncached_opener* opener = nullptr;
    UncachedOpenerMessage() : control_message{ControlTag::UncachedOpener} {}
};

// "SPWD": the user name and password for a host, handed to a directory of
// the network neighbourhood (a host, share or share folder directory takes
// them for its host, any other level as the browser's defaults) and by
// archive places to the folder of an archive on a share before a path is
// resolved. A null text leaves a default unchanged (an empty text for the
// places); path, when given, is the place's path below the folder. The
// network directories and the archive places do not link each other, so
// the one record lives here.
struct ShareCredentialsMessage : control_message {
    const char16_t* user = nullptr;
    const char16_t* password = nullptr;
    const char16_t* path = nullptr;
    ShareCredentialsMessage() : control_message{ControlTag::ShareCredentials} {}
};
