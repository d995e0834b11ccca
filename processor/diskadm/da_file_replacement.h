// Replacing a file at the next start: a restore that met a file in use
// wrote the new content under another name beside it; the journal gets the
// holder's id, 55 "file_delete" of the final path and 56 "file_rename" of
// the written file onto the final name, which the commit carries out on the
// holder's file system through 15 "file_start".
//
// Rules:
// - Both paths are found below the given root (the mount root the restore
//   wrote through); the texts journaled are relative to the top of the
//   holder's file system, so they can never name anything outside it.
// - Nothing is journaled unless both files' folder is one and the same, it
//   lies on a holder of the model, and the written file exists.
// - On a holder the kernel has mounted, the operations are carried out
//   through that mount, never through a driver of our own over the same
//   device.
#pragma once

#include <memory>
#include <string>

#include "processor/diskadm/da_file_ops.h"

class rio_dir;

// 1 when queued; 0 when a path is missing or the two do not lie in one
// folder of one holder. The two-argument form finds the paths below the
// program's mount root (the local tree when it has none).
int da_queue_file_replacement(const std::u16string& written, const std::u16string& final_path);
int da_queue_file_replacement(rio_dir* root, const std::u16string& written,
                              const std::u16string& final_path);

namespace DaProcessor {

// The file system of a holder as 15 "file_start" reaches it when no other
// opener was set: where the kernel mounted it, else the built-in driver of
// the volume table (written back when the operations are done).
VolumeFilesOpener& DirectoryFilesOpener();

// A holder's files below a root folder (not owned; the tests' doubles).
std::unique_ptr<VolumeFiles> FilesBelow(rio_dir* root);

}  // namespace DaProcessor
