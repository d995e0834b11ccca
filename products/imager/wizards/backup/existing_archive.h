// What a file that the backup's location names already holds, read before
// the backup may write over it: whether the file is there, whether it reads
// as an archive, whether that archive is protected by a password, its size
// and when it was last written.
//
// Rules:
// - Nothing is asked and nothing is written: the archive is read through a
//   location of its own (its trailer alone), never through the backup's,
//   and its password is never asked for (protection is what the trailer
//   says; the list behind it stays closed).
// - A file that is there but does not read as an archive is reported as
//   such, so that the person is still asked before it is replaced.
#pragma once

#include <cstdint>

#include "processor/string.h"

class rio_dir;

struct ExistingArchive {
    enum Kind : uint8_t { Absent, Archive, NoArchive };
    Kind kind = Absent;
    bool isProtected = false;
    // Bytes of the archive (all its volumes where the reader knows them,
    // else the named file's).
    uint64_t size = 0;
    // The named file's last write, milliseconds since 1970 (0: unknown).
    int64_t modifiedMs = 0;
};

// The file `path` (a plain name or a relative path) in `folder`; a share's
// logon is given when the folder needs one (both empty: none).
ExistingArchive ProbeExistingArchive(rio_dir& folder, const Processor::String& path,
                                     const Processor::String& user,
                                     const Processor::String& password);
