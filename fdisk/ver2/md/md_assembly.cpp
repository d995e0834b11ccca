/*
 * Turns member partitions into arrays and arrays into portions. RunPass walks a layer once, probes
 * the portions marked as RAID members, groups the hits by array identity and then drives a
 * strategy with BeginArray, one AddDisk per member and EndArray. StoreLayerBuilder notes members
 * whether their data is current or not, with their metadata sectors; HeadLayerBuilder keeps the
 * data members in data_ and lays out the array in EndArray, from the column length through
 * ArraySectors to an MDLocation. An array that EndArray cannot lay out is left out, and the pass
 * goes on.
 */
#include "fdisk/ver2/md/md_assembly.h"

#include <algorithm>
#include <cinttypes>
#include <limits>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/md/md_array_size.h"
#include "fdisk/ver2/md/md_log.h"
#include "fdisk/ver2/md/md_member_disk.h"
#include "fdisk/ver2/md/md_partition_extent.h"

namespace Fdisk::MD {

namespace {

// Hands the device-mapper messages of an array's volume to the array; it
// shares the array, which so lives as long as any location holding it.
class MDMessageReceiver final : public MDLocation::MessageReceiver {
public:
    explicit MDMessageReceiver(std::shared_ptr<MDArray> array) : array_(std::move(array)) {}
    void Receive(DM::Message* message) override { array_->OnMessage(message); }
    void Other() override {}

private:
    std::shared_ptr<MDArray> array_;
};

Guid ToGuid(const MDUuid& uuid) {
    return Guid::FromBytes(uuid.data());
}

}  // namespace

bool MDCandidateDisk::Contains(uint32_t disk_id, uint64_t first, uint64_t count) const {
    // The first two comparisons keep both subtractions from wrapping, and no sum is formed that
    // could overflow. For an extent at 100 of 50 sectors, a member at 120 of 30 fits (20 <= 20),
    // one of 31 does not (20 <= 19).
    return info_.disk_id == disk_id && info_.first_sector >= first && info_.sector_count <= count &&
           info_.first_sector - first <= count - info_.sector_count;
}

MDArray::MDArray(const MDCandidateDisk& founder) {
    members_.push_back(founder);
}

uint64_t MDArray::NewestEvents() const {
    uint64_t newest = 0;
    for (const MDCandidateDisk& m : members_) newest = std::max(newest, m.Image().EventCount());
    return newest;
}

const MDSuperWrapper& MDArray::Reference() const {
    const uint64_t newest = NewestEvents();
    for (const MDCandidateDisk& m : members_)
        if (m.Image().EventCount() == newest) return m.Image();
    // Not reached in practice: members_ holds at least the founder, and some member has the newest
    // count.
    return members_.front().Image();
}

std::vector<const MDCandidateDisk*> MDArray::DataMembers() const {
    const uint64_t newest = NewestEvents();
    std::vector<const MDCandidateDisk*> out;
    std::vector<uint32_t> roles;
    for (const MDCandidateDisk& m : members_) {
        const MDSuperWrapper& s = m.Image();
        if (s.EventCount() != newest || !s.IsActiveInSync()) continue;
        // When two current members claim the same role, the first in join order wins, so that no
        // position of the layout is filled twice.
        if (std::find(roles.begin(), roles.end(), s.Role()) != roles.end()) continue;
        roles.push_back(s.Role());
        out.push_back(&m);
    }
    return out;
}

bool MDArray::IsDataMember(const MDCandidateDisk& member) const {
    for (const MDCandidateDisk* m : DataMembers())
        if (m->Info().portion_id == member.Info().portion_id) return true;
    return false;
}

void MDArray::OnMessage(DM::Message* message) {
    // A null message leaves the one kept before in place.
    if (message) latest_ = std::shared_ptr<DM::Message>(message->Clone());
}

void RunPass(const PortionMap& portions, ProcessStrategy& strategy) {
    std::vector<std::shared_ptr<MDArray>> arrays;
    for (const auto& [id, portion] : portions) {
        PartitionExtentVisitor v;
        portion.GetLocation().Accept(v);
        if (!v.found || !v.raid_type) continue;
        MDPartitionInfo info;
        info.portion_id = id;
        info.disk_id = v.disk_id;
        info.first_sector = v.start;
        info.sector_count = v.size;
        info.location = std::shared_ptr<PSPortion::Location>(portion.GetLocation().Clone());
        if (!info.Disk()) continue;
        auto probe = ProbeMember(*info.Disk());
        if (!probe) continue;  // no valid superblock: not a member
        MDCandidateDisk candidate(std::move(*probe), std::move(info));
        auto same = std::find_if(arrays.begin(), arrays.end(), [&](const auto& a) {
            // Comparing with the first member is enough, since each later one joined by matching
            // it.
            return a->Members().front().Image().IsSameArray(candidate.Image());
        });
        if (same != arrays.end())
            (*same)->Join(candidate);
        else
            arrays.push_back(std::make_shared<MDArray>(candidate));
    }
    // The strategy is called only when grouping is complete: HeadLayerBuilder keeps pointers into
    // the member vectors, and a later Join could reallocate them.
    for (const auto& array : arrays) {
        strategy.BeginArray(array);
        for (const MDCandidateDisk& member : array->Members()) strategy.AddDisk(member);
        strategy.EndArray(array);
    }
}

void StoreLayerBuilder::AddDisk(const MDCandidateDisk& member) {
    const uint32_t id = member.Info().portion_id;
    auto it = input_.find(id);
    // A member outside the input map is passed over here, whereas HeadLayerBuilder::AddDisk throws
    // for it.
    if (it == input_.end()) return;
    store_.emplace(id, it->second);
    // Every byte read at the place is the superblock's.
    sectors_.emplace(id, member.Probe().MetadataSectors(*member.Info().Disk()));
}

void HeadLayerBuilder::BeginArray(const std::shared_ptr<MDArray>& array) {
    array_ = array;
    data_.clear();
}

void HeadLayerBuilder::AddDisk(const MDCandidateDisk& member) {
    if (input_.find(member.Info().portion_id) == input_.end())
        throw Fdisk::Error(COMMON_HERE, Err::MemberNotInMap);
    // The pointer refers to the element in the array's own member vector, which array_ keeps alive
    // until the next BeginArray.
    if (array_ && array_->IsDataMember(member)) data_.push_back(&member);
}

// For a 0.90 member at level 0 the superblock's sector number is also the count of sectors before
// it: with a 128 KiB member it lies at 64 KiB, which gives 128 sectors. If no place is found the
// member counts as having none.
uint64_t MemberDataSectors(const MDCandidateDisk& member) {
    const MDSuperWrapper& s = member.Image();
    if (s.Level() == 0) {
        // Stripes use each member's whole data area, whatever size the
        // superblock records: a 0.90 member all of it before the superblock.
        if (s.ImageSize() == kBlockBytes) return member.Locate().value_or(0);
        return s.DataSize();
    }
    // The other levels use the size every member's superblock records.
    return s.UsedSize() ? s.UsedSize() : s.DataSize();
}

uint64_t ColumnSectors(const MDSuperWrapper& reference,
                       const std::vector<const MDCandidateDisk*>& data) {
    uint64_t length = std::numeric_limits<uint64_t>::max();
    // The shortest member sets the length, as the layout takes the same number of sectors from
    // each. Members of 2000 and 1900 sectors with chunk 128 give 1900, cut to 1792 below.
    for (const MDCandidateDisk* m : data) length = std::min(length, MemberDataSectors(*m));
    // Without data members the loop leaves the maximum value in length, so the size comes from the
    // reference superblock.
    if (data.empty()) length = reference.UsedSize() ? reference.UsedSize() : reference.DataSize();
    const uint64_t chunk = reference.ChunkSectors();
    if (IsStripedLevel(reference.Level()) && chunk) length -= length % chunk;
    return length;
}

void HeadLayerBuilder::EndArray(const std::shared_ptr<MDArray>& array) {
    const MDSuperWrapper& ref = array->Reference();
    const int32_t level = ref.Level();
    const uint32_t disks = ref.RaidDisks();
    const uint64_t chunk = ref.ChunkSectors();
    for (const MDCandidateDisk* m : data_) {
        if (m->Info().Disk()->SectorSize() != 512) {
            // The array's layout is in 512-byte sectors.
            Log("MD array member on a disk of %u-byte sectors, array not built",
                m->Info().Disk()->SectorSize());
            return;
        }
    }
    const uint64_t column = ColumnSectors(ref, data_);
    const uint64_t size = ArraySectors(level, column, disks, chunk, ref.Layout());
    // Only striped levels are refused for a zero size; ArraySectors also gives 0 for levels it
    // does not compute, and those go on.
    if (IsStripedLevel(level) && size == 0) {
        Log("MD array of level %d with %u devices and chunk %" PRIu64 " has no size, not built",
            level, disks, chunk);
        return;
    }
    // The chunk is narrowed to 32 bits for the location, and a larger one would be cut off
    // silently.
    if (chunk > std::numeric_limits<uint32_t>::max()) return;

    MDMemberDisks member_disks;
    std::vector<MDMember> members;
    for (const MDCandidateDisk* m : data_) {
        const MDPartitionInfo& info = m->Info();
        // Each member is offered as its data area alone, starting at its data offset and one
        // column long. The portion id ties this entry to the MDMember below; a degraded array has
        // fewer entries than disks.
        member_disks.emplace(info.portion_id, std::make_shared<MemberDataDisk>(
                                                  info.location, m->Image().DataOffset(), column));
        members.push_back(MDMember{int32_t(m->Image().Role()), info.portion_id, info.first_sector,
                                   column, info.disk_id});
    }
    auto receiver = std::make_shared<MDMessageReceiver>(array);
    std::unique_ptr<MDLocation> location;
    try {
        location = std::make_unique<MDLocation>(disks, size, ToGuid(ref.ArrayUuid()),
                                                uint32_t(level), member_disks, members,
                                                uint32_t(chunk), 0, 512, ref.Layout(), receiver);
    } catch (const Fdisk::Error& e) {
        // A layout the volume layer cannot map: the array is left out
        // rather than read wrongly, and the other arrays are still built.
        Log("MD array of level %d, layout %u cannot be mapped (error 0x%x)", level, ref.Layout(),
            e.Code());
        return;
    }
    PSPortion portion(driver_id_, std::move(location), false, 0);
    // The id is read before the portion is moved into the map.
    const uint32_t pid = portion.GetId();
    output_.emplace(pid, std::move(portion));
    Log("Device was built level = %d, devices = %d", level, int(data_.size()));
}

std::unique_ptr<StoreLayerBuilder> MakeStoreLayer(const PortionMap& portions) {
    auto builder = std::make_unique<StoreLayerBuilder>(portions);
    RunPass(portions, *builder);
    return builder;
}

PortionMap MakeHeadLayer(const PortionMap& portions, uint32_t driver_id) {
    // This builder only refers to the caller's map, so it stays local and its output is returned
    // as a copy; StoreLayerBuilder owns a copy of its input and can be handed out.
    HeadLayerBuilder builder(portions, driver_id);
    RunPass(portions, builder);
    return builder.Output();
}

}  // namespace Fdisk::MD
