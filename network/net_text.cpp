#include "network/net_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace network {

std::string normalizeAddress(const std::string& text) {
    in_addr address{};
    if (::inet_aton(text.c_str(), &address) == 0 || address.s_addr == 0) return {};
    char out[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, out, sizeof(out))) return {};
    return out;
}

void addUnique(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

void normalizeAddressList(std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) {
        const std::string n = normalizeAddress(entry);
        if (!n.empty()) addUnique(out, n);
    }
    list = std::move(out);
}

void splitWords(std::vector<std::string>& list, const std::string& text) {
    list.clear();
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > i) addUnique(list, text.substr(i, end - i));
        i = end;
    }
}

std::string pidFilePath(const std::string& interface_name) {
    return "/var/run/dhcp_" + interface_name + ".pid";
}

void parseKeyValueLine(const std::string& line, std::map<std::string, std::string>& values) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    values[line.substr(0, eq)] = line.substr(eq + 1);
}

std::string joinWords(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& w : list) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace network
