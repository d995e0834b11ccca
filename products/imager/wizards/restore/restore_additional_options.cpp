/*
 * Sets the first values of the restore's options and keeps pointers to the wizard's words.
 */
#include "products/imager/wizards/restore/restore_additional_options.h"

RestoreAdditionalOptions::RestoreAdditionalOptions() {
    settings_.currentTime = 1;
    settings_.validate = 0;
    settings_.linked = nullptr;
}

RestoreAdditionalOptions::~RestoreAdditionalOptions() = default;

void RestoreAdditionalOptions::linkWords(const uint32_t* hideTimeOption,
                                         const uint32_t* secondValue) {
    // offersTimeOption reads the word at each call, so it must outlive this object.
    settings_.linked = hideTimeOption;
    secondValue_ = secondValue;
}
