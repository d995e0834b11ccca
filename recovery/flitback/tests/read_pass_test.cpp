// The boot file read pass over volumes made by mkntfs (files put in through
// an ntfs-3g mount) and mkfs.vfat (files by mcopy), imaged by the image
// builder and served on the copy-on-read disk from the image's stream: each
// file of the set, read from the target by ntfscat or mtype, equals the
// original, every restored block equals the volume's, the blocks of other
// files stay unrestored, and the NTFS system-file protection is back.
#include "recovery/flitback/read_pass.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>

#include "fdisk/ver2/image_file_disk.h"
#include "file/dir.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "file/memory_file.h"
#include "recovery/flitback/bitmap_file.h"
#include "recovery/flitback/boot_file_set.h"
#include "recovery/flitback/disk_biw.h"
#include "recovery/flitback/tests/imaged_volume.h"
#include "recovery/flitback/tests/test_hive.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "testkit/random_bytes.h"

namespace {

using Flitback::BootFileReader;
using Processor::String;

std::string Narrow(const String& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Resolving paths needs no volume.
TEST(BootFileReaderPaths, ResolvesRegistryAndTablePaths) {
    BootFileReader reader(nullptr, String("\\WINDOWS"));
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\\NTLDR.", "\\NTLDR."},
        {"SYSTEM32\\CONFIG\\SYSTEM.", "\\WINDOWS\\SYSTEM32\\CONFIG\\SYSTEM."},
        {"atapi", "\\WINDOWS\\system32\\drivers\\atapi.sys"},
        {"\\SystemRoot\\System32\\DRIVERS\\x.sys", "\\WINDOWS\\System32\\DRIVERS\\x.sys"},
        {"system32\\DRIVERS\\x.sys", "\\WINDOWS\\system32\\DRIVERS\\x.sys"},
        {"%SystemRoot%\\system32\\svchost.exe -k netsvcs", "\\WINDOWS\\system32\\svchost.exe"},
        {"System32\\DRIVERS\\ipsec", "\\WINDOWS\\System32\\DRIVERS\\ipsec.sys"},
        {"\\$Extend\\$ObjId.", "\\$Extend\\$ObjId."},
        {"INF\\biosinfo.inf", "\\WINDOWS\\INF\\biosinfo.inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(Narrow(reader.ResolvePath(String(c.in))), c.out) << c.in;
}

constexpr uint64_t kOffset = 2048;  // the volume's first sector on the target

struct Original {
    std::string path;  // below the volume root, with '/'
    std::string bytes;
};

class FlitbackReadPassTest : public ::testing::Test {
protected:
    // Copies the restored volume out of the target and checks every
    // restored block against the source image.
    std::string CheckRestoredBlocks(const Flitback::disk_biw& d, const std::string& source,
                                    const std::string& target) {
        const std::string src = FlitbackTest::ReadFile(source);
        const std::string tgt = FlitbackTest::ReadFile(target).substr(kOffset * 512, src.size());
        EXPECT_EQ(tgt.size(), src.size());
        uint64_t restored = 0;
        for (uint64_t b = 0; b < d.BitCount(); ++b) {
            if (!d.Restored().Test(b)) continue;
            ++restored;
            size_t at = size_t(d.BlockStart(b) * 512),
                   n = size_t((d.BlockEnd(b) - d.BlockStart(b)) * 512);
            EXPECT_EQ(tgt.compare(at, n, src, at, n), 0) << "block " << b;
        }
        EXPECT_GT(restored, 0u);
        EXPECT_LT(restored, d.BitCount() - 1);
        std::string out = tmp_.File("restored.img");
        std::ofstream(out, std::ios::binary) << tgt;
        return out;
    }
    // No block that holds a piece of `bytes` (distinct random data) in the
    // source is restored.
    void ExpectUnrestored(const Flitback::disk_biw& d, const std::string& source,
                          const std::string& bytes) {
        const std::string src = FlitbackTest::ReadFile(source);
        const size_t block = size_t(d.BlockSize() * 512);
        ASSERT_FALSE(src.empty());
        // Files start on a cluster, and a block is a cluster: the pieces of
        // the file are whole blocks of the source.
        std::set<std::string_view> pieces;
        for (size_t at = 0; at + block <= bytes.size(); at += block)
            pieces.insert(std::string_view(bytes).substr(at, block));
        size_t found = 0;
        for (size_t b = 0; (b + 1) * block <= src.size(); ++b) {
            if (!pieces.count(std::string_view(src).substr(b * block, block))) continue;
            EXPECT_FALSE(d.Restored().Test(b)) << "block " << b;
            ++found;
        }
        EXPECT_EQ(found, pieces.size());
    }
    // The bitmap file, as the preparation leaves it: the disk in
    // pass-through (resumed from the restored bitmap), the volume mounted,
    // the file written, and all of it once more, so that the file holds its
    // own clusters (the drivers write their caches back when the volume
    // goes). Answers the target's volume as it is then.
    std::string WriteBitmapFile(Fdisk::SimpleDisk* source, const std::string& target_path,
                                const Flitback::disk_biw& d, std::string* expect) {
        auto target = std::make_unique<Fdisk::ImageFileDisk>(target_path, 512);
        auto state = std::make_unique<Bitmap>();
        state->CopyFrom(d.Restored());
        Flitback::disk_biw p(source, target.get(), d.BlockSize(), kOffset, 0, std::move(state));
        p.SetPassThrough(true);
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<rio_dir> root = Flitback::OpenFileSystem(&p, 0, p.SectorCount());
            EXPECT_TRUE(root);
            if (!root) return std::string();
            EXPECT_FALSE(Flitback::BitmapFile(root.get(), u"bitmap.qnv").Write(p.Restored()));
        }
        target.reset();
        const std::string now = tmp_.File("now.img");
        std::ofstream(now, std::ios::binary)
            << FlitbackTest::ReadFile(target_path)
                   .substr(kOffset * 512, size_t(p.SectorCount()) * 512);
        expect->assign(4, '\0');
        for (int i = 0; i < 4; ++i) (*expect)[size_t(i)] = char(uint32_t(p.BitCount()) >> (8 * i));
        expect->append(reinterpret_cast<const char*>(p.Restored().Data()),
                       size_t(Bitmap::StorageFor(p.BitCount())));
        return now;
    }
    TestSupport::TempDir tmp_;
};

std::string Random(size_t n, uint32_t seed) {
    return TestSupport::RandomBytes(n, seed);
}

std::string Hive() {
    TestSupport::TempDir t;
    std::string why;
    EXPECT_TRUE(FlitbackTest::MakeHive(t, "system", FlitbackTest::SystemTree(), &why)) << why;
    return FlitbackTest::ReadFile(t.File("system"));
}

std::vector<Original> WindowsFiles() {
    return {
        {"WINDOWS/system32/config/system", Hive()},
        {"WINDOWS/system32/ntoskrnl.exe", Random(1024 * 1024 + 5000, 1)},
        {"WINDOWS/system32/hal.dll", Random(70000, 2)},
        {"WINDOWS/system32/drivers/atapi.sys", Random(1024 * 1024, 3)},
        {"WINDOWS/system32/drivers/e100b325.sys", Random(30000, 4)},
        {"WINDOWS/system32/c_1252.nls", Random(66000, 6)},
        {"ntldr", Random(250000, 7)},
        {"boot.ini", "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"},
    };
}

TEST_F(FlitbackReadPassTest, NtfsVolume) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfs-3g", "ntfscat", "umount"})) return;
    if (!TestSupport::IsRoot() || !std::filesystem::exists("/dev/fuse"))
        return TestSupport::Skip("mounting ntfs-3g needs root and /dev/fuse");
    const std::string img = tmp_.File("ntfs.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(img, 32u << 20));
    ASSERT_EQ(TestSupport::ToolStatus({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", img}),
              0);
    const std::string mnt = tmp_.File("mnt");
    std::filesystem::create_directory(mnt);
    auto files = WindowsFiles();
    const std::string other = Random(3 * 1024 * 1024, 99);
    // Not in the set: Tcpip is in no group that is walked.
    files.push_back({"WINDOWS/system32/drivers/tcpip.sys", Random(9000, 5)});
    // A named stream of a boot file, too large to stay in its file record:
    // only the read of the file's other attributes ("IBSI") brings it over.
    const std::string stream = Random(20000, 97);
    {
        auto m = TestSupport::RunTool({"ntfs-3g", "-o", "streams_interface=windows", img, mnt});
        ASSERT_EQ(m.status, 0) << m.err;
        for (const auto& f : files) {
            std::filesystem::create_directories(
                std::filesystem::path(mnt + "/" + f.path).parent_path());
            std::ofstream(mnt + "/" + f.path, std::ios::binary) << f.bytes;
        }
        std::ofstream(mnt + "/WINDOWS/system32/hal.dll:extra", std::ios::binary) << stream;
        std::filesystem::create_directories(mnt + "/Data");
        std::ofstream(mnt + "/Data/other.bin", std::ios::binary) << other;
        ASSERT_EQ(TestSupport::ToolStatus({"umount", mnt}), 0);
    }
    {
        auto r = TestSupport::RunTool(
            {"ntfscat", "-a", "0x80", "-n", "extra", img, "WINDOWS/system32/hal.dll"});
        ASSERT_TRUE(r.status == 0 && r.out == stream) << "the fixture's stream: " << r.err;
    }

    FlitbackTest::ImagedVolume imaged(img);
    ASSERT_TRUE(imaged.stream);
    const std::string target_path = tmp_.File("target.img");
    auto target = std::make_unique<Fdisk::ImageFileDisk>(
        Fdisk::ImageFileDisk::Create(target_path, kOffset + imaged.stream->SectorCount() + 100));
    Flitback::disk_biw d(imaged.stream.get(), target.get(), 8, kOffset);

    Flitback::BootFileRequest request;
    request.disk = &d;
    request.windows_directory = String("\\WINDOWS");
    {
        std::unique_ptr<rio_dir> root = Flitback::OpenFileSystem(&d, 0, d.SectorCount());
        ASSERT_TRUE(root);
        request.pass = 1;
        EXPECT_EQ(Flitback::ReadBootFilesOn(root.get(), request, true, false),
                  Flitback::BootFilesResult{});
        request.pass = 2;
        EXPECT_EQ(Flitback::ReadBootFilesOn(root.get(), request, true, false),
                  Flitback::BootFilesResult{});
        ntfs::SystemProtectionMessage ask;
        root->Control(&ask);
        EXPECT_TRUE(root->Succeeded());
        EXPECT_EQ(ask.value, 1);
    }
    // And once more through the whole call, which mounts by itself.
    request.pass = 1;
    EXPECT_EQ(Flitback::ReadBootFiles(request, true, false), Flitback::BootFilesResult{});
    target.reset();

    const std::string restored = CheckRestoredBlocks(d, img, target_path);
    files.pop_back();
    for (const auto& f : files) {
        auto r = TestSupport::RunTool({"ntfscat", restored, f.path});
        EXPECT_EQ(r.status, 0) << f.path << ": " << r.err;
        EXPECT_TRUE(r.out == f.bytes) << f.path << " " << r.out.size() << " of " << f.bytes.size();
    }
    {
        auto r = TestSupport::RunTool(
            {"ntfscat", "-a", "0x80", "-n", "extra", restored, "WINDOWS/system32/hal.dll"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == stream) << "the named stream of hal.dll was not restored";
    }
    ExpectUnrestored(d, img, other);
    ExpectUnrestored(d, img, Random(9000, 5));

    std::string expect;
    const std::string volume_now = WriteBitmapFile(imaged.stream.get(), target_path, d, &expect);
    auto bitmap = TestSupport::RunTool({"ntfscat", volume_now, "bitmap.qnv"});
    ASSERT_EQ(bitmap.status, 0) << bitmap.err;
    EXPECT_TRUE(bitmap.out == expect) << bitmap.out.size() << " of " << expect.size();
    for (const auto& f : files) {
        auto r = TestSupport::RunTool({"ntfscat", volume_now, f.path});
        EXPECT_TRUE(r.status == 0 && r.out == f.bytes) << f.path;
    }
}

TEST_F(FlitbackReadPassTest, Fat32Volume) {
    if (!TestSupport::RequireTools({"mkfs.vfat", "mcopy", "mmd", "mtype"})) return;
    const std::string img = tmp_.File("fat.img");
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.vfat", "-F", "32", "-s", "2", "-C", img, "81920"}), 0);
    auto files = WindowsFiles();
    const std::string other = Random(2 * 1024 * 1024, 98);
    files.push_back({"WINDOWS/system32/drivers/tcpip.sys", Random(9000, 5)});
    for (const char* dir : {"WINDOWS", "WINDOWS/system32", "WINDOWS/system32/config",
                            "WINDOWS/system32/drivers", "Data"})
        ASSERT_EQ(TestSupport::ToolStatus({"mmd", "-i", img, std::string("::/") + dir}), 0) << dir;
    int n = 0;
    for (auto f : files) {
        std::string local = tmp_.Write("f" + std::to_string(n++), f.bytes);
        ASSERT_EQ(TestSupport::ToolStatus({"mcopy", "-i", img, local, "::/" + f.path}), 0)
            << f.path;
    }
    ASSERT_EQ(
        TestSupport::ToolStatus({"mcopy", "-i", img, tmp_.Write("o", other), "::/Data/other.bin"}),
        0);

    FlitbackTest::ImagedVolume imaged(img);
    ASSERT_TRUE(imaged.stream);
    const std::string target_path = tmp_.File("target.img");
    auto target = std::make_unique<Fdisk::ImageFileDisk>(
        Fdisk::ImageFileDisk::Create(target_path, kOffset + imaged.stream->SectorCount()));
    // The reserved sectors and both FATs are on the target beforehand, as
    // the installer puts them there for a FAT volume.
    std::vector<uint8_t> boot(512);
    ASSERT_FALSE(imaged.volume.Read(0, boot.data(), 1));
    const uint64_t reserved = boot[14] | boot[15] << 8;
    const uint64_t fat = uint64_t(boot[36]) | uint64_t(boot[37]) << 8 | uint64_t(boot[38]) << 16 |
                         uint64_t(boot[39]) << 24;
    const uint64_t prefix = reserved + boot[16] * fat;
    std::vector<uint8_t> head(size_t(prefix) * 512);
    ASSERT_FALSE(imaged.stream->Read(0, head.data(), prefix));
    ASSERT_FALSE(target->Write(kOffset, head.data(), prefix));
    Flitback::disk_biw d(imaged.stream.get(), target.get(), 2, kOffset, prefix);

    Flitback::BootFileRequest request;
    request.disk = &d;
    request.windows_directory = String("\\WINDOWS");
    request.pass = 1;
    EXPECT_EQ(Flitback::ReadBootFiles(request, false, false), Flitback::BootFilesResult{});
    request.pass = 2;
    EXPECT_EQ(Flitback::ReadBootFiles(request, false, false), Flitback::BootFilesResult{});
    target.reset();

    const std::string restored = CheckRestoredBlocks(d, img, target_path);
    files.pop_back();
    for (const auto& f : files) {
        auto r = TestSupport::RunTool({"mtype", "-i", restored, "::/" + f.path});
        EXPECT_EQ(r.status, 0) << f.path << ": " << r.err;
        EXPECT_TRUE(r.out == f.bytes) << f.path << " " << r.out.size() << " of " << f.bytes.size();
    }
    ExpectUnrestored(d, img, other);
    ExpectUnrestored(d, img, Random(9000, 5));

    std::string expect;
    const std::string volume_now = WriteBitmapFile(imaged.stream.get(), target_path, d, &expect);
    auto bitmap = TestSupport::RunTool({"mtype", "-i", volume_now, "::/BITMAP.QNV"});
    ASSERT_EQ(bitmap.status, 0) << bitmap.err;
    EXPECT_TRUE(bitmap.out == expect) << bitmap.out.size() << " of " << expect.size();
    // The boot files read back as before through the volume so changed.
    for (const auto& f : files) {
        auto r = TestSupport::RunTool({"mtype", "-i", volume_now, "::/" + f.path});
        EXPECT_TRUE(r.status == 0 && r.out == f.bytes) << f.path;
    }
}

// Which file a registry or table path opens on a volume (FAT, made by
// mkfs.vfat and filled by mcopy): a bare name is a driver of
// system32\drivers, ".sys" is tried first and ".exe" once in its place,
// options after a blank are cut, and a name found under neither is none.
TEST_F(FlitbackReadPassTest, OpensTheFileAPathNames) {
    if (!TestSupport::RequireTools({"mkfs.vfat", "mcopy", "mmd"})) return;
    const std::string img = tmp_.File("fat.img");
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.vfat", "-C", img, "4096"}), 0);
    for (const char* dir : {"WINDOWS", "WINDOWS/system32", "WINDOWS/system32/drivers"})
        ASSERT_EQ(TestSupport::ToolStatus({"mmd", "-i", img, std::string("::/") + dir}), 0) << dir;
    const std::vector<Original> files = {
        {"WINDOWS/system32/drivers/atapi.sys", "atapi driver"},
        {"WINDOWS/system32/drivers/netsvc.exe", "network service"},
        {"WINDOWS/system32/lsass.exe", "lsass program"},
        {"WINDOWS/system32/both.sys", "both as driver"},
        {"WINDOWS/system32/both.exe", "both as program"},
        {"WINDOWS/system32/svchost.exe", "service host"},
        {"ntldr", "loader"},
    };
    int n = 0;
    for (const Original& f : files)
        ASSERT_EQ(TestSupport::ToolStatus({"mcopy", "-i", img,
                                           tmp_.Write("f" + std::to_string(n++), f.bytes),
                                           "::/" + f.path}),
                  0)
            << f.path;
    Fdisk::ImageFileDisk volume(img, 512);
    std::unique_ptr<rio_dir> root = Flitback::OpenFileSystem(&volume, 0, volume.SectorCount());
    ASSERT_TRUE(root);
    BootFileReader reader(root.get(), String("\\WINDOWS"));
    const struct {
        const char* path;
        const char* bytes;  // null: nothing opens
    } cases[] = {
        {"atapi", "atapi driver"},
        {"netsvc", "network service"},
        {"system32\\lsass", "lsass program"},
        {"System32\\both", "both as driver"},
        {"%SystemRoot%\\system32\\svchost.exe -k netsvcs", "service host"},
        {"\\NTLDR.", "loader"},
        {"gone", nullptr},
        {"system32\\gone.dll", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<ri_file> file = reader.OpenBootFile(String(c.path));
        root->ResetError();
        if (!c.bytes) {
            EXPECT_FALSE(file);
            continue;
        }
        ASSERT_TRUE(file);
        std::string got(64, '\0');
        uint32_t read = 0;
        file->Read(got.data(), uint32_t(got.size()), read);
        EXPECT_TRUE(file->Succeeded());
        got.resize(read);
        EXPECT_EQ(got, c.bytes);
    }
}

// A volume without the Windows directory, or without a file system.
TEST_F(FlitbackReadPassTest, MissingWindowsDirectory) {
    if (!TestSupport::RequireTools({"mkfs.vfat"})) return;
    const std::string img = tmp_.File("fat.img");
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.vfat", "-C", img, "4096"}), 0);
    Fdisk::ImageFileDisk volume(img, 512);
    auto target = Fdisk::ImageFileDisk::Create(tmp_.File("t.img"), volume.SectorCount());
    Flitback::disk_biw d(&volume, &target, 4, 0);
    Flitback::BootFileRequest request;
    request.disk = &d;
    request.windows_directory = String("\\WINDOWS");
    for (uint32_t pass : {1u, 2u}) {
        request.pass = pass;
        EXPECT_EQ(Flitback::ReadBootFiles(request, false, false).kind,
                  Flitback::BootFilesResult::kMissing);
    }
    std::vector<uint8_t> zero(512, 0);
    ASSERT_FALSE(d.Write(0, zero.data(), 1));
    EXPECT_EQ(Flitback::ReadBootFiles(request, false, false).kind,
              Flitback::BootFilesResult::kNoFileSystem);
}

}  // namespace

namespace {

// A damaged FAT volume whose directory Boot\A\B\LOOP is A again: the walks
// of the boot folder and of the whole volume end, and every real entry is
// still listed once.
TEST_F(FlitbackReadPassTest, DirectoryCycleEnds) {
    if (!TestSupport::RequireTools({"mkfs.vfat", "mmd", "mcopy"})) return;
    const std::string img = tmp_.File("cycle.img");
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.vfat", "-C", img, "4096"}), 0);
    for (const char* dir : {"Boot", "Boot/A", "Boot/A/B", "Boot/A/B/LOOP", "Boot/C"})
        ASSERT_EQ(TestSupport::ToolStatus({"mmd", "-i", img, std::string("::/") + dir}), 0) << dir;
    ASSERT_EQ(TestSupport::ToolStatus({"mcopy", "-i", img, tmp_.Write("x", "x"), "::/Boot/C/X"}),
              0);
    {
        std::string bytes = FlitbackTest::ReadFile(img);
        auto entry = [&](const std::string& name) {
            for (size_t at = 0; at + 32 <= bytes.size(); at += 32)
                if (bytes.compare(at, 11, name) == 0 && (uint8_t(bytes[at + 11]) & 0x10)) return at;
            return std::string::npos;
        };
        size_t a = entry("A          "), loop = entry("LOOP       ");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(loop, std::string::npos);
        bytes[loop + 26] = bytes[a + 26];
        bytes[loop + 27] = bytes[a + 27];
        std::ofstream(img, std::ios::binary | std::ios::trunc) << bytes;
    }
    Fdisk::ImageFileDisk volume(img, 512);
    std::unique_ptr<rio_dir> root = Flitback::OpenFileSystem(&volume, 0, volume.SectorCount());
    ASSERT_TRUE(root);
    Processor::RefPtr<Flitback::ServiceEnumerator> none(new Flitback::ServiceEnumerator({}));
    Flitback::BootFileCollector c(*none);
    c.AddDirectoryTree(root.get(), String("Boot"));
    std::set<std::string> names;
    for (const auto& e : c.Set()) {
        std::string n = Narrow(e.name);
        for (char& ch : n) ch = char(std::toupper(uint8_t(ch)));
        names.insert(n);
    }
    for (const char* n :
         {"\\BOOT\\A", "\\BOOT\\A\\B", "\\BOOT\\A\\B\\LOOP", "\\BOOT\\C", "\\BOOT\\C\\X."})
        EXPECT_TRUE(names.count(n)) << n;
    EXPECT_LE(names.size(), 8u);
    Flitback::ReadDirectoryTree(root.get());
}

}  // namespace

namespace {

// The second pass with the boot file list: the list's names below
// system32, the four system32 files the collection adds, the driver and
// font trees and layout.inf's files are read, and nothing else; without a
// list the pass reads what it read before. Judged on a FAT volume made by
// mkfs.vfat and mtools: every file read is on the target (mtype), every
// block of a file left out stays unrestored.
TEST_F(FlitbackReadPassTest, SecondPassReadsTheBootFileList) {
    if (!TestSupport::RequireTools({"mkfs.vfat", "mcopy", "mmd", "mtype"})) return;
    const std::string img = tmp_.File("fat.img");
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.vfat", "-F", "32", "-s", "2", "-C", img, "81920"}), 0);
    struct File {
        const char* path;
        // "always" read by the pass, "never" by none; "list", "tree" and
        // "inf" only with the list; "section" read only up to its section's
        // end with the list.
        const char* role;
        std::string bytes;
    };
    std::vector<File> files = {
        {"WINDOWS/system32/config/system", "always", Hive()},
        {"WINDOWS/system32/listed.dll", "list", Random(9000, 11)},
        {"WINDOWS/system32/win32k.sys", "list", Random(9000, 12)},
        {"WINDOWS/system32/drivers/tcpip.sys", "tree", Random(9000, 13)},
        {"WINDOWS/Fonts/vgaoem.fon", "tree", Random(9000, 14)},
        {"WINDOWS/INF/layout.inf", "section",
         "[SourceDisksFiles]\r\ninffile.dll = 1,,100\r\n\r\n" + Random(9000, 15)},
        {"WINDOWS/system32/inffile.dll", "inf", Random(9000, 16)},
        {"WINDOWS/system32/unlisted.dll", "never", Random(9000, 17)},
        {"ntldr", "always", Random(9000, 18)},
    };
    for (const char* dir : {"WINDOWS", "WINDOWS/system32", "WINDOWS/system32/config",
                            "WINDOWS/system32/drivers", "WINDOWS/Fonts", "WINDOWS/INF"})
        ASSERT_EQ(TestSupport::ToolStatus({"mmd", "-i", img, std::string("::/") + dir}), 0) << dir;
    int n = 0;
    for (const File& f : files)
        ASSERT_EQ(TestSupport::ToolStatus({"mcopy", "-i", img,
                                           tmp_.Write("f" + std::to_string(n++), f.bytes),
                                           std::string("::/") + f.path}),
                  0)
            << f.path;
    FlitbackTest::ImagedVolume imaged(img);
    ASSERT_TRUE(imaged.stream);
    std::vector<uint8_t> boot(512);
    ASSERT_FALSE(imaged.volume.Read(0, boot.data(), 1));
    const uint64_t fat = uint64_t(boot[36]) | uint64_t(boot[37]) << 8 | uint64_t(boot[38]) << 16 |
                         uint64_t(boot[39]) << 24;
    const uint64_t prefix = uint64_t(boot[14] | boot[15] << 8) + boot[16] * fat;

    const std::string list = "listed.dll\r\nlisted.dll\r\n\r\nunlisted.dll\r\n";
    for (const bool with_list : {true, false}) {
        SCOPED_TRACE(with_list ? "with the list" : "without a list");
        const std::string target_path = tmp_.File(with_list ? "with.img" : "without.img");
        auto target = std::make_unique<Fdisk::ImageFileDisk>(
            Fdisk::ImageFileDisk::Create(target_path, kOffset + imaged.stream->SectorCount()));
        std::vector<uint8_t> head(size_t(prefix) * 512);
        ASSERT_FALSE(imaged.stream->Read(0, head.data(), prefix));
        ASSERT_FALSE(target->Write(kOffset, head.data(), prefix));
        Flitback::disk_biw d(imaged.stream.get(), target.get(), 2, kOffset, prefix);
        Flitback::BootFileRequest request;
        request.disk = &d;
        request.windows_directory = String("\\WINDOWS");
        request.pass = 2;
        if (with_list) {
            request.file_list = reinterpret_cast<const uint8_t*>(list.data());
            request.file_list_size = list.size();
        }
        EXPECT_EQ(Flitback::ReadBootFiles(request, false, false), Flitback::BootFilesResult{});
        target.reset();
        const std::string restored = CheckRestoredBlocks(d, img, target_path);
        for (const File& f : files) {
            const std::string role = f.role;
            const bool read = role == "always" || (with_list && role != "never");
            if (role == "section" && with_list) continue;
            if (read) {
                auto r =
                    TestSupport::RunTool({"mtype", "-i", restored, std::string("::/") + f.path});
                EXPECT_TRUE(r.status == 0 && r.out == f.bytes) << f.path << ": " << r.err;
            } else if (role != "always") {
                SCOPED_TRACE(f.path);
                ExpectUnrestored(d, img, f.bytes);
            }
        }
    }
}

}  // namespace
