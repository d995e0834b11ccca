/*
 * Each query walks the places afresh and asks the zone it finds, so nothing is cached between
 * calls and a zone made or removed meanwhile is noticed.
 */
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"

#include "processor/diskadm/da_selection.h"

using DaProcessor::BackupPlaceItem;
using Processor::AutoRef;
using Processor::String;

AutoRef<BackupPlaceItem> FindHiddenZone() {
    // Declared first, so it is destroyed last, after the iterator and the browser.
    DaProcessor::SelectionSaver saved;
    DaProcessor::PlaceBrowser browser;
    std::unique_ptr<Processor::Browser::Iterator> it = browser.IteratePlaces();
    for (; it && it->HasCurrent(); it->StepForward()) {
        AutoRef<Processor::BrowserItem> item = it->CurrentBrowserItem();
        AutoRef<BackupPlaceItem> place = Processor::QueryFrom<BackupPlaceItem>(item.Get());
        if (!place || place->Kind() != BackupPlaceItem::kPartition) continue;
        if (!place->IsServicePartition()) return place->ClonePlace();
    }
    return {};
}

bool HiddenZoneAcceptsPassword(const String& password) {
    AutoRef<BackupPlaceItem> zone = FindHiddenZone();
    return !zone || zone->CheckPlacePassword(password);
}

bool HiddenZoneAcceptsAnswer(const String& answer) {
    AutoRef<BackupPlaceItem> zone = FindHiddenZone();
    if (!zone) return true;
    // An empty answer is refused here, before the zone is asked.
    return !answer.isEmpty() && zone->CheckPasswordAnswer(answer);
}

String HiddenZoneQuestion() {
    AutoRef<BackupPlaceItem> zone = FindHiddenZone();
    return zone ? zone->GetPasswordQuestion() : String();
}

bool HiddenZoneIsProtected() {
    AutoRef<BackupPlaceItem> zone = FindHiddenZone();
    // Protection is inferred by trying the empty password, so a zone whose info file cannot be
    // read counts as protected too.
    return zone && !zone->CheckPlacePassword(String());
}
