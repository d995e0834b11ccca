#include "processor/file/output_holders.h"

#include "processor/file/errors_holder.h"
#include "processor/file/holder_factory.h"
#include "processor/file/readwrite_holders.h"

namespace Processor {

namespace {
[[noreturn]] void WriteOnly(uint64_t where) {
    throw FileHolderError(where, Err::HolderWriteOnly);
}
}  // namespace

FileHolderImplO::FileHolderImplO(o_dir* parent) : parent_(OpenSelfFolder(parent)) {}

String FileHolderImplO::GetName() {
    WriteOnly(COMMON_HERE);
}
String FileHolderImplO::GetDisplayName() {
    WriteOnly(COMMON_HERE);
}
String FileHolderImplO::GetPath() {
    WriteOnly(COMMON_HERE);
}
bool FileHolderImplO::Exists() {
    WriteOnly(COMMON_HERE);
}
bool FileHolderImplO::IsLink() {
    WriteOnly(COMMON_HERE);
}
bool FileHolderImplO::IsHidden() {
    WriteOnly(COMMON_HERE);
}
double FileHolderImplO::GetCreationTime() {
    WriteOnly(COMMON_HERE);
}
double FileHolderImplO::GetModificationTime() {
    WriteOnly(COMMON_HERE);
}
double FileHolderImplO::GetAccessTime() {
    WriteOnly(COMMON_HERE);
}
uint64_t FileHolderImplO::GetSize() {
    WriteOnly(COMMON_HERE);
}

AutoRef<FileHolder> FileHolderImplO::GetParent() {
    if (!parent_) return AutoRef<FileHolder>();
    return MakeOutputFolder(parent_.get());
}

bool FileHolderImplO::IsLess(FileHolder* other) {
    return FileHolderLess(this, other);
}

FolderImplO::FolderImplO(o_dir* parent, o_dir* own) : FileHolderImplO(parent) {
    own_.reset(OpenSelfFolder(own));
    if (own_) return;
    if (own && own->Failed()) throw FileHolderError(own->Error());
    throw FileHolderError(Common::Error(COMMON_HERE, Err::OpenError));
}

AutoRef<FolderWrite> FolderWriteImpl::CreateFolder(const String& name) {
    return CreateOutputSubFolder(own_.get(), name);
}

std::unique_ptr<InterfaceIterator> FolderWriteImpl::CreateIterator(uint32_t) {
    WriteOnly(COMMON_HERE);
}

}  // namespace Processor
