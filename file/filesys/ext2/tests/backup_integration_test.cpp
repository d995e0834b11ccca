// Backup pieces of inodes of volumes made by mkfs.ext2 -d: the kinds in
// order, the data rebuilt from plain and sparse records equal to the
// source, holes kept as holes, and the POSIX record's fields.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/backup_objects.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/ext2/ext2_driver.h"
#include "file/filesys/ext2/ext2_objects.h"
#include "processor/byte_order.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using TestSupport::RunTool;

struct Pieces {
    std::vector<int32_t> kinds;
    std::string data;                  // rebuilt contents
    uint64_t sparse_end = UINT64_MAX;  // the final record's offset
    uint32_t data_records = 0;
    std::vector<uint8_t> attributes, times, posix;
};

Pieces Drain(FileSystemDriver::BackupObject* b) {
    Pieces p;
    std::vector<uint8_t> buffer;
    for (int guard = 0; b->kind != 0 && guard < 100000; ++guard) {
        const int32_t kind = b->kind;
        buffer.assign(b->size + 4096, 0);
        const uint32_t n = b->Read(buffer.data());
        if (n == 0) continue;
        if (p.kinds.empty() || p.kinds.back() != kind) p.kinds.push_back(kind);
        const uint8_t* d = buffer.data();
        switch (kind) {
            case 1:
                p.attributes.assign(d, d + n);
                break;
            case 5:
                p.times.assign(d, d + n);
                break;
            case 6:
                p.posix.assign(d, d + n);
                break;
            case 4:
                p.data.append(reinterpret_cast<const char*>(d), n);
                break;
            case 2: {
                EXPECT_EQ(GetLe32(d), 9u);
                const uint64_t bytes = GetLe64(d + 8) - 8;
                const uint64_t offset = GetLe64(d + 20);
                EXPECT_EQ(n, 28 + bytes);
                if (bytes == 0) {
                    p.sparse_end = offset;
                    break;
                }
                ++p.data_records;
                if (p.data.size() < offset + bytes) p.data.resize(offset + bytes, '\0');
                p.data.replace(offset, bytes, reinterpret_cast<const char*>(d + 28), bytes);
                break;
            }
        }
    }
    return p;
}

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(g() | 1);
    return s;
}

TEST(Ext2BackupIntegration, PiecesOfEveryKind) {
    if (!TestSupport::RequireTools({"mkfs.ext2"})) return;
    TestSupport::TempDir dir;
    const std::string tree = dir.File("tree");
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/folder").c_str(), 0710);
    const std::string plain = Random(3 * 1024, 1);
    std::ofstream(tree + "/plain", std::ios::binary) << plain;
    std::ofstream(tree + "/empty", std::ios::binary);
    const std::string head = Random(1024, 2), tail = Random(1000, 3);
    {
        // Block 1 a hole; the last block a hole too in "tailhole".
        std::fstream f(tree + "/holes", std::ios::binary | std::ios::out | std::ios::trunc);
        f << head;
        f.seekp(2048);
        f << tail;
        std::fstream g(tree + "/tailhole", std::ios::binary | std::ios::out | std::ios::trunc);
        g << head;
    }
    ASSERT_EQ(::truncate((tree + "/tailhole").c_str(), 5000), 0);
    ASSERT_EQ(::symlink("ab", (tree + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(std::string(120, 'L').c_str(), (tree + "/slow").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0604), 0);
    const bool root = TestSupport::IsRoot();
    if (root) {
        ASSERT_EQ(::mknod((tree + "/dev").c_str(), S_IFCHR | 0600, makedev(4, 1)), 0);
        ASSERT_EQ(::lchown((tree + "/plain").c_str(), 0x10002, 7), 0);
    }
    const std::string image = dir.File("vol.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    auto r = RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", tree, image});
    ASSERT_EQ(r.status, 0) << r.err;

    Fdisk::ImageFileDisk disk(image, 512);
    ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_TRUE(d);
    std::unique_ptr<rio_dir> keep(d->RootDirectory());
    FileSystemDriver::DirectoryObject* top = FileSys::GetDirectory(d, 0);
    ASSERT_TRUE(top);
    auto file = [&](const char16_t* name) {
        std::unique_ptr<FileSystemDriver::FileObject> f(top->OpenFile(name));
        std::unique_ptr<FileSystemDriver::BackupObject> b(f->CreateBackupObject(0));
        return Drain(b.get());
    };
    auto entry = [&](const char16_t* name) {
        std::unique_ptr<FileSystemDriver::IteratorObject> it(name ? top->Find(name) : nullptr);
        std::unique_ptr<FileSystemDriver::BackupObject> b(top->CreateBackupObject(it.get(), 0));
        return Drain(b.get());
    };

    const Pieces p = file(u"plain");
    EXPECT_EQ(p.kinds, (std::vector<int32_t>{1, 5, 4, 6}));
    EXPECT_EQ(p.data, plain);
    ASSERT_EQ(p.posix.size(), 20u);
    EXPECT_EQ(GetLe32(&p.posix[4]), 0u);
    EXPECT_EQ(GetLe32(&p.posix[16]), 0644u);
    if (root) {
        EXPECT_EQ(GetLe32(&p.posix[8]), 0x10002u);
        EXPECT_EQ(GetLe32(&p.posix[12]), 7u);
    }
    struct stat st {};
    ASSERT_EQ(::stat((tree + "/plain").c_str(), &st), 0);
    EXPECT_EQ(GetLe64(&p.times[0]), uint64_t(st.st_mtime) * 1000);

    const Pieces e = file(u"empty");
    EXPECT_EQ(e.kinds, (std::vector<int32_t>{1, 5, 2, 6}));
    EXPECT_EQ(e.sparse_end, 0u);
    EXPECT_EQ(e.data_records, 0u);

    const Pieces h = file(u"holes");
    EXPECT_EQ(h.kinds, (std::vector<int32_t>{1, 5, 2, 6}));
    EXPECT_EQ(h.data_records, 2u);
    EXPECT_EQ(h.sparse_end, 2048u + tail.size());
    EXPECT_EQ(h.data, head + std::string(1024, '\0') + tail);

    const Pieces t = file(u"tailhole");
    EXPECT_EQ(t.data, head);
    EXPECT_EQ(t.sparse_end, 5000u);

    const Pieces f = entry(u"folder");
    EXPECT_EQ(f.kinds, (std::vector<int32_t>{1, 5, 6}));
    EXPECT_EQ(GetLe32(f.attributes.data()), 0x10u);
    EXPECT_EQ(GetLe32(&f.posix[4]), 128u);
    EXPECT_EQ(GetLe32(&f.posix[16]), 0710u);
    EXPECT_EQ(GetLe32(&entry(nullptr).posix[4]), 128u);

    const Pieces l = entry(u"link");
    ASSERT_EQ(l.posix.size(), 24u + 4);
    EXPECT_EQ(GetLe32(&l.posix[0]), 28u);
    EXPECT_EQ(GetLe32(&l.posix[4]), 5u);
    EXPECT_EQ(GetLe16(&l.posix[20]), 2u);
    EXPECT_EQ(GetLe16(&l.posix[22]), u'a');
    EXPECT_EQ(GetLe16(&l.posix[24]), u'b');
    const Pieces s = entry(u"slow");
    EXPECT_EQ(s.posix.size(), 24u + 240);
    EXPECT_EQ(GetLe16(&s.posix[20]), 120u);

    EXPECT_EQ(GetLe32(&entry(u"fifo").posix[4]), 3u);
    if (root) {
        const Pieces v = entry(u"dev");
        ASSERT_EQ(v.posix.size(), 28u);
        EXPECT_EQ(GetLe32(&v.posix[4]), 1u);
        EXPECT_EQ(GetLe32(&v.posix[20]), 4u);
        EXPECT_EQ(GetLe32(&v.posix[24]), 1u);
    }
    // A regular file goes through its file object.
    std::unique_ptr<FileSystemDriver::IteratorObject> it(top->Find(u"plain"));
    try {
        delete top->CreateBackupObject(it.get(), 0);
        ADD_FAILURE() << "a regular file backed up through the folder";
    } catch (const Common::Error& err) {
        EXPECT_EQ(err.Code(), 0x4000eu);
    }
}

}  // namespace
