// The activation operation the hidden-zone wizards put into their commit:
// its description and flags by what the person chose, and the password it
// writes. Only a new zone or a password change takes the typed password,
// question and answer; every other activation keeps what the zone holds
// (the keep marker), so an activation never clears a zone's protection.
#pragma once

#include <cstdint>

#include "processor/string.h"
#include "recovery/activation/activate_operation.h"

struct ZoneActivationChoice {
    bool change_password = false;
    bool oem = false;
    bool do_not_activate = false;
    // The wizard creates the zone on the way.
    bool creating = false;
    // The recovery files are on a boot medium.
    bool files_on_medium = false;
    // The texts of the new-password page (empty when it was not shown).
    Processor::String password, question, answer;
};

struct ZoneActivationPlan {
    Processor::String description;
    uint32_t flags = 0;
    bool keep_password = false;
};

ZoneActivationPlan PlanZoneActivation(const ZoneActivationChoice& choice);
// The operation filled as planned.
Processor::AutoRef<Recovery::ActivateQLZOperation> BuildZoneActivation(
    const ZoneActivationChoice& choice, Processor::String* description = nullptr);
