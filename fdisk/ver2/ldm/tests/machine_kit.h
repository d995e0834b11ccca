// Memory disks built by the fixture and loaded as the driver loads them,
// for the tests that write a database back and read it again.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"

namespace LdmTest {

struct Machine {
    std::vector<std::unique_ptr<TestDisk>> owned;
    Fdisk::Ldm::DiskMap map;
    Fdisk::Ldm::PortionMap portions;
    std::unique_ptr<Fdisk::LdmComputer> computer = std::make_unique<Fdisk::LdmComputer>();

    TestDisk& Add(uint32_t id, const DiskBuilder& b) {
        owned.push_back(std::make_unique<TestDisk>(id, b.Build()));
        map[id] = owned.back().get();
        portions[id * 10] = b.Portion(id);
        return *owned.back();
    }
    // A fresh load of what the disks hold now.
    void Load() {
        computer = std::make_unique<Fdisk::LdmComputer>();
        ASSERT_FALSE(Fdisk::LoadLdmDatabase(map, portions, *computer).Failed());
    }
    Fdisk::LdmDisk& Disk(uint32_t id) {
        Fdisk::LdmDisk* d = computer->FindDisk(id);
        EXPECT_NE(d, nullptr);
        return *d;
    }
    MemDisk& Mem(uint32_t id) {
        for (auto& d : owned)
            if (d->GetId() == id) return d->Mem();
        ADD_FAILURE() << "no disk " << id;
        return owned.front()->Mem();
    }
    Fdisk::LdmDiskGroup& OnlyGroup() {
        EXPECT_EQ(computer->groups.size(), 1u);
        return *computer->groups.front();
    }
    void ResetWrites() {
        for (auto& d : owned) d->Mem().writes = 0;
    }
    int Writes() const {
        int n = 0;
        for (const auto& d : owned) n += d->Mem().writes;
        return n;
    }
    int Count(uint8_t type) {
        int n = 0;
        for (const auto& r : OnlyGroup().records) n += r->type == type;
        return n;
    }
};

}  // namespace LdmTest
