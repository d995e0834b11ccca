// The version reader over executables that the mingw-w64 cross tools build
// at test time (windres for the VERSIONINFO resource, gcc to link): PE32
// from the i686 pair, PE32+ from the x86_64 pair.
#include <gtest/gtest.h>

#include "file/posix_dir.h"
#include "products/ordo/os_enum/boot_utils.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;

namespace {

// Builds ten executables, five versions for each of the two targets, and reads each back through a
// folder object. Unlike hand-made files, these have the section and resource layout a real linker
// produces.
TEST(FileVersionMingwIntegration, VersionsOfBuiltExecutables) {
    const char* pairs[] = {"i686", "x86_64"};
    // Both pairs are looked for before anything is built: if one is missing, the test ends without
    // a partial run.
    for (const char* p : pairs) {
        const std::string windres = std::string(p) + "-w64-mingw32-windres";
        const std::string gcc = std::string(p) + "-w64-mingw32-gcc";
        if (!TestSupport::RequireTools({windres, gcc})) return;
    }
    TestSupport::TempDir tmp;
    const std::string source = tmp.Write("s.c", "void start(void) {}\n");
    struct V {
        uint32_t major, minor;
    };
    for (const char* p : pairs)
        for (V v : {V{4, 0}, V{5, 0}, V{5, 1}, V{5, 2}, V{6, 0}}) {
            // Pair and version together name the files, such as i686_51.rc, so that no build
            // overwrites another in the shared folder.
            const std::string tag =
                std::string(p) + "_" + std::to_string(v.major) + std::to_string(v.minor);
            const std::string version = std::to_string(v.major) + "," + std::to_string(v.minor);
            // For 5.1 the resource says FILEVERSION 5,1,2600,1, of which the first two numbers are
            // expected back. The FileVersion string is just "x", so a reader that parsed the text
            // instead of the fixed numbers would fail.
            const std::string rc = tmp.Write(
                tag + ".rc", "1 VERSIONINFO\nFILEVERSION " + version + ",2600,1\nPRODUCTVERSION " +
                                 version +
                                 ",2600,1\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK "
                                 "\"040904B0\"\n  BEGIN\n   VALUE \"FileVersion\", \"x\"\n  END\n "
                                 "END\nEND\n");
            const std::string object = tmp.File(tag + ".o");
            const std::string exe = tag + ".exe";
            // windres writes a COFF object, which gcc can link like any other object file.
            ASSERT_EQ(TestSupport::ToolStatus({std::string(p) + "-w64-mingw32-windres", rc, "-O",
                                               "coff", "-o", object}),
                      0)
                << tag;
            // -nostdlib leaves out the C runtime along with its startup code, so the linker is
            // given start as the entry point; the program is only read, never run.
            ASSERT_EQ(TestSupport::ToolStatus({std::string(p) + "-w64-mingw32-gcc", "-nostdlib",
                                               "-Wl,-e,start", "-s", "-o", tmp.File(exe), source,
                                               object}),
                      0)
                << tag;
            posix_dir dir(tmp.Path());
            // No version in the list has major 0, so outputs left untouched would show.
            uint32_t major = 0, minor = 0;
            ASSERT_TRUE(read_file_version(&dir, ordo::text_to_path(exe), major, minor)) << tag;
            EXPECT_EQ(major, v.major) << tag;
            EXPECT_EQ(minor, v.minor) << tag;
        }
}

}  // namespace
