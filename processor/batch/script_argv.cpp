#include "processor/batch/script_argv.h"

#include <string.h>

#include "processor/nls/converter.h"
#include "processor/trace.h"
#include "processor/trace_value.h"

namespace Processor {

namespace {

String Narrow(const std::string& bytes) {
    String s;
    for (unsigned char c : bytes) s.append(char16_t(c));
    return s;
}

void TraceNarrow(const char* text) {
    TraceTextNarrow(1, 0, 0, text);
}

String Decode(Converter& converter, const char* bytes) {
    String out;
    converter.ToUnicodeString(out, reinterpret_cast<const uint8_t*>(bytes),
                              uint32_t(strlen(bytes)));
    return out;
}

}  // namespace

int SubmitScriptPair(BaseScript& script, const std::string& key, const String& value) {
    String v(value);
    if (!v.isEmpty() && v.charAt(0) == u'"') {
        v.remove(0, 1);
        if (!v.isEmpty()) v.truncate(v.length() - 1);
    }
    XmlElement element;
    element.SetAttribute(key, v.ToU16());
    int result = script.Parse(element);
    if (result == ParseResult::Reported)
        ScriptTrace(Trace::Level::Warning, Trace::Module::Runtime, 100,
                    String(u"Failed to process pair {0}:{1}"), {Narrow(key), v});
    return result;
}

bool ArgvScriptProcessor(BaseScript& script, int argc, const char* const* argv) {
    std::unique_ptr<Converter> converter(Converter::create(0));
    if (!converter) {
        TraceNarrow("ArgvScriptProcessor: filed to create defaut converter");
        converter.reset(ConverterFast::create());
        if (!converter) {
            TraceNarrow("ArgvScriptProcessor: filed to create converter");
            return false;
        }
    }
    std::string pending;
    bool has_pending = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
        size_t prefix = 0;
        if (arg[0] == '-' && arg[1] == '-')
            prefix = 2;
        else if (arg[0] == '/' || arg[0] == '-')
            prefix = 1;
        if (prefix == 0) {
            int r = SubmitScriptPair(script, has_pending ? pending : std::string(),
                                     Decode(*converter, arg));
            pending.clear();
            has_pending = false;
            if (r == ParseResult::Failed) return false;
            continue;
        }
        if (has_pending) {
            int r = SubmitScriptPair(script, pending, String());
            pending.clear();
            has_pending = false;
            if (r == ParseResult::Failed) return false;
        }
        const char* body = arg + prefix;
        const char* colon = strchr(body, ':');
        if (!colon) {
            if (SubmitScriptPair(script, body, String()) == ParseResult::Failed) return false;
        } else if (colon[1] == '\0') {
            pending.assign(body, size_t(colon - body));
            has_pending = true;
        } else {
            std::string name(body, size_t(colon - body));
            if (SubmitScriptPair(script, name, Decode(*converter, colon + 1)) ==
                ParseResult::Reported)
                return false;
        }
    }
    if (has_pending && SubmitScriptPair(script, pending, String()) == ParseResult::Reported)
        return false;
    return true;
}

}  // namespace Processor
