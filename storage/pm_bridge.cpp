/*
 * Hands a computer's disks to the partition manager through one process-wide link and brings the
 * assembled volumes back as easy volumes. A rebuild passes over the present disks, lets the link
 * refresh, detaches the handlers of the displayed volumes and gives each reported volume to
 * fill_easy_volume, which updates a matching entry of the new list or appends one. The link may be
 * null and is tested before use, so the disk model also runs without it. Errors from beginning a
 * side set or refreshing are caught and become a line on stderr.
 */
#include "storage/pm_bridge.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "storage/da_computer.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace {
partition_manager_link* g_link = nullptr;
}  // namespace

partition_manager_link* PartitionManagerLink() {
    return g_link;
}
void SetPartitionManagerLink(partition_manager_link* link) {
    g_link = link;
}
const char* OldDiskListKey() {
    return "OldDiskList";
}

// The stage set comes before the computer because make_computer throws when there is no current
// stage. Starting comes last, when the instance and, with a link, its stage are in place.
void register_local_computer(da_computer* c, uint32_t options) {
    set_local_computer_instance(c);
    if (g_link) {
        g_link->create_stage_set();
        g_link->make_computer();
    }
    start_computer(c, options);
}

void release_local_computer_bridge() {
    set_local_computer_instance(nullptr);
    if (g_link) g_link->drop_stage_set();
}

namespace {

// The side set of a computer other than the local one, for one rebuild.
struct SideSet {
    // Stays null for the local computer, so the destructor ends only a set that was begun.
    partition_manager_link* link = nullptr;
    SideSet(partition_manager_link* l, bool side) {
        if (!side) return;
        l->begin_side_set();
        link = l;
    }
    ~SideSet() {
        if (link) link->end_side_set();
    }
    SideSet(const SideSet&) = delete;
    SideSet& operator=(const SideSet&) = delete;
};

}  // namespace

void rebuild_partition_manager_set(da_computer* c) {
    if (!c || !c->easy_volumes || !g_link) return;
    c->aux_disks.delete_all();
    // Declared outside the try block so that the side set lasts until the function returns: the
    // volumes are read from the link further down and must come from that set.
    std::optional<SideSet> side;
    bool built = true;
    try {
        side.emplace(g_link, c != local_computer_instance());
    } catch (const Common::Error&) {
        // Without a set of its own the local computer's would be taken.
        built = false;
    }
    if (built) {
        try {
            std::vector<stddisk*> list;
            for (stddisk* d = c->disks.first; d; d = d->next)
                if (d->present) list.push_back(d);
            g_link->set_old_disk_list(list);
            g_link->refresh_computer();
        } catch (const Common::Error&) {
            std::fputs("New volumes filled with errors!\n", stderr);
        }
    } else {
        std::fputs("New volumes filled with errors!\n", stderr);
    }
    // Runs even when the side set could not be begun, so no displayed volume keeps its handler
    // from before the rebuild.
    for (holder* h = c->easy_volumes->displayed().first; h; h = h->next)
        h->attach_handler_ref(nullptr);
    if (!built) return;
    size_t n = g_link->volume_count();
    for (size_t i = 0; i < n; ++i) {
        easy_volume_info v;
        if (g_link->volume(i, &v)) fill_easy_volume(v, c->easy_volumes);
    }
}

void fill_easy_volume(const easy_volume_info& v, disk_easy_vol* disk) {
    if (v.locations.empty() || !disk) return;
    da_computer* c = disk->computer();
    // The handler may stay null; the volume is then still listed, only without I/O.
    vol_handler* vh = c ? c->make_easy_volume_handler() : nullptr;
    if (vh) {
        if (v.locations.size() == 1) {
            const vol_location& l = v.locations.front();
            stddisk* d = FindPlainDiskByDevice(l.disk_number);
            vh->bind_to_disk(d, l.start, l.size);
            vh->set_volume_name(v.guid_text);
        } else if (v.dynamic) {
            try {
                vh->open_dynamic_io(*v.dynamic);
            } catch (const Common::Error&) {
                std::fputs("New volumes filled with errors!\n", stderr);
            }
        }
        vh->unlock_volume(kLockExclusiveWrite);
    }
    // The search covers the new list, not the displayed one. A volume without a GUID passes null
    // and is matched by its locations alone.
    holder_easy_vol* same =
        find_easy_volume(disk->new_list(), v.has_guid ? &v.guid : nullptr, v.locations);
    char line[96];
    if (same) {
        same->attach_handler_ref(vh);
        same->set_type(v.type);
        std::snprintf(line, sizeof line, "Reassign VolHandler for easy_volume %d",
                      int(same->identifier()));
    } else {
        auto* h = new holder_easy_vol(disk, v.locations, vh);
        if (v.has_guid && !h->guid()) h->set_guid(v.guid);
        h->set_type(v.type);
        disk->new_list().push_back(h);
        std::snprintf(line, sizeof line, "Add easy_volume %d", int(h->identifier()));
    }
    if (g_link) g_link->log(line);
}

// With a GUID, both the GUID and the locations must match; a holder without one is then passed
// over. Locations are compared byte by byte in order, so the same two extents listed the other way
// round do not match.
holder_easy_vol* find_easy_volume(const holder_list& list, const std::array<uint8_t, 16>* guid,
                                  const std::vector<vol_location>& locations) {
    for (holder* h = list.first; h; h = h->next) {
        if (!h->is_easy_volume()) continue;
        if (guid) {
            const std::array<uint8_t, 16>* g = h->guid();
            if (!g || std::memcmp(g->data(), guid->data(), 16) != 0) continue;
        }
        const std::vector<vol_location>* l = h->locations();
        if (!l || l->size() != locations.size()) continue;
        if (!locations.empty() &&
            std::memcmp(l->data(), locations.data(), locations.size() * sizeof(vol_location)) != 0)
            continue;
        return static_cast<holder_easy_vol*>(h);
    }
    return nullptr;
}

holder_easy_vol* copy_easy_volume(const holder_easy_vol* h) {
    if (!h) return nullptr;
    auto* disk = static_cast<disk_easy_vol*>(h->disk());
    auto* copy = new holder_easy_vol(disk, *h->locations(), nullptr);
    if (vol_handler* vh = h->handler()) {
        // The handler is shared, not duplicated, so the copy needs a reference of its own before
        // it is attached.
        vh->add_ref();
        copy->attach_handler_ref(vh);
        copy->size = h->size;
    }
    copy->set_identifier(h->identifier());
    copy->set_type(h->type());
    if (h->guid()) copy->set_guid(*h->guid());
    copy->set_current_letter(h->current_letter());
    // The tag is read back from the copy, so the identifier has to be set before this.
    if (vol_handler* vh = copy->handler()) vh->set_user_tag(copy->identifier());
    return copy;
}

// The two lists must be different ones, since target is emptied before source is read. Order is
// kept and other kinds of holder are left out.
void copy_easy_volume_list(holder_list& target, const holder_list& source) {
    target.delete_all();
    for (holder* h = source.first; h; h = h->next)
        if (h->is_easy_volume())
            target.push_back(copy_easy_volume(static_cast<holder_easy_vol*>(h)));
}
