// Hives on a FAT volume changed through the built-in driver: mcopy puts the
// hive in, the commit writes a new copy and renames it into place, mtype
// takes it out, fsck.fat -n and hivexregedit judge the result. On a full
// volume the commit fails and the old hive stays.
#include <gtest/gtest.h>

#include <memory>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "registry/tests/hive_support.h"
#include "testkit/tools.h"

using Registry::file_reg;

namespace {

std::string Tool(const std::vector<std::string>& argv) {
    Platform::RunResult r = TestSupport::RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

// A hive with a value of `pad` bytes, made by hivexregedit from the base.
std::string Hive(const TestSupport::TempDir& tmp, size_t pad) {
    std::string path = tmp.File("made.hiv");
    RegistryTest::WriteBytes(path, TestSupport::MinimalHive());
    std::string reg = "Windows Registry Editor Version 5.00\n\n[\\Setup]\n\"Pad\"=hex(3):";
    for (size_t i = 0; i < pad; ++i) reg += i ? ",5a" : "5a";
    reg += "\n\"Start\"=dword:00000001\n\n";
    Tool({"hivexregedit", "--merge", path, tmp.Write("made.reg", reg)});
    return RegistryTest::ReadBytes(path);
}

struct FatVolume {
    TestSupport::TempDir tmp;
    std::string img = tmp.File("v.img");
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    FATDriver* driver = nullptr;

    explicit FatVolume(uint32_t kib) { Tool({"mkfs.fat", "-C", img, std::to_string(kib)}); }
    ~FatVolume() { Close(); }
    rio_dir* Root(uint32_t kib) {
        disk = std::make_unique<Fdisk::ImageFileDisk>(img, 512);
        driver = FATDriver::TryCreate(disk.get(), 0, kib * 2ull, nullptr);
        if (!driver) return nullptr;
        AddRefDriver(driver);
        return driver->RootDirectory();
    }
    void Close() {
        if (driver) ReleaseDriver(driver);
        driver = nullptr;
        disk.reset();
    }
    void Fsck() {
        Platform::RunResult r = TestSupport::RunTool({"fsck.fat", "-n", img});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
};

class RegistryFatIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mtype", "hivexregedit"}))
            GTEST_SKIP();
    }
};

TEST_F(RegistryFatIntegration, CommitReplacesTheHiveOnTheVolume) {
    const uint32_t kib = 8192;
    FatVolume v(kib);
    std::string old = Hive(v.tmp, 100);
    std::string local = v.tmp.Write("SYSTEM", old);
    Tool({"mcopy", "-i", v.img, local, "::/SYSTEM"});
    {
        std::unique_ptr<rio_dir> root(v.Root(kib));
        ASSERT_NE(root, nullptr);
        auto hive = file_reg::Open(root.get(), u"SYSTEM", false);
        ASSERT_NE(hive, nullptr);
        auto key = hive->create_key(u"Setup\\Added");
        ASSERT_NE(key, nullptr);
        ASSERT_TRUE(key->set_dword(u"Value", 42));
        std::string why;
        EXPECT_TRUE(hive->commit(&why)) << why;
    }
    v.Close();
    v.Fsck();
    std::string out = Tool({"mtype", "-i", v.img, "::/SYSTEM"});
    std::string taken = v.tmp.Write("taken", out);
    std::string exported = Tool({"hivexregedit", "--export", taken, "\\"});
    EXPECT_NE(exported.find("[\\Setup\\Added]\n\"Value\"=dword:0000002a\n"), std::string::npos)
        << exported;
    EXPECT_NE(exported.find("\"Start\"=dword:00000001"), std::string::npos);
    // No temporary copy is left behind.
    Platform::RunResult dir = TestSupport::RunTool({"mdir", "-b", "-i", v.img, "::/"});
    EXPECT_EQ(dir.out.find(".NEW"), std::string::npos) << dir.out;
}

TEST_F(RegistryFatIntegration, FullVolumeKeepsTheOldHive) {
    const uint32_t kib = 1024;
    FatVolume v(kib);
    std::string old = Hive(v.tmp, 200000);
    std::string local = v.tmp.Write("SYSTEM", old);
    Tool({"mcopy", "-i", v.img, local, "::/SYSTEM"});
    // The new hive is larger than the room left on the volume.
    {
        std::unique_ptr<rio_dir> root(v.Root(kib));
        ASSERT_NE(root, nullptr);
        auto hive = file_reg::Open(root.get(), u"SYSTEM", false);
        ASSERT_NE(hive, nullptr);
        std::string grow(900000, 'g');
        ASSERT_TRUE(hive->set_binary(u"Big", grow.data(), uint32_t(grow.size())));
        std::string why;
        EXPECT_FALSE(hive->commit(&why));
        EXPECT_FALSE(why.empty());
    }
    v.Close();
    v.Fsck();
    EXPECT_TRUE(Tool({"mtype", "-i", v.img, "::/SYSTEM"}) == old);
    Platform::RunResult dir = TestSupport::RunTool({"mdir", "-b", "-i", v.img, "::/"});
    EXPECT_EQ(dir.out, "::/SYSTEM\n");
}

}  // namespace
