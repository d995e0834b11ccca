#include "fdisk/ver2/md_location.h"

#include <algorithm>
#include <limits>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk {

namespace {

constexpr uint32_t kMirror = 1;
constexpr uint32_t kParity5 = 5;
// A column with no member in it: failed from the start, never read or
// written; no disk has id 0.
constexpr uint32_t kNoDisk = 0;

void CheckKnown(const MDMemberDisks& disks, const MDMember& m) {
    if (disks.find(m.member_disk_key) == disks.end())
        throw Fdisk::Error(COMMON_HERE, Err::MemberNotInMap);
}

bool IsDataRole(const MDMember& m, uint32_t disk_count) {
    return m.role >= 0 && uint32_t(m.role) < disk_count;
}

}  // namespace

bool MDLocation::MapLayout(uint32_t md_layout, DM::LayoutType* out) {
    static constexpr DM::LayoutType kTable[] = {DM::LeftAsymmetric, DM::RightAsymmetric,
                                                DM::LeftSymmetric, DM::RightSymmetric};
    if (md_layout >= std::size(kTable)) return false;
    *out = kTable[md_layout];
    return true;
}

MDLocation::MDLocation(uint32_t disk_count, uint64_t size, const Guid& uuid, uint32_t level,
                       const MDMemberDisks& member_disks, const std::vector<MDMember>& members,
                       uint32_t chunk_size, uint64_t, uint32_t sector_size, uint32_t layout,
                       SharedPtr<MessageReceiver> receiver)
    : members_(members),
      disk_count_(disk_count),
      size_(size),
      sector_size_(sector_size),
      uuid_(uuid),
      level_(level),
      layout_(layout),
      receiver_(std::move(receiver)),
      member_disks_(member_disks) {
    properties_.Set(Keys::PlexTypeName, DM::PlexType(level));
    properties_.Set(Keys::ChunkSize, chunk_size);
    DM::LayoutType parity_layout;
    if (MapLayout(layout, &parity_layout))
        properties_.Set(Keys::LayoutName, parity_layout);
    else if (level == kParity5)
        throw DM::Error(COMMON_HERE, Err::BadLayout);

    std::stable_sort(members_.begin(), members_.end(),
                     [](const MDMember& a, const MDMember& b) { return a.role < b.role; });

    DM::DiskMap disks;
    for (const auto& [key, disk] : member_disks_) disks.emplace(key, disk.get());
    SharedPtr<DM::DeviceMapper> mapper;
    DM::DeviceMapper::Create(properties_, disks, mapper);

    if (level == kMirror) {
        // One plex per mirror. Members outside the array's slots (spares,
        // role -1) hold no data: a plex of theirs would sort first and be
        // read first.
        for (const MDMember& m : members_) {
            if (!IsDataRole(m, disk_count)) continue;
            CheckKnown(member_disks_, m);
            const uint32_t plex = DM::DeviceMapper::AddPlex(*mapper, properties_);
            DM::DeviceMapper::AddSubDisk(*mapper, plex, 0, 0, m.data_length, m.member_disk_key,
                                         true);
        }
    } else {
        // Every slot gets its column, in slot order: the striping and parity
        // arithmetic needs all of them, so a missing member leaves a failed
        // placeholder of the members' length instead of a gap that would
        // shift every later column. Members outside the slots are not data.
        uint64_t column_length = std::numeric_limits<uint64_t>::max();
        for (const MDMember& m : members_)
            if (IsDataRole(m, disk_count)) column_length = std::min(column_length, m.data_length);
        if (column_length == std::numeric_limits<uint64_t>::max()) column_length = 0;

        const uint32_t plex = DM::DeviceMapper::AddPlex(*mapper, properties_);
        for (uint32_t slot = 0; slot < disk_count; ++slot) {
            auto it = std::find_if(members_.begin(), members_.end(),
                                   [&](const MDMember& m) { return m.role == int32_t(slot); });
            if (it == members_.end()) {
                DM::DeviceMapper::AddSubDisk(*mapper, plex, slot, 0, column_length, kNoDisk, false);
                continue;
            }
            CheckKnown(member_disks_, *it);
            DM::DeviceMapper::AddSubDisk(*mapper, plex, slot, 0, it->data_length,
                                         it->member_disk_key, true);
        }
    }

    if (receiver_) {
        using Bound = DM::MethodObserver<MessageReceiver, DM::Message*>;
        observer_ = std::make_shared<Bound>(receiver_.get(), &MessageReceiver::Receive);
        mapper->GetObservers().push_back(observer_);
    }

    const uint64_t eighths = size >> 3;
    geometry_.sectors_per_track = 4;
    geometry_.max_head = 2;
    geometry_.max_cylinder = eighths ? eighths - 1 : 0;
    device_ = IntrusivePtr<CompoundDisk>(
        new CompoundDisk(mapper, size ? size - 1 : 0, sector_size, geometry_));
}

}  // namespace Fdisk
