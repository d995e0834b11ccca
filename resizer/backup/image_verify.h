// Verification: proves that an archive can be restored without writing
// anything. Every stored chunk of every image stream and disk stream is
// read once and decoded, and the chunk maps and the relations between the
// chunks are checked.
//
// Rules:
// - The archive is read from its end towards its start: streams by
//   descending tail position, and the chunks that lie above the next lower
//   tail in passes that each stay inside the volumes the medium has at hand
//   ("GVBN"), ascending within a pass. Every pass reads at least the highest
//   pending chunk, so a medium whose answer lies above it cannot stall the
//   sweep.
// - Chunks of several streams at the same position and size with the same
//   geometry are the same chunk and are read once; any other overlap, and
//   any chunk outside the archive or reaching into its own stream's tail, is
//   "Image corrupted".
// - Chunks are decoded on one worker per processor with about 4 MiB of
//   chunks in flight; a chunk that does not decode to exactly the length its
//   bitmap (or record count) announces is "Image corrupted".
// - An archive the reader opened at an earlier end than its file's (a cut
//   file, an interrupted backup) fails with "Image corrupted" naming the
//   images that remain, once those were checked: bytes of it were ignored.
// - A set cancel flag ends it with "Operation canceled by user" before the
//   next chunk is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "processor/error.h"
#include "resizer/format_parameters.h"

namespace resizer {

class BackupImageReaderImp;

// Returns success or the first failure (resizer errors).
Common::Error CheckImages(BackupImageReaderImp& reader, const std::atomic<uint8_t>* cancel,
                          const ProgressFunction& progress);

// A chunk waiting to be read: where its stored form lies, and its stream.
struct PendingChunk {
    uint64_t position = 0;
    uint32_t size = 0;
    uint32_t stream = 0;  // index into the verifier's stream records
};

// Sorts chunks by position and drops the second of two chunks with the same
// position and size whose streams have the same geometry (same_geometry
// tells); any other overlap raises "Image corrupted".
void MergePendingChunks(std::vector<PendingChunk>& chunks,
                        const std::function<bool(uint32_t, uint32_t)>& same_geometry);

}  // namespace resizer
