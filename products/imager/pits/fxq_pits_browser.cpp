#include "products/imager/pits/fxq_pits_browser.h"

#include "processor/backup/archive_state.h"
#include "processor/browser_item.h"
#include "processor/compare_tree.h"

using Processor::AutoRef;

Processor::AutoRef<Processor::Interface> AbstractProxyInterface::QueryInterfaceExact(
    uint32_t id, const Processor::MetaClass* exact) {
    if (id == kInterfaceId)
        return Processor::detail::QueryChain<AbstractProxyInterface>(this, id, exact);
    return held_ ? held_->QueryInterfaceExact(id, exact) : AutoRef<Processor::Interface>();
}

Processor::MetaClass* AbstractProxyInterface::GetMetaClass() {
    return Processor::InterfaceMetaClass<AbstractProxyInterface>::Instance();
}

Processor::AutoRef<Processor::Interface> PitsArchiveRoot::QueryInterfaceExact(
    uint32_t id, const Processor::MetaClass* exact) {
    return Processor::detail::QueryList<PitsArchiveRoot, PitsArchiveRoot>(this, id, exact);
}

Processor::MetaClass* PitsArchiveRoot::GetMetaClass() {
    return Processor::InterfaceMetaClass<PitsArchiveRoot>::Instance();
}

std::unique_ptr<Processor::InterfaceIterator> GuiPitsBrowser::CreateIterator(
    Processor::Interface* source) {
    if (AutoRef<PitsArchiveRoot> root = Processor::QueryFrom<PitsArchiveRoot>(source)) {
        if (!root->archive()) return nullptr;
        return IterateArchive(*root->archive());
    }
    return DaProcessor::PitsBrowser::CreateIterator(source);
}

// ---------------------------------------------------------------------------

FXIMPLEMENT_ABSTRACT(FXQPitItem, FXQBrowserItem, nullptr, 0)

FXQPitItem::FXQPitItem(Processor::Interface* object)
    : FXQBrowserWrapItem<AbstractProxyInterface>(
          AutoRef<AbstractProxyInterface>(new AbstractProxyInterface(object)).Raw()) {
    if (AutoRef<DaProcessor::ArchivePit> p = pit()) time_ = p->GetPitTime();
}

FXQPitItem::FXQPitItem(Tessarin::TsImageArchive* archive)
    : FXQPitItem(AutoRef<PitsArchiveRoot>(new PitsArchiveRoot(archive)).Raw()) {}

AutoRef<DaProcessor::ArchivePit> FXQPitItem::pit() const {
    return object_ ? Processor::QueryFrom<DaProcessor::ArchivePit>(object_.Raw())
                   : AutoRef<DaProcessor::ArchivePit>();
}

int32_t FXQPitItem::getRelation(const FXQBrowserItem* other) const {
    const auto* o = dynamic_cast<const FXQBrowserWrapItem<AbstractProxyInterface>*>(other);
    if (!o) return 0;
    if (!object_) return o->object() ? 2 : 1;
    if (!o->object()) return 0;
    AutoRef<Processor::Compare> theirs = Processor::QueryFrom<Processor::Compare>(o->object());
    if (auto tree = Processor::QueryFrom<Processor::CompareTree>(object_.Raw())) {
        const int32_t r = theirs ? tree->GetRelation(theirs.Raw()) : 0;
        return (r == 1 || r == 2) ? r : 0;
    }
    if (auto mine = Processor::QueryFrom<Processor::Compare>(object_.Raw())) {
        // Equality is asked of the object behind the other proxy.
        AutoRef<Processor::Interface> held =
            AutoRef<Processor::Interface>::FromTyped(o->object()->held());
        return held && mine->IsEqual(held.Raw()) ? 1 : 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------

FXIMPLEMENT_ABSTRACT(FXQPitsBrowser, FXQBrowser, nullptr, 0)

FXQPitsBrowser::FXQPitsBrowser(FXQorvaneApp* app)
    : FXQBrowserWrap<GuiPitsBrowser, FXQPitItem>(
          app, AutoRef<GuiPitsBrowser>(new GuiPitsBrowser).Raw()) {}

FXQPitsBrowser::~FXQPitsBrowser() = default;

FXQPitItem* FXQPitsBrowser::findPit(int32_t number) {
    const FXQBrowserItem* root = getRoot();
    if (!root) return nullptr;
    std::unique_ptr<iterator> it(createChildIterator(root, 1));
    if (!it) return nullptr;
    for (; it->hasMore(); it->next()) {
        const auto* item = dynamic_cast<const FXQPitItem*>(it->current());
        if (!item) continue;
        AutoRef<DaProcessor::ArchivePit> p = item->pit();
        if (p && p->GetPitHandle() == number) return static_cast<FXQPitItem*>(item->clone());
    }
    return nullptr;
}
