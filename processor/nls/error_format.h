// Errors as text: a full form for logs and traces (the error line, its named
// arguments and its location tag, then the same for each cause) and a plain
// form (one error line per error of the chain), with small helpers over the
// error handle.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/error.h"
#include "processor/nls/message_format.h"
#include "processor/string.h"

namespace Processor {

class ErrorFormat {
public:
    // The interface's own version writes nothing and gives 0.
    virtual int32_t Format(String& out, const Common::Error& error);
    virtual ~ErrorFormat() = default;

    // The full form; the caller owns the result.
    static ErrorFormat* create();
    // The plain form.
    static std::unique_ptr<ErrorFormat> createPlain();
};

class ErrorFormatImpl final : public ErrorFormat {
public:
    // Replaces out with the full text; gives its length.
    int32_t Format(String& out, const Common::Error& error) override;
};

// The "error" placeholder: style full, code, tag, message or field (the
// argument named by field 4).
class SubformatError final : public SubformatBase {
public:
    int32_t Format(const Variant& arg, String& out, const String* fields,
                   int32_t field_count) override;
};

// The catalogue's standard text of a runtime or file-layer error number
// (0x40001 to 0x4001a), empty for any other number.
String StandardErrorText(uint32_t number);

// The record's own text; when that is empty and the number belongs to
// facility 4, its standard text. Success gives the empty text.
String ErrorText(const Common::Error& error);
// The record's named arguments; 0 or null for success.
int64_t ErrorIntegerArgument(const Common::Error& error, const char* name);
const char* ErrorNarrowArgument(const Common::Error& error, const char* name);
const char16_t* ErrorWideArgument(const Common::Error& error, const char* name);
// The named argument as a variant: its UTF-16 or narrow text as TString,
// else its integer value as TULong64.
Variant ErrorArgumentToVariant(const Common::Error& error, const char* name);
// The full and the plain text of an error.
String ErrorFormatText(const Common::Error& error);
String ErrorPlainFormatText(const Common::Error& error);

}  // namespace Processor
