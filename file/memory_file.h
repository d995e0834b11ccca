// Files held in memory: a readable, writable, seekable stream over one
// growable byte string, at most 1 GiB long. Code that produces bytes hands
// them to any consumer of the file interfaces without a file system.
#pragma once

#include <cstdint>

#include "file/file_object.h"

// The largest size of a memory file; writes are cut there.
constexpr uint64_t kMemoryFileLimit = 0x40000000;

// A new empty memory file at position 0, owned by the caller.
rio_file* create_memory_file();
