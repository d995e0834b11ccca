// Groups built in memory for the model tests: records made directly, then
// linked as the loader links them.
#pragma once

#include <memory>
#include <string>

#include "fdisk/ver2/ldm/ldm_model.h"

namespace LdmTest {

class GroupKit {
public:
    GroupKit() : group(computer.NewGroup()) {
        group->name = "Dg0";
        group->host_guid = "host";
        group->group_guid = "0b0a0908-0d0c-0f0e-1011-121314151617";
    }

    Fdisk::LdmRecord* Make(uint8_t type, uint64_t rid, const std::string& name) {
        auto r = std::make_unique<Fdisk::LdmRecord>(1);
        r->type = type;
        r->revision = 3;
        r->SetRid(rid);
        r->SetName(name);
        return group->AddRecord(std::move(r));
    }
    Fdisk::LdmRecord* Volume(uint64_t rid, const std::string& name, uint32_t number = 5,
                             uint64_t size = 1000, uint32_t flags = 0x11) {
        Fdisk::LdmRecord* v = Make(Fdisk::LdmRecordType::kVolume, rid, name);
        v->volume.vol_num = number;
        v->volume.vol_size = size;
        v->volume.vol_flags = flags;
        v->volume.SetStateText("ACTIVE");
        return v;
    }
    Fdisk::LdmRecord* Plex(uint64_t rid, const std::string& name, uint64_t volume, uint8_t layout,
                           uint64_t stripe = 0, uint32_t columns = 0) {
        Fdisk::LdmRecord* p = Make(Fdisk::LdmRecordType::kPlex, rid, name);
        p->plex.parent = volume;
        p->plex.layout = layout;
        p->plex.state = "ACTIVE";
        p->plex.stripe_siz = stripe;
        p->plex.num_col = columns;
        return p;
    }
    Fdisk::LdmRecord* Subdisk(uint64_t rid, uint64_t plex, uint64_t disk, uint64_t start,
                              uint64_t size, uint64_t vol_off = 0, uint32_t column = 0) {
        Fdisk::LdmRecord* s = Make(Fdisk::LdmRecordType::kSubdisk, rid, "sd" + std::to_string(rid));
        s->subdisk.plex_rid = plex;
        s->subdisk.disk_rid = disk;
        s->subdisk.start = start;
        s->subdisk.size = size;
        s->subdisk.vol_off = vol_off;
        s->subdisk.plex_idx = column;
        return s;
    }
    // A member disk with a disk record.
    Fdisk::LdmDisk* Member(uint64_t rid, uint32_t type = Fdisk::LdmDiskType::kDynamic,
                           uint64_t pub_start = 63, uint64_t pub_size = 100000) {
        Fdisk::LdmRecord* rec =
            Make(Fdisk::LdmRecordType::kDisk, rid, "Disk" + std::to_string(rid));
        rec->disk.guid_text = "guid-" + std::to_string(rid);
        Fdisk::LdmDisk* d = computer.NewDisk(nullptr);
        d->rid = rid;
        d->type = type;
        d->disk_guid = rec->disk.guid_text;
        d->host_guid = group->host_guid;
        d->group_guid = group->group_guid;
        d->group_name = group->name;
        d->public_start = pub_start;
        d->public_size = pub_size;
        d->partitional.AddHead(pub_start, pub_size);
        group->AddMember(d);
        return d;
    }
    void Link() { group->LinkRecords(); }

    Fdisk::LdmComputer computer;
    Fdisk::LdmDiskGroup* group;
};

}  // namespace LdmTest
