#include "products/imager/wizards/restore/restore_hardshift_flow.h"

namespace RestoreHardshiftFlow {

int32_t afterItems(bool fileArchive, bool windowsAmongSources, int32_t& useHardshift) {
    if (fileArchive || !windowsAmongSources) {
        useHardshift = 0;
        return kAfterChoice;
    }
    return kHardshiftChoice;
}

int32_t afterChoice(int32_t useHardshift) {
    return useHardshift == 0 ? kAfterDrivers : kDrivers;
}

}  // namespace RestoreHardshiftFlow
