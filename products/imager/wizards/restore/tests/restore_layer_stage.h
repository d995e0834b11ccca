// The stage of the restore planning tests: the layer over an emulated
// computer of image files made by sfdisk and mkfs, with the file-system
// processors and the engine's partition processor, the program's
// catalogue for the messages, and an asker that records what it was told
// and answers its questions as the case says. Commands outside a recorded
// operation are temporary, as in the wizard.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/string.h"
#include "products/imager/dagui/tests/program_state.h"
#include "products/imager/wizards/restore/restore_asker.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"

namespace RestoreKit {

inline std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// What the planning said and asked.
class RecordingAsker : public RestoreAsker {
public:
    void error(const FXString& text) override { errors.push_back(Narrow(text)); }
    bool confirm(const FXString& text) override {
        questions.push_back(Narrow(text));
        return answer;
    }
    std::vector<std::string> errors, questions;
    bool answer = false;
};

class LayerStage : public TestSupport::LayerTest {
protected:
    void SetUp() override {
        LoadCatalogue();
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    void TearDown() override {
        TestSupport::LayerTest::TearDown();
        DaProcessor::SetPartitionProcessor(previous_);
        DaProcessor::SetFsRegistry(nullptr);
        processors_.reset();
    }
    static void LoadCatalogue() { DaKit::LoadProgramCatalogue(); }
    // Opens the images; the wizard's planning runs with "tmp" set.
    bool OpenDisks(const std::vector<std::string>& images) {
        if (!Open(images)) return false;
        da_set_param(DaParam::kTmp, 1);
        return true;
    }
    // Selects the holder of disk n that is a partition (or free space) and
    // holds the sector; its handle, 0 when there is none.
    static da_value SelectHolderAt(uint32_t disk, uint64_t sector, bool partition) {
        da_set_param(DaParam::kDiskNum, disk);
        da_set_param(DaParam::kId, 0);
        for (int guard = 0; guard < 256; ++guard) {
            da_set_param(DaParam::kNextDisk, 0);
            const da_value h = da_get_param(DaParam::kHolder);
            if (!h) break;
            const bool wanted = partition ? da_get_param(DaParam::kIsPartition) != 0
                                          : da_get_param(DaParam::kIsFree) != 0;
            const uint64_t b = da_get_param(DaParam::kBegin), n = da_get_param(DaParam::kSize);
            if (wanted && sector >= b && sector < b + n) return h;
        }
        return 0;
    }
    // The disk's cur_disk value.
    static da_value DiskValue(uint32_t disk) {
        da_set_param(DaParam::kDiskNum, disk);
        return da_get_param(DaParam::kCurDisk);
    }
    // An ext2 file system of 1 KiB blocks at the sector, with a file of
    // the given size of its own pattern; false when a tool is missing.
    static bool MakeExt2(const std::string& img, uint64_t sector, uint64_t blocks,
                         uint64_t fileBytes) {
        if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs"})) return false;
        TestSupport::RunOutput({"mkfs.ext2", "-q", "-F", "-b", "1024", "-E",
                                "offset=" + std::to_string(sector * 512), img,
                                std::to_string(blocks)});
        const std::string part = img + ".fs";
        {
            std::ofstream f(part + ".data", std::ios::binary | std::ios::trunc);
            for (uint64_t i = 0; i < fileBytes; ++i) f.put(char((i * 7 + i / 511) & 0xFF));
        }
        // debugfs works on a file of the file system alone.
        const std::vector<uint8_t> all = TestSupport::ReadFile(img);
        {
            std::ofstream f(part, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(all.data() + sector * 512),
                    std::streamsize(blocks * 1024));
        }
        TestSupport::RunOutput({"debugfs", "-w", "-R", "write " + part + ".data data.bin", part});
        const std::vector<uint8_t> fs = TestSupport::ReadFile(part);
        TestSupport::WriteAt(img, sector * 512, fs.data(), fs.size());
        return true;
    }
    // Sectors [first, first + count) of the image in a file of their own.
    static std::string Extract(const std::string& img, uint64_t first, uint64_t count) {
        const std::vector<uint8_t> all = TestSupport::ReadFile(img);
        const std::string out = img + ".part";
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(all.data() + first * 512),
                std::streamsize(count * 512));
        return out;
    }
    static DaProcessor::CommitResult Commit() { return da_commit_journal(nullptr); }

    RecordingAsker asker_;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace RestoreKit
