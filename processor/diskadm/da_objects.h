// The object view of the administration state: computers, archive
// computers, disks and the regions of a disk, each one object that knows
// how to select itself (through da_set_param) and answers from a snapshot
// read the first time one of its own interfaces is asked for.
//
// Sectors, positions and counts are 64-bit throughout, so that a disk of
// 2^32 sectors or more is counted and shown as it is.
//
// Reading never plans anything: selecting an object to fill it runs under a
// browse scope, so the command journal and its redo tail stay as they were.
#pragma once

#include <cstdint>
#include <set>

#include "processor/browser_item.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"

namespace DaProcessor {

using Processor::AutoRef;
using Processor::String;

// Type codes of the objects (TypeCode, IsTypeIn).
namespace HolderType {
constexpr uint32_t kComputer = 1;
constexpr uint32_t kDisk = 2;
constexpr uint32_t kDiskUnsupported = 3;
constexpr uint32_t kDiskDynamic = 4;
constexpr uint32_t kDiskEasyVolumes = 5;
constexpr uint32_t kDiskGpt = 6;
constexpr uint32_t kTable = 7;
constexpr uint32_t kDiskSpace = 8;
constexpr uint32_t kUnknownSpace = 9;
constexpr uint32_t kFreeSpace = 10;
constexpr uint32_t kPrimary = 11;
constexpr uint32_t kLogical = 12;
constexpr uint32_t kVolume = 13;
constexpr uint32_t kMbr = 14;
}  // namespace HolderType

// Relation codes.
namespace HolderRelation {
constexpr int32_t kUnrelated = 0;
constexpr int32_t kSame = 1;
constexpr int32_t kInside = 2;
}  // namespace HolderRelation

class BrowserItem : public Processor::BrowserItem {
    PROCESSOR_INTERFACE(BrowserItem, Processor::IID::DaBrowserItem, Processor::BrowserItem)
public:
    virtual bool Select() = 0;
    virtual bool IsSelected() = 0;
    virtual bool IdText(String& out) = 0;
    virtual bool HasChildren() = 0;
    virtual uint32_t TypeCode() = 0;
};

class Holder : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(Holder, Processor::IID::DaHolder)
public:
    virtual bool Select() = 0;
    virtual bool IsSelected() = 0;
    virtual bool IdText(String& out) = 0;
    virtual bool IsTypeIn(const std::set<uint32_t>& types) = 0;
    virtual bool UserWordIs3() = 0;
    virtual bool UserWordIs1() = 0;
    virtual bool UserWordIs2() = 0;
};

class Computer : public virtual Holder {
    PROCESSOR_INTERFACE(Computer, Processor::IID::DaComputer, Holder)
public:
    virtual uint32_t ComputerId() = 0;
};

class Archive : public virtual Computer {
    PROCESSOR_INTERFACE(Archive, Processor::IID::DaArchive, Computer)
public:
    virtual int32_t ArchivePoint() = 0;
};

class Disk : public virtual Holder {
    PROCESSOR_INTERFACE(Disk, Processor::IID::DaDisk, Holder)
public:
    virtual double SizeBytes() = 0;
    virtual uint32_t DiskId() = 0;
    virtual uint32_t DiskNumber() = 0;
    virtual uint64_t SectorCount() = 0;
    virtual uint32_t SectorSize() = 0;
    virtual int32_t SizeUnit() = 0;
    virtual uint32_t ComputerId() = 0;
    virtual bool IsInArchive() = 0;
    virtual bool IsDynamic() = 0;
    virtual bool IsEasyVolumes() = 0;
    virtual bool IsGpt() = 0;
    virtual bool IsUnsupported() = 0;
    virtual bool Lock() = 0;
    virtual bool LockPartitionStructure() = 0;
    virtual bool FindInterior(uint64_t sector) = 0;
    virtual bool UnlockPartitionStructure() = 0;
};

class DiskSpace : public virtual Holder {
    PROCESSOR_INTERFACE(DiskSpace, Processor::IID::DaDiskSpace, Holder)
public:
    virtual uint64_t FirstSector() = 0;
    virtual double SizeBytes() = 0;
    virtual uint32_t DiskId() = 0;
    virtual uint64_t SectorCount() = 0;
    virtual uint32_t SectorSize() = 0;
    virtual uint32_t UnsupportedCode() = 0;
    virtual bool IsReadWrite() = 0;
};

// Markers of the kind of a region.
class FreeSpace : public virtual DiskSpace {
    PROCESSOR_INTERFACE(FreeSpace, Processor::IID::DaFreeSpace, DiskSpace)
};
class Table : public virtual DiskSpace {
    PROCESSOR_INTERFACE(Table, Processor::IID::DaTable, DiskSpace)
};
class MBR : public virtual DiskSpace {
    PROCESSOR_INTERFACE(MBR, Processor::IID::DaMBR, DiskSpace)
};
class UnknownDiskSpace : public virtual DiskSpace {
    PROCESSOR_INTERFACE(UnknownDiskSpace, Processor::IID::DaUnknownDiskSpace, DiskSpace)
};

}  // namespace DaProcessor

namespace DaProcessor {

class Partition : public virtual DiskSpace {
    PROCESSOR_INTERFACE(Partition, Processor::IID::DaPartition, DiskSpace)
public:
    virtual uint64_t FreeSectors() = 0;
    virtual double FreeBytes() = 0;
    virtual uint32_t FileSystem() = 0;
    virtual uint32_t FileSystemError() = 0;
    virtual uint32_t PartitionId() = 0;
    virtual String Label() = 0;
    virtual String Path() = 0;
    virtual uint8_t Letter() = 0;
    virtual uint16_t LetterScheme2() = 0;
    virtual uint16_t LetterScheme3() = 0;
    virtual uint32_t HolderNumber() = 0;
    virtual uint32_t Number() = 0;
    virtual uint8_t PartitionType() = 0;
    virtual bool CanMount() = 0;
    virtual bool CanSetLetter() = 0;
    virtual bool IsActive() = 0;
    virtual bool FormatFlag() = 0;
    virtual bool IsFreeKnown() = 0;
    virtual bool IsHidden() = 0;
    virtual bool IsPrimary() = 0;
    virtual bool HasUsableFileSystem() = 0;
    virtual bool IsServicePartition() = 0;
    virtual bool IsLockzone() = 0;
    virtual bool IsVolume() = 0;
    virtual bool IsFileSystemUnusable() = 0;
    virtual bool IsFileSystemReachable() = 0;
    virtual bool Lock() = 0;
    // Not 0 for a partition whose kind and place the layer cannot change:
    // one that is no entry of an MBR primary or extended table (a GPT
    // entry, a dynamic or MD volume, an entry of a disk whose first sector
    // hides another layout, or of a disk without a table).
    virtual uint16_t GetPlainFlag() = 0;
};

}  // namespace DaProcessor
