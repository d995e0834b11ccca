#include "processor/batch/script_description.h"

#include <cmath>
#include <memory>

#include "processor/batch/batch_services.h"
#include "processor/nls/number_format.h"
#include "processor/utilities_guid.h"
#include "processor/variant.h"

namespace Processor {

bool Description::GetDisplay(String& out) const {
    out = display_;
    return !display_.isEmpty();
}

bool Description::GetDescription(String& out) const {
    out = description_;
    return !description_.isEmpty();
}

bool Description::GetUuid(String& out) {
    if (uuid_.isEmpty()) {
        Guid g;
        try {
            if (!NewGuid(g, 0)) return false;
        } catch (...) {
            return false;
        }
        uuid_ = String(FormatGuid(g).c_str());
    }
    out = uuid_;
    return true;
}

namespace {

// A whole number of a version; a part that does not fit 32 bits unsigned is
// refused rather than converted into an undefined value.
bool VersionPart(NumberFormat& format, const String& text, uint32_t& out) {
    double v = std::trunc(format.Parse(text, nullptr));
    if (!(v >= 0.0) || v > double(UINT32_MAX)) return false;
    out = uint32_t(v);
    return true;
}

bool ParseVersion(const String& text, uint32_t& major, uint32_t& minor) {
    int32_t dot = text.indexOf(u'.');
    if (dot < 0) return false;
    std::unique_ptr<NumberFormat> format(NumberFormat::create(fmt_decimal));
    if (!format) return false;
    String before(icu::UnicodeString(text, 0, dot)), after(icu::UnicodeString(text, dot + 1));
    return VersionPart(*format, before, major) && VersionPart(*format, after, minor);
}

void WriteValue(BaseScript& writer, const char* name, const String& value) {
    XmlElement* e = writer.OpenElement(name);
    if (!e) return;
    writer.SetValue(e, std::string(), value);
    writer.CloseElement(e, false);
}

}  // namespace

int DescriptionScript::ProcessPair(const XmlElement& e, const std::string& key,
                                   const String& value) {
    if (e.name == "display") {
        description_.SetDisplay(value);
        return PairResult::Used;
    }
    if (e.name == "description") {
        description_.SetDescription(value);
        return PairResult::Used;
    }
    if (e.name == "uuid") {
        description_.SetUuid(value);
        return PairResult::Used;
    }
    if (e.name == "version" || key == "version") {
        uint32_t major = 0, minor = 0;
        if (!ParseVersion(value, major, minor)) return PairResult::Malformed;
        description_.SetVersion(major, minor);
        return PairResult::Used;
    }
    if (key == "uuid") {
        description_.SetUuid(value);
        return PairResult::Used;
    }
    return PairResult::NotMine;
}

bool DescriptionScript::Unparse(BaseScript& writer) {
    std::unique_ptr<NumberFormat> format(NumberFormat::create(fmt_decimal));
    String version, minor;
    if (format) {
        format->Format(version, Variant::FromULong(description_.Major()), 0);
        format->Format(minor, Variant::FromULong(description_.Minor()), 0);
    }
    version += u'.';
    version += minor;
    WriteValue(writer, "version", version);
    String text;
    if (description_.GetUuid(text)) WriteValue(writer, "uuid", text);
    if (description_.GetDisplay(text)) WriteValue(writer, "display", text);
    if (description_.GetDescription(text)) WriteValue(writer, "description", text);
    return true;
}

int PairProcessGUID::ProcessPair(const XmlElement&, const std::string& key, const String& value) {
    if (key != "process_guid") return PairResult::NotMine;
    SetProcessGuid(value);
    return PairResult::Used;
}

}  // namespace Processor
