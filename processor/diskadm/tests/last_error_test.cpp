// The codes of the last-error word: one name per number. The header is read
// as text so that a code added later is checked without being listed here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "processor/diskadm/da_last_error.h"

namespace {

std::map<uint32_t, std::set<std::string>> CodesOf(const std::string& text) {
    std::map<uint32_t, std::set<std::string>> by_code;
    const std::regex declared(R"(constexpr\s+uint32_t\s+(\w+)\s*=\s*([^;]*);)");
    const std::regex literal(R"([0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declared);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1], value = (*it)[2];
        if (!std::regex_match(value, literal)) {
            ADD_FAILURE() << name << " is not a decimal literal: " << value;
            continue;
        }
        by_code[uint32_t(std::stoul(value))].insert(name);
    }
    return by_code;
}

TEST(LastErrorCodes, EachCodeHasOneName) {
    std::ifstream in(PROJECT_SOURCE_DIR "/processor/diskadm/da_last_error.h");
    std::stringstream s;
    s << in.rdbuf();
    const auto by_code = CodesOf(s.str());
    ASSERT_GT(by_code.size(), 20u) << "the header was not read";
    for (const auto& [code, names] : by_code) {
        std::string all;
        for (const std::string& n : names) all += " " + n;
        EXPECT_EQ(names.size(), 1u) << code << " is named" << all;
    }
    // The reading sees what the compiler sees.
    EXPECT_EQ(by_code.at(DaErr::kCommandFailed).count("kCommandFailed"), 1u);
    EXPECT_EQ(by_code.at(DaErr::kNoComputer).count("kNoComputer"), 1u);
    EXPECT_EQ(by_code.at(DaErr::kDiskRefused).count("kDiskRefused"), 1u);
}

}  // namespace
