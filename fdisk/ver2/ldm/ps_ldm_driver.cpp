/*
 * Presents dynamic volumes as portions above the partitions and raw disks of the layers beneath.
 * The volume work is done by core_; the driver translates portions into plain values for it,
 * checks requests, and keeps the last input in disks_, head_copy_ and raw_copy_. After each pass
 * or request RebuildPortions makes portions_ and held_ anew from the core and head_copy_, so a
 * change made directly to them is lost. Deploy and Remove also lend the operations a table context
 * for the length of the call.
 */
#include "fdisk/ver2/ldm/ps_ldm_driver.h"

#include <optional>
#include <set>
#include <vector>

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/computer.h"
#include "fdisk/ver2/disk_locker.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_database_operations.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_table_context.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md_location.h"
#include "fdisk/ver2/profile.h"
#include "fdisk/ver2/ps_driver_factory.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_registry.h"

namespace Fdisk {

// Tells which kind of location a portion of the layer beneath has, and
// what the load reads of it.
class LdmLowerLayerVisitor final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override {
        Set(Ldm::LocationKind::kMbr, l.GetDiskId(), l.GetStart(), l.GetSize());
        portion.mbr_type = uint8_t(l.GetType());
    }
    void Visit(GptLocation& l) override {
        Set(Ldm::LocationKind::kGpt, l.GetDiskId(), l.GetStart(), l.GetSize());
        portion.gpt_type = l.GetTypeGuid();
    }
    // A volume may lie on several disks, so disk id and start are 0 here; its disks are read from
    // the extents through ldm.
    void Visit(LdmLocation& l) override {
        Set(Ldm::LocationKind::kLdm, 0, 0, l.GetSize());
        ldm = &l;
    }
    void Visit(SFLocation& l) override { Set(Ldm::LocationKind::kSf, l.GetDiskId(), 0, 0); }
    void Visit(RawLocation& l) override {
        Set(Ldm::LocationKind::kRaw, l.GetDiskId(), 0, l.GetSize());
    }
    void Visit(ApplePTLocation& l) override {
        Set(Ldm::LocationKind::kApple, l.GetDiskId(), l.GetStart(), l.GetSize());
    }
    void Visit(MDLocation& l) override { Set(Ldm::LocationKind::kMd, 0, 0, l.GetSize()); }

    // The visit runs in the constructor, so portion and ldm are ready at once. ldm points to the
    // visited portion's own location and must not outlive it; for other kinds of location it stays
    // null.
    explicit LdmLowerLayerVisitor(const PSPortion& p) {
        portion.empty = p.IsEmpty();
        p.GetLocation().Accept(*this);
    }

    Ldm::LowerPortion portion;
    LdmLocation* ldm = nullptr;

private:
    void Set(Ldm::LocationKind kind, uint32_t disk, uint64_t start, uint64_t size) {
        portion.kind = kind;
        portion.disk_id = disk;
        portion.start = start;
        portion.size = size;
    }
};

namespace {

constexpr const char* kSource = "fdisk/ver2/ldm/ps_ldm_driver";

[[noreturn]] void Raise(uint32_t number, const char* text) {
    throw Fdisk::Error(Common::Error(COMMON_HERE, number, text));
}

Ldm::PortionMap Lower(const PortionMap& layer) {
    Ldm::PortionMap out;
    for (const auto& [id, p] : layer) out[id] = LdmLowerLayerVisitor(p).portion;
    return out;
}

// The disk ids of the LDM extents of the portions.
std::vector<uint32_t> ExtentDisks(const PortionMap& portions) {
    std::vector<uint32_t> out;
    // Drops repeats but keeps the order of first sight: extents on disks 2, 1, 2, 3 give 2, 1, 3.
    std::set<uint32_t> seen;
    for (const auto& [id, p] : portions) {
        LdmLowerLayerVisitor v(p);
        if (!v.ldm) continue;
        for (const auto& [ordinal, x] : v.ldm->GetExtents())
            if (seen.insert(x.disk_id).second) out.push_back(x.disk_id);
    }
    return out;
}

// Whether a location of this kind lies on one disk.
bool OnOneDisk(Ldm::LocationKind kind) {
    switch (kind) {
        case Ldm::LocationKind::kMbr:
        case Ldm::LocationKind::kGpt:
        case Ldm::LocationKind::kSf:
        case Ldm::LocationKind::kRaw:
        case Ldm::LocationKind::kApple:
            return true;
        default:
            return false;
    }
}

// Gives the database operations the partition tables of a deploy or remove
// for its duration.
class TableScope {
public:
    // The operations get the address of table_ inside this object. That is why the scope cannot be
    // copied, and why the destructor withdraws the address before table_ goes.
    TableScope(Ldm::DatabaseOperations& ops, PSDriverFactory& factory, const PortionMap& portions)
        : ops_(ops), table_(factory, portions) {
        ops_.SetTableContext(&table_);
    }
    ~TableScope() { ops_.SetTableContext(nullptr); }
    TableScope(const TableScope&) = delete;
    TableScope& operator=(const TableScope&) = delete;

private:
    Ldm::DatabaseOperations& ops_;
    Ldm::DriverTableContext table_;
};

// Rebuilds the driver's portions when a request leaves, however it leaves.
template <class Fn>
auto Rebuilding(Fn&& fn, const std::function<void()>& rebuild) {
    // The rebuild runs after success, a returned error and a throw alike, since a request that
    // stopped halfway may already have changed the core's volumes. The exception then goes on to
    // the caller.
    try {
        auto result = fn();
        rebuild();
        return result;
    } catch (...) {
        rebuild();
        throw;
    }
}

}  // namespace

// Without operations given, the driver makes its own. The core is built over *ops_, so ops_ has to
// be set first.
PSLdmDriver::PSLdmDriver(std::shared_ptr<Ldm::DatabaseOperations> operations)
    : ops_(operations ? std::move(operations) : std::make_shared<Ldm::Operations>()),
      core_(std::make_unique<Ldm::DriverCore>(*ops_, Finder())) {}

// The copy shares the operations and the disks but gets a core of its own, with its own Finder,
// because the original's Finder captures the original driver. Properties are copied before that,
// as FindDisk reads the stage and computer ids from them. store_ is not copied; GetStoreLocation
// makes it on demand.
PSLdmDriver::PSLdmDriver(const PSLdmDriver& o)
    : ops_(o.ops_), disks_(o.disks_), head_copy_(o.head_copy_), raw_copy_(o.raw_copy_) {
    Properties() = o.Properties();
    core_ = std::make_unique<Ldm::DriverCore>(*o.core_, Finder());
    RebuildPortions();
}

PSLdmDriver::~PSLdmDriver() {
    // Devices over the placeholders go before the placeholders.
    portions_.clear();
    head_copy_.clear();
    store_.reset();
    // Last of all, as the core owns the placeholder disks.
    core_.reset();
}

std::unique_ptr<PSDriver> PSLdmDriver::Clone() const {
    return std::unique_ptr<PSDriver>(new PSLdmDriver(*this));
}

// The disks of the last ProcessDisks come first, then the computer's, if the properties name one.
// An unknown id gives null and no exception, which is what the callers here test for.
Disk* PSLdmDriver::FindDisk(uint32_t disk_id) const {
    if (auto it = disks_.find(disk_id); it != disks_.end()) return it->second;
    const NamedVars::VarContainer& bag = Properties();
    if (!bag.Has(Keys::StageID) || !bag.Has(Keys::ComputerID)) return nullptr;
    try {
        return &Fdisk::FindDisk(bag.Get(Keys::StageID), bag.Get(Keys::ComputerID), disk_id);
    } catch (const Common::Error&) {
        return nullptr;
    }
}

// A portion of this driver answers at once. For another driver's portion the visitor tells whether
// that driver is a PSLdmDriver too; a driver that cannot be looked up counts as none.
bool PSLdmDriver::HeldByDynamicDiskDriver(const PSPortion& portion) const {
    if (portion.GetDriverId() == GetId()) return true;
    const NamedVars::VarContainer& bag = Properties();
    if (!bag.Has(Keys::StageID) || !bag.Has(Keys::ComputerID)) return false;
    struct Find final : PSDriverVisitor {
        void Visit(PSLdmDriver&) override { found = true; }
        bool found = false;
    } find;
    try {
        FindComputer(bag.Get(Keys::StageID), bag.Get(Keys::ComputerID))
            .GetDriverFactory()
            .GetDriver(portion.GetDriverId())
            .Accept(find);
    } catch (const Common::Error&) {
        return false;
    }
    return find.found;
}

// The function captures this, so it must not be called after the driver is gone.
Ldm::FindDiskFn PSLdmDriver::Finder() {
    return [this](uint32_t id) { return FindDisk(id); };
}

Common::Error PSLdmDriver::ProcessDisks(const DiskMap& disks, const PortionMap& head_layer) {
    Profile::CheckPoint checkpoint(kSource, __LINE__, "ProcessDisks");
    // Stored before the core runs, because its finder reads disks_ and RebuildPortions reads
    // head_copy_.
    disks_ = disks;
    head_copy_ = head_layer;
    core_->ProcessDisks(disks, Lower(head_layer));
    RebuildPortions();
    return Common::Error();
}

Common::Error PSLdmDriver::ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer) {
    Ldm::Log("LDM: New ProcessDisks(rawLayer, headLayer)");
    raw_copy_ = raw_layer;
    // A disk whose volumes an earlier pass already made stays with them; so
    // does a damaged disk whose partitions an earlier pass holds.
    std::set<uint32_t> taken;
    for (uint32_t id : ExtentDisks(head_layer)) taken.insert(id);
    for (const auto& [id, p] : head_layer) {
        LdmLowerLayerVisitor v(p);
        // Volumes and MD devices report disk id 0, so the kind is tested first; otherwise disk 0
        // would be marked as taken.
        if (OnOneDisk(v.portion.kind) && HeldByDynamicDiskDriver(p))
            taken.insert(v.portion.disk_id);
    }
    // Only raw portions lead to a disk here. Taken disks, and those FindDisk does not know, are
    // left out without an error.
    DiskMap disks;
    for (const auto& [id, p] : raw_layer) {
        LdmLowerLayerVisitor v(p);
        if (v.portion.kind != Ldm::LocationKind::kRaw) continue;
        Ldm::Log("ProcessDisks: One more disk to check");
        if (taken.count(v.portion.disk_id)) continue;
        if (Disk* d = FindDisk(v.portion.disk_id)) disks[v.portion.disk_id] = d;
    }
    return ProcessDisks(disks, head_layer);
}

// Starts from nothing: the core's volumes and free regions go in first, then the head layer
// according to the fate of each portion. emplace does not overwrite, so on equal ids the core's
// portion stays.
void PSLdmDriver::RebuildPortions() {
    portions_.clear();
    for (const Ldm::VolumePortion& v : core_->Portions()) {
        auto location = std::make_unique<LdmLocation>(v.extents, v.device);
        location->SetVolumeGuid(v.volume_guid);
        location->SetGroupGuid(v.group_guid);
        location->SetSize(v.size);
        location->SetLayoutCode(v.layout_code);
        location->SetState(v.state);
        location->SetStripeSize(v.stripe_size);
        PSPortion portion(GetId(), std::move(location), v.empty, v.access_mode);
        portion.SetId(v.portion_id);
        portions_.emplace(v.portion_id, std::move(portion));
    }
    held_.clear();
    for (const auto& [id, p] : head_copy_) {
        const Ldm::LowerPortion lower = LdmLowerLayerVisitor(p).portion;
        switch (Ldm::FateOf(core_->Computer(), lower)) {
            // Copied with its owner's driver id, so requests on it still go to that driver.
            case Ldm::LowerFate::kPass:
                portions_.emplace(id, p);
                break;
            case Ldm::LowerFate::kHoldDamaged: {
                // Same id, place and access; only the owner changes, so that
                // every request on it comes here.
                PSPortion held(GetId(), p.GetLocation().Clone(), p.IsEmpty(), p.GetAccessMode());
                held.SetId(id);
                portions_.emplace(id, std::move(held));
                // Remembered by portion id, so that RefuseDamaged can recognise the portion and
                // name its disk's damage.
                held_[id] = lower.disk_id;
                break;
            }
            case Ldm::LowerFate::kHide:
                break;
        }
    }
}

std::string PSLdmDriver::Damaged(uint32_t disk_id) const {
    const LdmDisk* d = core_->Computer().FindDisk(disk_id);
    return d ? Ldm::DamageOf(*d) : std::string();
}

// A request names its portion under one of two keys: DeletePortion uses PortionID, ChangePortion
// uses Portion. Both are tried, and a request with neither passes. Callers run this before handing
// anything to the core, so a refused request changes nothing.
void PSLdmDriver::RefuseDamaged(const NamedVars::VarContainer& request) const {
    for (const NamedVars::Key<NamedVars::ULong>* key : {&Keys::PortionID, &Keys::Portion}) {
        if (!request.Has(*key)) continue;
        auto it = held_.find(uint32_t(request.Get(*key)));
        if (it == held_.end()) continue;
        const std::string text = "the disk is a damaged dynamic disk (" + Damaged(it->second) +
                                 "); its partitions are not changed";
        Ldm::Log("%s", text.c_str());
        Raise(LdmErr::kDatabaseCorrupted, text.c_str());
    }
}

// Lists the raw disks that carry the driver's metadata, each with its sectors in ascending order
// and without repeats, as they come from a set. The result belongs to store_ and the next call
// destroys it, so the pointer must not be kept beyond that.
PSDriver::Location* PSLdmDriver::GetStoreLocation() {
    PortionMap portions;
    StoreSectorMap sectors;
    for (const auto& [id, p] : raw_copy_) {
        LdmLowerLayerVisitor v(p);
        if (v.portion.kind != Ldm::LocationKind::kRaw) continue;
        const LdmDisk* d = core_->Computer().FindDisk(v.portion.disk_id);
        // A damaged dynamic disk is held by this driver too.
        if (!d || (!d->Present() && Ldm::DamageOf(*d).empty())) continue;
        portions.emplace(id, p);
        std::set<uint64_t> s = Ldm::MetadataSectors(*d);
        sectors[id] = std::vector<uint64_t>(s.begin(), s.end());
    }
    store_ = std::make_unique<LdmDriverLocation>(std::move(portions), std::move(sectors));
    return store_.get();
}

// Takes a changed layer beneath without a new set of disks: disks_ stays as the last ProcessDisks
// left it.
Common::Error PSLdmDriver::Reprocess(const PortionMap& portions) {
    head_copy_ = portions;
    core_->Reprocess(Lower(portions));
    RebuildPortions();
    return Common::Error();
}

// Unlike ProcessDisks, this does not leave out disks that an earlier pass has taken.
DiskMap PSLdmDriver::RawDisks(const PortionMap& raw_layer) const {
    DiskMap disks;
    for (const auto& [id, p] : raw_layer) {
        LdmLowerLayerVisitor v(p);
        if (v.portion.kind != Ldm::LocationKind::kRaw) continue;
        Ldm::Log("ProcessDisks: One more disk to check");
        if (Disk* d = FindDisk(v.portion.disk_id)) disks[v.portion.disk_id] = d;
    }
    return disks;
}

Common::Error PSLdmDriver::Deploy(PSDriverFactory& factory, const DiskMap& disks,
                                  const PortionMap& portions,
                                  const NamedVars::VarContainer& options) {
    Profile::CheckPoint checkpoint(kSource, __LINE__, "Deploy");
    // Has to live until the core's work below has ended, since the operations reach the partition
    // tables through it.
    TableScope table(*ops_, factory, portions);
    const bool import = options.GetOr(Keys::ImportForeign, false);
    std::vector<uint32_t> ids;
    std::set<uint32_t> seen;
    // Ids that the caller did not pass in disks are ignored. With two partitions on disk 5, the
    // second one finds 5 in seen and adds nothing.
    auto take = [&](uint32_t id) {
        // A disk with several partitions is converted once.
        if (disks.count(id) && seen.insert(id).second) ids.push_back(id);
    };
    // An import is aimed at volumes, whose disks come from their extents. Otherwise the disks
    // under the given MBR and GPT partitions are taken, and other kinds of portion are ignored.
    if (import) {
        for (uint32_t id : ExtentDisks(portions)) take(id);
    } else {
        for (const auto& [pid, p] : portions) {
            LdmLowerLayerVisitor v(p);
            if (v.portion.kind == Ldm::LocationKind::kMbr ||
                v.portion.kind == Ldm::LocationKind::kGpt)
                take(v.portion.disk_id);
        }
    }
    return Rebuilding([&] { return core_->Deploy(ids, options); }, [this] { RebuildPortions(); });
}

Common::Error PSLdmDriver::Deploy(PSDriverFactory& factory, const PortionMap& raw_layer,
                                  const PortionMap& portions,
                                  const NamedVars::VarContainer& options) {
    return Deploy(factory, RawDisks(raw_layer), portions, options);
}

Common::Error PSLdmDriver::Remove(PSDriverFactory& factory, const DiskMap& disks,
                                  const PortionMap& portions,
                                  const NamedVars::VarContainer& options) {
    Profile::CheckPoint checkpoint(kSource, __LINE__, "Remove");
    TableScope table(*ops_, factory, portions);
    std::vector<uint32_t> ids;
    // ExtentDisks has already dropped repeats, so only membership in disks is left to test.
    for (uint32_t id : ExtentDisks(portions))
        if (disks.count(id)) ids.push_back(id);
    return Rebuilding([&] { return core_->Remove(ids, options); }, [this] { RebuildPortions(); });
}

Common::Error PSLdmDriver::Remove(PSDriverFactory& factory, const PortionMap& raw_layer,
                                  const PortionMap& portions,
                                  const NamedVars::VarContainer& options) {
    raw_copy_ = raw_layer;
    return Remove(factory, RawDisks(raw_layer), portions, options);
}

// Each failure has its own error number, and the id must be found before the portion is read.
// portions_ also holds partitions passed up from the layer beneath; the last test turns those
// away.
void PSLdmDriver::CheckVolumePortion(const NamedVars::VarContainer& request,
                                     const NamedVars::Key<NamedVars::ULong>& key) const {
    if (!request.Has(key)) Raise(LdmErr::kNoPortionKey, "the request names no portion");
    auto it = portions_.find(request.Get(key));
    if (it == portions_.end()) Raise(LdmErr::kPortionNotFound, "portion not found");
    if (it->second.IsEmpty()) Raise(LdmErr::kPortionEmpty, "the portion is free space");
    if (!LdmLowerLayerVisitor(it->second).ldm)
        Raise(LdmErr::kNotLdmPortion, "the portion is no dynamic volume");
}

PSDriver::CreateResult PSLdmDriver::CreatePortion(const NamedVars::VarContainer& request) {
    Profile::CheckPoint checkpoint(kSource, __LINE__, "CreatePortion");
    RefuseDamaged(request);
    // Breaking a mirror works on an existing volume, so its portion is checked as for a change.
    // Other creates may name free space or no portion, and are left to the core.
    if (request.GetOr(Keys::BreakMirror, false)) CheckVolumePortion(request, Keys::Portion);
    return Rebuilding(
        [&] {
            CreateResult r;
            r.error = core_->CreatePortion(request, r.portion_id);
            return r;
        },
        [this] { RebuildPortions(); });
}

Common::Error PSLdmDriver::DeletePortion(const NamedVars::VarContainer& request) {
    Profile::CheckPoint checkpoint(kSource, __LINE__, "DeletePortion");
    // Goes before CheckVolumePortion, which could otherwise turn a held partition away merely as
    // no dynamic volume and hide the damage.
    RefuseDamaged(request);
    CheckVolumePortion(request, Keys::PortionID);
    return Rebuilding([&] { return core_->DeletePortion(request); }, [this] { RebuildPortions(); });
}

// The checks stand outside Rebuilding, since a request refused there has changed nothing.
Common::Error PSLdmDriver::ChangePortion(const NamedVars::VarContainer& request) {
    Profile::CheckPoint checkpoint(kSource, __LINE__, "ChangePortion");
    RefuseDamaged(request);
    CheckVolumePortion(request, Keys::Portion);
    return Rebuilding([&] { return core_->ChangePortion(request); }, [this] { RebuildPortions(); });
}

// Succeeds without doing anything: create, change and delete requests go to the core as they come,
// and none is queued here.
Common::Error PSLdmDriver::Commit() {
    Profile::CheckPoint checkpoint(kSource, __LINE__, "Commit");
    return Common::Error();
}

// Hands out the placeholders of missing disks as bare pointers. The core keeps ownership, so they
// are good only while it holds them.
DiskMap PSLdmDriver::GetDriverDisks() {
    DiskMap out;
    for (const auto& [id, d] : core_->MissingDisks()) out[id] = d.get();
    return out;
}

std::map<uint32_t, std::list<uint32_t>> PSLdmDriver::DiskGroups() {
    return Ldm::DiskGroups(core_->Computer());
}

namespace {

// The disk locker's view of a driver's groups; drivers of other schemes
// have none.
std::optional<DiskGroupTable> LdmDiskGroups(PSDriver& driver) {
    // Visiting serves as the type test: found stays null unless the driver is accepted as a
    // PSLdmDriver.
    struct Find final : PSDriverVisitor {
        void Visit(PSLdmDriver& d) override { found = &d; }
        PSLdmDriver* found = nullptr;
    } find;
    driver.Accept(find);
    if (!find.found) return std::nullopt;
    return find.found->DiskGroups();
}

}  // namespace

// Has to run before a driver can be made under the name "LDM". Each driver made this way gets its
// own operations, as none are passed in.
void RegisterLdmDriver() {
    RegisterSchemeDriver("LDM", [] { return std::make_unique<PSLdmDriver>(); });
    // Without it the locker finds no group under a dynamic volume and
    // refuses every operation on one.
    SetDiskGroupReader(LdmDiskGroups);
}

}  // namespace Fdisk
