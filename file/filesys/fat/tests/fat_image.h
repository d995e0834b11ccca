// Hand-made FAT boot sectors and tables in image files, for the tests that
// must not depend on the formatter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "processor/byte_order.h"

namespace FatTest {

// Turns a set of boot-sector parameters into the bytes of an empty FAT volume and moves such bytes
// to and from files. A layout function fills in sizes that agree with each other, a test may then
// spoil single values, and Image lays out the boot sector and table starts from whatever it is
// given. A zero fat16_size selects the FAT32 form throughout.
struct BootParams {
    uint32_t sector_size = 512;
    uint8_t jump = 0xEB;
    uint16_t signature = 0xAA55;
    uint8_t sectors_per_cluster = 1;
    uint16_t reserved = 1;
    uint8_t fats = 2;
    uint16_t root_entries = 512;
    uint64_t total = 0;
    uint16_t fat16_size = 0;  // 0: FAT32 layout
    uint32_t fat32_size = 0;
    uint16_t flags = 0;
    uint16_t version = 0;
    uint32_t root_cluster = 2;
    uint16_t fsinfo = 1;
};

// A FAT12/16 layout with `clusters` one-sector clusters and a table that
// holds them at 16 bits per entry.
inline BootParams Fat16Layout(uint64_t clusters) {
    BootParams p;
    // Two extra entries are reserved ahead of cluster 2, and the size is rounded up to whole
    // sectors: 5000 clusters need 10004 bytes, so 20 sectors. The 32 in the total is the root
    // directory, 512 entries of 32 bytes.
    p.fat16_size = uint16_t(((clusters + 2) * 2 + 511) / 512);
    p.total = p.reserved + 2ull * p.fat16_size + 32 + clusters;
    return p;
}

inline BootParams Fat32Layout(uint64_t clusters) {
    BootParams p;
    p.reserved = 32;
    p.root_entries = 0;
    p.fat32_size = uint32_t(((clusters + 2) * 4 + 511) / 512);
    p.total = p.reserved + 2ull * p.fat32_size + clusters;
    return p;
}

inline std::vector<uint8_t> BootSector(const BootParams& p) {
    using namespace Processor::Bytes;
    std::vector<uint8_t> s(p.sector_size, 0);
    s[0] = p.jump;
    PutLe16(&s[11], uint16_t(p.sector_size));
    s[13] = p.sectors_per_cluster;
    PutLe16(&s[14], p.reserved);
    s[16] = p.fats;
    PutLe16(&s[17], p.root_entries);
    // Only one of the two total fields is filled and the other stays 0. 65535 is the last total
    // that fits the 16-bit one.
    if (p.total < 0x10000)
        PutLe16(&s[19], uint16_t(p.total));
    else
        PutLe32(&s[32], uint32_t(p.total));
    s[21] = 0xF8;
    s[24] = 32;  // sectors per track and heads: mtools wants them
    s[26] = 2;
    PutLe16(&s[22], p.fat16_size);
    if (p.fat16_size == 0) {
        PutLe32(&s[36], p.fat32_size);
        PutLe16(&s[40], p.flags);
        PutLe16(&s[42], p.version);
        PutLe32(&s[44], p.root_cluster);
        PutLe16(&s[48], p.fsinfo);
    }
    // The FAT32 fields push the extended block from offset 38 to 66; label and type text keep
    // their distance from its start.
    const size_t ext = p.fat16_size ? 38 : 66;
    s[ext] = 0x29;
    std::memcpy(&s[ext + 5], "NO NAME    ", 11);
    std::memcpy(&s[ext + 16], p.fat16_size ? "FAT     " : "FAT32   ", 8);
    PutLe16(&s[510], p.signature);
    return s;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// In one read: images run to hundreds of MiB.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// The whole image: boot sector, media entries in every FAT copy, zeros.
inline std::vector<uint8_t> Image(const BootParams& p, uint64_t sectors) {
    std::vector<uint8_t> img(sectors * p.sector_size, 0);
    std::vector<uint8_t> boot = BootSector(p);
    std::copy(boot.begin(), boot.end(), img.begin());
    const uint32_t spf = p.fat16_size ? p.fat16_size : p.fat32_size;
    for (uint32_t i = 0; i < p.fats && spf; ++i) {
        const uint64_t at = (uint64_t(p.reserved) + uint64_t(i) * spf) * p.sector_size;
        // Damaged parameters can place a table copy beyond the image, so the loop stops there
        // instead of writing past the buffer.
        if (at + 8 > img.size()) break;
        img[at] = 0xF8;
        img[at + 1] = img[at + 2] = 0xFF;
        const uint64_t data = uint64_t(p.reserved) + uint64_t(p.fats) * spf + p.root_entries / 16;
        const bool fat12 = p.fat16_size && p.total > data &&
                           (p.total - data) / std::max<uint8_t>(p.sectors_per_cluster, 1) < 4085;
        // Two FAT12 entries fill just three bytes, and the fourth already belongs to cluster 2,
        // which must stay free. FAT16 needs four bytes and FAT32 eight.
        if (!fat12) img[at + 3] = 0xFF;
        if (!p.fat16_size) img[at + 4] = img[at + 5] = img[at + 6] = 0xFF, img[at + 7] = 0x0F;
    }
    return img;
}

}  // namespace FatTest
