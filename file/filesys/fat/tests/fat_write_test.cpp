// Changes through hand-made volumes: short names and their tails, the
// long-name layout, entry operations with their refusals, file writes and
// truncation, "MKFF" and "DFRG", and writes that the disk refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "fat_image.h"
#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/block_cache.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/fat/fat_directory.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/fat/fat_table.h"
#include "file/filesys/messages.h"
#include "testkit/temp_dir.h"

namespace {

using FatTest::BootParams;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe32;

// Runs f and turns its outcome into a number: the code of a thrown Common::Error, or 0 when f
// returns normally. So comparing the result with 0u asserts success. An exception of another type
// is not caught here and fails the test itself.
uint32_t Code(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

// Widens byte by byte, which is right only for ASCII text such as "F12".
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Takes the raw name field of a directory entry: eight base and three extension bytes, padded with
// spaces and without a dot or terminator. "README.TXT" therefore compares as "README  TXT".
std::string Bytes11(const uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p), 11);
}

BootParams Fat16(uint8_t spc, uint64_t clusters = 5000) {
    BootParams p = FatTest::Fat16Layout(clusters);
    p.sectors_per_cluster = spc;
    // The total has to be worked out again because the data area grows with the cluster size while
    // the table, one entry per cluster, does not. For 5000 clusters of 8 sectors the data take
    // 40000 sectors, after the reserved ones, two tables and 32 root sectors, which hold 512
    // entries of 32 bytes.
    p.total = p.reserved + 2ull * p.fat16_size + 32 + clusters * spc;
    return p;
}

// A volume of its own in a temporary image, with the driver open on it.
struct Volume {
    // The order of the members matters. path is made from tmp, the mapper keeps a raw pointer to
    // file, and the driver uses the mapper. The destructor releases the driver first, then the
    // members go in reverse order, so the directory outlives the open image file.
    TestSupport::TempDir tmp;
    std::string path = tmp.File("fat.img");
    BootParams params;
    std::unique_ptr<Fdisk::ImageFileDisk> file;
    std::unique_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> mapper;
    FATDriver* driver = nullptr;

    // Without an image a fresh one is built from p; a given image is written out as it is, unless
    // it is FAT32 with an empty entry for cluster 2. The tests with damaged tables rely on their
    // FAT16 bytes staying untouched.
    explicit Volume(const BootParams& p, std::vector<uint8_t> image = {}) : params(p) {
        if (image.empty()) image = FatTest::Image(p, p.total);
        // A fat16_size of 0 marks a FAT32 layout. Its entries have four bytes, so the one for
        // cluster 2 lies at byte 8 of the table, and the loop below sets it in each copy.
        if (!p.fat16_size && image[(p.reserved + 0) * 512 + 8] == 0) {
            // The root directory's one cluster ends its chain.
            for (uint32_t c = 0; c < p.fats; ++c)
                PutLe32(&image[(p.reserved + size_t(c) * p.fat32_size) * 512 + 8], 0x0FFFFFFF);
        }
        FatTest::WriteFile(path, image);
        file = std::make_unique<Fdisk::ImageFileDisk>(path);
        mapper = std::make_unique<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(file.get());
        driver = FATDriver::TryCreate(mapper.get(), 0, p.total, nullptr);
        // The destructor does not run when the constructor throws, but the members already built
        // are still destroyed, and driver is null at this point.
        if (!driver) throw std::runtime_error("refused");
        // This reference is the one that Close gives back.
        AddRefDriver(driver);
    }
    ~Volume() { Close(); }
    // May be called twice: Disk closes the volume early and the destructor calls this again, when
    // the null pointer makes it do nothing.
    void Close() {
        if (driver) ReleaseDriver(driver);
        driver = nullptr;
    }
    // Id 0 stands for the root on both FAT kinds, although the FAT32 root has a cluster chain of
    // its own starting at cluster 2.
    FATDirectory* Root() { return static_cast<FATDirectory*>(FileSys::GetDirectory(driver, 0)); }
    // Looks the name up in the root, so it reaches first-level directories only. A missing name
    // throws from the lookup and does not give null.
    FATDirectory* Sub(const char16_t* name) {
        return static_cast<FATDirectory*>(
            FileSys::GetDirectory(driver, Root()->SubdirectoryId(name)));
    }
    FATFile* Open(FATDirectory* dir, const char16_t* name) {
        return static_cast<FATFile*>(dir->OpenFile(name));
    }
    FATFile* Create(FATDirectory* dir, const char16_t* name) {
        return static_cast<FATFile*>(dir->CreateFile(name));
    }
    // Closes the driver before reading, so that what it writes at its end is in the returned
    // bytes. Afterwards driver is null: cluster and sector numbers must be fetched earlier, and
    // the callers let their Held objects end first.
    std::vector<uint8_t> Disk() {
        Close();
        return FatTest::ReadFile(path);
    }
};

// The file object lives while something holds it; the tests hold it.
struct Held {
    FATFile* f;
    ~Held() { delete f; }
    FATFile* operator->() const { return f; }
};

TEST(FatShortNames, BasisOfNewNames) {
    struct Case {
        const char16_t* name;
        const char* basis;
        // exact says that the upper-cased name fits 8.3 without loss; needs_long says that the
        // text itself, case included, cannot be rebuilt from the short name. "readme.txt" is both
        // exact and in need of a long name.
        bool exact, needs_long;
        // How many characters of the base stay in front of a tail: up to 6 before "~1", up to 2
        // before the hexadecimal form. LONGFILE gives LONGFI~1, and a one-letter base keeps 1 in
        // both.
        uint32_t base, short_base;
    } cases[] = {
        {u"README.TXT", "README  TXT", true, false, 6, 2},
        {u"readme.txt", "README  TXT", true, true, 6, 2},
        {u"a.b.c", "AB      C  ", false, true, 2, 2},
        {u".profile", "PROFILE    ", false, true, 6, 2},
        {u"a+b", "A_B        ", false, true, 3, 2},
        {u"longfilename.txt", "LONGFILETXT", false, true, 6, 2},
        {u"Name With Space.htm", "NAMEWITHHTM", false, true, 6, 2},
        {u"x.html", "X       HTM", false, true, 1, 1},
        {u"[a];b=c,d", "_A__B_C_   ", false, true, 6, 2},
        {u"...", "_          ", false, true, 1, 1},
        {u"A", "A          ", true, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.basis);
        // Traced for "[a];b=c,d": the five characters [ ] ; = and , each become "_", giving
        // _A__B_C_D, which is cut to eight as _A__B_C_. Spaces and the dots other than the last
        // are dropped instead, so "a.b.c" becomes AB with extension C.
        FATDirectory::Candidate k = FATDirectory::ShortNameBasis(c.name);
        EXPECT_EQ(Bytes11(k.name), c.basis);
        EXPECT_EQ(k.exact, c.exact);
        EXPECT_EQ(k.needs_long, c.needs_long);
        EXPECT_EQ(k.base, c.base);
        EXPECT_EQ(k.short_base, c.short_base);
    }
    // Forbidden wherever they stand, past the 8.3 part too.
    for (const char16_t* bad : {u"x:y", u"a*b", u"q?", u"long long name:x.txt", u"abcdefghij|k",
                                u"tab\there", u"slash/x", u"quote\"s"})
        EXPECT_EQ(Code([&] { FATDirectory::ShortNameBasis(bad); }), 0x4000au);
}

// All twelve names share the basis LONGFILE.TXT. The first nine use up LONGFI~1 to LONGFI~9; from
// the tenth on the base shrinks to LO, followed by "~", four hexadecimal digits and a digit from 1
// to 9, again eight characters in all.
TEST(FatShortNames, TailsCountUpThenTurnHexadecimal) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    std::regex hex("LO~[0-9A-F]{4}[1-9]TXT");
    std::set<std::string> seen;
    for (int i = 0; i < 12; ++i) {
        std::u16string name = u"longfilename" + std::u16string(size_t(i), u'x') + u".txt";
        // The returned object is deleted at once because a file left open could not be removed,
        // renamed or created over later. The entry stays.
        delete root->CreateFile(name.c_str());
        const std::string s = Bytes11(root->EntryAt(root->FindName(name.c_str())));
        if (i < 9)
            EXPECT_EQ(s, "LONGFI~" + std::to_string(i + 1) + "TXT");
        else
            EXPECT_TRUE(std::regex_match(s, hex)) << s;
        // The pattern alone would accept the same hexadecimal name twice; the set proves that the
        // tails really differ.
        EXPECT_TRUE(seen.insert(s).second) << s;
    }
    delete root->CreateFile(u"a.b.c");
    const std::string abc = Bytes11(root->EntryAt(root->FindName(u"a.b.c")));
    // A base of two characters goes straight to the hexadecimal form, even with no rival name. The
    // three characters of A_B below still get a plain ~1.
    EXPECT_TRUE(std::regex_match(abc, std::regex("AB~[0-9A-F]{4}[1-9]C  "))) << abc;
    delete root->CreateFile(u".profile");
    EXPECT_EQ(Bytes11(root->EntryAt(root->FindName(u".profile"))), "PROFIL~1   ");
    delete root->CreateFile(u"a+b");
    // Found through the long name "a+b", compared without regard to case; the short name holds "_"
    // where the plus stood.
    EXPECT_EQ(Bytes11(root->EntryAt(root->FindName(u"A+B"))), "A_B~1      ");
    EXPECT_EQ(Code([&] { root->CreateFile(u"x:y"); }), 0x4000au);
    // These names pass no test of single characters: they are empty, consist of dots, or end in a
    // dot or a space.
    for (const char16_t* bad : {u"", u".", u"..", u"trailing.", u"space "})
        EXPECT_EQ(Code([&] { root->CreateFile(bad); }), 0x4000au);
    // The longest name has 255 characters. At 13 per part it needs 20 parts and the short entry,
    // 21 entries in a row.
    EXPECT_EQ(Code([&] { root->CreateFile(std::u16string(256, u'n').c_str()); }), 0x4000au);
    delete root->CreateFile(std::u16string(255, u'n').c_str());
}

TEST(FatShortNames, LongNamePartsAndCase) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    delete root->CreateFile(u"README.TXT");
    delete root->CreateFile(u"readme2.txt");
    delete root->CreateFile(u"thirteen13.tx");
    delete root->CreateFile(u"fourteen14.txt");
    std::u16string name;
    uint32_t i = root->FindName(u"readme.txt");
    // ReadLongName returns the number of long-name entries in front of entry i, so 0 means that
    // the short name is the whole name.
    EXPECT_EQ(root->ReadLongName(i, name), 0u) << "upper case only: no long name";
    EXPECT_EQ(Bytes11(root->EntryAt(i)), "README  TXT");
    i = root->FindName(u"README2.TXT");
    EXPECT_EQ(root->ReadLongName(i, name), 1u);
    EXPECT_EQ(name, u"readme2.txt");
    // Thirteen characters fill one part exactly: no terminator, no padding.
    i = root->FindName(u"thirteen13.tx");
    ASSERT_EQ(root->ReadLongName(i, name), 1u);
    // The parts lie directly before their short entry in reverse order, so with a single part i -
    // 1 is both the first and the last.
    const uint8_t* part = root->EntryAt(i - 1);
    // The sequence number 1 plus 0x40, the mark of the last part.
    EXPECT_EQ(part[0], 0x41);
    EXPECT_EQ(part[11], 0x0F);
    // The checksum over the eleven short-name bytes ties a part to its entry; a change of the
    // short name has to renew it in the parts.
    EXPECT_EQ(part[13], FATDirectory::LongNameChecksum(root->EntryAt(i)));
    // The characters of a part sit in three groups, at bytes 1 to 10, 14 to 25 and 28 to 31, so
    // byte 30 holds the thirteenth.
    EXPECT_EQ(GetLe16(part + 30), u'x');
    // Fourteen: the second part holds the last character, 0 and padding.
    i = root->FindName(u"fourteen14.txt");
    ASSERT_EQ(root->ReadLongName(i, name), 2u);
    EXPECT_EQ(name, u"fourteen14.txt");
    const uint8_t* second = root->EntryAt(i - 2);
    EXPECT_EQ(second[0], 0x42);
    EXPECT_EQ(root->EntryAt(i - 1)[0], 0x01);
    EXPECT_EQ(GetLe16(second + 1), u't');
    EXPECT_EQ(GetLe16(second + 3), 0u);
    // One character and the terminator leave eleven of the thirteen places, and these are the
    // eleven offsets.
    for (int at : {5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
        EXPECT_EQ(GetLe16(second + at), 0xFFFFu);
}

TEST(FatEntries, FullFixedRootIsRefusedWhileFat32RootGrows) {
    {
        Volume v(Fat16(1));
        FATDirectory* root = v.Root();
        // Upper-case names without a long part take one entry each, so F0 to F511 fill the 512
        // entries of the fixed root exactly.
        for (int i = 0; i < 512; ++i) delete root->CreateFile(U16("F" + std::to_string(i)).c_str());
        EXPECT_EQ(Code([&] { root->CreateFile(u"ONEMORE"); }), 0x4000au);
        // A directory needs a cluster for its own entries besides the entry in the parent. The
        // refusal for want of an entry must return that cluster, and as the files above are empty,
        // the count has to be the full 5000.
        EXPECT_EQ(Code([&] { root->MakeDirectory(u"DIR"); }), 0x4000au);
        EXPECT_EQ(v.driver->FreeClusterCount(true), 5000u) << "the cluster of DIR went back";
    }
    BootParams p = FatTest::Fat32Layout(5000);
    Volume v(p);
    FATDirectory* root = v.Root();
    for (int i = 0; i < 40; ++i) delete root->CreateFile(U16("G" + std::to_string(i)).c_str());
    // A cluster of 512 bytes holds 16 entries. Forty files need 2.5 clusters, hence three, with
    // room for 48.
    EXPECT_EQ(root->Capacity(), 48u) << "three clusters of 16 entries";
    uint64_t clusters = 0;
    // A run is half open, from first up to but not including end, so the difference is its length
    // in clusters.
    for (const ClusterRun& r : v.driver->ChainRuns(2)) clusters += r.end - r.first;
    EXPECT_EQ(clusters, 3u);
    EXPECT_NO_THROW(root->FindName(u"G39"));
}

TEST(FatEntries, RenameRemoveAndAttributes) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    delete root->CreateFile(u"file.txt");
    root->MakeDirectory(u"Sub Dir");
    // Names are compared without regard to case, so this is the existing "Sub Dir".
    EXPECT_EQ(Code([&] { root->MakeDirectory(u"SUB DIR"); }), 0x40013u);
    // A change of case only: the long name goes, the entry stays one.
    root->Rename(u"file.txt", root, u"FILE.TXT");
    uint32_t i = root->FindName(u"FILE.TXT");
    std::u16string name;
    EXPECT_EQ(root->ReadLongName(i, name), 0u);
    delete root->CreateFile(u"other.txt");
    EXPECT_EQ(Code([&] { root->Rename(u"FILE.TXT", root, u"Other.TXT"); }), 0x40013u);
    // Into the subdirectory: its ".." stays right, the file moves.
    root->Rename(u"FILE.TXT", v.Sub(u"sub dir"), u"moved.txt");
    EXPECT_EQ(Code([&] { root->FindName(u"FILE.TXT"); }), 0x40011u);
    FATDirectory* sub = v.Sub(u"sub dir");
    EXPECT_NO_THROW(sub->FindName(u"MOVED.TXT"));
    root->MakeDirectory(u"Other Dir");
    FATDirectory* other = v.Sub(u"other dir");
    root->Rename(u"sub dir", other, u"inner");
    // The directory is fetched again through its new parent after the move.
    sub = static_cast<FATDirectory*>(
        FileSys::GetDirectory(v.driver, other->SubdirectoryId(u"inner")));
    // Entry 1 of a subdirectory is "..", and its bytes 26 and 27 hold the parent's first cluster,
    // which is also the parent's Id. A move that left them alone would keep pointing to the old
    // parent, the root.
    EXPECT_EQ(GetLe16(sub->EntryAt(1) + 26), other->Id()) << "the moved directory's ..";
    EXPECT_EQ(Code([&] { root->RemoveFile(u"other dir"); }), 0x40008u);
    EXPECT_EQ(Code([&] { root->RemoveDirectory(u"other.txt"); }), 0x40008u);
    // Only read-only, hidden, system and archive change.
    root->SetAttributes(u"other.txt", 0xFF);
    EXPECT_EQ(root->EntryAt(root->FindName(u"other.txt"))[11], 0x27);
    root->SetAttributes(u"other dir", 0x02);
    EXPECT_EQ(root->EntryAt(root->FindName(u"other dir"))[11], 0x12);
    const uint32_t before = v.driver->FreeClusterCount(true);
    root->RemoveFile(u"other.txt");
    EXPECT_EQ(Code([&] { root->FindName(u"other.txt"); }), 0x40011u);
    // The file never had data, so its removal frees no cluster.
    EXPECT_EQ(v.driver->FreeClusterCount(true), before);
    EXPECT_EQ(Code([&] { root->Link(u"a", root, u"b"); }), 0x4000eu);
}

// "." and ".." are never found by name, so no operation by name can reach
// a folder's own entry or its parent's: each answers "no such entry" and
// the volume stays as it was.
TEST(FatEntries, DotEntriesAreNeverFoundByName) {
    Volume v(Fat16(1));
    v.Root()->MakeDirectory(u"Sub");
    v.Sub(u"SUB")->MakeDirectory(u"Inner");
    // The changes so far must be in the image before the snapshot, or the comparison at the end
    // would see them as made by the refused operations.
    v.driver->Flush();
    const std::vector<uint8_t> before = FatTest::ReadFile(v.path);
    const uint32_t free = v.driver->FreeClusterCount(true);
    struct Case {
        const char* what;
        std::function<void(FATDirectory*, const char16_t*)> op;
    } cases[] = {
        {"find", [](FATDirectory* d, const char16_t* n) { d->FindName(n); }},
        {"subdirectory", [](FATDirectory* d, const char16_t* n) { d->SubdirectoryId(n); }},
        {"open", [](FATDirectory* d, const char16_t* n) { delete d->OpenFile(n); }},
        {"remove file", [](FATDirectory* d, const char16_t* n) { d->RemoveFile(n); }},
        {"remove folder", [](FATDirectory* d, const char16_t* n) { d->RemoveDirectory(n); }},
        {"attributes", [](FATDirectory* d, const char16_t* n) { d->SetAttributes(n, 0x01); }},
    };
    FATDirectory* inner = static_cast<FATDirectory*>(
        FileSys::GetDirectory(v.driver, v.Sub(u"SUB")->SubdirectoryId(u"INNER")));
    // The same directory pointer serves all twelve calls below, so it is pinned for as long as it
    // is in use.
    FileSys::DirectoryPin pin(inner);
    for (const Case& c : cases)
        for (const char16_t* dot : {u".", u".."})
            EXPECT_EQ(Code([&] { c.op(inner, dot); }), 0x40011u)
                << c.what << " " << (dot[1] ? ".." : ".");
    // The count shows that no cluster was taken or freed, and the flush brings out whatever might
    // have been changed in memory before the images are compared.
    EXPECT_EQ(v.driver->FreeClusterCount(true), free);
    v.driver->Flush();
    EXPECT_EQ(FatTest::ReadFile(v.path), before);
}

TEST(FatEntries, OpenFilesKeepTheirEntries) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    Held f{v.Create(root, u"open.txt")};
    // The second open is not wrapped in a Held, since f already owns this object.
    EXPECT_EQ(root->OpenFile(u"OPEN.TXT"), f.f) << "two opens, one object";
    uint32_t done = 0;
    // No Flush follows: the other open must see the bytes before they reach the disk.
    f->WriteAt("abc", 0, 3, done);
    char got[3] = {};
    static_cast<FATFile*>(root->OpenFile(u"open.txt"))->ReadAt(got, 0, 3, done);
    EXPECT_EQ(std::string(got, 3), "abc") << "seen through the other open at once";
    // An open file blocks the operations that would change or replace its entry, and each answers
    // with its own code: 0x40008 for removal, 0x40009 for renaming, 0x4000a for creating over it.
    EXPECT_EQ(Code([&] { root->RemoveFile(u"open.txt"); }), 0x40008u);
    EXPECT_EQ(Code([&] { root->Rename(u"open.txt", root, u"new.txt"); }), 0x40009u);
    EXPECT_EQ(Code([&] { root->CreateFile(u"open.txt"); }), 0x4000au);
    EXPECT_EQ(Code([&] { root->OpenFile(u"nothere"); }), 0x40011u);
    root->MakeDirectory(u"D");
    EXPECT_EQ(Code([&] { root->OpenFile(u"D"); }), 0x40007u);
}

TEST(FatFiles, WritesTruncationAndLimits) {
    Volume v(Fat16(8));  // clusters of 4096 bytes
    FATDirectory* root = v.Root();
    const uint32_t free0 = v.driver->FreeClusterCount(true);
    {
        Held f{v.Create(root, u"late.bin")};
        uint32_t done = 0;
        // Position 5000 lies in the second cluster, at 5000 - 4096 = 904. The file gets both
        // clusters, and the 5000 bytes before the data must read as zeros.
        f->WriteAt("0123456789", 5000, 10, done);
        EXPECT_EQ(done, 10u);
        EXPECT_EQ(f->GetSize(), 5010u);
        // Filled with 'x' so that the zeros checked below must come from the read.
        std::vector<char> back(6000, 'x');
        f->ReadAt(back.data(), 0, 6000, done);
        EXPECT_EQ(done, 5010u) << "reads stop at the size";
        EXPECT_EQ(std::string(back.data() + 4990, 20), std::string(10, '\0') + "0123456789");
        f->ReadAt(back.data(), 5010, 10, done);
        EXPECT_EQ(done, 0u);
        f->Flush();
        EXPECT_EQ(v.driver->FreeClusterCount(true), free0 - 2);
        EXPECT_EQ(Code([&] { f->SetSize(f->SizeLimit() + 1); }), 0x40003u);
        // The start of the write is itself past the limit, so it is refused whole.
        EXPECT_EQ(Code([&] { f->WriteAt("x", f->SizeLimit() + 1, 1, done); }), 0x40003u);
        // That is 4 GiB less 512 bytes, the last whole sector below what the entry's 32-bit size
        // could count.
        EXPECT_EQ(f->SizeLimit(), 0xFFFFFE00u);
    }
    {
        Held f{v.Open(root, u"late.bin")};
        // From 5010 bytes to 1: the second cluster is freed and the first becomes the end of the
        // chain, which the table shows as 0xFFFF.
        f->SetSize(1);
        f->Flush();
        EXPECT_EQ(v.driver->FreeClusterCount(true), free0 - 1) << "one cluster stays";
        const uint32_t first = GetLe16(root->EntryAt(root->FindName(u"late.bin")) + 26);
        EXPECT_EQ(v.driver->Handler().Entry(first), 0xFFFFu);
        // An empty file owns no cluster, so its entry must name cluster 0 besides having size 0.
        f->SetSize(0);
        f->Flush();
        EXPECT_EQ(v.driver->FreeClusterCount(true), free0);
        const uint8_t* e = root->EntryAt(root->FindName(u"late.bin"));
        EXPECT_EQ(GetLe16(e + 26), 0u);
        EXPECT_EQ(GetLe32(e + 28), 0u);
    }
    v.driver->Flush();
    std::vector<uint8_t> disk = v.Disk();
    // The data of the first cluster (zeros) and the bytes at 904 of the
    // second went out before the truncation freed them: nothing to check
    // there, but the volume's FATs agree.
    const size_t fat = size_t(v.params.fat16_size) * 512;
    // The first table begins at byte 512, after one reserved sector, and the second follows it
    // directly.
    EXPECT_TRUE(std::equal(disk.begin() + 512, disk.begin() + 512 + ptrdiff_t(fat),
                           disk.begin() + 512 + ptrdiff_t(fat)));
}

// A removal's clusters are kept from the allocator until the write-back
// has put the removal out (the power-cut cases show that); on a volume
// with no other free cluster the allocation writes back first and takes
// them, rather than failing or searching for ever.
TEST(FatFiles, FreedClustersAreTakenWhenNoOtherIsLeft) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    const uint32_t free0 = v.driver->FreeClusterCount(true);
    uint32_t done = 0;
    for (const char16_t* name : {u"A.BIN", u"B.BIN"}) {
        Held f{v.Create(root, name)};
        const std::string a(2 * 512, 'a');
        f->WriteAt(a.data(), 0, uint32_t(a.size()), done);
        f->Flush();
    }
    {
        Held f{v.Create(root, u"FILL.BIN")};
        // A and B hold two clusters each, so filling free0 - 4 = 4996 clusters leaves none.
        const std::string fill(size_t(free0 - 4) * 512, 'f');
        f->WriteAt(fill.data(), 0, uint32_t(fill.size()), done);
        EXPECT_EQ(done, fill.size());
        f->Flush();
    }
    EXPECT_EQ(v.driver->FreeClusterCount(true), 0u);
    // Both removals wait for a write-back; the new file needs all four.
    root->RemoveFile(u"A.BIN");
    root->RemoveFile(u"B.BIN");
    const std::string c(4 * 512, 'c');
    {
        Held f{v.Create(root, u"C.BIN")};
        // Four clusters are wanted and the only ones to be had are the two pairs just freed.
        f->WriteAt(c.data(), 0, uint32_t(c.size()), done);
        EXPECT_EQ(done, c.size());
        f->Flush();
    }
    EXPECT_EQ(v.driver->FreeClusterCount(true), 0u);
    // An empty file needs an entry but no cluster, so it can be created on a full volume.
    EXPECT_EQ(Code([&] { delete root->CreateFile(u"D.BIN"); }), 0u);
    Held f{v.Open(root, u"C.BIN")};
    std::string back(c.size(), '\0');
    f->ReadAt(back.data(), 0, uint32_t(back.size()), done);
    EXPECT_EQ(back, c);
}

// CreateFile over a file writes into new clusters: until Flush the entry
// names the old ones, and a file object dropped without Flush gives the
// new ones back.
TEST(FatFiles, ARewriteGoesIntoNewClustersUntilItsFlush) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    uint32_t done = 0;
    const std::string old_text(2 * 512, 'o'), new_text(3 * 512, 'n');
    {
        Held f{v.Create(root, u"A.BIN")};
        f->WriteAt(old_text.data(), 0, uint32_t(old_text.size()), done);
        f->Flush();
    }
    const uint32_t old_first = GetLe16(root->EntryAt(root->FindName(u"A.BIN")) + 26);
    const uint32_t free1 = v.driver->FreeClusterCount(true);
    // Opens the file anew, so size and data follow the entry. Call it only while nothing holds
    // A.BIN, or OpenFile would return the held object and it would be deleted twice.
    auto read_back = [&] {
        Held f{v.Open(root, u"A.BIN")};
        std::string back(size_t(f->GetSize()), '\0');
        f->ReadAt(back.data(), 0, uint32_t(back.size()), done);
        return back;
    };
    {
        Held f{v.Create(root, u"A.BIN")};
        f->WriteAt(new_text.data(), 0, uint32_t(new_text.size()), done);
        // Checked after the write and before the file object goes: the entry must still name the
        // old chain.
        EXPECT_EQ(GetLe16(root->EntryAt(root->FindName(u"A.BIN")) + 26), old_first);
    }
    EXPECT_EQ(v.driver->FreeClusterCount(true), free1) << "the unnamed chain went back";
    EXPECT_EQ(read_back(), old_text);
    {
        Held f{v.Create(root, u"A.BIN")};
        f->WriteAt(new_text.data(), 0, uint32_t(new_text.size()), done);
        f->Flush();
    }
    const uint32_t new_first = GetLe16(root->EntryAt(root->FindName(u"A.BIN")) + 26);
    EXPECT_NE(new_first, old_first);
    EXPECT_EQ(v.driver->Handler().Entry(old_first), 0u) << "the old chain is freed";
    // The new text takes three clusters and the old two were freed, so one fewer is free.
    EXPECT_EQ(v.driver->FreeClusterCount(true), free1 - 1);
    EXPECT_EQ(read_back(), new_text);
}

TEST(FatFiles, TimesGoIntoTheEntry) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    Held f{v.Create(root, u"TIMES.TXT")};
    // The even second matters: the entry stores the modification time in steps of two seconds, so
    // only the 780 ms are lost. An odd second would lose 1000 ms more.
    const int64_t t = 1592224496780;  // 2020-06-15, an even second and 780 ms
    f->SetTimes(t, t, t);
    auto it = std::unique_ptr<FileSystemDriver::IteratorObject>(root->Find(u"TIMES.TXT"));
    EXPECT_EQ(it->ModifyTime(), t - 780) << "two-second steps";
    EXPECT_EQ(it->CreateTime(), t) << "hundredths kept";
    EXPECT_LE(it->AccessTime(), t);
    EXPECT_GT(it->AccessTime(), t - 86400000) << "the date only";
    // Before 1980 nothing changes.
    f->SetTimes(1000, 1000, 1000);
    it.reset(root->Find(u"TIMES.TXT"));
    EXPECT_EQ(it->ModifyTime(), t - 780);
    EXPECT_EQ(it->CreateTime(), t);
    // A write stamps the modification time at Flush.
    uint32_t done = 0;
    f->WriteAt("x", 0, 1, done);
    f->Flush();
    it.reset(root->Find(u"TIMES.TXT"));
    // Holds because the machine's clock is later than t.
    EXPECT_GT(it->ModifyTime(), t);
    EXPECT_EQ(it->Size(), 1u);
}

TEST(FatFiles, DataOfASparseWriteOnTheDisk) {
    Volume v(Fat16(8));
    FATDirectory* root = v.Root();
    uint32_t first = 0;
    {
        Held f{v.Create(root, u"late.bin")};
        uint32_t done = 0;
        f->WriteAt("0123456789", 5000, 10, done);
        f->Flush();
        first = GetLe16(root->EntryAt(root->FindName(u"late.bin")) + 26);
    }
    // The sector numbers are worked out while the driver is still open; Disk closes it.
    const uint64_t at = v.driver->ClusterSector(first) * 512;
    const uint32_t second = v.driver->Handler().Entry(first);
    const uint64_t at2 = v.driver->ClusterSector(second) * 512;
    v.driver->Flush();
    std::vector<uint8_t> disk = v.Disk();
    EXPECT_TRUE(std::all_of(disk.begin() + ptrdiff_t(at), disk.begin() + ptrdiff_t(at + 4096),
                            [](uint8_t b) { return b == 0; }));
    // 904 is 5000 - 4096, and the ten bytes end at 914.
    EXPECT_EQ(std::string(disk.begin() + ptrdiff_t(at2 + 904), disk.begin() + ptrdiff_t(at2 + 914)),
              "0123456789");
    EXPECT_TRUE(std::all_of(disk.begin() + ptrdiff_t(at2), disk.begin() + ptrdiff_t(at2 + 904),
                            [](uint8_t b) { return b == 0; }));
}

TEST(FatFiles, MakeContiguousKeepsTheDataAndFreesTheOldClusters) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    Held a{v.Create(root, u"A.BIN")};
    Held b{v.Create(root, u"B.BIN")};
    std::string want;
    uint32_t done = 0;
    for (int i = 0; i < 8; ++i) {
        std::string chunk(512, char('a' + i));
        a->WriteAt(chunk.data(), uint64_t(i) * 512, 512, done);
        // One byte at the start of the next 512 is enough to take a whole cluster. The alternating
        // writes therefore put a cluster of B between any two neighbours of A.
        b->WriteAt("x", uint64_t(i) * 512, 1, done);
        want += chunk;
    }
    a->Flush();
    b->Flush();
    const uint32_t old_first = GetLe16(root->EntryAt(root->FindName(u"A.BIN")) + 26);
    EXPECT_EQ(v.driver->ChainRuns(old_first).size(), 8u) << "interleaved appends";
    const uint32_t free0 = v.driver->FreeClusterCount(true);
    FileSys::DefragmentMessage m;
    // Far more than the file's 4096 bytes, and accepted without an error.
    m.count = 1u << 20;
    a->Control(&m);
    const uint32_t new_first = GetLe16(root->EntryAt(root->FindName(u"A.BIN")) + 26);
    EXPECT_NE(new_first, old_first);
    EXPECT_EQ(v.driver->ChainRuns(new_first).size(), 1u);
    // Eight clusters were taken for the copy and the eight old ones given back, so the count must
    // not move.
    EXPECT_EQ(v.driver->FreeClusterCount(true), free0);
    EXPECT_EQ(v.driver->Handler().Entry(old_first), 0u) << "the old clusters are free";
    std::string got(want.size(), '\0');
    a->ReadAt(got.data(), 0, uint32_t(got.size()), done);
    EXPECT_EQ(got, want);
    // Already contiguous: nothing changes.
    a->Control(&m);
    EXPECT_EQ(GetLe16(root->EntryAt(root->FindName(u"A.BIN")) + 26), new_first);
}

TEST(FatFiles, MakeContiguousFailingReadLeavesTheFileAsItWas) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    Held a{v.Create(root, u"A.BIN")};
    Held b{v.Create(root, u"B.BIN")};
    uint32_t done = 0;
    for (int i = 0; i < 4; ++i) {
        a->WriteAt("AAAA", uint64_t(i) * 512, 4, done);
        b->WriteAt("BBBB", uint64_t(i) * 512, 4, done);
    }
    a->Flush();
    b->Flush();
    // Everything is on the disk before the cached block is discarded below, so the discard loses
    // no change.
    v.driver->Flush();
    const uint32_t first = GetLe16(root->EntryAt(root->FindName(u"A.BIN")) + 26);
    // The third cluster of A cannot be read any more.
    const uint32_t third = v.driver->ChainRuns(first)[2].first;
    // Without this the copy would find the sector in the cache and never meet the read error.
    FileSys::DiscardBlock(v.driver, v.driver->ClusterSector(third));
    // Here 2 selects reads; the FatFaults tests pass 3 to make writes fail.
    v.mapper->AddError(2, v.driver->ClusterSector(third), 1,
                       std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x31));
    const uint32_t free0 = v.driver->FreeClusterCount(true);
    FileSys::DefragmentMessage m;
    m.count = 4 * 512;
    EXPECT_EQ(Code([&] { a->Control(&m); }), 0x40001u);
    // The entry may be pointed at the new clusters only after all data have been copied, so a
    // failed read leaves the old chain in force.
    EXPECT_EQ(GetLe16(root->EntryAt(root->FindName(u"A.BIN")) + 26), first);
    EXPECT_EQ(v.driver->ChainRuns(first).size(), 4u);
    EXPECT_EQ(v.driver->FreeClusterCount(true), free0) << "the new clusters went back";
}

TEST(FatRoot, MakeFilesFirstPutsTheSystemFilesAtTheStart) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    for (const char16_t* n : {u"A.TXT", u"long name.txt", u"io.sys", u"MSDOS.SYS", u"C.TXT"})
        delete root->CreateFile(n);
    Held open{v.Open(root, u"C.TXT")};
    FileSys::MakeFilesFirstMessage m;
    m.first = u"IO.SYS";
    m.second = u"MSDOS.SYS";
    v.driver->Control(&m);
    EXPECT_EQ(Bytes11(root->EntryAt(0)), "IO      SYS");
    // 0x08 stands for a lower-case base and 0x10 for a lower-case extension. With both set, io.sys
    // no longer needs a long-name entry and can be the very first entry.
    EXPECT_EQ(root->EntryAt(0)[12], 0x18) << "the lower case of io.sys in the flags";
    EXPECT_EQ(Bytes11(root->EntryAt(1)), "MSDOS   SYS");
    EXPECT_EQ(FATDirectory::ShortNameText(root->EntryAt(0)), u"io.sys");
    // The rest keep their order, long names included.
    EXPECT_LT(root->FindName(u"A.TXT"), root->FindName(u"long name.txt"));
    EXPECT_LT(root->FindName(u"long name.txt"), root->FindName(u"C.TXT"));
    // The file object remembers the index of its entry. If the move did not update it, a later
    // Flush would write to another file's entry.
    EXPECT_EQ(open->Index(), root->FindName(u"C.TXT")) << "the open file moved with its entry";
    EXPECT_EQ(root->OpenFile(u"C.TXT"), open.f);
    // A long name that the short name cannot carry is not given up.
    m.first = u"LONGNA~1.TXT";
    m.second = nullptr;
    EXPECT_EQ(Code([&] { v.driver->Control(&m); }), 0x40009u);
    m.first = u"NONE.TXT";
    EXPECT_EQ(Code([&] { v.driver->Control(&m); }), 0x40011u);
    // A missing first name is answered like a name that is not there.
    m.first = nullptr;
    EXPECT_EQ(Code([&] { v.driver->Control(&m); }), 0x40011u);
}

TEST(FatEntries, SetShortNameCases) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    for (const char16_t* n :
         {u"longfilename.txt", u"longfilename2.txt", u"PLAIN.TXT", u"readme.txt"})
        delete root->CreateFile(n);
    root->SetShortName(u"longfilename.txt", u"lfn.txt");
    uint32_t i = root->FindName(u"longfilename.txt");
    EXPECT_EQ(Bytes11(root->EntryAt(i)), "LFN     TXT");
    std::u16string name;
    // The sixteen characters need two parts. They would no longer be read as belonging to the
    // entry if their checksum still fitted the old short name.
    EXPECT_EQ(root->ReadLongName(i, name), 2u) << "the checksum follows the new name";
    // Taking a name from an entry that can give it up: that one gets a tail.
    root->SetShortName(u"longfilename2.txt", u"LFN.TXT");
    EXPECT_EQ(Bytes11(root->EntryAt(root->FindName(u"longfilename2.txt"))), "LFN     TXT");
    EXPECT_EQ(Bytes11(root->EntryAt(root->FindName(u"longfilename.txt"))), "LONGFI~1TXT");
    // "a.b.c" is not an exact 8.3 name and is refused rather than altered.
    EXPECT_EQ(Code([&] { root->SetShortName(u"longfilename.txt", u"a.b.c"); }), 0x40009u);
    // PLAIN.TXT has no long name, so a new short name would rename the file. readme.txt is refused
    // too: its long name differs from the short one only in case.
    EXPECT_EQ(Code([&] { root->SetShortName(u"PLAIN.TXT", u"OTHER.TXT"); }), 0x40009u);
    EXPECT_EQ(Code([&] { root->SetShortName(u"readme.txt", u"RD.TXT"); }), 0x40009u);
    // PLAIN.TXT cannot yield its short name, the only name it has, so this is a clash and no
    // exchange takes place.
    EXPECT_EQ(Code([&] { root->SetShortName(u"longfilename.txt", u"PLAIN.TXT"); }), 0x40013u);
    root->SetShortName(u"longfilename.txt", u"LONGFI~1.TXT");  // its own: nothing
}

TEST(FatFaults, RefusedWritesAreReportedAndStayDirty) {
    for (bool table : {true, false}) {
        SCOPED_TRACE(table ? "table sectors" : "directory sectors");
        Volume v(Fat16(1));
        FATDirectory* root = v.Root();
        // The fixed root directory lies directly before the first data sector.
        const uint64_t dir = v.driver->FirstDataSector() - v.driver->RootDirectorySectors();
        const uint64_t first = table ? v.driver->ReservedSectors() : dir;
        // The range covers all copies of the table, so no copy can be written while the error
        // stands.
        const uint64_t count = table ? uint64_t(v.driver->SectorsPerFat()) * v.driver->FatCount()
                                     : v.driver->RootDirectorySectors();
        {
            // The volume's first-change test is behind it.
            Held f{v.Create(root, u"DATA.BIN")};
            v.mapper->AddError(
                3, first, count,
                std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x31));
            uint32_t done = 0;
            f->WriteAt("payload", 0, 7, done);
            // The close's write-back meets the refusal and says so.
            EXPECT_EQ(Code([&] { f->Flush(); }), 0x40003u);
        }
        // The refused sector must stay in the cache, as its change exists nowhere else. The
        // driver's Flush then tries it again and reports the same error.
        EXPECT_TRUE(v.driver->IsCached(first));
        EXPECT_EQ(Code([&] { v.driver->Flush(); }), 0x40003u) << "still dirty, reported again";
    }
}

// Data that cannot be written keep the table and the entries that would
// name them off the disk, also through the driver's last write at its
// destruction (which goes in sector order, table first).
TEST(FatFaults, FailedDataWritesKeepTableAndEntriesOffTheDisk) {
    Volume v(Fat16(1));
    FATDirectory* root = v.Root();
    uint32_t done = 0;
    {
        Held f{v.Create(root, u"A.BIN")};
        f->WriteAt("first", 0, 5, done);
        f->Flush();
    }
    // Taken after A.BIN is fully written, so it shows the state that the tables and the directory
    // must keep.
    const std::vector<uint8_t> before = FatTest::ReadFile(v.path);
    const uint64_t data = v.driver->FirstDataSector();
    // Only the sectors from the data area to the end refuse writes. Table and directory could
    // still be written, so their staying unchanged is the driver's own doing.
    v.mapper->AddError(3, data, v.params.total - data,
                       std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x31));
    {
        Held f{v.Create(root, u"B.BIN")};
        const std::string b(3 * 512, 'b');
        f->WriteAt(b.data(), 0, uint32_t(b.size()), done);
        EXPECT_EQ(Code([&] { f->Flush(); }), 0x40003u);
    }
    // Adds a change of table and directory that needs no data of its own. It must be held back as
    // well, because it shares its sectors with the changes for B.BIN.
    root->RemoveFile(u"A.BIN");
    const std::vector<uint8_t> after = v.Disk();
    ASSERT_EQ(after.size(), before.size());
    // Compares just the part before the data area, which holds the boot sector, both tables and
    // the root directory.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + ptrdiff_t(data * 512), after.begin()))
        << "the table or a directory entry was written after the data failed";
}

TEST(FatFaults, ReadOnlyDiskRefusesTheFirstChange) {
    Volume v(Fat16(1));
    // Added after the driver was opened, so opening succeeds and the first change is what meets
    // the refusal, with 0x4000c instead of the general write error 0x40003.
    v.mapper->AddError(3, 0, v.params.total,
                       std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x31));
    FATDirectory* root = v.Root();
    EXPECT_EQ(Code([&] { root->MakeDirectory(u"DIR"); }), 0x4000cu);
    EXPECT_EQ(Code([&] { delete root->CreateFile(u"NEW.TXT"); }), 0x4000cu);
    // Neither refused operation may keep a cluster it had set aside.
    EXPECT_EQ(v.driver->FreeClusterCount(true), 5000u);
}

// Damaged tables: reading meets a clear error where the damage is, and
// no change is made to a chain that loops, ends early, leaves the volume
// or is shared with another file.
TEST(FatHostile, DamagedChainsAreNeverChanged) {
    const BootParams p = Fat16(1);
    std::vector<uint8_t> base;
    uint32_t a = 0, b = 0;
    {
        Volume v(p);
        FATDirectory* root = v.Root();
        const std::string data(3 * 512, 'd');
        uint32_t done = 0;
        for (const char16_t* n : {u"A.BIN", u"B.BIN"}) {
            Held f{v.Create(root, n)};
            f->WriteAt(data.data(), 0, uint32_t(data.size()), done);
            f->Flush();
        }
        a = GetLe16(root->EntryAt(root->FindName(u"A.BIN")) + 26);
        b = GetLe16(root->EntryAt(root->FindName(u"B.BIN")) + 26);
        v.driver->Flush();
        base = v.Disk();
    }
    // The cases below name clusters as a to a + 2 and b to b + 2, which is true only if both
    // chains are contiguous and adjacent.
    ASSERT_EQ(a + 3, b) << "A and B lie one after the other";
    // Writes the entry into both copies of the table, so that the damage is not a difference
    // between them. An entry has two bytes, and the first table starts after one reserved sector.
    auto set = [&](std::vector<uint8_t>& img, uint32_t n, uint16_t value) {
        for (uint32_t c = 0; c < 2; ++c)
            Processor::Bytes::PutLe16(&img[(1 + size_t(c) * p.fat16_size) * 512 + n * 2], value);
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        // Set where A's own chain cannot supply its 1536 bytes. The cross-linked chain a, b + 1, b
        // + 2 still has three clusters, so reading works there although changing does not.
        bool read_fails;
        // Set where B's chain runs through clusters that A's chain also uses, so that B must be
        // refused in the same way.
        bool b_refused;
    } cases[] = {
        {"a loop", [&](auto& img) { set(img, a + 2, uint16_t(a)); }, true, false},
        {"shorter than the size", [&](auto& img) { set(img, a, 0xFFFF); }, true, false},
        {"outside the volume", [&](auto& img) { set(img, a + 1, 0xFFF0); }, true, false},
        {"cross-linked", [&](auto& img) { set(img, a, uint16_t(b + 1)); }, false, true},
        // A's first cluster is entered from B's chain: A is refused (B's
        // own chain looks sound from the table alone).
        {"entered from elsewhere", [&](auto& img) { set(img, b + 2, uint16_t(a)); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> img = base;
        c.damage(img);
        Volume v(p, img);
        {
            FATDirectory* root = v.Root();
            Held f{v.Open(root, u"A.BIN")};
            std::vector<char> buffer(3 * 512);
            uint32_t done = 0;
            const uint32_t read = Code([&] { f->ReadAt(buffer.data(), 0, 3 * 512, done); });
            EXPECT_EQ(read, c.read_fails ? 0x4000du : 0u);
            // Even overwriting one byte inside the first cluster is refused; the next two calls
            // would lengthen the file.
            EXPECT_EQ(Code([&] { f->WriteAt("x", 1, 1, done); }), 0x4000du);
            EXPECT_EQ(Code([&] { f->WriteAt("x", 5000, 1, done); }), 0x4000du);
            EXPECT_EQ(Code([&] { f->SetSize(100000); }), 0x4000du);
            FileSys::DefragmentMessage m;
            m.count = 3 * 512;
            EXPECT_EQ(Code([&] { f->Control(&m); }), 0x4000du);
            // Shrinking raises no error here, as the chain is not cut until Flush, which then
            // refuses.
            f->SetSize(1);
            EXPECT_EQ(Code([&] { f->Flush(); }), 0x4000du);
            if (c.b_refused) {
                EXPECT_EQ(Code([&] { root->RemoveFile(u"B.BIN"); }), 0x4000du);
                Held g{v.Open(root, u"B.BIN")};
                EXPECT_EQ(Code([&] { g->WriteAt("x", 1, 1, done); }), 0x4000du);
            }
            // Must pass without an error: the refusals above may leave no half-made change waiting
            // to be written.
            v.driver->Flush();
        }
        // The file objects are gone and Disk closes the driver, so its last write is included in
        // the comparison with the damaged image.
        EXPECT_TRUE(v.Disk() == img) << "nothing written";
    }
}

}  // namespace
