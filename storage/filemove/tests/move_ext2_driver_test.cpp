// The mover over a volume served by the built-in ext2 driver through the
// volume table, as the programs open a split's and merge's volumes: the
// driver answers the allocated ranges of a file in its own request layout,
// and the mover must ask in that layout (a request of another layout under
// the same tag was answered into the wrong fields, over the caller's stack).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "file/filesys/ext2/ext2_driver.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_messages.h"
#include "storage/filemove/mover_objects.h"
#include "storage/filemove/tests/image_volume.h"
#include "storage/volume_local_dir.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace quarta_operation;
using TestSupport::RunTool;

namespace {

constexpr uint32_t kKey = 951;

volume_fs_driver* OpenExt2(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count, uint32_t) {
    return ext2::ext2Driver::TryCreate(disk, first, count, nullptr);
}
const volume_driver_opener kExt2Opener{&OpenExt2};

void Write(const std::string& path, uint64_t at, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) f.open(path, std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

// A file with holes is found sparse, a file without and an empty one are
// not, each by the ranges the driver answers.
TEST(MoveExt2Driver, SparseFilesAreJudgedByTheRangesTheDriverAnswers) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "truncate"})) return;
    TestSupport::TempDir dir;
    const std::string tree = dir.File("tree");
    ::mkdir(tree.c_str(), 0755);
    Write(tree + "/dense", 0, std::string(70000, 'd'));
    ASSERT_EQ(RunTool({"truncate", "-s", "3M", tree + "/sparse"}).status, 0);
    Write(tree + "/sparse", 1 << 20, "in the middle");
    Write(tree + "/empty", 0, "");
    const std::string img = dir.File("ext2.img");
    auto r = RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", tree, img, "8M"});
    ASSERT_EQ(r.status, 0) << r.err;

    MoveKit::ImageVolume image(img, kKey);
    SetMounterRootOpener(nullptr);
    SetMounterDriverOpener(&kExt2Opener);
    struct Restore {
        ~Restore() { SetMounterDriverOpener(nullptr); }
    } restore;

    Mounter volume(kKey);
    ASSERT_TRUE(volume.Mount()) << "the ext2 driver serves the image";
    struct Case {
        const char16_t* name;
        bool sparse;
    } cases[] = {{u"sparse", true}, {u"dense", false}, {u"empty", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        MoverFileSparse probe(&volume, &volume, u"", c.name, u"", c.name);
        EXPECT_EQ(probe.Prepare(), c.sparse);
        EXPECT_EQ(probe.GetObjectState(),
                  c.sparse ? MoverState::Ready : MoverState::NotMovedSparse);
    }
    volume.Unmount();
}

// The judgement of the answered ranges.
TEST(SparseRanges, ShowHolesOnlyWhenTheyDoNotCoverTheFile) {
    using R = std::vector<FileSys::AllocatedRange>;
    struct Case {
        R ranges;
        uint64_t size;
        bool holes;
    } cases[] = {
        {{}, 100, false},                  // no answer
        {{{0, 100}}, 100, false},          // all of it
        {{{0, 1024}}, 100, false},         // in whole blocks
        {{{0, 50}}, 100, true},            // a hole at the end
        {{{10, 90}}, 100, true},           // a hole at the start
        {{{0, 10}, {20, 80}}, 100, true},  // one in the middle
    };
    for (const Case& c : cases) EXPECT_EQ(RangesShowHoles(c.ranges, c.size), c.holes);
}
