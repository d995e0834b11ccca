// Locations over a whole disk: the raw location of the raw layer, which
// classifies the disk's first sector when it is made, and the SF location,
// a disk id with its device. Neither owns the device: it belongs to the disk,
// which outlives the location.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"

namespace Fdisk {

// What the first sector of a disk shows.
enum FirstSectorKind : uint32_t {
    FirstSectorPlain = 0,       // no entry of a listed type, no Apple map
    FirstSectorDynamic = 1,     // an MBR entry of type 0x42
    FirstSector44 = 2,          // an MBR entry of type 0x44
    FirstSector54 = 3,          // an MBR entry of type 0x54
    FirstSector55 = 4,          // an MBR entry of type 0x55
    FirstSectorProtective = 5,  // an MBR entry of type 0xEE (GPT)
    FirstSectorApple = 6,       // no boot signature, "ER" (Apple driver descriptor)
};

// The kind of a first sector of `size` bytes. The boot signature decides
// first: a sector with 0xAA55 at byte 510 is never an Apple one; its four
// entries are looked at in order and the first of a listed type gives the
// kind. Fewer than 512 bytes hold no table: an Apple signature or kind 0.
FirstSectorKind ClassifyFirstSector(const uint8_t* sector, size_t size);

class RawLocation final : public PSPortion::Location {
public:
    // Reads sector 0 of the device and classifies it. A failed read is
    // thrown as the device's own error and no location is made.
    RawLocation(uint32_t disk_id, SimpleDisk* device);

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::unique_ptr<PSPortion::Location>(new RawLocation(*this));
    }
    SimpleDisk* GetDisk() override { return device_; }

    uint32_t GetDiskId() const { return disk_id_; }
    // The device's sector count, read from it at each call.
    uint64_t GetSize() const { return device_ ? device_->SectorCount() : 0; }
    uint32_t GetKind() const { return kind_; }

private:
    RawLocation(const RawLocation&) = default;

    uint32_t disk_id_;
    SimpleDisk* device_;
    uint32_t kind_;
};

class SFLocation final : public PSPortion::Location {
public:
    SFLocation(uint32_t disk_id, SimpleDisk* device) : disk_id_(disk_id), device_(device) {}

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::make_unique<SFLocation>(*this);
    }
    SimpleDisk* GetDisk() override { return device_; }

    uint32_t GetDiskId() const { return disk_id_; }

private:
    uint32_t disk_id_;
    SimpleDisk* device_;
};

}  // namespace Fdisk
