/*
 * Keeps one process-wide factory behind a mutex and calls it to make a host's embedded wizard.
 */
#include "products/imager/wizards/backup/fxq_embedded_zone_wizard.h"

#include <mutex>

namespace {

std::mutex g_mutex;
EmbeddedZoneWizardFactory g_factory;

}  // namespace

void SetEmbeddedZoneWizardFactory(EmbeddedZoneWizardFactory factory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_factory = std::move(factory);
}

std::unique_ptr<FXQEmbeddedZoneWizard> MakeEmbeddedZoneWizard(FXQWizardDialog* host) {
    EmbeddedZoneWizardFactory factory;
    {
        // Only the copy is locked, so a running factory may itself set the slot.
        std::lock_guard<std::mutex> lock(g_mutex);
        factory = g_factory;
    }
    return factory ? factory(host) : nullptr;
}
