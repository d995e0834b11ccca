// The outside partitioning tools as oracles of the MBR and GPT tests:
// fixtures made with sfdisk and sgdisk, their dumps read back into rows,
// and their verdicts on a table.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace TestSupport {

struct DumpRow {
    uint64_t start = 0;
    uint64_t size = 0;
    std::string type;  // hex byte ("83") or GUID text, upper-case
    std::string uuid;
    std::string name;
    bool bootable = false;
    friend bool operator==(const DumpRow&, const DumpRow&) = default;
};
std::ostream& operator<<(std::ostream& os, const DumpRow& r);

// Whether the tools can see an image with this sector size here (other
// sizes than 512 go through a loop device); the reason when not.
bool CanUseSectorSize(uint32_t sector_size, std::string* why);

// Feeds a script to sfdisk (which writes it to the image).
void SfdiskWrite(const std::string& image, const std::string& script, uint32_t sector_size = 512);
// The partitions of sfdisk --dump, in table order.
std::vector<DumpRow> SfdiskDump(const std::string& image, uint32_t sector_size = 512);
// sfdisk --verify: true when it reports no problem; its words in *report.
bool SfdiskVerify(const std::string& image, uint32_t sector_size, std::string* report);
// sgdisk --verify: true when it finds no problem.
bool SgdiskVerify(const std::string& image, std::string* report, uint32_t sector_size = 512);
// Runs sgdisk with the arguments on the image; its exit status.
int Sgdisk(const std::string& image, const std::vector<std::string>& args,
           std::string* err = nullptr);

}  // namespace TestSupport
