// The partition manager's disks and volumes: objects with an id and a
// property bag that give the sector device under them.
#pragma once

#include <cstdint>

#include "fdisk/ver2/id_object.h"
#include "fdisk/ver2/named_vars.h"
#include "storage/simple_disk.h"

namespace Fdisk {

class Disk;
class DiskMissing;
class FileSystem;
class Volume;
namespace Old {
class Disk;
class Volume;
}  // namespace Old

// Hands a disk or volume to the code that tells the kinds apart; a visitor
// overrides only the visits it needs.
class DiskVisitor {
public:
    virtual ~DiskVisitor() = default;
    virtual void Visit(Old::Disk&) {}
    virtual void Visit(DiskMissing&) {}
};

class VolumeVisitor {
public:
    virtual ~VolumeVisitor() = default;
    virtual void Visit(Old::Volume&) {}
};

class Disk : public IdObject, public PropertyObject {
public:
    // A new id and the default disk properties.
    Disk();
    ~Disk() override = default;

    virtual void Accept(DiskVisitor& visitor) = 0;
    // The disk's sector device, still owned by the disk.
    virtual SimpleDisk* GetSimpleDisk() = 0;
    // Around an operation that changes the disk.
    virtual Common::Error Lock() = 0;
    virtual Common::Error Unlock() = 0;
    // The disk's contents changed.
    virtual Common::Error Invalidate() { return Common::Error(); }
};

class Volume : public IdObject, public PropertyObject {
public:
    // A new id; the bag gets "StageID", "ComputerID", "PortionID" and
    // "Size" = 0.
    Volume(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id, uint32_t first_attribute);
    ~Volume() override = default;

    virtual void Accept(VolumeVisitor& visitor) = 0;
    virtual Common::Error SetFirstAttribute(uint32_t value) {
        first_attribute_ = value;
        return Common::Error();
    }
    virtual Common::Error SetSecondAttribute(uint32_t value) {
        second_attribute_ = value;
        return Common::Error();
    }
    virtual SimpleDisk* GetSimpleDisk() = 0;
    // The volume's file-system record, or none.
    virtual FileSystem* GetFileSystem() = 0;

    uint32_t FirstAttribute() const { return first_attribute_; }
    uint32_t SecondAttribute() const { return second_attribute_; }

private:
    uint32_t first_attribute_;
    uint32_t second_attribute_ = 0;
};

}  // namespace Fdisk
