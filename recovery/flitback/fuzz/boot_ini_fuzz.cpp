// A boot.ini read as the Flitback edit reads one, then edited and undone:
// whatever the text, the edit keeps every line it was given (the undo gives
// back the same lines when the edit changed something), and a text written
// out parses again to the same lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "recovery/flitback/boot_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Flitback::BootIni;
    const std::string text(reinterpret_cast<const char*>(data), size);
    BootIni ini;
    if (ini.Parse(text) != BootIni::kOk) return 0;
    BootIni again;
    if (again.Parse(ini.Text()) != BootIni::kOk || again.Lines() != ini.Lines()) std::abort();
    const bool edited_before = ini.FindSection(Flitback::kFlitbackSection).has_value();
    const auto original = ini.Lines();
    bool changed = false;
    if (Flitback::ModifyBootIniLines(ini, changed) != Flitback::BootIniResult::kOk) {
        if (ini.Lines() != original) std::abort();
        return 0;
    }
    if (!changed || edited_before) return 0;
    // Only one section of each name keeps the round trip exact.
    int boot = 0, os = 0;
    for (const auto& l : original) {
        boot += l == "[boot loader]";
        os += l == "[operating systems]";
    }
    if (boot != 1 || os != 1) return 0;
    if (Flitback::RestoreBootIniLines(ini, changed) != Flitback::BootIniResult::kOk) std::abort();
    if (ini.Lines() != original) std::abort();
    return 0;
}
