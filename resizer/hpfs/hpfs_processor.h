// The HPFS processor (type 8): recognises an HPFS volume from its boot
// sector, superblock and spare block, and describes it (size, label,
// serial number, bad sectors) so that it is shown and recorded with its
// real type.
//
// It reads no allocation structures: reading control structures, planning,
// copying, formatting and the used-block bitmap all fail, and the callers
// fall back to the whole-volume processor, which copies the volume sector
// by sector and, the recorded type being HPFS, rewrites the boot sector's
// geometry and hidden-sector fields for the new place.
//
// Nothing here writes to a volume.
#pragma once

#include <cstdint>

#include "resizer/fs_processor.h"

namespace resizer {

class HPFSProcessor final : public FSProcessor {
public:
    HPFSProcessor() = default;

    uint32_t GetType() const override { return kFsHPFS; }
    uint64_t ReadSuperblock() override;
    // ErrorInSuperblock "Unsupported filesystem".
    void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) override;
    // "Format impossible".
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    void Resize(FSProcessor& source) override;
    void Format() override;
    void GetBitmap(Bitmap& used) override;
};

void RegisterHPFSProcessor();

}  // namespace resizer
