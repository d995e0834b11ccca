// The image engine's partition processor: the layer's requests (estimate,
// create, change, merge, label) run through the file-system operation
// driver. A record without a disk is placed on the disk-model disk its
// disk id names; an estimate needs no disk and touches none. The estimate
// of a copy out of an archive partition is the archive image's: the size
// its restore writes.
#pragma once

#include "processor/diskadm/da_context.h"

namespace DaProcessor {

class EnginePartitionProcessor final : public PartitionProcessor {
public:
    // The target record gets what the driver found or built (its disk,
    // place and id stay); estimates answer size (the planned file-system
    // size) and keep_data (true when the source's data comes along).
    Common::Error Run(ProcessorRequest& request) override;
};

// Fills the layer's slot with the one engine processor (idempotent).
void InstallEnginePartitionProcessor();

}  // namespace DaProcessor
