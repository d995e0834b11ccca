// Making the right holder for a directory, a directory entry or a file
// identifier, and the two relations every holder shares. The directories and
// identifiers passed in are borrowed: each holder keeps its own copies.
//
// Entry types decide the class: below 128 a file, 129 to 137 a device folder,
// 128 and 138 and above a plain folder.
#pragma once

#include <cstdint>

#include "file/dir.h"
#include "processor/file/holder.h"

namespace Processor {

// Read-only holders over an i_dir.
AutoRef<FileHolder> MakeInputHolder(i_dir* directory, i_dir::iterator* entry);
// An identifier without an entry (the file is gone) still gives a file
// holder, whose Exists is false.
AutoRef<FileHolder> MakeInputHolder(i_dir* directory, const file_identifier* identifier);
AutoRef<FolderRead> MakeInputFolder(i_dir* directory);
AutoRef<FolderRead> MakeInputFolder(i_dir* parent, i_dir* directory);

// Read-write holders over a rio_dir. Device entries get the read-only device
// folder holder.
AutoRef<FileHolder> MakeReadWriteHolder(rio_dir* directory, const file_identifier* identifier);
AutoRef<FolderReadWrite> MakeReadWriteFolder(rio_dir* directory);
AutoRef<FolderReadWrite> MakeReadWriteFolder(rio_dir* parent, rio_dir* directory);

// Output holders over an o_dir. The folder must be reachable: a directory
// that is null or cannot be reopened throws FileHolderError.
AutoRef<FolderWrite> MakeOutputFolder(o_dir* directory);
AutoRef<FolderWrite> MakeOutputFolder(o_dir* parent, o_dir* directory);

// The folder again as an output folder (OpenDirectoryForWrite of "."); null
// for null.
o_dir* OpenSelfFolder(o_dir* directory);

// The tree relation of a to b (the CompareTree rule): 1 same item, 2 b lies
// within a, 0 otherwise. Both must be input holders, else 0.
int32_t CompareFileHolders(Interface* a, Interface* b);
// The display order: true when a is listed before b.
bool FileHolderLess(FileHolder* a, FileHolder* b);

// The same factories under the names the core runtime gives them.
inline AutoRef<FileHolder> MakeFileHolder(rio_dir* directory, const file_identifier* identifier) {
    return MakeReadWriteHolder(directory, identifier);
}
inline AutoRef<FileHolder> MakeReadFileHolderFromInfo(i_dir* directory, i_dir::iterator* entry) {
    return MakeInputHolder(directory, entry);
}
inline AutoRef<FileHolder> MakeReadFileHolder(i_dir* directory, const file_identifier* identifier) {
    return MakeInputHolder(directory, identifier);
}
inline AutoRef<FolderReadWrite> MakeFolderReadWrite(rio_dir* directory) {
    return MakeReadWriteFolder(directory);
}
inline AutoRef<FolderReadWrite> MakeFolderReadWrite(rio_dir* parent, rio_dir* directory) {
    return MakeReadWriteFolder(parent, directory);
}
inline AutoRef<FolderRead> MakeFolderRead(i_dir* directory) {
    return MakeInputFolder(directory);
}
inline AutoRef<FolderRead> MakeFolderRead(i_dir* parent, i_dir* directory) {
    return MakeInputFolder(parent, directory);
}
inline AutoRef<FolderWrite> MakeFolderWrite(o_dir* directory) {
    return MakeOutputFolder(directory);
}
inline AutoRef<FolderWrite> MakeFolderWrite(o_dir* parent, o_dir* directory) {
    return MakeOutputFolder(parent, directory);
}

}  // namespace Processor
