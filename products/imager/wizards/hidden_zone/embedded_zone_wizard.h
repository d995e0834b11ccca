// Fills the create-image wizard's page 1003 with the hidden-zone
// subwizard (options 0x101: embedded, no summary of its own): the backup
// wizard's frame shows its pages, leaving them plans the zone, and the
// backup's batch writes the zone first, through the subwizard's own run.
#pragma once

// Puts the subwizard into the create-image wizard's slot, and lets a
// hidden-zone location made before its zone find that zone when it writes.
void InstallEmbeddedZoneWizard();
