// Backup pieces of inodes of volumes made by mkfs.ext2 -d: the kinds in
// order, the data rebuilt from plain and sparse records equal to the
// source, holes kept as holes, and the POSIX record's fields.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "fdisk/ver2/image_file_disk.h"
#include "file/file_backup.h"
#include "file/filesys/backup_objects.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/ext2/ext2_driver.h"
#include "file/filesys/ext2/ext2_objects.h"
#include "file/tests/backup_test_util.h"
#include "processor/byte_order.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using TestSupport::RunTool;

// The tests here turn inodes of an ext2 image into backup pieces and check them, then restore such
// pieces elsewhere. Drain empties one backup object into this struct, rebuilding the contents from
// plain and sparse pieces alike, so that a test can compare them with the source. The later tests
// go one layer up: BackupOf collects the elements of an entry, and restore_entry replays them into
// a local folder or back into the volume. Each image is made from a local tree, which must be
// complete and closed before mkfs.ext2 copies it.
struct Pieces {
    std::vector<int32_t> kinds;
    std::string data;                  // rebuilt contents
    // Keeps its start value if no final record came, which no offset in these tests equals.
    uint64_t sparse_end = UINT64_MAX;  // the final record's offset
    // Counts records that carry data; the empty final record is left out.
    uint32_t data_records = 0;
    std::vector<uint8_t> attributes, times, posix;
};

// Reads until the kind turns 0. The guard ends the loop after 100000 rounds, so an object that
// never finishes fails a check instead of hanging the test.
Pieces Drain(FileSystemDriver::BackupObject* b) {
    Pieces p;
    std::vector<uint8_t> buffer;
    for (int guard = 0; b->kind != 0 && guard < 100000; ++guard) {
        // Kind and size describe the piece about to be read, so the kind is saved before Read can
        // move the object on to the next one.
        const int32_t kind = b->kind;
        buffer.assign(b->size + 4096, 0);
        const uint32_t n = b->Read(buffer.data());
        // A read of 0 bytes delivered no piece, so its kind is not recorded.
        if (n == 0) continue;
        // Neighbouring pieces of one kind count once, so the expected lists do not depend on how
        // many reads the data took.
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
            // A sparse record has a 20-byte header, an 8-byte offset and then the data. The size
            // at byte 8 includes the offset: 1000 bytes of data have size 1008 there and make a
            // piece of 1028 bytes.
            case 2: {
                EXPECT_EQ(GetLe32(d), 9u);
                const uint64_t bytes = GetLe64(d + 8) - 8;
                const uint64_t offset = GetLe64(d + 20);
                EXPECT_EQ(n, 28 + bytes);
                // A record without data closes the list, and its offset is the file size. This is
                // the one place where a hole at the end of the file shows.
                if (bytes == 0) {
                    p.sparse_end = offset;
                    break;
                }
                ++p.data_records;
                // Zeros fill the gap before a record. With 1024 bytes present, 1000 bytes at
                // offset 2048 grow the string to 3048 and leave 1024 to 2047 zero.
                if (p.data.size() < offset + bytes) p.data.resize(offset + bytes, '\0');
                p.data.replace(offset, bytes, reinterpret_cast<const char*>(d + 28), bytes);
                break;
            }
        }
    }
    return p;
}

// The low bit is set in each byte, so none is zero and no block of this data can pass for a hole.
// A fixed seed gives the same bytes on every run.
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
    // The head fills one block exactly, while the tail ends inside its block, so the file size
    // must come from the inode and not from the block count.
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
    // Done after the streams have closed, so their buffered bytes are already in the file. It
    // grows from 1024 to 5000 bytes, and the added part is never written.
    ASSERT_EQ(::truncate((tree + "/tailhole").c_str(), 5000), 0);
    ASSERT_EQ(::symlink("ab", (tree + "/link").c_str()), 0);
    // A target of 120 characters does not fit in the inode, as "ab" does, so it is stored in a
    // block and read by another path.
    ASSERT_EQ(::symlink(std::string(120, 'L').c_str(), (tree + "/slow").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0604), 0);
    // Making device nodes and giving files to other owners needs root, so those checks are made
    // only then.
    const bool root = TestSupport::IsRoot();
    if (root) {
        ASSERT_EQ(::mknod((tree + "/dev").c_str(), S_IFCHR | 0600, makedev(4, 1)), 0);
        // The owner does not fit in 16 bits: ext2 keeps the upper half in a separate field, and a
        // reader that misses it would report 2.
        ASSERT_EQ(::lchown((tree + "/plain").c_str(), 0x10002, 7), 0);
    }
    const std::string image = dir.File("vol.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    auto r = RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", tree, image});
    ASSERT_EQ(r.status, 0) << r.err;

    Fdisk::ImageFileDisk disk(image, 512);
    ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_TRUE(d);
    // Not used by name again, but held while the plain pointers d and top are in use.
    std::unique_ptr<rio_dir> keep(d->RootDirectory());
    FileSystemDriver::DirectoryObject* top = FileSys::GetDirectory(d, 0);
    ASSERT_TRUE(top);
    // Regular files are backed up through their file object. The backup object is declared second
    // and so is destroyed before the file it came from.
    auto file = [&](const char16_t* name) {
        std::unique_ptr<FileSystemDriver::FileObject> f(top->OpenFile(name));
        std::unique_ptr<FileSystemDriver::BackupObject> b(f->CreateBackupObject(0));
        return Drain(b.get());
    };
    // Other entries are backed up through the folder. A null name passes a null iterator, which
    // stands for the folder itself.
    auto entry = [&](const char16_t* name) {
        std::unique_ptr<FileSystemDriver::IteratorObject> it(name ? top->Find(name) : nullptr);
        std::unique_ptr<FileSystemDriver::BackupObject> b(top->CreateBackupObject(it.get(), 0));
        return Drain(b.get());
    };

    const Pieces p = file(u"plain");
    // A file without holes comes as plain data (4); one with holes, or an empty one, comes as
    // sparse records (2).
    EXPECT_EQ(p.kinds, (std::vector<int32_t>{1, 5, 4, 6}));
    EXPECT_EQ(p.data, plain);
    // The common part of the POSIX record is 20 bytes: length at 0, kind at 4, owner at 8, group
    // at 12, mode at 16. Links and devices append more.
    ASSERT_EQ(p.posix.size(), 20u);
    // The kinds checked in this test are 0 for a regular file, 1 for a character device, 3 for a
    // fifo, 5 for a link and 128 for a folder.
    EXPECT_EQ(GetLe32(&p.posix[4]), 0u);
    EXPECT_EQ(GetLe32(&p.posix[16]), 0644u);
    if (root) {
        EXPECT_EQ(GetLe32(&p.posix[8]), 0x10002u);
        EXPECT_EQ(GetLe32(&p.posix[12]), 7u);
    }
    struct stat st {};
    ASSERT_EQ(::stat((tree + "/plain").c_str(), &st), 0);
    // The first time is the modification time in milliseconds, built from whole seconds, so the
    // fraction the local file system may keep is left out.
    EXPECT_EQ(GetLe64(&p.times[0]), uint64_t(st.st_mtime) * 1000);

    const Pieces e = file(u"empty");
    // With no data at all, the only record is the final one, at offset 0.
    EXPECT_EQ(e.kinds, (std::vector<int32_t>{1, 5, 2, 6}));
    EXPECT_EQ(e.sparse_end, 0u);
    EXPECT_EQ(e.data_records, 0u);

    const Pieces h = file(u"holes");
    EXPECT_EQ(h.kinds, (std::vector<int32_t>{1, 5, 2, 6}));
    // One record for each run of data, blocks 0 and 2; the hole between them gets none.
    EXPECT_EQ(h.data_records, 2u);
    EXPECT_EQ(h.sparse_end, 2048u + tail.size());
    EXPECT_EQ(h.data, head + std::string(1024, '\0') + tail);

    const Pieces t = file(u"tailhole");
    // The contents stop at 1024 because no record covers the hole at the end; only the final
    // offset tells the size of 5000.
    EXPECT_EQ(t.data, head);
    EXPECT_EQ(t.sparse_end, 5000u);

    const Pieces f = entry(u"folder");
    EXPECT_EQ(f.kinds, (std::vector<int32_t>{1, 5, 6}));
    EXPECT_EQ(GetLe32(f.attributes.data()), 0x10u);
    EXPECT_EQ(GetLe32(&f.posix[4]), 128u);
    EXPECT_EQ(GetLe32(&f.posix[16]), 0710u);
    EXPECT_EQ(GetLe32(&entry(nullptr).posix[4]), 128u);

    const Pieces l = entry(u"link");
    // A link adds a 16-bit length in characters at byte 20 and the target in UTF-16 from byte 22.
    // For "ab" that is 22 + 4, and two more bytes bring it to 28, the length stored at byte 0.
    ASSERT_EQ(l.posix.size(), 24u + 4);
    EXPECT_EQ(GetLe32(&l.posix[0]), 28u);
    EXPECT_EQ(GetLe32(&l.posix[4]), 5u);
    EXPECT_EQ(GetLe16(&l.posix[20]), 2u);
    EXPECT_EQ(GetLe16(&l.posix[22]), u'a');
    EXPECT_EQ(GetLe16(&l.posix[24]), u'b');
    const Pieces s = entry(u"slow");
    // The 120 characters take 240 bytes, while the length field still says 120.
    EXPECT_EQ(s.posix.size(), 24u + 240);
    EXPECT_EQ(GetLe16(&s.posix[20]), 120u);

    EXPECT_EQ(GetLe32(&entry(u"fifo").posix[4]), 3u);
    if (root) {
        const Pieces v = entry(u"dev");
        // A device adds its major and minor numbers, 4 bytes each, to the common 20.
        ASSERT_EQ(v.posix.size(), 28u);
        EXPECT_EQ(GetLe32(&v.posix[4]), 1u);
        EXPECT_EQ(GetLe32(&v.posix[20]), 4u);
        EXPECT_EQ(GetLe32(&v.posix[24]), 1u);
    }
    // A regular file goes through its file object.
    std::unique_ptr<FileSystemDriver::IteratorObject> it(top->Find(u"plain"));
    try {
        // The call is expected to throw; the delete only matters if it returns an object after
        // all.
        delete top->CreateBackupObject(it.get(), 0);
        ADD_FAILURE() << "a regular file backed up through the folder";
    } catch (const Common::Error& err) {
        EXPECT_EQ(err.Code(), 0x4000eu);
    }
}

}  // namespace

namespace {

using filetest::Elements;

// Takes any folder of the file layer, so the ext2 view and the local source tree go through the
// same code and their elements can be compared.
Elements BackupOf(i_dir* dir, const char16_t* name) {
    filetest::RecordingWriter w;
    backup_context context;
    context.writer = &w;
    std::unique_ptr<i_dir::iterator> it(dir->FindEntry(name));
    EXPECT_TRUE(it && it->Succeeded());
    // After a failed lookup the result is empty, which the callers catch with an assertion.
    if (!it) return {};
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    Common::Error e = backup_entry(dir, id.get(), context);
    EXPECT_FALSE(e.Failed()) << std::hex << e.Code();
    return w.elements;
}

std::string ReadLocal(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Elements of the driver's view restored by the landed restore into a
// local folder give the source tree again, and carry what the landed
// backup of the source tree carries.
TEST(Ext2BackupIntegration, RestoredByTheFileLayer) {
    if (!TestSupport::RequireTools({"mkfs.ext2"})) return;
    TestSupport::TempDir dir;
    const std::string tree = dir.File("tree");
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/folder").c_str(), 0710);
    // 50000 bytes take 49 blocks of 1024, more than the 12 an inode addresses directly, so an
    // indirect block is read too.
    std::ofstream(tree + "/plain", std::ios::binary) << Random(50000, 5);
    std::ofstream(tree + "/empty", std::ios::binary);
    {
        std::fstream f(tree + "/holes", std::ios::binary | std::ios::out | std::ios::trunc);
        f << Random(3000, 6);
        // Offset 1 MiB is block 1024, past the 12 direct and 256 single indirect blocks, so the
        // second part is found through the double indirect block.
        f.seekp(1 << 20);
        f << Random(3000, 7);
    }
    ::chmod((tree + "/plain").c_str(), 0600);
    ASSERT_EQ(::symlink("plain", (tree + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(std::string(150, 'q').c_str(), (tree + "/slow").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0640), 0);
    const bool root = TestSupport::IsRoot();
    if (root) {
        ASSERT_EQ(::mknod((tree + "/dev").c_str(), S_IFBLK | 0600, makedev(8, 3)), 0);
    }
    const std::string image = dir.File("vol.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    auto r = RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", tree, image});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string out = dir.File("out");
    ::mkdir(out.c_str(), 0755);
    posix_dir target(out);
    posix_dir source(tree);
    Fdisk::ImageFileDisk disk(image, 512);
    ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_TRUE(d);
    std::unique_ptr<rio_dir> view(d->RootDirectory());
    std::vector<const char16_t*> names = {u"folder", u"plain", u"empty", u"holes",
                                          u"link",   u"slow",  u"fifo"};
    if (root) names.push_back(u"dev");
    for (const char16_t* name : names) {
        std::string narrow;
        // Dropping the upper byte is enough because the names are plain ASCII.
        for (const char16_t* p = name; *p; ++p) narrow += char(*p);
        const Elements ours = BackupOf(view.get(), name);
        const Elements theirs = BackupOf(&source, name);
        ASSERT_FALSE(ours.empty()) << narrow;
        // The POSIX element: same kind, owner, group, permissions, device
        // numbers and link target.
        auto posix = [](const Elements& e) {
            for (const auto& x : e)
                if (x.kind == 6) return x.bytes;
            // An entry without a POSIX element gives an empty string, which the length checks
            // below reject before any field is read.
            return std::string();
        };
        const std::string a = posix(ours), b = posix(theirs);
        ASSERT_GE(a.size(), 20u) << narrow;
        ASSERT_GE(b.size(), 20u) << narrow;
        EXPECT_EQ(a.substr(0, 16), b.substr(0, 16)) << narrow;
        // Only the 12 permission bits are compared, so the two sides may differ in whether they
        // store the file type here.
        EXPECT_EQ(filetest::Read32(a, 16) & 0xFFF, filetest::Read32(b, 16) & 0xFFF) << narrow;
        EXPECT_EQ(a.substr(20), b.substr(20)) << narrow;

        filetest::ListReader reader(ours);
        restore_context context;
        context.reader = &reader;
        Common::Error e = restore_entry(&target, name, context);
        EXPECT_FALSE(e.Failed()) << narrow << " " << std::hex << e.Code();
        struct stat s1 {
        }, s2{};
        // lstat looks at a link itself; stat would follow it and compare whatever it points to.
        ASSERT_EQ(::lstat((tree + "/" + narrow).c_str(), &s1), 0);
        ASSERT_EQ(::lstat((out + "/" + narrow).c_str(), &s2), 0) << narrow;
        EXPECT_EQ(s1.st_mode, s2.st_mode) << narrow;
        EXPECT_EQ(s1.st_size, s2.st_size) << narrow;
        EXPECT_EQ(s1.st_rdev, s2.st_rdev) << narrow;
        // The block check below allows 8 units of 512 bytes more than the source. Filling the hole
        // of nearly 1 MiB in "holes" would cost about 2000.
        if (S_ISREG(s1.st_mode)) {
            EXPECT_EQ(ReadLocal(out + "/" + narrow), ReadLocal(tree + "/" + narrow)) << narrow;
            // Holes stay holes.
            EXPECT_LE(s2.st_blocks, s1.st_blocks + 8) << narrow;
        }
        if (S_ISLNK(s1.st_mode)) {
            // readlink adds no terminator. The buffers start as zeros and at most 299 of 300 bytes
            // are filled, so both strings end properly.
            char t1[300] = {}, t2[300] = {};
            ASSERT_GT(::readlink((tree + "/" + narrow).c_str(), t1, 299), 0);
            ASSERT_GT(::readlink((out + "/" + narrow).c_str(), t2, 299), 0);
            EXPECT_STREQ(t1, t2);
        }
    }
}

// The ext2 driver restores nothing itself: "RSTR" to its view answers
// 0x4000e before the archive's first stream is asked for and before the
// volume is touched, and the file layer's own restore then recreates the
// file through the view, which e2fsck and debugfs accept.
TEST(Ext2BackupIntegration, RestoreIsLeftToTheFileLayer) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "e2fsck", "debugfs"})) return;
    TestSupport::TempDir dir;
    const std::string tree = dir.File("tree");
    ::mkdir(tree.c_str(), 0755);
    const std::string data = Random(70000, 9);
    std::ofstream(tree + "/source", std::ios::binary) << data;
    // An old modification time, which the restored copy must carry too
    // (its data are written first, its times after them).
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    // Sets access and modification time alike. The value lies far from the time of the run, so a
    // write that stamped the file anew would be noticed.
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree + "/source").c_str(), old_times, 0), 0);
    const std::string image = dir.File("vol.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    auto r = RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", tree, image});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string before = ReadLocal(image);

    // Counts each request for an element and passes it on, so the test can tell a refusal made at
    // once from one made after part of the archive was used up.
    struct CountingReader : filetest::ListReader {
        using ListReader::ListReader;
        int asked = 0;
        i_file* NextElement(uint8_t& kind) override {
            ++asked;
            return ListReader::NextElement(kind);
        }
    };
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        std::unique_ptr<rio_dir> view(d->RootDirectory());
        // The elements come from the volume itself; the copy goes back into it under another name.
        const Elements pieces = BackupOf(view.get(), u"source");
        ASSERT_FALSE(pieces.empty());
        CountingReader reader(pieces);
        RestoreEntryMessage m;
        m.context.reader = &reader;
        m.name = u"copy";
        view->Control(&m);
        EXPECT_EQ(view->ErrorCode(), 0x4000eu);
        EXPECT_EQ(reader.asked, 0) << "no stream taken before the refusal";
        EXPECT_EQ(ReadLocal(image), before) << "the refusal wrote nothing";

        // A new reader starts at the first element with its own count at 0.
        CountingReader again(pieces);
        restore_context context;
        context.reader = &again;
        Common::Error e = restore_entry(view.get(), u"copy", context);
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code();
        EXPECT_GT(again.asked, 0);
    }
    // Run after the view and the disk have gone out of scope, so the image holds the finished
    // state.
    auto fsck = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /copy", image}).out, data);
    const std::string stat = RunTool({"debugfs", "-R", "stat /copy", image}).out;
    // debugfs prints the time in hex: 0x3b9aca00 is 1000000000, the time set on the source.
    EXPECT_NE(stat.find("mtime: 0x3b9aca00"), std::string::npos) << stat;
}

}  // namespace
