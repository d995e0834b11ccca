// The boot.ini edit and its undo: the example byte for byte, entries that
// share an ARC path, refused files left as they were, and (on a FAT volume
// made by mkfs.fat and filled by mcopy) a save that fails on a full volume
// leaving the old file whole.
#include "recovery/flitback/boot_ini.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/posix_dir.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Flitback::BootIni;
using Flitback::BootIniResult;

const std::string A = "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS";
const std::string B = "multi(0)disk(0)rdisk(0)partition(2)\\WINNT";

std::string Crlf(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BootIniTest : public ::testing::Test {
protected:
    BootIniResult Edit(const std::string& text) {
        tmp_.Write("boot.ini", text);
        return Flitback::ModifyBootIniForFlitback(&dir_, u"boot.ini");
    }
    BootIniResult Undo() { return Flitback::RestoreBootIniAfterFlitback(&dir_, u"boot.ini"); }
    std::string Now() { return FileBytes(tmp_.File("boot.ini")); }

    TestSupport::TempDir tmp_;
    posix_dir dir_{tmp_.Path()};
};

TEST_F(BootIniTest, ExampleEditAndUndoByteForByte) {
    const std::string original = Crlf({"[boot loader]", "timeout=30", "default=" + B,
                                       "[operating systems]", A + "=XP /fastdetect", B + "=W2K"});
    const std::string edited =
        Crlf({"[boot loader]", "timeout=30", "default=" + A, "[operating systems]",
              A + "=XP /fastdetect", "[qorvane flitback]", "default=" + B, A + "=XP /fastdetect",
              B + "=W2K"});
    ASSERT_EQ(Edit(original), BootIniResult::kOk);
    EXPECT_EQ(Now(), edited);
    ASSERT_EQ(Undo(), BootIniResult::kOk);
    EXPECT_EQ(Now(), original);
}

// Two entries with one ARC path and other options, and a third: the kept
// first entry stays, the others' whole lines are saved, and the undo puts
// every line back in its place.
TEST_F(BootIniTest, EntriesSharingAnArcPathSurvive) {
    const std::string original =
        Crlf({"[boot loader]", "timeout=30", "default=" + A, "[operating systems]",
              A + "=\"XP\" /fastdetect", A + "=\"XP safe\" /safeboot:minimal /sos", B + "=W2K",
              "C:\\=\"Previous\""});
    ASSERT_EQ(Edit(original), BootIniResult::kOk);
    EXPECT_EQ(Now(), Crlf({"[boot loader]", "timeout=30", "default=" + A, "[operating systems]",
                           A + "=\"XP\" /fastdetect", "[qorvane flitback]", "default=" + A,
                           A + "=\"XP\" /fastdetect", A + "=\"XP safe\" /safeboot:minimal /sos",
                           B + "=W2K", "C:\\=\"Previous\""}));
    ASSERT_EQ(Undo(), BootIniResult::kOk);
    EXPECT_EQ(Now(), original);
}

// Keys match whole, not as prefixes: "default2" is not "default", and the
// entry for partition(1) is not taken for partition(10).
TEST_F(BootIniTest, KeysMatchWhole) {
    BootIni ini;
    ASSERT_EQ(ini.Parse(Crlf({"[boot loader]", "default2=x", "default = X", "[operating systems]",
                              "multi(0)partition(10)=ten", "multi(0)partition(1)=one"})),
              BootIni::kOk);
    std::string v;
    ASSERT_EQ(ini.GetValue("boot loader", "default", v), BootIni::kOk);
    EXPECT_EQ(v, " X");
    ASSERT_EQ(ini.GetValue("operating systems", "multi(0)partition(1)", v), BootIni::kOk);
    EXPECT_EQ(v, "one");
    EXPECT_EQ(ini.GetValue("operating systems", "multi(0)", v), BootIni::kMissing);
}

// Files the edit refuses stay byte for byte as they were.
TEST_F(BootIniTest, RefusedFilesStayUnchanged) {
    struct Case {
        const char* what;
        std::string text;
        BootIniResult result;
    } cases[] = {
        {"blank line between sections",
         Crlf({"[boot loader]", "default=" + A, "", "[operating systems]", A + "=XP"}),
         BootIniResult::kFormat},
        {"header in other letter case",
         Crlf({"[Boot Loader]", "default=" + A, "[operating systems]", A + "=XP"}),
         BootIniResult::kFormat},
        {"no default", Crlf({"[boot loader]", "timeout=3", "[operating systems]", A + "=XP"}),
         BootIniResult::kFormat},
        {"no operating systems", Crlf({"[boot loader]", "default=" + A}), BootIniResult::kFormat},
        {"a NUL inside",
         std::string("[boot loader]\r\ndefault=x\0y\r\n[operating systems]\r\nx=1\r\n", 50),
         BootIniResult::kFormat},
        {"no entries", Crlf({"[boot loader]", "default=" + A, "[operating systems]"}),
         BootIniResult::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Edit(c.text), c.result);
        EXPECT_EQ(Now(), c.text);
    }
    tmp_.Write("boot.ini", Crlf({"[boot loader]", "default=" + A}));
    EXPECT_EQ(Undo(), BootIniResult::kFormat);
    EXPECT_EQ(Flitback::ModifyBootIniForFlitback(&dir_, u"missing.ini"), BootIniResult::kReadError);
}

TEST_F(BootIniTest, LineEnds) {
    struct Case {
        const char* what;
        std::string text;
        size_t lines;
    } cases[] = {
        {"CR LF at the end", "[a]\r\nk=v\r\n", 2},
        {"no line end at the end", "[a]\r\nk=v", 2},
        {"bare LF", "[a]\nk=v\n", 2},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootIni ini;
        ASSERT_EQ(ini.Parse(c.text), BootIni::kOk);
        EXPECT_EQ(ini.Lines().size(), c.lines);
        if (c.lines) {
            EXPECT_EQ(ini.Lines()[1], "k=v");
        }
    }
}

// One entry: the saved section keeps the default and that entry; the entry
// stays where it is.
TEST_F(BootIniTest, SingleEntry) {
    ASSERT_EQ(Edit(Crlf({"[boot loader]", "default=" + A, "[operating systems]", A + "=XP"})),
              BootIniResult::kOk);
    EXPECT_EQ(Now(), Crlf({"[boot loader]", "default=" + A, "[operating systems]", A + "=XP",
                           "[qorvane flitback]", "default=" + A, A + "=XP"}));
}

// A second edit keeps what the first saved: the undo still finds the
// original default and entries.
TEST_F(BootIniTest, SecondEditKeepsTheSavedSection) {
    const std::string original = Crlf({"[boot loader]", "timeout=30", "default=" + B,
                                       "[operating systems]", A + "=XP", B + "=W2K"});
    ASSERT_EQ(Edit(original), BootIniResult::kOk);
    const std::string once = Now();
    ASSERT_EQ(Flitback::ModifyBootIniForFlitback(&dir_, u"boot.ini"), BootIniResult::kOk);
    EXPECT_EQ(Now(), once);
    ASSERT_EQ(Undo(), BootIniResult::kOk);
    EXPECT_EQ(Now(), original);
}

struct FatVolume {
    TestSupport::TempDir tmp;
    std::string img = tmp.File("v.img");
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    FATDriver* driver = nullptr;
    uint32_t kib;

    explicit FatVolume(uint32_t k) : kib(k) {
        EXPECT_EQ(TestSupport::ToolStatus({"mkfs.fat", "-s", "1", "-C", img, std::to_string(kib)}),
                  0);
    }
    ~FatVolume() { Close(); }
    rio_dir* Root() {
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
};

class BootIniFatIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mtype", "mdir"}))
            GTEST_SKIP();
    }
};

// On a full volume the edit, whose text is one cluster longer, fails and
// leaves the old boot.ini whole; with room it replaces it, and fsck.fat
// finds the volume clean both times.
TEST_F(BootIniFatIntegration, FullVolumeKeepsTheOldFile) {
    FatVolume v(1024);
    // 511 bytes: one cluster of 512; the edited text needs a second one.
    std::string text = Crlf({"[boot loader]", "timeout=30", "default=" + B, "[operating systems]",
                             A + "=XP /fastdetect", B + "=W2K"});
    std::string pad = A + "=XP /fastdetect /x:";
    pad += std::string(511 - text.size() - pad.size() - 2, 'p');
    text += pad + "\r\n";
    ASSERT_EQ(text.size(), 511u);
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"mcopy", "-i", v.img, v.tmp.Write("boot.ini", text), "::/BOOT.INI"}),
              0);
    // Fill every free cluster.
    Platform::RunResult dir = TestSupport::RunTool({"mdir", "-i", v.img, "::/"});
    std::string free_text = dir.out.substr(0, dir.out.find(" bytes free"));
    free_text = free_text.substr(free_text.find_last_of('\n') + 1);
    std::string digits;
    for (char c : free_text)
        if (c >= '0' && c <= '9') digits += c;
    ASSERT_FALSE(digits.empty()) << dir.out;
    std::ofstream(v.tmp.File("fill"), std::ios::binary) << std::string(std::stoull(digits), 'f');
    ASSERT_EQ(TestSupport::ToolStatus({"mcopy", "-i", v.img, v.tmp.File("fill"), "::/FILL"}), 0);
    {
        std::unique_ptr<rio_dir> root(v.Root());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Flitback::ModifyBootIniForFlitback(root.get(), u"BOOT.INI"),
                  BootIniResult::kWriteError);
    }
    v.Close();
    Platform::RunResult after = TestSupport::RunTool({"mtype", "-i", v.img, "::/BOOT.INI"});
    EXPECT_EQ(after.out, text);
    EXPECT_EQ(TestSupport::ToolStatus({"fsck.fat", "-n", v.img}), 0);

    // With room the edit goes through.
    ASSERT_EQ(TestSupport::ToolStatus({"mdel", "-i", v.img, "::/FILL"}), 0);
    {
        std::unique_ptr<rio_dir> root(v.Root());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Flitback::ModifyBootIniForFlitback(root.get(), u"BOOT.INI"), BootIniResult::kOk);
    }
    v.Close();
    after = TestSupport::RunTool({"mtype", "-i", v.img, "::/BOOT.INI"});
    EXPECT_NE(after.out.find("[qorvane flitback]\r\ndefault=" + B + "\r\n"), std::string::npos);
    Platform::RunResult ls = TestSupport::RunTool({"mdir", "-b", "-i", v.img, "::/"});
    EXPECT_EQ(ls.out.find("NEW"), std::string::npos) << ls.out;
    EXPECT_EQ(TestSupport::ToolStatus({"fsck.fat", "-n", v.img}), 0);
}

}  // namespace
