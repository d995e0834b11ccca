// The small routines of the boot-configuration code: texts, the loader
// marks of an MBR, and the version reader over executables laid out by
// hand (well-formed PE32 and PE32+ files and hostile ones).
#include <gtest/gtest.h>

#include <cstring>

#include "file/posix_dir.h"
#include "products/ordo/os_enum/boot_utils.h"
#include "products/ordo/os_enum/tests/pe_builder.h"
#include "testkit/temp_dir.h"

using namespace ordo;
using BootTest::BuildPe;
using BootTest::PeShape;

namespace {

byte_reader Over(const std::vector<uint8_t>& file) {
    return [&file](uint64_t offset, void* buffer, uint32_t n) {
        if (offset > file.size() || file.size() - offset < n) return false;
        std::memcpy(buffer, file.data() + offset, n);
        return true;
    };
}

TEST(BootTexts, ComparisonsAndQuotes) {
    EXPECT_TRUE(text_equal("NTLDR", "ntldr"));
    EXPECT_FALSE(text_equal("NTLDR", "ntldr "));
    EXPECT_EQ(find_text_nocase("multi(0)DISK(0)", "disk("), 8);
    EXPECT_EQ(find_text_nocase("abc", "abcd"), -1);
    std::string title = "\"Windows XP\" /fastdetect";
    take_between(title, '"');
    EXPECT_EQ(title, "Windows XP");
    std::string single = "\"Windows XP /fastdetect";
    take_between(single, '"');
    EXPECT_EQ(single, "\"Windows XP /fastdetect");
    EXPECT_TRUE(path_equal_nocase(u"WINDOWS\\System32", u"windows\\system32"));
}

TEST(BootTexts, LiloMarkEndsBeforeThePartitionTable) {
    uint8_t mbr[512] = {};
    std::memcpy(mbr + 0x1BA, "LILO", 4);
    EXPECT_TRUE(find_text(mbr, "LILO", 0x1BE));
    uint8_t later[512] = {};
    std::memcpy(later + 0x1BB, "LILO", 4);
    EXPECT_FALSE(find_text(later, "LILO", 0x1BE));
    uint8_t grub[512] = {};
    std::memcpy(grub + 0x17E, "GRUB ", 5);
    EXPECT_TRUE(is_grub_stage1(grub));
    uint8_t early[512] = {};
    std::memcpy(early + 0x47, "GRUB ", 5);
    EXPECT_FALSE(is_grub_stage1(early));
}

TEST(FileVersion, WellFormedExecutables) {
    struct V {
        uint32_t major, minor;
    };
    for (bool plus : {false, true})
        for (V v : {V{4, 0}, V{5, 0}, V{5, 1}, V{5, 2}, V{6, 0}}) {
            PeShape s;
            s.plus = plus;
            s.major = v.major;
            s.minor = v.minor;
            std::vector<uint8_t> file = BuildPe(s);
            uint32_t major = 0, minor = 0;
            ASSERT_TRUE(read_version_resource(Over(file), major, minor))
                << plus << " " << v.major << "." << v.minor;
            EXPECT_EQ(major, v.major);
            EXPECT_EQ(minor, v.minor);
        }
}

// Version data in another section than the resource directory is read
// under that section's bounds.
TEST(FileVersion, DataInAnotherSection) {
    PeShape s;
    s.data_elsewhere = true;
    s.rsrc_raw = 0x58;  // the tree alone, too short for the fixed information
    s.minor = 2;
    std::vector<uint8_t> file = BuildPe(s);
    uint32_t major = 0, minor = 0;
    ASSERT_TRUE(read_version_resource(Over(file), major, minor));
    EXPECT_EQ(major, 5u);
    EXPECT_EQ(minor, 2u);
}

TEST(FileVersion, HostileExecutablesAreRefused) {
    struct Case {
        const char* name;
        PeShape shape;
    };
    std::vector<Case> cases;
    {
        // The directory lies past the section's raw data (inside its
        // virtual size): what follows in the file belongs to another
        // section, even when it looks like a resource tree.
        PeShape s;
        s.resource_offset = 0x300;
        s.rsrc_raw = 0x200;
        cases.push_back({"directory past the raw data", s});
    }
    {
        PeShape s;
        s.root_ids = 0xFFFF;
        s.root_first_id = 17;  // the version entry is looked for past the tree
        s.rsrc_raw = 0x60;
        s.data_elsewhere = true;
        cases.push_back({"entry counts past the data", s});
    }
    {
        PeShape s;
        s.sections = 60;
        cases.push_back({"section table past the file end", s});
    }
    {
        PeShape s;
        s.cut_at = 0x450;
        cases.push_back({"file cut inside the tree", s});
    }
    for (const Case& c : cases) {
        std::vector<uint8_t> file = BuildPe(c.shape);
        uint32_t major = 0, minor = 0;
        EXPECT_FALSE(read_version_resource(Over(file), major, minor)) << c.name;
    }
    std::vector<uint8_t> not_pe(0x200, 0);
    uint32_t major = 0, minor = 0;
    EXPECT_FALSE(read_version_resource(Over(not_pe), major, minor));
}

TEST(FileVersion, ReadFromAFolder) {
    TestSupport::TempDir tmp;
    PeShape s;
    s.plus = true;
    s.major = 6;
    s.minor = 0;
    std::vector<uint8_t> file = BuildPe(s);
    tmp.Write("ntoskrnl.exe", std::string(file.begin(), file.end()));
    posix_dir dir(tmp.Path());
    uint32_t major = 0, minor = 0;
    ASSERT_TRUE(read_file_version(&dir, u"ntoskrnl.exe", major, minor));
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 0u);
    EXPECT_FALSE(read_file_version(&dir, u"missing.exe", major, minor));
    EXPECT_FALSE(read_file_version(nullptr, u"ntoskrnl.exe", major, minor));
}

}  // namespace
