/*
 * Walks the pits of an open essence and presents each as a browser item. The iterator keeps a
 * position, and PitImpl::Load turns it into an item, moving the position past pits that cannot be
 * read. An item copies the pit's values when it is made, but keeps a pointer to the essence for
 * cloning, so items as well as the iterator depend on the essence staying alive.
 */
#include "processor/backup/file_imager/file_pit_iterator.h"

#include <cstring>

#include "processor/backup/file_archive.h"
#include "processor/backup/pits.h"

namespace DaProcessor {

using Processor::AutoRef;

// The unknown result is negative, and callers test for that before they convert the kind to an
// unsigned value.
int PitKindOfStored(uint32_t stored) {
    switch (stored) {
        case 2:
            return FilePitKind::Full;
        case 0:
            return FilePitKind::Incremental;
        case 1:
            return FilePitKind::Differential;
        default:
            return FilePitKind::Unknown;
    }
}

namespace {

// One pit: compared by its number, as every archive pit item is.
class PitImpl final : public PitRegular {
public:
    // Loads the pit at index or, when the essence cannot give it, the next
    // one it can; index moves along. Null when none is left.
    static AutoRef<Processor::BrowserItem> Load(::Archive::Essence& essence, uint32_t& index) {
        uint32_t count = 0;
        if (essence.PitCount(count)) return {};
        for (; index < count; ++index) {
            ::Archive::Pit* pit = nullptr;
            // With 4 pits of which index 1 cannot be read, a call with index 1 returns the pit at
            // index 2 and leaves index at 2, so the item keeps its true number, 3.
            if (essence.GetPit(index, pit) || !pit) continue;
            return AutoRef<Processor::BrowserItem>(new PitImpl(essence, index, *pit));
        }
        return {};
    }

    AutoRef<Processor::Interface> QueryInterfaceExact(uint32_t id,
                                                      const Processor::MetaClass* exact) override {
        // The pit and text interfaces are answered by the values object; the rest goes to the base
        // item.
        if (id == ArchivePit::kInterfaceId || id == Processor::TextInterface::kInterfaceId)
            return values_->QueryInterfaceExact(id, exact);
        return PitRegular::QueryInterfaceExact(id, exact);
    }
    AutoRef<Processor::BrowserItem> Clone() override {
        // A copy, because Load advances the index it is given.
        uint32_t index = index_;
        return Load(*essence_, index);
    }

private:
    PitImpl(::Archive::Essence& essence, uint32_t index, ::Archive::Pit& pit)
        : PitRegular(0, int32_t(index + 1)), essence_(&essence), index_(index) {
        uint8_t id[16];
        pit.GetIdentifier(id);
        const int kind = PitKindOfStored(pit.GetBackupKind());
        const std::u16string& comment = pit.GetComment();
        // The stored time is in milliseconds and the item's in seconds: 5999 becomes 5. An unknown
        // kind is shown as incremental.
        values_ = AutoRef<ArchivePit>(
            new ArchivePitImpl(int32_t(index + 1), int64_t(pit.GetCreationTime() / 1000),
                               kind < 0 ? PitKind::kIncremental : uint32_t(kind), id,
                               Processor::String(comment.c_str())));
    }

    ::Archive::Essence* essence_;
    uint32_t index_;
    AutoRef<ArchivePit> values_;
};

class FileArchivePitIterator final : public Processor::Browser::Iterator {
public:
    // Loads at once, so that HasCurrent is right before the first step.
    explicit FileArchivePitIterator(::Archive::Essence& essence) : essence_(essence) { Load(); }
    void StepBack() override {}
    void StepForward() override {
        // Moves off the pit just shown, or Load would return it again. At the end there is no
        // current item and the position stays put.
        if (current_) ++position_;
        Load();
    }
    bool HasCurrent() const override { return static_cast<bool>(current_); }
    AutoRef<Processor::BrowserItem> CurrentBrowserItem() override { return current_; }

private:
    void Load() { current_ = PitImpl::Load(essence_, position_); }

    ::Archive::Essence& essence_;
    uint32_t position_ = 0;
    AutoRef<Processor::BrowserItem> current_;
};

}  // namespace

std::unique_ptr<Processor::Browser::Iterator> CreateFileArchivePitIterator(
    ::Archive::Essence& essence) {
    return std::make_unique<FileArchivePitIterator>(essence);
}

}  // namespace DaProcessor
