// The architecture probe over hand-built executable headers in a local
// folder laid out like a Windows installation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "file/windows_architecture.h"
#include "processor/byte_order.h"
#include "testkit/temp_dir.h"

// Builds small PE images in memory, stores them as System32/ntdll.dll of a temporary Windows
// folder and checks which architecture the probe reads from them. PeFile makes the bytes, and the
// fixture's WriteDll and Probe put them on disk and read them back through a fresh posix_dir.
// Where /usr/bin/file exists, FileDescription lets it judge the same image, so that a mistake in
// PeFile is not taken for a property of the probe. The last test makes its own folders and checks
// the calls that report a readable header separately from the architecture.
extern char** environ;

namespace WindowsSystem {
namespace {

// A DLL header: DOS header with its PE offset, filler up to it, the
// signature, the file header and an empty optional header of the machine's
// word size.
std::vector<uint8_t> PeFile(uint16_t machine, uint32_t pe_offset, bool wide = false,
                            const char* signature = "PE") {
    // Offsets past 4 MiB get only their DOS header.
    const bool materialised = pe_offset >= 64 && pe_offset <= (4u << 20);
    // An offset of 32 or 0xFFFFFFF0 yields just the 64 bytes of the DOS header. An offset of 0x80
    // yields 128 bytes, so the signature appended next lands exactly at the offset.
    std::vector<uint8_t> b(materialised ? pe_offset : 64, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // Written before the early return, so that the out-of-range cases carry their offset too.
    Processor::Bytes::PutLe32(&b[60], pe_offset);
    if (!materialised) return b;
    auto put16 = [&](uint16_t v) { Processor::Bytes::AppendLe16(b, v); };
    b.push_back(uint8_t(signature[0]));
    b.push_back(uint8_t(signature[1]));
    b.push_back(0);
    b.push_back(0);
    // The size includes the two-byte magic written below, hence the filler of optional_size - 2.
    // An x86 image at 0x80 comes to 128 + 4 + 20 + 224 = 376 bytes.
    const uint16_t optional_size = wide ? 0xF0 : 0xE0;
    put16(machine);
    put16(0);                  // sections
    b.insert(b.end(), 12, 0);  // time stamp, symbol table, symbol count
    put16(optional_size);
    put16(wide ? 0x2022 : 0x2102);  // DLL, executable (and 32-bit or large-address)
    put16(wide ? 0x20B : 0x10B);
    b.insert(b.end(), optional_size - 2, 0);
    return b;
}

// The description `file -b` gives, or empty when it cannot run.
std::string FileDescription(const std::string& path) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the program started below; the copy that dup2 puts
    // on descriptor 1 lacks the flag and survives.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* args[] = {"/usr/bin/file", "-b", path.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now; left open, it would keep the read loop from ever
    // seeing the end of the output.
    std::string text;
    if (spawned == 0) {
        char chunk[512];
        ssize_t n;
        while ((n = ::read(out[0], chunk, sizeof(chunk))) > 0) text.append(chunk, size_t(n));
        // The child is reaped after the pipe is drained: waiting first could hang if its output
        // filled the pipe.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return text;
}

class WindowsArchitectureTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows_ = root_ + "/Windows";
        ASSERT_EQ(::mkdir(windows_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((windows_ + "/System32").c_str(), 0755), 0);
    }
    std::string Dll() const { return windows_ + "/System32/ntdll.dll"; }
    // Truncates, so that a short image leaves no tail of a longer one from the case before. The
    // stream closes on return, so Probe sees the complete bytes.
    void WriteDll(const std::vector<uint8_t>& bytes) {
        std::ofstream f(Dll(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Expects the folder to hold no error whatever the answer: an unknown architecture does not
    // count as a failure of the folder.
    int32_t Probe() {
        posix_dir folder(windows_);
        const int32_t arch = WindowsArchitecture(&folder);
        EXPECT_FALSE(folder.Failed());
        return arch;
    }

    TestSupport::TempDir dir_;
    // Must stay declared after dir_, since members are initialised in declaration order.
    std::string root_ = dir_.Path();
    std::string windows_;
};

TEST_F(WindowsArchitectureTest, TheMachineFieldNamesTheArchitecture) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t expected;
        const char* file_says;  // what `file` must recognise, or null
    };
    // The case beyond the bound is a complete x86 image with its header at 2 MiB, under PeFile's
    // own 4 MiB limit, so the refusal comes from the probe and not from missing bytes.
    const Case cases[] = {
        {"x86", PeFile(0x014C, 0x80), kWindowsArchX86, "PE32 executable"},
        {"x64", PeFile(0x8664, 0x80, true), kWindowsArchX64, "PE32+ executable"},
        {"Itanium", PeFile(0x0200, 0x80, true), kWindowsArchItanium, "PE32+ executable"},
        {"ARM", PeFile(0x01C4, 0x80), kWindowsArchUnknown, "PE32 executable"},
        {"header right after the DOS header", PeFile(0x8664, 64, true), kWindowsArchX64, "PE32+"},
        {"header offset inside the DOS header", PeFile(0x014C, 32), kWindowsArchUnknown, nullptr},
        {"header offset past the end", PeFile(0x014C, 0xFFFFFFF0u), kWindowsArchUnknown, nullptr},
        {"header offset beyond the bound", PeFile(0x014C, 2u << 20), kWindowsArchUnknown, nullptr},
        {"not PE", PeFile(0x014C, 0x80, false, "NE"), kWindowsArchUnknown, nullptr},
        {"no MZ", std::vector<uint8_t>(200, 0), kWindowsArchUnknown, nullptr},
        {"short DOS header", std::vector<uint8_t>{'M', 'Z', 0, 0}, kWindowsArchUnknown, nullptr},
    };
    const bool have_file = ::access("/usr/bin/file", X_OK) == 0;
    for (const Case& c : cases) {
        WriteDll(c.bytes);
        if (c.file_says && have_file) {
            const std::string said = FileDescription(Dll());
            EXPECT_NE(said.find(c.file_says), std::string::npos) << c.name << ": " << said;
        }
        EXPECT_EQ(Probe(), c.expected) << c.name;
    }
    // Comes after the loop, so the probe's answers are checked even without the tool.
    if (!have_file)
        GTEST_SKIP() << "file(1) is not installed: the headers were not checked with it";
}

TEST_F(WindowsArchitectureTest, ACutFileGivesUnknown) {
    std::vector<uint8_t> bytes = PeFile(0x8664, 0x100, true);
    // The cuts fall before the header offset, exactly at it, and 10 bytes into the header. The
    // last one still holds the signature and the machine field (bytes 4 and 5), so a machine value
    // in a cut header must not be trusted.
    for (size_t keep : {size_t(0x80), size_t(0x100), size_t(0x100 + 10)}) {
        WriteDll(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
        EXPECT_EQ(Probe(), kWindowsArchUnknown) << keep;
    }
}

TEST_F(WindowsArchitectureTest, AFolderWithoutTheLibraryGivesUnknownAndKeepsNoError) {
    // The parent of the Windows folder, so it has no System32 of its own. The same object is used
    // to the end and must find the library written after it was opened.
    posix_dir folder(root_);
    EXPECT_EQ(WindowsArchitecture(&folder), kWindowsArchUnknown);
    EXPECT_FALSE(folder.Failed());
    EXPECT_EQ(WindowsArchitectureOf(&folder, u"NoSuchFolder"), kWindowsArchUnknown);
    EXPECT_FALSE(folder.Failed());
    WriteDll(PeFile(0x014C, 0x80));
    EXPECT_EQ(WindowsArchitectureOf(&folder, u"Windows"), kWindowsArchX86);
}

}  // namespace
}  // namespace WindowsSystem

namespace WindowsSystem {
namespace {

// An unknown architecture can mean a sound header of another machine or no usable header; the
// return value tells them apart. ARM gives true with unknown, a wrong signature gives false with
// unknown.
TEST(WindowsArchitectureReadable, AnotherMachineIsToldFromAFileThatCannotBeRead) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool readable;
        int32_t arch;
    } cases[] = {
        {"ARM", PeFile(0x01C4, 0x80), true, kWindowsArchUnknown},
        {"x64", PeFile(0x8664, 0x80, true), true, kWindowsArchX64},
        {"header offset past the end", PeFile(0x014C, 0xFFFFFFF0u), false, kWindowsArchUnknown},
        {"not PE", PeFile(0x014C, 0x80, false, "NE"), false, kWindowsArchUnknown},
        {"empty", {}, false, kWindowsArchUnknown},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir dir;
        // Spelled as an installation may spell them: found ignoring case.
        ASSERT_EQ(::mkdir((dir.Path() + "/WINNT").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir.Path() + "/WINNT/system32").c_str(), 0755), 0);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the folder is searched.
        std::ofstream(dir.Path() + "/WINNT/system32/NTDLL.DLL", std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        posix_dir root(dir.Path());
        int32_t arch = -1;
        EXPECT_EQ(ReadWindowsArchitectureOf(&root, u"winnt", arch), c.readable) << c.name;
        EXPECT_EQ(arch, c.arch) << c.name;
        EXPECT_FALSE(root.Failed());
    }
    TestSupport::TempDir empty;
    posix_dir root(empty.Path());
    int32_t arch = -1;
    EXPECT_FALSE(ReadWindowsArchitecture(&root, arch));
    EXPECT_FALSE(ReadWindowsArchitectureOf(&root, u"..", arch));
}

}  // namespace
}  // namespace WindowsSystem
