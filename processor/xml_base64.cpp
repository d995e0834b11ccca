// Binary data in an element's first text.
#include "processor/base64.h"
#include "processor/xml.h"
#include "processor/xml_stream.h"

namespace Processor {

namespace {
// A multiple of 3, so that padding can only occur at the very end.
constexpr uint32_t kBlock = 1536;
}  // namespace

bool XmlElement::TextAsBinary(std::vector<uint8_t>& bytes) const {
    return Base64Decode(bytes,
                        texts.empty() ? std::u16string_view() : std::u16string_view(texts[0]));
}

void XmlElement::SetTextFromStream(ByteSource& source) {
    std::u16string& text = texts[0];
    text.clear();
    uint8_t block[kBlock];
    char16_t encoded[Base64EncodedSize(kBlock)];
    for (;;) {
        // A block is filled completely unless the data ends.
        uint32_t got = 0;
        while (got < kBlock) {
            uint32_t n = source.Read(block + got, kBlock - got);
            if (n == 0) break;
            got += n;
        }
        char16_t* end = Base64Encode(encoded, block, got);
        text.append(encoded, size_t(end - encoded));
        if (got < kBlock) break;
    }
}

}  // namespace Processor
