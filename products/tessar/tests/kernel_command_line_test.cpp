// How the kernel command line decides tessar's start: the lines a boot
// loader writes, read through the platform root as the program reads them.
#include "products/tessar/kernel_command_line.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "processor/platform.h"
#include "testkit/temp_dir.h"

namespace {

using Mode = Tessar::StartRequest::Mode;

struct Case {
    const char* name;
    std::string text;
    Mode mode;
    int32_t index;
    std::string file;
    bool hasVolumes;
    std::string volumes;
};

// The platform root's "/proc/cmdline" holds the text; the root is undone
// at the end.
class KernelLine : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = Platform::Root();
        ASSERT_EQ(::mkdir(dir_.File("proc").c_str(), 0755), 0);
        Platform::SetRoot(dir_.Path());
    }
    void TearDown() override { Platform::SetRoot(old_); }
    Tessar::StartRequest read(const std::string& text) {
        dir_.Write("proc/cmdline", text);
        return Tessar::ReadKernelStartRequest();
    }
    TestSupport::TempDir dir_;
    std::string old_;
};

TEST_F(KernelLine, ParametersAndTheirValues) {
    const Case cases[] = {
        {"empty", "", Mode::Interactive, 0, "", false, ""},
        {"ordinary boot", "BOOT_IMAGE=/vmlinuz root=/dev/sda1 quiet\n", Mode::Interactive, 0, "",
         false, ""},
        {"marker needs its blank", "x/index:2 /file:\\a\n", Mode::Interactive, 0, "", false, ""},
        // The closing newline's blank belongs to no value.
        {"index and file", "quiet /index:2 /file:\\image1\n", Mode::Prepare, 2, "\\image1", false,
         ""},
        {"no newline", "quiet /index:2 /file:\\image1", Mode::Prepare, 2, "\\image1", false, ""},
        {"volumes", " /index:7 /file:\\a.qar /volumes:1,2\n", Mode::Prepare, 7, "\\a.qar", true,
         "1,2"},
        {"trailing comma keeps no blank", " /index:7 /file:\\a /volumes:1,2,\n", Mode::Prepare, 7,
         "\\a", true, "1,2,"},
        {"empty volume list", " /index:1 /file:\\a /volumes:", Mode::Prepare, 1, "\\a", true, ""},
        // A value runs to the next marker, later parameters included.
        {"later parameters ride along", " /index:3 /file:\\a quiet splash\n", Mode::Prepare, 3,
         "\\a quiet splash", false, ""},
        {"index without digits", " /index:x /file:\\a", Mode::Prepare, 0, "\\a", false, ""},
        {"index with its leading digits", " /index:12abc /file:\\a", Mode::Prepare, 12, "\\a",
         false, ""},
        {"negative index", " /index:-5 /file:\\a", Mode::Prepare, -5, "\\a", false, ""},
        {"largest index", " /index:2147483647 /file:\\a", Mode::Prepare, 2147483647, "\\a", false,
         ""},
        {"smallest index", " /index:-2147483648 /file:\\a", Mode::Prepare, INT32_MIN, "\\a", false,
         ""},
        {"empty file", " /index:1 /file:", Mode::Prepare, 1, "", false, ""},
        // Refused: what the program cannot follow.
        {"no file marker", " /index:2 quiet\n", Mode::Refused, 0, "", false, ""},
        {"index past 32 bits", " /index:4294967298 /file:\\a", Mode::Refused, 0, "", false, ""},
        {"20-digit index", " /index:18446744073709551618 /file:\\a", Mode::Refused, 0, "", false,
         ""},
        {"just past the largest", " /index:2147483648 /file:\\a", Mode::Refused, 0, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tessar::StartRequest r = read(c.text);
        EXPECT_EQ(r.mode, c.mode);
        if (c.mode == Mode::Refused) {
            EXPECT_FALSE(r.why.empty());
        }
        if (c.mode != Mode::Prepare) continue;
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.file, c.file);
        EXPECT_EQ(r.hasVolumes, c.hasVolumes);
        EXPECT_EQ(r.volumes, c.volumes);
    }
}

TEST_F(KernelLine, OnlyTheFirst2045BytesCount) {
    const std::string head = " /index:1 /file:\\";
    // A path that fills the line to the limit exactly, then bytes past it.
    const std::string path(Tessar::kCommandLineLimit - head.size(), 'p');
    Tessar::StartRequest r = read(head + path + " /volumes:1\n");
    EXPECT_EQ(r.mode, Mode::Prepare);
    EXPECT_EQ(r.file, "\\" + path);
    EXPECT_FALSE(r.hasVolumes) << "the volume marker lies past the limit";
    // Past the limit the marker itself is not seen.
    r = read(std::string(Tessar::kCommandLineLimit, 'q') + " /index:1 /file:\\a");
    EXPECT_EQ(r.mode, Mode::Interactive);
    // One byte short of the limit the newline still counts as the end.
    r = read(head + std::string(Tessar::kCommandLineLimit - head.size() - 1, 'p') + "\n");
    EXPECT_EQ(r.file, "\\" + std::string(Tessar::kCommandLineLimit - head.size() - 1, 'p'));
}

TEST_F(KernelLine, AMissingFileStartsInteractively) {
    const Tessar::StartRequest r = Tessar::ReadKernelStartRequest();
    EXPECT_EQ(r.mode, Mode::Interactive);
}

}  // namespace
