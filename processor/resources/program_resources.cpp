/*
 * Ties a program's name to its resources. The constructor stores the name, registers the seed
 * function, then loads the catalogue and aborts when that fails. Settings() later builds the
 * settings file's name from the stored one, so the name has to be set before the first read of a
 * setting, the scrambling seed included.
 */
#include "processor/resources/program_resources.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "processor/nls/converter.h"
#include "processor/resources/resources.h"
#include "processor/resources/settings.h"
#include "processor/trace.h"

namespace Processor {
namespace {

// Plain storage, usable during static initialisation in any order.
std::mutex g_name_lock;
char g_program[64] = "";

}  // namespace

bool OpenMessageCatalogue(const char* name, uint32_t expected_count, std::string* reason) {
    std::vector<uint8_t> bytes;
    if (!ReadResource(name, bytes)) {
        if (reason) *reason = "catalogue not found or unreadable";
        return false;
    }
    return LoadMessageCatalogue(bytes.data(), bytes.size(), expected_count, reason);
}

void SetProgramResourceName(const char* program) {
    std::lock_guard<std::mutex> hold(g_name_lock);
    // The copy is cut to 63 characters plus the terminator; a null program gives "".
    std::snprintf(g_program, sizeof g_program, "%s", program ? program : "");
}

std::string ProgramResourceName() {
    std::lock_guard<std::mutex> hold(g_name_lock);
    // The returned string is built before the lock is released, so a later change of the name
    // cannot touch it.
    return g_program;
}

bool ScrambleKeySeedFromSettings(uint32_t& seed) {
    const std::optional<std::u16string> value = ReadSetting("scramble-key-seed");
    if (!value) return false;
    std::string text;
    for (char16_t c : *value) {
        // Blanks are dropped wherever they stand, so a value on its own indented line still reads,
        // and "1 000" gives 1000.
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') continue;
        if (c > 0x7F) return false;
        text += char(c);
    }
    int base = 10;
    size_t at = 0;
    // Only a prefix with something after it selects hexadecimal: "0x1F" gives 31, while a bare
    // "0x" stays decimal and stops at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    }
    if (at >= text.size()) return false;
    uint64_t n = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        n = n * uint64_t(base) + uint64_t(digit);
        // Checked after each digit, so n is at most 0xFFFFFFFF before the next multiplication and
        // 64 bits suffice. Both breaks leave at short of the end, which is how the test below
        // tells failure: "4294967296" stops at its last digit, with at 9 of 10.
        if (n > 0xFFFFFFFFu) break;
    }
    if (at != text.size()) {
        Trace::dispatch(Trace::Level::Warning, Trace::Module::Runtime, 0,
                        u"The setting scramble-key-seed is not a 32-bit number; the default "
                        u"key table is used.");
        return false;
    }
    seed = uint32_t(n);
    return true;
}

ProgramResources::ProgramResources(const char* program, uint32_t message_count) {
    SetProgramResourceName(program);
    // Asked on the first scrambling, long after static initialisation.
    SetScrambleKeySeedSource(&ScrambleKeySeedFromSettings);
    std::string name = std::string(program) + ".msg";
    std::string reason;
    if (!OpenMessageCatalogue(name.c_str(), message_count, &reason)) {
        // Nothing can be shown without the texts.
        std::fprintf(stderr, "%s: %s\n", name.c_str(), reason.c_str());
        std::abort();
    }
}

}  // namespace Processor
