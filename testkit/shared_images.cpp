#include "testkit/shared_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace TestSupport {

std::string SharedTempDir() {
    static TempDir dir;
    return dir.Path();
}

std::string MakeImage(const std::string& name, uint64_t bytes) {
    const std::string path = SharedTempDir() + "/" + name;
    return MakeImageFile(path, bytes) ? path : std::string();
}

bool Sfdisk(const std::string& image, const std::string& script) {
    const Platform::RunResult r =
        RunTool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, script);
    if (r.started && r.status == 0) return true;
    std::cerr << "sfdisk failed on " << image << ": "
              << (r.started ? r.err : std::string("it could not be started")) << "\n";
    return false;
}

std::string SfdiskDump(const std::string& image) {
    std::istringstream in(RunTool({"sfdisk", "-d", image}).out);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("label-id:", 0) == 0 || line.rfind("device:", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

std::vector<DumpEntry> SfdiskEntries(const std::string& image) {
    std::vector<DumpEntry> out;
    std::istringstream in(RunOutput({"sfdisk", "-d", image}));
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos || line.rfind("/", 0) != 0) continue;
        DumpEntry e;
        std::string rest = line.substr(colon + 3);
        auto field = [&](const char* key) -> std::string {
            size_t at = rest.find(key);
            if (at == std::string::npos) return "";
            at += std::string(key).size();
            size_t end = rest.find(',', at);
            std::string v =
                rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        };
        e.start = std::stoull(field("start="));
        e.size = std::stoull(field("size="));
        e.type = uint32_t(std::stoul(field("type="), nullptr, 16));
        out.push_back(e);
    }
    return out;
}

std::vector<SgdiskEntry> SgdiskEntries(const std::string& image) {
    std::vector<SgdiskEntry> out;
    std::istringstream in(RunOutput({"sgdisk", "-p", image}));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        SgdiskEntry e;
        double amount = 0;
        std::string unit;
        if (words >> e.number >> e.first >> e.last >> amount >> unit >> e.code) out.push_back(e);
    }
    return out;
}

uint32_t SfdiskLabelId(const std::string& image) {
    std::istringstream in(RunOutput({"sfdisk", "-d", image}));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("label-id: 0x", 0) == 0)
            return uint32_t(std::stoul(line.substr(12), nullptr, 16));
    return 0;
}

std::string RunOutput(const std::vector<std::string>& argv, const std::string& input) {
    Platform::RunOptions o;
    o.redirect_program = false;
    if (!input.empty()) o.input = &input;
    const Platform::RunResult r = Platform::Run(argv, o);
    if (!r.started || r.status != 0) return "";
    return r.out.empty() ? std::string(" ") : r.out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        data.resize(size_t(st.st_size));
        size_t at = 0;
        while (at < data.size()) {
            ssize_t n = pread(fd, data.data() + at, data.size() - at, off_t(at));
            if (n <= 0) break;
            at += size_t(n);
        }
        data.resize(at);
    }
    close(fd);
    return data;
}

void WriteAt(const std::string& path, uint64_t offset, const void* data, size_t n) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    const bool written = pwrite(fd, data, n, off_t(offset)) == ssize_t(n);
    close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
}

void FlipByte(const std::string& path, uint64_t offset) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    uint8_t byte = 0;
    bool done = pread(fd, &byte, 1, off_t(offset)) == 1;
    byte = uint8_t(~byte);
    done = done && pwrite(fd, &byte, 1, off_t(offset)) == 1;
    close(fd);
    if (!done) throw std::runtime_error("cannot change a byte of " + path);
}

std::vector<uint64_t> DifferingSectors(const std::vector<uint8_t>& a,
                                       const std::vector<uint8_t>& b) {
    std::vector<uint64_t> out;
    size_t n = std::max(a.size(), b.size());
    for (size_t s = 0; s * 512 < n; ++s) {
        size_t off = s * 512;
        size_t la = off < a.size() ? std::min<size_t>(512, a.size() - off) : 0;
        size_t lb = off < b.size() ? std::min<size_t>(512, b.size() - off) : 0;
        if (la != lb || std::memcmp(a.data() + off, b.data() + off, la) != 0) out.push_back(s);
    }
    return out;
}

}  // namespace TestSupport
