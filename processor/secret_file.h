// Files that carry a password, even in its scrambled form (stored tasks,
// the agent's notification settings, scripts with storage logons): the
// scrambling is reversible, so the file's mode is what keeps it private.
//
// Rules:
// - The new content goes into a temporary file of the same folder, created
//   exclusively (never an existing file or a planted link) and set to the
//   final mode with fchmod, whatever the umask; it is written whole, synced
//   and renamed over the old name, and the folder is synced. A failure at
//   any step removes the temporary file and leaves the old file as it was.
// - The final mode is owner read and write (0600), or narrower when the old
//   file was narrower (an old 0400 stays 0400): a save never widens a mode.
//   Group and other bits are never kept, even when the old file had them.
// - On a file system that keeps no file modes (FAT, NTFS without a user
//   mapping) the file is written all the same, with the mode its mount
//   gives, and a warning trace names the path.
// - The old name may be a link: the link itself is replaced, its target is
//   never written. An old name that is not a regular file or a link (a
//   folder, a device) is refused.
#pragma once

#include <sys/types.h>
#include <string>

namespace Processor {

// The mode a secret-bearing file gets when it replaces one of old_mode
// (the st_mode of the old file; has_old false when there is none).
mode_t SecretFileMode(bool has_old, mode_t old_mode);

// Replaces the file at path with bytes as above; false (errno set, the old
// file untouched) when any step fails.
bool WriteSecretFile(const std::string& path, const std::string& bytes);

}  // namespace Processor
