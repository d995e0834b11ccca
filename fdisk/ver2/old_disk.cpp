#include "fdisk/ver2/old_disk.h"

#include <cinttypes>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/log.h"

namespace Fdisk::Old {

namespace {

// Passes every request, with all its arguments, to the older disk.
class PassThrough final : public SimpleDisk {
public:
    explicit PassThrough(SimpleDisk& inner) : inner_(inner) {
        SetUp(inner.SectorSize(), inner.LastSector(), inner.GetGeometry());
        geometry_ = inner.GetGeometry();  // the inner disk's own cylinder count
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        return inner_.IoOp(op, first, buffer, count);
    }

private:
    SimpleDisk& inner_;
};

}  // namespace

Disk::Disk(OlderDiskView& older) : older_(older) {
    SetId(older.DeviceKey());
    SimpleDisk& sectors = older.Sectors();
    const Geometry& g = sectors.GetGeometry();
    AdvancedLocus locus;
    locus.Set(g.sectors_per_track, g.max_head, sectors.LastSector());
    auto& vars = Properties();
    vars.Set(Keys::SectorSize, sectors.SectorSize());
    vars.Set(Keys::AdvancedLocusKey, locus);
    vars.Set(Keys::HDInterfaceHost, older.Host());
    vars.Set(Keys::HDInterfaceBus, older.Bus());
    vars.Set(Keys::HDInterfaceTarget, older.Target());
    vars.Set(Keys::HDInterfaceTypeKey, older.InterfaceKind());
    vars.Set(Keys::DiskNumber, older.DiskNumber());
    // The MD driver matches running arrays to their member disks by these.
    int32_t major = -1, minor = -1;
    if (older.DeviceNumbers(&major, &minor)) {
        vars.Set(Keys::Major, major);
        vars.Set(Keys::Minor, minor);
    }
    Log(LogModule::Bridge,
        "Fdisk2: Use Disk %" PRIu32 " host= %" PRIu32 " bus = %" PRIu32 " target = %" PRIu32,
        GetId(), older.Host(), older.Bus(), older.Target());
    device_ = std::make_unique<PassThrough>(sectors);
}

Disk::~Disk() = default;

}  // namespace Fdisk::Old
