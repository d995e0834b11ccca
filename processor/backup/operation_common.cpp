/*
 * Gives the archive operations their common trace calls, the error that stands for an unanswered
 * question in quiet mode, and the conversion of descriptions to and from stored bytes. The
 * functions keep no state between calls. Encoding writes BOCU-1, while decoding also accepts
 * UTF-16 marked by its first two bytes, so what can be read is wider than what is written.
 */
#include "processor/backup/operation_common.h"

#include <memory>

#include "processor/nls/converter.h"
#include "processor/trace_message.h"

namespace Tessarin {

using Processor::String;
using Processor::Variant;

void OperationTrace(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                    const Variant* args, uint32_t count) {
    Processor::TraceMessage(level, module, code, String(text), args, count);
}

Common::Error QuietModeError() {
    return Common::MakeErrorRecordText(COMMON_HERE, kQuietModeError,
                                       "Cannot perform this operation in the quiet mode.");
}

Common::Error QuietModeError(const Common::Error& cause) {
    Common::Error error = QuietModeError();
    // An event without an error adds nothing to the chain, so the result is then the plain quiet
    // mode error.
    if (cause.Failed()) error.Chain(cause);
    return error;
}

bool NeedsAnswer(DaProcessor::ImageStream* location, const Common::Error& reason) {
    // A given reason needs an answer on any kind of location, even a null one. Without a reason, a
    // null location needs none.
    if (reason.Failed()) return true;
    // A tape asks for its next medium as a disc does (the prompts judge
    // the same three kinds removable).
    return location && (location->IsOptical() || location->IsTape() || location->IsRemovableDisk());
}

std::string EncodeDescription(const String& text) {
    if (text.isEmpty()) return std::string();
    std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create("BOCU-1"));
    // Four bytes for every unit and the terminator.
    std::string out(size_t(text.length()) * 4 + 1, '\0');
    const uint32_t n =
        c->FromUnicodeString(reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size()), text);
    // Keeps the bytes the converter reports, and at most one less than the buffer: for 10 units
    // the buffer has 41 bytes, so a count of 41 or more is cut to 40.
    out.resize(n < out.size() ? n : out.size() - 1);
    return out;
}

String DecodeDescription(const std::vector<uint8_t>& bytes) {
    String out;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string units;
        // Units are read low byte first, so 41 00 gives 0x0041. An odd byte at the end is ignored,
        // and a zero unit ends the text.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const char16_t u = char16_t(bytes[i] | (bytes[i + 1] << 8));
            if (!u) break;
            units.push_back(u);
        }
        return String(units.c_str());
    }
    // The stored bytes need no terminator: the text ends at the first zero or at the end of the
    // vector.
    size_t n = 0;
    while (n < bytes.size() && bytes[n]) ++n;
    if (!n) return out;
    std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create("BOCU-1"));
    c->ToUnicodeString(out, bytes.data(), uint32_t(n));
    return out;
}

void ReportError(const Common::Error& error, const char16_t* fallback) {
    // The number holds the module above the code: 0x103f1 is traced as module 1, code 1009, and is
    // also shown whole under the text.
    const uint32_t number = error.Code();
    Variant args[] = {Variant::FromString(String(fallback)), Variant::FromULong(number)};
    Processor::TraceMessage(kEventError, number >> 16, number & 0xFFFF, String(u"{0}\n({1})"), args,
                            2);
}

}  // namespace Tessarin
