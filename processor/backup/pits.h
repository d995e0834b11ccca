// Pits: the points in time of an archive (one backup that can be restored)
// or of a computer of the disk-administration layer, listed with their time,
// kind, identifier and description.
//
// Rules:
// - A pits iterator starts before its first pit and walks forward only;
//   every step re-selects its computer inside a saved selection, so walks
//   over different computers can run side by side.
// - A pit reads its data from the layer once, on first use, and keeps it.
// - Descriptions are untrusted bytes: a description starting with FF FE is
//   UTF-16 (little-endian) up to a zero unit, any other is BOCU-1 up to a
//   zero byte; the stored length bounds both. One that does not convert is
//   empty.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "processor/backup/file_archive.h"
#include "processor/browser.h"
#include "processor/diskadm/da_api.h"
#include "processor/string.h"
#include "processor/variant.h"

namespace Tessarin {
class TsImageArchive;
}

namespace DaProcessor {

// The kinds of a pit.
namespace PitKind {
constexpr uint32_t kFull = 0;
constexpr uint32_t kIncremental = 1;
constexpr uint32_t kDifferential = 2;
constexpr uint32_t kOther = 3;
}  // namespace PitKind

// The kind of a stored image type (1 gives 2, 2 gives 1, 3 gives 3, else 0):
// the image engine numbers incremental images 2 and differential ones 1.
uint32_t PitKindOfType(uint32_t type);
// The description of stored bytes, as the rules above say.
Processor::String DecodePitDescription(const uint8_t* bytes, size_t size);

class ArchivePit : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(ArchivePit, Processor::IID::DaArchivePit)
public:
    virtual int32_t GetPitHandle() = 0;
    virtual bool GetPitDescription(Processor::String& out) = 0;
    // Seconds since 1970.
    virtual int64_t GetPitTime() = 0;
    virtual const uint8_t* GetPitId() = 0;
    virtual uint32_t GetPitKind() = 0;
    // Kind 0 the time as date and time, 1 the description.
    virtual bool GetPitText(uint32_t kind, Processor::String& out, uint32_t flag) = 0;
    virtual bool ComparePit(Processor::Interface* other) = 0;
};

class ArchivePitImpl : public ArchivePit,
                       public Processor::TextInterface,
                       public Processor::Compare {
    PROCESSOR_IMPLEMENTS(ArchivePit, Processor::TextInterface, Processor::Compare)
public:
    // The pit selected now by "computer" and "archive_pit_cur".
    ArchivePitImpl();
    // A pit of known values (a file-level archive's slot).
    ArchivePitImpl(int32_t handle, int64_t time, uint32_t kind, const uint8_t (&id)[16],
                   const Processor::String& description);

    int32_t GetPitHandle() override { return handle_; }
    bool GetPitDescription(Processor::String& out) override;
    int64_t GetPitTime() override { return time_; }
    const uint8_t* GetPitId() override { return id_; }
    uint32_t GetPitKind() override { return kind_; }
    bool GetPitText(uint32_t kind, Processor::String& out, uint32_t flag) override;
    bool ComparePit(Processor::Interface* other) override;
    bool GetText(uint32_t column, Processor::String& out, uint32_t extra) override {
        return GetPitText(column, out, extra);
    }
    bool IsEqual(Processor::RefObject* other) override;

private:
    int32_t handle_ = -1;
    int64_t time_ = 0;
    Processor::String description_;
    uint32_t kind_ = 0;
    uint8_t id_[16] = {};
};

class PitRegular : public virtual Processor::BrowserItem {
    PROCESSOR_INTERFACE(PitRegular, Processor::IID::DaPitRegular, Processor::BrowserItem)
public:
    PitRegular(da_value computer, int32_t pit) : computer_(computer), pit_(pit) {}

    Processor::AutoRef<Processor::Interface> QueryInterfaceExact(
        uint32_t id, const Processor::MetaClass* exact) override;
    Processor::MetaClass* GetMetaClass() override {
        return Processor::InterfaceMetaClass<PitRegular>::Instance();
    }
    int32_t GetRelation(Processor::Compare* other) override;
    bool IsEqual(Processor::RefObject* other) override;
    Processor::AutoRef<Processor::BrowserItem> Clone() override;
    Processor::AutoRef<ArchivePit> GetArchivePit();

    da_value Computer() const { return computer_; }
    int32_t Pit() const { return pit_; }

private:
    da_value computer_;
    int32_t pit_;
    Processor::AutoRef<ArchivePit> pit_object_;
};

// The pits of a computer of the layer.
class PitsIteratorRegular : public Processor::Browser::Iterator {
public:
    explicit PitsIteratorRegular(da_value computer) : computer_(computer) {}
    void StepBack() override {}
    void StepForward() override;
    // The first test steps onto the first pit.
    bool HasCurrent() const override;
    Processor::AutoRef<Processor::BrowserItem> CurrentBrowserItem() override;

private:
    mutable bool started_ = false;
    da_value computer_;
    mutable Processor::AutoRef<PitRegular> current_;
};

// Builds the pit of handle `pit` of a computer as a pit's first use does.
Processor::AutoRef<ArchivePit> MakeArchivePit(da_value computer, int32_t pit);

class PitsBrowser : public Processor::Browser {
    PROCESSOR_IMPLEMENTS(Processor::Browser)
public:
    using Processor::Browser::CreateIterator;
    // Over a computer object of the layer; null for any other item.
    std::unique_ptr<Processor::InterfaceIterator> CreateIterator(
        Processor::Interface* source) override;
    // Over the pits of an archive (opened first when it is not open); null
    // for an archive in the hidden zone, a file-level archive without a
    // reader, and an archive that does not open.
    std::unique_ptr<Processor::Browser::Iterator> IterateArchive(Tessarin::TsImageArchive& archive);
};

// The pits of an archive for the scripts and pages, walked forward from
// First: each move drops the cached pit, CurrentPit fetches it anew. Made
// by the archive state over its own pits browser; the archive must outlive
// it.
class ArchivePitsIterator : public Processor::InterfaceIterator {
public:
    ArchivePitsIterator(Tessarin::TsImageArchive& archive,
                        const Processor::AutoRef<PitsBrowser>& browser)
        : archive_(archive), browser_(browser) {}

    // Back to the first pit (the archive is opened when it is not open).
    void First();
    void Next();
    bool IsValid() const;
    Processor::AutoRef<Processor::Interface> Current() override;
    Processor::AutoRef<ArchivePit> CurrentPit();

    void StepBack() override {}
    void StepForward() override { Next(); }
    bool HasCurrent() const override { return IsValid(); }

private:
    Tessarin::TsImageArchive& archive_;
    Processor::AutoRef<PitsBrowser> browser_;
    std::unique_ptr<Processor::Browser::Iterator> inner_;
    Processor::AutoRef<ArchivePit> pit_;
};

}  // namespace DaProcessor
