// The slot of the create-image wizard's page 1003: the hidden-zone
// subwizard embedded in the backup wizard, so that a backup into a
// Lockzone that does not exist yet makes the zone on the way. The backup
// wizards know only this interface; the hidden-zone wizards, a layer
// above, fill the slot with their subwizard.
//
// Rules:
// - Nothing is planned while the embedded pages are walked: leaving the
//   page forwards plans the zone in the layer's journal, going back into or
//   behind the page takes the plan back, so the journal holds it at most
//   once and only while the backup's later pages are shown.
// - Nothing is written before the backup runs: the step is the first
//   statement of the backup's batch, it writes the planned layout and the
//   zone's settings, and the backup behind it finds the new zone.
// - An empty slot makes no page: the person is told the zone cannot be
//   made here and stays on the location page.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "processor/batch/batch.h"

class FXQWizardDialog;
class FXString;

class FXQEmbeddedZoneWizard {
public:
    virtual ~FXQEmbeddedZoneWizard() = default;
    // The nested wizard shown as the page (owned by the host window).
    virtual FXQWizardDialog* dialog() = 0;
    virtual FXString title() = 0;
    // The planned operation as the summary lists it: its name, then one
    // line for each of its details (empty without a plan).
    virtual std::vector<FXString> summary() = 0;
    // Leaving the page forwards: the zone planned; false (the person was
    // told) when it cannot be.
    virtual bool proceed() = 0;
    // Going back into or behind the page: the plan taken back.
    virtual void takeBack() = 0;
    // Whether a plan is in the journal.
    virtual bool prepared() = 0;
    // The statement the backup's batch runs first: the plan to the disks,
    // then the zone's settings; empty without a plan.
    virtual Processor::AutoRef<Processor::Operation> runStep() = 0;
};

// Makes the embedded wizard over the host wizard (its frame and buttons).
using EmbeddedZoneWizardFactory =
    std::function<std::unique_ptr<FXQEmbeddedZoneWizard>(FXQWizardDialog*)>;
void SetEmbeddedZoneWizardFactory(EmbeddedZoneWizardFactory factory);
// Null while the slot is empty.
std::unique_ptr<FXQEmbeddedZoneWizard> MakeEmbeddedZoneWizard(FXQWizardDialog* host);
