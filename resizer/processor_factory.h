// The processor table indexed by file-system type number, and how a
// volume's processor is found, opened, prepared and rebuilt.
//
// The table is filled by explicit registration at start (a program handles
// only the types it registered; elsewhere such volumes are handled sector
// by sector) and read without a lock afterwards.
//
// Detection: only InvalidFileSystem moves the search on to the next type;
// any other error, above all ErrorInSuperblock stamped with the type whose
// superblock was rejected, ends it.
#pragma once

#include <cstdint>
#include <memory>

#include "resizer/fs_processor.h"

namespace resizer {

using ProcessorFactory = std::unique_ptr<FSProcessor> (*)();

class ResizerFactoryTable {
public:
    // Stores the factory of a type (0 to 11; others are refused with an
    // internal error) and answers the one held before.
    static ProcessorFactory Set(uint32_t type, ProcessorFactory factory);
    // Null when the type is out of range or not registered.
    static ProcessorFactory Get(uint32_t type);
};

// A new processor of the type; an unregistered or out-of-range number is
// InvalidFileSystem ("Invalid format").
std::unique_ptr<FSProcessor> CreateProcessor(uint32_t type);

// Creates, places on the description's disk, sector size, first sector,
// partition size, cancel flag and marked sectors, and reads the
// superblock. A partition size of 0 is "Invalid partition size".
std::unique_ptr<FSProcessor> OpenProcessor(const VolumeInfo& description, uint32_t type);

// The recorded type first, then every registered type the mask allows in
// increasing order; the whole-volume processor when nothing was recorded
// and nothing opens.
std::unique_ptr<FSProcessor> DetectProcessor(const VolumeInfo& description);

// What an operation needs of the processor of an existing volume.
struct SourceRequest {
    // The operation copies sector by sector (target type 0): the source is
    // the whole-volume processor loaded from the description.
    bool sectorBySector = false;
    // An output description is filled.
    bool describe = false;
    // Describing is all the operation does: a rejected superblock stamps
    // its type into the output.
    bool describeOnly = false;
    bool readControlStructures = false;
    // 1 image (used bitmap only), 2 pass-through, 4 image stream read back.
    uint32_t mode = 0;
    // The volume is read through a live snapshot.
    bool underSnapshot = false;
};

// The source processor of an operation. The output's described flag is
// set only when its counts come from a full read: a read of the control
// structures without mode bit 1, PrepareSnapshot, or a recorded full
// description of the same type.
std::unique_ptr<FSProcessor> PrepareSource(const SourceRequest& request,
                                           const VolumeInfo& description, VolumeInfo* output);

// A processor from a recorded description without reading the volume: the
// whole-volume processor when targetType is 0, else the recorded type. A
// copy from a description that carries an error is "Resize impossible".
// place: put on the description's disk, sector size, first sector, size
// and cancel flag (no progress, no marked sectors).
std::unique_ptr<FSProcessor> RebuildProcessor(const VolumeInfo& description, uint32_t targetType,
                                              bool copies, bool place);

}  // namespace resizer
