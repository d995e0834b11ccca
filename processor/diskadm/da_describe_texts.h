// The templates and titles of the operation descriptions as the catalogue
// holds them, for a program whose catalogue lacks them.
#pragma once

#include <cstdint>

namespace DaProcessor {

struct DescribeText {
    uint32_t number;
    const char16_t* text;
};
extern const DescribeText kDescribeTexts[];
extern const uint32_t kDescribeTextCount;

}  // namespace DaProcessor
