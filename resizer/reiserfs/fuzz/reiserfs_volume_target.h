// The ReiserFS superblock, journal view, bitmap and tree parsing over a
// volume whose bytes from the superblock on are the input (zeros around
// it); shared by the fuzzer and the unit test that replays its seeds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer::Fuzz {

int ReiserfsVolume(const uint8_t* data, size_t size);

}  // namespace resizer::Fuzz
