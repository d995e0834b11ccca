// What differs between the i_dir and the rio_dir flavour of the input
// holders: which holders they hand out and how they open a file. Internal to
// the holder implementations.
#pragma once

#include "file/dir.h"
#include "processor/file/holder.h"
#include "processor/file/holder_factory.h"

namespace Processor::HolderFlavour {

// A folder holder of the flavour (parent may be null).
inline AutoRef<FileHolder> Folder(i_dir* parent, i_dir* directory) {
    return MakeInputFolder(parent, directory);
}
inline AutoRef<FileHolder> Folder(rio_dir* parent, rio_dir* directory) {
    return MakeReadWriteFolder(parent, directory);
}

// A holder of the flavour for an entry known by identifier.
inline AutoRef<FileHolder> Item(i_dir* directory, const file_identifier* identifier) {
    return MakeInputHolder(directory, identifier);
}
inline AutoRef<FileHolder> Item(rio_dir* directory, const file_identifier* identifier) {
    return MakeReadWriteHolder(directory, identifier);
}

inline i_file* OpenById(i_dir* directory, const file_identifier* identifier, bool flag) {
    return directory->OpenFileById(identifier, flag);
}
inline rio_file* OpenById(rio_dir* directory, const file_identifier* identifier, bool flag) {
    return directory->OpenFileReadWriteById(identifier, flag);
}

}  // namespace Processor::HolderFlavour
