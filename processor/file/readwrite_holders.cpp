#include "processor/file/readwrite_holders.h"

#include <string>

#include "processor/file/holder_factory.h"

namespace Processor {

AutoRef<FolderWrite> CreateOutputSubFolder(o_dir* folder, const String& name) {
    if (!folder) throw FileHolderError(Common::Error(COMMON_HERE, Err::OpenError));
    std::u16string text = name.ToU16();
    // Default permissions: a folder made with none could not be entered.
    // A failure here (most often: the folder is there already) only matters
    // when the folder then cannot be opened.
    folder->ResetError();
    folder->MakeDirectory(text.c_str(), nullptr);
    Common::Error made = folder->Error();
    // A file of that name is not a folder: handing out a folder holder for
    // it would report a failure as success. (A link may lead to a folder.)
    if (made.Failed() && made.Code() == Err::AlreadyExists) {
        uint32_t type = folder->GetEntryType(text.c_str());
        if (type < FileType::SymLink) throw FileHolderError(made);
    }
    std::unique_ptr<o_dir> sub(folder->OpenDirectoryForWrite(text.c_str()));
    if (!sub) {
        // An output holder that reaches no folder is never handed out.
        if (made.Failed() && made.Code() != Err::AlreadyExists) throw FileHolderError(made);
        if (folder->Failed()) throw FileHolderError(folder->Error());
        throw FileHolderError(Common::Error(COMMON_HERE, Err::OpenError));
    }
    return MakeOutputFolder(sub.get());
}

void FolderReadWriteImpl::Rename(const String& new_name) {
    rio_dir* parent = parent_.get();
    if (!parent) return;
    String old_name = GetName();
    std::u16string text = new_name.ToU16();
    parent->ResetError();
    static_cast<o_dir*>(parent)->Rename(old_name.Buffer(), text.c_str());
    if (parent->Failed()) return;
    std::unique_ptr<rio_dir> moved(parent->OpenDirectory(text.c_str()));
    if (moved) own_ = std::move(moved);
}

AutoRef<FolderWrite> FolderReadWriteImpl::CreateFolder(const String& name) {
    return CreateOutputSubFolder(own_.get(), name);
}

void FileReadWriteImpl::Rename(const String& new_name) {
    if (!parent_) ThrowNullReference();
    String old_name = GetName();
    std::u16string text = new_name.ToU16();
    parent_->ResetError();
    static_cast<o_dir*>(parent_.get())->Rename(old_name.Buffer(), text.c_str());
    if (parent_->Failed()) return;
    std::unique_ptr<i_dir::iterator> entry(parent_->FindEntry(text.c_str()));
    if (!entry) return;
    std::unique_ptr<file_identifier> moved(entry->GetIdentifier());
    if (moved) identifier_ = std::move(moved);
}

void FileReadWriteImpl::OpenForWrite(bool flag) {
    open_file_.reset();
    if (!parent_ || !identifier_) return;
    open_file_.reset(parent_->OpenFileReadWriteById(identifier_.get(), flag));
}

void FileReadWriteImpl::WriteExact(const void* buffer, uint32_t size) {
    if (open_file_) o_file::WriteExact(open_file_.get(), buffer, size);
}

void FileReadWriteImpl::Write(const void* buffer, uint32_t size, uint32_t& count) {
    if (open_file_) open_file_->Write(buffer, size, count);
}

}  // namespace Processor
