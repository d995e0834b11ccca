// The views as the rest of the system uses them: a folder tree copied from
// a local folder onto a driver volume and back, judged by diff; one entry
// copied between two volumes by the element pipe, which runs the backup of
// one driver on a worker thread and the restore of the other on this one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "file/file_copy.h"
#include "file/posix_dir.h"
#include "file/tests/backup_test_util.h"
#include "file/tests/test_util.h"
#include "file/tree_copy.h"
#include "testkit/mem_disk.h"
#include "testkit/tools.h"
#include "tree_driver.h"

namespace {

using filetest::Own;
using FsTest::PosixTree;
using FsTest::WindowsTree;

// Holds a driver reference for the length of a test. The destructor body releases it before the
// disk member is destroyed, so the driver never sees a dead disk through this reference. 64
// sectors are enough for any file size here, since the tree keeps its data in memory.
template <class Tree>
struct Volume {
    TestSupport::MemDisk disk{64};
    Tree* driver;
    Volume() : driver(new Tree(&disk, 64)) { AddRefDriver(driver); }
    ~Volume() { ReleaseDriver(driver); }
    Own<rio_dir> Root() { return Own<rio_dir>(driver->RootDirectory()); }
};

struct ViewTreeCopyIntegration : ::testing::Test {
    filetest::TempDir tmp;
    void SetUp() override { TestSupport::RequireTool("diff"); }

    template <class Tree>
    void RoundTrip() {
        const std::string in = tmp / "in", out = tmp / "out";
        // Parents come before their children, because mkdir creates one level at a time.
        for (const std::string& d : {in, in + "/a", in + "/a/deep", in + "/b", out})
            ASSERT_EQ(::mkdir(d.c_str(), 0755), 0) << d;
        filetest::WriteFile(in + "/top.txt", "top");
        filetest::WriteFile(in + "/a/x", filetest::Pattern(250000, 21));
        filetest::WriteFile(in + "/a/deep/y", "y");
        // An empty file has no data to carry, so it must arrive through its creation alone.
        filetest::WriteFile(in + "/b/empty", "");

        Volume<Tree> v;
        // Declared after the volume and therefore released before it.
        auto root = v.Root();
        posix_dir source(in);
        ASSERT_TRUE(CopyTree(root.get(), u"copy", &source, CopyFlag::Tree));
        Own<rio_dir> copy(root->OpenDirectory(u"copy"));
        posix_dir target(out);
        ASSERT_TRUE(CopyTree(&target, nullptr, copy.get(), CopyFlag::Tree));
        Platform::RunResult r = TestSupport::RunTool({"diff", "-r", in, out});
        // With -r, diff returns 0 only if both trees have the same names and contents, so missing
        // and extra files fail too.
        EXPECT_TRUE(r.started && r.status == 0) << r.out << r.err;
    }
};

// Names must return in lower case although this tree folds its keys, which works because the given
// spelling is kept beside them.
TEST_F(ViewTreeCopyIntegration, WindowsView) {
    RoundTrip<WindowsTree>();
}

TEST_F(ViewTreeCopyIntegration, PosixView) {
    RoundTrip<PosixTree>();
}

TEST(ViewEntryCopy, BetweenTwoVolumesThroughThePipe) {
    Volume<WindowsTree> from;
    Volume<PosixTree> to;
    const std::string data = filetest::Pattern(900000, 5);
    uint32_t id = from.driver->state.AddFile(0, u"Report.doc", data);
    // Differs from the default of 1000, so the check below proves that the time was carried over.
    from.driver->state.nodes.at(id).modified = 86400000;
    to.driver->state.AddFile(0, u"report.doc", "an older copy");
    auto source = from.Root();
    auto target = to.Root();
    // Spelled unlike the stored Report.doc, so the copy succeeds only if the source volume folds
    // case.
    the_identifier entry(u"REPORT.DOC", nullptr, 0);
    filetest::TestCallback cb;
    bool later = false;
    Common::Error e =
        copy_entry(source.get(), &entry, target.get(), u"report.doc", true, &later, &cb, 0);
    ASSERT_FALSE(e) << std::hex << e.Code();
    EXPECT_FALSE(later);
    auto& s = to.driver->state;
    uint32_t copied = s.Child(0, u"report.doc");
    // Compared inside EXPECT_TRUE so that a mismatch does not print 900000 bytes.
    EXPECT_TRUE(s.nodes.at(copied).data == data);
    EXPECT_EQ(s.nodes.at(copied).modified, 86400000);
    EXPECT_EQ(s.nodes.at(0).children.size(), 1u) << "the older copy replaced, nothing left over";
    EXPECT_GE(cb.last, data.size());
}

}  // namespace
