#include "products/ordo/os_enum/nt_boot_entry.h"

#include "processor/diskadm/da_param_ids.h"

namespace ordo {

namespace P = DaParam;

nt_boot_entry_impl::nt_boot_entry_impl(const nt_boot_entry& source) {
    root_ = source.system_root();
    int32_t i = 0;
    uint32_t u = 0;
    uint64_t o = 0;
    if (source.get_os_bios_disk(i)) bios_ = i;
    if (source.get_os_signature(u)) signature_ = u;
    if (source.get_os_offset(o)) offset_ = o;
    if (source.get_os_partition(i)) partition_ = i;
}

namespace {

// Walks the disks of the selected computer; the first the test accepts.
template <class F>
da_value walk_disks(F&& accept) {
    da_set_param(P::kCurDisk, 0);
    for (int guard = 0; guard < 100000; ++guard) {
        da_set_param(P::kDiskNext, 0);
        da_value d = da_get_param(P::kCurDisk);
        if (!d) return 0;
        if (accept()) return d;
    }
    return 0;
}

// Walks the holders of the disk that have an id; the first id accepted.
template <class F>
da_value walk_partitions(da_value disk, F&& accept) {
    da_set_param(P::kCurDisk, disk);
    if (!da_get_param(P::kCurDisk)) return 0;
    da_set_param(P::kHolder, 0);
    for (int guard = 0; guard < 1000000; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) return 0;
        da_value id = da_get_param(P::kId);
        if (id && accept()) return id;
    }
    return 0;
}

}  // namespace

da_value find_disk_by_bios_number(int32_t n) {
    return walk_disks([&] {
        return da_get_param(P::kDiskHasBiosNum) &&
               int64_t(da_get_param(P::kDiskBiosNum)) == int64_t(n);
    });
}

da_value find_disk_by_nt_signature(uint32_t s) {
    return walk_disks([&] { return uint32_t(da_get_param(P::kDiskNtSerial)) == s; });
}

da_value find_partition_by_start(da_value disk, uint64_t start) {
    return walk_partitions(disk, [&] { return da_get_param(P::kBegin) == start; });
}

da_value find_partition_by_number(int32_t n, uint32_t numbering, da_value disk) {
    da_set_param(P::kPush, P::kSortNumbers);
    da_set_param(P::kSortNumbers, numbering);
    da_value found =
        n < 0 ? 0 : walk_partitions(disk, [&] { return da_get_param(P::kNumber) == uint64_t(n); });
    da_set_param(P::kPop, P::kSortNumbers);
    return found;
}

da_value find_entry_disk(const nt_boot_entry& entry, da_value boot_disk) {
    int32_t bios = 0;
    uint32_t signature = 0;
    if (entry.get_os_bios_disk(bios))
        return bios == 0x80 ? boot_disk : find_disk_by_bios_number(bios);
    if (entry.get_os_signature(signature)) return find_disk_by_nt_signature(signature);
    return 0;
}

da_value find_entry_partition(const nt_boot_entry& entry, da_value boot_disk, uint32_t numbering) {
    da_value disk = find_entry_disk(entry, boot_disk);
    if (!disk) return 0;
    uint64_t start = 0;
    int32_t number = 0;
    if (entry.get_os_offset(start)) return find_partition_by_start(disk, start);
    if (entry.get_os_partition(number)) return find_partition_by_number(number, numbering, disk);
    return 0;
}

std::unique_ptr<partition_info> resolve_entry_device(const nt_boot_entry& entry,
                                                     const disk_info& disk, uint32_t numbering,
                                                     uint32_t which) {
    if (which > 1) return nullptr;
    int32_t bios = 0, number = 0;
    uint32_t signature = 0;
    uint64_t start = 0;
    const bool os = which == 0;
    std::unique_ptr<disk_info> target;
    if (os ? entry.get_os_signature(signature) : entry.get_loader_signature(signature)) {
        if (auto c = disk.computer()) target = c->disk_by_signature(signature);
    } else if (os ? entry.get_os_bios_disk(bios) : entry.get_loader_bios_disk(bios)) {
        if (bios == 0x80) {
            target = disk.clone();
        } else if (bios > 0) {
            if (auto c = disk.computer()) target = c->disk_by_bios_number(uint32_t(bios));
        }
    }
    if (!target) return nullptr;
    if (os ? entry.get_os_offset(start) : entry.get_loader_offset(start))
        return target->partition_by_start(start);
    if (os ? entry.get_os_partition(number) : entry.get_loader_partition(number))
        return number < 0 ? nullptr : target->partition_by_number(numbering, uint32_t(number));
    return nullptr;
}

}  // namespace ordo
