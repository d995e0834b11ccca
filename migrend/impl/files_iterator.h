// Walks of a folder that yield its plain files, each with the folder that
// holds it: flat, or depth first through every subfolder. Folders are never
// yielded. The deep walk stops at kMaxWalkDepth levels below its start and
// passes over a folder that is the same as one it is already inside (a
// share whose folders loop through links or bind mounts is not walked
// forever).
#pragma once

#include <memory>
#include <string>

#include "file/dir.h"

namespace Migrend {

constexpr size_t kMaxWalkDepth = 64;

class FilesIterator {
public:
    virtual ~FilesIterator() = default;
    // Drops all walking state; the next Next starts from the beginning.
    virtual void Reset() = 0;
    // The next file: the folder that holds it (owned by the iterator, valid
    // until the following Next, Reset or destruction) and its name. False
    // when the walk is over.
    virtual bool Next(i_dir*& folder, std::u16string& name) = 0;
};

// The folder is not owned and must outlive the iterator. None for no folder.
std::unique_ptr<FilesIterator> CreatePlainFilesIterator(i_dir* folder);
std::unique_ptr<FilesIterator> CreateRecursiveFilesIterator(i_dir* folder);

}  // namespace Migrend
