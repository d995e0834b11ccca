// Scripts onto a CD/DVD recorder of the stand-in recorder programs, run by
// the tool as a person would run them: the recorder is found among the
// machine's drives by its drive and archive name, the first disc is written
// without a question, xorriso reads the session back and a check script
// passes over the archive on it (and fails on a flipped byte); an archive
// that needs a second disc fails clearly, since a script asks nobody.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

class RecorderScriptIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"xorriso", "sfdisk"})) return;
        ready_ = true;
        fs::create_directories(Root() + "/bin");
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
        // The disc answers for the sessions written on it.
        std::ofstream(Disc() + "/follow");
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
        f << TestSupport::RandomBytes(6000000, 47);
    }
    std::string Root() const { return dir_.File("root"); }
    std::string Disc() const { return Root() + "/disc"; }
    // A blank CD of that many sectors in the drive.
    void Blank(uint32_t sectors) const {
        std::ofstream(Disc() + "/atip")
            << "ATIP info from disk:\n  ATIP start of lead out: " << sectors << " (79:59/74)\n";
    }
    Platform::RunResult Script(const std::string& name, const std::string& xml) {
        Platform::RunOptions o;
        o.env = {"PLATFORM_ROOT=" + Root(), "STANDIN_DISC=" + Disc()};
        return Platform::Run({IMAGE_TOOL, "script", dir_.Write(name, xml), "--disk", disk_}, o);
    }
    Platform::RunResult BackUp() {
        return Script("backup.xml",
                      "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><device>"
                      "C:\\image.tib</device></archive></backup>\n");
    }
    Platform::RunResult Check(const std::string& archive) {
        return Script("check.xml", "<?xml version=\"1.0\"?>\n<check><archive><file>" + archive +
                                       "</file></archive></check>\n");
    }

    TestSupport::TempDir dir_;
    std::string disk_;
    bool ready_ = false;
};

TEST_F(RecorderScriptIntegration, ABackupScriptWritesADiscThatACheckScriptPasses) {
    if (!ready_) return;
    Blank(20152);  // about 40 MB
    const Platform::RunResult backup = BackUp();
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    EXPECT_NE(backup.out.find("backup: done"), std::string::npos) << backup.out;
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
    const std::string archive = volume + "/image.tib";
    ASSERT_TRUE(fs::exists(archive)) << "the session holds no archive";
    EXPECT_GT(fs::file_size(archive), 6000000u) << "the partition's data is not on the disc";
    const Platform::RunResult check = Check(archive);
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    const std::string flipped = dir_.File("flipped.tib");
    fs::copy_file(archive, flipped);
    fs::permissions(flipped, fs::perms::owner_write, fs::perm_options::add);
    {
        std::fstream f(flipped, std::ios::binary | std::ios::in | std::ios::out);
        const std::streamoff middle = std::streamoff(fs::file_size(flipped) / 2);
        f.seekg(middle);
        const char c = char(f.get() ^ 0x5A);
        f.seekp(middle);
        f.put(c);
    }
    const Platform::RunResult damaged = Check(flipped);
    EXPECT_EQ(damaged.status, 1) << damaged.out << damaged.err;
}

TEST_F(RecorderScriptIntegration, AnArchiveThatNeedsASecondDiscFailsWithTheQuietModeError) {
    if (!ready_) return;
    Blank(1200);  // about 2.4 MB: the archive does not fit
    const Platform::RunResult backup = BackUp();
    EXPECT_EQ(backup.status, 1) << backup.out << backup.err;
    EXPECT_EQ(backup.out.find("backup: done"), std::string::npos) << backup.out;
    EXPECT_NE(backup.err.find("Cannot perform this operation in the quiet mode."),
              std::string::npos)
        << backup.err;
    EXPECT_NE(backup.err.find("Please insert the next volume"), std::string::npos) << backup.err;
}

}  // namespace
