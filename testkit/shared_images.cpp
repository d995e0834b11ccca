/*
 * Builds partitioned image files by running sfdisk and fdisk, then reads the tables back by
 * parsing what sfdisk and sgdisk print. Image files get their table from fdisk with a chosen
 * geometry and block devices get it from sfdisk, and both ways report failure on standard error.
 * The parsers keep only lines of the expected shape, so a tool that failed yields an empty result
 * instead of an error. The file helpers work on raw bytes, and those that change a file throw when
 * they cannot.
 */
#include "testkit/shared_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace TestSupport {

std::string SharedTempDir() {
    // Made on the first call and shared by all later ones, so two images of the same name are the
    // same file.
    static TempDir dir;
    return dir.Path();
}

std::string MakeImage(const std::string& name, uint64_t bytes) {
    const std::string path = SharedTempDir() + "/" + name;
    return MakeImageFile(path, bytes) ? path : std::string();
}

bool Sfdisk(const std::string& image, const std::string& script) {
    struct stat st {};
    // A path that cannot be examined takes the image file route too, and the failure is reported
    // there.
    if (::stat(image.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return SfdiskForGeometry(image, script, 16, 63);
    // A block device (a loop device of the case's own): sfdisk, which can
    // leave the kernel untold, as the cases over devices expect.
    return SfdiskOwnGeometry(image, script);
}

bool SfdiskOwnGeometry(const std::string& image, const std::string& script) {
    const Platform::RunResult r =
        RunTool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, script);
    if (r.started && r.status == 0) return true;
    std::cerr << "sfdisk failed on " << image << ": "
              << (r.started ? r.err : std::string("it could not be started")) << "\n";
    return false;
}

namespace {

// The entries of an sfdisk script: its lines that are not empty and not
// headers ("name: value").
size_t ScriptEntries(const std::string& script) {
    std::istringstream in(script);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t colon = line.find(':'), mark = line.find_first_of(",=");
        // A header's colon comes before any comma or equals sign: "label: dos" is a header, while
        // ",1M,83" has no colon and is an entry. A dump line such as "/x1 : start=2048" has its
        // colon first as well, and the spaces around that colon mark it as an entry.
        const bool header = colon != std::string::npos &&
                            (mark == std::string::npos || colon < mark) &&
                            line.find(" : ") == std::string::npos;
        if (!header) ++n;
    }
    return n;
}

}  // namespace

bool SfdiskForGeometry(const std::string& image, const std::string& script, uint32_t heads,
                       uint32_t sectors) {
    const std::string layout = image + ".layout";
    {
        std::ofstream out(layout, std::ios::trunc);
        out << script;
        if (!out) {
            std::cerr << "the layout for " << image << " could not be written\n";
            return false;
        }
    }
    // fdisk's I starts a new label, which clears the boot code in front of
    // the table; sfdisk keeps it, and so does this.
    std::string code(440, '\0');
    {
        std::ifstream in(image, std::ios::binary);
        in.read(code.data(), std::streamsize(code.size()));
        if (!in) code.assign(code.size(), '\0');
    }
    const Platform::RunResult r =
        RunTool({"fdisk", "-H", std::to_string(heads), "-S", std::to_string(sectors), image},
                "I\n" + layout + "\nw\n");
    std::filesystem::remove(layout);
    if (code.find_first_not_of('\0') != std::string::npos) {
        // Opening for both input and output keeps the rest of the image, where output alone would
        // truncate it.
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.write(code.data(), std::streamsize(code.size()));
        if (!out) {
            std::cerr << "the boot code of " << image << " could not be put back\n";
            return false;
        }
    }
    // fdisk goes on after a layout it could not load: the entries tell.
    std::istringstream dump(RunTool({"sfdisk", "-d", image}).out);
    size_t written = 0;
    for (std::string line; std::getline(dump, line);)
        if (line.find(" : start=") != std::string::npos) ++written;
    // Exit status alone is not enough: a script of three entries with two in the dump fails here.
    if (r.started && r.status == 0 && written == ScriptEntries(script)) return true;
    std::cerr << "fdisk did not write the layout on " << image << ": "
              << (r.started ? r.out + r.err : std::string("it could not be started")) << "\n";
    return false;
}

std::string SfdiskDump(const std::string& image) {
    std::istringstream in(RunTool({"sfdisk", "-d", image}).out);
    std::string line, out;
    while (std::getline(in, line)) {
        // The label-id can differ between two runs of the same script, so it would spoil a
        // comparison of layouts. Entry lines still start with the image's path.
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
        // Entry lines start with the partition's path, so the image must be given by an absolute
        // path for them to be recognised.
        if (colon == std::string::npos || line.rfind("/", 0) != 0) continue;
        DumpEntry e;
        std::string rest = line.substr(colon + 3);
        // Takes the text after the key up to the next comma and drops the padding: "start=
        // 2048, size=" gives "2048". A missing key gives an empty string, on which the number
        // conversions below throw.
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
        // Parsed as hexadecimal up to the first other character: "83" gives 0x83, and a GPT type
        // GUID gives only its first group.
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
        // A table row reads "1 2048 4095 1024.0 KiB 8300 name". Headings and summary lines fail on
        // the first number and are dropped, and the name after the code is ignored.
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
    // The space lets a caller tell a silent success from a failure by testing for an empty string.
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
        // Cuts the buffer to what was really read, so a read error or a shrunken file leaves no
        // zero tail. A file that cannot be opened gives an empty vector.
        data.resize(at);
    }
    close(fd);
    return data;
}

void WriteAt(const std::string& path, uint64_t offset, const void* data, size_t n) {
    // Nothing is created here: the file must exist already. A short write counts as a failure.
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
    // An offset past the end reads no byte, so nothing is written and the file does not grow.
    // Flipping the same byte twice restores it.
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
        // Lengths are compared first, so memcmp runs only where both files have the same number of
        // bytes. With 1000 and 1024 bytes, sector 1 holds 488 against 512 and is reported.
        if (la != lb || std::memcmp(a.data() + off, b.data() + off, la) != 0) out.push_back(s);
    }
    return out;
}

}  // namespace TestSupport
