#include "processor/file/folder_iterator.h"

#include "processor/file/holder_flavour.h"

namespace Processor {

template <class T>
FileIteratorImpl<T>::FileIteratorImpl(T* directory) : directory_(ReopenDirectory(directory)) {
    if (directory_) cursor_.reset(directory_->Iterate());
}

template <class T>
void FileIteratorImpl<T>::StepForward() {
    if (HasCurrent()) cursor_->Next();
}

template <class T>
bool FileIteratorImpl<T>::HasCurrent() const {
    return cursor_ && !cursor_->Failed();
}

template <class T>
AutoRef<Interface> FileIteratorImpl<T>::Current() {
    if (!HasCurrent()) return AutoRef<Interface>();
    std::unique_ptr<file_identifier> identifier(cursor_->GetIdentifier());
    if (!HolderType::IsFolder(cursor_->GetType()))
        return AutoRef<Interface>(HolderFlavour::Item(directory_.get(), identifier.get()));
    // The holder reopens the sub-folder for itself.
    std::unique_ptr<T> sub(identifier ? directory_->OpenDirectoryById(identifier.get()) : nullptr);
    return AutoRef<Interface>(HolderFlavour::Folder(directory_.get(), sub.get()));
}

template class FileIteratorImpl<i_dir>;
template class FileIteratorImpl<rio_dir>;

}  // namespace Processor
