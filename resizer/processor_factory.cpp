/*
 * Turns a volume description into a processor that has accepted the volume, using a table with one
 * creating function per type number. CreateProcessor takes an entry from the table, OpenProcessor
 * places the new processor and has it read the superblock, and DetectProcessor repeats that over
 * candidate types, with InvalidFileSystem as its signal to go on. PrepareSource adds the reads and
 * the output description an operation asks for, while RebuildProcessor fills a processor from
 * recorded values alone. The table must be filled before the first volume is opened.
 */
#include "resizer/processor_factory.h"

#include <algorithm>
#include <atomic>

namespace resizer {

namespace {

// Filled at start and read without a lock afterwards; atomic entries keep a
// late registration race-free all the same.
std::atomic<ProcessorFactory> g_table[kFsTypeCount] = {};

// Types 1 to 11 may be tried by detection.
constexpr uint32_t kDetectableTypes = 0xFFEu;

}  // namespace

// A null factory removes the entry, and the answer lets a caller put the old one back later.
ProcessorFactory ResizerFactoryTable::Set(uint32_t type, ProcessorFactory factory) {
    if (type >= kFsTypeCount) RaiseInternal(COMMON_HERE, "Internal error: unknown FS type");
    return g_table[type].exchange(factory, std::memory_order_acq_rel);
}

ProcessorFactory ResizerFactoryTable::Get(uint32_t type) {
    return type < kFsTypeCount ? g_table[type].load(std::memory_order_acquire) : nullptr;
}

std::unique_ptr<FSProcessor> CreateProcessor(uint32_t type) {
    ProcessorFactory factory = ResizerFactoryTable::Get(type);
    // An unregistered type raises the same exception as a foreign superblock, so detection steps
    // over it.
    if (!factory) throw InvalidFileSystem();
    std::unique_ptr<FSProcessor> p = factory();
    if (!p) throw NotEnoughMemory();
    return p;
}

std::unique_ptr<FSProcessor> OpenProcessor(const VolumeInfo& d, uint32_t type) {
    if (d.partitionSectors == 0) Raise(COMMON_HERE, Err::InvalidPartitionSize);
    std::unique_ptr<FSProcessor> p = CreateProcessor(type);
    p->SetPlacement(d.disk, d.sectorSize, d.firstSector, d.partitionSectors, d.cancelFlag, nullptr,
                    d.markedSectors);
    try {
        p->ReadSuperblock();
    } catch (ErrorInSuperblock& e) {
        // The exception is caught by non-const reference and rethrown with a bare throw, so the
        // caller gets this same object with the type and label filled in.
        e.type = type;
        std::copy(p->Label(), p->Label() + e.label.size(), e.label.begin());
        throw;
    }
    return p;
}

std::unique_ptr<FSProcessor> DetectProcessor(const VolumeInfo& d) {
    const uint32_t recorded = d.type;
    uint32_t candidates = d.allowedTypes & kDetectableTypes;
    if (candidates == 0) return OpenProcessor(d, recorded);
    // The recorded type gets its own attempt first, so it leaves the mask. With allowed types
    // 0x680 (7, 9, 10) and 7 recorded, 0x600 remains; if 10 is not registered, the loop below
    // leaves 0x200. The test against 32 keeps the shift defined.
    if (recorded < 32) candidates &= ~(1u << recorded);
    for (uint32_t t = 1; t < kFsTypeCount; ++t)
        if (!ResizerFactoryTable::Get(t)) candidates &= ~(1u << t);
    if (candidates == 0) return OpenProcessor(d, recorded);
    if (recorded != kFsNone) {
        try {
            return OpenProcessor(d, recorded);
        } catch (const InvalidFileSystem&) {
        }
    }
    for (uint32_t t = 1; t < kFsTypeCount; ++t) {
        if (!(candidates & (1u << t))) continue;
        try {
            return OpenProcessor(d, t);
        } catch (const InvalidFileSystem&) {
        }
    }
    // A volume recorded with a file system is refused here instead of falling back to type 0.
    if (recorded != kFsNone) throw InvalidFileSystem();
    return OpenProcessor(d, kFsNone);
}

std::unique_ptr<FSProcessor> PrepareSource(const SourceRequest& request, const VolumeInfo& d,
                                           VolumeInfo* output) {
    std::unique_ptr<FSProcessor> p;
    if (request.sectorBySector) {
        p = OpenProcessor(d, kFsNone);
        p->SetVolumeInfo(d);
    } else {
        try {
            p = DetectProcessor(d);
        } catch (const ErrorInSuperblock& e) {
            if (request.describeOnly && output) {
                output->type = e.type;
                std::copy(e.label.begin(), e.label.end(), output->label);
            }
            throw;
        }
    }
    // Recorded counts are reused only when they are complete and belong to the type that was
    // really found.
    const bool same_type = d.described && d.type == p->GetType();
    // Filled before the reads below, so the output already holds a description if one of them
    // throws.
    if (request.describe && output) {
        if (same_type)
            output->Assign(d);
        else
            p->GetVolumeInfo(*output);
    }
    bool full = false;
    if (request.readControlStructures) {
        p->ReadControlStructures(request.mode, same_type ? &d : nullptr);
        // The quick read for an image does not count what a description
        // holds; only a full read does.
        full = (request.mode & 1) == 0;
    }
    if (request.underSnapshot) {
        p->PrepareSnapshot();
        full = true;
    }
    if (request.describe && output) {
        p->GetVolumeInfo(*output);
        if (full || same_type) output->described = true;
    }
    return p;
}

std::unique_ptr<FSProcessor> RebuildProcessor(const VolumeInfo& d, uint32_t targetType, bool copies,
                                              bool place) {
    if (copies && d.error) Raise(COMMON_HERE, Err::ResizeImpossible);
    // A nonzero targetType only selects the recorded type; its own value is not used.
    std::unique_ptr<FSProcessor> p = CreateProcessor(targetType == kFsNone ? kFsNone : d.type);
    if (place)
        p->SetPlacement(d.disk, d.sectorSize, d.firstSector, d.partitionSectors, d.cancelFlag,
                        nullptr, nullptr);
    p->SetVolumeInfo(d);
    return p;
}

}  // namespace resizer
