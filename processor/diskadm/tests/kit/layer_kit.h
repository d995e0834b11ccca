// Fixtures of the administration-layer tests: the layer brought up over an
// emulated computer of image files (partitioned with the test kit's sfdisk
// helpers), the file-system processors it may need, and a volume in use.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_state.h"
#include "resizer/processor_factory.h"
#include "storage/vol_handler.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"

namespace TestSupport {

// Brings the layer up over an emulated computer of the images (journaling
// on) and tears it down at the end.
class LayerTest : public ::testing::Test {
protected:
    void TearDown() override;
    // Opens the computer; false (with a failure) when it did not open.
    bool Open(const std::vector<std::string>& images, uint32_t flags = DaInit::kJournal);
    // Selects disk n (1-based) of the computer.
    bool SelectDisk(uint32_t n);
    // The ids of the partitions of the current disk, in disk order.
    std::vector<uint32_t> PartitionIds();
};

// Stands in for the file-system processors, which are not registered in
// these tests: the file system follows the partition type (0x83 ext2,
// 0x07 NTFS, 0x0C FAT32, anything else none).
class TypeRegistry : public DaProcessor::FsProcessorRegistry {
public:
    uint32_t SerialWords(uint32_t) const override { return 0; }
    bool ReportsFree(uint32_t) const override { return false; }
    uint32_t CodeForType(uint8_t t) const override;
};

// Every file-system processor registered for one scope; the table held
// before comes back at its end, since other suites of a test binary expect
// the whole-volume processor alone.
class RegisteredProcessors {
public:
    RegisteredProcessors();
    ~RegisteredProcessors();
    RegisteredProcessors(const RegisteredProcessors&) = delete;
    RegisteredProcessors& operator=(const RegisteredProcessors&) = delete;

private:
    std::array<resizer::ProcessorFactory, 12> saved_{};
};

// A mounted volume: in use, never lockable, with its size.
class InUseVolume : public vol_handler {
public:
    explicit InUseVolume(uint64_t sectors) : vol_handler(0), sectors_(sectors) {}
    uint64_t in_use_count() const override { return 1; }
    bool try_lock() override { return false; }
    uint64_t size_in_sectors() const override { return sectors_; }

private:
    uint64_t sectors_;
};

}  // namespace TestSupport
