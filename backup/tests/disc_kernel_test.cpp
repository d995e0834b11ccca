// Discs of the disc image builder, mounted by a real kernel's isofs and udf
// in the test guest, all in one boot: the Joliet tree and the plain ISO 9660
// tree of a first session (deep folders, names with dots, a directory of
// several sectors, a file written while recorded, a boot image), a second
// session that lists the first one's files, and a UDF session. Every name
// is listed and every file's checksum compared; the kernel's log must hold
// no complaint.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "backup/disc/disc_image.h"
#include "backup/tests/disc_fixture.h"
#include "testkit/guest_tree.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace Disc;
using namespace DiscTest;

using Files = std::map<std::string, std::string>;  // path -> bytes

std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The files as a tree listed on the host, with their folders.
TestSupport::Tree Expected(const TestSupport::TempDir& dir, const std::string& name,
                           const Files& files) {
    const std::string root = dir.File("want-" + name);
    std::filesystem::create_directories(root);
    for (const auto& [path, bytes] : files) {
        const std::string at = root + "/" + path;
        std::filesystem::create_directories(std::filesystem::path(at).parent_path());
        std::ofstream(at, std::ios::binary) << bytes;
    }
    return TestSupport::HostTree(root);
}

struct Mounted {
    std::string label, type, options;
    size_t disk;
    TestSupport::Tree expected;
};

TEST(DiscGuest, IsofsAndUdfReadEverySession) {
    if (!TestSupport::RequireTool("sha256sum")) return;
    REQUIRE_GUEST();
    TestSupport::TempDir dir;
    std::vector<std::string> discs;
    std::vector<Mounted> mounts;

    // A first session with a boot image and a growing file.
    Files first = {
        {"docs/readme", TestSupport::RandomBytes(5000, 1)},
        {"two.dots.bin", TestSupport::RandomBytes(4096, 2)},
        {"a/b/c/d/e/f/g/h/deep.txt", TestSupport::RandomBytes(5000, 3)},
        {"Mixed Case Name with spaces.txt", "mixed\n"},
        {"empty", ""},
    };
    for (int i = 0; i < 60; ++i)
        first["many/entry_" + std::string(1, char('A' + i % 26)) + char('a' + i / 26)] =
            "x" + std::to_string(i);
    const std::string growing = TestSupport::RandomBytes(300000, 4);
    {
        const std::string disc = dir.File("first.iso");
        CDImageBuilderISO builder;
        builder.SetBootImage(Memory(TestSupport::RandomBytes(4096, 5)),
                             Memory(TestSupport::RandomBytes(5000, 6)));
        for (const auto& [path, bytes] : first) builder.AddFile(Memory(bytes), U16(path));
        builder.CreateGrowingFile(u"archive/backup.001", 0, growing.size());
        ASSERT_TRUE(builder.Succeeded()) << std::hex << builder.ErrorCode();
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded()) << std::hex << builder.ErrorCode();
        for (size_t pos = 0; pos < growing.size(); pos += 7001) {
            uint32_t n = 0, want = uint32_t(std::min<size_t>(7001, growing.size() - pos));
            builder.Write(growing.data() + pos, want, n);
            ASSERT_EQ(n, want);
        }
        builder.FinishGrowingFile();
        ASSERT_TRUE(builder.Succeeded()) << std::hex << builder.ErrorCode();
        discs.push_back(disc);
    }
    first["archive/backup.001"] = growing;
    mounts.push_back({"joliet", "iso9660", "ro", 0, Expected(dir, "joliet", first)});
    // The plain ISO 9660 tree: 8.3 names, shown in lower case without the
    // version; folders below the eighth level and names the ISO level
    // cannot hold are in the Joliet tree only.
    const Files plain = {
        {"docs/readme", first["docs/readme"]},
        {"empty", ""},
        {"archive/backup.001", growing},
    };
    mounts.push_back({"iso", "iso9660", "ro,nojoliet", 0, TestSupport::Tree()});

    // Two sessions: the second lists the first one's files.
    const Files old_files = {{"old/first.bin", TestSupport::RandomBytes(70000, 7)}};
    const Files new_files = {{"new/second.bin", TestSupport::RandomBytes(3000, 8)}};
    {
        const std::string disc = dir.File("sessions.iso");
        {
            CDImageBuilderISO builder;
            for (const auto& [path, bytes] : old_files) builder.AddFile(Memory(bytes), U16(path));
            DiscFileSink sink(disc, 0);
            builder.BeginOutput(&sink, 0, 333000);
            ASSERT_TRUE(builder.Succeeded()) << std::hex << builder.ErrorCode();
        }
        CDImageBuilderISO builder;
        auto reader = OpenFile(disc);
        builder.LoadPreviousSession(reader.get(), 0, Sectors(disc));
        ASSERT_TRUE(builder.Succeeded()) << std::hex << builder.ErrorCode();
        for (const auto& [path, bytes] : new_files) builder.AddFile(Memory(bytes), U16(path));
        DiscFileSink sink(disc, 32000);
        builder.BeginOutput(&sink, 32000, 333000);
        ASSERT_TRUE(builder.Succeeded()) << std::hex << builder.ErrorCode();
        discs.push_back(disc);
    }
    Files both = old_files;
    both.insert(new_files.begin(), new_files.end());
    mounts.push_back({"session1", "iso9660", "ro", 1, Expected(dir, "session1", old_files)});
    mounts.push_back({"session2", "iso9660", "ro,sbsector=32000", 1, Expected(dir, "s2", both)});

    // A UDF session, with a directory whose identifiers fill a sector.
    Files udf = {
        {"readme.txt", "read me\n"},
        {"sub/one", TestSupport::RandomBytes(5000, 9)},
        {"sub/two", ""},
        {"sub/deeper/three", TestSupport::RandomBytes(70000, 10)},
        {"full/zzz", "z"},
    };
    for (int i = 0; i < 7; ++i) udf["full/" + std::string(109, char('a' + i)) + "x"] = "n";
    udf["full/" + std::string(74, 'h')] = "h";
    {
        const std::string disc = dir.File("udf.iso");
        CDImageBuilderISO builder(true);
        for (const auto& [path, bytes] : udf) builder.AddFile(Memory(bytes), U16(path));
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded()) << std::hex << builder.ErrorCode();
        discs.push_back(disc);
    }
    mounts.push_back({"udf", "udf", "ro,bs=2048", 2, Expected(dir, "udf", udf)});
    mounts.push_back({"udf-joliet", "iso9660", "ro", 2, Expected(dir, "udf-joliet", udf)});

    std::vector<TestSupport::GuestDisk> disks;
    for (const std::string& d : discs) disks.push_back({d, false});
    std::string script;
    for (const Mounted& m : mounts)
        script += TestSupport::TreeScript(std::string("/dev/vd") + char('a' + m.disk), m.type,
                                          m.options, m.label);
    const TestSupport::GuestRun run = TestSupport::RunInGuest(script, disks);
    ASSERT_TRUE(run.exited) << TestSupport::Describe(run);
    const auto trees = TestSupport::ParseTrees(run.output);
    for (const Mounted& m : mounts) {
        SCOPED_TRACE(m.label);
        const auto it = trees.find(m.label);
        ASSERT_NE(it, trees.end()) << run.output;
        EXPECT_TRUE(it->second.mounted) << it->second.mount_error;
        EXPECT_EQ(TestSupport::KernelComplaints(it->second), std::vector<std::string>());
        if (m.label != "iso") {
            EXPECT_EQ(TestSupport::TreeDifferences(m.expected, it->second.tree), "");
            continue;
        }
        // The plain tree: the files it can hold, with their bytes.
        const TestSupport::Tree want = Expected(dir, "iso", plain);
        for (const auto& [path, bytes] : plain) {
            const auto got = it->second.tree.find(path);
            ASSERT_NE(got, it->second.tree.end()) << path << "\n" << run.output;
            EXPECT_EQ(got->second, want.at(path)) << path;
        }
        EXPECT_EQ(it->second.tree.count("a/b/c/d/e/f"), 1u);
        EXPECT_EQ(it->second.tree.count("a/b/c/d/e/f/g"), 0u);
    }
}

}  // namespace
