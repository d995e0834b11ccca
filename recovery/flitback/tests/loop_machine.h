// A machine of several disks for the Flitback tests: each image file
// attached to a loop device and opened as a disk of the layer's emulated
// computer, the first with BIOS number 0x80, the next 0x81 and so on (the
// test kit's loop computer has one disk). Close shuts the layer down and
// detaches the devices, so that the images can be judged by the tools.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "storage/disk_u.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"
#include "testkit/image_disk.h"

namespace FlitbackTest {

class LoopMachine {
public:
    explicit LoopMachine(const std::vector<std::string>& images) {
        for (const std::string& image : images) {
            loops_.push_back(std::make_unique<TestSupport::LoopDevice>(image));
            if (!loops_.back()->Ok()) {
                why_ = loops_.back()->Why();
                return;
            }
            bool ok = false;
            disks_.push_back(std::make_shared<disk_u>(nullptr, loops_.back()->Device(), &ok));
            if (!ok) {
                why_ = "cannot open " + loops_.back()->Device();
                return;
            }
        }
        Disks().assign(disks_.begin(), disks_.end());
        SetMeasureClock(&FastClock);
        da_set_emulated_source_maker(&MakeSource);
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(DaParam::kOpenEmulated, 0);
        if (da_get_param(DaParam::kError) != 0 || da_get_param(DaParam::kComputer) == 0)
            why_ = "the layer did not open the emulated computer";
    }
    ~LoopMachine() { Close(); }
    LoopMachine(const LoopMachine&) = delete;
    LoopMachine& operator=(const LoopMachine&) = delete;

    bool Ok() const { return why_.empty(); }
    const std::string& Why() const { return why_; }
    std::string Close() {
        if (da_is_initialized()) da_shutdown();
        Disks().clear();
        for (auto& d : disks_) d->close_device();
        disks_.clear();
        SetMeasureClock(nullptr);
        std::string why;
        for (auto& l : loops_) why += l->Detach();
        loops_.clear();
        return why;
    }

private:
    // The layer makes its source through a plain function: the disks are
    // handed over here.
    static std::vector<std::shared_ptr<Fdisk::SimpleDisk>>& Disks() {
        static std::vector<std::shared_ptr<Fdisk::SimpleDisk>> disks;
        return disks;
    }
    struct Source : emulated_source {
        uint32_t disk_count() override { return uint32_t(Disks().size()); }
        std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
            return n >= 1 && n <= Disks().size() ? Disks()[n - 1] : nullptr;
        }
        bool block_device(uint32_t, uint32_t*, uint32_t*) override { return false; }
        bool describe_disk(uint32_t n, disk_description* out) override {
            if (n < 1 || n > Disks().size()) return false;
            out->bios_number = uint8_t(0x80 + n - 1);
            out->bus_type = kBusScsi;
            out->target = n - 1;
            std::snprintf(out->model, sizeof out->model, "Loop disk %u", n);
            return true;
        }
    };
    static std::unique_ptr<emulated_source> MakeSource() { return std::make_unique<Source>(); }
    // Disk speed measurements end at their first reading.
    static uint64_t FastClock() {
        static uint64_t t = 0;
        return t += 600;
    }

    std::vector<std::unique_ptr<TestSupport::LoopDevice>> loops_;
    std::vector<std::shared_ptr<disk_u>> disks_;
    std::string why_;
};

}  // namespace FlitbackTest
