// The default entry of an untrusted boot.ini: the partition number and the
// Windows directory it names, or nothing for a text that does not name one
// that could be followed safely; and the probe over volumes.
#include "recovery/flitback/windows_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "recovery/flitback/tests/test_bcd.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

TEST(DefaultEntryOf, NamesThePartitionAndDirectoryOrNothing) {
    const struct {
        const char* text;
        bool found;
        uint32_t partition;
        const char* directory;
    } cases[] = {
        {"[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n", true, 1,
         "\\WINDOWS"},
        {"DEFAULT=MULTI(0)DISK(0)RDISK(0)PARTITION(2)\\WINNT  \n", true, 2, "\\WINNT"},
        // Only a key at the start of a line counts.
        {"xdefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\n", false, 0, ""},
        {"timeout=3\nxdefault=a\ndefault=multi(0)partition(3)\\W\n", true, 3, "\\W"},
        {"default=multi(0)disk(0)rdisk(0)partition(0)\\WINDOWS\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(1)WINDOWS\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(1)\\..\\x\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(1)\\C:\\x\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(12345)\\WINDOWS\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(1)\\\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        uint32_t partition = 0;
        std::string directory;
        EXPECT_EQ(Flitback::DefaultEntryOf(c.text, partition, directory), c.found) << c.text;
        if (!c.found) continue;
        EXPECT_EQ(partition, c.partition) << c.text;
        EXPECT_EQ(directory, c.directory) << c.text;
    }
}

}  // namespace

namespace {

// The loader and its Windows found on FAT volumes made by mkfs.vfat and
// mtools: the NT loader by ntldr and boot.ini, the NT 6 boot manager by
// bootmgr and its store "Boot\BCD" (a hive written from the format).
class WindowsProbeIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.vfat", "mmd", "mcopy"})) return;
        ready_ = true;
    }
    // A FAT volume holding the files (path with '/', bytes).
    std::string Volume(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string img = t_.File(name);
        EXPECT_EQ(TestSupport::ToolStatus({"mkfs.vfat", "-C", img, "4096"}), 0);
        std::set<std::string> made;
        int n = 0;
        for (const auto& [path, bytes] : files) {
            for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
                const std::string dir = path.substr(0, at);
                if (made.insert(dir).second) {
                    EXPECT_EQ(TestSupport::ToolStatus({"mmd", "-i", img, "::/" + dir}), 0) << dir;
                }
            }
            EXPECT_EQ(TestSupport::ToolStatus({"mcopy", "-i", img,
                                               t_.Write(name + std::to_string(n++), bytes),
                                               "::/" + path}),
                      0)
                << path;
        }
        return img;
    }
    static Flitback::ProbedPartition Partition(uint32_t holder, uint32_t number, uint64_t first,
                                               const std::string& img) {
        Flitback::ProbedPartition p;
        p.holder = holder;
        p.disk = 1;
        p.number = number;
        p.first = first;
        p.open = [img]() -> std::unique_ptr<Fdisk::SimpleDisk> {
            return std::make_unique<Fdisk::ImageFileDisk>(img, 512);
        };
        return p;
    }
    TestSupport::TempDir t_;
    bool ready_ = false;
};

using FlitbackTest::Bcd;

std::string Device(uint32_t kind, uint64_t place) {
    return FlitbackTest::BcdDevice(kind, place);
}

TEST_F(WindowsProbeIntegration, LoaderAndWindowsByTheirFiles) {
    if (!ready_) return;
    constexpr uint64_t kFirst = 2048, kSecond = 206848;
    const std::string kernel = "kernel";
    const char* loader = "\\Windows\\system32\\winload.exe";
    const std::string a = "{aaaaaaaa-0000-0000-0000-000000000001}",
                      b = "{bbbbbbbb-0000-0000-0000-000000000002}";
    const struct Case {
        const char* name;
        std::map<std::string, std::string> first;  // the loader's volume
        std::map<std::string, std::string> second;
        uint32_t windows;  // holder found, 0 none
        const char* directory;
        bool nt6;
    } cases[] = {
        {"ntldr",
         {{"ntldr", "L"},
          {"boot.ini", "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"},
          {"WINDOWS/system32/ntoskrnl.exe", kernel}},
         {},
         1,
         "\\WINDOWS",
         false},
        {"bootmgr by offset",
         {{"bootmgr", "B"},
          {"Boot/BCD", Bcd({{a, loader, Device(6, kSecond * 512), "\\Windows"}})}},
         {{"Windows/system32/ntoskrnl.exe", kernel}},
         2,
         "\\Windows",
         true},
        {"bootmgr by number, both on one volume",
         {{"bootmgr", "B"},
          {"Boot/BCD", Bcd({{a, loader, Device(2, 1), "\\Windows"}})},
          {"Windows/system32/ntoskrnl.exe", kernel}},
         {},
         1,
         "\\Windows",
         true},
        {"bootmgr: a chain to ntldr first, then the loader",
         {{"bootmgr", "B"},
          {"Boot/BCD", Bcd({{a, "\\ntldr", Device(6, kFirst * 512), "\\"},
                            {b, loader, Device(6, kSecond * 512), "\\Windows\\"}})}},
         {{"Windows/system32/ntoskrnl.exe", kernel}},
         2,
         "\\Windows",
         true},
        {"bootmgr: no partition starts there",
         {{"bootmgr", "B"}, {"Boot/BCD", Bcd({{a, loader, Device(6, 4096 * 512), "\\Windows"}})}},
         {{"Windows/system32/ntoskrnl.exe", kernel}},
         0,
         "",
         false},
        {"bootmgr: a root naming a parent",
         {{"bootmgr", "B"},
          {"Boot/BCD", Bcd({{a, loader, Device(6, kSecond * 512), "\\Windows\\..\\x"}})}},
         {{"Windows/system32/ntoskrnl.exe", kernel}, {"x/system32/ntoskrnl.exe", kernel}},
         0,
         "",
         false},
        {"bootmgr: no kernel in the root",
         {{"bootmgr", "B"},
          {"Boot/BCD", Bcd({{a, loader, Device(6, kSecond * 512), "\\Windows"}})}},
         {{"Windows/system32/hal.dll", kernel}},
         0,
         "",
         false},
        {"bootmgr empty",
         {{"bootmgr", ""}, {"Boot/BCD", Bcd({{a, loader, Device(2, 2), "\\Windows"}})}},
         {{"Windows/system32/ntoskrnl.exe", kernel}},
         0,
         "",
         false},
        {"neither loader", {{"Windows/system32/ntoskrnl.exe", kernel}}, {}, 0, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string one = Volume("one" + std::to_string(n) + ".img", c.first);
        const std::string two = Volume("two" + std::to_string(n++) + ".img", c.second);
        const Flitback::ProbedWindows found =
            Flitback::ProbeWindows({Partition(1, 1, kFirst, one), Partition(2, 2, kSecond, two)});
        EXPECT_EQ(found.windows, c.windows);
        if (!c.windows) continue;
        EXPECT_EQ(found.loader, 1u);
        EXPECT_EQ(std::string(found.directory.begin(), found.directory.end()), c.directory);
        EXPECT_EQ(found.nt6, c.nt6);
    }
}

}  // namespace
