// Changes through the Windows view of the driver on volumes made by
// mkfs.fat, judged by the outside tools: fsck.fat -n finds nothing to fix,
// mdir lists the names written, mtype reads back every byte, the FAT copies
// agree, and (as root, where the kernel has vfat) a read-only mount lists
// the same names.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "fat_image.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/messages.h"
#include "file/filesys/windows_view.h"
#include "testkit/guest_tree.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

// Writes files and folders through the driver's directory and file objects, closes the driver, and
// then lets mtools, fsck.fat and a kernel's vfat judge the image. Volume owns the image and the
// open driver: Root opens it, Close must come before an outside tool looks, and Fsck prepares
// unusual layouts for fsck.fat. WriteSample puts a mixed tree on a volume and records the expected
// names and contents in a map, against which the listings and read-backs are compared. Further
// tests cover a full volume, defragmenting, the border between FAT12 and FAT16, and times.
template <class T>
using Own = std::unique_ptr<T>;

struct Layout {
    int width;
    // Bytes per sector, sectors per cluster and number of FAT copies, in the order in which the
    // rows below give them.
    uint32_t ss, spc, fats;
    uint64_t kib;
    uint64_t offset = 0;      // sectors before the volume
    bool unmirrored = false;  // FAT32: bit 7 of the extended flags
    bool no_fsinfo = false;   // FAT32: the FSInfo field names no sector
};

std::string Text(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    // The text depends on nothing but its arguments, so expected content can be made again instead
    // of kept. Seed 1 begins with 13, an 'n', then 20, a 'u'.
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (seed * 13 + i * 7 + i / 89) % 26);
    return s;
}

std::u16string U16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        // A lead byte of 0x80 or more takes the next byte with it: C3 BC gives (3 << 6) | 0x3C =
        // 0xFC, the letter u with two dots. Longer UTF-8 forms would come out wrong, so sample
        // names must stay below U+0800.
        const uint8_t b = uint8_t(utf8[i]);
        if (b < 0x80) {
            out += char16_t(b);
            i += 1;
        } else {
            // Two-byte forms are all these tests use.
            out += char16_t(((b & 0x1F) << 6) | (uint8_t(utf8[i + 1]) & 0x3F));
            i += 2;
        }
    }
    return out;
}

// How mdir in the C locale shows a name: what is not ASCII becomes "_".
std::string InCLocale(const std::string& utf8) {
    std::string out;
    // Works on the converted text, so a two-byte letter yields one "_" and not two.
    for (char16_t c : U16(utf8)) out += c < 0x80 ? char(c) : '_';
    return out;
}

// One volume with its image and, between Root and Close, its open driver. Directories and files
// obtained through Root must be destroyed before Close.
struct Volume {
    TestSupport::TempDir tmp;
    Layout l;
    // Initialised from tmp, which therefore has to stay declared above it.
    std::string img = tmp.File("v.img");
    std::string spec;  // the image for mtools
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    // Null while the volume is closed; Close relies on that when it runs a second time.
    FATDriver* d = nullptr;

    explicit Volume(const Layout& layout) : l(layout) {
        std::vector<std::string> argv = {"mkfs.fat", "-C",
                                         "-F",       std::to_string(l.width),
                                         "-S",       std::to_string(l.ss),
                                         "-s",       std::to_string(l.spc),
                                         "-f",       std::to_string(l.fats)};
        if (l.offset) argv.push_back("--offset=" + std::to_string(l.offset));
        argv.push_back(img);
        argv.push_back(std::to_string(l.kib));
        auto r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        // mkfs.fat takes the offset in sectors, mtools in bytes after "@@": 2048 sectors of 512
        // become "@@1048576".
        spec = l.offset ? img + "@@" + std::to_string(l.offset * l.ss) : img;
        if (l.unmirrored) {
            std::vector<uint8_t> bytes = FatTest::ReadFile(img);
            // Bit 7 of the flags at offset 40 turns mirroring off, and the low bits, left at 0,
            // name copy 0 as the active one. The backup gets the same change so that the two boot
            // sectors still agree.
            bytes[l.offset * l.ss + 40] |= 0x80;
            bytes[(l.offset + 6) * l.ss + 40] |= 0x80;  // the backup boot sector
            FatTest::WriteFile(img, bytes);
        }
        if (l.no_fsinfo) {
            std::vector<uint8_t> bytes = FatTest::ReadFile(img);
            for (uint64_t boot : {l.offset, l.offset + 6})
                Processor::Bytes::PutLe16(&bytes[boot * l.ss + 48], 0xFFFF);
            // Sector 1 of the volume is where mkfs.fat put FSInfo. Its bytes are kept so that Fsck
            // can tell whether the driver wrote there although the boot sector no longer points to
            // it.
            fsinfo.assign(bytes.begin() + ptrdiff_t((l.offset + 1) * l.ss),
                          bytes.begin() + ptrdiff_t((l.offset + 2) * l.ss));
            FatTest::WriteFile(img, bytes);
        }
    }
    // Closes the driver also when a failed ASSERT ends a test early.
    ~Volume() { Close(); }
    std::vector<uint8_t> fsinfo;  // the sector that the FSInfo field no longer names
    // The size of the volume itself, without the sectors in front of it: 1440 KiB at 512 bytes is
    // 2880.
    uint64_t Sectors() const { return l.kib * 1024 / l.ss; }
    // Opens the image and returns the root directory, which the caller must delete, or null if the
    // driver does not accept the volume. Close has to come before another call, because the disk
    // is replaced here.
    rio_dir* Root() {
        disk = std::make_unique<Fdisk::ImageFileDisk>(img, l.ss);
        d = FATDriver::TryCreate(disk.get(), l.offset, Sectors(), nullptr);
        if (!d) return nullptr;
        // This reference belongs to d and is given back in Close, so the driver stays alive
        // however many directories and files are opened and deleted in between.
        AddRefDriver(d);
        return d->RootDirectory();
    }
    void Close() {
        // The driver goes before the disk, since it was created with a pointer to it.
        if (d) ReleaseDriver(d);
        d = nullptr;
        disk.reset();
    }
    void Mtools(const std::vector<std::string>& args) {
        std::vector<std::string> argv = args;
        // The image option goes right behind the program name, so args must hold at least that
        // name: "mcopy -s" becomes "mcopy -i <image> -s".
        argv.insert(argv.begin() + 1, {"-i", spec});
        auto r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << args[0] << " " << args.back() << ": " << r.err;
    }
    // fsck.fat compares every FAT copy whatever the flags say: an
    // unmirrored volume is judged with its active copy (0) in all of them;
    // that the others kept their bytes is checked on its own. Without
    // FSInfo the old sector must be untouched; fsck.fat, which wants one,
    // gets it back with the count "unknown".
    void Fsck() {
        // An ordinary volume is judged in place. The others are adapted in a copy, so the image
        // that later checks read stays as the driver left it.
        if (!l.offset && !l.unmirrored && !l.no_fsinfo) return Judge(img);
        std::vector<uint8_t> bytes = FatTest::ReadFile(img);
        // With the sectors in front cut off, the offsets below count from the volume's own boot
        // sector.
        bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(l.offset * l.ss));
        if (l.no_fsinfo) {
            EXPECT_TRUE(std::equal(fsinfo.begin(), fsinfo.end(), bytes.begin() + l.ss))
                << "the FSInfo sector was written";
            // Points the FSInfo field of the boot sector and of its backup at sector 1 again.
            for (size_t boot : {0u, 6u}) Processor::Bytes::PutLe16(&bytes[boot * l.ss + 48], 1);
            // The free count at offset 488 dates from before the files were written. All ones
            // declares it unknown, so fsck.fat does not compare it with the table.
            Processor::Bytes::PutLe32(&bytes[l.ss + 488], 0xFFFFFFFF);
        }
        if (l.unmirrored) {
            // The fields are the reserved sectors at 14, the number of FATs at 16 and the FAT32
            // sectors per FAT at 36. With 32 reserved sectors of 512 bytes, copy 0 starts at byte
            // 16384 and is laid over the ones after it.
            const size_t reserved = Processor::Bytes::GetLe16(&bytes[14]);
            const size_t fat = size_t(Processor::Bytes::GetLe32(&bytes[36])) * l.ss;
            for (uint32_t c = 1; c < bytes[16]; ++c)
                std::copy_n(bytes.begin() + ptrdiff_t(reserved * l.ss), fat,
                            bytes.begin() + ptrdiff_t(reserved * l.ss + c * fat));
        }
        std::string part = tmp.File("judged.img");
        FatTest::WriteFile(part, bytes);
        Judge(part);
    }
    // Static, because images that were not made by a Volume are judged the same way.
    static void Judge(const std::string& path) {
        auto fsck = TestSupport::RunTool({"fsck.fat", "-n", path});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        // Lines indented by two spaces are fsck.fat's details on a finding, so none may appear
        // even when the status is 0.
        EXPECT_EQ(fsck.out.find("\n  "), std::string::npos) << fsck.out;
    }
};

// Returns true only if the whole content was accepted without an error. Empty content skips the
// loop and just creates the file.
bool WriteAll(rio_dir* dir, const std::u16string& name, const std::string& content) {
    Own<ro_file> f(dir->CreateFile(name.c_str(), false, nullptr));
    if (!f || f->Failed()) return false;
    for (size_t at = 0; at < content.size();) {
        // 7000 is no multiple of a sector size, so writes begin and end inside sectors and
        // clusters. 70000 bytes take ten such writes.
        const uint32_t n = uint32_t(std::min<size_t>(content.size() - at, 7000));
        uint32_t done = 0;
        f->Write(content.data() + at, n, done);
        // A short count can come without an error, as on a full volume, so both are checked.
        if (f->Failed() || done != n) return false;
        at += n;
    }
    // Flushed while the file object still exists, because an error in this step could not be asked
    // for after its deletion.
    f->Flush();
    return !f->Failed();
}

// Empty lines are dropped and a last line without a newline counts: "a\n\nb" gives a and b. Being
// a set, the result ignores the order of the listing.
std::set<std::string> Lines(const std::string& out) {
    std::set<std::string> s;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (end > at) s.insert(out.substr(at, end - at));
        at = end + 1;
    }
    return s;
}

// The vfat listing of the kernel, as root; empty with the reason when it
// cannot be had.
std::string KernelListing(const std::string& img, uint64_t offset, std::set<std::string>& names) {
    if (!TestSupport::IsRoot()) return "not root";
    std::ifstream fs("/proc/filesystems");
    std::string all((std::istreambuf_iterator<char>(fs)), {});
    if (all.find("vfat") == std::string::npos) return "the kernel has no vfat";
    TestSupport::TempDir mnt;
    auto r =
        TestSupport::RunTool({"mount", "-o", "ro,loop,offset=" + std::to_string(offset) + ",utf8",
                              "-t", "vfat", img, mnt.Path()});
    if (r.status != 0) return "mount failed: " + r.err;
    for (auto& e : std::filesystem::recursive_directory_iterator(mnt.Path())) {
        // Takes off the mount point and builds the same form as the keys of the sample:
        // "<mount>/Target" becomes "::/Target/", with the slash at the end for a directory.
        std::string rel = e.path().string().substr(mnt.Path().size());
        names.insert("::" + rel + (e.is_directory() ? "/" : ""));
    }
    // The volume has to be unmounted before mnt, the directory it is mounted on, goes out of
    // scope.
    TestSupport::RunTool({"umount", mnt.Path()});
    return "";
}

// The layouts the sample is written on: each FAT width with sector sizes,
// cluster sizes and FAT counts, a volume behind an offset, an unmirrored
// FAT32 and one without FSInfo.
const Layout kLayouts[] = {
    {12, 512, 1, 2, 1440},
    {12, 4096, 1, 1, 8192},
    {12, 512, 4, 2, 4096, 2048},
    {16, 512, 4, 2, 32768},
    {16, 4096, 2, 1, 131072},
    {16, 512, 128, 2, 262144},
    {32, 512, 1, 2, 65536},
    {32, 4096, 1, 2, 327680, 256},
    {32, 512, 2, 1, 131072},
    {32, 512, 1, 2, 65536, 0, true},
    {32, 512, 1, 2, 65536, 0, false, true},
};

// The sample every layout gets through the driver: names short, long,
// mixed-case and not ASCII, deep folders, a directory of several clusters,
// renames and moves, removals, a truncation and a hidden file. Fills `want`
// with name (UTF-8, "::/" path as mdir shows it) -> content; directories
// end with "/".
void WriteSample(Volume& v, std::map<std::string, std::string>& want) {
    // File sizes are given in terms of the cluster size so that the same cluster borders are met
    // on every layout.
    const uint64_t cluster = uint64_t(v.l.ss) * v.l.spc;
    Own<rio_dir> root(v.Root());
    ASSERT_TRUE(root);
    auto put = [&](rio_dir* dir, const std::string& path, const std::string& name,
                   const std::string& content) {
        EXPECT_TRUE(WriteAll(dir, U16(name), content)) << name;
        // The expectation is entered even if the write failed, so the later listing reports the
        // name as well.
        want[path + name] = content;
    };
    put(root.get(), "::/", "readme.txt", Text(100, 1));
    put(root.get(), "::/", "README2.TXT", Text(3 * cluster + 5, 2));
    put(root.get(), "::/", "a.b.c", "");
    put(root.get(), "::/", ".profile", Text(17, 4));
    put(root.get(), "::/", "a+b", Text(1, 5));
    // A long-name entry holds 13 characters. This name fills one exactly, and the next, with 14,
    // needs a second.
    put(root.get(), "::/", "thirteen13.tx", Text(50, 6));
    put(root.get(), "::/", "fourteen14.txt", Text(51, 7));
    put(root.get(), "::/", "Gr\xc3\xbcne na\xc3\xafve.txt", Text(52, 8));
    root->MakeDirectory(u"Long Directory Name", nullptr);
    ASSERT_TRUE(root->Succeeded()) << root->ErrorCode();
    want["::/Long Directory Name/"] = "";
    Own<rio_dir> sub(root->OpenDirectory(u"Long Directory Name"));
    ASSERT_TRUE(sub && sub->Succeeded());
    sub->MakeDirectory(u"deeper level", nullptr);
    want["::/Long Directory Name/deeper level/"] = "";
    Own<rio_dir> deep(sub->OpenDirectory(u"deeper level"));
    ASSERT_TRUE(deep && deep->Succeeded());
    put(deep.get(), "::/Long Directory Name/deeper level/", "file in the depth.data",
        Text(70000, 9));
    // The names have 16 to 27 characters. Eleven of them need two long-name entries and the last
    // three, plus a short entry for each file: 37 entries or 1184 bytes, more than two clusters of
    // 512. Their common beginning also forces the driver to tell the short names apart.
    for (int i = 0; i < 12; ++i)
        put(sub.get(), "::/Long Directory Name/",
            "longfilename" + std::string(size_t(i), 'x') + ".txt", Text(10 + size_t(i), 10));
    // Renames: a change of case, a move into a directory, a
    // directory moved with its contents.
    root->Rename(u"readme.txt", u"ReadMe.TXT");
    EXPECT_TRUE(root->Succeeded());
    want["::/ReadMe.TXT"] = want["::/readme.txt"];
    want.erase("::/readme.txt");
    // The new name is a path from root with a backslash, which makes this a move into another
    // directory.
    root->Rename(u"a+b", u"Long Directory Name\\a plus b");
    EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
    want["::/Long Directory Name/a plus b"] = want["::/a+b"];
    want.erase("::/a+b");
    root->MakeDirectory(u"Empty", nullptr);
    root->MakeDirectory(u"Target", nullptr);
    // Moving a directory changes its parent, which its own \"..\" entry has to follow, while the
    // file inside must stay reachable.
    root->Rename(u"Long Directory Name\\deeper level", u"Target\\moved level");
    EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
    want.erase("::/Long Directory Name/deeper level/");
    want.erase("::/Long Directory Name/deeper level/file in the depth.data");
    want["::/Target/"] = "";
    want["::/Target/moved level/"] = "";
    // The same arguments give the same text that was written before the move.
    want["::/Target/moved level/file in the depth.data"] = Text(70000, 9);
    // Removals and a truncation.
    root->RemoveDirectory(u"Empty");
    EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
    root->RemoveFile(u"fourteen14.txt");
    EXPECT_TRUE(root->Succeeded());
    want.erase("::/fourteen14.txt");
    {
        Own<rio_file> f(root->OpenFileReadWrite(u"README2.TXT", false));
        ASSERT_TRUE(f && f->Succeeded());
        // Cuts the file from 3 * cluster + 5 bytes to one byte into its second cluster, so two of
        // four clusters are freed. With 512-byte clusters that is 1541 to 513, and the four bytes
        // of "tail" then bring it to 517.
        f->SetSize(int64_t(cluster + 1));
        f->SeekSet(int64_t(cluster + 1));
        uint32_t done = 0;
        f->Write("tail", 4, done);
        EXPECT_TRUE(f->Succeeded());
        want["::/README2.TXT"] = want["::/README2.TXT"].substr(0, cluster + 1) + "tail";
    }
    // 0x02 is the hidden attribute, which the main test looks for with mattrib.
    root->SetAttributes(u".profile", 0x02);
    EXPECT_TRUE(root->Succeeded());
}

TEST(FatWriteIntegration, ChangesAreCleanForFsckAndReadBackByMtools) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mdir", "mtype", "mattrib"})) return;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(testing::Message()
                     << "FAT" << l.width << " sector " << l.ss << " cluster " << l.spc << " fats "
                     << l.fats << " offset " << l.offset << (l.unmirrored ? " unmirrored" : "")
                     << (l.no_fsinfo ? " no FSInfo" : ""));
        Volume v(l);
        // Taken after the constructor has set the flag and before the driver writes, so any later
        // difference in an inactive FAT copy comes from the driver.
        const std::vector<uint8_t> before =
            l.unmirrored ? FatTest::ReadFile(v.img) : std::vector<uint8_t>();
        std::map<std::string, std::string> want;
        WriteSample(v, want);
        // An ASSERT inside WriteSample ends that function alone, so the test has to stop here
        // itself.
        if (HasFatalFailure()) return;
        v.Close();
        v.Fsck();
        // Lists recursively, as bare paths, and with -a hidden files too; without that .profile
        // would be absent.
        auto mdir = TestSupport::RunTool({"mdir", "-/", "-b", "-a", "-i", v.spec, "::/"});
        ASSERT_EQ(mdir.status, 0) << mdir.err;
        std::set<std::string> names;
        for (auto& [name, content] : want) names.insert(InCLocale(name));
        EXPECT_EQ(Lines(mdir.out), names);
        for (auto& [name, content] : want) {
            // Directories have no content, and names that are not ASCII appear altered in mdir's
            // listing, so their contents are not read back here.
            if (name.back() == '/' || InCLocale(name) != name) continue;
            auto mtype = TestSupport::RunTool({"mtype", "-i", v.spec, name});
            ASSERT_EQ(mtype.status, 0) << name << mtype.err;
            EXPECT_EQ(mtype.out, content) << name;
        }
        auto attrib = TestSupport::RunTool({"mattrib", "-i", v.spec, "::/.profile"});
        EXPECT_NE(attrib.out.find("H"), std::string::npos) << attrib.out;
        // FAT copies: all equal when mirrored; unmirrored, only the active
        // one changed.
        {
            std::vector<uint8_t> after = FatTest::ReadFile(v.img);
            Fdisk::ImageFileDisk file(v.img, l.ss);
            std::unique_ptr<FATDriver> d(
                FATDriver::TryCreate(&file, l.offset, v.Sectors(), nullptr));
            ASSERT_NE(d, nullptr);
            const size_t fat = size_t(d->SectorsPerFat()) * l.ss;
            // Byte position of copy 0 in the whole image, including the sectors in front of the
            // volume.
            const size_t base = size_t(l.offset + d->ReservedSectors()) * l.ss;
            for (uint32_t copy = 1; copy < l.fats; ++copy) {
                const size_t at = base + copy * fat;
                // A mirrored copy is compared with copy 0 of the same image. An unmirrored one is
                // compared with its own place in the image from before the writes.
                const auto& other = l.unmirrored ? before : after;
                EXPECT_TRUE(std::equal(after.begin() + ptrdiff_t(at),
                                       after.begin() + ptrdiff_t(at + fat),
                                       other.begin() + ptrdiff_t(l.unmirrored ? at : base)))
                    << "copy " << copy;
            }
        }
        std::set<std::string> kernel;
        const std::string why = KernelListing(v.img, l.offset * l.ss, kernel);
        if (why.empty()) {
            std::set<std::string> utf8;
            for (auto& [name, content] : want) utf8.insert(name);
            // The mount uses utf8, so the kernel's names are compared unaltered, unlike those of
            // mdir.
            EXPECT_EQ(kernel, utf8);
        } else if (&l == &kLayouts[0]) {
            // Printed for the first layout alone, so that the reason does not appear once per
            // layout.
            std::printf("kernel listing skipped: %s\n", why.c_str());
        }
    }
}

TEST(FatWriteIntegration, FullVolumeFailsTheWriteAndStaysClean) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mtype"})) return;
    for (int width : {12, 16, 32}) {
        SCOPED_TRACE(width);
        Volume v({width, 512, width == 16 ? 4u : 1u, 2,
                  width == 32   ? 65536u
                  : width == 16 ? 16384u
                                : 1440u});
        // Collects just the bytes the driver reported as written, the short last piece included;
        // the file must hold exactly these.
        std::string written;
        {
            Own<rio_dir> root(v.Root());
            ASSERT_TRUE(root);
            Own<ro_file> f(root->CreateFile(u"fill.bin", false, nullptr));
            ASSERT_TRUE(f);
            const std::string chunk = Text(65536, 3);
            for (;;) {
                uint32_t done = 0;
                f->Write(chunk.data(), uint32_t(chunk.size()), done);
                written += chunk.substr(0, done);
                // A count below the chunk size is the sign that the volume is full and the sole
                // way out of this loop.
                if (done < chunk.size()) break;
            }
            EXPECT_TRUE(f->Succeeded()) << "a short count, no error";
            // The file is closed before the directory is tried, so its size and chain are settled
            // by then.
            f.reset();
            root->MakeDirectory(u"No Room Here", nullptr);
            EXPECT_EQ(root->ErrorCode(), 0x40004u) << "the full volume has no cluster for it";
        }
        v.Close();
        v.Fsck();
        auto mtype = TestSupport::RunTool({"mtype", "-i", v.img, "::/fill.bin"});
        EXPECT_EQ(mtype.out.size(), written.size());
        // A plain truth check, because EXPECT_EQ would print both texts, which run to megabytes.
        EXPECT_TRUE(mtype.out == written);
    }
}

TEST(FatWriteIntegration, DefragmentAndFilesFirstAreCleanForFsck) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mtype", "mdir", "minfo"})) return;
    for (int width : {12, 16, 32}) {
        SCOPED_TRACE(width);
        Volume v({width, 512, 1, 2, width == 32 ? 65536u : width == 16 ? 16384u : 1440u});
        std::string a, b;
        {
            Own<rio_dir> root(v.Root());
            ASSERT_TRUE(root);
            // FIRST.TXT is created ahead of the two system files, so the directory order really
            // has to change later on.
            ASSERT_TRUE(WriteAll(root.get(), u"FIRST.TXT", "x"));
            ASSERT_TRUE(WriteAll(root.get(), u"io.sys", "io"));
            ASSERT_TRUE(WriteAll(root.get(), u"MSDOS.SYS", "msdos"));
            Own<rio_file> fa(root->OpenFileReadWrite(u"FIRST.TXT", false));
            Own<ro_file> fb(root->CreateFile(u"OTHER.TXT", false, nullptr));
            ASSERT_TRUE(fa && fb);
            fa->SeekEnd(0);
            a = "x";
            // The two files grow in turn, by 700 and 600 bytes with clusters of 512, so their
            // clusters interleave and FIRST.TXT has something to defragment. It ends with 1 + 20 *
            // 700 = 14001 bytes.
            for (int i = 0; i < 20; ++i) {
                const std::string pa = Text(700, uint32_t(i)), pb = Text(600, uint32_t(i + 50));
                uint32_t done = 0;
                fa->Write(pa.data(), uint32_t(pa.size()), done);
                fb->Write(pb.data(), uint32_t(pb.size()), done);
                a += pa;
                b += pb;
            }
            fa->Flush();
            FileSys::DefragmentMessage m;
            // The count is in bytes and covers the whole file.
            m.count = a.size();
            fa->Control(&m);
            EXPECT_TRUE(fa->Succeeded()) << fa->ErrorCode();
            // Both files are closed before their directory entries may be moved.
            fa.reset();
            fb.reset();
            FileSys::MakeFilesFirstMessage mk;
            // The file was created as io.sys, so the entry must be found regardless of case and
            // keep its spelling.
            mk.first = u"IO.SYS";
            mk.second = u"MSDOS.SYS";
            root->Control(&mk);
            EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
        }
        v.Close();
        v.Fsck();
        EXPECT_EQ(TestSupport::RunTool({"mtype", "-i", v.img, "::/FIRST.TXT"}).out, a);
        EXPECT_EQ(TestSupport::RunTool({"mtype", "-i", v.img, "::/OTHER.TXT"}).out, b);
        EXPECT_EQ(TestSupport::RunTool({"mtype", "-i", v.img, "::/io.sys"}).out, "io");
        // mdir lists in directory order: the system files first.
        auto mdir = TestSupport::RunTool({"mdir", "-b", "-i", v.img, "::/"});
        // The inner find gives the first newline and the outer one the second, so the first two
        // lines are compared.
        EXPECT_EQ(mdir.out.substr(0, mdir.out.find('\n', mdir.out.find('\n') + 1)),
                  "::/io.sys\n::/MSDOS.SYS")
            << mdir.out;
        auto minfo = TestSupport::RunTool({"minfo", "-i", v.img});
        EXPECT_EQ(minfo.status, 0) << minfo.err;
    }
}

// At the border of the widths (4084 clusters FAT12, 4085 FAT16) a file
// that takes nearly every cluster writes the table's last entries in the
// width fsck.fat reads.
TEST(FatWriteIntegration, BorderVolumesAreWrittenInTheirWidth) {
    if (!TestSupport::RequireTools({"fsck.fat", "mtype"})) return;
    for (uint64_t clusters : {4084u, 4085u, 4086u}) {
        SCOPED_TRACE(clusters);
        TestSupport::TempDir tmp;
        std::string img = tmp.File("b.img");
        FatTest::BootParams p = FatTest::Fat16Layout(clusters);
        FatTest::WriteFile(img, FatTest::Image(p, p.total));
        // With one 512-byte sector per cluster, 4084 clusters give 4081 * 512 + 100 bytes. That
        // takes 4082 clusters and leaves two free.
        const std::string content = Text((clusters - 3) * 512 + 100, 11);
        {
            Fdisk::ImageFileDisk disk(img);
            FATDriver* d = FATDriver::TryCreate(&disk, 0, p.total, nullptr);
            ASSERT_NE(d, nullptr);
            AddRefDriver(d);
            {
                // The directory must be gone before the driver is released, and the driver before
                // the disk, hence the nested scopes.
                Own<rio_dir> root(d->RootDirectory());
                EXPECT_TRUE(WriteAll(root.get(), u"Nearly all clusters.bin", content));
            }
            ReleaseDriver(d);
        }
        Volume::Judge(img);
        auto mtype = TestSupport::RunTool({"mtype", "-i", img, "::/Nearly all clusters.bin"});
        EXPECT_EQ(mtype.status, 0) << mtype.err;
        EXPECT_EQ(mtype.out.size(), content.size());
        EXPECT_TRUE(mtype.out == content);
    }
}

// The sample on every layout, judged by a real kernel's vfat in one guest
// boot: every name listed as written (long, mixed-case and not ASCII names
// in UTF-8), every file's checksum, and no complaint in the kernel's log.
TEST(FatWriteGuest, VfatReadsWhatTheDriverWroteOnEveryLayout) {
    if (!TestSupport::RequireTools({"mkfs.fat", "sha256sum"})) return;
    REQUIRE_GUEST();
    // Held by pointer, since a Volume cannot be moved when the vector grows. They must live until
    // the guest has run, because each owns the directory with its image.
    std::vector<std::unique_ptr<Volume>> volumes;
    std::vector<TestSupport::Tree> expected;
    std::vector<TestSupport::GuestDisk> disks;
    std::string script;
    TestSupport::TempDir host;
    for (const Layout& l : kLayouts) {
        // The index before the insertion ties everything together: kLayouts[i], expected[i], the
        // device letter and the label "layout" plus i.
        const size_t i = volumes.size();
        volumes.push_back(std::make_unique<Volume>(l));
        Volume& v = *volumes.back();
        std::map<std::string, std::string> want;
        WriteSample(v, want);
        if (HasFatalFailure()) return;
        v.Close();
        // The same tree on the host, listed the same way.
        const std::string folder = host.File(std::to_string(i));
        std::filesystem::create_directories(folder);
        for (const auto& [name, content] : want) {
            // Drops the leading "::/": "::/Target/" becomes "Target/" below the host folder.
            const std::string path = folder + "/" + name.substr(3);
            if (name.back() == '/') {
                std::filesystem::create_directories(path);
            } else {
                std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                // The temporary stream is closed at the end of the statement, so the content is
                // complete before HostTree reads it.
                std::ofstream(path, std::ios::binary) << content;
            }
        }
        expected.push_back(TestSupport::HostTree(folder));
        disks.push_back({v.img, false});
        // The letter follows the order in which the disks are added, from vda to vdk for the
        // eleven layouts, so disks and script must be filled in step.
        std::string dev = std::string("/dev/vd") + char('a' + i);
        if (l.offset) {
            const std::string loop = "/dev/loop" + std::to_string(i);
            // A volume behind an offset is reached through a loop device that starts at its first
            // byte. For the third layout that is /dev/loop2 at 2048 * 512 = 1048576.
            script +=
                "losetup -r -o " + std::to_string(l.offset * l.ss) + " " + loop + " " + dev + "\n";
            dev = loop;
        }
        script += TestSupport::TreeScript(dev, "vfat", "ro,utf8", "layout" + std::to_string(i));
    }
    const TestSupport::GuestRun run = TestSupport::RunInGuest(script, disks);
    ASSERT_TRUE(run.exited) << TestSupport::Describe(run);
    const auto trees = TestSupport::ParseTrees(run.output);
    for (size_t i = 0; i < volumes.size(); ++i) {
        const Layout& l = kLayouts[i];
        SCOPED_TRACE(testing::Message()
                     << "FAT" << l.width << " sector " << l.ss << " cluster " << l.spc << " fats "
                     << l.fats << " offset " << l.offset << (l.unmirrored ? " unmirrored" : "")
                     << (l.no_fsinfo ? " no FSInfo" : ""));
        const auto it = trees.find("layout" + std::to_string(i));
        ASSERT_NE(it, trees.end()) << run.output;
        EXPECT_TRUE(it->second.mounted) << it->second.mount_error;
        // Guards against two empty trees passing as equal; the sample leaves 23 files and folders.
        EXPECT_GT(expected[i].size(), 20u);
        EXPECT_EQ(TestSupport::TreeDifferences(expected[i], it->second.tree), "");
        // A volume whose FSInfo field names no sector (0xFFFF) is read by
        // the kernel as one whose FSInfo is at sector 65535: it says so and
        // goes on without the counts. The field is the fixture's, not the
        // driver's, which leaves it as it found it.
        std::vector<std::string> complaints = TestSupport::KernelComplaints(it->second);
        if (l.no_fsinfo)
            std::erase_if(complaints, [](const std::string& c) {
                return c.find("Invalid FSINFO signature") != std::string::npos &&
                       c.find("sector = 65535") != std::string::npos;
            });
        EXPECT_EQ(complaints, std::vector<std::string>());
    }
}

}  // namespace

// Folder and file times set by name through the view, as a restore sets a
// folder's time after filling it; mcopy -m carries them out to the host.
TEST(FatWriteIntegration, TimesSetByNameAreWhatMtoolsReads) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy"})) return;
    // FAT keeps local time: the test and the tool agree on UTC.
    const char* tz = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the text that getenv returned.
    const std::string old_tz = tz ? tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Times are in milliseconds since 1970. FAT stores modification times in steps of two seconds,
    // and both values fall on even seconds, so they come back exactly.
    const int64_t folder_time = 1234567890000;  // 2009-02-13 23:31:30
    const int64_t file_time = 1000000000000;    // 2001-09-09 01:46:40
    for (int width : {12, 16, 32}) {
        SCOPED_TRACE(width);
        Volume v({width, 512, width == 16 ? 4u : 1u, 2,
                  width == 32   ? 65536u
                  : width == 16 ? 16384u
                                : 1440u});
        {
            Own<rio_dir> root(v.Root());
            ASSERT_TRUE(root);
            root->MakeDirectory(u"folder", nullptr);
            ASSERT_TRUE(root->Succeeded());
            Own<rio_dir> folder(root->OpenDirectory(u"folder"));
            ASSERT_TRUE(folder);
            ASSERT_TRUE(WriteAll(folder.get(), u"inner.txt", "inner"));
            folder->SetTimes(u"inner.txt", file_time, 0);
            EXPECT_TRUE(folder->Succeeded()) << folder->ErrorCode();
            // Set after the file inside was written and dated, so later work in the folder cannot
            // replace this time.
            root->SetTimes(u"folder", folder_time, folder_time);
            EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
            // A time FAT cannot hold changes nothing.
            root->SetTimes(u"folder", 86400000, 0);
            EXPECT_EQ(root->ErrorCode(), Processor::Err::NotSupported);
            // Clears the expected error, so the failure checked next is that of the absent name.
            root->ResetError();
            root->SetTimes(u"missing", folder_time, 0);
            EXPECT_TRUE(root->Failed()) << "no such entry";
        }
        v.Close();
        v.Fsck();
        const std::string out = v.tmp.File("out");
        std::filesystem::create_directories(out);
        // The -s copies the folder with its contents and -m keeps the modification times; without
        // it the copies would carry the time of copying.
        v.Mtools({"mcopy", "-s", "-m", "::folder", out + "/"});
        struct stat st {};
        ASSERT_EQ(::stat((out + "/folder").c_str(), &st), 0);
        // The host gives seconds, so the milliseconds are divided: 1234567890000 becomes
        // 1234567890.
        EXPECT_EQ(int64_t(st.st_mtime), folder_time / 1000);
        ASSERT_EQ(::stat((out + "/folder/inner.txt").c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), file_time / 1000);
    }
    // A variable that was not set is removed again, since an empty TZ is not the same as none.
    if (tz)
        ::setenv("TZ", old_tz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
