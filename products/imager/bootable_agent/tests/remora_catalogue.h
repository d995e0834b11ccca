// The agent's built message catalogue installed while the guard lives, so
// that a case sees the texts the program shows; afterwards every entry is
// empty again and the code's own fallback texts hold.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "processor/catalogue.h"

namespace AgentTest {

struct RemoraCatalogue {
    RemoraCatalogue() {
        std::ifstream in(REMORA_CATALOGUE, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        std::string reason;
        loaded = Processor::LoadMessageCatalogue(bytes.data(), bytes.size(),
                                                 Processor::kCatalogueCount, &reason);
        EXPECT_TRUE(loaded) << REMORA_CATALOGUE << ": " << reason;
    }
    ~RemoraCatalogue() { Processor::InstallMessageCatalogue({}, Processor::kCatalogueCount); }
    RemoraCatalogue(const RemoraCatalogue&) = delete;
    RemoraCatalogue& operator=(const RemoraCatalogue&) = delete;
    bool loaded = false;
};

}  // namespace AgentTest
