// Simulated disk errors: a disk put behind a wrapper whose sector I/O fails
// or damages chosen regions, so that every layer above can be tried against
// a failing disk. The computer wraps a disk when its table of simulated
// errors has entries for the disk's interface address; nothing in the
// system adds such entries, so in normal use no disk is wrapped.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "fdisk/ver2/disk.h"
#include "storage/simple_disk.h"

namespace Fdisk::ErrorSimulation {

// What happens to I/O inside one region.
class ErrorDescription {
public:
    virtual ~ErrorDescription() = default;
    // The region's effect on `count` sectors from `lba` of the buffer; the
    // result is the I/O's error (empty: it goes on).
    virtual Common::Error Apply(int op, uint64_t lba, void* buffer, uint64_t count) = 0;
};

// Fails with the error number (its low 16 bits), caused by SimulatedError;
// the buffer is not touched.
class AbortedErrorDescription final : public ErrorDescription {
public:
    explicit AbortedErrorDescription(uint16_t number) : number_(number) {}
    Common::Error Apply(int op, uint64_t lba, void* buffer, uint64_t count) override;

private:
    uint16_t number_;
};

// Damages the data and lets the I/O go on.
class NotAbortedErrorDescription final : public ErrorDescription {
public:
    enum : uint32_t {
        kUntouched = 0,
        kZeros = 1,
        kScattered = 2,  // about one 32-bit word in 32 replaced by a random value
        kRandom = 3,     // every 32-bit word replaced by a random value
    };
    NotAbortedErrorDescription(uint32_t mode, uint32_t sector_size)
        : mode_(mode), sector_size_(sector_size) {}
    Common::Error Apply(int op, uint64_t lba, void* buffer, uint64_t count) override;

private:
    uint32_t mode_;
    uint32_t sector_size_;
};

// Gives a yes (non-zero) or no at each call.
class SequenceGenerator {
public:
    virtual ~SequenceGenerator() = default;
    virtual uint32_t Next() = 0;
};

// The generators refuse n = 0 with Fdisk::Error SimulatedError: they divide
// by it.
class RandomGenerator final : public SequenceGenerator {
public:
    explicit RandomGenerator(uint32_t n);
    // rand() modulo n.
    uint32_t Next() override;

private:
    uint32_t n_;
};

// No for the first n - 1 calls, yes from the n-th call on.
class EachNthGenerator final : public SequenceGenerator {
public:
    explicit EachNthGenerator(uint32_t n);
    uint32_t Next() override;

private:
    uint32_t n_;
    uint32_t calls_ = 0;
};

// Yes for the first n calls, then no.
class FirstNthGenerator final : public SequenceGenerator {
public:
    explicit FirstNthGenerator(uint32_t n);
    uint32_t Next() override;

private:
    uint32_t n_;
    uint32_t calls_ = 0;
};

// Runs the second description when the generator says yes, else the first.
class TwoComposeErrorDescription final : public ErrorDescription {
public:
    TwoComposeErrorDescription(std::shared_ptr<ErrorDescription> first,
                               std::shared_ptr<ErrorDescription> second,
                               std::unique_ptr<SequenceGenerator> generator)
        : first_(std::move(first)), second_(std::move(second)), generator_(std::move(generator)) {}
    Common::Error Apply(int op, uint64_t lba, void* buffer, uint64_t count) override;

private:
    std::shared_ptr<ErrorDescription> first_;
    std::shared_ptr<ErrorDescription> second_;
    std::unique_ptr<SequenceGenerator> generator_;
};

// One entry of a computer's table of simulated errors.
struct ErrorEntry {
    uint32_t operation = 0;     // 2 read, 3 write
    uint64_t start = 0;         // first sector
    uint64_t length = 0;        // sectors
    uint32_t mode = 0;          // damage mode of kinds 2 and 3
    uint32_t kind = 0;          // 0 to 3
    uint32_t error_number = 0;  // of kinds 0 and 1 (low 16 bits)
};
using ErrorEntryList = std::vector<ErrorEntry>;

// The description of an entry:
//   0 fails with the error number;
//   1 fails when rand() is even, else passes untouched;
//   2 damages by the mode;
//   3 damages by the mode when rand() is even.
// Another kind has no meaning and is refused with Fdisk::Error
// SimulatedError.
std::shared_ptr<ErrorDescription> MakeDescription(const ErrorEntry& entry, uint32_t sector_size);

// The sector I/O of a wrapped device through a sorted list of error
// regions. Sector size, last sector and geometry are the wrapped device's,
// taken at construction.
class SimpleDiskErrorMapper final : public SimpleDisk {
public:
    // The device is not owned and must outlive the mapper.
    explicit SimpleDiskErrorMapper(SimpleDisk* wrapped);

    // Throws Fdisk::Error SimulatedError when the region is empty, overlaps
    // a region of the same operation, or runs past the device's last sector
    // (which itself may be in a region).
    void AddError(uint32_t op, uint64_t start, uint64_t length,
                  std::shared_ptr<ErrorDescription> description);

    // A read reads the whole range first and then applies the regions to
    // the data; a write applies them to the caller's buffer and writes what
    // results. Other operations only apply the regions to the buffer.
    Common::Error IoOp(int op, uint64_t lba, void* buffer, uint64_t count) override;

    size_t RegionCount() const { return regions_.size(); }

private:
    struct Region {
        uint32_t op;
        uint64_t start;
        uint64_t length;
        std::shared_ptr<ErrorDescription> description;
        uint64_t Last() const { return start + length - 1; }
    };
    static bool Before(const Region& x, const Region& y);

    SimpleDisk* wrapped_;
    std::list<Region> regions_;
};

// A disk in the place of another whose sector I/O goes through the mapper.
// It carries the wrapped disk's id and, after each forwarded operation, a
// fresh copy of its properties.
class DiskErrorSimulator final : public Fdisk::Disk {
public:
    explicit DiskErrorSimulator(std::unique_ptr<Fdisk::Disk> wrapped);

    void Accept(DiskVisitor& visitor) override;
    SimpleDisk* GetSimpleDisk() override { return &view_; }
    Common::Error Lock() override;
    Common::Error Unlock() override;
    Common::Error Invalidate() override;

    SimpleDiskErrorMapper& Mapper() { return mapper_; }
    Fdisk::Disk& Wrapped() { return *wrapped_; }

private:
    void TakeOverIdentity();

    std::unique_ptr<Fdisk::Disk> wrapped_;
    SimpleDiskErrorMapper mapper_;
    SimpleDiskRestricted view_;
};

// The simulator over the disk with a region for every entry, in order; the
// sector size of the descriptions is the disk's "SectorSize". A failing
// entry is thrown and the disk is released with the simulator.
std::unique_ptr<Fdisk::Disk> WrapDisk(std::unique_ptr<Fdisk::Disk> disk,
                                      const ErrorEntryList& entries);

}  // namespace Fdisk::ErrorSimulation
