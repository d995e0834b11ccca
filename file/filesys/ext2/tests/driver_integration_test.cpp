// Trees copied into new volumes by mkfs.ext2/mkfs.ext3 -d, read back
// through the driver's POSIX view: names, order, kinds, modes, owners,
// link targets and every file's bytes must be those of the source tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/ext2/directory.h"
#include "file/filesys/ext2/ext2_driver.h"
#include "file/native_name.h"
#include "processor/byte_order.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using TestSupport::RunTool;
template <class T>
using Own = std::unique_ptr<T>;

std::string Utf8(const char16_t* s) {
    bool ok = false;
    std::string out = NativeFromText(s, &ok);
    EXPECT_TRUE(ok);
    return out;
}

std::string ReadAll(i_file* f) {
    std::string out;
    std::vector<char> b(7000);
    for (;;) {
        uint32_t n = 0;
        f->Read(b.data(), uint32_t(b.size()), n);
        if (n == 0 || f->Failed()) return out;
        out.append(b.data(), n);
    }
}

std::string ReadLocal(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteLocal(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

struct Seen {
    uint32_t kind = 0;
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t links = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    bool hidden = false;
    std::string target;
    std::string data;
};

// Every entry below dir by path, in the order listed.
void Walk(rio_dir* dir, const std::string& path, std::vector<std::string>& order,
          std::map<std::string, Seen>& out) {
    Own<i_dir::iterator> it(dir->Iterate());
    ASSERT_TRUE(it);
    for (; it->Succeeded(); it->Next()) {
        const std::string name = Utf8(it->GetName());
        const std::string full = path + name;
        order.push_back(full);
        Seen s;
        s.kind = it->GetType();
        s.mode = it->GetMode();
        s.uid = it->GetOwner();
        s.gid = it->GetGroup();
        s.links = it->GetLinkCount();
        s.major = it->GetDeviceMajor();
        s.minor = it->GetDeviceMinor();
        s.hidden = it->IsHidden();
        if (const char16_t* t = it->GetLinkTarget()) s.target = Utf8(t);
        if (s.kind == FileType::Directory) {
            Own<rio_dir> sub(static_cast<rio_dir*>(dir->OpenDirectory(it->GetName())));
            ASSERT_TRUE(sub) << full;
            Walk(sub.get(), full + "/", order, out);
        } else if (s.kind == FileType::Regular) {
            Own<si_file> f(dir->OpenFile(it->GetName(), false));
            ASSERT_TRUE(f && f->Succeeded()) << full;
            s.data = ReadAll(f.get());
            EXPECT_EQ(int64_t(s.data.size()), it->GetSize()) << full;
        }
        out[full] = s;
    }
    EXPECT_EQ(it->ErrorCode(), 0x40002u);
}

struct Layout {
    const char* mkfs;
    uint32_t block;
    uint32_t inode;
};

class Ext2DriverIntegration : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({GetParam().mkfs, "e2fsck", "debugfs"})) return;
        SetFileNameCharset("utf8");
        tree_ = dir_.File("tree");
        ::mkdir(tree_.c_str(), 0755);
        ::mkdir((tree_ + "/sub").c_str(), 0750);
        ::mkdir((tree_ + "/sub/deep").c_str(), 0700);
        WriteLocal(tree_ + "/a", "alpha\n");
        WriteLocal(tree_ + "/b", "");
        WriteLocal(tree_ + "/C", TestSupport::RandomBytes(300000, 1));
        WriteLocal(tree_ + "/.hidden", "h");
        WriteLocal(tree_ +
                       "/gr\xc3\xbc\xc3\x9f"
                       "e",
                   "umlaut");
        WriteLocal(tree_ + "/sub/deep/file", TestSupport::RandomBytes(5000, 2));
        WriteLocal(tree_ + "/" + std::string(255, 'n'), "long");
        {
            // Holes at the start and between two written stretches.
            std::fstream f(tree_ + "/sparse", std::ios::binary | std::ios::out | std::ios::trunc);
            f.seekp(3 << 20);
            f << TestSupport::RandomBytes(10000, 3);
            f.seekp(9 << 20);
            f << "end";
        }
        ::chmod((tree_ + "/a").c_str(), 0640);
        ASSERT_EQ(::symlink("a", (tree_ + "/fast").c_str()), 0);
        ASSERT_EQ(::symlink(std::string(100, 't').c_str(), (tree_ + "/slow").c_str()), 0);
        ASSERT_EQ(::link((tree_ + "/a").c_str(), (tree_ + "/sub/hard").c_str()), 0);
        ASSERT_EQ(::mkfifo((tree_ + "/fifo").c_str(), 0600), 0);
        if (TestSupport::IsRoot()) {
            ASSERT_EQ(::mknod((tree_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            ASSERT_EQ(::mknod((tree_ + "/wide").c_str(), S_IFBLK | 0600, makedev(259, 70000)), 0);
            ASSERT_EQ(::lchown((tree_ + "/sub").c_str(), 1234, 567), 0);
        }
        image_ = dir_.File("vol.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image_, 32 << 20));
        auto r =
            RunTool({GetParam().mkfs, "-q", "-F", "-b", std::to_string(GetParam().block), "-I",
                     std::to_string(GetParam().inode), "-L", "disk-label", "-d", tree_, image_});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string Fsck() {
        auto r = RunTool({"e2fsck", "-fn", image_});
        return r.status == 0 ? "" : r.out + r.err;
    }

    TestSupport::TempDir dir_;
    std::string tree_;
    std::string image_;
};

TEST_P(Ext2DriverIntegration, TreeReadsAsTheSource) {
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_TRUE(d);
    Own<rio_dir> root(d->RootDirectory());
    std::vector<std::string> order;
    std::map<std::string, Seen> seen;
    Walk(root.get(), "", order, seen);

    // Name order by 16-bit unit: capitals before small letters, the
    // hidden name first.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], ".hidden");
    EXPECT_EQ(order[1], "C");
    EXPECT_EQ(order[2], "a");
    EXPECT_TRUE(seen[".hidden"].hidden);
    EXPECT_FALSE(seen["a"].hidden);

    // Every entry of the source, with its fields (lost+found is the
    // volume's own).
    size_t compared = 0;
    for (const auto& [path, s] : seen) {
        if (path.rfind("lost+found", 0) == 0) continue;
        struct stat st {};
        ASSERT_EQ(::lstat((tree_ + "/" + path).c_str(), &st), 0) << path;
        ++compared;
        EXPECT_EQ(s.mode, st.st_mode & 0xFFFF) << path;
        EXPECT_EQ(s.uid, st.st_uid) << path;
        EXPECT_EQ(s.gid, st.st_gid) << path;
        if (!S_ISDIR(st.st_mode)) {
            EXPECT_EQ(s.links, st.st_nlink) << path;
        }
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(s.kind, FileType::Regular) << path;
            EXPECT_EQ(s.data, ReadLocal(tree_ + "/" + path)) << path;
        } else if (S_ISLNK(st.st_mode)) {
            EXPECT_EQ(s.kind, FileType::SymLink);
            char t[256] = {};
            ASSERT_GT(::readlink((tree_ + "/" + path).c_str(), t, sizeof t - 1), 0);
            EXPECT_EQ(s.target, t) << path;
        } else if (S_ISFIFO(st.st_mode)) {
            EXPECT_EQ(s.kind, FileType::Fifo);
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            EXPECT_EQ(s.kind, S_ISCHR(st.st_mode) ? FileType::CharDevice : FileType::BlockDevice);
            EXPECT_EQ(s.major, major(st.st_rdev)) << path;
            EXPECT_EQ(s.minor, minor(st.st_rdev)) << path;
        } else {
            EXPECT_EQ(s.kind, FileType::Directory) << path;
        }
        EXPECT_TRUE(s.target.empty() || S_ISLNK(st.st_mode)) << path;
    }
    EXPECT_GE(compared, 14u);
    EXPECT_EQ(seen.count(std::string(255, 'n')), 1u);
    EXPECT_EQ(seen["gr\xc3\xbc\xc3\x9f"
                   "e"]
                  .data,
              "umlaut");

    // Lookups that must fail: a name over 255 bytes, "." and "..".
    Own<i_dir::iterator> none(root->FindEntry(std::u16string(256, u'n').c_str()));
    EXPECT_TRUE(!none || none->Failed());
    for (const char16_t* bad : {u".", u".."}) {
        Own<si_file> f(root->OpenFile(bad, false));
        EXPECT_TRUE(!f || f->Failed());
    }

    // Label and space as dumpe2fs tells them.
    char16_t label[40] = {};
    root->GetVolumeLabel(label, 40);
    EXPECT_EQ(Utf8(label), "disk-label");
    char16_t cut[5] = {};
    d->VolumeLabel(cut, 5);
    EXPECT_EQ(Utf8(cut), "disk");
    uint64_t total = 0, free = 0, available = 0;
    d->SpaceInfo(&total, &free, &available);
    EXPECT_EQ(total, 32u << 20);
    EXPECT_EQ(free, available);
    auto h = RunTool({"dumpe2fs", "-h", image_});
    const auto at = h.out.find("Free blocks:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(free, std::stoull(h.out.substr(at + 12)) * GetParam().block);

    root.reset();
    EXPECT_EQ(Fsck(), "");
}

TEST_P(Ext2DriverIntegration, FileWritesPassFsck) {
    const std::string more = TestSupport::RandomBytes(70000, 9);
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        Own<rio_file> f(root->OpenFileReadWrite(u"b", false));
        ASSERT_TRUE(f && f->Succeeded());
        uint32_t n = 0;
        f->Write(more.data(), uint32_t(more.size()), n);
        EXPECT_EQ(n, more.size());
        EXPECT_TRUE(f->Succeeded()) << f->ErrorCode();
    }
    EXPECT_EQ(Fsck(), "");
    auto r = RunTool({"debugfs", "-R", "cat /b", image_});
    EXPECT_EQ(r.out, more);
    // The mount count went up by one with the change.
    auto h = RunTool({"dumpe2fs", "-h", image_});
    EXPECT_NE(h.out.find("Mount count:              1\n"), std::string::npos) << h.out;
}

// "ALCM" through the view: the allocated ranges of files with and without
// holes, cut to the file's size.
TEST_P(Ext2DriverIntegration, AllocationMapsFollowTheHoles) {
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_TRUE(d);
    Own<rio_dir> root(d->RootDirectory());
    using Ranges = std::vector<FileSys::AllocatedRange>;
    const uint64_t sparse_end = (9u << 20) + 3;
    struct Case {
        const char16_t* name;
        uint64_t start, length;
        Ranges expected;
    } cases[] = {
        {u"C", 0, 300000, {{0, 300000}}},
        {u"C", 0, 1u << 30, {{0, 300000}}},  // cut to the size
        {u"b", 0, 0, {}},
        // mkfs -d keeps the holes: 3 MiB of nothing, the 10000 bytes (in
        // whole blocks), nothing, then the block holding "end".
        {u"sparse",
         0,
         sparse_end,
         {{3u << 20, 10000 + (GetParam().block - 10000 % GetParam().block) % GetParam().block},
          {(9u << 20), 3}}},
    };
    for (const Case& c : cases) {
        Own<si_file> f(root->OpenFile(c.name, false));
        ASSERT_TRUE(f && f->Succeeded());
        FileSys::AllocationMapMessage m;
        m.start = c.start;
        m.length = c.length;
        f->Control(&m);
        EXPECT_TRUE(f->Succeeded()) << f->ErrorCode();
        EXPECT_EQ(m.ranges, c.expected) << Utf8(c.name) << " " << c.length;
    }
    // A start past the length is a damaged request.
    Own<si_file> f(root->OpenFile(u"C", false));
    FileSys::AllocationMapMessage m;
    m.start = 10;
    m.length = 5;
    f->Control(&m);
    EXPECT_EQ(f->ErrorCode(), 0x4000du);
}

std::string Stat(const std::string& image, const std::string& path) {
    return RunTool({"debugfs", "-R", "stat \"" + path + "\"", image}).out;
}

// Entries made, moved and removed through the view, judged by e2fsck,
// debugfs and (as root) the kernel's read-only mount.
TEST_P(Ext2DriverIntegration, EntryChangesPassFsck) {
    const std::string data = TestSupport::RandomBytes(20000, 4);
    const std::u16string umlaut = u"\u00e4\u00f6\u00fc-\u4e2d";
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        root->MakeDirectory(u"new", nullptr);
        ASSERT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();
        Own<rio_dir> nd(static_cast<rio_dir*>(root->OpenDirectory(u"new")));
        {
            Own<rio_file> f(nd->CreateFile(u"f", false, nullptr));
            ASSERT_TRUE(f && f->Succeeded());
            uint32_t n = 0;
            f->Write(data.data(), uint32_t(data.size()), n);
            EXPECT_EQ(n, data.size());
        }
        {
            Own<rio_file> f(nd->CreateFile(umlaut.c_str(), false, nullptr));
            ASSERT_TRUE(f && f->Succeeded());
        }
        nd->SymLink(u"l", u"f");
        nd->SymLink(u"slow", std::u16string(200, u's').c_str());
        nd->MakeNode(u"fifo", FileType::Fifo, 0640, 0, 0);
        nd->MakeNode(u"tty", FileType::CharDevice, 0620, 4, 64);
        nd->MakeNode(u"wide", FileType::BlockDevice, 0600, 300, 70000);
        EXPECT_TRUE(nd->Succeeded()) << std::hex << nd->ErrorCode();
        root->Link(u"a2", u"a");
        EXPECT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();
        root->Rename(u"C", u"new/C2");
        root->Rename(u"sub", u"new/sub2");
        EXPECT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();
        root->SetMode(u"a", 0600);
        root->SetOwner(u"a", 1000, 100);
        root->RemoveFile(u"b");
        root->RemoveFile(u"slow");
        EXPECT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();

        // Refusals, each with its number and nothing changed.
        struct Refusal {
            const char* what;
            std::function<void()> call;
            uint32_t code;
        };
        const Refusal refusals[] = {
            {"256 bytes", [&] { root->MakeDirectory(std::u16string(256, u'x').c_str(), nullptr); },
             0x40007},
            {"dot", [&] { root->MakeDirectory(u".", nullptr); }, 0},
            {"exists", [&] { root->MakeDirectory(u"new", nullptr); }, 0x40013},
            {"link to folder", [&] { root->Link(u"x", u"new"); }, 0x4000a},
            {"node type 0", [&] { root->MakeNode(u"n0", 0, 0644, 0, 0); }, 0x4000a},
            {"rename onto a name", [&] { root->Rename(u"a", u"a2"); }, 0x40009},
            {"remove a folder as file", [&] { root->RemoveFile(u"new"); }, 0x40008},
            {"remove missing", [&] { root->RemoveFile(u"missing"); }, 0x40008},
        };
        for (const Refusal& r : refusals) {
            root->ResetError();
            r.call();
            EXPECT_TRUE(root->Failed()) << r.what;
            if (r.code) {
                EXPECT_EQ(root->ErrorCode(), r.code) << r.what;
            }
        }
        root->ResetError();
        // 255 bytes pass.
        root->MakeDirectory(std::u16string(255, u'y').c_str(), nullptr);
        EXPECT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();
    }
    EXPECT_EQ(Fsck(), "");
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /new/f", image_}).out, data);
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /new/C2", image_}).out, ReadLocal(tree_ + "/C"));
    const std::string ls = RunTool({"debugfs", "-R", "ls -l /new", image_}).out;
    // debugfs shows bytes outside ASCII as \xNN.
    EXPECT_NE(ls.find(R"(\xc3\xa4\xc3\xb6\xc3\xbc-\xe4\xb8\xad)"), std::string::npos) << ls;
    EXPECT_NE(Stat(image_, "/new/l").find("Fast link dest: \"f\""), std::string::npos);
    EXPECT_NE(Stat(image_, "/new/tty").find("Device major/minor number: 04:64"), std::string::npos)
        << Stat(image_, "/new/tty");
    EXPECT_NE(Stat(image_, "/a").find("User:  1000   Group:   100"), std::string::npos)
        << Stat(image_, "/a");
    EXPECT_NE(Stat(image_, "/a").find("Links: 3"), std::string::npos);
    // The moved folder's ".." names its new parent.
    const std::string sub = RunTool({"debugfs", "-R", "ls /new/sub2", image_}).out;
    const std::string parent = RunTool({"debugfs", "-R", "stat /new", image_}).out;
    const auto inode_at = parent.find("Inode: ");
    ASSERT_NE(inode_at, std::string::npos);
    const std::string number =
        parent.substr(inode_at + 7, parent.find(' ', inode_at + 7) - inode_at - 7);
    EXPECT_NE(sub.find(" " + number + "  (12) .."), std::string::npos) << sub << number;
    EXPECT_EQ(RunTool({"debugfs", "-R", "stat /b", image_}).err.find("File not found") ==
                  std::string::npos,
              false);

    if (!TestSupport::IsRoot()) GTEST_SKIP() << "the kernel's mount of the volume needs root";
    const std::string mnt = dir_.File("mnt");
    ::mkdir(mnt.c_str(), 0755);
    auto m = RunTool({"mount", "-o", "ro,loop", "-t", GetParam().mkfs + 5, image_, mnt});
    if (m.status != 0) {
        TestSupport::Skip("mount failed: " + m.err);
        return;
    }
    struct stat st {};
    EXPECT_EQ(::lstat((mnt + "/new/wide").c_str(), &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 300u);
    EXPECT_EQ(minor(st.st_rdev), 70000u);
    EXPECT_EQ(::lstat((mnt + "/new/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadLocal(mnt + "/new/f"), data);
    EXPECT_EQ(ReadLocal(mnt + "/new/sub2/deep/file"), ReadLocal(tree_ + "/sub/deep/file"));
    char t[300] = {};
    EXPECT_EQ(::readlink((mnt + "/new/slow").c_str(), t, sizeof t - 1), 200);
    EXPECT_NE(::lstat((mnt + "/b").c_str(), &st), 0);
    RunTool({"umount", mnt});
}

// A rename on a volume filled to its last block fails and leaves the file
// and its data in place.
TEST_P(Ext2DriverIntegration, RenameOnFullVolumeKeepsTheFile) {
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_TRUE(d);
    Own<rio_dir> root(d->RootDirectory());
    root->MakeDirectory(u"target", nullptr);
    ASSERT_TRUE(root->Succeeded());
    // Fill the volume, then the target's last block with long names until
    // an entry needs a block that is not there.
    {
        Own<rio_file> fill(root->CreateFile(u"fill", false, nullptr));
        std::vector<char> b(1 << 20, 1);
        for (;;) {
            uint32_t n = 0;
            fill->Write(b.data(), uint32_t(b.size()), n);
            if (fill->Failed() || n < b.size()) break;
        }
    }
    Own<rio_dir> t(static_cast<rio_dir*>(root->OpenDirectory(u"target")));
    for (int i = 0; i < 1000 && t->Succeeded(); ++i)
        t->MakeNode(
            (std::u16string(250, u'z') + char16_t(u'A' + i % 26) + char16_t(u'a' + i / 26)).c_str(),
            FileType::Fifo, 0644, 0, 0);
    EXPECT_EQ(t->ErrorCode(), 0x40004u);
    root->ResetError();
    root->Rename(u"a", (u"target/" + std::u16string(250, u'q')).c_str());
    EXPECT_EQ(root->ErrorCode(), 0x40009u);
    Own<si_file> a(root->OpenFile(u"a", false));
    ASSERT_TRUE(a && a->Succeeded());
    EXPECT_EQ(ReadAll(a.get()), "alpha\n");
}

// A damaged record length in the root directory: the listing fails with a
// clear error and the volume is not written.
TEST_P(Ext2DriverIntegration, DamagedDirectoryRecordsRefused) {
    auto s = RunTool({"debugfs", "-R", "bmap <2> 0", image_});
    ASSERT_EQ(s.status, 0);
    const uint64_t block = std::stoull(s.out);
    const uint32_t bs = GetParam().block;
    // Record 0 is "."; its length sits at byte 4.
    for (uint16_t bad : {uint16_t(0), uint16_t(6), uint16_t(bs + 4), uint16_t(8)}) {
        {
            std::fstream f(image_, std::ios::binary | std::ios::in | std::ios::out);
            uint8_t b[2];
            Processor::Bytes::PutLe16(b, bad);
            f.seekp(std::streamoff(block * bs + 4));
            f.write(reinterpret_cast<char*>(b), 2);
        }
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        try {
            ext2::ReadDirectory(v, v.ReadInode(2));
            ADD_FAILURE() << "record length " << bad << " accepted";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x4000du) << bad;
        }
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        Own<i_dir::iterator> it(root->Iterate());
        EXPECT_TRUE(!it || it->Failed());
    }
}

// Folders with an htree index (made by e2fsck -D), and volumes without the
// filetype feature, changed through the driver.
class Ext2FolderIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.ext3", "e2fsck", "debugfs"})) return;
    }
    std::string Make(const std::vector<std::string>& options, int names) {
        const std::string tree = dir_.File("tree");
        ::mkdir(tree.c_str(), 0755);
        ::mkdir((tree + "/big").c_str(), 0755);
        for (int i = 0; i < names; ++i)
            WriteLocal(tree + "/big/name-with-some-length-" + std::to_string(i), "x");
        const std::string image = dir_.File("vol.img");
        EXPECT_TRUE(TestSupport::MakeImageFile(image, 64 << 20));
        std::vector<std::string> argv = {"mkfs.ext3", "-q", "-F", "-b", "1024", "-d", tree};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(image);
        auto r = RunTool(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return image;
    }
    TestSupport::TempDir dir_;
};

TEST_F(Ext2FolderIntegration, HtreeFolderChangedStaysSound) {
    const std::string image = Make({}, 3000);
    // Index the folders; e2fsck answers 1 when it changed something.
    auto idx = RunTool({"e2fsck", "-fyD", image});
    ASSERT_LE(idx.status, 1) << idx.out;
    ASSERT_NE(Stat(image, "/big").find("Flags: 0x1000"), std::string::npos) << Stat(image, "/big");
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> big(d->OpenDirectory(u"/big"));
        for (int i = 0; i < 200; ++i) {
            Own<rio_file> f(
                big->CreateFile((u"added-" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                 std::u16string(size_t(i / 26 + 1), u'x'))
                                    .c_str(),
                                false, nullptr));
            ASSERT_TRUE(f && f->Succeeded());
        }
        big->RemoveFile(u"name-with-some-length-7");
        big->Rename(u"name-with-some-length-8", u"renamed-8");
        EXPECT_TRUE(big->Succeeded()) << std::hex << big->ErrorCode();
    }
    auto r = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Stat(image, "/big").find("Flags: 0x1000"), std::string::npos);
    const std::string ls = RunTool({"debugfs", "-R", "ls /big", image}).out;
    EXPECT_NE(ls.find("renamed-8"), std::string::npos);
    EXPECT_NE(ls.find("added-Axxxxxxxx"), std::string::npos);
    EXPECT_NE(ls.find("name-with-some-length-2999"), std::string::npos);
    // Gone for a lookup. debugfs lists empty entries too, and an entry that
    // begins a block cannot be merged into one before it: it stays with
    // inode 0, which is where the random hash order sometimes puts it.
    const auto gone = RunTool({"debugfs", "-R", "stat /big/name-with-some-length-7", image});
    EXPECT_NE((gone.out + gone.err).find("File not found by ext2_lookup"), std::string::npos);
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "the kernel's mount of the volume needs root";
    const std::string mnt = dir_.File("mnt");
    ::mkdir(mnt.c_str(), 0755);
    if (RunTool({"mount", "-o", "ro,loop", "-t", "ext3", image, mnt}).status != 0) {
        TestSupport::Skip("mount failed");
        return;
    }
    struct stat st {};
    int found = 0;
    for (int i = 0; i < 3000; ++i)
        found +=
            ::stat((mnt + "/big/name-with-some-length-" + std::to_string(i)).c_str(), &st) == 0;
    EXPECT_EQ(found, 2998);
    EXPECT_EQ(::stat((mnt + "/big/renamed-8").c_str(), &st), 0);
    EXPECT_EQ(::stat((mnt + "/big/added-Axxxxxxxx").c_str(), &st), 0);
    RunTool({"umount", mnt});
}

TEST_F(Ext2FolderIntegration, NoFiletypeFeatureWritesTypeZero) {
    const std::string image = Make({"-O", "^filetype"}, 3);
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        root->MakeDirectory(u"folder", nullptr);
        root->SymLink(u"link", u"folder");
        Own<rio_file> f(root->CreateFile(u"file", false, nullptr));
        EXPECT_TRUE(root->Succeeded() && f && f->Succeeded());
    }
    auto r = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string ls = RunTool({"debugfs", "-R", "ls -l /", image}).out;
    for (const char* name : {"folder", "link", "file"}) {
        const auto at = ls.find(std::string(" ") + name + "\n");
        ASSERT_NE(at, std::string::npos) << ls;
        const std::string line = ls.substr(ls.rfind('\n', at) + 1, at - ls.rfind('\n', at));
        EXPECT_NE(line.find("(0)"), std::string::npos) << line;
    }
}

// A folder tree removed as a whole: e2fsck finds every block and inode
// free again.
TEST_F(Ext2FolderIntegration, FolderTreeRemoved) {
    const std::string image = Make({}, 50);
    const std::string before = RunTool({"dumpe2fs", "-h", image}).out;
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        Own<rio_dir> big(root->OpenDirectory(u"big"));
        big->MakeDirectory(u"inner", nullptr);
        Own<rio_dir> inner(big->OpenDirectory(u"inner"));
        inner->SymLink(u"l", std::u16string(300, u'p').c_str());
        inner.reset();
        big.reset();
        // The path level removes only empty folders; the driver's folder
        // object removes a whole tree.
        FileSystemDriver::DirectoryObject* top = FileSys::GetDirectory(d, 0);
        ASSERT_TRUE(top);
        EXPECT_NO_THROW(top->RemoveDirectory(u"big"));
    }
    auto r = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(RunTool({"debugfs", "-R", "ls /", image}).out.find("lost+found"), std::string::npos);
    EXPECT_EQ(RunTool({"debugfs", "-R", "ls /", image}).out.find("big"), std::string::npos);
}

// ext2 names are case-sensitive: /Docs/Letters and /DOCS/letters are two
// paths, each with its own path-cache entries, naming the two folders that
// mkfs made; a spelling that no folder has is "no such entry".
TEST(Ext2PathCacheIntegration, PathsOfAnotherCaseAreOtherPaths) {
    if (!TestSupport::RequireTools({"mkfs.ext2"})) return;
    TestSupport::TempDir tmp;
    const std::string tree = tmp.File("tree");
    for (const char* d : {"", "/Docs", "/Docs/Letters", "/DOCS", "/DOCS/letters"})
        ASSERT_EQ(::mkdir((tree + d).c_str(), 0755), 0) << d;
    const std::string image = tmp.File("vol.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    auto r = RunTool({"mkfs.ext2", "-q", "-F", "-d", tree, image});
    ASSERT_EQ(r.status, 0) << r.err;
    Fdisk::ImageFileDisk disk(image, 512);
    ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_TRUE(d);
    AddRefDriver(d);
    {
        Processor::ScopedLock lock(d->DriverLock());
        const uint32_t upper = FileSys::ResolvePath(d, u"/Docs/Letters")->Id();
        EXPECT_EQ(d->PathCacheSize(), 2u);
        const uint32_t lower = FileSys::ResolvePath(d, u"/DOCS/letters")->Id();
        EXPECT_EQ(d->PathCacheSize(), 4u) << "two more entries";
        EXPECT_NE(upper, lower);
        EXPECT_EQ(FileSys::ResolvePath(d, u"/Docs/Letters")->Id(), upper);
        uint32_t code = 0;
        try {
            FileSys::ResolvePath(d, u"/docs/letters");
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x40011u);
        EXPECT_EQ(d->PathCacheSize(), 4u) << "nothing cached for the missing folder";
    }
    ReleaseDriver(d);
}

// Opening and closing a volume without a change writes nothing, not even
// the mount count; the first change stores the count, once. A
// first-revision volume whose superblock leaves the inode size and the
// first inode at 0 gets 128 and 11 stored with that change. e2fsck and
// debugfs judge the result.
TEST(Ext2SuperblockIntegration, MountCountAndFixedFieldsGoOutWithTheFirstChange) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "e2fsck", "debugfs", "dumpe2fs"})) return;
    for (int revision : {0, 1}) {
        SCOPED_TRACE(revision);
        TestSupport::TempDir tmp;
        const std::string tree = tmp.File("tree");
        ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
        WriteLocal(tree + "/a", "alpha");
        const std::string image = tmp.File("vol.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
        // A label of all 16 bytes: no NUL ends it.
        auto r = RunTool({"mkfs.ext2", "-q", "-F", "-r", std::to_string(revision), "-L",
                          "sixteen-letters!", "-d", tree, image});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string bytes = ReadLocal(image);
        auto le16 = [&](size_t at) {
            return Processor::Bytes::GetLe16(reinterpret_cast<const uint8_t*>(&bytes[at]));
        };
        const uint32_t formatted_inode_size = le16(1024 + 88);
        if (revision == 0) {
            // What an old formatter left: nothing in the later fields.
            std::memset(&bytes[1024 + 84], 0, 4);
            std::memset(&bytes[1024 + 88], 0, 2);
            WriteLocal(image, bytes);
        }
        for (int look = 0; look < 2; ++look) {
            Fdisk::ImageFileDisk disk(image, 512);
            ext2::ext2Driver* d =
                ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
            ASSERT_TRUE(d);
            Own<rio_dir> root(d->RootDirectory());
            Own<ri_file> f(root->OpenFile(u"a", false));
            ASSERT_TRUE(f);
            EXPECT_EQ(ReadAll(f.get()), "alpha");
            for (uint32_t capacity : {40u, 17u, 16u, 1u}) {
                char16_t label[40];
                std::fill(std::begin(label), std::end(label), u'x');
                d->VolumeLabel(label, capacity);
                EXPECT_EQ(Utf8(label), std::string("sixteen-letters!").substr(0, capacity - 1))
                    << capacity;
            }
        }
        EXPECT_TRUE(ReadLocal(image) == bytes) << "looking wrote something";
        {
            Fdisk::ImageFileDisk disk(image, 512);
            ext2::ext2Driver* d =
                ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
            ASSERT_TRUE(d);
            Own<rio_dir> root(d->RootDirectory());
            Own<rio_file> f(root->CreateFile(u"new", false, nullptr));
            ASSERT_TRUE(f && root->Succeeded()) << std::hex << root->ErrorCode();
            uint32_t n = 0;
            f->Write("beta", 4, n);
            EXPECT_EQ(n, 4u);
        }
        auto fsck = RunTool({"e2fsck", "-fn", image});
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        EXPECT_EQ(RunTool({"debugfs", "-R", "cat /new", image}).out, "beta");
        auto h = RunTool({"dumpe2fs", "-h", image});
        EXPECT_NE(h.out.find("Mount count:              1\n"), std::string::npos) << h.out;
        bytes = ReadLocal(image);
        EXPECT_EQ(le16(1024 + 88), revision == 0 ? 128u : formatted_inode_size);
        EXPECT_EQ(Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(&bytes[1024 + 84])),
                  11u);
    }
}

// A change of a file's data or size through the view gives it a new
// modification time (a backup that compares times must see the change);
// an open and a write of nothing keep the old one. debugfs reads the time
// back, e2fsck judges the volume.
TEST(Ext2FileIntegration, ChangesOfAFileMoveItsModificationTime) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "e2fsck", "debugfs"})) return;
    struct Case {
        const char* what;
        std::function<void(rio_file*)> change;
        bool moves;
    } cases[] = {
        {"write",
         [](rio_file* f) {
             uint32_t n = 0;
             f->Write("new", 3, n);
         },
         true},
        {"same size", [](rio_file* f) { f->SetSize(5); }, true},
        {"shorter", [](rio_file* f) { f->SetSize(2); }, true},
        {"write of nothing",
         [](rio_file* f) {
             uint32_t n = 0;
             f->Write("", 0, n);
         },
         false},
        {"open only", [](rio_file*) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir tmp;
        const std::string tree = tmp.File("tree");
        ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
        WriteLocal(tree + "/a", "alpha");
        const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (tree + "/a").c_str(), old_times, 0), 0);
        const std::string image = tmp.File("vol.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
        auto r = RunTool({"mkfs.ext2", "-q", "-F", "-d", tree, image});
        ASSERT_EQ(r.status, 0) << r.err;
        const int64_t started = int64_t(::time(nullptr));
        {
            Fdisk::ImageFileDisk disk(image, 512);
            ext2::ext2Driver* d =
                ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
            ASSERT_TRUE(d);
            Own<rio_dir> root(d->RootDirectory());
            Own<rio_file> f(root->OpenFileReadWrite(u"a", false));
            ASSERT_TRUE(f && root->Succeeded());
            c.change(f.get());
            EXPECT_TRUE(f->Succeeded()) << std::hex << f->ErrorCode();
        }
        auto fsck = RunTool({"e2fsck", "-fn", image});
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        const std::string stat = RunTool({"debugfs", "-R", "stat /a", image}).out;
        const size_t at = stat.find("mtime: 0x");
        ASSERT_NE(at, std::string::npos) << stat;
        const int64_t mtime = int64_t(std::stoull(stat.substr(at + 9, 8), nullptr, 16));
        if (c.moves)
            EXPECT_GE(mtime, started);
        else
            EXPECT_EQ(mtime, 1000000000);
    }
}

// A new folder whose name no longer fits its parent's block, on a volume
// with one free block left: the folder takes that block, the parent cannot
// grow, and everything is given back: no entry, the parent's link count
// as before, the folder's inode and block free again. e2fsck finds the
// volume sound and the counts as they were.
TEST(Ext2EntryIntegration, AFolderThatCannotBeEnteredIsGivenBack) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "e2fsck", "debugfs"})) return;
    TestSupport::TempDir tmp;
    const std::string tree = tmp.File("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/p").c_str(), 0755), 0);
    // Three names of 255 bytes fill 816 of the folder's 1024 bytes: a
    // fourth does not fit.
    for (char c : {'a', 'b', 'c'}) WriteLocal(tree + "/p/" + std::string(255, c), "");
    const std::string image = tmp.File("vol.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 4 << 20));
    auto r = RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-m", "0", "-d", tree, image});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::u16string fourth(255, u'd');
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        auto free_blocks = [&] {
            uint64_t total = 0, free = 0;
            d->SpaceInfo(&total, &free, nullptr);
            return free / 1024;
        };
        {
            Own<rio_file> fill(root->CreateFile(u"fill", false, nullptr));
            ASSERT_TRUE(fill);
            const std::string chunk(64 << 10, 'f');
            for (uint32_t n = uint32_t(chunk.size()); n == chunk.size();)
                fill->Write(chunk.data(), uint32_t(chunk.size()), n);
            ASSERT_EQ(free_blocks(), 0u)
                << std::hex << fill->ErrorCode() << " size " << fill->GetSize();
            fill->ResetError();
            fill->SetSize(fill->GetSize() / 1024 * 1024 - 1024);
        }
        for (int i = 0; free_blocks() > 1; ++i) {
            Own<rio_file> pad(root->CreateFile(
                (u"pad" + std::u16string(1, char16_t(u'a' + i))).c_str(), false, nullptr));
            ASSERT_TRUE(pad);
            uint32_t n = 0;
            pad->Write("x", 1, n);
        }
        ASSERT_EQ(free_blocks(), 1u);
        Own<rio_dir> p(root->OpenDirectory(u"p"));
        ASSERT_TRUE(p);
        p->MakeDirectory(fourth.c_str(), nullptr);
        EXPECT_EQ(p->ErrorCode(), 0x40004u);
        EXPECT_EQ(free_blocks(), 1u) << "the folder's block is free again";
        Own<i_dir::iterator> it(p->FindEntry(fourth.c_str()));
        EXPECT_TRUE(!it || it->Failed()) << "no entry left behind";
    }
    auto fsck = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    const std::string stat = RunTool({"debugfs", "-R", "stat /p", image}).out;
    EXPECT_NE(stat.find("Links: 2"), std::string::npos) << stat;
    EXPECT_NE(stat.find("Size: 1024"), std::string::npos) << "the parent did not grow";
}

// A symbolic link made again with a new target keeps its inode and gets
// only the new target; over a file of that name it is refused (0x4000d)
// and the file stays. The driver's iterator gives an entry's inode number
// as its record position, no link target and no device for a file, and
// hides names that begin with "."; the root by id 0 lists what the view
// of "/" lists. debugfs judges the inodes and targets.
TEST(Ext2EntryIntegration, LinksMadeAgainAndTheIteratorsFields) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "e2fsck", "debugfs"})) return;
    TestSupport::TempDir tmp;
    const std::string tree = tmp.File("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    WriteLocal(tree + "/f", "file");
    WriteLocal(tree + "/.hidden", "h");
    ASSERT_EQ(::symlink("f", (tree + "/l").c_str()), 0);
    const std::string image = tmp.File("vol.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    auto r = RunTool({"mkfs.ext2", "-q", "-F", "-d", tree, image});
    ASSERT_EQ(r.status, 0) << r.err;
    auto inode_of = [&](const std::string& path) {
        const std::string st = RunTool({"debugfs", "-R", "stat " + path, image}).out;
        const size_t at = st.find("Inode: ");
        return at == std::string::npos ? 0u : uint32_t(std::stoul(st.substr(at + 7)));
    };
    const uint32_t link_inode = inode_of("/l"), file_inode = inode_of("/f");
    ASSERT_NE(link_inode, 0u);
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        root->SymLink(u"l", u"another-target");
        EXPECT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();
        root->SymLink(u"f", u"x");
        EXPECT_EQ(root->ErrorCode(), 0x4000du);

        std::vector<std::string> by_view;
        {
            Own<i_dir::iterator> it(root->Iterate());
            for (; it && it->Succeeded(); it->Next()) by_view.push_back(Utf8(it->GetName()));
        }
        Processor::ScopedLock lock(d->DriverLock());
        std::unique_ptr<FileSystemDriver::IteratorObject> it(FileSys::GetDirectory(d, 0)->List());
        std::vector<std::string> by_id;
        for (;;) {
            const std::string name = Utf8(it->Name());
            by_id.push_back(name);
            if (name == "f") {
                EXPECT_EQ(it->RecordPosition(), file_inode);
                EXPECT_EQ(it->LinkTarget(), nullptr);
                EXPECT_EQ(it->DeviceMajor(), 0u);
                EXPECT_EQ(it->Kind(), 0u);
                EXPECT_FALSE(it->Hidden());
            }
            if (name == ".hidden") {
                EXPECT_TRUE(it->Hidden());
            }
            if (name == "l") {
                EXPECT_EQ(it->RecordPosition(), link_inode);
                EXPECT_EQ(Utf8(it->LinkTarget()), "another-target");
                EXPECT_EQ(it->Kind(), 5u);
            }
            try {
                it->Next();
            } catch (const Common::Error& e) {
                EXPECT_EQ(e.Code(), 0x40002u);
                break;
            }
        }
        EXPECT_EQ(by_id, by_view);
        for (const char* name : {".hidden", "f", "l"})
            EXPECT_NE(std::find(by_id.begin(), by_id.end(), name), by_id.end()) << name;
    }
    auto fsck = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(inode_of("/l"), link_inode) << "the same link, not a new one";
    const std::string st = RunTool({"debugfs", "-R", "stat /l", image}).out;
    EXPECT_NE(st.find("Fast link dest: \"another-target\""), std::string::npos) << st;
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /f", image}).out, "file");
}

// A long write through a volume that stays open holds at most the drivers'
// cache budget of changes in memory: what lies beyond it has already gone
// to the disk, so debugfs reads most of the file from the image while the
// driver still has it open (before, nothing reached the disk until the
// driver was closed, and a file larger than the memory could not be
// written at all), and e2fsck finds that early image sound. After the
// close the whole file is there.
TEST(Ext2FileIntegration, ALongWriteGoesOutBeforeTheVolumeIsClosed) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "e2fsck", "debugfs"})) return;
    TestSupport::TempDir tmp;
    const std::string image = tmp.File("vol.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 64 << 20));
    auto r = RunTool({"mkfs.ext2", "-q", "-F", "-b", "4096", image});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string data = TestSupport::RandomBytes(24 << 20, 17);
    const size_t chunk = 64 << 10;
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        Own<rio_file> f(root->CreateFile(u"big", false, nullptr));
        ASSERT_TRUE(f);
        for (size_t at = 0; at < data.size(); at += chunk) {
            uint32_t n = 0;
            f->Write(data.data() + at, uint32_t(chunk), n);
            ASSERT_EQ(n, chunk) << std::hex << f->ErrorCode();
        }
        // Still open: the image already holds all but the last 4 MiB.
        const std::string early = RunTool({"debugfs", "-R", "cat /big", image}).out;
        EXPECT_GE(early.size(), data.size() - (4 << 20) - chunk);
        EXPECT_TRUE(early == data.substr(0, early.size())) << "the early part differs";
        // And what is there agrees with itself: the write-backs come
        // between two blocks of the file, its inode stored first.
        auto midway = RunTool({"e2fsck", "-fn", image});
        EXPECT_EQ(midway.status, 0) << midway.out;
    }
    auto fsck = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_TRUE(RunTool({"debugfs", "-R", "cat /big", image}).out == data);
}

// New entries take their parent's owner and group and the default
// permissions, 0640 for files and 0750 for folders (links 0777).
TEST_P(Ext2DriverIntegration, NewEntriesTakeTheParentsOwner) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root to give the source folder an owner";
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        Own<rio_dir> sub(static_cast<rio_dir*>(root->OpenDirectory(u"sub")));
        ASSERT_TRUE(sub);
        Own<rio_file> f(sub->CreateFile(u"file", false, nullptr));
        ASSERT_TRUE(f && f->Succeeded());
        f.reset();
        sub->MakeDirectory(u"folder", nullptr);
        sub->SymLink(u"link", u"file");
        ASSERT_TRUE(sub->Succeeded()) << std::hex << sub->ErrorCode();
    }
    EXPECT_EQ(Fsck(), "");
    const struct {
        const char* path;
        const char* mode;
    } cases[] = {
        {"/sub/file", "Mode:  0640"}, {"/sub/folder", "Mode:  0750"}, {"/sub/link", "Mode:  0777"}};
    for (const auto& c : cases) {
        const std::string st = Stat(image_, c.path);
        EXPECT_NE(st.find(c.mode), std::string::npos) << st;
        EXPECT_NE(st.find("User:  1234   Group:   567"), std::string::npos) << st;
    }
}

// An inode whose bitmap bit was lost while its file lives on is never
// taken for a new file: the creation fails with 0x4000d and nothing is
// written to the volume.
TEST_P(Ext2DriverIntegration, LiveInodeWithAClearBitIsNotReused) {
    const std::string inode = Stat(image_, "<12>");
    ASSERT_NE(inode.find("Links: 1"), std::string::npos) << inode;
    const std::string content = RunTool({"debugfs", "-R", "cat <12>", image_}).out;
    // Bitmap bit cleared, and both counts raised to agree with it.
    const std::string stats = RunTool({"debugfs", "-R", "stats", image_}).out;
    const auto total_at = stats.find("Free inodes:");
    const auto group_at = stats.find(" free inodes,", stats.find("Group  0:"));
    ASSERT_TRUE(total_at != std::string::npos && group_at != std::string::npos) << stats;
    const uint64_t total = std::stoull(stats.substr(total_at + 12));
    const uint64_t group = std::stoull(stats.substr(stats.rfind(',', group_at) + 1));
    for (const std::string& command :
         {std::string("freei <12>"), "set_bg 0 free_inodes_count " + std::to_string(group + 1),
          "ssv free_inodes_count " + std::to_string(total + 1)})
        ASSERT_EQ(RunTool({"debugfs", "-w", "-R", command, image_}).status, 0) << command;
    ASSERT_NE(Fsck().find("Inode bitmap differences:  +12"), std::string::npos) << Fsck();
    const std::string before = ReadLocal(image_);
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        Own<rio_file> f(root->CreateFile(u"newfile", false, nullptr));
        EXPECT_FALSE(f);
        EXPECT_EQ(root->ErrorCode(), 0x4000du);
    }
    EXPECT_TRUE(ReadLocal(image_) == before) << "the volume was written after a failed check";
    EXPECT_EQ(Stat(image_, "<12>"), inode);
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat <12>", image_}).out, content);
}

// Removing inodes: a fast link that has an attribute block keeps its
// target in the block pointers, which must never be freed as blocks; an
// inode that still counts sectors once its blocks are gone is damage, and
// nothing is written.
TEST_P(Ext2DriverIntegration, RemovalsFreeOnlyTheInodesOwnBlocks) {
    const std::string value(300, 'v');  // too large for the inode record
    for (const std::string& command :
         {std::string("symlink /eal a"), "ea_set /eal user.big " + value})
        ASSERT_EQ(RunTool({"debugfs", "-w", "-R", command, image_}).status, 0) << command;
    ASSERT_NE(Stat(image_, "/eal").find("File ACL: "), std::string::npos);
    ASSERT_EQ(Fsck(), "");
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        root->RemoveFile(u"eal");
        EXPECT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();
    }
    EXPECT_EQ(Fsck(), "");
    EXPECT_NE(RunTool({"debugfs", "-R", "stat /eal", image_}).err.find("File not found"),
              std::string::npos);
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /sub/deep/file", image_}).out,
              ReadLocal(tree_ + "/sub/deep/file"));

    // The empty file "b" counting seven sectors it does not have.
    ASSERT_EQ(RunTool({"debugfs", "-w", "-R", "sif /b blocks 7", image_}).status, 0);
    const std::string before = ReadLocal(image_);
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        Own<rio_dir> root(d->RootDirectory());
        root->RemoveFile(u"b");
        EXPECT_EQ(root->ErrorCode(), 0x4000du);
    }
    EXPECT_TRUE(ReadLocal(image_) == before) << "the volume was written after a failed check";
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ext2DriverIntegration,
                         ::testing::Values(Layout{"mkfs.ext2", 1024, 128},
                                           Layout{"mkfs.ext3", 4096, 256},
                                           Layout{"mkfs.ext2", 2048, 256}),
                         [](const auto& info) {
                             return std::string(info.param.mkfs + 5) + "_b" +
                                    std::to_string(info.param.block);
                         });

}  // namespace
