// The pits of a file-level archive as browser items of the pit lists: each
// a DaProcessor::ArchivePit (number, comment, time in seconds, identifier,
// kind), walked oldest first. A pit that the archive cannot give is
// skipped, and the walk goes on with the next.
#pragma once

#include <memory>

#include "archive/essence.h"
#include "processor/browser.h"

namespace DaProcessor {

// Over the essence, which must outlive the iterator.
std::unique_ptr<Processor::Browser::Iterator> CreateFileArchivePitIterator(
    ::Archive::Essence& essence);

// The kind at the pit interface of a stored pit kind (stored 2 full, 0
// incremental, 1 differential; -1 for any other).
int PitKindOfStored(uint32_t stored);

}  // namespace DaProcessor
