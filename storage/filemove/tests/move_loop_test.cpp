// Mover lists on real file systems: two partitions of one sfdisk image,
// each behind its own loop device, made by mkfs (ext2 with 128-byte inodes
// and ext4), mounted by the kernel. Every file's bytes, names, links,
// times and modes are compared before and after, and fsck judges both
// volumes. Faults: a target that fills up mid-file and a process killed in
// the middle of a copy must lose no file and no name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_list.h"
#include "storage/filemove/mover_objects.h"
#include "storage/filemove/tests/move_kit.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace quarta_operation;
using TestSupport::RunTool;

namespace {

constexpr uint64_t MiB = 1048576;

// What is compared of one object.
struct Snap {
    uint32_t mode = 0;
    uint64_t size = 0;
    int64_t mtime_s = 0, mtime_ns = 0, atime_s = 0;
    uint64_t nlink = 0;
    uint32_t uid = 0, gid = 0;
    std::string bytes;       // contents, or a link's target
    std::string first_name;  // first path with the same inode ("" if alone)
};
using Tree = std::map<std::string, Snap>;

void Walk(const std::string& root, const std::string& rel, Tree& tree,
          std::map<uint64_t, std::string>& inodes) {
    DIR* d = ::opendir((root + "/" + rel).c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        std::string full = root + "/" + r;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) continue;
        Snap s;
        s.mode = st.st_mode;
        s.size = uint64_t(st.st_size);
        s.mtime_s = st.st_mtim.tv_sec;
        s.mtime_ns = st.st_mtim.tv_nsec;
        s.atime_s = st.st_atim.tv_sec;
        s.nlink = st.st_nlink;
        s.uid = st.st_uid;
        s.gid = st.st_gid;
        if (S_ISREG(st.st_mode)) {
            s.bytes = MoveKit::ReadFile(full);
            if (st.st_nlink > 1) {
                // The smallest name of the inode, whatever the listing order.
                auto [it, fresh] = inodes.emplace(uint64_t(st.st_ino), r);
                if (!fresh && r < it->second) it->second = r;
                s.first_name = std::to_string(st.st_ino);
            }
        } else if (S_ISLNK(st.st_mode)) {
            char text[4096];
            ssize_t n2 = ::readlink(full.c_str(), text, sizeof text);
            if (n2 > 0) s.bytes.assign(text, size_t(n2));
        }
        tree[r] = s;
        if (S_ISDIR(st.st_mode)) Walk(root, r, tree, inodes);
    }
}

Tree Capture(const std::string& root, const std::string& rel) {
    Tree tree;
    std::map<uint64_t, std::string> inodes;
    Walk(root, rel, tree, inodes);
    for (auto& [path, s] : tree)
        if (!s.first_name.empty()) s.first_name = inodes[std::stoull(s.first_name)];
    return tree;
}

// One partition behind its own loop device, formatted and mounted. The
// kit's device is detached only while it still serves this image (a freed
// number goes at once to a test running beside), and a mount that stays
// busy is taken out of the tree all the same, so that neither outlives the
// test.
class LoopVolume {
public:
    ~LoopVolume() { Close(); }
    bool Open(const std::string& image, uint64_t offset, uint64_t size,
              const std::vector<std::string>& mkfs, const std::string& mount_point) {
        loop_ = std::make_unique<TestSupport::LoopDevice>(image, offset, size);
        if (!loop_->Ok()) return false;
        std::vector<std::string> argv = mkfs;
        argv.push_back(loop_->Device());
        if (RunTool(argv).status != 0) return false;
        ::mkdir(mount_point.c_str(), 0755);
        if (RunTool({"mount", "-o", "noatime", loop_->Device(), mount_point}).status != 0)
            return false;
        mount_point_ = mount_point;
        return true;
    }
    bool Unmount() {
        if (mount_point_.empty()) return true;
        const std::string why = TestSupport::UnmountFolder(mount_point_);
        // Unmounted or out of the tree: either way no longer this volume's.
        mount_point_.clear();
        if (!why.empty()) ADD_FAILURE() << why;
        return why.empty();
    }
    // fsck's exit status, read-only.
    int Fsck() { return RunTool({"fsck.ext2", "-fn", Device()}).status; }
    void Close() {
        Unmount();
        if (loop_) {
            const std::string why = loop_->Detach();
            if (!why.empty()) ADD_FAILURE() << why;
        }
        loop_.reset();
    }
    const std::string& Device() const {
        static const std::string none;
        return loop_ ? loop_->Device() : none;
    }

private:
    std::unique_ptr<TestSupport::LoopDevice> loop_;
    std::string mount_point_;
};

class MoveLoop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::IsRoot()) return TestSupport::Skip("needs root for loop devices");
        if (!TestSupport::RequireTools(
                {"sfdisk", "losetup", "mkfs.ext2", "mkfs.ext4", "fsck.ext2", "mount", "umount"}))
            return;
    }
    void TearDown() override {
        MoveKit::ClearVolumes();
        ReleaseMoveBuffers();
    }
    // One image with two partitions of the sizes given (MiB); A ext2 with
    // 128-byte inodes, B ext4.
    bool MakeVolumes(uint64_t a_mib, uint64_t b_mib) {
        image_ = dir_.File("disk.img");
        if (!TestSupport::MakeImageFile(image_, (a_mib + b_mib + 2) * MiB)) return false;
        std::string table = "label: dos\nstart=2048, size=" + std::to_string(a_mib * 2048) +
                            ", type=83\nsize=" + std::to_string(b_mib * 2048) + ", type=83\n";
        Platform::RunOptions o;
        o.input = &table;
        auto r = Platform::Run({TestSupport::FindTool("sfdisk"), "-q", image_}, o);
        if (r.status != 0) return false;
        a_root_ = dir_.File("a");
        b_root_ = dir_.File("b");
        if (!a_.Open(image_, MiB, a_mib * MiB, {"mkfs.ext2", "-q", "-F", "-I", "128"}, a_root_))
            return false;
        if (!b_.Open(image_, MiB + a_mib * MiB, b_mib * MiB, {"mkfs.ext4", "-q", "-F"}, b_root_))
            return false;
        return true;
    }
    void Touch(const std::string& path, int64_t mtime, int64_t atime) {
        struct timespec t[2] = {{atime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
    }
    // The tree of the checks, under A's data/ (plus the top-level ones).
    void MakeTree(bool big) {
        std::string d = a_root_ + "/data";
        ::mkdir(d.c_str(), 0755);
        MoveKit::WriteFile(d + "/empty", "");
        if (big) {
            MoveKit::WriteFile(d + "/seven", MoveKit::Pattern(7 * MiB, 1));
            MoveKit::WriteFile(d + "/fourteen", MoveKit::Pattern(14 * MiB, 2));
            MoveKit::WriteFile(d + "/fifteen", MoveKit::Pattern(15 * MiB, 3));
        }
        MoveKit::WriteFile(d + "/small", MoveKit::Pattern(5000, 4));
        // Sparse: a hole, some bytes, a hole.
        int fd = ::open((d + "/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
        ::pwrite(fd, "middle", 6, 3 * MiB);
        ::ftruncate(fd, 9 * MiB);
        ::close(fd);
        MoveKit::WriteFile(d + "/linked", MoveKit::Pattern(10000, 5));
        ::mkdir((d + "/other").c_str(), 0700);
        ::link((d + "/linked").c_str(), (d + "/linked2").c_str());
        ::link((d + "/linked").c_str(), (d + "/other/linked3").c_str());
        ::symlink("small", (d + "/to_small").c_str());
        ::symlink("/nowhere/at/all", (d + "/dangling").c_str());
        MoveKit::WriteFile(d + "/readonly", "keep me");
        ::chmod((d + "/readonly").c_str(), 0444);
        std::string deep = d + "/deep";
        for (int i = 0; i < 30; ++i) {
            deep += "/level" + std::to_string(i);
            ::mkdir(deep.c_str(), 0750);
        }
        MoveKit::WriteFile(deep + "/bottom", "at the bottom");
        ::chown((d + "/small").c_str(), 1234, 5678);
        Touch(d + "/small", 1111111111, 1000000000);
        Touch(d + "/to_small", 1222222222, 1200000000);
        Touch(d + "/other", 1333333333, 1300000000);
        ::mkdir((a_root_ + "/System Volume Information").c_str(), 0755);
        MoveKit::WriteFile(a_root_ + "/System Volume Information/tracking", "stays");
    }
    // Every object of before is on B (under data/) with the same bytes,
    // names, links, times and modes.
    void ExpectMoved(const Tree& before) {
        Tree after = Capture(b_root_, "data");
        for (const auto& [path, s] : before) {
            SCOPED_TRACE(path);
            auto it = after.find(path);
            ASSERT_NE(it, after.end()) << "missing on the target";
            const Snap& t = it->second;
            EXPECT_EQ(t.mode, s.mode);
            EXPECT_EQ(t.size, s.size);
            EXPECT_TRUE(t.bytes == s.bytes) << "contents differ";
            EXPECT_EQ(t.nlink, s.nlink);
            EXPECT_EQ(t.first_name, s.first_name);
            EXPECT_EQ(t.uid, s.uid);
            EXPECT_EQ(t.gid, s.gid);
            EXPECT_EQ(t.mtime_s, s.mtime_s);
            EXPECT_EQ(t.mtime_ns, s.mtime_ns);
            if (!S_ISDIR(s.mode)) {
                EXPECT_EQ(t.atime_s, s.atime_s);
            }
        }
        EXPECT_EQ(after.size(), before.size());
    }
    // Every object of before is whole on A or on B.
    void ExpectNothingLost(const Tree& before) {
        Tree on_a = Capture(a_root_, "data");
        Tree on_b = Capture(b_root_, "data");
        for (const auto& [path, s] : before) {
            SCOPED_TRACE(path);
            auto ia = on_a.find(path);
            auto ib = on_b.find(path);
            bool whole_a = ia != on_a.end() && ia->second.bytes == s.bytes &&
                           ia->second.size == s.size && ia->second.mode == s.mode;
            bool whole_b = ib != on_b.end() && ib->second.bytes == s.bytes &&
                           ib->second.size == s.size && ib->second.mode == s.mode;
            EXPECT_TRUE(whole_a || whole_b) << "neither volume holds it whole";
        }
    }
    void ExpectClean() {
        ASSERT_TRUE(a_.Unmount());
        ASSERT_TRUE(b_.Unmount());
        EXPECT_EQ(a_.Fsck(), 0) << "fsck of A";
        EXPECT_EQ(b_.Fsck(), 0) << "fsck of B";
    }
    // Runs the list to its end; its final state.
    int32_t Run(MoverListImpl& list, int limit = 100000) {
        for (int i = 0; i < limit && list.Step(); ++i) {
        }
        return list.GetState();
    }
    TestSupport::TempDir dir_;
    std::string image_, a_root_, b_root_;
    LoopVolume a_, b_;
    Mounter ma_{1}, mb_{2};
};

TEST_F(MoveLoop, TreeMovesWholeBetweenKernelMountedVolumes) {
    ASSERT_TRUE(MakeVolumes(64, 64));
    MakeTree(true);
    MoveKit::WriteFile(a_root_ + "/top.txt", "top");
    Tree before = Capture(a_root_, "data");
    MoveKit::MapVolume(1, a_root_);
    MoveKit::MapVolume(2, b_root_);
    MoverListImpl list(&ma_, &mb_);
    list.Flags().hard_links = true;
    list.AddPath(u"data");
    list.AddPath(u"System Volume Information");
    ASSERT_TRUE(list.Prepare());
    EXPECT_EQ(list.List()->GetFailedCount(), 0u);
    EXPECT_EQ(Run(list), 6);
    for (const MoveFailure& f : list.List()->Failures())
        ADD_FAILURE() << f.object_state << " " << f.text;
    ExpectMoved(before);
    // The source folder is gone; the excluded folder and the top file stay.
    EXPECT_FALSE(MoveKit::Exists(a_root_ + "/data"));
    EXPECT_TRUE(MoveKit::Exists(a_root_ + "/System Volume Information/tracking"));
    EXPECT_FALSE(MoveKit::Exists(b_root_ + "/System Volume Information"));
    EXPECT_TRUE(MoveKit::Exists(a_root_ + "/top.txt"));
    ma_.Unmount();
    mb_.Unmount();
    ExpectClean();
}

TEST_F(MoveLoop, HostilePathsMoveNothing) {
    ASSERT_TRUE(MakeVolumes(32, 32));
    MakeTree(false);
    // A link on A out of the volume, and one on B.
    ASSERT_EQ(::symlink(dir_.Path().c_str(), (a_root_ + "/escape").c_str()), 0);
    ASSERT_EQ(::symlink(dir_.Path().c_str(), (b_root_ + "/escape").c_str()), 0);
    MoveKit::WriteFile(dir_.File("outside"), "not ours");
    MoveKit::MapVolume(1, a_root_);
    MoveKit::MapVolume(2, b_root_);
    struct Case {
        std::u16string include, destination;
    };
    for (const Case& c :
         {Case{u"../outside", u""}, Case{u"/etc", u""}, Case{u"data/../../outside", u""},
          Case{u"escape/outside", u""}, Case{u"data", u"escape/"}, Case{u"data", u"../"}}) {
        SCOPED_TRACE(std::string(c.include.begin(), c.include.end()));
        MoverListImpl list(&ma_, &mb_);
        list.AddPath(c.include);
        list.SetDestinationFolder(c.destination);
        EXPECT_FALSE(list.Prepare());
        EXPECT_EQ(list.GetState(), 2);
        EXPECT_FALSE(list.RefusedPath().empty());
        EXPECT_FALSE(list.Step());
    }
    EXPECT_EQ(MoveKit::ReadFile(dir_.File("outside")), "not ours");
    EXPECT_TRUE(MoveKit::Exists(a_root_ + "/data/small"));
    ma_.Unmount();
    mb_.Unmount();
    ::unlink((a_root_ + "/escape").c_str());
    ::unlink((b_root_ + "/escape").c_str());
    ExpectClean();
}

TEST_F(MoveLoop, TargetFullMidFileLosesNothing) {
    // B's free space is well below the data; the double answers plenty of
    // room, so the copy starts and the kernel refuses a write mid-file.
    ASSERT_TRUE(MakeVolumes(64, 20));
    MakeTree(true);
    Tree before = Capture(a_root_, "data");
    MoveKit::FolderPolicy lying;
    lying.available = []() { return 1024 * MiB; };
    MoveKit::MapVolume(1, a_root_);
    MoveKit::MapVolume(2, b_root_, &lying);
    MoverListImpl list(&ma_, &mb_);
    list.Flags().hard_links = true;
    list.AddPath(u"data");
    ASSERT_TRUE(list.Prepare());
    int32_t state = Run(list, 2000);
    EXPECT_NE(state, 6);
    EXPECT_FALSE(list.List()->Failures().empty());
    // The file that met the full target is whole on the source again.
    bool whole_again = false;
    for (const MoveFailure& f : list.List()->Failures())
        if (f.text.find("stays whole on the source") != std::string::npos) whole_again = true;
    EXPECT_TRUE(whole_again);
    ma_.Unmount();
    mb_.Unmount();
    ExpectNothingLost(before);
    ExpectClean();
}

TEST_F(MoveLoop, KilledDuringACopyKeepsTheSourceWhole) {
    ASSERT_TRUE(MakeVolumes(64, 64));
    MakeTree(true);
    Tree before = Capture(a_root_, "data");
    ::sync();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MoveKit::MapVolume(1, a_root_);
        MoveKit::MapVolume(2, b_root_);
        Mounter ma(1), mb(2);
        MoverListImpl list(&ma, &mb);
        list.Flags().hard_links = true;
        list.AddPath(u"data");
        if (!list.Prepare()) ::_exit(3);
        for (int i = 0; i < 100000 && list.Step(); ++i) {
            // Dies as soon as a large file is partly on the target.
            for (const char* name : {"/data/fourteen", "/data/fifteen"}) {
                uint64_t size =
                    MoveKit::Exists(b_root_ + name) ? MoveKit::FileSize(b_root_ + name) : 0;
                if (size > 0 && size < 14 * MiB) ::raise(SIGKILL);
            }
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not stop mid-copy: " << status;
    ExpectNothingLost(before);
    // The file being copied is still whole on the source.
    bool partial = false;
    for (const char* name : {"fourteen", "fifteen"}) {
        std::string on_b = b_root_ + "/data/" + name;
        if (MoveKit::Exists(on_b) &&
            MoveKit::FileSize(on_b) < before.at(std::string("data/") + name).size) {
            partial = true;
            EXPECT_TRUE(MoveKit::ReadFile(a_root_ + "/data/" + name) ==
                        before.at(std::string("data/") + name).bytes);
        }
    }
    EXPECT_TRUE(partial);
    ExpectClean();
}

}  // namespace
