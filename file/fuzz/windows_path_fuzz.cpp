// Names from archives, scripts and peers combined by the Windows path
// rules. The first byte picks the base path, the rest is the name in
// UTF-16LE. What must hold: a result is empty or a normalised path ending
// with "\" that combines to itself again, and a name that passes the
// confinement check never leaves the folder it is joined to.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file/name_utils.h"
#include "file/windows_dir.h"
#include "processor/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char16_t* const kBases[] = {
        u"", u"C:\\", u"C:\\dir\\", u"\\\\srv\\", u"\\\\srv\\s\\a\\", u"\\\\?\\Vol\\x\\"};
    if (size < 1) return 0;
    std::u16string base = kBases[data[0] % (sizeof kBases / sizeof kBases[0])];
    std::u16string name;
    for (size_t i = 1; i + 1 < size; i += 2) {
        char16_t c = char16_t(Processor::Bytes::GetLe16(data + i));
        if (c == 0) break;
        name.push_back(c);
    }
    std::u16string result;
    if (!windows_dir::CombinePath(base, name.c_str(), result)) return 0;
    if (result.empty()) return 0;
    if (result.back() != u'\\') std::abort();
    std::u16string again;
    if (!windows_dir::CombinePath(u"", result.c_str(), again) || again != result) std::abort();
    if (is_confined_entry_name(name.c_str()) &&
        (result.size() <= base.size() || result.compare(0, base.size(), base) != 0))
        std::abort();
    return 0;
}
