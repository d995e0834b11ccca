// The disk-administration layer over image files for the tests of boot
// entries, partition files and the MBR classifier, with the file system of
// each partition taken from its type (0x06 FAT16, 0x0C FAT32, 0x07 NTFS,
// 0x83 ext3).
#pragma once

#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"

namespace BootTest {

class FsByType : public DaProcessor::FsProcessorRegistry {
public:
    uint32_t SerialWords(uint32_t) const override { return 0; }
    bool ReportsFree(uint32_t) const override { return false; }
    uint32_t CodeForType(uint8_t t) const override {
        switch (t) {
            case 0x06:
                return DaFs::kFat16;
            case 0x0C:
                return DaFs::kFat32;
            case 0x07:
                return DaFs::kNtfs;
            case 0x83:
                return DaFs::kExt3;
            default:
                return 0;
        }
    }
};

class OsEnumLayer : public TestSupport::LayerTest {
protected:
    void SetUp() override {
        previous_ = DaProcessor::FsRegistry();
        DaProcessor::SetFsRegistry(&registry_);
    }
    void TearDown() override {
        TestSupport::LayerTest::TearDown();
        DaProcessor::SetFsRegistry(previous_);
    }
    FsByType registry_;
    DaProcessor::FsProcessorRegistry* previous_ = nullptr;
};

}  // namespace BootTest
