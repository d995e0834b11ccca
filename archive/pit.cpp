/*
 * Wraps a pit and opens its contents through a made-up top folder item with empty names and no
 * parent, for which PitDir shows the children of the root slot.
 */
#include "archive/pit.h"

#include "archive/depository.h"
#include "archive/pit_dir.h"
#include "processor/byte_order.h"

namespace Archive {

PitImpl::PitImpl(std::unique_ptr<PitData> pit, Depository* depository)
    : pit_(std::move(pit)), depository_(depository) {
    entries_.push_back(std::make_unique<Header::Item>(u"", u"", 0, 0, 0, FileType::Directory, 0, 0,
                                                      pit_->Header().pit_number));
    entry_pointers_.push_back(entries_.back().get());
}

void PitImpl::GetIdentifier(uint8_t (&id)[16]) {
    const uint64_t t = GetCreationTime();
    Processor::Bytes::PutLe64(id, t);
    Processor::Bytes::PutLe64(id + 8, ~t);
}

Header::Slot& PitImpl::Root() {
    return pit_->Root(depository_->Cache());
}

i_dir* PitImpl::OpenContents() {
    auto list = std::make_shared<ItemList>(entry_pointers_);
    // The directory keeps a plain pointer to this pit, so the pit must outlive it.
    return new PitDir(std::make_unique<PitDirIterator>(u"", list, 0), this);
}

}  // namespace Archive
