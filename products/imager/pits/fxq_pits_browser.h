// The browser model of the points in time of one archive: a wrap over the
// processor-side pits browser whose root is the archive (or a computer of
// the disk-administration layer) and whose children are its pits, in the
// order the processor yields them, never grouped or re-ordered.
//
// Every item holds its processor object through a proxy, so the item asks
// that object for its interfaces (the pit, its texts, its comparison) and
// two items made for one pit by two walks are the same item.
#pragma once

#include <cstdint>

#include "processor/backup/pits.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "products/imager/dagui/fxq_browser_wrap.h"

namespace Tessarin {
class TsImageArchive;
}

// A proxy holding another interface object: asked for its own identifier
// it gives itself, asked for any other it asks the held object.
class AbstractProxyInterface : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(AbstractProxyInterface, Processor::IID::AbstractProxyInterface)
public:
    explicit AbstractProxyInterface(Processor::Interface* held)
        : held_(Processor::AutoRef<Processor::Interface>::FromTyped(held)) {}
    Processor::AutoRef<Processor::Interface> QueryInterfaceExact(
        uint32_t id, const Processor::MetaClass* exact) override;
    Processor::MetaClass* GetMetaClass() override;
    Processor::Interface* held() const { return held_.Raw(); }

private:
    Processor::AutoRef<Processor::Interface> held_;
};

// Not one of the system-wide identifiers: only this browser asks for it.
constexpr uint32_t kPitsArchiveRootId = 0x96B84871;

// The archive as the root of a pits list: the processor-side browser walks
// its pits (the archive is not owned and outlives the list).
class PitsArchiveRoot : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(PitsArchiveRoot, kPitsArchiveRootId)
public:
    explicit PitsArchiveRoot(Tessarin::TsImageArchive* archive) : archive_(archive) {}
    Processor::AutoRef<Processor::Interface> QueryInterfaceExact(
        uint32_t id, const Processor::MetaClass* exact) override;
    Processor::MetaClass* GetMetaClass() override;
    Tessarin::TsImageArchive* archive() const { return archive_; }

private:
    Tessarin::TsImageArchive* archive_;
};

// The processor-side pits browser that also walks an archive root.
class GuiPitsBrowser : public DaProcessor::PitsBrowser {
public:
    using DaProcessor::PitsBrowser::CreateIterator;
    std::unique_ptr<Processor::InterfaceIterator> CreateIterator(
        Processor::Interface* source) override;
};

class FXQPitItem : public FXQBrowserWrapItem<AbstractProxyInterface> {
    FXDECLARE(FXQPitItem)
public:
    FXQPitItem() = default;
    // The object is held through a new proxy; a pit gives the item its
    // creation time.
    explicit FXQPitItem(Processor::Interface* object);
    // The root of the archive's pits.
    explicit FXQPitItem(Tessarin::TsImageArchive* archive);
    FXQPitItem(const FXQPitItem&) = default;

    FXQBrowserItem* clone() const override { return new FXQPitItem(*this); }
    // 1 the same object, 2 containing; without a tree comparison, the
    // object's equality.
    int32_t getRelation(const FXQBrowserItem* other) const override;
    // The creation time in seconds (0 for a root).
    intptr_t getValue() const override { return intptr_t(time_); }
    int64_t pitTime() const { return time_; }
    // The pit the item stands for; none for a root.
    Processor::AutoRef<DaProcessor::ArchivePit> pit() const;
    bool isContainer() const override { return !pit(); }

private:
    int64_t time_ = 0;
};

class FXQPitsBrowser : public FXQBrowserWrap<GuiPitsBrowser, FXQPitItem> {
    FXDECLARE(FXQPitsBrowser)
public:
    explicit FXQPitsBrowser(FXQorvaneApp* app);
    ~FXQPitsBrowser() override;

    // What a view or a preview asks of the browser: a pit's date as its
    // name, its comment (plain text in the mark-up) as its description.
    FXString getDisplayText(const FXQBrowserItem* item) override { return itemName(item); }
    FXString getTypeText(const FXQBrowserItem* item) override {
        return plainInMarkup(itemDescription(item));
    }

    // The child of the root whose pit has that number, as a new item (the
    // caller owns it); none when the archive holds no such pit.
    FXQPitItem* findPit(int32_t number);
};
