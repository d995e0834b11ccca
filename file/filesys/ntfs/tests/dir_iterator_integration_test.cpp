// The directory iterator over folders made through ntfs-3g, judged by
// ntfsls and by what the mount shows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "file/filesys/ntfs/dir_iterator.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/security.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;
namespace Err = Processor::Err;

// A null pointer gives an empty string, so a missing name and an empty one look alike here; a
// check for absence has to compare the pointer itself, as the ShortName() check on "posix" does.
std::string Utf8(const char16_t* s) {
    std::string out;
    if (s) Processor::String(s).toUTF8String(out);
    return out;
}

// A new iterator already stands on its first entry, so each name is read before Next() is called.
// The constructor runs outside the try and throws EndOfFile when there is nothing to show, so call
// this only for folders with at least one visible entry.
std::vector<std::string> List(std::shared_ptr<DirectoryRecord> d, bool filtered) {
    std::vector<std::string> names;
    NTFSIterator it(d, Processor::String(), filtered);
    for (;;) {
        names.push_back(Utf8(it.Name()));
        try {
            it.Next();
        } catch (const Common::Error& e) {
            // Any other code fails the test, but the loop still ends and the names gathered so far
            // are returned.
            EXPECT_EQ(e.Code(), Err::EndOfFile);
            break;
        }
    }
    return names;
}

// Builds a fresh image for each test through the mount, and keeps what the mount said of it for
// the comparison with the iterator.
class NtfsIteratorIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = MountMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!TestSupport::RequireTools({"ntfsinfo"})) return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 32ull << 20, 512, 4096));
        ASSERT_TRUE(WithMounted(image_, {}, [&](const std::string& m) {
            std::filesystem::create_directory(m + "/d");
            std::filesystem::create_directory(m + "/d/sub");
            std::filesystem::create_directory(m + "/empty");
            std::ofstream(m + "/d/Long File Name.txt") << "twelve bytes";
            std::ofstream(m + "/d/posix") << "p";
            const char dos[] = "LONGFI~1.TXT";
            // The size leaves out the terminating zero: 12 characters are passed, not 13.
            EXPECT_EQ(setxattr((m + "/d/Long File Name.txt").c_str(), "system.ntfs_dos_name", dos,
                               sizeof dos - 1, 0),
                      0);
            // 1960-01-01: before 1970.
            const struct timeval old[2] = {{-315619200, 0}, {-315619200, 0}};
            // utimes takes the access time first, then the modification time. 3653 days of 86400
            // seconds make 315619200.
            EXPECT_EQ(utimes((m + "/d/posix").c_str(), old), 0);
            std::ofstream(m + "/top") << "t";
            acl_.resize(4096);
            const ssize_t n =
                getxattr((m + "/d/posix").c_str(), "system.ntfs_acl", acl_.data(), acl_.size());
            // A failed getxattr returns -1 and leaves acl_ empty, which the descriptor comparison
            // then reports.
            acl_.resize(n > 0 ? size_t(n) : 0);
        }));
    }

    TestSupport::TempDir dir_;
    std::string image_;
    std::vector<uint8_t> acl_;
};

TEST_F(NtfsIteratorIntegration, FilteredAndUnfilteredListings) {
    const int64_t d = InodeOf(image_, "d");
    std::vector<std::string> tool = ToolList(image_, "/");
    Opened o = Open(image_, 512);
    auto root = std::make_shared<DirectoryRecord>(*o.driver, kRecordRoot);
    // Filtered, the root shows what ntfsls shows without system files.
    std::vector<std::string> listed = List(root, true);
    // Both lists are sorted because only the set of names is compared here; the listings of "d"
    // below check the order too.
    std::sort(listed.begin(), listed.end());
    std::sort(tool.begin(), tool.end());
    EXPECT_EQ(listed, tool);
    const auto all = List(root, false);
    EXPECT_NE(std::find(all.begin(), all.end(), "$MFT"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "$Extend"), all.end());

    auto dir = std::make_shared<DirectoryRecord>(*o.driver, uint64_t(d));
    EXPECT_EQ(List(dir, true), (std::vector<std::string>{"Long File Name.txt", "posix", "sub"}));
    // Names sort without regard to case: after "LONG" comes a space in one and "F" in the other,
    // so the long name precedes the DOS name.
    EXPECT_EQ(List(dir, false),
              (std::vector<std::string>{"Long File Name.txt", "LONGFI~1.TXT", "posix", "sub"}));

    NTFSIterator it(dir, Processor::String(), true);
    EXPECT_EQ(Utf8(it.ShortName()), "LONGFI~1.TXT");
    // The DOS name is a second entry for this file but does not add to the count.
    EXPECT_EQ(it.LinkCount(), 1u);
    EXPECT_EQ(it.Kind(), FileType::Regular);
    // Only the low 32 bits are compared.
    EXPECT_EQ(uint32_t(it.RecordPosition()), uint32_t(InodeOf(image_, "d/Long File Name.txt")));
    it.Next();
    EXPECT_EQ(Utf8(it.Name()), "posix");
    EXPECT_EQ(it.ShortName(), nullptr);
    // Milliseconds since 1970, signed: -315619200 seconds times 1000.
    EXPECT_EQ(it.ModifyTime(), -315619200000);
    FileSys::SecurityRequestMessage sec;
    it.Request(&sec);
    // Stops here on an empty descriptor, so two empty results cannot pass as equal.
    ASSERT_GT(sec.length, 0u);
    EXPECT_EQ(std::vector<uint8_t>(sec.data.get(), sec.data.get() + sec.length), acl_);
    it.Next();
    EXPECT_EQ(Utf8(it.Name()), "sub");
    EXPECT_EQ(it.Kind(), FileType::Directory);
    // The mask covers both directory bits: 0x10 must be set and 0x10000000 must be gone.
    EXPECT_EQ(it.Attributes() & 0x10000010u, 0x10u);
    EXPECT_EQ(TestSupport::ThrownCode([&] { it.Next(); }), Err::EndOfFile);

    // Starting at a name; the DOS name only unfiltered.
    EXPECT_EQ(Utf8(NTFSIterator(dir, Processor::String(u"POSIX"), true).Name()), "posix");
    EXPECT_EQ(Utf8(NTFSIterator(dir, Processor::String(u"longfi~1.txt"), false).Name()),
              "LONGFI~1.TXT");
    EXPECT_EQ(TestSupport::ThrownCode(
                  [&] { NTFSIterator(dir, Processor::String(u"LONGFI~1.TXT"), true); }),
              Err::NotFound);
    // A start name must exist; the iterator does not move on to the next greater one.
    EXPECT_EQ(
        TestSupport::ThrownCode([&] { NTFSIterator(dir, Processor::String(u"missing"), false); }),
        Err::NotFound);
    auto empty = std::make_shared<DirectoryRecord>(*o.driver, uint64_t(InodeOf(image_, "empty")));
    EXPECT_EQ(TestSupport::ThrownCode([&] { NTFSIterator(empty, Processor::String(), true); }),
              Err::EndOfFile);
    // Inside $Extend everything is a system entry.
    auto extend = std::make_shared<DirectoryRecord>(*o.driver, 11);
    EXPECT_EQ(TestSupport::ThrownCode([&] { NTFSIterator(extend, Processor::String(), true); }),
              Err::EndOfFile);
    // Shows that the EndOfFile above came from the filter and not from an empty folder.
    EXPECT_FALSE(List(extend, false).empty());
}

TEST(NtfsEntryTypes, FollowAttributesAndTags) {
    struct Case {
        uint32_t attributes;
        uint32_t tag;
        uint32_t kind;
    };
    // The tag matters together with the directory bit 0x10000000: 0xA000000C gives SymLink without
    // it and 151 with it, 0xA0000003 gives Regular and 150. With 0x80000017 the entry stays a
    // plain Directory.
    const Case cases[] = {
        {0x20, 0, FileType::Regular},
        {0x10000000, 0, FileType::Directory},
        {0x400, 0xA000000C, FileType::SymLink},
        {0x10000400, 0xA000000C, 151},
        {0x400, 0xA0000003, FileType::Regular},
        {0x10000400, 0xA0000003, 150},
        {0x10000400, 0x80000017, FileType::Directory},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EntryFileType(c.attributes, c.tag), c.kind) << std::hex << c.attributes;
    const auto d = DefaultDescriptor();
    EXPECT_EQ(d.size(), 100u);
    // The code 0 stands for a check that threw nothing.
    EXPECT_EQ(
        TestSupport::ThrownCode([&] { CheckSelfRelativeDescriptor(d.data(), uint32_t(d.size())); }),
        0u);
}

}  // namespace
}  // namespace ntfs
