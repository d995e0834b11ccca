// Fixtures of the partition-manager tree tests: disks in memory, a master
// with one local computer, and scheme drivers whose behaviour a test sets.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "fdisk/ver2/computer.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/master.h"
#include "fdisk/ver2/ps_driver.h"
#include "fdisk/ver2/scheme_registry.h"
#include "testkit/mem_disk.h"

namespace TestSupport {

// The kit speaks the partition manager's own names.
using namespace Fdisk;

// The id and the properties of a test disk of 512-byte sectors.
inline void SetUpTestDisk(Fdisk::Disk& disk, uint32_t id, uint64_t sectors) {
    disk.SetId(id);
    disk.Properties().Set(Keys::SectorSize, 512u);
    AdvancedLocus locus;
    locus.Set(63, 15, sectors - 1);
    disk.Properties().Set(Keys::AdvancedLocusKey, locus);
    disk.Properties().Set(Keys::DiskNumber, id);
}

// A partition-manager disk of its own id over a disk in memory.
class TestDisk final : public Fdisk::Disk {
public:
    TestDisk(uint32_t id, uint64_t sectors) : memory(std::make_shared<MemDisk>(sectors)) {
        SetUpTestDisk(*this, id, sectors);
    }
    ~TestDisk() override { ++deleted; }
    void Accept(DiskVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return memory.get(); }
    Common::Error Lock() override { return Common::Error(); }
    Common::Error Unlock() override { return Common::Error(); }

    std::shared_ptr<MemDisk> memory;
    static inline int deleted = 0;
};

// A master with its real stage and one local computer, destroyed at the end.
struct MasterScope {
    MasterScope() {
        stage_id = Master::Create();
        computer_id = Master::GetStage(stage_id).CreateLocalComputer();
    }
    ~MasterScope() { Master::Destroy(); }
    Computer& computer() const { return FindComputer(stage_id, computer_id); }
    PSManager& manager() const { return computer().GetManager(); }
    TestDisk& AddDisk(uint32_t id, uint64_t sectors) {
        auto d = std::make_unique<TestDisk>(id, sectors);
        TestDisk& ref = *d;
        computer().AddDisk(std::move(d));
        return ref;
    }
    uint32_t stage_id = 0;
    uint32_t computer_id = 0;
};

// A scheme driver that does what the test tells it; every call is counted.
class ScriptedDriver final : public PSDriver {
public:
    struct Script {
        // Builds the driver's portions from its driver id, the raw layer and
        // the layer below; the default passes the layer below through.
        std::function<PortionMap(uint32_t, const PortionMap&, const PortionMap&)> process = nullptr;
        bool keeps_records = true;  // a store location that reports portions
        std::function<CreateResult()> create = [] { return CreateResult{Common::Error(), 0}; };
        std::function<Common::Error()> remove = [] { return Common::Error(); };
        std::function<Common::Error()> change = [] { return Common::Error(); };
        std::function<Common::Error()> commit = [] { return Common::Error(); };
        std::function<Common::Error(ScriptedDriver&, const PortionMap&)> reprocess = nullptr;
        // "Remove", layer form: the raw layer and the portions it is given.
        std::function<Common::Error(const PortionMap&, const PortionMap&,
                                    const NamedVars::VarContainer&)>
            clear = nullptr;
        // The sectors of its records, by portion id.
        std::function<StoreSectorMap()> store_sectors = nullptr;
        std::function<void(ScriptedDriver&)> made = nullptr;  // runs after construction
    };
    struct Counts {
        int alive = 0, made = 0, create = 0, remove = 0, change = 0, commit = 0, reprocess = 0,
            clear = 0;
    };

    // The counts outlive the driver, which may be deleted after its test's
    // registration is gone.
    ScriptedDriver(const Script& script, std::shared_ptr<Counts> counts)
        : script_(script), keep_(std::move(counts)), counts_(*keep_) {
        ++counts_.alive;
        ++counts_.made;
        if (script_.made) script_.made(*this);
    }
    ~ScriptedDriver() override { --counts_.alive; }

    void Accept(PSDriverVisitor&) override {}
    using PSDriver::ProcessDisks;
    Common::Error ProcessDisks(const PortionMap& raw, const PortionMap& head) override {
        portions = script_.process ? script_.process(GetId(), raw, head) : head;
        return Common::Error();
    }
    Common::Error Reprocess(const PortionMap& raw) override {
        ++counts_.reprocess;
        return script_.reprocess ? script_.reprocess(*this, raw) : PSDriver::Reprocess(raw);
    }
    const PortionMap& GetPortions() const override { return portions; }
    Location* GetStoreLocation() override { return &store_; }
    CreateResult CreatePortion(const NamedVars::VarContainer& request) override {
        ++counts_.create;
        last_request = request;
        return script_.create();
    }
    Common::Error DeletePortion(const NamedVars::VarContainer& request) override {
        ++counts_.remove;
        last_request = request;
        return script_.remove();
    }
    Common::Error ChangePortion(const NamedVars::VarContainer& request) override {
        ++counts_.change;
        last_request = request;
        return script_.change();
    }
    using PSDriver::Remove;
    Common::Error Remove(PSDriverFactory& factory, const PortionMap& raw,
                         const PortionMap& portions,
                         const NamedVars::VarContainer& options) override {
        if (!script_.clear) return PSDriver::Remove(factory, raw, portions, options);
        ++counts_.clear;
        return script_.clear(raw, portions, options);
    }
    Common::Error Commit() override {
        ++counts_.commit;
        return script_.commit();
    }
    // Disks the driver made itself.
    void AddOwnDisk(std::unique_ptr<Fdisk::Disk> disk) {
        const uint32_t id = disk->GetId();
        OwnDisks()[id] = std::move(disk);
    }

    PortionMap portions;
    NamedVars::VarContainer last_request;

private:
    class Store final : public Location {
    public:
        explicit Store(ScriptedDriver& d) : d_(d) {}
        // The portions the driver made itself (not those it passed on).
        PortionMap GetStorePortions() const override {
            PortionMap own;
            if (!d_.script_.keeps_records) return own;
            for (const auto& [id, p] : d_.portions)
                if (p.GetDriverId() == d_.GetId()) own.emplace(id, p);
            return own;
        }
        StoreSectorMap GetStoreSectors() const override {
            return d_.script_.store_sectors ? d_.script_.store_sectors() : StoreSectorMap();
        }

    private:
        ScriptedDriver& d_;
    };

    Script script_;
    std::shared_ptr<Counts> keep_;
    Counts& counts_;
    Store store_{*this};
};

// Registers a scripted driver for a scheme for the scope.
struct ScriptedScheme {
    ScriptedScheme(const char* scheme, ScriptedDriver::Script script)
        : registration(scheme, [this, script] {
              auto d = std::make_unique<ScriptedDriver>(script, shared);
              last = d.get();
              return d;
          }) {}
    std::shared_ptr<ScriptedDriver::Counts> shared = std::make_shared<ScriptedDriver::Counts>();
    ScriptedDriver::Counts& counts = *shared;
    ScriptedDriver* last = nullptr;
    ScopedSchemeDriver registration;
};

}  // namespace TestSupport
