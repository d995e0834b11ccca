// Trees copied into new volumes by mkfs.ext2/mkfs.ext3 -d, read back
// through the driver's POSIX view: names, order, kinds, modes, owners,
// link targets and every file's bytes must be those of the source tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ext2/directory.h"
#include "file/filesys/ext2/ext2_driver.h"
#include "file/native_name.h"
#include "processor/byte_order.h"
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

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(g());
    return s;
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
        WriteLocal(tree_ + "/C", Random(300000, 1));
        WriteLocal(tree_ + "/.hidden", "h");
        WriteLocal(tree_ +
                       "/gr\xc3\xbc\xc3\x9f"
                       "e",
                   "umlaut");
        WriteLocal(tree_ + "/sub/deep/file", Random(5000, 2));
        WriteLocal(tree_ + "/" + std::string(255, 'n'), "long");
        {
            // Holes at the start and between two written stretches.
            std::fstream f(tree_ + "/sparse", std::ios::binary | std::ios::out | std::ios::trunc);
            f.seekp(3 << 20);
            f << Random(10000, 3);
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
    if (image_.empty()) return;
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
    if (image_.empty()) return;
    const std::string more = Random(70000, 9);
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
        f.reset();
        // Entry changes are not made by this driver: refused, nothing
        // written for them.
        root->MakeDirectory(u"new", nullptr);
        EXPECT_TRUE(root->Failed());
        root.reset();
    }
    EXPECT_EQ(Fsck(), "");
    auto r = RunTool({"debugfs", "-R", "cat /b", image_});
    EXPECT_EQ(r.out, more);
    auto l = RunTool({"debugfs", "-R", "ls /", image_});
    EXPECT_EQ(l.out.find("new"), std::string::npos);
}

// A damaged record length in the root directory: the listing fails with a
// clear error and the volume is not written.
TEST_P(Ext2DriverIntegration, DamagedDirectoryRecordsRefused) {
    if (image_.empty()) return;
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

INSTANTIATE_TEST_SUITE_P(Layouts, Ext2DriverIntegration,
                         ::testing::Values(Layout{"mkfs.ext2", 1024, 128},
                                           Layout{"mkfs.ext3", 4096, 256},
                                           Layout{"mkfs.ext2", 2048, 256}),
                         [](const auto& info) {
                             return std::string(info.param.mkfs + 5) + "_b" +
                                    std::to_string(info.param.block);
                         });

}  // namespace
