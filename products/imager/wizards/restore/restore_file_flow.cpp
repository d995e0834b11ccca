/*
 * Decides which page follows in a file-level restore and translates the overwrite choice, from its
 * arguments alone, keeping no state.
 */
#include "products/imager/wizards/restore/restore_file_flow.h"

#include "processor/backup/file_archive.h"

namespace RestoreFileFlow {

// An answer can itself be a decision point, to be asked again: for the original place 3028 gives
// 3030, then 3032, then 3033, passing over the folder page. Any choice but 0 counts as the
// original place.
int32_t next(int32_t id, uint32_t destinationChoice) {
    const bool newPlace = destinationChoice == kNewPlace;
    switch (id) {
        case kAfterDestination:
            return newPlace ? kFolder : kAfterFolder;
        case kAfterFolder:
            return newPlace ? kNewPlaceContents : kAfterNewPlaceContents;
        case kAfterNewPlaceContents:
            return newPlace ? kAfterContents : kOriginalPlaceContents;
        case kAfterContents:
            return kOptions;
        case kBeforeMode:
            return kMode;
        default:
            return 0;
    }
}

uint32_t operationOverwriteMode(uint32_t pageChoice) {
    namespace M = DaProcessor::OverwriteMode;
    switch (pageChoice) {
        case 0:
            return uint32_t(M::Always);
        case 1:
            return uint32_t(M::Older);
        default:
            // A value the page never sets reads there as "do not
            // overwrite": nothing existing is lost for it.
            return uint32_t(M::Never);
    }
}

}  // namespace RestoreFileFlow
