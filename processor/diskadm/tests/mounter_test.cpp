// The partition mounter: the letter tables, the drives' kind and device
// answer, lazy opening of the volume, and paths that would leave it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file/dir.h"
#include "file/posix_dir.h"
#include "processor/diskadm/da_mounter.h"
#include "testkit/temp_dir.h"

using namespace DaProcessor;

namespace {

// "X=id " for every occupied letter.
std::string Drives(Mounter* m) {
    std::string s;
    for (char l = 'A'; l <= 'Z'; ++l)
        if (MountManager::DriveHandler* h = MounterDrive(m, l))
            s += std::string(1, l) + "=" + std::to_string(h->QueryDevice()) + " ";
    return s;
}

}  // namespace

TEST(PartitionMounter, LettersAreKeptOrHandedOutFromC) {
    struct Case {
        const char* what;
        std::vector<MountPartition> partitions;
        std::string drives;
    } cases[] = {
        {"D then d: the second takes C:", {{'D', 1}, {'d', 2}}, "C=2 D=1 "},
        {"a lettered C: and three without", {{0, 1}, {0, 2}, {'C', 3}, {0, 4}}, "C=3 D=1 E=2 F=4 "},
        {"A: is kept, no partition is given A: or B:",
         {{0, 1}, {'a', 2}, {'?', 3}},
         "A=2 C=1 D=3 "},
        {"a letter already taken falls to the free ones", {{'Z', 1}, {'Z', 2}}, "C=2 Z=1 "},
    };
    for (const Case& c : cases) {
        auto m = MakePartitionMounter(c.partitions);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(Drives(m.get()), c.drives) << c.what;
        for (char l = 'A'; l <= 'Z'; ++l)
            if (auto* h = MounterDrive(m.get(), l)) {
                EXPECT_EQ(h->DriveKind(), kDriveVolume);
            }
    }

    std::vector<MountPartition> many;
    for (uint32_t i = 1; i <= 25; ++i) many.push_back({0, i});
    auto m = MakePartitionMounter(many);
    std::string expected;
    for (uint32_t i = 0; i < 24; ++i)
        expected += std::string(1, char('C' + i)) + "=" + std::to_string(i + 1) + " ";
    EXPECT_EQ(Drives(m.get()), expected) << "the twenty-fifth gets no drive";

    EXPECT_EQ(MakePartitionMounter({}), nullptr);
}

TEST(PartitionMounter, PathsOpenBelowTheVolumeAndDotDotIsRefused) {
    TestSupport::TempDir tmp;
    const std::string volume = tmp.File("volume");
    std::filesystem::create_directories(volume + "/a/b");
    std::filesystem::create_directories(tmp.File("host_secret"));
    tmp.Write("volume/a/b/file.txt", "inside");

    uint32_t opens = 0;
    bool reachable = false;
    auto opener = [&](uint32_t id) -> i_dir* {
        ++opens;
        EXPECT_EQ(id, 7u);
        return reachable ? new posix_dir(volume) : nullptr;
    };
    auto m = MakePartitionMounter({{'E', 7}}, opener);
    MountManager::DriveHandler* e = MounterDrive(m.get(), 'E');
    ASSERT_NE(e, nullptr);

    EXPECT_EQ(e->OpenPath(u"/"), nullptr) << "the volume cannot be reached yet";
    reachable = true;
    std::unique_ptr<rio_dir> root(e->OpenPath(u"/"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(opens, 2u) << "an unreachable volume is asked again";

    std::unique_ptr<rio_dir> b(e->OpenPath(u"/a/b"));
    ASSERT_NE(b, nullptr);
    std::unique_ptr<i_dir::iterator> found(b->FindEntry(u"file.txt"));
    EXPECT_NE(found, nullptr);

    for (const char16_t* bad : {u"/..", u"/../host_secret", u"/a/../..", u"/a/b/../../..", u"a",
                                u"", u"/a//b", u"/a\\..\\.."}) {
        std::unique_ptr<rio_dir> d(e->OpenPath(bad));
        EXPECT_EQ(d, nullptr) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    }
    EXPECT_EQ(opens, 2u) << "the volume stays held";
}
