#include "processor/binary.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "processor/errors_runtime.h"
#include "processor/nls/converter.h"

namespace Processor {

Binary::Binary(uint32_t n) : size(n), data(n ? new uint8_t[n] : nullptr) {}

Binary::~Binary() {
    delete[] data;
}

RefPtr<Binary> Binary::Copy(const void* bytes, size_t count) {
    if (count > std::numeric_limits<uint32_t>::max())
        throw Processor::Error(COMMON_HERE, Err::OutOfMemory,
                               "A byte buffer cannot hold more than 4 GiB - 1 bytes.");
    RefPtr<Binary> b(new Binary(uint32_t(count)));
    if (count) std::memcpy(b->data, bytes, count);
    return b;
}

bool EncodeScrambledText(String& out, const String& in) {
    if (in.isEmpty()) return false;
    std::unique_ptr<Converter> conv(Converter::create(4));
    if (!conv) return false;
    uint32_t need = conv->MaxBytesForString(in);
    if (need == 0) return false;
    std::vector<uint8_t> bytes(need);
    uint32_t written = conv->FromUnicodeString(bytes.data(), need, in);
    if (written == 0) return false;
    out = String(icu::UnicodeString(reinterpret_cast<const char*>(bytes.data()), int32_t(written),
                                    icu::UnicodeString::kInvariant));
    return true;
}

bool DecodeScrambledText(String& out, const String& in) {
    if (in.isEmpty()) return false;
    ConverterEncode conv(1);
    std::vector<uint8_t> bytes(size_t(in.length()));
    for (int32_t i = 0; i < in.length(); ++i) bytes[size_t(i)] = uint8_t(in.charAt(i));
    // A text that does not start with the header is refused; the header alone
    // is the empty text.
    if (!conv.HeaderMatches(bytes.data(), uint32_t(bytes.size()))) return false;
    String decoded;
    conv.ToUnicodeString(decoded, bytes.data(), uint32_t(bytes.size()));
    out = decoded;
    return true;
}

int32_t ExtractText(const String& text, char* dest, int32_t capacity, const char* codepage) {
    if (capacity < 0) capacity = 0;
    return text.extract(0, text.length(), dest, uint32_t(capacity), codepage);
}

}  // namespace Processor
