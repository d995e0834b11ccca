// Trees made with mtools, read through the Windows view of the driver: the
// listing and every file's bytes must be what mdir and mtype show.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "fat_image.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/fat/fat_directory.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/windows_view.h"
#include "file/tests/backup_test_util.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

// Fills FAT images with mkfs.fat and mtools, opens them through the driver, and holds what the
// driver or its Windows view shows against the tools' output or the image's bytes. Tree makes and
// fills an image; Walk and ReadAll turn a view into a map of paths and contents. Most tests take a
// reference with AddRefDriver and keep views, iterators and locks in an inner block, so that these
// are gone before ReleaseDriver. The tools' changes come before the image is opened, and the final
// checks on the image come after the release.
template <class T>
using Own = std::unique_ptr<T>;

// A null pointer gives an empty string, and each unit of 0x80 or above becomes '?', so only ASCII
// names can be told apart by the result.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += *s < 0x80 ? char(*s) : '?';
    return out;
}

// Stops at the first read that gives no bytes or fails, and returns what came before it. A failure
// is not reported, so callers compare the size or the content.
std::string ReadAll(i_file* f) {
    std::string out;
    std::vector<char> b(10000);
    for (;;) {
        uint32_t n = 0;
        f->Read(b.data(), uint32_t(b.size()), n);
        if (n == 0 || f->Failed()) return out;
        out.append(b.data(), n);
    }
}

// Every entry below dir as "::/path" (directories with a trailing "/"),
// with the files' bytes.
void Walk(rio_dir* dir, const std::string& path, std::map<std::string, std::string>& out) {
    Own<i_dir::iterator> it(dir->Iterate());
    // ASSERT_TRUE returns from the function and so needs a void one, which is why the result goes
    // into out. It ends only this level of the recursion.
    ASSERT_TRUE(it);
    for (; it->Succeeded(); it->Next()) {
        const std::string name = Narrow(it->GetName());
        if (it->GetType() == FileType::Directory) {
            out[path + name + "/"] = "";
            Own<rio_dir> sub(dir->OpenDirectory(it->GetName()));
            ASSERT_TRUE(sub) << name;
            Walk(sub.get(), path + name + "/", out);
        } else {
            Own<si_file> f(dir->OpenFile(it->GetName(), false));
            ASSERT_TRUE(f) << name;
            out[path + name] = ReadAll(f.get());
            // Catches a read that ended early, which ReadAll alone would not show.
            EXPECT_EQ(int64_t(out[path + name].size()), it->GetSize()) << name;
        }
    }
    // The loop also ends when the iterator fails, so the code has to be the one for the end of a
    // listing.
    EXPECT_EQ(it->ErrorCode(), 0x40002u);
}

struct Tree {
    TestSupport::TempDir tmp;
    std::string img = tmp.File("t.img");
    uint32_t sector_size;

    // kib is the size of the image in blocks of 1024 bytes, and -C makes mkfs.fat create the file.
    // The check is an EXPECT because ASSERT cannot return from a constructor.
    Tree(int width, uint32_t ss, uint32_t spc, uint64_t kib) : sector_size(ss) {
        auto r = TestSupport::RunTool({"mkfs.fat", "-C", "-F", std::to_string(width), "-S",
                                       std::to_string(ss), "-s", std::to_string(spc), img,
                                       std::to_string(kib)});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // Makes one level only, so a parent folder has to be made before its children.
    void Dir(const std::string& path) {
        EXPECT_EQ(TestSupport::RunTool({"mmd", "-i", img, "::/" + path}).status, 0) << path;
    }
    // Every call goes through the same host file, which is overwritten each time. The -o keeps
    // mcopy from asking when the target exists.
    void File(const std::string& path, const std::string& content) {
        std::string host = tmp.File("host");
        FatTest::WriteFile(host, std::vector<uint8_t>(content.begin(), content.end()));
        auto r = TestSupport::RunTool({"mcopy", "-o", "-i", img, host, "::/" + path});
        EXPECT_EQ(r.status, 0) << path << r.err;
    }
};

// Repeatable letters, the first two for seed 1 being 'n' (13) and 'u' (20). The step of 7 alone
// would repeat every 26 bytes; i / 89 shifts the pattern as it goes, so that data from a wrong
// offset is likely to show.
std::string Text(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (seed * 13 + i * 7 + i / 89) % 26);
    return s;
}

TEST(FatTreeIntegration, ListingAndContentsAgreeWithMtools) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mmd", "mdir", "mtype", "mattrib"}))
        return;
    struct Case {
        int width;
        // Bytes per sector and sectors per cluster, as mkfs.fat takes them.
        uint32_t ss, spc;
        uint64_t kib;
    } cases[] = {{12, 512, 1, 1440},
                 {16, 512, 4, 32768},
                 {16, 4096, 1, 65536},
                 {32, 512, 1, 65536},
                 {32, 512, 4, 524288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "FAT" << c.width << " sector " << c.ss);
        Tree t(c.width, c.ss, c.spc, c.kib);
        t.Dir("Long Directory Name");
        t.Dir("Long Directory Name/deeper level");
        t.Dir("Long Directory Name/deeper level/DEEPEST");
        t.File("README.TXT", Text(100, 1));
        // Three full clusters and 5 bytes, so the chain has four. With 4 sectors of 512 bytes per
        // cluster that is 6149 bytes.
        t.File("readme2.txt", Text(3 * c.ss * c.spc + 5, 2));
        // An empty file, which has no cluster chain to follow.
        t.File("a.b.c", Text(0, 3));
        t.File(".profile", Text(17, 4));
        t.File("a+b", Text(1, 5));
        // A long-name entry holds 13 characters: this name fills one exactly and the next, with
        // 14, needs a second.
        t.File("thirteen13.tx", Text(50, 6));
        t.File("fourteen14.txt", Text(51, 7));
        // Larger than 64 KiB, and more than ReadAll takes in one read.
        t.File("Long Directory Name/deeper level/DEEPEST/file in the depth.data", Text(70000, 8));
        // Twelve names of 16 to 27 characters with the same beginning, so their short names would
        // collide without a numbered tail. The one of 26 characters fills two long-name entries
        // exactly.
        for (int i = 0; i < 12; ++i)
            t.File("Long Directory Name/longfilename.txt" + std::string(i, 'x'), Text(10 + i, 9));
        ASSERT_EQ(TestSupport::RunTool({"mattrib", "-i", t.img, "+h", "::/a+b"}).status, 0);

        // With -/ and -b mdir prints one full path per line, folders with a trailing slash, which
        // is the form of Walk's keys. The -a includes the file just hidden.
        auto mdir = TestSupport::RunTool({"mdir", "-/", "-b", "-a", "-i", t.img, "::/"});
        ASSERT_EQ(mdir.status, 0) << mdir.err;
        std::set<std::string> want;
        for (size_t at = 0; at < mdir.out.size();) {
            size_t end = mdir.out.find('\n', at);
            if (end == std::string::npos) end = mdir.out.size();
            if (end > at) want.insert(mdir.out.substr(at, end - at));
            at = end + 1;
        }

        Fdisk::ImageFileDisk disk(t.img, c.ss);
        // The driver counts in the sectors of the disk: 65536 KiB with sectors of 4096 bytes are
        // 16384.
        FATDriver* d = FATDriver::TryCreate(&disk, 0, c.kib * 1024 / c.ss, nullptr);
        ASSERT_NE(d, nullptr);
        AddRefDriver(d);
        std::map<std::string, std::string> got;
        {
            Own<rio_dir> root(d->RootDirectory());
            ASSERT_TRUE(root);
            Walk(root.get(), "::/", got);
            // '+' is not allowed in a short name, so this entry is found by its long name. The
            // search ignores case, and the name comes back as it is stored.
            Own<i_dir::iterator> hidden(root->FindEntry(u"A+B"));
            ASSERT_TRUE(hidden && hidden->Succeeded());
            EXPECT_TRUE(hidden->IsHidden());
            EXPECT_EQ(Narrow(hidden->GetName()), "a+b");
        }
        ReleaseDriver(d);
        std::set<std::string> names;
        for (auto& [name, content] : got) names.insert(name);
        // Compared as sets, because Walk and mdir need not visit the tree in the same order.
        EXPECT_EQ(names, want);
        for (auto& [name, content] : got) {
            if (name.back() == '/') continue;
            auto mtype = TestSupport::RunTool({"mtype", "-i", t.img, name});
            ASSERT_EQ(mtype.status, 0) << name;
            EXPECT_EQ(content, mtype.out) << name;
        }
    }
}

// Damaged structures are refused with a clear error and nothing is
// written.
TEST(FatTreeIntegration, DamagedDirectoriesAndChainsAreRefused) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mmd"})) return;
    Tree t(16, 512, 1, 32768);
    t.Dir("SUB");
    t.File("SUB/INNER.TXT", Text(10, 1));
    t.File("BIG.TXT", Text(5000, 2));
    std::vector<uint8_t> img = FatTest::ReadFile(t.img);
    uint32_t sub = 0, big = 0;
    size_t big_entry = 0;
    {
        Fdisk::ImageFileDisk disk(t.img);
        std::unique_ptr<FATDriver> d(FATDriver::TryCreate(&disk, 0, img.size() / 512, nullptr));
        ASSERT_NE(d, nullptr);
        // On FAT16 the root directory has a fixed place, in the sectors just before the first data
        // sector.
        const size_t root = size_t(d->FirstDataSector() - d->RootDirectorySectors()) * 512;
        // Entries are 32 bytes long, and a first byte of zero marks the end of the directory.
        for (size_t at = root; img[at]; at += 32) {
            if (!std::memcmp(&img[at], "SUB        ", 11))
                sub = Processor::Bytes::GetLe16(&img[at + 26]);
            if (!std::memcmp(&img[at], "BIG     TXT", 11)) {
                big = Processor::Bytes::GetLe16(&img[at + 26]);
                big_entry = at;
            }
        }
        ASSERT_TRUE(sub && big);
        // "." of SUB names another cluster; BIG.TXT claims more than its
        // chain holds.
        const size_t dot = size_t(d->ClusterSector(sub)) * 512;
        // "." is the first entry in a folder's first cluster and should name that same cluster.
        Processor::Bytes::PutLe16(&img[dot + 26], uint16_t(sub + 1));
        // Offset 28 is the file size. The 5000 bytes written take ten clusters of 512, or 5120
        // bytes, so 50000 leads far past the end of the chain.
        Processor::Bytes::PutLe32(&img[big_entry + 28], 50000);
    }
    FatTest::WriteFile(t.img, img);
    Fdisk::ImageFileDisk disk(t.img);
    FATDriver* d = FATDriver::TryCreate(&disk, 0, img.size() / 512, nullptr);
    ASSERT_NE(d, nullptr);
    AddRefDriver(d);
    {
        Own<rio_dir> root(d->RootDirectory());
        Own<rio_dir> bad(root->OpenDirectory(u"SUB"));
        // The view opens lazily: the listing meets the damage.
        if (bad && !bad->Failed()) {
            Own<i_dir::iterator> it(bad->Iterate());
            EXPECT_TRUE(!it || it->Failed());
            // The damage may leave no iterator at all, and then the folder itself carries the
            // error.
            EXPECT_EQ(it ? it->ErrorCode() : bad->ErrorCode(), 0x4000du);
        }
        Own<si_file> f(root->OpenFile(u"BIG.TXT", false));
        ASSERT_TRUE(f);
        std::vector<char> buf(50000);
        uint32_t n = 0;
        // Asks for the whole claimed size, so the read has to run past the end of the chain.
        f->Read(buf.data(), uint32_t(buf.size()), n);
        EXPECT_TRUE(f->Failed());
        EXPECT_EQ(f->ErrorCode(), 0x4000du);
        // Opening may be refused or may succeed. Either way not one byte may be taken.
        Own<ro_file> w(root->OpenFileForWrite(u"BIG.TXT", false));
        if (w) {
            uint32_t done = 0;
            w->Write("x", 1, done);
            EXPECT_EQ(done, 0u);
        }
    }
    ReleaseDriver(d);
    // Compared with the damaged image, not the one mtools made: the driver must not have repaired
    // anything either.
    EXPECT_EQ(FatTest::ReadFile(t.img), img);
}

// The "C:" view over a volume that mtools filled: a file is reached by any
// spelling of its path from any folder of the view, an empty folder lists
// as an empty listing, and the drive root is never removed. The image
// stays as mtools left it.
TEST(FatTreeIntegration, TheViewsPathsAcrossCaseAndFolders) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mmd", "fsck.fat"})) return;
    Tree t(16, 512, 1, 32768);
    t.Dir("Dir");
    t.Dir("Dir/Sub");
    t.Dir("Empty");
    t.File("Dir/File.txt", Text(3000, 1));
    const std::vector<uint8_t> before = FatTest::ReadFile(t.img);
    Fdisk::ImageFileDisk disk(t.img);
    FATDriver* d = FATDriver::TryCreate(&disk, 0, before.size() / 512, nullptr);
    ASSERT_NE(d, nullptr);
    AddRefDriver(d);
    {
        Own<rio_dir> root(d->RootDirectory());
        Own<rio_dir> sub(root->OpenDirectory(u"dir\\SUB"));
        Own<rio_dir> other(root->OpenDirectory(u"EMPTY"));
        ASSERT_TRUE(sub && other);
        struct Case {
            // Relative names start from this folder. Those that begin with a separator or a drive
            // start from the root, whichever folder is asked.
            rio_dir* from;
            // Both kinds of slash separate, ".." steps up, and trailing dots and spaces are
            // dropped, so "file.txt. " means File.txt.
            const char16_t* name;
        } cases[] = {
            {root.get(), u"c:\\DIR\\file.txt"}, {root.get(), u"C:\\dir\\FILE.TXT"},
            {sub.get(), u"c:\\DIR\\file.txt"},  {sub.get(), u"..\\FILE.txt"},
            {other.get(), u"\\dIr\\fIlE.TxT"},  {other.get(), u"../dir/sub/../file.txt. "}};
        for (const Case& c : cases) {
            Own<si_file> f(c.from->OpenFile(c.name, false));
            ASSERT_TRUE(f) << Narrow(c.name) << " from " << Narrow(c.from->GetNativePath())
                           << std::hex << " error " << c.from->ErrorCode();
            EXPECT_EQ(ReadAll(f.get()), Text(3000, 1)) << Narrow(c.name);
        }
        // The iterator exists but already stands at the end, so its code is the one for a finished
        // listing.
        Own<i_dir::iterator> none(other->Iterate());
        ASSERT_TRUE(none);
        EXPECT_EQ(none->ErrorCode(), 0x40002u) << "nothing in it";
        EXPECT_TRUE(other->Succeeded()) << "an empty folder is no error of the folder";
        // From the root, ".." leads back to the root, so all three spellings name the same folder.
        for (const char16_t* drive_root : {u"\\", u"C:\\", u".."}) {
            root->RemoveDirectory(drive_root);
            EXPECT_EQ(root->ErrorCode(), 0x40008u) << Narrow(drive_root);
        }
        // The view answers for drive C: alone. A path on another drive gives no folder and a code
        // of its own.
        Own<rio_dir> elsewhere(root->OpenDirectory(u"D:\\Dir"));
        EXPECT_FALSE(elsewhere);
        EXPECT_EQ(root->ErrorCode(), 0x40007u);
    }
    ReleaseDriver(d);
    EXPECT_EQ(FatTest::ReadFile(t.img), before);
    auto fsck = TestSupport::RunTool({"fsck.fat", "-n", t.img});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// FAT names fold case: /Docs/Letters and /DOCS/letters reach the folder
// through one path-cache entry per level, and the second spelling reads
// no directory again.
TEST(FatTreeIntegration, PathsOfAnotherCaseShareOneCacheEntry) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mmd"})) return;
    Tree t(16, 512, 1, 32768);
    t.Dir("Docs");
    t.Dir("Docs/Letters");
    Fdisk::ImageFileDisk disk(t.img);
    FATDriver* d = FATDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_NE(d, nullptr);
    AddRefDriver(d);
    {
        // The calls below go to the driver directly, not through the view, so the test takes the
        // driver's lock itself. The block ends before ReleaseDriver, which frees the lock first.
        Processor::ScopedLock lock(d->DriverLock());
        const uint32_t id = FileSys::ResolvePath(d, u"/Docs/Letters")->Id();
        // One entry for Docs and one for Letters; the root takes none.
        EXPECT_EQ(d->PathCacheSize(), 2u);
        // Counted after the first walk, so a folder loaded again under another spelling would
        // raise it.
        const uint32_t objects = d->DirectoryCount();
        struct Case {
            const char16_t* path;
            bool letters;
        } cases[] = {{u"/DOCS/letters", true}, {u"/docs/LETTERS", true}, {u"/DOCS", false}};
        for (const Case& c : cases) {
            auto* again = FileSys::ResolvePath(d, c.path);
            // The two full paths must give the same folder, while "/DOCS" alone must give a
            // different one.
            EXPECT_EQ(again->Id() == id, c.letters) << Narrow(c.path);
            EXPECT_EQ(d->PathCacheSize(), 2u) << Narrow(c.path);
            EXPECT_EQ(d->DirectoryCount(), objects) << "no directory read again";
        }
    }
    ReleaseDriver(d);
}

// The FAT driver has no backup or restore objects of its own: "BKUP" and
// "RSTR" to its view answer 0x4000e before the archive's first stream is
// opened or asked for, and the file layer's own routines then back the
// file up and restore it through the view; fsck.fat and mtype accept the
// copy.
TEST(FatTreeIntegration, BackupAndRestoreAreLeftToTheFileLayer) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mtype", "fsck.fat"})) return;
    Tree t(16, 512, 1, 32768);
    // 20000 bytes take 40 clusters of 512, so the copy depends on a real chain and not on a single
    // cluster.
    const std::string data = Text(20000, 4);
    t.File("SOURCE.TXT", data);
    const std::vector<uint8_t> before = FatTest::ReadFile(t.img);
    // Counts each request before passing it on, so even one that yields no stream is seen.
    struct CountingReader : filetest::ListReader {
        using ListReader::ListReader;
        int asked = 0;
        i_file* NextElement(uint8_t& kind) override {
            ++asked;
            return ListReader::NextElement(kind);
        }
    };
    Fdisk::ImageFileDisk disk(t.img);
    FATDriver* d = FATDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_NE(d, nullptr);
    AddRefDriver(d);
    {
        Own<rio_dir> root(d->RootDirectory());
        Own<i_dir::iterator> it(root->FindEntry(u"source.txt"));
        ASSERT_TRUE(it && it->Succeeded());
        Own<file_identifier> id(it->GetIdentifier());
        // The refusal must not depend on the entry, so the message goes out with an identifier and
        // with null. The cast gives both list elements one type.
        for (const file_identifier* entry : {id.get(), static_cast<file_identifier*>(nullptr)}) {
            filetest::RecordingWriter w;
            BackupEntryMessage m;
            m.context.writer = &w;
            m.entry = entry;
            root->Control(&m);
            EXPECT_EQ(root->ErrorCode(), 0x4000eu);
            EXPECT_TRUE(w.elements.empty()) << "no stream opened before the refusal";
        }
        // A fresh writer for the file layer's backup. The elements it collects are the archive
        // that both readers below are given.
        filetest::RecordingWriter w;
        backup_context bc;
        bc.writer = &w;
        ASSERT_FALSE(backup_entry(root.get(), id.get(), bc).Failed());
        ASSERT_FALSE(w.elements.empty());

        CountingReader reader(w.elements);
        RestoreEntryMessage m;
        m.context.reader = &reader;
        m.name = u"COPY.TXT";
        root->Control(&m);
        EXPECT_EQ(root->ErrorCode(), 0x4000eu);
        EXPECT_EQ(reader.asked, 0) << "no stream taken before the refusal";
        // Read from the image file itself while the driver is still open. It must be compared
        // before restore_entry, which does change the image.
        EXPECT_EQ(FatTest::ReadFile(t.img), before) << "the refusals wrote nothing";

        CountingReader again(w.elements);
        restore_context rc;
        rc.reader = &again;
        // Restored under a new name beside the source, so the copy can be read by itself
        // afterwards.
        Common::Error e = restore_entry(root.get(), u"COPY.TXT", rc);
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code();
    }
    ReleaseDriver(d);
    auto fsck = TestSupport::RunTool({"fsck.fat", "-n", t.img});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // Read only after ReleaseDriver, as mtype sees the image file and not what the driver may
    // still hold in memory.
    EXPECT_EQ(TestSupport::RunTool({"mtype", "-i", t.img, "::/COPY.TXT"}).out, data);
}

// A listing shows files and folders only: no volume label, no long-name or
// deleted entries, no "." or "..", in the order and with the names mdir
// shows. Past the last entry the iterator reports nothing: no name, size
// 0, kind 0, hidden, attributes all ones.
TEST(FatTreeIntegration, ListingsShowOnlyFilesAndFoldersAndEndCleanly) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mmd", "mdel", "mdir", "mlabel"})) return;
    Tree t(16, 512, 1, 16384);
    const std::string& img = t.img;
    // Puts a label entry into the root directory, which the listing of "/" has to pass over.
    auto r = TestSupport::RunTool({"mlabel", "-i", img, "::THELABEL"});
    ASSERT_EQ(r.status, 0) << r.err;
    t.Dir("Folder");
    t.File("Folder/gone with a long name.txt", "x");
    t.File("Folder/kept with a long name.txt", "kept");
    t.File("Folder/GONE.TXT", "y");
    t.File("Folder/KEPT.TXT", "k");
    // Deleting only marks the entries, so the slots of both names stay in the folder among those
    // of the files that are kept.
    for (const char* gone : {"::/Folder/gone with a long name.txt", "::/Folder/GONE.TXT"})
        ASSERT_EQ(TestSupport::RunTool({"mdel", "-i", img, gone}).status, 0) << gone;
    // Cuts each line of mdir down to its last part, so "::/Folder/" becomes "Folder". The result
    // is a vector, as here the order counts too.
    auto listed = [&](const std::string& path) {
        auto m = TestSupport::RunTool({"mdir", "-b", "-i", img, path});
        EXPECT_EQ(m.status, 0) << m.err;
        std::vector<std::string> names;
        for (size_t at = 0; at < m.out.size();) {
            size_t end = m.out.find('\n', at);
            if (end == std::string::npos) end = m.out.size();
            std::string line = m.out.substr(at, end - at);
            // The trailing slash has to go first, or the part after the last slash would be empty.
            if (!line.empty() && line.back() == '/') line.pop_back();  // a folder
            if (!line.empty()) names.push_back(line.substr(line.rfind('/') + 1));
            at = end + 1;
        }
        return names;
    };
    Fdisk::ImageFileDisk disk(img);
    FATDriver* d = FATDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_NE(d, nullptr);
    AddRefDriver(d);
    {
        Processor::ScopedLock lock(d->DriverLock());
        struct Case {
            const char16_t* path;
            std::string mtools;
            std::vector<std::string> want;
        } cases[] = {{u"/", "::/", {"Folder"}},
                     {u"/Folder", "::/Folder/", {"kept with a long name.txt", "KEPT.TXT"}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.mtools);
            // The caller owns the iterator that List returns. It is declared inside the loop and
            // so goes while the lock is still held.
            std::unique_ptr<FileSystemDriver::IteratorObject> it(
                FileSys::ResolvePath(d, c.path)->List());
            std::vector<std::string> names;
            for (;;) {
                // The iterator starts on the first entry, so the name is taken before Next. This
                // works because both folders list at least one entry.
                names.push_back(Narrow(it->Name()));
                try {
                    // At this level the end is thrown, where the view's iterator keeps it as an
                    // error code.
                    it->Next();
                } catch (const Common::Error& e) {
                    EXPECT_EQ(e.Code(), 0x40002u);
                    break;
                }
            }
            EXPECT_EQ(names, c.want);
            EXPECT_EQ(names, listed(c.mtools));
            // The iterator stays usable after the throw, and these calls must answer without
            // throwing.
            EXPECT_EQ(it->Name(), nullptr);
            EXPECT_EQ(it->ShortName(), nullptr);
            EXPECT_EQ(it->Size(), 0u);
            EXPECT_EQ(it->Kind(), 0u);
            EXPECT_TRUE(it->Hidden());
            EXPECT_EQ(it->Attributes(), 0xFFFFFFFFu);
            EXPECT_EQ(it->MakeId(), nullptr);
        }
    }
    ReleaseDriver(d);
}

}  // namespace
