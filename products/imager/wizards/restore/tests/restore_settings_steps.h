// The restored partition's type, file-system and size pages walked past
// with their defaults: the step the cases of every restore stage take
// between the target page and the next-selection page.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "products/imager/wizards/restore/fxq_restore_subwizard.h"

namespace RestoreSteps {

inline bool IsSettingsPage(int32_t id) {
    return id == FXQRestorePageId::PartitionType || id == FXQRestorePageId::PartitionFileSystem ||
           id == FXQRestorePageId::PartitionSize;
}

// On past the settings pages with `next`; the ids of the pages passed. A
// page that stays (a refusal) ends the walk.
inline std::vector<int32_t> PastSettingsPages(FXQRestoreImageWizard* w,
                                              const std::function<void()>& next) {
    std::vector<int32_t> passed;
    for (int32_t guard = 0; guard < 3; ++guard) {
        const int32_t id = w->getCurrentPageId();
        if (!IsSettingsPage(id)) break;
        passed.push_back(id);
        next();
        if (w->getCurrentPageId() == id) break;
    }
    return passed;
}

// Back with `back`, and on back past the settings pages, to the page
// before them.
inline void BackPastSettingsPages(FXQRestoreImageWizard* w, const std::function<void()>& back) {
    back();
    for (int32_t guard = 0; guard < 3 && IsSettingsPage(w->getCurrentPageId()); ++guard) back();
}

}  // namespace RestoreSteps
