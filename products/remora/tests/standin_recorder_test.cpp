// A backup task onto a CD/DVD recorder, run by remora-standin over a
// platform root that holds one SCSI CD drive and the stand-in recorder
// programs: the recorder is found among the machine's drives by the drive
// the task names, the disc is written without a question, and xorriso
// reads the archive back from the disc's last session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "processor/platform.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;

// A drive that writes CD-R media, as the recorder program reports it.
const char* const kWriterCaps =
    "Device type    : Removable CD-ROM\n"
    "Vendor_info    : 'HL-DT-ST'\n"
    "Identifikation : 'DVDRAM GH22NS50 '\n"
    "Revision       : 'TN02'\n"
    "Device seems to be: Generic mmc2 DVD-R/DVD-RW.\n"
    "  Does read CD-R media\n"
    "  Does write CD-R media\n";

class RemoraRecorderIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"xorriso", "sfdisk"})) return;
        ready_ = true;
        fs::create_directories(Root() + "/bin");
        fs::create_directories(Root() + "/etc");
        for (const auto& [name, path] :
             {std::pair{"cdrecord", STANDIN_CDRECORD}, std::pair{"growisofs", STANDIN_GROWISOFS},
              std::pair{"readcd", STANDIN_READCD}})
            fs::copy_file(path, Root() + "/bin/" + name);
        // One SCSI CD drive with its generic node, as the kernel lays it out.
        const std::string lun = Root() + "/dev/scsi/host0/bus0/target0/lun0";
        fs::create_directories(lun);
        std::ofstream(lun + "/cd");
        std::ofstream(lun + "/generic");
        fs::create_symlink("scsi/host0/bus0/target0/lun0/cd", Root() + "/dev/sr0");
        fs::create_directories(Disc());
        std::ofstream(Disc() + "/prcap") << kWriterCaps;
        std::ofstream(Disc() + "/follow");
        // A blank CD of about 40 MB in the drive.
        std::ofstream(Disc() + "/atip")
            << "ATIP info from disk:\n  ATIP start of lead out: 20152 (79:59/74)\n";
        // A disk whose partition holds 6 MB that do not compress.
        disk_ = dir_.File("disk.img");
        std::ofstream(disk_, std::ios::binary);
        fs::resize_file(disk_, 8ull << 20);
        const std::string table = "label: dos\nstart=2048, type=83\n";
        Platform::RunOptions o;
        o.input = &table;
        const Platform::RunResult r =
            Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk_}, o);
        ASSERT_TRUE(r.started && r.status == 0) << r.err;
        std::fstream f(disk_, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(2048 * 512);
        f << TestSupport::RandomBytes(6000000, 48);
    }
    std::string Root() const { return dir_.File("root"); }
    std::string Disc() const { return Root() + "/disc"; }

    TestSupport::TempDir dir_;
    std::string disk_;
    bool ready_ = false;
};

TEST_F(RemoraRecorderIntegration, ABackupTaskWritesTheArchiveOntoTheRecordersDisc) {
    if (!ready_) return;
    std::ofstream(Root() + "/etc/config")
        << "<config><batch><stage><backup><source disk=\"1\"/><archive><device>"
           "C:\\image.tib</device></archive></backup></stage></batch></config>";
    Platform::RunOptions o;
    // The root is the program's own option: the resources beside the
    // program stay outside it.
    o.env = {"STANDIN_DISC=" + Disc()};
    const Platform::RunResult r =
        Platform::Run({REMORA_STANDIN, "--root", Root(), "--disk", disk_, "--port", "0"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("remora: succeeded"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(Disc() + "/disc")) << "no session was written";

    // The disc's last session, which closes the archive, lists it at its
    // real size.
    std::string msinfo;
    std::getline(std::ifstream(Disc() + "/msinfo"), msinfo);
    const std::string last = msinfo.substr(0, msinfo.find(','));
    ASSERT_FALSE(last.empty()) << "the disc has no session";
    const std::string volume = dir_.File("volume");
    fs::create_directories(volume);
    const auto read =
        TestSupport::RunTool({"xorriso", "-abort_on", "FATAL", "-indev", Disc() + "/disc", "-load",
                              "sbsector", last, "-osirrox", "on", "-extract", "/", volume});
    ASSERT_EQ(read.status, 0) << read.err;
    ASSERT_TRUE(fs::exists(volume + "/image.tib")) << "the session holds no archive";
    EXPECT_GT(fs::file_size(volume + "/image.tib"), 6000000u)
        << "the partition's data is not on the disc";
}

}  // namespace
