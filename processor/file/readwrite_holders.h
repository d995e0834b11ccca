// Read-write holders: input holders of the rio_dir flavour that can also be
// renamed and written (files) or renamed and given sub-folders (folders). A
// sub-folder created through them comes back as an output holder.
//
// The read-write folder holders answer no tree-relation interfaces
// (CompareTree, Compare, FileHolderImplIBase, FileHolderImplBase), so the
// relation of any holder to one of them is 0; the read-write file holder
// answers everything the input file holder answers.
#pragma once

#include "processor/file/input_holders.h"

namespace Processor {

class FolderReadWriteImpl : public FolderReadWrite, public virtual FolderReadImpl<rio_dir> {
    PROCESSOR_IMPLEMENTS(FolderReadWrite)
public:
    explicit FolderReadWriteImpl(rio_dir* own) : FolderReadImpl<rio_dir>(own) {}
    FolderReadWriteImpl(rio_dir* parent, rio_dir* own) : FolderReadImpl<rio_dir>(parent, own) {}

    // Renames through the parent; without a parent nothing happens. After a
    // failed rename (left in the parent's error state) the holder still
    // stands for the old folder.
    void Rename(const String& new_name) override;
    AutoRef<FolderWrite> CreateFolder(const String& name) override;

protected:
    // For the device variant, which constructs the shared base itself.
    FolderReadWriteImpl() : FolderReadImpl<rio_dir>(nullptr) {}
};

class FolderReadWriteDeviceImpl : public FolderReadWriteImpl, public FolderReadDeviceImpl<rio_dir> {
    PROCESSOR_IMPLEMENTS(FolderReadWrite, FileDevice)
public:
    explicit FolderReadWriteDeviceImpl(rio_dir* own)
        : FolderReadImpl<rio_dir>(own), FolderReadDeviceImpl<rio_dir>(own) {}
    FolderReadWriteDeviceImpl(rio_dir* parent, rio_dir* own)
        : FolderReadImpl<rio_dir>(parent, own), FolderReadDeviceImpl<rio_dir>(parent, own) {}
};

class FileReadWriteImpl : public FileReadImpl<rio_dir, rio_file>, public virtual FileWrite {
    PROCESSOR_IMPLEMENTS(FileRead, CompareTree, FileHolderImplIBase, FileWrite)
public:
    FileReadWriteImpl(rio_dir* parent, const file_identifier* identifier)
        : FileReadImpl<rio_dir, rio_file>(parent, identifier) {}

    // Renames through the parent and follows the file to its new name. A
    // failed rename (left in the parent's error state) changes nothing.
    void Rename(const String& new_name) override;
    void OpenForWrite(bool flag) override;
    void WriteExact(const void* buffer, uint32_t size) override;
    void Write(const void* buffer, uint32_t size, uint32_t& count) override;
};

// CreateFolder of the writable folder holders: makes the sub-folder in
// folder (an existing one is taken) and answers an output holder of it.
// Throws FileHolderError when the folder is null, the sub-folder could not
// be made, or it cannot be opened.
AutoRef<FolderWrite> CreateOutputSubFolder(o_dir* folder, const String& name);

}  // namespace Processor
