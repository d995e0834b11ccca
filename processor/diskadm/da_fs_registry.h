// The registry the administration layer asks about file systems, answered
// by the file-system processors: serial lengths, free-space support, the
// file system a partition type suggests, and the analysis of a region
// through processor detection. da_init installs it when no other registry
// fills the slot, and its start registers the whole-volume processor.
#pragma once

#include "processor/diskadm/da_fs_state.h"

namespace DaProcessor {

class ResizerRegistry final : public FsProcessorRegistry {
public:
    uint32_t SerialWords(uint32_t fs_code) const override;
    bool ReportsFree(uint32_t fs_code) const override;
    uint32_t CodeForType(uint8_t partition_type) const override;
    // Registers the whole-volume processor (type 0).
    void Register() override;
    // Detection from the suggested type (when this program handles it)
    // and every registered type, then a full read of the control
    // structures. A failure is kept in the description's error with its
    // allowed-type mask and described flag cleared; a cancelled analysis
    // leaves the description as it was.
    bool Analyze(PartitionParameters& description, const std::atomic<uint8_t>* cancel) override;
};

// The process's registry.
ResizerRegistry& TheResizerRegistry();

}  // namespace DaProcessor
