/*
 * Puts simulated failures between a disk and its callers. WrapDisk builds the simulator, turns
 * each table entry into a description of an effect and registers it as a region with the mapper.
 * Sector I/O then reaches the mapper, which cuts a request at region borders, applies the effect
 * of each region it meets and passes the data to or from the wrapped device. Settings that make no
 * sense are refused by a throw while the simulator is being set up, not during I/O.
 */
#include "fdisk/ver2/error_simulation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk::ErrorSimulation {

namespace {

[[noreturn]] void Refuse() {
    throw Fdisk::Error(COMMON_HERE, Err::SimulatedError);
}

// Runs in the generators' initializer lists, so no generator can exist with a zero divisor.
uint32_t CheckedDivisor(uint32_t n) {
    if (n == 0) Refuse();
    return n;
}

// Works in whole 32-bit words: with a size of 10, bytes 0 to 7 can change and bytes 8 and 9 stay.
// Scattered mode changes about 4 of the 128 words in a 512-byte sector, and may change none.
void FillRandom(uint8_t* bytes, uint64_t size, bool scattered) {
    for (uint64_t at = 0; at + 4 <= size; at += 4) {
        if (scattered && std::rand() % 32 != 0) continue;
        const uint32_t word = uint32_t(std::rand());
        std::memcpy(bytes + at, &word, 4);
    }
}

}  // namespace

// The chained SimulatedError lets a caller tell this failure from a real one with the same number.
Common::Error AbortedErrorDescription::Apply(int, uint64_t, void*, uint64_t) {
    Common::Error e(COMMON_HERE, number_);
    e.Chain(Common::Error(COMMON_HERE, Err::SimulatedError));
    return e;
}

Common::Error NotAbortedErrorDescription::Apply(int, uint64_t, void* buffer, uint64_t count) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    const uint64_t size = count * sector_size_;
    switch (mode_) {
        case kZeros:
            std::memset(bytes, 0, size);
            break;
        case kScattered:
            FillRandom(bytes, size, true);
            break;
        case kRandom:
            FillRandom(bytes, size, false);
            break;
        // kUntouched and any unknown mode end here and leave the data as it is.
        default:
            break;
    }
    return Common::Error();
}

RandomGenerator::RandomGenerator(uint32_t n) : n_(CheckedDivisor(n)) {}

uint32_t RandomGenerator::Next() {
    return uint32_t(std::rand()) % n_;
}

EachNthGenerator::EachNthGenerator(uint32_t n) : n_(CheckedDivisor(n)) {}

uint32_t EachNthGenerator::Next() {
    ++calls_;
    // Integer division stays 0 until the count reaches n: with n = 3 the calls give 0, 0, 1, 1.
    return calls_ / n_ != 0;
}

FirstNthGenerator::FirstNthGenerator(uint32_t n) : n_(CheckedDivisor(n)) {}

uint32_t FirstNthGenerator::Next() {
    ++calls_;
    return int32_t(calls_) <= int32_t(n_);
}

Common::Error TwoComposeErrorDescription::Apply(int op, uint64_t lba, void* buffer,
                                                uint64_t count) {
    // The generator is asked once per call, so one answer holds for the whole piece of I/O and not
    // for each sector.
    ErrorDescription& chosen = generator_->Next() ? *second_ : *first_;
    return chosen.Apply(op, lba, buffer, count);
}

std::shared_ptr<ErrorDescription> MakeDescription(const ErrorEntry& entry, uint32_t sector_size) {
    // Higher bits are dropped: 0x10005 becomes 5.
    const auto number = uint16_t(entry.error_number & 0xFFFF);
    auto untouched = [&] {
        return std::make_shared<NotAbortedErrorDescription>(NotAbortedErrorDescription::kUntouched,
                                                            sector_size);
    };
    switch (entry.kind) {
        case 0:
            return std::make_shared<AbortedErrorDescription>(number);
        case 1:
            // Next() is rand() % 2 here: 0 picks the first description, which fails, and 1 picks
            // the untouched one.
            return std::make_shared<TwoComposeErrorDescription>(
                std::make_shared<AbortedErrorDescription>(number), untouched(),
                std::make_unique<RandomGenerator>(2));
        case 2:
            return std::make_shared<NotAbortedErrorDescription>(entry.mode, sector_size);
        case 3:
            return std::make_shared<TwoComposeErrorDescription>(
                std::make_shared<NotAbortedErrorDescription>(entry.mode, sector_size), untouched(),
                std::make_unique<RandomGenerator>(2));
        default:
            // A kind without a description would leave the region without
            // an effect to run.
            Refuse();
    }
}

SimpleDiskErrorMapper::SimpleDiskErrorMapper(SimpleDisk* wrapped) : wrapped_(wrapped) {
    // Must come before SetUp, which already asks the device for its size and geometry.
    if (!wrapped_) throw Fdisk::Error(COMMON_HERE, Err::ObjectNotFound);
    SetUp(wrapped_->SectorSize(), wrapped_->LastSector(), wrapped_->GetGeometry());
}

// Orders by operation, then by position. Overlapping regions come before each other in neither
// direction, which is how AddError detects them: for 10 to 14 and 14 to 20, both comparisons are
// false.
bool SimpleDiskErrorMapper::Before(const Region& x, const Region& y) {
    return x.op < y.op || (x.op == y.op && x.Last() < y.start);
}

void SimpleDiskErrorMapper::AddError(uint32_t op, uint64_t start, uint64_t length,
                                     std::shared_ptr<ErrorDescription> description) {
    // An empty region or one past the end of the sector numbers has no last
    // sector to sort by. The disk's last sector may be in a region: the
    // backup copies of some schemes live there, and their writes must be
    // open to failing too.
    if (length == 0 || start > UINT64_MAX - (length - 1) || !description) Refuse();
    Region fresh{op, start, length, std::move(description)};
    if (fresh.Last() > wrapped_->LastSector()) Refuse();
    // Finds the first held region that overlaps the new one or follows it. As the list is sorted
    // and free of overlaps, checking this one is enough. With 10 to 14 and 20 to 29 held, 15 to 19
    // goes between them, while 12 to 16 meets the first and is refused.
    auto r = std::find_if(regions_.begin(), regions_.end(),
                          [&](const Region& held) { return !Before(held, fresh); });
    if (r == regions_.end()) {
        regions_.push_back(std::move(fresh));
        return;
    }
    if (!Before(fresh, *r)) Refuse();
    regions_.insert(r, std::move(fresh));
}

Common::Error SimpleDiskErrorMapper::IoOp(int op, uint64_t lba, void* buffer, uint64_t count) {
    const uint32_t sector = wrapped_->SectorSize();
    // The data must be in the buffer before the regions can damage it; a real read error is
    // returned before any region is applied.
    if (op == kRead) {
        Common::Error e = wrapped_->IoOp(op, lba, buffer, count);
        if (e.Failed()) return e;
    }
    uint8_t* at = static_cast<uint8_t*>(buffer);
    const auto uop = uint32_t(op);
    while (count != 0) {
        // The first region of this operation that ends at or after lba. The sort order lets the
        // search stop at a higher operation number.
        auto r = std::find_if(regions_.begin(), regions_.end(), [&](const Region& region) {
            return region.op > uop || (region.op == uop && region.Last() >= lba);
        });
        if (r == regions_.end() || r->op != uop) {
            if (op == kWrite) return wrapped_->IoOp(op, lba, at, count);
            return Common::Error();
        }
        // Sectors up to the next border, at least 1 in both branches, so the loop ends. For a
        // region of 10 to 14, a write of 10 sectors from 8 goes out as 2, 5 and 3 sectors.
        uint64_t d;
        if (lba < r->start) {
            d = std::min(count, r->start - lba);
        } else {
            d = std::min(count, r->start + r->length - lba);
            Common::Error e = r->description->Apply(op, lba, at, d);
            if (e.Failed()) return e;
        }
        // Written piece by piece, so when a later region fails, the pieces before it are already
        // on the device.
        if (op == kWrite) {
            Common::Error e = wrapped_->IoOp(op, lba, at, d);
            if (e.Failed()) return e;
        }
        lba += d;
        count -= d;
        at += d * sector;
    }
    return Common::Error();
}

// Relies on the order of the members: wrapped_ has to be set before the mapper takes its device,
// and the mapper built before the view over it. A disk without a device makes the mapper throw.
DiskErrorSimulator::DiskErrorSimulator(std::unique_ptr<Fdisk::Disk> wrapped)
    : wrapped_(std::move(wrapped)), mapper_(wrapped_->GetSimpleDisk()), view_(&mapper_, 0) {
    TakeOverIdentity();
}

void DiskErrorSimulator::TakeOverIdentity() {
    SetId(wrapped_->GetId());
    Properties() = wrapped_->Properties();
}

// The visitor is handed on, so it meets the wrapped disk and not the simulator.
void DiskErrorSimulator::Accept(DiskVisitor& visitor) {
    TakeOverIdentity();
    wrapped_->Accept(visitor);
}

Common::Error DiskErrorSimulator::Lock() {
    TakeOverIdentity();
    return wrapped_->Lock();
}

Common::Error DiskErrorSimulator::Unlock() {
    TakeOverIdentity();
    return wrapped_->Unlock();
}

Common::Error DiskErrorSimulator::Invalidate() {
    TakeOverIdentity();
    return wrapped_->Invalidate();
}

std::unique_ptr<Fdisk::Disk> WrapDisk(std::unique_ptr<Fdisk::Disk> disk,
                                      const ErrorEntryList& entries) {
    auto simulator = std::make_unique<DiskErrorSimulator>(std::move(disk));
    // Available already, because the constructor has copied the wrapped disk's properties.
    const uint32_t sector_size = simulator->Properties().Get(Keys::SectorSize);
    // Entries may come in any order, since AddError sorts them.
    for (const ErrorEntry& entry : entries)
        simulator->Mapper().AddError(entry.operation, entry.start, entry.length,
                                     MakeDescription(entry, sector_size));
    return simulator;
}

}  // namespace Fdisk::ErrorSimulation
