/*
 * Runs sfdisk and sgdisk on a disk image and turns their exit status and text into rows, verdicts
 * and test failures. Except in Sgdisk, which hands over the image file itself, each run goes
 * through a Target, which picks the path the tool is given: the file, or a loop device for sector
 * sizes other than 512. The Target is a local declared before the run, so the loop device object
 * exists for as long as the tool works. CanUseSectorSize lets a test find out beforehand whether
 * such a device can be had.
 */
#include "fdisk/ver2/mbr/tests/table_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>

#include "testkit/image_disk.h"

namespace TestSupport {

std::ostream& operator<<(std::ostream& os, const DumpRow& r) {
    return os << "{" << r.start << "+" << r.size << " " << r.type << (r.bootable ? " boot" : "")
              << " '" << r.name << "'}";
}

namespace {

// sfdisk takes the sector size from the device: images with sectors other
// than 512 bytes are reached through a loop device of that sector size.
class Target {
public:
    // A loop device that fails marks the test failed without stopping it, since gtest's fatal
    // assertions cannot be used in a constructor; path_ then still names the image file.
    Target(const std::string& image, uint32_t sector_size) : path_(image) {
        if (sector_size == 512) return;
        TestSupport::LoopOptions o;
        o.sector_size = sector_size;
        loop_ = std::make_unique<TestSupport::LoopDevice>(image, o);
        if (!loop_->Ok()) {
            ADD_FAILURE() << loop_->Why();
            return;
        }
        path_ = loop_->Device();
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::unique_ptr<TestSupport::LoopDevice> loop_;
};

}  // namespace

bool CanUseSectorSize(uint32_t sector_size, std::string* why) {
    if (sector_size == 512) return true;
    if (!IsRoot()) {
        *why = "other sector sizes need a loop device, and loop devices need root";
        return false;
    }
    if (!HaveTool("losetup")) {
        *why = "losetup is not installed";
        return false;
    }
    return true;
}

void SfdiskWrite(const std::string& image, const std::string& script, uint32_t sector_size) {
    Platform::RunOptions options;
    options.redirect_program = false;
    options.env = {"LANG=C", "LC_ALL=C"};
    options.input = &script;
    Target t(image, sector_size);
    // The two options keep sfdisk from checking whether the device is in use and from telling the
    // kernel about the new table.
    auto r = Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", t.Path()}, options);
    // ASSERT_EQ returns from this function only, so a caller that must not go on has to check for
    // a fatal failure itself.
    ASSERT_EQ(r.status, 0) << r.err << r.out;
}

std::vector<DumpRow> SfdiskDump(const std::string& image, uint32_t sector_size) {
    Target t(image, sector_size);
    auto r = RunTool({"sfdisk", "--dump", t.Path()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<DumpRow> rows;
    std::istringstream in(r.out);
    std::string line;
    // The quoted form comes first, so that a name with commas or spaces stays whole. Padding after
    // the equals sign is skipped: "start=    2048, size=  204800" gives 2048 and 204800.
    static const std::regex field(R"((start|size|type|uuid|name)=\s*(\"[^\"]*\"|[^,\s]+))");
    while (std::getline(in, line)) {
        // Partition lines start with the device path and have " : " after it; a header line such
        // as "label: dos" has neither.
        if (line.find(" : ") == std::string::npos || line.rfind(t.Path(), 0) != 0) continue;
        DumpRow row;
        for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it) {
            const std::string key = (*it)[1];
            std::string value = (*it)[2];
            if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
            if (key == "start") row.start = std::stoull(value);
            if (key == "size") row.size = std::stoull(value);
            if (key == "type") {
                std::transform(value.begin(), value.end(), value.begin(), ::toupper);
                row.type = value;
            }
            if (key == "uuid") row.uuid = value;
            if (key == "name") row.name = value;
        }
        row.bootable = line.find("bootable") != std::string::npos;
        rows.push_back(row);
    }
    return rows;
}

bool SfdiskVerify(const std::string& image, uint32_t sector_size, std::string* report) {
    Target t(image, sector_size);
    auto r = RunTool({"sfdisk", "--verify", t.Path()});
    if (report) *report = r.out + r.err;
    // sfdisk --verify says "Remaining ... unallocated" on a good table and
    // names every problem it finds; its status is not reliable for that.
    const std::string all = r.out + r.err;
    for (const char* bad : {"overlap", "crosses", "exceeds", "does not start", "not aligned",
                            "corrupt", "invalid", "wrong"})
        if (all.find(bad) != std::string::npos) return false;
    return r.status == 0;
}

bool SgdiskVerify(const std::string& image, std::string* report, uint32_t sector_size) {
    Target t(image, sector_size);
    auto r = RunTool({"sgdisk", "--verify", t.Path()});
    if (report) *report = r.out + r.err;
    return r.status == 0 && r.out.find("No problems found") != std::string::npos;
}

// The image goes last, after the options, and *err receives both output streams, on success too.
int Sgdisk(const std::string& image, const std::vector<std::string>& args, std::string* err) {
    std::vector<std::string> argv = {"sgdisk"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(image);
    auto r = RunTool(argv);
    if (err) *err = r.out + r.err;
    return r.status;
}

}  // namespace TestSupport
