// Writing streams, folder switches and large copies of partition files over
// an image disk made by Debian's tools (FAT32 by mkfs.fat with files put in
// by mcopy, NTFS by mkntfs and ntfscp), judged by mtype/mdir, ntfscat/ntfsls,
// fsck.fat -n, ntfsfix -n and cmp. Then a rewrite through the built-in FAT
// driver over the error-simulation disk, stopped at each of its writes in
// turn: the volume holds the old or the new file whole, never a cut one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/dir.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "products/ordo/os_enum/file_replace.h"
#include "products/ordo/os_enum/partition_files.h"
#include "products/ordo/os_enum/tests/layer_fixture.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;
using namespace TestSupport;
namespace fs = std::filesystem;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COPY_TEST_ADDRESS_SANITIZED 1
#endif
#endif

namespace {

constexpr uint64_t MiB = 1048576;
constexpr uint64_t kFatStart = 2048, kFatSize = 100 * MiB / 512;
constexpr uint64_t kNtfsStart = kFatStart + kFatSize, kNtfsSize = 32 * MiB / 512;

std::string Out(const std::vector<std::string>& argv) {
    Platform::RunResult r = RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

// Bytes that differ from block to block, so that a misplaced block shows.
std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 24);
    }
    return s;
}

void CopyRange(const std::string& from, uint64_t offset, uint64_t length, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    in.seekg(std::streamoff(offset));
    std::vector<char> block(1 << 20);
    for (uint64_t left = length; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        in.read(block.data(), std::streamsize(n));
        out.write(block.data(), std::streamsize(n));
        left -= n;
    }
}

// A "Name:  N kB" line of /proc/self/status.
int64_t StatusKiB(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::stoll(line.substr(name.size()));
    return -1;
}

class PartitionStreamsOverImages : public BootTest::OsEnumLayer {
protected:
    void SetUp() override {
        BootTest::OsEnumLayer::SetUp();
        if (!RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mmd", "mtype", "mdir", "fsck.fat",
                           "mkntfs", "ntfscp", "ntfscat", "ntfsls", "ntfsfix", "cmp"}))
            GTEST_SKIP();
        img_ = MakeImage("ps.img", (kNtfsStart + kNtfsSize) * 512 + MiB);
        ASSERT_TRUE(Sfdisk(img_, "label: dos\n" + std::to_string(kFatStart) + "," +
                                     std::to_string(kFatSize) + ",c\n" +
                                     std::to_string(kNtfsStart) + "," + std::to_string(kNtfsSize) +
                                     ",7\n"));
        fat_ = img_ + "@@" + std::to_string(kFatStart * 512);
        Out({"mkfs.fat", "-F", "32", "--offset", std::to_string(kFatStart), img_,
             std::to_string(kFatSize / 2)});
        Out({"mcopy", "-i", fat_, tmp_.Write("boot.ini", kOld), "::/"});
        Out({"mmd", "-i", fat_, "::/OLD", "::/NEW"});
        Out({"mcopy", "-i", fat_, tmp_.Write("a.sys", "old a"), tmp_.Write("b.sys", "old b"),
             "::/OLD"});
        std::string ntfs = tmp_.File("ntfs.img");
        ASSERT_TRUE(MakeImageFile(ntfs, kNtfsSize * 512));
        Out({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", "-p",
             std::to_string(kNtfsStart), "-H", "255", "-S", "63", ntfs});
        Out({"ntfscp", "-f", ntfs, tmp_.File("boot.ini"), "boot.ini"});
        std::vector<uint8_t> bytes = ReadFile(ntfs);
        WriteAt(img_, kNtfsStart * 512, bytes.data(), bytes.size());
        ASSERT_TRUE(Open({img_}));
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 2u);
    }

    // The NTFS partition in a file of its own for the ntfs-3g tools.
    std::string NtfsCopy() {
        std::string out = tmp_.File("ntfs_out.img");
        CopyRange(img_, kNtfsStart * 512, kNtfsSize * 512, out);
        return out;
    }
    std::string FatCopy() {
        std::string out = tmp_.File("fat_out.img");
        CopyRange(img_, kFatStart * 512, kFatSize * 512, out);
        return out;
    }
    void ExpectClean() {
        Platform::RunResult f = RunTool({"fsck.fat", "-n", FatCopy()});
        EXPECT_EQ(f.status, 0) << f.out << f.err;
        Platform::RunResult n = RunTool({"ntfsfix", "-n", NtfsCopy()});
        EXPECT_EQ(n.status, 0) << n.out << n.err;
    }
    // The text of a file of either partition as the outside tools read it.
    std::string Text(bool on_ntfs, const std::string& path) {
        if (on_ntfs) return Out({"ntfscat", NtfsCopy(), path});
        return Out({"mtype", "-i", fat_, "::/" + path});
    }
    std::string Listing(bool on_ntfs, const std::string& path) {
        if (on_ntfs) return Out({"ntfsls", NtfsCopy(), "-p", "/" + path});
        return Out({"mdir", "-b", "-i", fat_, "::/" + path});
    }

    static constexpr const char* kOld = "[boot loader]\r\ntimeout=3\r\n";
    TempDir tmp_;
    std::string img_, fat_;
    std::vector<uint32_t> ids_;
};

bool Write(replacing_writer* w, const std::string& text) {
    return w && w->write(text.data(), text.size());
}

TEST_F(PartitionStreamsOverImages, StreamsTakeTheirNameOnlyWhenFinished) {
    for (bool on_ntfs : {false, true}) {
        SCOPED_TRACE(on_ntfs ? "NTFS" : "FAT32");
        {
            partition_files pf(ids_[on_ntfs ? 1 : 0]);
            ASSERT_NE(pf.root_folder(), nullptr);
            EXPECT_EQ(pf.open_write_new(u"boot.ini"), nullptr) << "it exists";
            EXPECT_EQ(pf.open_write(u"none.ini"), nullptr) << "it does not";
            // Dropped half written: the old file stays, the temporary goes.
            {
                auto w = pf.open_write(u"boot.ini");
                ASSERT_NE(w, nullptr);
                EXPECT_TRUE(Write(w.get(), "[boot"));
            }
            auto first = pf.read_file(u"boot.ini", 4096);
            ASSERT_TRUE(first);
            EXPECT_EQ(std::string(first->begin(), first->end()), kOld);
            // Two streams of one stem at once each keep their own file.
            {
                auto a = pf.open_write_new(u"boot.one");
                auto b = pf.open_write_new(u"boot.two");
                ASSERT_NE(a, nullptr);
                ASSERT_NE(b, nullptr);
                EXPECT_TRUE(Write(a.get(), "one"));
                EXPECT_TRUE(Write(b.get(), "two!"));
                EXPECT_TRUE(b->finish());
                EXPECT_TRUE(a->finish());
            }
            // Written in pieces and finished.
            auto w = pf.open_write(u"boot.ini");
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(Write(w.get(), "[boot loader]\r\n"));
            EXPECT_TRUE(Write(w.get(), "timeout=30\r\n"));
            EXPECT_TRUE(w->finish());
            EXPECT_FALSE(w->finish()) << "once";
            w.reset();
            // A new file in folders that are not there yet.
            auto c = pf.create_file(u"WINDOWS\\system32\\new.txt");
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(Write(c.get(), "new\r\n"));
            EXPECT_TRUE(c->finish());
            auto n = pf.open_write_new(u"fresh.txt");
            ASSERT_NE(n, nullptr);
            EXPECT_TRUE(Write(n.get(), ""));
            EXPECT_TRUE(n->finish());
            EXPECT_TRUE(pf.attributes(u"fresh.txt"));
        }
        EXPECT_EQ(Text(on_ntfs, "boot.ini"), "[boot loader]\r\ntimeout=30\r\n");
        EXPECT_EQ(Text(on_ntfs, "WINDOWS/system32/new.txt"), "new\r\n");
        EXPECT_EQ(Text(on_ntfs, "boot.one"), "one");
        EXPECT_EQ(Text(on_ntfs, "boot.two"), "two!");
        EXPECT_EQ(Listing(on_ntfs, "").find("~W"), std::string::npos) << "no temporary file left";
    }
    ExpectClean();
}

TEST_F(PartitionStreamsOverImages, FoldersAreSwitchedWhole) {
    {
        partition_files fat(ids_[0]), ntfs(ids_[1]);
        for (const auto& [name, text] :
             {std::pair<std::u16string, std::string>{u"NEW\\c.sys", "new c"},
              {u"NEW\\SUB\\d.sys", "new d"}}) {
            auto w = fat.create_file(name);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(Write(w.get(), text));
            EXPECT_TRUE(w->finish());
        }
        ASSERT_TRUE(fat.replace_folder(u"NEW", u"OLD"));
        EXPECT_TRUE(fat.is_folder(u"NEW"));
        EXPECT_TRUE(fat.folder_is_empty(u"NEW"));
        EXPECT_FALSE(fat.is_folder(u"OLD.~OL"));
        // The folder of another parent is refused and changes nothing.
        EXPECT_FALSE(fat.replace_folder(u"OLD\\SUB", u"NEW"));
        EXPECT_FALSE(fat.replace_folder(u"MISSING", u"OLD"));
        EXPECT_TRUE(fat.exists(u"OLD\\c.sys"));

        // A stop after the old tree was set aside: it gets its name back.
        ASSERT_TRUE(fat.make_folders(u"KEEP\\X"));
        ASSERT_TRUE(fat.rename(u"KEEP", u"KEEP.~OL"));
        EXPECT_TRUE(fat.take_back_folder(u"KEEP"));
        EXPECT_TRUE(fat.is_folder(u"KEEP\\X"));
        // A stop after both renames: the next switch removes the old tree.
        ASSERT_TRUE(fat.make_folders(u"KEEP.~OL\\Y"));
        ASSERT_TRUE(fat.make_folders(u"STAGE\\Z"));
        EXPECT_TRUE(fat.replace_folder(u"STAGE", u"KEEP"));
        EXPECT_TRUE(fat.is_folder(u"KEEP\\Z"));
        EXPECT_FALSE(fat.is_folder(u"KEEP.~OL"));

        // A folder copied into another partition's folder, twice: the
        // second copy replaces the first whole.
        ASSERT_TRUE(fat.copy_into_folder(u"OLD", ntfs, u"WINDOWS\\DRV"));
        ASSERT_TRUE(fat.delete_file(u"OLD\\SUB\\d.sys"));
        ASSERT_TRUE(fat.copy_into_folder(u"OLD", ntfs, u"WINDOWS\\DRV"));
        ASSERT_TRUE(fat.copy_into_folder(u"boot.ini", ntfs, u"WINDOWS"));
    }
    const std::string fat_list = Listing(false, "OLD");
    EXPECT_NE(fat_list.find("c.sys"), std::string::npos) << fat_list;
    EXPECT_EQ(fat_list.find("a.sys"), std::string::npos) << "the old tree is gone: " << fat_list;
    EXPECT_EQ(Text(false, "OLD/c.sys"), "new c");
    EXPECT_EQ(Listing(false, "").find("~OL"), std::string::npos);
    EXPECT_EQ(Text(true, "WINDOWS/DRV/OLD/c.sys"), "new c");
    EXPECT_EQ(Text(true, "WINDOWS/boot.ini"), kOld);
    const std::string sub = Listing(true, "WINDOWS/DRV/OLD/SUB");
    EXPECT_EQ(sub.find("d.sys"), std::string::npos) << sub;
    EXPECT_EQ(Listing(true, "WINDOWS/DRV").find("~NT"), std::string::npos);
    ExpectClean();
}

// A file larger than any copy buffer: copied in a child whose address space
// leaves less room than the file needs, then compared with cmp.
TEST_F(PartitionStreamsOverImages, LargeCopyStreamsInBoundedMemory) {
    const std::string big = tmp_.Write("big.bin", Pattern(40 * MiB + 4321, 7));
    Out({"mcopy", "-i", fat_, big, "::/BIG.BIN"});
    // In a child of its own, so that its peak resident size is the copy's.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        int64_t report[2] = {3, 0};  // status, growth of the peak in KiB
        {
            partition_files fat(ids_[0]), ntfs(ids_[1]);
            if (fat.root_folder() && ntfs.root_folder()) {
                // The volumes are open: the peak counts from here.
                const int64_t before = StatusKiB("VmRSS:");
                std::ofstream("/proc/self/clear_refs") << "5";
                report[0] = 2;
                if (fat.copy_file(u"BIG.BIN", fat, u"COPY\\BIG2.BIN") &&
                    fat.same_file(u"BIG.BIN", fat, u"COPY\\BIG2.BIN", true, false))
                    report[0] = 0;
                report[1] = StatusKiB("VmHWM:") - before;
            }
        }
        ssize_t n = ::write(pipe_fds[1], report, sizeof report);
        _exit(n == ssize_t(sizeof report) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    int64_t report[2] = {-1, 0};
    ssize_t got = ::read(pipe_fds[0], report, sizeof report);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, ssize_t(sizeof report));
    ASSERT_EQ(report[0], 0) << "2: the copy failed, 3: no volume";
    // The file is 40 MiB: a copy through memory shows in the peak. Under
    // the address sanitizer freed blocks stay in its quarantine, so the
    // peak says nothing there; the copy itself is still judged below.
#if !defined(__SANITIZE_ADDRESS__) && !defined(COPY_TEST_ADDRESS_SANITIZED)
    EXPECT_LT(report[1], 16 * 1024) << "KiB more at the peak than before the copy";
#endif
    const std::string back = tmp_.File("back.bin");
    Out({"mcopy", "-n", "-i", fat_, "::/COPY/BIG2.BIN", back});
    Platform::RunResult cmp = RunTool({"cmp", big, back});
    EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;
    Platform::RunResult f = RunTool({"fsck.fat", "-n", FatCopy()});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
}

// Fails the writes to the disk from one write on (a power cut), or only
// that one write.
class Cut final : public Fdisk::ErrorSimulation::SequenceGenerator {
public:
    Cut(uint64_t* writes, uint64_t at, bool only_one) : writes_(writes), at_(at), one_(only_one) {}
    uint32_t Next() override {
        const uint64_t n = ++*writes_;
        return (one_ ? n == at_ : n >= at_) ? 1 : 0;
    }

private:
    uint64_t* writes_;
    uint64_t at_;
    bool one_;
};

class StreamWriteCut : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RequireTools({"mkfs.fat", "mcopy", "mcopy", "mdir", "fsck.fat"})) GTEST_SKIP();
        base_ = dir_.File("base.img");
        ASSERT_EQ(
            RunTool({"mkfs.fat", "-C", "-F", "16", "-S", "512", "-s", "4", base_, "16384"}).status,
            0);
        old_ = Pattern(70000, 1);
        new_ = Pattern(90000, 2);
        ASSERT_EQ(RunTool({"mcopy", "-i", base_, dir_.Write("boot.ini", old_), "::/"}).status, 0);
    }

    // Rewrites boot.ini through the driver, the writes failing from the
    // `at`-th on (or at that one alone); the writes made or tried, and
    // whether the rewrite answered success.
    uint64_t Rewrite(const std::string& img, uint64_t at, bool only_one, bool* ok) {
        return Rewrite(img, at, only_one, ok, via_writer_);
    }
    uint64_t Rewrite(const std::string& img, uint64_t at, bool only_one, bool* ok, bool streamed) {
        fs::copy_file(base_, img, fs::copy_options::overwrite_existing);
        uint64_t writes = 0;
        using namespace Fdisk::ErrorSimulation;
        auto image = std::make_unique<Fdisk::ImageFileDisk>(img, 512);
        auto mapper = std::make_unique<SimpleDiskErrorMapper>(image.get());
        mapper->AddError(Fdisk::SimpleDisk::kWrite, 0, image->SectorCount(),
                         std::make_shared<TwoComposeErrorDescription>(
                             std::make_shared<NotAbortedErrorDescription>(
                                 NotAbortedErrorDescription::kUntouched, 512),
                             std::make_shared<AbortedErrorDescription>(3),
                             std::make_unique<Cut>(&writes, at, only_one)));
        FileSystemDriver* driver =
            FileSystemDriver::Open(mapper.get(), 0, image->SectorCount(), nullptr);
        if (!driver) {
            ADD_FAILURE() << "no driver opens the volume";
            return 0;
        }
        AddRefDriver(driver);
        {
            std::unique_ptr<rio_dir> root(driver->RootDirectory());
            if (!streamed) {
                *ok = replace_file(root.get(), u"BOOT.INI", new_);
            } else {
                auto w = replacing_writer::open(root.get(), nullptr, u"BOOT.INI",
                                                replacing_writer::mode::replace);
                *ok = w != nullptr;
                for (size_t at_byte = 0; *ok && at_byte < new_.size(); at_byte += 4096)
                    *ok = w->write(new_.data() + at_byte,
                                   std::min<size_t>(4096, new_.size() - at_byte));
                *ok = *ok && w->finish();
            }
        }
        ReleaseDriver(driver);
        return writes;
    }

    std::string Read(const std::string& img, bool* found) {
        const std::string out = dir_.File("read.bin");
        ::unlink(out.c_str());
        *found = RunTool({"mcopy", "-n", "-i", img, "::/BOOT.INI", out}).status == 0;
        if (!*found) return {};
        std::vector<uint8_t> b = ReadFile(out);
        return std::string(b.begin(), b.end());
    }

    TempDir dir_;
    std::string base_, old_, new_;
    bool via_writer_ = true;
};

// On NTFS (mkntfs, ntfscp; read back by ntfscat) one failed write at a
// time: the rewrite keeps the old file or puts the new one whole.
TEST_F(StreamWriteCut, OnNtfsEachFailedWriteLeavesTheOldOrTheNewFileWhole) {
    if (!RequireTools({"mkntfs", "ntfscp", "ntfscat"})) GTEST_SKIP();
    ASSERT_TRUE(MakeImageFile(base_, 16 * MiB));
    ASSERT_EQ(RunTool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", base_}).status, 0);
    ASSERT_EQ(RunTool({"ntfscp", "-f", base_, dir_.File("boot.ini"), "BOOT.INI"}).status, 0);
    const std::string img = dir_.File("cut.img");
    auto read = [&](bool* found) {
        Platform::RunResult r = RunTool({"ntfscat", img, "BOOT.INI"});
        *found = r.status == 0;
        return r.out;
    };
    for (bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "written in pieces" : "replaced whole");
        bool ok = false, found = false;
        const uint64_t total = Rewrite(img, UINT64_MAX, false, &ok, streamed);
        ASSERT_TRUE(ok);
        ASSERT_GT(total, 4u);
        EXPECT_EQ(read(&found), new_);
        for (uint64_t at = 1; at <= total; ++at) {
            SCOPED_TRACE("write " + std::to_string(at) + " of " + std::to_string(total) +
                         " failing");
            Rewrite(img, at, true, &ok, streamed);
            const std::string now = read(&found);
            if (ok)
                EXPECT_EQ(now, new_) << "success over other contents";
            else
                EXPECT_TRUE(found && (now == old_ || now == new_))
                    << (found ? now.size() : 0) << " bytes";
        }
    }
}

TEST_F(StreamWriteCut, EveryFailedWriteLeavesTheOldOrTheNewFileWhole) {
    for (bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "written in pieces" : "replaced whole");
        via_writer_ = streamed;
        const std::string img = dir_.File("cut.img");
        bool ok = false, found = false;
        const uint64_t total = Rewrite(img, UINT64_MAX, false, &ok);
        ASSERT_TRUE(ok);
        ASSERT_GT(total, 4u);
        EXPECT_EQ(Read(img, &found), new_);
        EXPECT_EQ(RunTool({"fsck.fat", "-n", img}).status, 0);
        for (bool only_one : {false, true})
            for (uint64_t at = 1; at <= total; ++at) {
                SCOPED_TRACE(std::string(only_one ? "write " : "writes from ") +
                             std::to_string(at) + " of " + std::to_string(total) + " failing");
                Rewrite(img, at, only_one, &ok);
                const std::string now = Read(img, &found);
                if (ok) {
                    EXPECT_EQ(now, new_) << "success over other contents";
                    continue;
                }
                if (only_one) {
                    // Only one write failed and the rest went to the disk: the
                    // old file untouched, or (a failure after the new one took
                    // its name) the new one whole.
                    EXPECT_TRUE(found && (now == old_ || now == new_))
                        << (found ? now.size() : 0) << " bytes";
                    continue;
                }
                // The power is gone: what the disk holds, repaired as after a
                // crash, has one of the two whole.
                Platform::RunResult check = RunTool({"fsck.fat", "-n", img});
                for (int pass = 0; pass < 3 && check.status != 0; ++pass) {
                    RunTool({"fsck.fat", "-a", "-w", img});
                    check = RunTool({"fsck.fat", "-n", img});
                }
                EXPECT_EQ(check.status, 0) << check.out;
                const std::string repaired = Read(img, &found);
                bool aside = false;
                if (!found) {
                    // Stopped between the renames: the old file under its
                    // set-aside name.
                    const std::string out = dir_.File("aside.bin");
                    ::unlink(out.c_str());
                    aside = RunTool({"mcopy", "-n", "-i", img, "::/BOOT.~OL", out}).status == 0;
                    if (aside) {
                        std::vector<uint8_t> b = ReadFile(out);
                        EXPECT_EQ(std::string(b.begin(), b.end()), old_);
                    }
                }
                EXPECT_TRUE(aside || (found && (repaired == old_ || repaired == new_)))
                    << (found ? repaired.size() : 0) << " bytes";
            }
    }
}

}  // namespace
