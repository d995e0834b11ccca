// The hidden-zone wizards' queries of the zone itself: the first hidden
// backup partition of the current computer (service partitions are not
// zones), its password, secret question and answer as its info file holds
// them. Without a zone there is nothing to protect: every password and
// answer is accepted and the question is empty. A zone whose info file
// cannot be read refuses every password (the places' rule).
#pragma once

#include "processor/backup/places.h"
#include "processor/string.h"

// The zone (empty when there is none); the caller's selection survives.
Processor::AutoRef<DaProcessor::BackupPlaceItem> FindHiddenZone();

bool HiddenZoneAcceptsPassword(const Processor::String& password);
// An empty answer is never accepted by a zone.
bool HiddenZoneAcceptsAnswer(const Processor::String& answer);
Processor::String HiddenZoneQuestion();
// Whether the zone asks for a password (an empty one is refused).
bool HiddenZoneIsProtected();
