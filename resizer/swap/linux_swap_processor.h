// The Linux swap processor (type 11): recognises swap areas of both
// on-disk versions, describes them, and recreates them on a target of any
// size.
//
// Rules:
// - A swap area holds nothing worth keeping: an image stores only its
//   header page, and a copy or resize writes a fresh version-1 header sized
//   for the target instead of moving pages.
// - A block is one 4096-byte page; sector sizes that do not divide 4096 are
//   not swap.
// - Signature, version and bad-page list problems say "not swap" so that
//   detection goes on; only a version-1 header with a newer version number
//   stops detection ("Unsupported FS version").
#pragma once

#include <cstdint>

#include "resizer/fs_processor.h"

namespace resizer {

class LinuxSwapProcessor final : public FSProcessor {
public:
    static constexpr uint32_t kPageSize = 4096;
    // The largest area the version-1 header is sized for.
    static constexpr uint64_t kMaxPages = 0xFFFFFF;
    // The largest bad-page list that fits the header page.
    static constexpr uint32_t kMaxBadPages = 637;
    // Pages of a version-0 bitmap that are examined.
    static constexpr uint32_t kVersion0Pages = 32687;

    LinuxSwapProcessor();

    uint32_t GetType() const override { return kFsLinuxSwap; }
    uint64_t ReadSuperblock() override;
    void ReadControlStructures(uint32_t, const VolumeInfo*) override {}
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    // Writes a new header for the target; no page of the source is copied.
    void Resize(FSProcessor& source) override;
    // Writes the version-1 header page only.
    void Format() override;
    // Only the header page is stored.
    void GetBitmap(Bitmap& used) override;
};

void RegisterLinuxSwapProcessor();

}  // namespace resizer
