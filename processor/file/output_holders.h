// Output holders: folders of an o_dir, which can be written but not read.
// They create sub-folders and hand out their directory handle; every
// question about the item, and listing the folder, throws FileHolderError
// 0x130001. They answer no tree-relation interfaces.
#pragma once

#include <memory>

#include "file/dir.h"
#include "processor/file/holder.h"

namespace Processor {

class FileHolderImplO : public FileHolderImplOBase, public FileHolderTraits<o_dir, kOutputHolder> {
public:
    String GetName() override;
    String GetDisplayName() override;
    String GetPath() override;
    bool Exists() override;
    bool IsLink() override;
    bool IsHidden() override;
    double GetCreationTime() override;
    double GetModificationTime() override;
    double GetAccessTime() override;
    uint64_t GetSize() override;
    AutoRef<FileHolder> GetParent() override;
    bool HolderReserved() override { return false; }
    bool IsLess(FileHolder* other) override;

    const file_identifier* GetIdentifier() override { return nullptr; }
    o_dir* GetParentDir() override { return parent_.get(); }
    o_dir* GetDir() override { return nullptr; }

protected:
    explicit FileHolderImplO(o_dir* parent);

    std::unique_ptr<o_dir> parent_;
};

class FolderImplO : public FileHolderImplO {
public:
    o_dir* GetDir() override { return own_.get(); }

protected:
    // Throws FileHolderError when own is null or cannot be reopened: an
    // output holder that reaches no folder is never handed out.
    FolderImplO(o_dir* parent, o_dir* own);

    std::unique_ptr<o_dir> own_;
};

class FolderWriteImpl : public virtual FolderWrite, public FolderImplO {
    PROCESSOR_IMPLEMENTS(FolderWrite, FileHolderImplOBase)
public:
    explicit FolderWriteImpl(o_dir* own) : FolderImplO(nullptr, own) {}
    FolderWriteImpl(o_dir* parent, o_dir* own) : FolderImplO(parent, own) {}

    // Output folders keep their name.
    void Rename(const String&) override {}
    AutoRef<FolderWrite> CreateFolder(const String& name) override;
    // Throws 0x130001: an output folder cannot list its items.
    std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t reserved) override;
};

}  // namespace Processor
