// Copying one file or folder entry between any two directories with all
// that the element sequence carries (attributes, contents, times, owner,
// mode, device numbers, link target): a backup of the source entry runs on
// a worker thread, a restore of the target on the caller's, and an
// in-memory pipe hands each buffer straight from one to the other.
#pragma once

#include <cstdint>

#include "file/file_backup.h"

// use_temporary and replaced_later as restore_entry_replacing. Only the
// restore side reports progress; both sides see cancellation, so the
// callback's is_cancelled must be safe to call from two threads.
Common::Error copy_entry(i_dir* source, const file_identifier* source_entry, o_dir* target,
                         const char16_t* target_name, bool use_temporary, bool* replaced_later,
                         backup_callback* callback, uint32_t restore_flags);

Common::Error copy_entry_plain(i_dir* source, const file_identifier* source_entry, o_dir* target,
                               const char16_t* target_name, backup_callback* callback,
                               uint32_t restore_flags);
