#include "fdisk/ver2/md/ps_md_driver.h"

#include <algorithm>
#include <stdexcept>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md/md_live.h"
#include "fdisk/ver2/md/md_log.h"
#include "fdisk/ver2/md/md_partition_extent.h"
#include "fdisk/ver2/md_live_location.h"
#include "fdisk/ver2/profile.h"
#include "fdisk/ver2/ps_driver_factory.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_registry.h"

namespace Fdisk {

namespace {

constexpr uint32_t kLinuxType = 0x83;

class LivePortionTester final : public LocationVisitor {
public:
    LivePortionTester(uint32_t major, uint32_t minor) : major_(major), minor_(minor) {}
    using LocationVisitor::Visit;
    void Visit(MDLiveLocation& l) override {
        found = l.GetMajor() == major_ && l.GetMinor() == minor_;
    }
    bool found = false;

private:
    uint32_t major_, minor_;
};

bool InSkipList(const std::vector<MemberExtent>& skip, PSPortion::Location& location) {
    MD::PartitionExtentVisitor v;
    location.Accept(v);
    if (!v.found) return false;
    return std::find(skip.begin(), skip.end(), MemberExtent{v.start, v.size, v.disk_id}) !=
           skip.end();
}

// Sets the type byte of an MBR partition through the driver that owns it.
class MDDeployer final : public LocationVisitor {
public:
    MDDeployer(PSDriver& owner, uint32_t portion_id, uint32_t type)
        : owner_(owner), portion_id_(portion_id), type_(type) {}
    using LocationVisitor::Visit;
    void Visit(MbrLocation&) override {
        NamedVars::VarContainer request;
        request.Set(Keys::PortionID, portion_id_);
        request.Set(Keys::Type, type_);
        result = owner_.ChangePortion(request);
    }
    Common::Error result;

private:
    PSDriver& owner_;
    uint32_t portion_id_;
    uint32_t type_;
};

}  // namespace

PSMDDriver::~PSMDDriver() = default;

uint32_t PSMDDriver::FindDiskId(const PortionMap& raw_layer, uint32_t major, uint32_t minor) const {
    const uint32_t stage = Properties().Require(Keys::StageID);
    const uint32_t computer = Properties().Require(Keys::ComputerID);
    for (const auto& [id, portion] : raw_layer) {
        GetRawLocationVisitor raw;
        portion.GetLocation().Accept(raw);
        if (!raw.found) continue;
        const Disk& disk = FindDisk(stage, computer, raw.disk_id);
        // A disk the disk model gave no device numbers is no block device
        // (an image, a disk of an archive): it holds no running member.
        const int32_t disk_major = disk.Properties().GetOr(Keys::Major, -1);
        const int32_t disk_minor = disk.Properties().GetOr(Keys::Minor, -1);
        if (disk_major >= 0 && disk_minor >= 0 && uint32_t(disk_major) == major &&
            uint32_t(disk_minor) == minor)
            return raw.disk_id;
    }
    MD::Log("Portion has relation to disk but Disk not exists !!!");
    throw std::domain_error("Disk not exists!");
}

void PSMDDriver::AddRunningArrays(const PortionMap& raw_layer, const PortionMap& head_layer) {
    std::vector<MD::MDLiveArray> arrays;
    MD::ListRunningArrays(arrays, MD::CurrentKernelPort(), device_dir_);
    std::vector<MemberExtent> skip;
    for (const MD::MDLiveArray& a : arrays) {
        bool listed = false;
        for (const auto& [id, portion] : head_layer) {
            LivePortionTester tester(a.major, a.minor);
            portion.GetLocation().Accept(tester);
            if (tester.found) listed = true;
        }
        if (listed) {
            MD::Log("Repeat find live md device (major = %u, minor = %u). skip it.", a.major,
                    a.minor);
            continue;
        }
        auto location = std::make_unique<MDLiveLocation>(
            a.disks, a.size, a.chunk, uint32_t(a.level), a.sector_size, a.layout, a.major, a.minor);
        MD::Log("Add System md device (major = %u minor =  %u)", a.major, a.minor);
        for (const MD::MDLiveMember& m : a.members) {
            try {
                skip.push_back({m.first_sector, m.sector_count,
                                FindDiskId(raw_layer, m.disk_major, m.disk_minor)});
            } catch (const std::domain_error&) {
            }
        }
        PSPortion portion(GetId(), std::move(location), false, 0);
        const uint32_t pid = portion.GetId();
        portions_.emplace(pid, std::move(portion));
    }
    for (const auto& [id, portion] : head_layer)
        if (!InSkipList(skip, portion.GetLocation())) portions_.emplace(id, portion);
}

Common::Error PSMDDriver::ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer) {
    FDISK_PROFILE("ProcessDisks");
    MD::Log("Enter to process disks in MD Driver (id = %u)", GetId());
    AddRunningArrays(raw_layer, head_layer);

    const PortionMap copy = portions_;
    store_ = MD::MakeStoreLayer(copy);
    portions_ = MD::MakeHeadLayer(copy, GetId());
    // Only partitions that carry an array's superblock are hidden: a
    // partition merely marked as a member is passed on like any other.
    for (const auto& [id, portion] : copy)
        if (!store_->IsMember(id)) portions_.emplace(id, portion);
    MD::Log("Exit from process disks in MD Driver (id = %u)", GetId());
    return Common::Error();
}

Common::Error PSMDDriver::SetMemberTypes(PSDriverFactory& factory, const PortionMap& portions,
                                         uint32_t type) {
    for (const auto& [id, portion] : portions) {
        PSDriver& owner = factory.GetDriver(portion.GetDriverId());
        MDDeployer deployer(owner, portion.GetId(), type);
        portion.GetLocation().Accept(deployer);
        if (deployer.result) throw Fdisk::Error(deployer.result);
    }
    return Common::Error();
}

Common::Error PSMDDriver::Deploy(PSDriverFactory& factory, const PortionMap&,
                                 const PortionMap& portions, const NamedVars::VarContainer&) {
    FDISK_PROFILE("Deploy");
    return SetMemberTypes(factory, portions, MD::kMbrRaidType);
}

Common::Error PSMDDriver::Remove(PSDriverFactory& factory, const PortionMap&,
                                 const PortionMap& portions, const NamedVars::VarContainer&) {
    FDISK_PROFILE("Remove");
    return SetMemberTypes(factory, portions, kLinuxType);
}

PSDriver::CreateResult PSMDDriver::CreatePortion(const NamedVars::VarContainer&) {
    FDISK_PROFILE("CreatePortion");
    return {NotSupported(), 0};
}

Common::Error PSMDDriver::DeletePortion(const NamedVars::VarContainer&) {
    FDISK_PROFILE("DeletePortion");
    return NotSupported();
}

Common::Error PSMDDriver::ChangePortion(const NamedVars::VarContainer&) {
    FDISK_PROFILE("ChangePortion");
    return NotSupported();
}

Common::Error PSMDDriver::Commit() {
    FDISK_PROFILE("Commit");
    return NotSupported();
}

void RegisterMDDriver() {
    RegisterSchemeDriver("MD", [] { return std::make_unique<PSMDDriver>(); });
}

}  // namespace Fdisk
