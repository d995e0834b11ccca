#include "fdisk/ver2/named_vars.h"

namespace Fdisk::NamedVars {

Var::Var() : held_(std::make_unique<VarT<int32_t>>(std::string(), 0, 0)) {}

void Var::CheckReplaceable() const {
    if (IsConstant()) throw Error(COMMON_HERE, Err::ValueConstant);
}

Var& Var::operator=(const VarBase& value) {
    CheckReplaceable();
    held_ = value.Clone();
    return *this;
}

Common::Error MissingParameter(uint64_t location, const char* key) {
    Common::Error error(location, Err::ParameterMissing);
    std::u16string text;
    for (const char* p = key; p && *p; ++p) text.push_back(char16_t(uint8_t(*p)));
    // A record of number 0 that carries the key text, as the cause.
    Common::Error cause =
        Common::Error::Adopt(Common::NewParsedRecord(location, 0, std::move(text), {}));
    error.Chain(cause);
    return error;
}

}  // namespace Fdisk::NamedVars
