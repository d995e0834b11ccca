#include "recovery/flitback/flitback_archive.h"

#include <cstring>

#include "processor/backup/archive_state.h"
#include "processor/backup/places.h"
#include "processor/backup/servpart/qlz_store.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"

namespace Flitback {

using Processor::AutoRef;
using Processor::String;

String ArchiveNameOf(const String& file) {
    const int32_t at = file.indexOf(char16_t(u'\\'));
    return at < 0 ? file : String(file.tempSubString(at + 1));
}

FlitbackArchive::FlitbackArchive() = default;

FlitbackArchive::~FlitbackArchive() {
    reader_ = nullptr;
    DaProcessor::SelectionSaver caller;
    if (archive_) archive_->Close();
}

uint32_t FlitbackArchive::Open(const String& file, int32_t index) {
    if (reader_) return ArchiveResult::kOpened;
    // Opening attaches the archive as a computer of the layer; the caller's
    // selection (its computer above all) stays as it was.
    DaProcessor::SelectionSaver caller;
    AutoRef<DaProcessor::BackupPlaceItem> place = DaProcessor::BackupPlaceItem::GetFirstPlace(0);
    if (!place) return ArchiveResult::kNoHolder;
    {
        DaProcessor::SelectionSaver saved;
        if (place->SelectPlace()) {
            holder_ = uint32_t(da_get_param(DaParam::kId));
            machine_ = da_get_param(DaParam::kComputer);
        }
    }
    if (!holder_) return ArchiveResult::kNoHolder;
    archive_ = std::make_unique<Tessarin::TsImageArchive>();
    // The location holds the place for as long as it reads from it.
    std::shared_ptr<DaProcessor::BackupPlace> shared(
        place.Raw(), [keep = place](DaProcessor::BackupPlace*) mutable { keep = nullptr; });
    if (!archive_->OpenHiddenZone(shared)) return ArchiveResult::kNoLocation;
    std::unique_ptr<rio_dir> directory = place->LocalDirectory();
    if (!directory) return ArchiveResult::kNoDirectory;

    const String name = ArchiveNameOf(file);
    DaProcessor::PitList pits;
    DaProcessor::ListPits(directory.get(), DaProcessor::kPlaceImageArchive, pits);
    bool matched = false;
    int32_t number = 0;  // of the pits of that archive so far
    for (const DaProcessor::PitRecord& pit : pits) {
        if (String(pit.fileName) != name || ++number != index) continue;
        std::memcpy(pit_id_, pit.id, sizeof pit_id_);
        pit_word_ = pit.type;
        matched = true;
        break;
    }
    directory.reset();
    if (!matched || !archive_->SelectPit(pit_id_)) return ArchiveResult::kNoArchive;
    if (archive_->OpenForReading() != DaProcessor::kOpened) return ArchiveResult::kNoArchive;
    if (archive_->GetOpenState() != 0) return ArchiveResult::kOpenCheck;
    reader_ = archive_->CurrentImageReader();
    return reader_ ? ArchiveResult::kOpened : ArchiveResult::kNoImageReader;
}

}  // namespace Flitback
