// A hive on an NTFS volume changed through the built-in driver: ntfscp puts
// it in, the commit replaces it, ntfscat takes it out, ntfsfix -n and
// hivexregedit judge the result.
#include <gtest/gtest.h>

#include <memory>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "registry/tests/hive_support.h"
#include "testkit/tools.h"

using Registry::file_reg;

namespace {

// Builds an NTFS image, changes a hive on it through the built-in driver and reads it back with
// outside tools, so that a mistake of the driver cannot hide behind its own reading. The helper
// records a failure when a tool ends with a status other than 0. The inner block of the test sets
// the order: the key, the hive, the root directory and the disk object are gone before the tools
// open the image again.
std::string Tool(const std::vector<std::string>& argv) {
    Platform::RunResult r = TestSupport::RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

TEST(RegistryNtfsIntegration, CommitReplacesTheHiveOnTheVolume) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfscp", "ntfscat", "ntfsfix", "hivexregedit"}))
        return;
    TestSupport::TempDir tmp;
    std::string img = tmp.File("v.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(img, 24u << 20));
    // The sector size must agree with the 512 given to the disk object below; the 24 MiB image has
    // 49152 such sectors.
    Tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", img});
    std::string local = tmp.File("SYSTEM");
    RegistryTest::WriteBytes(local, TestSupport::MinimalHive());
    Tool({"hivexregedit", "--merge", local,
          tmp.Write("in.reg",
                    "Windows Registry Editor Version 5.00\n\n[\\Setup]\n"
                    "\"Start\"=dword:00000001\n\n")});
    Tool({"ntfscp", "-f", img, local, "SYSTEM"});
    {
        Fdisk::ImageFileDisk disk(img, 512);
        ntfs::NTFSVolumeDriver* driver =
            ntfs::NTFSVolumeDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_NE(driver, nullptr);
        std::unique_ptr<rio_dir> root(driver->RootDirectory());
        ASSERT_NE(root, nullptr);
        auto hive = file_reg::Open(root.get(), u"SYSTEM", false);
        ASSERT_NE(hive, nullptr);
        auto key = hive->create_key(u"Setup\\Added");
        ASSERT_NE(key, nullptr);
        ASSERT_TRUE(key->set_string(u"Text", u"on ntfs"));
        std::string why;
        EXPECT_TRUE(hive->commit(&why)) << why;
    }
    // With -n ntfsfix reports without writing, so the image is judged as the commit left it.
    Platform::RunResult fix = TestSupport::RunTool({"ntfsfix", "-n", img});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    std::string taken = tmp.Write("taken", Tool({"ntfscat", img, "SYSTEM"}));
    std::string exported = Tool({"hivexregedit", "--export", taken, "\\"});
    // "on ntfs" has 7 characters, which with the closing NUL make 8 UTF-16 units or 16 bytes.
    EXPECT_NE(exported.find("[\\Setup\\Added]\n\"Text\"=hex(1):6f,00,6e,00,20,00,6e,00,74,00,66,00,"
                            "73,00,00,00\n"),
              std::string::npos)
        << exported;
    EXPECT_NE(exported.find("\"Start\"=dword:00000001"), std::string::npos);
}

}  // namespace
