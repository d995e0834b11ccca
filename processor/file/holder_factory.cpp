#include "processor/file/holder_factory.h"

#include <memory>

#include "processor/file/input_holders.h"
#include "processor/file/output_holders.h"
#include "processor/file/readwrite_holders.h"

namespace Processor {

namespace {
uint32_t OwnEntryType(i_dir* directory) {
    if (!directory) return 0;
    std::unique_ptr<i_dir::iterator> entry(directory->GetOwnEntry());
    return entry ? entry->GetType() : 0;
}

// The folder holder over an entry of directory, which is opened for it.
template <class Device, class Plain, class T>
AutoRef<FileHolder> FolderAt(T* directory, i_dir::iterator* entry) {
    std::unique_ptr<T> sub(directory->OpenDirectoryAt(entry));
    if (HolderType::IsDevice(entry->GetType()))
        return AutoRef<FileHolder>(new Device(directory, sub.get()));
    return AutoRef<FileHolder>(new Plain(directory, sub.get()));
}
}  // namespace

AutoRef<FileHolder> MakeInputHolder(i_dir* directory, i_dir::iterator* entry) {
    if (!entry || !HolderType::IsFolder(entry->GetType())) {
        std::unique_ptr<file_identifier> identifier(entry ? entry->GetIdentifier() : nullptr);
        return AutoRef<FileHolder>(new FileReadImpl<i_dir, i_file>(directory, identifier.get()));
    }
    return FolderAt<FolderReadDeviceImpl<i_dir>, FolderReadImpl<i_dir>>(directory, entry);
}

AutoRef<FileHolder> MakeInputHolder(i_dir* directory, const file_identifier* identifier) {
    std::unique_ptr<i_dir::iterator> entry(
        directory && identifier ? directory->FindEntryById(identifier) : nullptr);
    if (!entry) return AutoRef<FileHolder>(new FileReadImpl<i_dir, i_file>(directory, identifier));
    return MakeInputHolder(directory, entry.get());
}

AutoRef<FolderRead> MakeInputFolder(i_dir* directory) {
    return MakeInputFolder(nullptr, directory);
}

AutoRef<FolderRead> MakeInputFolder(i_dir* parent, i_dir* directory) {
    if (HolderType::IsDevice(OwnEntryType(directory)))
        return AutoRef<FolderRead>(new FolderReadDeviceImpl<i_dir>(parent, directory));
    return AutoRef<FolderRead>(new FolderReadImpl<i_dir>(parent, directory));
}

AutoRef<FileHolder> MakeReadWriteHolder(rio_dir* directory, const file_identifier* identifier) {
    std::unique_ptr<i_dir::iterator> entry(
        directory && identifier ? directory->FindEntryById(identifier) : nullptr);
    if (!entry || !HolderType::IsFolder(entry->GetType()))
        return AutoRef<FileHolder>(new FileReadWriteImpl(directory, identifier));
    return FolderAt<FolderReadDeviceImpl<rio_dir>, FolderReadWriteImpl>(directory, entry.get());
}

AutoRef<FolderReadWrite> MakeReadWriteFolder(rio_dir* directory) {
    return MakeReadWriteFolder(nullptr, directory);
}

AutoRef<FolderReadWrite> MakeReadWriteFolder(rio_dir* parent, rio_dir* directory) {
    if (HolderType::IsDevice(OwnEntryType(directory)))
        return AutoRef<FolderReadWrite>(new FolderReadWriteDeviceImpl(parent, directory));
    return AutoRef<FolderReadWrite>(new FolderReadWriteImpl(parent, directory));
}

AutoRef<FolderWrite> MakeOutputFolder(o_dir* directory) {
    return AutoRef<FolderWrite>(new FolderWriteImpl(directory));
}

AutoRef<FolderWrite> MakeOutputFolder(o_dir* parent, o_dir* directory) {
    return AutoRef<FolderWrite>(new FolderWriteImpl(parent, directory));
}

o_dir* OpenSelfFolder(o_dir* directory) {
    return directory ? directory->OpenDirectoryForWrite(u".") : nullptr;
}

}  // namespace Processor
