// The wider boot file collection and its line reader, judged on list bytes
// and on a FAT volume made by mkfs.vfat and mtools, read through the
// system's own FAT driver.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/dir.h"
#include "file/memory_file.h"
#include "recovery/flitback/boot_file_set.h"
#include "recovery/flitback/line_reader.h"
#include "recovery/flitback/read_pass.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Processor::String;

std::unique_ptr<rio_file> MemoryWith(const std::string& bytes) {
    std::unique_ptr<rio_file> f(create_memory_file());
    uint32_t n = 0;
    if (!bytes.empty()) f->Write(bytes.data(), uint32_t(bytes.size()), n);
    f->SeekSet(0);
    return f;
}

std::set<std::string> Names(const Flitback::BootFileSet& set) {
    std::set<std::string> out;
    for (const auto& e : set) {
        std::string s;
        e.name.toUTF8String(s);
        EXPECT_TRUE(e.info.ImagePath.isEmpty()) << s;
        out.insert(s);
    }
    return out;
}

TEST(ReadStreamLine, LinesAndTheirEnds) {
    struct Line {
        std::string text;
        uint32_t error;
    };
    struct Case {
        std::string bytes;
        size_t size;
        std::vector<Line> lines;
    } cases[] = {
        {"ab\r\ncd", 260, {{"ab", 0}, {"cd", 0x40002}}},
        {"ab\n\ncd", 260, {{"ab", 0}, {"cd", 0x40002}}},
        {"ab\n\rcd\r\r", 260, {{"ab", 0}, {"cd", 0}, {"", 0x40002}}},
        // A CR LF CR LF pair: the empty line between them.
        {"ab\r\n\r\ncd", 260, {{"ab", 0}, {"", 0}, {"cd", 0x40002}}},
        // Cut at size - 1 bytes; the rest comes next.
        // A line cut just before its end: the end's second byte makes an
        // empty line of its own.
        {"abcdef\r\ngh", 4, {{"abc", 0}, {"def", 0}, {"", 0}, {"gh", 0x40002}}},
        {"abcdefg\r\nh", 4, {{"abc", 0}, {"def", 0}, {"g", 0}, {"h", 0x40002}}},
        {"", 260, {{"", 0x40002}}},
    };
    for (const Case& c : cases) {
        auto f = MemoryWith(c.bytes);
        for (const Line& want : c.lines) {
            std::vector<char> buffer(c.size, 'x');
            size_t n = 99;
            Common::Error e = Flitback::ReadStreamLine(f.get(), buffer.data(), c.size, &n);
            EXPECT_EQ(e.Code(), want.error) << c.bytes;
            EXPECT_EQ(std::string(buffer.data()), want.text) << c.bytes;
            EXPECT_EQ(n, want.text.size()) << c.bytes;
        }
    }
    char one[1];
    auto f = MemoryWith("ab");
    EXPECT_TRUE(Flitback::ReadStreamLine(f.get(), one, 1).Failed());
    EXPECT_EQ(Flitback::LineLength("abc\r\nd"), 3u);
    EXPECT_EQ(Flitback::LineLength("abc\nd"), 3u);
    EXPECT_EQ(Flitback::LineLength("abcd"), 4u);
}

TEST(AddFileList, NamesBySystem32Rule) {
    struct Case {
        std::string list;
        std::set<std::string> names;
    } cases[] = {
        {"a.dll\r\nb.sys\r\n", {"system32\\a.dll", "system32\\drivers\\b.sys"}},
        {"B.SYS\r\n", {"system32\\B.SYS"}},
        {"win32k.sys\r\n", {"system32\\drivers\\win32k.sys"}},
        // An empty line ends the list; so does a zero byte.
        {"a.dll\r\n\r\nc.dll\r\n", {"system32\\a.dll"}},
        {"a.dll\r\n\0c.dll\r\n", {"system32\\a.dll"}},
        // The last line may lack its end; a name twice is one entry.
        {"a.dll\r\na.dll\r\nlast.exe", {"system32\\a.dll", "system32\\last.exe"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Flitback::ServiceEnumerator none(nullptr);
        Flitback::BootFileCollector collector(none);
        collector.AddFileList(reinterpret_cast<const uint8_t*>(c.list.data()), c.list.size());
        EXPECT_EQ(Names(collector.Set()), c.names) << c.list;
    }
    // The size bounds the walk, also inside a name.
    const std::string bytes = "abc.dll\r\n";
    Flitback::ServiceEnumerator none(nullptr);
    Flitback::BootFileCollector collector(none);
    collector.AddFileList(reinterpret_cast<const uint8_t*>(bytes.data()), 3);
    EXPECT_EQ(Names(collector.Set()), (std::set<std::string>{"system32\\abc"}));
}

// The list the program carries: lines ended by CR LF, each a bare
// lower-case file name, every one of them taken by the walk (an empty or
// stray line would end it early).
TEST(AddFileList, TheCarriedListWholly) {
    std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/products/tessar/resources/winfile.lst",
                     std::ios::binary);
    ASSERT_TRUE(in) << "winfile.lst is not in the resources";
    const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(list.empty());
    std::set<std::string> want;
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without CR LF at " << at;
        const std::string name = list.substr(at, end - at);
        ASSERT_FALSE(name.empty()) << "an empty line at " << at;
        for (char c : name)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                        c == '-')
                << name;
        want.insert(name.find(".sys") != std::string::npos ? "system32\\drivers\\" + name
                                                           : "system32\\" + name);
        at = end + 2;
    }
    Flitback::ServiceEnumerator none(nullptr);
    Flitback::BootFileCollector collector(none);
    collector.AddFileList(reinterpret_cast<const uint8_t*>(list.data()), list.size());
    EXPECT_EQ(Names(collector.Set()), want);
}

TEST(AddInfSectionFiles, UpToTheEmptyLine) {
    auto f = MemoryWith("x.sys = 1,,1234\r\ny.dll = 1\r\n\r\nz.dll\r\n");
    Flitback::ServiceEnumerator none(nullptr);
    Flitback::BootFileCollector collector(none);
    collector.AddInfSectionFiles(f.get());
    EXPECT_EQ(Names(collector.Set()),
              (std::set<std::string>{"system32\\drivers\\x.sys = 1,,1234", "system32\\y.dll = 1"}));
    // At the end of the stream the last line still counts.
    auto g = MemoryWith("q.dll");
    collector.AddInfSectionFiles(g.get());
    EXPECT_EQ(collector.Set().size(), 3u);
}

class WideFileSetTest : public ::testing::Test {
protected:
    // A FAT volume with a Windows folder; inf: whether it has INF\layout.inf.
    bool MakeVolume(bool inf, std::string* why) {
        img_ = tmp_.File("fat.img");
        if (TestSupport::ToolStatus({"mkfs.vfat", "-F", "32", "-C", img_, "70000"}) != 0)
            return *why = "mkfs.vfat failed", false;
        std::vector<std::string> dirs = {"WINDOWS",
                                         "WINDOWS/system32",
                                         "WINDOWS/system32/drivers",
                                         "WINDOWS/system32/drivers/etc",
                                         "WINDOWS/Fonts",
                                         "WINDOWS/WinSxS"};
        if (inf) dirs.push_back("WINDOWS/INF");
        for (const std::string& d : dirs)
            if (TestSupport::ToolStatus({"mmd", "-i", img_, "::/" + d}) != 0)
                return *why = "mmd " + d, false;
        std::vector<std::pair<std::string, std::string>> files = {
            {"WINDOWS/system32/drivers/atapi.sys", "a"},
            {"WINDOWS/system32/drivers/etc/hosts", "h"},
            {"WINDOWS/Fonts/vgaoem.fon", "f"},
            {"WINDOWS/system32/kernel32.dll", "k"},
        };
        if (inf)
            files.push_back({"WINDOWS/INF/layout.inf",
                             "[Version]\r\nSignature=x\r\n\r\n[sourcedisksfiles]\r\n"
                             "i8042prt.sys = 1,,100\r\nntdll.dll = 1,,200\r\n\r\n[Strings]\r\n"
                             "other.dll\r\n"});
        int n = 0;
        for (const auto& [path, bytes] : files)
            if (TestSupport::ToolStatus({"mcopy", "-i", img_,
                                         tmp_.Write("f" + std::to_string(n++), bytes),
                                         "::/" + path}) != 0)
                return *why = "mcopy " + path, false;
        return true;
    }
    std::set<std::string> Collect(const std::string& list) {
        Fdisk::ImageFileDisk disk(img_, 512);
        std::unique_ptr<rio_dir> root = Flitback::OpenFileSystem(&disk, 0, disk.SectorCount());
        EXPECT_TRUE(root);
        if (!root) return {};
        std::unique_ptr<rio_dir> windows(root->OpenDirectory(u"WINDOWS"));
        EXPECT_TRUE(windows);
        Flitback::ServiceEnumerator none(nullptr);
        Flitback::BootFileCollector collector(none);
        collector.AddWindowsFileSet(windows.get(), String("\\WINDOWS"),
                                    reinterpret_cast<const uint8_t*>(list.data()), list.size());
        return Names(collector.Set());
    }
    TestSupport::TempDir tmp_;
    std::string img_;
};

// The trees' names start at the volume root, as the read pass opens them.
const std::set<std::string> kTrees = {
    "\\WINDOWS\\system32\\drivers\\atapi.sys", "\\WINDOWS\\system32\\drivers\\etc",
    "\\WINDOWS\\system32\\drivers\\etc\\hosts.", "\\WINDOWS\\Fonts\\vgaoem.fon"};

std::set<std::string> With(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

TEST_F(WideFileSetTest, TreesSectionAndList) {
    if (!TestSupport::RequireTools({"mkfs.vfat", "mmd", "mcopy"})) return;
    std::string why;
    ASSERT_TRUE(MakeVolume(true, &why)) << why;
    const std::set<std::string> section = {"system32\\drivers\\i8042prt.sys = 1,,100",
                                           "system32\\ntdll.dll = 1,,200"};
    EXPECT_EQ(Collect(""), With(kTrees, section));
    EXPECT_EQ(Collect("hal.dll\r\nwin32k.sys\r\n"),
              With(With(kTrees, section),
                   {"system32\\hal.dll", "system32\\drivers\\win32k.sys", "system32\\win32k.sys",
                    "system32\\sfcfiles.dll", "system32\\sfc.dll", "system32\\sfc_os.dll"}));
}

TEST_F(WideFileSetTest, WithoutInfOnlyTheTrees) {
    if (!TestSupport::RequireTools({"mkfs.vfat", "mmd", "mcopy"})) return;
    std::string why;
    ASSERT_TRUE(MakeVolume(false, &why)) << why;
    EXPECT_EQ(Collect("hal.dll\r\n"), kTrees);
}

TEST(AddSystemFileTable, TwentyTableEntries) {
    Flitback::ServiceEnumerator none(nullptr);
    Flitback::BootFileCollector collector(none);
    collector.AddSystemFileTable();
    EXPECT_EQ(collector.Set().size(), 20u);
    for (const auto& e : collector.Set()) EXPECT_FALSE(e.info.ImagePath.isEmpty());
}

}  // namespace
