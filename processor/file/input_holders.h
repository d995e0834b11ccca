// The holders over readable directories, in two flavours: T = i_dir with
// files read as i_file, and T = rio_dir with files read as rio_file (the
// flavour the read-write holders extend). Callers make them through the
// functions of processor/file/holder_factory.h.
//
// A holder never keeps a directory or identifier its creator passed in: it
// reopens the directories (OpenDirectory of ".") and clones the identifier,
// and deletes its own copies with its last reference. Nothing about the item
// is cached: every question fetches a fresh directory entry.
#pragma once

#include <cstdint>
#include <memory>

#include "file/dir.h"
#include "processor/file/holder.h"

namespace Processor {

template <class T>
class FileHolderImplI : public CompareTree,
                        public FileHolderImplIBase,
                        public FileHolderTraits<T, kInputHolder> {
public:
    // FileHolder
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

    // Compare, CompareTree
    bool IsEqual(RefObject* other) override;
    int32_t GetRelation(Compare* other) override;

    // FileHolderImplIBase
    i_dir* GetParentDir() override { return parent_.get(); }
    i_dir* GetDir() override { return nullptr; }
    const file_identifier* GetIdentifier() override { return nullptr; }

    // A fresh entry that describes the item, or null; the caller owns it.
    virtual std::unique_ptr<i_dir::iterator> GetEntry() = 0;
    // GetEntry, throwing 0x130002 when the item is gone.
    std::unique_ptr<i_dir::iterator> RequireEntry();

    T* ParentHandle() const noexcept { return parent_.get(); }

protected:
    explicit FileHolderImplI(T* parent);

    std::unique_ptr<T> parent_;
};

template <class T>
class FolderImplI : public FileHolderImplI<T> {
public:
    std::unique_ptr<i_dir::iterator> GetEntry() override;
    String GetPath() override;
    i_dir* GetDir() override { return own_.get(); }
    T* OwnHandle() const noexcept { return own_.get(); }

protected:
    FolderImplI(T* parent, T* own);

    // The type of the folder's own entry, 0 without one.
    uint32_t OwnType();

    std::unique_ptr<T> own_;
};

template <class T>
class FolderReadImpl : public virtual FolderRead, public FolderImplI<T> {
    PROCESSOR_IMPLEMENTS(FolderRead, CompareTree, FileHolderImplIBase)
public:
    explicit FolderReadImpl(T* own) : FolderImplI<T>(nullptr, own) {}
    FolderReadImpl(T* parent, T* own) : FolderImplI<T>(parent, own) {}

    bool IsFolder() override { return true; }
    AutoRef<FileHolder> FindItem(const String& relative_path) override;
    AutoRef<FileHolder> FindContainer(const String& relative_path) override;
    bool IsDevice() override;
    bool IsNetworkRoot() override;
    bool IsNetworkHost() override;
    bool IsNetworkShare() override;
    bool IsMountRoot() override;
    uint64_t GetFreeSpace() override;
    uint64_t GetTotalSpace() override;
    std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t reserved) override;
};

template <class T>
class FolderReadDeviceImpl : public FileDevice, public virtual FolderReadImpl<T> {
    PROCESSOR_IMPLEMENTS(FolderRead, CompareTree, FileHolderImplIBase, FileDevice)
public:
    explicit FolderReadDeviceImpl(T* own);
    FolderReadDeviceImpl(T* parent, T* own);

    bool IsDeviceType129() override { return device_type_ == 129; }
    bool IsDeviceType130() override { return device_type_ == 130; }
    bool IsDeviceType131() override { return device_type_ == 131; }
    bool IsDeviceType132() override { return device_type_ == 132; }
    bool IsDeviceType133() override { return device_type_ == 133; }
    bool IsDeviceType134() override { return device_type_ == 134; }
    bool IsDeviceType135() override { return device_type_ == 135; }
    bool IsDeviceType136() override { return device_type_ == 136; }
    bool IsDeviceType137() override { return device_type_ == 137; }

private:
    // Read once when the holder is made; 0 when the folder had no entry.
    int32_t device_type_;
};

template <class T, class F>
class FileImplI : public FileHolderImplI<T> {
public:
    std::unique_ptr<i_dir::iterator> GetEntry() override;
    String GetPath() override;
    const file_identifier* GetIdentifier() override { return identifier_.get(); }

protected:
    FileImplI(T* parent, const file_identifier* identifier);

    std::unique_ptr<file_identifier> identifier_;
    std::unique_ptr<F> open_file_;
};

template <class T, class F>
class FileReadImpl : public virtual FileRead, public FileImplI<T, F> {
    PROCESSOR_IMPLEMENTS(FileRead, CompareTree, FileHolderImplIBase)
public:
    FileReadImpl(T* parent, const file_identifier* identifier)
        : FileImplI<T, F>(parent, identifier) {}

    void Open(bool flag) override;
    void ReadExact(void* buffer, uint32_t size) override;
    void Read(void* buffer, uint32_t size, uint32_t& count) override;

    // The open file, or null (tests and the read-write holder).
    F* OpenFile() const noexcept { return this->open_file_.get(); }
};

extern template class FileHolderImplI<i_dir>;
extern template class FileHolderImplI<rio_dir>;
extern template class FolderImplI<i_dir>;
extern template class FolderImplI<rio_dir>;
extern template class FolderReadImpl<i_dir>;
extern template class FolderReadImpl<rio_dir>;
extern template class FolderReadDeviceImpl<i_dir>;
extern template class FolderReadDeviceImpl<rio_dir>;
extern template class FileImplI<i_dir, i_file>;
extern template class FileImplI<rio_dir, rio_file>;
extern template class FileReadImpl<i_dir, i_file>;
extern template class FileReadImpl<rio_dir, rio_file>;

}  // namespace Processor
