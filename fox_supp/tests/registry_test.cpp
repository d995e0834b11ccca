// The settings file beside the program: the path rule, lines read byte by
// byte (CR LF, lines longer than the buffer), a save onto a full ext2
// volume on a loop device (judged by cmp) and saves killed with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fox_supp/fxq_registry.h"
#include "processor/platform.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_utils.h"

namespace {

// The buffer is a temporary that lasts until the end of the return statement, so its text is
// copied into the string before it goes away.
std::string Narrow(const FXString& s) {
    return FXCharBuffer(s).c_str();
}

// Binary mode keeps each byte as it is, CR included. A file that can't be opened reads as an empty
// string, so a missing file and an empty one look the same here.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The stream is closed and flushed when the function returns, so the
// bytes can be read back right after the call.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The program file seen through the platform root: "<root>/proc/self/exe"
// links to the given path.
class ProgramAt {
public:
    // The link's target need not exist, since only the link's text matters. Results of mkdir are
    // ignored because the folders may remain from an earlier ProgramAt on the same root.
    ProgramAt(const TestSupport::TempDir& root, const std::string& program) {
        mkdir(root.File("proc").c_str(), 0755);
        mkdir(root.File("proc/self").c_str(), 0755);
        // A symlink can't replace an existing name, and the destructor leaves the link in place,
        // so a second ProgramAt on the same root needs the old link removed first.
        unlink(root.File("proc/self/exe").c_str());
        EXPECT_EQ(symlink(program.c_str(), root.File("proc/self/exe").c_str()), 0);
        Platform::SetRoot(root.Path());
    }
    // The platform root is shared by the whole process. Declared before the registry in a test,
    // this object is destroyed after it, so the registry has the redirected root for its whole
    // life.
    ~ProgramAt() { Platform::SetRoot(""); }
};

// Only the last dot of the file name counts: "/opt/a.b/prog.x.y" loses just ".y", and the dot in
// "cd.rom" is left alone. A leading dot starts a name rather than an extension, a trailing dot is
// replaced, and an empty path stays empty.
TEST(SettingsPath, TheExtensionOfTheFileNameBecomesIni) {
    struct Case {
        const char* program;
        const char* file;
    } cases[] = {
        {"/bin/prog.bin", "/bin/prog.ini"},
        {"/media/cd.rom/tessar", "/media/cd.rom/tessar.ini"},
        {"/opt/a.b/prog.x.y", "/opt/a.b/prog.x.ini"},
        {"tessar", "tessar.ini"},
        {"/bin/.hidden", "/bin/.hidden.ini"},
        {"/bin/prog.", "/bin/prog.ini"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(Narrow(FXQRegistry::settingsPathFor(FXString::fromNarrow(c.program, nullptr))),
                  c.file);
    }
}

TEST(SettingsPath, TheProgramIsFoundUnderThePlatformRoot) {
    TestSupport::TempDir root;
    ProgramAt program(root, "/media/cd.rom/tessar");
    FXQRegistry registry(FXString(u"App"), FXString(u"Vendor"));
    // The path comes from the link's text and carries no prefix of the temporary root.
    EXPECT_EQ(Narrow(registry.getFilePath()), "/media/cd.rom/tessar.ini");
}

TEST(SettingsLines, CarriageReturnsAreDroppedAndLongLinesComeInPieces) {
    TestSupport::TempDir dir;
    const std::string path = dir.File("lines");
    // With a 256-byte buffer, one place goes to the terminator, so 300 letters arrive as 255 and
    // then 45. The lone CR LF gives an empty line, and "last" is returned though no newline ends
    // it.
    WriteAll(path, std::string(300, 'a') + "\nb\r\n\r\nlast");
    FXQRegistry registry(FXString(u"App"), FXString(u"Vendor"));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[256];
    std::vector<std::string> got;
    while (registry.readLine(buffer, sizeof buffer, f)) got.push_back(buffer);
    EXPECT_FALSE(registry.readLine(buffer, 0, f));
    std::fclose(f);
    EXPECT_EQ(got, (std::vector<std::string>{std::string(255, 'a'), std::string(45, 'a'), "b", "",
                                             "last"}));
}

TEST(SettingsLines, ACrLfFileLoads) {
    TestSupport::TempDir root;
    // The link names a real absolute path in the temporary folder, so the settings file is the
    // prog.ini written next.
    ProgramAt program(root, root.File("prog.bin"));
    WriteAll(root.File("prog.ini"), "[SETTINGS]\r\nWorkDirectory=/home\r\nDontShow=1\r\n");
    FXQRegistry registry(FXString(u"App"), FXString(u"Vendor"));
    ASSERT_TRUE(registry.read());
    EXPECT_EQ(Narrow(registry.readStringEntry(FXString(u"SETTINGS"), FXString(u"WorkDirectory"),
                                              FXString())),
              "/home");
    EXPECT_EQ(registry.readIntEntry(FXString(u"SETTINGS"), FXString(u"DontShow"), 0), 1);
}

TEST(SettingsSave, ASaveWritesTheFileBesideTheProgramAndReadsBack) {
    TestSupport::TempDir root;
    ProgramAt program(root, root.File("prog.bin"));
    {
        FXQRegistry registry(FXString(u"App"), FXString(u"Vendor"));
        // There is no settings file yet, so reading answers false.
        EXPECT_FALSE(registry.read());
        registry.writeStringEntry(FXString(u"SETTINGS"), FXString(u"wella"), FXString(u"#ff0000"));
        EXPECT_TRUE(registry.write());
        EXPECT_FALSE(registry.isModified());
    }
    // A fresh registry holds none of the values set above, so what it returns must have come from
    // the file.
    FXQRegistry again(FXString(u"App"), FXString(u"Vendor"));
    ASSERT_TRUE(again.read());
    EXPECT_EQ(Narrow(again.readStringEntry(FXString(u"SETTINGS"), FXString(u"wella"), FXString())),
              "#ff0000");
}

// Fills the registry with entries of about `bytes` bytes in all.
void Fill(FXQRegistry& r, size_t bytes, const char* tag) {
    const std::string value(100, tag[0]);
    // Each entry is counted as 110 bytes, 100 of them the value: 20000 gives 182 entries, k0 to
    // k181. Filling again reuses the same keys, so a larger fill replaces the old values and adds
    // more.
    for (size_t i = 0; i * 110 < bytes; ++i)
        r.writeStringEntry(FXString(u"BULK"),
                           FXString::fromNarrow(("k" + std::to_string(i)).c_str(), nullptr),
                           FXString::fromNarrow(value.c_str(), nullptr));
}

// A full ext2 volume on a loop device: the save fails, answers false and the
// old file stays byte for byte (cmp); no temporary file is left behind.
TEST(SettingsDiskIntegration, ASaveOntoAFullVolumeFailsAndKeepsTheOldFile) {
    if (!TestSupport::IsRoot()) {
        TestSupport::Skip("needs root for the loop device and the mount");
        return;
    }
    if (!TestSupport::RequireTools({"mkfs.ext2", "mount", "umount", "cmp"})) return;
    if (!TestSupport::RequireLoopDevices()) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("volume.img");
    { TestSupport::ImageDisk::Create(image, 2048); }  // 1 MiB
    // The -F option lets mkfs.ext2 work on a plain file, and -m 0 sets no blocks aside.
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-m", "0", image}), 0);
    TestSupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    const std::string mnt = dir.File("mnt");
    mkdir(mnt.c_str(), 0755);
    ASSERT_EQ(TestSupport::ToolStatus({"mount", "-t", "ext2", loop.Device(), mnt}), 0);
    // Declared after the loop device, so it is destroyed first: the volume is unmounted before the
    // device goes, also when an ASSERT returns early.
    struct Unmount {
        std::string where;
        ~Unmount() { TestSupport::ToolStatus({"umount", where}); }
    } unmount{mnt};

    TestSupport::TempDir root;
    ProgramAt program(root, mnt + "/tessar");
    FXQRegistry registry(FXString(u"App"), FXString(u"Vendor"));
    registry.writeStringEntry(FXString(u"SETTINGS"), FXString(u"WorkDirectory"), FXString(u"/old"));
    Fill(registry, 20000, "o");
    ASSERT_TRUE(registry.write());
    const std::string file = mnt + "/tessar.ini";
    const std::string copy = dir.File("old.ini");
    // The copy lies outside the small volume, so it takes none of its space and is untouched by
    // the failed save.
    WriteAll(copy, ReadAll(file));

    // Everything left on the volume goes to a filler file.
    {
        FILE* filler = std::fopen((mnt + "/filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        std::fclose(filler);
        // Blocks of 4096 bytes can stop short of the end, so a second file takes what remains byte
        // by byte, flushing each one to meet the error at once. If it can't even be opened, there
        // is nothing more to fill.
        FILE* more = std::fopen((mnt + "/filler2").c_str(), "ab");
        if (more) {
            while (std::fputc('y', more) != EOF && std::fflush(more) == 0) {
            }
            std::fclose(more);
        }
    }
    registry.writeStringEntry(FXString(u"SETTINGS"), FXString(u"WorkDirectory"), FXString(u"/new"));
    // About ten times the old content, 1819 entries against 182, so the new file can't fit.
    Fill(registry, 200000, "n");
    EXPECT_FALSE(registry.write());
    // The changes are still unsaved, so the mark must survive the failure.
    EXPECT_TRUE(registry.isModified());
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", copy, file}), 0);
    // No temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(mnt))
        EXPECT_EQ(entry.path().filename().string().find("tessar.ini_"), std::string::npos)
            << entry.path();
}

// Saves killed at random moments: the file is always the old one or the new
// one, whole.
TEST(SettingsSave, ASaveKilledWithSigkillLeavesTheOldOrTheNewFileWhole) {
    TestSupport::TempDir root;
    const std::string file = root.File("prog.ini");
    std::string oldBytes, newBytes;
    {
        // The scope ends the parent's redirection before the rounds; each child sets up its own.
        ProgramAt program(root, root.File("prog.bin"));
        FXQRegistry r(FXString(u"App"), FXString(u"Vendor"));
        Fill(r, 300000, "o");
        ASSERT_TRUE(r.write());
        oldBytes = ReadAll(file);
        FXQRegistry n(FXString(u"App"), FXString(u"Vendor"));
        // Different letters and twice the size make a cut-off or mixed file differ from both whole
        // versions.
        Fill(n, 600000, "n");
        ASSERT_TRUE(n.write());
        newBytes = ReadAll(file);
        WriteAll(file, oldBytes);
    }
    ASSERT_NE(oldBytes, newBytes);
    int sawNew = 0, sawOld = 0;
    for (int round = 0; round < 12; ++round) {
        WriteAll(file, oldBytes);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ProgramAt program(root, root.File("prog.bin"));
            FXQRegistry n(FXString(u"App"), FXString(u"Vendor"));
            Fill(n, 600000, "n");
            // The child never leaves this loop, so it can't return into the test runner; only the
            // signal ends it.
            for (;;) {
                // A successful save clears the mark, so it is set again before each one.
                n.setModified(true);
                n.write();
            }
        }
        // The delay grows from 2 ms in round 0 to 35 ms in round 11, so the kills land at
        // different points of the child's work.
        usleep(useconds_t(2000 + round * 3000));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting reaps the child and ensures it is gone before the file is read.
        waitpid(child, &status, 0);
        const std::string now = ReadAll(file);
        const bool isOld = now == oldBytes, isNew = now == newBytes;
        EXPECT_TRUE(isOld || isNew) << "round " << round << ": " << now.size() << " bytes";
        sawOld += isOld;
        sawNew += isNew;
    }
    // Leftover temporaries of killed saves are the only other files.
    EXPECT_GT(sawOld + sawNew, 0);
}

}  // namespace
