// The stage of the planned-partition widgets: the program's catalogue (the
// unit words sizes are shown and typed with), the layer's file systems with
// its engine partition processor, and one page frame a case fills.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/dagui/tests/program_state.h"
#include "testkit/shared_images.h"
#include "toolkit/fx_packer.h"

namespace DaKit {

// Sectors [first, first + count) of the image in a file of their own.
inline std::string ExtractSectors(const std::string& img, uint64_t first, uint64_t count) {
    const std::vector<uint8_t> all = TestSupport::ReadFile(img);
    const std::string out = img + ".part";
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(all.data() + first * 512), std::streamsize(count * 512));
    return out;
}

class PlanStage : public Stage<> {
protected:
    void SetUp() override {
        LoadProgramCatalogue();
        Stage<>::SetUp();
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    void TearDown() override {
        if (page_) drop(page_);
        page_ = nullptr;
        Stage<>::TearDown();
        DaProcessor::ForgetLetters();
        DaProcessor::SetPartitionProcessor(previous_);
        DaProcessor::SetFsRegistry(nullptr);
        processors_.reset();
    }

    DaProcessor::PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
    FXVerticalFrame* page_ = nullptr;
};

}  // namespace DaKit
