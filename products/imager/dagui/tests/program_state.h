// The program's message catalogue (unit words, texts) for the GUI cases.
// Once a case has loaded it, every case ends with the state of a fresh
// program (no catalogue, the graphs' disk column at its start width): each
// case of a test binary then draws the same in one process as when run
// alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "products/imager/dagui/fxq_da_graph_view.h"

namespace DaKit {

namespace Internal {
class FreshProgramState : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        // No catalogue at all, as a fresh process has.
        if (Processor::MessageCount()) Processor::InstallMessageCatalogue({}, 0);
        FXQDaBaseGraphView::resetDiskColumnWidth();
    }
};
}  // namespace Internal

// again: loads it over whatever catalogue is installed.
inline void LoadProgramCatalogue(bool again = false) {
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new Internal::FreshProgramState);
        return true;
    }();
    (void)listening;
    if (!again && Processor::MessageCount()) return;
    std::ifstream in(std::string(FONT_RESOURCES_DIR) + "/tessar.msg", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::string reason;
    ASSERT_TRUE(Processor::LoadMessageCatalogue(bytes.data(), bytes.size(),
                                                Processor::kCatalogueCount, &reason))
        << reason;
}

}  // namespace DaKit
