// Copying streams, files and folder trees between any two directories,
// making missing target folders on the way.
#pragma once

#include <cstdint>
#include <vector>

#include "file/dir.h"
#include "file/file_identifier.h"

// Copy flags.
namespace CopyFlag {
constexpr uint32_t CarryAttributes = 0x1;  // attributes and times to the target
constexpr uint32_t Replace = 0x2;          // replace existing target files
constexpr uint32_t KeepExisting = 0x4;     // keep existing target files, even with Replace
constexpr uint32_t Descend = 0x8;          // into subdirectories
constexpr uint32_t Tree = Descend | Replace;
}  // namespace CopyFlag

// 0 the source reached its end, 1 the source failed, 2 the target failed;
// the failing stream holds its error.
int CopyStream(o_file* target, i_file* source);
bool CopyFile(o_file* target, i_file* source, uint32_t flags);

// One entry to copy: the target named by its name, the source as listed.
struct CopyJob {
    Processor::FileIdentifier target;
    Processor::FileIdentifier source;
};
using CopyJobList = std::vector<CopyJob>;

// Collects the entries below source, depth first in listing order. False
// when part of the source was left out: a listing that broke off, a
// subfolder that could not be opened, or a name that would leave its
// target folder.
bool CollectCopyJobs(CopyJobList& jobs, rio_dir* target, i_dir* source, uint32_t flags);
// Runs the jobs. A target folder that cannot be made or a target file that
// cannot be created stops the copy; a source that cannot be opened or a copy
// that fails (its partial target is removed) does not, but makes the answer
// false. Existing targets kept on purpose are no failure.
bool ExecuteCopyJobs(CopyJobList& jobs, uint32_t flags);
// Copies the files below source into the subfolder name of the target
// parent (into the parent itself when name is empty or null).
bool CopyTree(rio_dir* target_parent, const char16_t* name, i_dir* source, uint32_t flags);

// True when the directory exists afterwards; missing ancestors are made.
bool EnsureDirectory(rio_dir* directory);

// MakeDirectory that tolerates an existing folder; any other failure is
// traced (level 3, module 1, code 103). The directory holds no error after.
bool CreateDirectoryTraced(rio_dir* directory, const char16_t* name,
                           const file_attributes* attributes);
