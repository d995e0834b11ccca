#include "processor/nls/error_format.h"

#include <sstream>
#include <string>

#include "processor/catalogue.h"
#include "processor/errors_runtime.h"

namespace Processor {
namespace {

String Hex(const Variant& v) {
    NumberFormatHEX hex(16);
    String out;
    hex.Format(out, v, 0);
    return out;
}

// The error line: message, " (0x", the number, ")".
String ErrorLine(const Common::Error& e) {
    String line = ErrorText(e);
    line.append(u" (0x").append(Hex(Variant::FromULong(e.Code()))).append(u")");
    return line;
}

// An argument's UTF-16 text, else its narrow text, else its integer value in
// hexadecimal; texts are quoted when asked, integers never.
String ArgumentText(const Common::Error& e, const char* name, bool quote) {
    String text;
    if (const char16_t* w = e.WideArgument(name)) {
        text = String(w);
    } else if (const char* a = e.NarrowArgument(name)) {
        text = icu::UnicodeString(a, static_cast<const char*>(nullptr));
    } else {
        return Hex(Variant::FromULong64(uint64_t(e.IntegerArgument(name))));
    }
    if (text.isEmpty() || !quote) return text;
    String quoted(u"\"");
    quoted.append(text).append(u'"');
    return quoted;
}

String TagLine(const Common::Error& e) {
    return FormatMessage(u"\n    Tag = 0x{0,number,hex}", Variant::FromULong64(e.LocationCode()));
}

void AppendFull(String& out, const Common::Error& first) {
    Common::Error e = first;
    for (bool head = true;; head = false) {
        if (!head) out.append(u'\n');
        out.append(ErrorLine(e));
        std::string names = e.ArgumentNames();
        std::stringstream list(names);
        std::string name;
        bool any = false;
        while (std::getline(list, name, ',')) {
            if (any) out.append(u',');
            any = true;
            out.append(u"\n    ");
            for (char c : name) out.append(char16_t(uint8_t(c)));
            out.append(u" = ").append(ArgumentText(e, name.c_str(), true));
        }
        out.append(TagLine(e));
        Common::Error cause = e.GetCause();
        if (!cause.Failed()) break;
        e = cause;
    }
}

class ErrorPlainFormatImpl final : public ErrorFormat {
public:
    int32_t Format(String& out, const Common::Error& error) override {
        if (!error.Failed()) return 1;
        String text;
        for (Common::Error e = error; e.Failed(); e = e.GetCause()) {
            if (e.Record() != error.Record()) text.append(u'\n');
            text.append(ErrorLine(e));
        }
        out = text;
        return 0;
    }
};

}  // namespace

int32_t ErrorFormat::Format(String&, const Common::Error&) {
    return 0;
}

ErrorFormat* ErrorFormat::create() {
    return new ErrorFormatImpl();
}

std::unique_ptr<ErrorFormat> ErrorFormat::createPlain() {
    return std::unique_ptr<ErrorFormat>(new ErrorPlainFormatImpl());
}

int32_t ErrorFormatImpl::Format(String& out, const Common::Error& error) {
    String text;
    AppendFull(text, error);
    out = text;
    return out.length();
}

String StandardErrorText(uint32_t number) {
    uint32_t message = Err::StandardTextMessage(number);
    return message ? MessageString(message) : String();
}

String ErrorText(const Common::Error& error) {
    if (!error.Failed()) return String();
    String text(error.Describe());
    if (text.isEmpty() && ModuleOf(error.Code()) == 4) text = StandardErrorText(error.Code());
    return text;
}

int64_t ErrorIntegerArgument(const Common::Error& error, const char* name) {
    return error.Failed() ? error.IntegerArgument(name) : 0;
}

const char* ErrorNarrowArgument(const Common::Error& error, const char* name) {
    return error.Failed() ? error.NarrowArgument(name) : nullptr;
}

const char16_t* ErrorWideArgument(const Common::Error& error, const char* name) {
    return error.Failed() ? error.WideArgument(name) : nullptr;
}

Variant ErrorArgumentToVariant(const Common::Error& error, const char* name) {
    if (const char16_t* w = ErrorWideArgument(error, name)) return Variant::FromString(String(w));
    if (const char* a = ErrorNarrowArgument(error, name)) return Variant::FromText(a);
    return Variant::FromULong64(uint64_t(ErrorIntegerArgument(error, name)));
}

String ErrorFormatText(const Common::Error& error) {
    std::unique_ptr<ErrorFormat> f(ErrorFormat::create());
    String out;
    f->Format(out, error);
    return out;
}

String ErrorPlainFormatText(const Common::Error& error) {
    std::unique_ptr<ErrorFormat> f = ErrorFormat::createPlain();
    String out;
    f->Format(out, error);
    return out;
}

int32_t SubformatError::Format(const Variant& arg, String& out, const String* fields,
                               int32_t field_count) {
    const Common::Error error = arg.ConvertTo(Variant::TError).AsError();
    const String style = field_count > 3 ? fields[3] : String();
    if (style == icu::UnicodeString(u"full")) {
        out.append(ErrorFormatText(error));
    } else if (style == icu::UnicodeString(u"code")) {
        out.append(FormatMessage(u"0x{0,number,hex}", Variant::FromULong(error.Code())));
    } else if (style == icu::UnicodeString(u"tag")) {
        out.append(FormatMessage(u"0x{0,number,hex}", Variant::FromULong64(error.LocationCode())));
    } else if (style == icu::UnicodeString(u"message")) {
        out.append(ErrorText(error));
    } else if (style == icu::UnicodeString(u"field")) {
        std::string name;
        const String& field = field_count > 4 ? fields[4] : String();
        for (int32_t i = 0; i < field.length(); ++i) name.push_back(char(uint8_t(field.charAt(i))));
        out.append(ArgumentText(error, name.c_str(), false));
    } else {
        return 0;
    }
    return out.length();
}

}  // namespace Processor
