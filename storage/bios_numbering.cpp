/*
 * Turns boot-time BIOS data into disk numbers and geometry. ReadBootData feeds the kernel command
 * line to ParseCommandLine, which loads the table through ReadTable once it meets the key and
 * pairs each record with a checksum by position. SetHeld stores such a result behind a mutex and
 * Held hands it out. MatchDisk applies a record to one disk, while InferGeometryFromMbr works from
 * the partition entries alone and needs no table. The three device-map readers are independent of
 * both and give plain lists.
 */
#include "storage/bios_numbering.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "processor/byte_order.h"
#include "processor/platform.h"
#include "storage/chs.h"
#include "storage/stddisk.h"

using namespace Processor::Bytes;

namespace Bios {

namespace {

// pread may move less than asked, so the loop goes on from where it stopped. End of file or an
// error fails the whole read, and out may then be partly filled.
bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, out + done, n - done, off_t(offset + done));
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

std::mutex g_held_mutex;
boot_data* g_held = nullptr;

// A file that cannot be opened gives no lines, so the map readers answer an empty list for it.
// Lines are cut to 256 bytes.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(Platform::Path(path));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(0, 256));
    return out;
}

}  // namespace

// The stored checksum sits in bytes 5 to 8 and cannot cover itself, so those bytes are zeroed in a
// copy and the caller's table stays as it was.
uint32_t TableChecksum(const std::vector<uint8_t>& table) {
    std::vector<uint8_t> copy = table;
    if (copy.size() >= kHeaderSize) std::memset(copy.data() + 5, 0, 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    return uint32_t(crc32(crc, copy.data(), uInt(copy.size())));
}

std::vector<uint8_t> ReadTable(const std::string& mem_path) {
    std::vector<uint8_t> table;
    int fd = open(Platform::Path(mem_path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return table;
    uint8_t header[kHeaderSize];
    // The header is read first because its byte 4 gives the number of records and so the full
    // length: 2 records make 9 + 2 x 53 = 115 bytes. The second read then fetches header and
    // records together, as the checksum spans both.
    if (ReadAt(fd, kTableAddress, header, sizeof header) && std::memcmp(header, "BIOS", 4) == 0) {
        table.resize(kHeaderSize + size_t(header[4]) * kRecordSize);
        if (!ReadAt(fd, kTableAddress, table.data(), table.size()) ||
            TableChecksum(table) != GetLe32(table.data() + 5))
            table.clear();
    }
    close(fd);
    return table;
}

boot_data ParseCommandLine(const std::string& text, const std::string& mem_path) {
    boot_data data;
    size_t i = 0;
    const size_t n = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n) {
        while (i < n && blank(text[i])) ++i;
        std::string word;
        while (i < n && !blank(text[i]) && text[i] != '=') {
            // Upper-casing makes the key match in any case. Letters past 80 are dropped but still
            // consumed, so an overlong word cannot equal the key.
            if (word.size() < 80) word += char(std::toupper(static_cast<unsigned char>(text[i])));
            ++i;
        }
        if (i >= n) break;
        if (blank(text[i])) continue;  // a word without a value
        ++i;                           // '='
        if (word != "MBRCRCS") {
            while (i < n && !blank(text[i])) ++i;
            continue;
        }
        data.key_found = true;
        // A repeated key reuses a table already loaded, but its list replaces the earlier
        // checksums.
        if (!data.held()) data.table = ReadTable(mem_path);
        if (!data.held()) continue;
        data.checksums.assign(data.count(), 0);
        for (size_t k = 0; k < data.count(); ++k) {
            // Each value takes exactly 8 hex digits, with a comma before the next. Fewer than 8
            // characters left ends the parse, and the remaining records keep checksum 0.
            if (i + 8 > n) {
                i = n;
                break;
            }
            std::string hex = text.substr(i, 8);
            i += 8;
            char* end = nullptr;
            unsigned long v = std::strtoul(hex.c_str(), &end, 16);
            // The value counts only if all 8 characters were hex digits; otherwise this record
            // keeps 0 and the later ones still line up with their positions.
            if (end == hex.c_str() + 8) data.checksums[k] = uint32_t(v);
            if (i >= n) break;
            char sep = text[i++];
            if (sep != ',') break;
        }
    }
    return data;
}

boot_data ReadBootData() {
    std::string text;
    int fd = open(Platform::Path("/proc/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        ssize_t r;
        while ((r = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(r));
        close(fd);
    }
    return ParseCommandLine(text, "/dev/mem");
}

// The object is made on first need and is not freed. SetHeld assigns into the same object, so a
// reference given out earlier stays valid and shows the new contents.
const boot_data& Held() {
    std::lock_guard<std::mutex> lock(g_held_mutex);
    if (!g_held) g_held = new boot_data;
    return *g_held;
}

void SetHeld(boot_data data) {
    std::lock_guard<std::mutex> lock(g_held_mutex);
    if (!g_held) g_held = new boot_data;
    *g_held = std::move(data);
}

bool MatchDisk(plain_disk* d, const boot_data& data) {
    if (!d || !data.held() || d->SectorSize() != 512) return false;
    const uint32_t crc = mbr_checksum(d);
    // The first equal checksum decides, so of two disks' records with the same checksum the lower
    // index wins.
    for (size_t i = 0; i < data.count() && i < data.checksums.size(); ++i) {
        if (data.checksums[i] != crc) continue;
        const uint8_t* r = data.record(i);
        // The old geometry and size are kept because set_bios_geometry changes the disk before the
        // result can be judged.
        const Fdisk::Geometry before = d->GetGeometry();
        const uint64_t last_before = d->LastSector();
        // Byte 2 is shared: 0xff with byte 3 = 0xfe gives 63 sectors per track and 3 x 256 + 254 =
        // 1022 for the cylinder.
        d->set_bios_geometry(uint8_t(r[2] & 0x3f), r[1], uint64_t(r[2] >> 6) * 256 + r[3]);
        if (r[0] & 4) d->bios_ext.assign(r + 4, r + 37);
        if (r[0] & 8) d->bios_extra.assign(r + 37, r + 53);
        // A record that leaves no sectors per track is undone completely, and later records are
        // not tried.
        if (d->GetGeometry().sectors_per_track == 0) {
            d->SetUp(d->SectorSize(), last_before, before);
            d->bios_ext.clear();
            d->bios_extra.clear();
            return false;
        }
        d->apply_bios_sizes();
        // The record's position is the BIOS number: index 0 becomes 0x80, index 1 becomes 0x81.
        d->bios_number = uint8_t(0x80 + i);
        d->has_bios_number = 1;
        return true;
    }
    return false;
}

// Less its sector part, an address obeys A = S x (C x H + head). The start and end of one entry
// give two such equations, and N / D cancels S to leave H. All used entries must agree on both
// values. The outputs are written only on success.
bool InferGeometry(const uint8_t* entries, uint8_t* spt_out, uint32_t* heads_out) {
    int64_t S = 0, H = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = entries + 16 * i;
        if (e[4] == 0) continue;
        Chs::Address a = Chs::Unpack(e + 1, false);
        Chs::Address b = Chs::Unpack(e + 5, false);
        const int64_t C1 = int64_t(a.cylinder), H1 = a.head, S1 = a.sector;
        const int64_t C2 = int64_t(b.cylinder), H2 = b.head, S2 = b.sector;
        const int64_t lba = GetLe32(e + 8), count = GetLe32(e + 12);
        // Example: start (0,1,1) at 63 and end (1,254,63) with count 32067 give A1 = 63, A2 =
        // 32067, N = -16065 and D = -63, so h = 255, track = 1 and s = 63.
        const int64_t A1 = lba - (S1 - 1);
        const int64_t A2 = lba + count - S2;
        const int64_t N = A1 * H2 - H1 * A2;
        const int64_t D = C1 * A2 - A1 * C2;
        int64_t h, s;
        // D is 0 for an entry that starts and ends in cylinder 0: the
        // proportions say nothing then, so the end address is taken.
        if (D != 0 && N % D == 0) {
            h = N / D;
            const int64_t track = C1 * h + H1;
            if (track == 0 || A1 % track != 0) return false;
            s = A1 / track;
        } else {
            h = H2 + 1;
            s = S2;
        }
        if ((S && s != S) || (H && h != H) || h > 255 || s > 63 || h <= 0 || s <= 0) return false;
        S = s;
        H = h;
    }
    if (!S || !H) return false;
    *spt_out = uint8_t(S);
    *heads_out = uint32_t(H);
    return true;
}

bool InferGeometryFromMbr(plain_disk* d) {
    if (!d || d->SectorSize() < 512) return false;
    // The buffer holds a whole sector because that is the unit read. The entries end at 446 + 64 =
    // 510, within the 512-byte minimum checked above.
    std::vector<uint8_t> s(d->SectorSize());
    if (d->IoOp(Fdisk::SimpleDisk::kRead, 0, s.data(), 1)) return false;
    uint8_t spt;
    uint32_t heads;
    if (!InferGeometry(s.data() + 446, &spt, &heads)) return false;
    // set_geometry takes the highest head, not the number of heads; the inference guarantees at
    // least 1, so this cannot wrap.
    d->set_geometry(spt, uint8_t(heads - 1));
    return true;
}

std::vector<std::pair<std::string, uint8_t>> ReadOwnDeviceMap(const std::string& path) {
    std::vector<std::pair<std::string, uint8_t>> out;
    for (const std::string& l : Lines(path)) {
        int n = 0;
        char dev[65];
        // %i also takes hexadecimal, so "0x80 /dev/sda" gives 0x80. Lines without both parts are
        // skipped.
        if (std::sscanf(l.c_str(), "%i %64s", &n, dev) == 2) out.push_back({dev, uint8_t(n)});
    }
    return out;
}

std::vector<std::pair<std::string, uint8_t>> ReadGrubDeviceMap(const std::string& path) {
    std::vector<std::pair<std::string, uint8_t>> out;
    for (const std::string& l : Lines(path)) {
        int n = 0;
        char dev[65];
        // The bound keeps 0x80 + n within a byte: (hd0) gives 0x80 and (hd127) gives 0xff.
        if (std::sscanf(l.c_str(), "(hd%d) %64s", &n, dev) == 2 && n >= 0 && n < 128)
            out.push_back({dev, uint8_t(0x80 + n)});
    }
    return out;
}

std::vector<std::pair<std::string, uint8_t>> ReadLiloConf(const std::string& path) {
    std::vector<std::pair<std::string, uint8_t>> out;
    // Carries the last disk= value over to later lines, since bios= usually stands on a line of
    // its own. A bios= before any disk= is ignored.
    std::string disk;
    for (const std::string& l : Lines(path)) {
        char dev[65];
        size_t at = l.find("disk=");
        if (at != std::string::npos && std::sscanf(l.c_str() + at + 5, "%64s", dev) == 1)
            disk = dev;
        at = l.find("bios=");
        int n = 0;
        if (at != std::string::npos && !disk.empty() &&
            std::sscanf(l.c_str() + at + 5, "%i", &n) == 1)
            out.push_back({disk, uint8_t(n)});
    }
    return out;
}

}  // namespace Bios
