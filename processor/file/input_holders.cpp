// The input holders of both flavours.
#include "processor/file/input_holders.h"

#include <string>

#include "processor/file/errors_holder.h"
#include "processor/file/folder_iterator.h"
#include "processor/file/holder_flavour.h"

namespace Processor {

// ---------------------------------------------------------------------------
// FileHolderImplI

template <class T>
FileHolderImplI<T>::FileHolderImplI(T* parent) : parent_(ReopenDirectory(parent)) {}

template <class T>
std::unique_ptr<i_dir::iterator> FileHolderImplI<T>::RequireEntry() {
    std::unique_ptr<i_dir::iterator> entry = GetEntry();
    if (!entry) throw FileHolderError(COMMON_HERE, Err::HolderItemGone);
    return entry;
}

template <class T>
String FileHolderImplI<T>::GetName() {
    return String(RequireEntry()->GetName());
}

template <class T>
String FileHolderImplI<T>::GetDisplayName() {
    return String(RequireEntry()->GetSecondaryName());
}

template <class T>
String FileHolderImplI<T>::GetPath() {
    return String();
}

template <class T>
bool FileHolderImplI<T>::Exists() {
    return GetEntry() != nullptr;
}

template <class T>
bool FileHolderImplI<T>::IsLink() {
    uint32_t type = RequireEntry()->GetType();
    return type == FileType::SymLink || type == 6;
}

template <class T>
bool FileHolderImplI<T>::IsHidden() {
    return RequireEntry()->IsHidden();
}

template <class T>
double FileHolderImplI<T>::GetCreationTime() {
    return HolderTime(RequireEntry()->GetCreationTime());
}

template <class T>
double FileHolderImplI<T>::GetModificationTime() {
    return HolderTime(RequireEntry()->GetModificationTime());
}

template <class T>
double FileHolderImplI<T>::GetAccessTime() {
    return HolderTime(RequireEntry()->GetAccessTime());
}

template <class T>
uint64_t FileHolderImplI<T>::GetSize() {
    return uint64_t(RequireEntry()->GetSize());
}

template <class T>
AutoRef<FileHolder> FileHolderImplI<T>::GetParent() {
    if (!parent_) return AutoRef<FileHolder>();
    return HolderFlavour::Folder(static_cast<T*>(nullptr), parent_.get());
}

template <class T>
bool FileHolderImplI<T>::IsLess(FileHolder* other) {
    return FileHolderLess(this, other);
}

template <class T>
bool FileHolderImplI<T>::IsEqual(RefObject* other) {
    // Objects compared through the variant are interface objects.
    if (!other) return false;
    AutoRef<Compare> compare = QueryFrom<Compare>(static_cast<Interface*>(other));
    return compare && GetRelation(compare.Raw()) == 1;
}

template <class T>
int32_t FileHolderImplI<T>::GetRelation(Compare* other) {
    return CompareFileHolders(this, other);
}

// ---------------------------------------------------------------------------
// FolderImplI

template <class T>
FolderImplI<T>::FolderImplI(T* parent, T* own)
    : FileHolderImplI<T>(parent), own_(ReopenDirectory(own)) {}

template <class T>
std::unique_ptr<i_dir::iterator> FolderImplI<T>::GetEntry() {
    if (!own_) return nullptr;
    return std::unique_ptr<i_dir::iterator>(own_->GetOwnEntry());
}

template <class T>
String FolderImplI<T>::GetPath() {
    return own_ ? String(own_->GetNativePath()) : String();
}

template <class T>
uint32_t FolderImplI<T>::OwnType() {
    std::unique_ptr<i_dir::iterator> entry = GetEntry();
    return entry ? entry->GetType() : 0;
}

// ---------------------------------------------------------------------------
// FolderReadImpl

namespace {
// Opens the folder that holds the path's last component and finds that
// component in it; either may come back null.
template <class T>
struct PathLookup {
    std::unique_ptr<T> folder;
    std::unique_ptr<i_dir::iterator> entry;

    PathLookup(T* from, const String& relative_path) {
        if (!from) return;
        std::u16string text = relative_path.ToU16();
        const char16_t* rest = text.c_str();
        folder.reset(from->OpenPathDirectory(&rest));
        if (folder) entry.reset(folder->FindEntry(rest));
    }
};
}  // namespace

template <class T>
AutoRef<FileHolder> FolderReadImpl<T>::FindItem(const String& relative_path) {
    PathLookup<T> found(this->own_.get(), relative_path);
    if (!found.entry) return AutoRef<FileHolder>();
    return MakeInputHolder(found.folder.get(), found.entry.get());
}

template <class T>
AutoRef<FileHolder> FolderReadImpl<T>::FindContainer(const String& relative_path) {
    PathLookup<T> found(this->own_.get(), relative_path);
    if (!found.entry) return AutoRef<FileHolder>();
    return HolderFlavour::Folder(static_cast<T*>(nullptr), found.folder.get());
}

template <class T>
bool FolderReadImpl<T>::IsDevice() {
    return HolderType::IsDevice(this->OwnType());
}
template <class T>
bool FolderReadImpl<T>::IsNetworkRoot() {
    return this->OwnType() == HolderType::NetworkRoot;
}
template <class T>
bool FolderReadImpl<T>::IsNetworkHost() {
    return this->OwnType() == HolderType::NetworkHost;
}
template <class T>
bool FolderReadImpl<T>::IsNetworkShare() {
    return this->OwnType() == HolderType::NetworkShare;
}
template <class T>
bool FolderReadImpl<T>::IsMountRoot() {
    return this->OwnType() == HolderType::MountRoot;
}

template <class T>
uint64_t FolderReadImpl<T>::GetFreeSpace() {
    uint64_t total = 0, free = 0, available = 0;
    if (this->own_) this->own_->GetSpace(&total, &free, &available);
    return free;
}

template <class T>
uint64_t FolderReadImpl<T>::GetTotalSpace() {
    uint64_t total = 0, free = 0, available = 0;
    if (this->own_) this->own_->GetSpace(&total, &free, &available);
    return total;
}

template <class T>
std::unique_ptr<InterfaceIterator> FolderReadImpl<T>::CreateIterator(uint32_t) {
    return std::make_unique<FileIteratorImpl<T>>(this->own_.get());
}

// ---------------------------------------------------------------------------
// FolderReadDeviceImpl

template <class T>
FolderReadDeviceImpl<T>::FolderReadDeviceImpl(T* own)
    : FolderReadImpl<T>(own), device_type_(int32_t(this->OwnType())) {}

template <class T>
FolderReadDeviceImpl<T>::FolderReadDeviceImpl(T* parent, T* own)
    : FolderReadImpl<T>(parent, own), device_type_(int32_t(this->OwnType())) {}

// ---------------------------------------------------------------------------
// Files

template <class T, class F>
FileImplI<T, F>::FileImplI(T* parent, const file_identifier* identifier)
    : FileHolderImplI<T>(parent), identifier_(identifier ? identifier->Clone() : nullptr) {}

template <class T, class F>
std::unique_ptr<i_dir::iterator> FileImplI<T, F>::GetEntry() {
    if (!this->parent_ || !identifier_) return nullptr;
    return std::unique_ptr<i_dir::iterator>(this->parent_->FindEntryById(identifier_.get()));
}

template <class T, class F>
String FileImplI<T, F>::GetPath() {
    String path = this->parent_ ? String(this->parent_->GetNativePath()) : String();
    path.append(this->GetName());
    return path;
}

template <class T, class F>
void FileReadImpl<T, F>::Open(bool flag) {
    this->open_file_.reset();
    if (!this->parent_ || !this->identifier_) return;
    this->open_file_.reset(
        HolderFlavour::OpenById(this->parent_.get(), this->identifier_.get(), flag));
}

template <class T, class F>
void FileReadImpl<T, F>::ReadExact(void* buffer, uint32_t size) {
    if (this->open_file_) i_file::ReadExact(this->open_file_.get(), buffer, size);
}

template <class T, class F>
void FileReadImpl<T, F>::Read(void* buffer, uint32_t size, uint32_t& count) {
    if (this->open_file_) this->open_file_->Read(buffer, size, count);
}

template class FileHolderImplI<i_dir>;
template class FileHolderImplI<rio_dir>;
template class FolderImplI<i_dir>;
template class FolderImplI<rio_dir>;
template class FolderReadImpl<i_dir>;
template class FolderReadImpl<rio_dir>;
template class FolderReadDeviceImpl<i_dir>;
template class FolderReadDeviceImpl<rio_dir>;
template class FileImplI<i_dir, i_file>;
template class FileImplI<rio_dir, rio_file>;
template class FileReadImpl<i_dir, i_file>;
template class FileReadImpl<rio_dir, rio_file>;

}  // namespace Processor
