// Text routines of the network configuration: addresses, word lists and the
// line formats of the lease events, /proc/net/dev and /etc/netdev.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace network {

// Canonical dotted IPv4 form (inet_aton rules: "010.1.1.1" is 8.1.1.1);
// empty for what does not parse and for 0.0.0.0.
std::string normalizeAddress(const std::string& text);
// Normalises each entry, dropping empty ones and repeats, keeping order.
void normalizeAddressList(std::vector<std::string>& list);
void addUnique(std::vector<std::string>& list, const std::string& text);
// Every run of non-white-space characters, without repeats.
void splitWords(std::vector<std::string>& list, const std::string& text);
// "/var/run/dhcp_" IF ".pid" (a host path).
std::string pidFilePath(const std::string& interface_name);
// "key=value", split at the first '='; later keys replace earlier ones.
void parseKeyValueLine(const std::string& line, std::map<std::string, std::string>& values);
// Joins with single blanks.
std::string joinWords(const std::vector<std::string>& list);

}  // namespace network
