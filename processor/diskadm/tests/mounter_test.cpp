// The partition mounter: the letter tables, the drives' kind and device
// answer, lazy opening of the volume, and paths that would leave it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "file/dir.h"
#include "file/posix_dir.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_mounter.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_partition_collector.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "testkit/temp_dir.h"

using namespace DaProcessor;

namespace {

// "X=id " for every occupied letter.
std::string Drives(Mounter* m) {
    // Letters are visited from A to Z, so the text comes out sorted by letter whatever order the
    // partitions were given in: {'D', 1}, {'d', 2} reads "C=2 D=1 ". The blank after the last
    // entry stays, and the expected strings carry it too.
    std::string s;
    for (char l = 'A'; l <= 'Z'; ++l)
        if (MountManager::DriveHandler* h = MounterDrive(m, l))
            s += std::string(1, l) + "=" + std::to_string(h->QueryDevice()) + " ";
    return s;
}

}  // namespace

// Partitions that name a letter are placed before the others, in either case of the letter. With
// {0, 1}, {0, 2}, {'C', 3}, {0, 4}, partition 3 keeps C: although it comes third, and 1, 2 and 4
// then take D:, E: and F:. A letter that is taken, or a character that is no letter such as '?',
// counts as none.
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

    // C to Z are 24 letters, so 25 partitions without a letter are one more than fit. Partition 25
    // is dropped and the mounter is still made.
    std::vector<MountPartition> many;
    for (uint32_t i = 1; i <= 25; ++i) many.push_back({0, i});
    auto m = MakePartitionMounter(many);
    std::string expected;
    // Runs from "C=1 " at i = 0 to "Z=24 " at i = 23.
    for (uint32_t i = 0; i < 24; ++i)
        expected += std::string(1, char('C' + i)) + "=" + std::to_string(i + 1) + " ";
    EXPECT_EQ(Drives(m.get()), expected) << "the twenty-fifth gets no drive";

    // With nothing to mount the result is null and not an empty mounter, so callers have to check
    // it.
    EXPECT_EQ(MakePartitionMounter({}), nullptr);
}

// The drive asks its opener for the volume at the first path and keeps what it got; a null answer
// is not kept. Paths are then checked part by part below the volume's root.
TEST(PartitionMounter, PathsOpenBelowTheVolumeAndDotDotIsRefused) {
    TestSupport::TempDir tmp;
    const std::string volume = tmp.File("volume");
    std::filesystem::create_directories(volume + "/a/b");
    // The folder beside the volume really exists, so a null answer for "/../host_secret" comes
    // from the refusal and not from a missing folder.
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

    // First call of the opener: it answers null, so opens is 1 and the path fails.
    EXPECT_EQ(e->OpenPath(u"/"), nullptr) << "the volume cannot be reached yet";
    reachable = true;
    std::unique_ptr<rio_dir> root(e->OpenPath(u"/"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(opens, 2u) << "an unreachable volume is asked again";

    std::unique_ptr<rio_dir> b(e->OpenPath(u"/a/b"));
    ASSERT_NE(b, nullptr);
    std::unique_ptr<i_dir::iterator> found(b->FindEntry(u"file.txt"));
    EXPECT_NE(found, nullptr);

    // Two of these climb above the root only after going down, as "/a/../.." does. "a" and the
    // empty path lack the leading slash, "/a//b" has an empty part, and the last one hides its
    // dot-dots behind backslashes inside a single part.
    for (const char16_t* bad : {u"/..", u"/../host_secret", u"/a/../..", u"/a/b/../../..", u"a",
                                u"", u"/a//b", u"/a\\..\\.."}) {
        std::unique_ptr<rio_dir> d(e->OpenPath(bad));
        EXPECT_EQ(d, nullptr) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    }
    // Neither "/a/b" nor the refused paths called the opener again; the count is still one failure
    // and one success.
    EXPECT_EQ(opens, 2u) << "the volume stays held";
}

namespace {

// Copies a volume image into a disk image at a sector.
void Place(const std::string& volume, const std::string& disk, uint64_t sector) {
    std::ifstream in(volume, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Opening for reading and writing keeps the rest of the disk image, its partition table
    // included. Opening for output alone would truncate the file.
    std::fstream out(disk, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(sector * 512));
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The names debugfs lists in a folder, without "." and "..".
std::vector<std::string> DebugfsNames(const std::string& volume, const std::string& folder) {
    // The last field of a line is taken as the name, so the names used here must hold no blanks.
    // Lines with fewer than two fields are skipped. Sorting makes the result comparable with that
    // of Listed.
    std::vector<std::string> names;
    std::istringstream lines(TestSupport::RunOutput({"debugfs", "-R", "ls -l " + folder, volume}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::vector<std::string> fields;
        for (std::string w; f >> w;) fields.push_back(w);
        if (fields.size() < 2) continue;
        const std::string& name = fields.back();
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Listed(i_dir* d) {
    std::vector<std::string> names;
    // A null folder gives the same empty list as an empty one, so callers that expect names notice
    // a failed open.
    if (!d) return names;
    std::unique_ptr<i_dir::iterator> it(d->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        std::string n;
        // Narrowing each UTF-16 unit to a char is enough for the ASCII names used here.
        for (const char16_t* c = it->GetName(); c && *c; ++c) n.push_back(char(*c));
        if (n != "." && n != "..") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A suite name of its own is needed because GoogleTest does not allow TEST and TEST_F in one
// suite, and PartitionMounter already uses TEST.
class PartitionMounterIntegration : public TestSupport::LayerTest {};

}  // namespace

// Two disks, the first with two ext2 partitions made by mkfs.ext2 and
// filled by debugfs, the second with none: two drives, whose folders list
// what debugfs lists, and no path that leaves a volume.
TEST_F(PartitionMounterIntegration, Ext2PartitionsBelowAComputer) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "debugfs"})) return;
    const std::string one = TestSupport::MakeImage("m1.img", 48ull << 20);
    const std::string two = TestSupport::MakeImage("m2.img", 16ull << 20);
    // The partitions cover sectors 2048 to 22527 and 24576 to 45055 of the 98304 in the image.
    ASSERT_TRUE(TestSupport::Sfdisk(one, "label: dos\n2048,20480,83\n24576,20480,83\n"));
    ASSERT_TRUE(TestSupport::Sfdisk(two, "label: dos\n"));
    TestSupport::TempDir tmp;
    tmp.Write("a.txt", "alpha");
    tmp.Write("cmds1", "mkdir docs\nwrite " + tmp.File("a.txt") + " docs/a.txt\nmkdir docs/sub\n" +
                           "symlink docs/link a.txt\n");
    tmp.Write("cmds2", "mkdir other\nwrite " + tmp.File("a.txt") + " top.txt\n");
    const std::string vols[2] = {tmp.File("v1.img"), tmp.File("v2.img")};
    for (int i = 0; i < 2; ++i) {
        // The volume file is exactly as long as its partition, 20480 sectors, so the copy at 2048
        // ends at sector 22528 and leaves the second partition alone.
        ASSERT_TRUE(TestSupport::MakeImageFile(vols[i], 20480ull * 512));
        ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", vols[i]}).status, 0);
        ASSERT_EQ(TestSupport::RunTool(
                      {"debugfs", "-w", "-f", tmp.File(i == 0 ? "cmds1" : "cmds2"), vols[i]})
                      .status,
                  0);
        // The volume has to be complete by now: Place copies its bytes, and later changes to the
        // file would not reach the disk image.
        Place(vols[i], one, i == 0 ? 2048 : 24576);
    }
    ASSERT_TRUE(Open({one, two}));

    AutoRef<Holder> computer = MakeComputer(uint32_t(da_get_param(DaParam::kComputer)));
    ASSERT_TRUE(computer);
    std::vector<AutoRef<Partition>> found;
    EXPECT_EQ(CollectPartitions(computer.Raw(), &found), 2u);
    ASSERT_EQ(found.size(), 2u);
    std::vector<AutoRef<Partition>> below_partition;
    EXPECT_EQ(CollectPartitions(found[0].Raw(), &below_partition), 0u)
        << "a partition has no partitions below it";
    // Making a mounter from a holder walks the disks, so the current disk is noted here to compare
    // it afterwards.
    const da_value selected = da_get_param(DaParam::kCurDisk);

    auto m = MakePartitionMounter(computer.Raw());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(da_get_param(DaParam::kCurDisk), selected) << "the selection is restored";
    rio_dir* root = m->RootDirectory();
    EXPECT_EQ(Listed(root), (std::vector<std::string>{"C:", "D:"}));
    EXPECT_EQ(MounterDrive(m.get(), 'C')->QueryDevice(), found[0]->PartitionId());

    std::unique_ptr<rio_dir> docs(root->OpenDirectory(u"C:\\docs"));
    EXPECT_EQ(Listed(docs.get()), DebugfsNames(vols[0], "/docs"));
    // Fixed names as well, since two empty listings would also agree with each other.
    EXPECT_EQ(Listed(docs.get()), (std::vector<std::string>{"a.txt", "link", "sub"}));
    std::unique_ptr<rio_dir> d_root(root->OpenDirectory(u"D:\\"));
    EXPECT_EQ(Listed(d_root.get()), DebugfsNames(vols[1], "/"));
    std::unique_ptr<ri_file> f(root->OpenFile(u"D:\\top.txt", false));
    ASSERT_NE(f, nullptr);
    char text[16] = {};
    uint32_t got = 0;
    f->Read(text, sizeof text, got);
    EXPECT_EQ(std::string(text, got), "alpha");
    f.reset();

    std::unique_ptr<rio_dir> up(root->OpenDirectory(u"C:\\docs\\..\\..\\.."));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(Listed(up.get()), (std::vector<std::string>{"C:", "D:"})) << "'..' stops at the root";
    // The same climb given straight to the drive is refused, whereas the mounter's root folder
    // stops it at the list of drives.
    EXPECT_EQ(MounterDrive(m.get(), 'C')->OpenPath(u"/docs/../.."), nullptr);

    std::vector<AutoRef<Partition>> none;
    da_set_param(DaParam::kDiskNum, 2);
    // Setting the disk number selects the disk; its id is then read back as the current disk.
    AutoRef<Holder> second = MakeDisk(uint32_t(da_get_param(DaParam::kCurDisk)));
    EXPECT_EQ(CollectPartitions(second.Raw(), &none), 0u);
    EXPECT_EQ(MakePartitionMounter(second.Raw()), nullptr);
    docs.reset();
    d_root.reset();
    up.reset();
}
