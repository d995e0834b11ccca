/*
 * Runs the layer on image files for the tests: LayerTest opens an emulated computer, selects disks
 * and lists partitions through the layer's parameters, and TearDown undoes the global settings.
 * RegisteredProcessors swaps the real resizer factories in for its lifetime.
 */
#include "processor/diskadm/tests/kit/layer_kit.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_state.h"
#include "processor/platform.h"
#include "resizer/registry/register_processors.h"
#include "storage/stddisk.h"

namespace TestSupport {

namespace {
// Disk speed measurements of the rescan end at their first reading.
uint64_t g_measure_clock = 0;
uint64_t FastMeasureClock() {
    // Each reading is 600 later than the last, so a measurement sees time pass without waiting.
    return g_measure_clock += 600;
}
}  // namespace

void LayerTest::TearDown() {
    da_shutdown();
    DaHooks::ResetAll();
    SetMeasureClock(nullptr);
}

bool LayerTest::Open(const std::vector<std::string>& images, uint32_t flags) {
    SetMeasureClock(FastMeasureClock);
    // The images and the clock are set before kOpenEmulated opens the computer that uses them.
    da_use_emulated_images(images);
    da_init(flags | DaInit::kNoLocal);
    da_set_param(DaParam::kOpenEmulated, 0);
    EXPECT_EQ(da_get_param(DaParam::kError), 0u) << "the emulated computer did not open";
    return da_get_param(DaParam::kComputer) != 0;
}

bool LayerTest::SelectDisk(uint32_t n) {
    da_set_param(DaParam::kDiskNum, n);
    return da_get_param(DaParam::kError) == 0;
}

std::vector<uint32_t> LayerTest::PartitionIds() {
    std::vector<uint32_t> out;
    // Clearing the id starts the walk from the beginning; the selection the caller had is lost.
    da_set_param(DaParam::kId, 0);
    // The walk normally ends at holder 0; the bound keeps a walk that never ends from hanging the
    // test.
    for (int guard = 0; guard < 1000; ++guard) {
        da_set_param(DaParam::kNextDisk, 0);
        if (!da_get_param(DaParam::kHolder)) break;
        if (da_get_param(DaParam::kIsPartition))
            out.push_back(uint32_t(da_get_param(DaParam::kId)));
    }
    return out;
}

uint32_t TypeRegistry::CodeForType(uint8_t t) const {
    switch (t) {
        case 0x83:
            return DaFs::kExt2;
        case 0x07:
            return DaFs::kNtfs;
        case 0x0C:
            return DaFs::kFat32;
        default:
            return 0;
    }
}

RegisteredProcessors::RegisteredProcessors() {
    // The full table is made once, by the programs' own registration (both
    // calls, as every program makes them).
    static const std::array<resizer::ProcessorFactory, 12> all = [] {
        // Keeps the current factories, because the registration writes into the same global table;
        // they are put back once the full set is copied.
        std::array<resizer::ProcessorFactory, 12> before{}, out{};
        for (uint32_t t = 0; t < out.size(); ++t) before[t] = resizer::ResizerFactoryTable::Get(t);
        resizer::RegisterProcessors();
        resizer::RegisterLinuxProcessors();
        for (uint32_t t = 0; t < out.size(); ++t) {
            out[t] = resizer::ResizerFactoryTable::Get(t);
            resizer::ResizerFactoryTable::Set(t, before[t]);
        }
        return out;
    }();
    // Set answers the factory it replaces, which the destructor writes back. Nested instances must
    // therefore end in reverse order.
    for (uint32_t t = 0; t < all.size(); ++t)
        saved_[t] = resizer::ResizerFactoryTable::Set(t, all[t]);
}

RegisteredProcessors::~RegisteredProcessors() {
    for (uint32_t t = 0; t < saved_.size(); ++t) resizer::ResizerFactoryTable::Set(t, saved_[t]);
}

}  // namespace TestSupport
