// The scripted disc state shared by the stand-in recorder programs
// (cdrecord, growisofs, readcd). STANDIN_DISC names a folder; when it holds
// a subfolder named by the drive (the device path without "-dev=" and
// "=-", "/generic" read as "/cd", every "/" made "_": "_dev_sr0_cd"), that
// subfolder is the drive's disc folder, else the folder itself is. In it:
// - "calls": every run appends one line, the program name and its
//   arguments joined by blanks;
// - one file per inspection command with the lines the real program prints
//   ("atip", "toc", "msinfo", "prcap", "dvdprobe"), and optionally the lines
//   printed while writing ("write", "dvdwrite");
// - "<command>.status": the exit status of that command (default 0);
// - "disc": the disc's sectors (2048 bytes each), written at the session's
//   sector address and read back by readcd.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace standin {

constexpr uint64_t kSector = 2048;

inline std::string DeviceKey(std::string device) {
    if (device.rfind("-dev=", 0) == 0) device.erase(0, 5);
    if (device.size() >= 2 && device.compare(device.size() - 2, 2, "=-") == 0)
        device.resize(device.size() - 2);
    const std::string generic = "/generic";
    if (device.size() > generic.size() &&
        device.compare(device.size() - generic.size(), generic.size(), generic) == 0)
        device.replace(device.size() - generic.size(), generic.size(), "/cd");
    for (char& c : device)
        if (c == '/') c = '_';
    return device;
}

inline std::string DiscFolder(const std::string& device) {
    const char* base = std::getenv("STANDIN_DISC");
    std::string folder = base ? base : ".";
    struct stat st {};
    const std::string own = folder + "/" + DeviceKey(device);
    if (!device.empty() && ::stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return own;
    return folder;
}

inline void RecordCall(const std::string& folder, int argc, char** argv) {
    std::string line = argv[0];
    const size_t slash = line.rfind('/');
    if (slash != std::string::npos) line.erase(0, slash + 1);
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    std::ofstream(folder + "/calls", std::ios::app) << line << "\n";
}

inline bool ReadFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

inline int Status(const std::string& folder, const std::string& command, int fallback = 0) {
    std::string text;
    if (!ReadFile(folder + "/" + command + ".status", text)) return fallback;
    return std::atoi(text.c_str());
}

// Prints the scripted lines of a command; false when there are none.
inline bool PrintScript(const std::string& folder, const std::string& name) {
    std::string text;
    if (!ReadFile(folder + "/" + name, text)) return false;
    std::cout << text << std::flush;
    return true;
}

inline std::string ReadAllInput() {
    std::ostringstream all;
    all << std::cin.rdbuf();
    return all.str();
}

// Writes the session into the disc file at its sector address.
inline bool WriteSession(const std::string& folder, uint64_t sector, const std::string& bytes) {
    const std::string path = folder + "/disc";
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) f.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!f) return false;
    f.seekp(std::streamoff(sector * kSector));
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

// The decimal number after "key=" in a comma-separated option text.
inline bool Option(const std::string& options, const std::string& key, uint64_t& value) {
    const std::string wanted = key + "=";
    size_t at = 0;
    while (at <= options.size()) {
        const size_t end = std::min(options.find(',', at), options.size());
        const std::string item = options.substr(at, end - at);
        if (item.rfind(wanted, 0) == 0) {
            value = std::strtoull(item.c_str() + wanted.size(), nullptr, 10);
            return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace standin
