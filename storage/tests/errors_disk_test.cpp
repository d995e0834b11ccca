// The facility's numbers: one meaning each, apart from the shares listed
// here on purpose. The header is read as text so that a name added later
// is checked without being listed anywhere.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "storage/errors_disk.h"

namespace {

using Names = std::set<std::string>;

// Numbers that carry a driver's own meaning beside the one callers compare
// with (the header says why for each).
const std::map<uint32_t, Names> kIntendedShares = {
    {0x100BBB, {"GptOverlap", "AppleNoFreeSpace"}},
    {0x101B5A, {"NoSuchDriver", "AppleRemoverAdd", "LdmNotLdmPortion"}},
    {0x101B5D, {"NoSuchVolume", "LdmPortionNotFound"}},
    {0x101B5E, {"NoSuchPortion", "LdmPortionEmpty"}},
    {0x101B62, {"NoDiskGroup", "LdmNoSuchPlexIndex"}},
};

std::string HeaderText() {
    std::ifstream in(PROJECT_SOURCE_DIR "/storage/errors_disk.h");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Name and number of every constant, or a failure for a constant whose
// number is not a plain literal (the test could not see its value).
std::map<uint32_t, Names> NumbersOf(const std::string& text) {
    std::map<uint32_t, Names> by_number;
    const std::regex declared(R"(constexpr\s+uint32_t\s+(\w+)\s*=\s*([^;]*);)");
    const std::regex literal(R"(0x[0-9A-Fa-f]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declared);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1], value = (*it)[2];
        if (!std::regex_match(value, literal)) {
            ADD_FAILURE() << name << " is not a hexadecimal literal: " << value;
            continue;
        }
        by_number[uint32_t(std::stoul(value, nullptr, 16))].insert(name);
    }
    return by_number;
}

TEST(DiskErrorNumbers, EachNumberHasOneNameUnlessTheShareIsIntended) {
    const std::map<uint32_t, Names> by_number = NumbersOf(HeaderText());
    ASSERT_GT(by_number.size(), 50u) << "the header was not read";
    for (const auto& [number, names] : by_number) {
        if (names.size() == 1) continue;
        auto intended = kIntendedShares.find(number);
        if (intended == kIntendedShares.end()) {
            std::string all;
            for (const std::string& n : names) all += " " + n;
            ADD_FAILURE() << std::hex << "0x" << number << " is named" << all;
        } else {
            EXPECT_EQ(names, intended->second) << std::hex << "0x" << number;
        }
    }
    // A listed share that no longer exists is stale.
    for (const auto& [number, names] : kIntendedShares) {
        auto it = by_number.find(number);
        ASSERT_NE(it, by_number.end()) << std::hex << "0x" << number;
        EXPECT_EQ(it->second, names) << std::hex << "0x" << number;
    }
    // Every number belongs to the facility.
    for (const auto& [number, names] : by_number)
        EXPECT_TRUE((number >> 16) == 0x10 || (number >> 16) == 0x11) << *names.begin();
}

// The reading above sees what the compiler sees.
TEST(DiskErrorNumbers, TheTextMatchesTheCompiledValues) {
    const std::map<uint32_t, Names> by_number = NumbersOf(HeaderText());
    const std::pair<const char*, uint32_t> samples[] = {
        {"NotOffered", Storage::Err::NotOffered},
        {"GptOverlap", Storage::Err::GptOverlap},
        {"BadLayout", Storage::Err::BadLayout},
        {"LdmMissingDisk", Storage::Err::LdmMissingDisk},
    };
    for (const auto& [name, number] : samples) {
        auto it = by_number.find(number);
        ASSERT_NE(it, by_number.end()) << name;
        EXPECT_EQ(it->second.count(name), 1u) << name;
    }
}

}  // namespace
