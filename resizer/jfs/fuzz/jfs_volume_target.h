// The JFS superblock, block map and inode map parsing over a volume whose
// first bytes are the input (zeros beyond it); shared by the fuzzer and
// the unit test that replays its seeds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer::Fuzz {

int JfsVolume(const uint8_t* data, size_t size);

// The journal replay over a fresh 16 MiB aggregate left mounted whose log
// pages from page 2 on are the input: the walk in memory (which must not
// write) and the replay onto the volume.
int JfsLog(const uint8_t* data, size_t size);

}  // namespace resizer::Fuzz
