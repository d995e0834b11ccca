// Image files of a test process, in one folder that lives as long as the
// process: made sparse, partitioned with sfdisk and read back with it, and
// compared sector by sector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// The process's folder, removed with everything in it at exit.
std::string SharedTempDir();
// A zero-filled sparse image file of the given size in that folder; its
// path, or empty when it cannot be made.
std::string MakeImage(const std::string& name, uint64_t bytes);

// Writes a table from an sfdisk script, without telling the kernel: on an
// image file for a disk of 16 heads of 63 sectors (as SfdiskForGeometry
// does), since the layouts of the cases over image files lie on those
// cylinders and the layer gives an image the geometry its table's CHS
// addresses imply; on a block device by sfdisk itself. False with the
// complaint on standard error.
bool Sfdisk(const std::string& image, const std::string& script);
// sfdisk itself, without telling the kernel: its table's CHS addresses are
// for its 255 heads of 63 sectors.
bool SfdiskOwnGeometry(const std::string& image, const std::string& script);
// The same layout (an sfdisk script) written by fdisk for a disk of these
// heads and sectors per track (fdisk -H -S, its command I), so that the
// table's CHS addresses imply that geometry; false (with the reason on
// the error stream) when fdisk did not write every entry.
bool SfdiskForGeometry(const std::string& image, const std::string& script, uint32_t heads,
                       uint32_t sectors);
// "sfdisk -d" without the label-id and device lines.
std::string SfdiskDump(const std::string& image);
// One entry of "sfdisk -d".
struct DumpEntry {
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t type = 0;
};
std::vector<DumpEntry> SfdiskEntries(const std::string& image);
// The label-id of "sfdisk -d" (0 when there is none).
uint32_t SfdiskLabelId(const std::string& image);

// One entry of "sgdisk -p": its number, first and last sector, type code.
struct SgdiskEntry {
    uint32_t number = 0;
    uint64_t first = 0, last = 0;
    std::string code;
};
std::vector<SgdiskEntry> SgdiskEntries(const std::string& image);

// Output of a tool run with an argument vector, the input fed to it: a
// single space when it printed nothing, empty when it failed.
std::string RunOutput(const std::vector<std::string>& argv, const std::string& input = "");

std::vector<uint8_t> ReadFile(const std::string& path);
// Throws std::runtime_error when the bytes cannot be written.
void WriteAt(const std::string& path, uint64_t offset, const void* data, size_t n);
// Inverts every bit of one byte: a damage that changes the byte whatever it
// held (a fixed value written over a random GUID byte may equal it).
void FlipByte(const std::string& path, uint64_t offset);
// Sector numbers (512 bytes) whose contents differ.
std::vector<uint64_t> DifferingSectors(const std::vector<uint8_t>& a,
                                       const std::vector<uint8_t>& b);

}  // namespace TestSupport
