#include "processor/diskadm/da_holder_impl.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_object_texts.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"

namespace DaProcessor {

namespace P = DaParam;
using Processor::detail::QueryChain;

AutoRef<Interface> HolderImpl::QueryInterfaceExact(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FindInterface(id, exact);
    if (r) return r;
    return QueryChain<Holder>(static_cast<Holder*>(this), id, exact);
}

MetaClass* HolderImpl::GetMetaClass() {
    return Processor::InterfaceMetaClass<Holder>::Instance();
}

bool HolderImpl::IsEqual(RefObject* other) {
    // The objects compared are interface objects.
    if (!other) return false;
    AutoRef<Compare> c = Processor::QueryFrom<Compare>(static_cast<Interface*>(other));
    return c && GetRelation(c.Raw()) == HolderRelation::kSame;
}

bool HolderImpl::IdText(String& out) {
    if (id_text_.isEmpty()) return false;
    out = id_text_;
    return true;
}

bool HolderImpl::IsTypeIn(const std::set<uint32_t>& types) {
    return types.count(TypeCode()) != 0;
}

AutoRef<Interface> HolderImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<Holder>(this, id, exact);
    if (!r) r = FilledFace<Processor::IconInterface>(this, id, exact);
    if (!r) r = FilledFace<Processor::ColorInterface>(this, id, exact);
    if (!r) r = FilledFace<Processor::TextInterface>(this, id, exact);
    if (r) return r;
    // The browser-item faces never fill.
    r = QueryChain<BrowserItem>(static_cast<BrowserItem*>(this), id, exact);
    if (!r && id == 0) r = AutoRef<Interface>::FromTyped(static_cast<Interface*>(this));
    return r;
}

void HolderImpl::Fill() {
    user_word_ = uint32_t(da_get_param(P::kComputerUserWord));
    const da_value v = da_get_param(P::kStrid);
    id_text_ = String(da_text(v).c_str());
    da_free_text(v);
}

void HolderImpl::EnsureFilled() {
    if (state_flags_ & 1) return;
    // Reading is browsing: the selections made here are not journaled.
    BrowseScope browsing;
    SelectionSaver saved;
    Select();
    Fill();
    state_flags_ |= 1;
}

// ---------------------------------------------------------------------------

int32_t ComputerImpl::GetRelation(Compare* other) {
    AutoRef<Computer> c = Processor::QueryFrom<Computer>(other);
    return c && c->ComputerId() == computer_id_ ? HolderRelation::kSame
                                                : HolderRelation::kUnrelated;
}

AutoRef<Processor::BrowserItem> ComputerImpl::Clone() {
    return AutoRef<Processor::BrowserItem>(new ComputerImpl(computer_id_));
}

bool ComputerImpl::Select() {
    da_set_param(P::kComputer, computer_id_);
    da_set_param(P::kCurDisk, 0);
    da_set_param(P::kHolder, 0);
    return true;
}

bool ComputerImpl::IsSelected() {
    return da_get_param(P::kComputer) == computer_id_;
}

bool ComputerImpl::BuildText(uint32_t column, String& out, uint32_t) {
    switch (column) {
        case 0:
        case 1:
        case 6:
        case 7:
            out = MessageOrDefault(DaMsg::kMyComputer);
            return true;
        case 5:
            out = MessageOrDefault(DaMsg::kLocalComputer);
            return true;
        default:
            return false;
    }
}

AutoRef<Interface> ComputerImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<Computer>(this, id, exact);
    return r ? r : HolderImpl::FindInterface(id, exact);
}

int32_t ArchiveImpl::GetRelation(Compare* other) {
    AutoRef<Archive> a = Processor::QueryFrom<Archive>(other);
    return a && a->ComputerId() == computer_id_ && a->ArchivePoint() == archive_point_
               ? HolderRelation::kSame
               : HolderRelation::kUnrelated;
}

AutoRef<Processor::BrowserItem> ArchiveImpl::Clone() {
    return AutoRef<Processor::BrowserItem>(new ArchiveImpl(computer_id_, archive_point_));
}

bool ArchiveImpl::Select() {
    // The archive point can only be set once its computer is current.
    da_set_param(P::kComputer, ComputerId());
    da_set_param(P::kArchivePitCur, uint32_t(archive_point_));
    da_set_param(P::kCurDisk, 0);
    da_set_param(P::kHolder, 0);
    return true;
}

AutoRef<Interface> ArchiveImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<Archive>(this, id, exact);
    return r ? r : ComputerImpl::FindInterface(id, exact);
}

}  // namespace DaProcessor
