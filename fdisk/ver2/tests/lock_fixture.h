// Fixtures of the disk-locking and portion-operation tests: disks that log
// their locks and can refuse them, and a computer whose head layer holds
// the portions a test lays out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/disk_locker.h"
#include "fdisk/ver2/tests/pm_fixture.h"

namespace TestSupport {

// The kit speaks the partition manager's own names.
using namespace Fdisk;

using LockLog = std::vector<std::string>;

class LockingDisk final : public Fdisk::Disk {
public:
    LockingDisk(uint32_t id, uint64_t sectors, std::shared_ptr<LockLog> log)
        : memory(std::make_shared<MemDisk>(sectors)), log_(std::move(log)) {
        SetUpTestDisk(*this, id, sectors);
    }
    void Accept(DiskVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return memory.get(); }
    Common::Error Lock() override { return Note("L", refuse_lock); }
    Common::Error Unlock() override { return Note("U", refuse_unlock); }
    Common::Error Invalidate() override { return Note("I", false); }

    std::shared_ptr<MemDisk> memory;
    bool refuse_lock = false;
    bool refuse_unlock = false;

private:
    Common::Error Note(const char* what, bool refuse) {
        log_->push_back(what + std::to_string(GetId()));
        if (refuse) return Common::Error(COMMON_HERE, 0x40000u + GetId());
        return Common::Error();
    }
    std::shared_ptr<LockLog> log_;
};

// Makes a location; `disks` are the computer's disks.
using LocationMaker = std::function<std::unique_ptr<PSPortion::Location>(const DiskMap& disks)>;

// A master whose "MBR" driver puts the laid-out portions in place of the raw
// layer in its first pass and hands them on after.
struct LaidOut {
    // The rest of the driver's behaviour comes from `script`.
    explicit LaidOut(std::vector<LocationMaker> makers, std::vector<bool> empty = {},
                     ScriptedDriver::Script script = {})
        : scheme("MBR", WithLayout(std::move(script))),
          makers_(std::move(makers)),
          empty_(std::move(empty)) {}

    // The driver that made the laid-out portions.
    ScriptedDriver& Owner() const {
        const uint32_t id = m.manager().GetHeadLayer().begin()->second.GetDriverId();
        return static_cast<ScriptedDriver&>(m.computer().GetDriverFactory().GetDriver(id));
    }

    LockingDisk& AddDisk(uint32_t id, uint64_t sectors = 64) {
        auto d = std::make_unique<LockingDisk>(id, sectors, log);
        LockingDisk& ref = *d;
        m.computer().AddDisk(std::move(d));
        return ref;
    }
    void Refresh() { m.manager().Refresh(PSManager::kFullRefresh); }
    // Portion ids of the head layer, ascending.
    std::vector<uint32_t> Head() const {
        std::vector<uint32_t> ids;
        for (const auto& [id, p] : m.manager().GetHeadLayer()) ids.push_back(id);
        return ids;
    }
    LockLog TakeLog() { return std::exchange(*log, {}); }

    MasterScope m;
    std::shared_ptr<LockLog> log = std::make_shared<LockLog>();
    ScriptedScheme scheme;

private:
    ScriptedDriver::Script WithLayout(ScriptedDriver::Script script) {
        script.process = [this](uint32_t id, const PortionMap& raw, const PortionMap& head) {
            return Lay(id, raw, head);
        };
        return script;
    }
    PortionMap Lay(uint32_t driver_id, const PortionMap& raw, const PortionMap& head) {
        if (head.size() != raw.size() || !LayerUnchanged(raw, head)) return head;
        PortionMap out;
        for (size_t i = 0; i < makers_.size(); ++i)
            InsertPortion(out, PSPortion(driver_id, makers_[i](m.computer().GetDisks()),
                                         i < empty_.size() && empty_[i], 0));
        return out;
    }
    std::vector<LocationMaker> makers_;
    std::vector<bool> empty_;
};

}  // namespace TestSupport
