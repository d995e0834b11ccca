// Error numbers of the variant (facility 0x000f). One number, one meaning.
#pragma once

#include <cstdint>

#include "processor/error.h"

namespace Processor::Err {

// A value that cannot be converted to the requested type (message 1516).
constexpr uint32_t VariantConvert = 0xf0001;
// A strict accessor used on a variant of another type (message 1517).
constexpr uint32_t VariantWrongType = 0xf0002;
// Arithmetic on a type without arithmetic, an integer division by zero or a
// quotient that does not fit its type (message 1518).
constexpr uint32_t VariantArithmetic = 0xf0003;

constexpr uint64_t kVariantConvertAt = Common::Location(0x511e870e, 0x2a7a70f6);
constexpr uint64_t kVariantWrongTypeAt = Common::Location(0x511e870e, 0x2a7a70fc);
constexpr uint64_t kVariantArithmeticAt = Common::Location(0x511e870e, 0x2a7a7101);
constexpr uint64_t kEnumValueUnknownAt = Common::Location(0xd864380e, 0xe514f17a);
constexpr uint64_t kEnumNameUnknownAt = Common::Location(0xd864380e, 0xe514f191);

}  // namespace Processor::Err
