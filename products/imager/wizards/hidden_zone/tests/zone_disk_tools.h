// What the hidden-zone wizards' cases read off a disk image with the
// outside tools: the partition table as sfdisk -d gives it, a range of
// sectors, and a partition copied out for its checker.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/platform.h"

namespace ZoneDiskTools {

struct Entry {
    uint64_t start = 0, size = 0;
    uint32_t type = 0;
};

// An outside program on the machine itself (not under a platform root);
// mtools is told not to judge the geometry of an image with an offset.
inline Platform::RunResult Tool(const std::vector<std::string>& argv,
                                const std::string& input = "") {
    Platform::RunOptions o;
    o.redirect_program = false;
    o.env = {"MTOOLS_SKIP_CHECK=1"};
    if (!input.empty()) o.input = &input;
    return Platform::Run(argv, o);
}

// The image's partitions by sfdisk -d, in the order of their starts.
inline std::vector<Entry> Entries(const std::string& image) {
    std::vector<Entry> out;
    std::istringstream in(Tool({"sfdisk", "-d", image}).out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos || line.rfind("/", 0) != 0) continue;
        const std::string rest = line.substr(colon + 3);
        auto field = [&](const std::string& key) -> std::string {
            size_t at = rest.find(key);
            if (at == std::string::npos) return "0";
            at += key.size();
            std::string v = rest.substr(at, rest.find(',', at) - at);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        };
        out.push_back({std::stoull(field("start=")), std::stoull(field("size=")),
                       uint32_t(std::stoul(field("type="), nullptr, 16))});
    }
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.start < b.start; });
    return out;
}

// `count` sectors of the image from `first`.
inline std::string Bytes(const std::string& image, uint64_t first, uint64_t count) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(first * 512));
    std::string bytes(size_t(count * 512), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// The partition copied into the file image + suffix, for its checker.
inline std::string Extract(const std::string& image, const Entry& e, const char* suffix) {
    const std::string out = image + suffix;
    const std::string bytes = Bytes(image, e.start, e.size);
    std::ofstream(out, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
    return out;
}

}  // namespace ZoneDiskTools
