// Stand-in for the NDAS administration program (ndas_state.h has the files
// it keeps under the platform root). Commands and exit codes:
//   start                          0; 255 when started already; 1 when the
//                                  three modules are not all loaded
//   register ID -n NAME [-k -]     0; the write key, with "-k -", is the
//                                  first line of standard input. 1 when not
//                                  started, ID is not on the network, the
//                                  key is wrong, or ID or NAME is taken.
//                                  Makes devices/NAME/slots with the next
//                                  slot number (from 1) unless the device is
//                                  "noslot"
//   enable -s SLOT -o r|w          0; 1 when no device has the slot, it is
//                                  enabled already, "w" without a key, or
//                                  the device's disk (standin/disks/ID) is
//                                  not in /proc/partitions. Shows that disk
//                                  as the next free "ndX" block device
//   disable -s SLOT                0; 1 when no device has the slot. Takes
//                                  the "ndX" device away
//   unregister -n NAME             0; 1 when unknown or still enabled
// Anything else: a usage message and exit code 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ndas_state.h"

namespace fs = std::filesystem;
using ndas_standin::ReadText;
using ndas_standin::WriteText;

namespace {

std::string g_root;

// The snapshot driver's event record: 32 bytes, little-endian words type,
// major, minor; type 1 is "disks changed".
constexpr size_t kEventRecordSize = 32;
constexpr uint32_t kDisksChangedEvent = 1;

std::string Proc(const std::string& rest) {
    return g_root + "/proc/ndas" + rest;
}

int Usage() {
    std::fprintf(stderr, "usage: ndasadmin start|register|enable|disable|unregister ...\n");
    return 2;
}

std::string FirstWord(const std::string& path) {
    std::string text;
    ReadText(path, text);
    std::istringstream in(text);
    std::string word;
    in >> word;
    return word;
}

// The registered device with this slot, or empty.
std::string DeviceOfSlot(const std::string& slot) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Proc("/devices"), ec)) {
        const std::string name = entry.path().filename().string();
        if (FirstWord(entry.path().string() + "/slots") == slot) return name;
    }
    return std::string();
}

// The partition number of a kernel name of the disk base ("loop7p2" of
// "loop7": 2), 0 for the disk itself, -1 for another device.
int PartOf(const std::string& name, const std::string& base, const std::string& separator) {
    if (name == base) return 0;
    const std::string head = base + separator;
    if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) return -1;
    const std::string rest = name.substr(head.size());
    if (rest.size() > 3 || rest.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(rest);
}

// The kernel's list without the lines of node (and its partitions).
std::string PartitionsWithout(const std::string& text, const std::string& node) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string major, minor, blocks, name;
        if ((words >> major >> minor >> blocks >> name) && PartOf(name, node, "") >= 0) continue;
        out += line + "\n";
    }
    return out;
}

// The kernel's list is rewritten as a file of the root's own (it may have
// been a link to the host's); the links of the nodes go with it.
void WritePartitions(const std::string& text) {
    const std::string path = g_root + "/proc/partitions";
    std::error_code ec;
    fs::remove(path, ec);
    fs::create_directories(g_root + "/proc");
    WriteText(path, text);
}

// The kernel's snapshot driver announces a disk that came to every reader
// of its pipe; without the pipe nobody listens.
void AnnounceDisks(uint32_t major, uint32_t minor) {
    const std::string pipe = g_root + "/dev/snapctl";
    struct stat st;
    if (stat(pipe.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    uint8_t record[kEventRecordSize] = {};
    const uint32_t words[3] = {kDisksChangedEvent, major, minor};
    for (size_t w = 0; w < 3; ++w)
        for (size_t b = 0; b < 4; ++b) record[w * 4 + b] = uint8_t(words[w] >> (8 * b));
    const ssize_t n = write(fd, record, sizeof record);
    (void)n;
    close(fd);
}

// Shows the host block device that plays the disk of the device ID under
// the first free "ndX" name, with its partitions, as the driver's block
// device appears once the slot is enabled. Empty answer: no disk named
// for it; false: the disk is not there.
bool ShowDisk(const std::string& dir, const std::string& id) {
    const std::string host = FirstWord(g_root + "/standin/disks/" + id);
    if (host.empty()) return true;
    const std::string base = fs::path(host).filename().string();
    std::string node;
    for (char letter = 'a'; letter <= 'z' && node.empty(); ++letter) {
        node = std::string("nd") + letter;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Proc("/devices"), ec))
            if (FirstWord(entry.path().string() + "/disk") == node) node.clear();
    }
    if (node.empty()) return false;
    std::string text;
    if (!ReadText(g_root + "/proc/partitions", text)) text = "major minor  #blocks  name\n\n";
    std::istringstream in(text);
    std::string line, shown;
    std::vector<int> parts;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string major, minor, blocks, name;
        if (!(words >> major >> minor >> blocks >> name)) continue;
        int part = PartOf(name, base, "p");
        if (part < 0) continue;
        const std::string as = part ? node + std::to_string(part) : node;
        shown += " " + major + " " + minor + " " + blocks + " " + as + "\n";
        parts.push_back(part);
    }
    if (parts.empty()) {
        std::fprintf(stderr, "ndasadmin: the disk of %s is not reachable\n", id.c_str());
        return false;
    }
    // The host's own lines of the loop device go: the kernel lists a
    // device once, under the driver's name.
    std::istringstream again(text);
    std::string rest;
    while (std::getline(again, line)) {
        std::istringstream words(line);
        std::string major, minor, blocks, name;
        if ((words >> major >> minor >> blocks >> name) &&
            (PartOf(name, base, "p") >= 0 || PartOf(name, node, "") >= 0))
            continue;
        rest += line + "\n";
    }
    WritePartitions(rest + shown);
    fs::create_directories(g_root + "/dev");
    for (int part : parts) {
        const std::string link = g_root + "/dev/" + node + (part ? std::to_string(part) : "");
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_symlink(part ? host + "p" + std::to_string(part) : host, link);
    }
    WriteText(dir + "/disk", node + "\n");
    struct stat st;
    if (stat(host.c_str(), &st) == 0) AnnounceDisks(major(st.st_rdev), minor(st.st_rdev));
    return true;
}

void HideDisk(const std::string& dir) {
    const std::string node = FirstWord(dir + "/disk");
    if (node.empty()) return;
    std::string text;
    if (ReadText(g_root + "/proc/partitions", text)) WritePartitions(PartitionsWithout(text, node));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(g_root + "/dev", ec))
        if (PartOf(entry.path().filename().string(), node, "") >= 0) fs::remove(entry.path(), ec);
    fs::remove(dir + "/disk", ec);
    AnnounceDisks(0, 0);
}

int Start() {
    std::string modules;
    ReadText(g_root + "/proc/modules", modules);
    for (const char* m : {"ndas_sal", "ndas_core", "ndas_block"})
        if (("\n" + modules).find(std::string("\n") + m + "\n") == std::string::npos) {
            std::fprintf(stderr, "ndasadmin: module %s is not loaded\n", m);
            return 1;
        }
    if (fs::exists(Proc("/devices"))) return 255;
    fs::create_directories(Proc("/devices"));
    return 0;
}

int Register(const std::vector<std::string>& a) {
    const bool with_key = a.size() == 6 && a[4] == "-k" && a[5] == "-";
    if (!(a.size() == 4 || with_key) || a[2] != "-n") return Usage();
    const std::string& id = a[1];
    const std::string& name = a[3];
    if (!fs::exists(Proc("/devices"))) {
        std::fprintf(stderr, "ndasadmin: the NDAS service is not running\n");
        return 1;
    }
    std::string key;
    if (with_key && !std::getline(std::cin, key)) return Usage();
    std::string network;
    ReadText(g_root + "/standin/network", network);
    std::istringstream lines(network);
    std::string line;
    bool found = false, slot = true;
    std::string right_key;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string lid, lkey, flag;
        words >> lid >> lkey >> flag;
        if (lid != id) continue;
        found = true;
        right_key = lkey;
        slot = flag != "noslot";
    }
    if (!found) {
        std::fprintf(stderr, "ndasadmin: device %s not found\n", id.c_str());
        return 1;
    }
    if (with_key && key != right_key) {
        std::fprintf(stderr, "ndasadmin: invalid write key\n");
        return 1;
    }
    const std::string dir = Proc("/devices/" + name);
    if (fs::exists(dir)) {
        std::fprintf(stderr, "ndasadmin: %s is registered already\n", name.c_str());
        return 1;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Proc("/devices"), ec))
        if (FirstWord(entry.path().string() + "/id") == id) {
            std::fprintf(stderr, "ndasadmin: %s is registered already\n", id.c_str());
            return 1;
        }
    fs::create_directories(dir);
    WriteText(dir + "/id", id + "\n");
    WriteText(dir + "/access", with_key ? "rw\n" : "r\n");
    if (slot) {
        std::string next = FirstWord(Proc("/next_slot"));
        int number = next.empty() ? 1 : std::stoi(next);
        WriteText(dir + "/slots", std::to_string(number) + "\n");
        WriteText(Proc("/next_slot"), std::to_string(number + 1) + "\n");
    }
    return 0;
}

int Enable(const std::vector<std::string>& a) {
    if (a.size() != 5 || a[1] != "-s" || a[3] != "-o" || (a[4] != "r" && a[4] != "w"))
        return Usage();
    const std::string name = DeviceOfSlot(a[2]);
    if (name.empty()) {
        std::fprintf(stderr, "ndasadmin: no device in slot %s\n", a[2].c_str());
        return 1;
    }
    const std::string dir = Proc("/devices/" + name);
    if (fs::exists(dir + "/enabled")) return 1;
    if (a[4] == "w" && FirstWord(dir + "/access") != "rw") {
        std::fprintf(stderr, "ndasadmin: write access needs the write key\n");
        return 1;
    }
    if (!ShowDisk(dir, FirstWord(dir + "/id"))) return 1;
    WriteText(dir + "/enabled", a[4] + "\n");
    return 0;
}

int Disable(const std::vector<std::string>& a) {
    if (a.size() != 3 || a[1] != "-s") return Usage();
    const std::string name = DeviceOfSlot(a[2]);
    if (name.empty()) return 1;
    HideDisk(Proc("/devices/" + name));
    fs::remove(Proc("/devices/" + name + "/enabled"));
    return 0;
}

int Unregister(const std::vector<std::string>& a) {
    if (a.size() != 3 || a[1] != "-n") return Usage();
    const std::string dir = Proc("/devices/" + a[2]);
    if (!fs::exists(dir)) return 1;
    if (fs::exists(dir + "/enabled")) {
        std::fprintf(stderr, "ndasadmin: %s is enabled\n", a[2].c_str());
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    g_root = ndas_standin::RootOf(argv[0], "/bin/ndasadmin");
    ndas_standin::RecordCall(g_root, "ndasadmin", argc, argv);
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) return Usage();
    try {
        if (a[0] == "start" && a.size() == 1) return Start();
        if (a[0] == "register") return Register(a);
        if (a[0] == "enable") return Enable(a);
        if (a[0] == "disable") return Disable(a);
        if (a[0] == "unregister") return Unregister(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ndasadmin: %s\n", e.what());
        return 1;
    }
    return Usage();
}
