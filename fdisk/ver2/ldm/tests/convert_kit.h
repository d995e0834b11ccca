// What the conversion tests share: the portions of a table as the layer
// beneath the dynamic-disk driver shows them, the empty group a disk is to
// join, and the volume made on the converted disk and deleted again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/ldm_convert.h"
#include "fdisk/ver2/ldm/ldm_lower_layer.h"
#include "fdisk/ver2/ldm/ldm_model.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_store.h"
#include "fdisk/ver2/ldm/ldm_table_context.h"

namespace LdmTest {

inline Fdisk::Ldm::PortionMap LowerOf(uint32_t disk_id,
                                      const std::vector<Fdisk::Ldm::TablePortion>& portions,
                                      uint32_t key_base = 0) {
    Fdisk::Ldm::PortionMap out;
    for (const auto& p : portions) {
        Fdisk::Ldm::LowerPortion l;
        l.disk_id = disk_id;
        l.kind = p.gpt ? Fdisk::Ldm::LocationKind::kGpt : Fdisk::Ldm::LocationKind::kMbr;
        l.empty = p.empty;
        l.mbr_type = p.mbr_type;
        l.gpt_type = p.gpt_type;
        l.start = p.start;
        l.size = p.size;
        out[key_base + p.portion_id] = l;
    }
    return out;
}

// A group "Dg0" holding its disk-group record only.
inline Fdisk::LdmDiskGroup* EmptyGroup(Fdisk::LdmComputer& computer, const char* guid,
                                       const char* host = "01234567-89ab-cdef-0011-223344556677") {
    Fdisk::LdmDiskGroup* group = computer.NewGroup();
    group->name = "Dg0";
    group->host_guid = host;
    group->group_guid = guid;
    group->next_rid = 1;
    auto rec = std::make_unique<Fdisk::LdmRecord>();
    rec->type = Fdisk::LdmRecordType::kDiskGroup;
    rec->revision = 3;
    rec->SetRid(group->TakeRid());
    rec->SetName("Dg0");
    rec->group.guid_text = guid;
    rec->group.log_id = group->NextLogCommitId();
    group->AddRecord(std::move(rec));
    return group;
}

// Converts, makes the simple volume "Volume1" of 0x800 sectors and writes
// the database.
inline void ConvertWithVolume(Fdisk::LdmDiskGroup& group, Fdisk::LdmDisk& disk,
                              Fdisk::Ldm::TableContext& table) {
    ASSERT_FALSE(Fdisk::Ldm::InitializeLdmDisk(group, disk, true, &table).Failed());
    uint32_t portion = 0;
    ASSERT_FALSE(Fdisk::Ldm::CreateVolume(group, Fdisk::LdmLayout::kSimple, 0x800, 1, 0,
                                          {{disk.rid, 0x800, 0}}, 7, portion, 0)
                     .Failed());
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(group).Failed());
}

// Deletes "Volume1" and writes the database, leaving the disk empty.
inline void DeleteVolume(Fdisk::LdmDiskGroup& group) {
    Fdisk::LdmRecord* v = group.FindRecordByName("Volume1");
    ASSERT_TRUE(v);
    ASSERT_FALSE(Fdisk::Ldm::DeleteVolume(group, *v, 0).Failed());
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(group).Failed());
}

// A pattern in the sectors of an image file.
inline void FillImage(const std::string& path, uint64_t first, uint64_t count) {
    std::vector<uint8_t> d(count * 512);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + i / 512);
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(first * 512));
    f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

}  // namespace LdmTest
