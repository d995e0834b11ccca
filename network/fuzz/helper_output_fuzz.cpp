// What the SMB helper program prints and what the lease socket receives,
// fed line by line to the browser's three line parsers and the lease
// event's key=value parser. The input is the helper's output.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "network/net_text.h"
#include "network/samba_browser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    network::SambaBrowser browser;
    network::SambaBrowser::HostInfo* result = nullptr;
    network::SambaBrowser::HostRecordContext records{&result, &browser};
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        network::SambaBrowser::ParseHostRecord(line, &records);
        if (result) {
            network::SambaBrowser::HostListContext list{result, &browser};
            network::SambaBrowser::ParseHostListLine(line, &list);
            network::SambaBrowser::ShareLineContext shares{result, &browser};
            network::SambaBrowser::ParseShareLine(line, &shares);
        }
        network::parseKeyValueLine(line, values);
        start = end + 1;
    }
    std::vector<std::string> words;
    for (const auto& [key, value] : values) network::splitWords(words, value);
    return 0;
}
