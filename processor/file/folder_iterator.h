// The items of a folder holder: an iterator that walks the folder's entries
// in the directory's own order and hands out a holder of the folder's
// flavour for each (read-only for i_dir, read-write for rio_dir), each with
// the folder as its parent. It keeps its own reopened directory, so it does
// not depend on the holder that made it.
#pragma once

#include <memory>

#include "file/dir.h"
#include "processor/file/holder.h"

namespace Processor {

template <class T>
class FileIteratorImpl : public InterfaceIterator, public FileHolderTraits<T, kInputHolder> {
public:
    // A directory that cannot be listed gives an iterator without items.
    explicit FileIteratorImpl(T* directory);

    // The walk goes forward only.
    void StepBack() override {}
    void StepForward() override;
    bool HasCurrent() const override;
    // A new holder for the entry under the cursor; empty past the end.
    AutoRef<Interface> Current() override;

private:
    std::unique_ptr<T> directory_;
    std::unique_ptr<i_dir::iterator> cursor_;
};

extern template class FileIteratorImpl<i_dir>;
extern template class FileIteratorImpl<rio_dir>;

}  // namespace Processor
