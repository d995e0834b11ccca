// Shared by the stand-in NDAS programs: the platform root they were
// installed under (found from their own path, "<root>/bin/ndasadmin" or
// "<root>/sbin/insmod"), the record of their calls and small file helpers.
//
// Files under the root:
//   standin/calls       every argument vector, one call a line, the words
//                       separated by single spaces (standard input is never
//                       recorded);
//   standin/network     the devices on the network, one a line:
//                       "ID KEY [noslot]" ("noslot": the kernel makes no
//                       device for it, so no slot file appears);
//   standin/insmod.fail present: insmod loads nothing and fails;
//   standin/disks/ID    optional: the host block device (a loop device with
//                       its partitions scanned) that plays the disk of the
//                       device ID; "enable" shows it as the NDAS driver's
//                       block device would appear: /proc/partitions lines
//                       "ndX", "ndX1", ... with the loop's numbers in place
//                       of the loop's own, nodes /dev/ndX, /dev/ndX1, ...
//                       linked to the loop's, and a "disks changed" event
//                       record on the snapshot driver's pipe /dev/snapctl
//                       when there is one (disable: the same event);
//   proc/modules        the loaded modules, one name a line;
//   proc/ndas/          made by "start"; devices/<name>/{slots,id,access,
//                       enabled,disk} for each registered device ("disk":
//                       the node name "ndX" shown while enabled), next_slot.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace ndas_standin {

inline std::string RootOf(const char* argv0, const std::string& installed_as) {
    std::string self = argv0 ? argv0 : "";
    if (self.size() >= installed_as.size() &&
        self.compare(self.size() - installed_as.size(), installed_as.size(), installed_as) == 0)
        return self.substr(0, self.size() - installed_as.size());
    return std::string();
}

inline bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void RecordCall(const std::string& root, const char* program, int argc, char** argv) {
    std::string line = program;
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    std::ofstream(root + "/standin/calls", std::ios::app) << line << "\n";
}

}  // namespace ndas_standin
