/*
 * Builds the bytes of a BIOS disk table from plain descriptions and writes them into a file that
 * can be read like physical memory. BiosTable fills the header and the records and seals them with
 * a checksum; WriteMemImage pads the file so that the table's file offset equals its address.
 */
#include "storage/standin/bios_table.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

#include "processor/byte_order.h"
#include "storage/bios_numbering.h"

using namespace Processor::Bytes;

namespace StandIn {

std::vector<uint8_t> BiosTable(const std::vector<bios_disk>& disks) {
    std::vector<uint8_t> t(Bios::kHeaderSize + disks.size() * Bios::kRecordSize, 0);
    std::memcpy(t.data(), "BIOS", 4);
    t[4] = uint8_t(disks.size());
    for (size_t i = 0; i < disks.size(); ++i) {
        uint8_t* r = t.data() + Bios::kHeaderSize + i * Bios::kRecordSize;
        const bios_disk& d = disks[i];
        r[0] = d.drive_parameters ? 4 : 0;
        r[1] = d.max_head;
        // The low six bits hold the sectors per track and the top two bits the high bits of the
        // cylinder: 63 sectors and cylinder 1023 give 255 here and 255 in the next byte.
        r[2] = uint8_t((d.sectors_per_track & 0x3f) | ((d.max_cylinder >> 8) & 3) << 6);
        r[3] = uint8_t(d.max_cylinder);
        if (d.drive_parameters) {
            PutLe16(r + 7, 30);
            PutLe64(r + 7 + 16, d.total_sectors);
            PutLe16(r + 7 + 24, d.bytes_per_sector);
        }
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    // The checksum is taken while its own four bytes are still zero, so a reader has to zero them
    // before it compares.
    PutLe32(t.data() + 5, uint32_t(crc32(crc, t.data(), uInt(t.size()))));
    return t;
}

void WriteMemImage(const std::string& path, const std::vector<uint8_t>& table) {
    std::vector<uint8_t> mem(Bios::kTableAddress, 0);
    mem.insert(mem.end(), table.begin(), table.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(mem.data()), std::streamsize(mem.size()));
}

}  // namespace StandIn
