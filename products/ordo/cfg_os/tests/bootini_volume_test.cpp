// boot.ini on FAT16, FAT32 and NTFS volumes changed through the built-in
// drivers: mcopy or ntfscp puts it in (read-only, hidden and system set
// with mattrib on FAT, by the driver on NTFS), every edit is judged by
// mtype or ntfscat (the exact bytes), mattrib or ntfsinfo (the attributes
// back) and fsck.fat -n or ntfsfix -n. A full volume, a process stopped at
// each sector write in turn and a failed write at each step leave the old
// boot.ini or the new one whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "products/ordo/cfg_os/bootini.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;

namespace {

std::string Tool(const std::vector<std::string>& argv) {
    Platform::RunResult r = TestSupport::RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

const char kOld[] =
    "[boot loader]\r\n"
    "timeout=30\r\n"
    "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
    "[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft Windows XP\" /fastdetect\r\n"
    "; kept as it is\r\n"
    "C:\\=\"Previous operating system\"\r\n"
    "[debug]\r\n"
    "port=com1\r\n";

// A sector device that passes everything on to the image, and at a chosen
// write either stops the process (as a power cut would) or fails that
// write (as a bad sector would).
class StoppingDisk : public Fdisk::SimpleDisk {
public:
    StoppingDisk(Fdisk::SimpleDisk* inner, int stop_at, bool fail = false)
        : inner_(inner), stop_at_(stop_at), fail_(fail) {
        SetUp(inner->SectorSize(), inner->LastSector(), inner->GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op == kWrite && ++writes_ == stop_at_) {
            if (!fail_) _exit(0);
            return Common::Error(COMMON_HERE, 0x31);
        }
        return inner_->IoOp(op, first, buffer, count);
    }
    int writes() const { return writes_; }

private:
    Fdisk::SimpleDisk* inner_;
    int stop_at_;
    bool fail_;
    int writes_ = 0;
};

enum class Kind { Fat16, Fat32, Ntfs };

struct Volume {
    Kind kind;
    TestSupport::TempDir tmp;
    std::string img = tmp.File("v.img");
    std::unique_ptr<Fdisk::ImageFileDisk> image;
    std::unique_ptr<StoppingDisk> disk;
    FileSystemDriver* driver = nullptr;

    Volume(Kind k, uint32_t mib) : kind(k) {
        EXPECT_TRUE(TestSupport::MakeImageFile(img, uint64_t(mib) << 20));
        if (k == Kind::Ntfs)
            Tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", img});
        else
            Tool({"mkfs.fat", "-F", k == Kind::Fat16 ? "16" : "32", img});
    }
    ~Volume() { Close(); }
    void Put(const std::string& text) {
        std::string local = tmp.Write("boot.ini", text);
        if (kind == Kind::Ntfs) {
            Tool({"ntfscp", "-f", img, local, "boot.ini"});
            // ntfs-3g's tools set no attributes on an image: the driver does,
            // and ntfsinfo shows them.
            std::unique_ptr<rio_dir> root(Root());
            ASSERT_NE(root, nullptr);
            root->SetAttributes(u"boot.ini", 0x27);
            ASSERT_TRUE(root->Succeeded());
            root.reset();
            Close();
            EXPECT_EQ(NtfsAttributes(), "READONLY HIDDEN SYSTEM ARCHIVE (0x00000027)");
        } else {
            Tool({"mcopy", "-o", "-i", img, local, "::/boot.ini"});
            Tool({"mattrib", "-i", img, "+r", "+h", "+s", "::/boot.ini"});
        }
    }
    rio_dir* Root(int stop_at = 0, bool fail = false) {
        image = std::make_unique<Fdisk::ImageFileDisk>(img, 512);
        disk = std::make_unique<StoppingDisk>(image.get(), stop_at, fail);
        if (kind == Kind::Ntfs)
            driver = ntfs::NTFSVolumeDriver::TryCreate(disk.get(), 0, disk->SectorCount(), nullptr);
        else
            driver = FATDriver::TryCreate(disk.get(), 0, disk->SectorCount(), nullptr);
        if (!driver) return nullptr;
        AddRefDriver(driver);
        return driver->RootDirectory();
    }
    void Close() {
        if (driver) ReleaseDriver(driver);
        driver = nullptr;
        disk.reset();
        image.reset();
    }
    std::string Text() {
        if (kind == Kind::Ntfs) return Tool({"ntfscat", img, "boot.ini"});
        return Tool({"mtype", "-i", img, "::/boot.ini"});
    }
    // The attribute word of boot.ini's standard information, as ntfsinfo
    // prints it.
    std::string NtfsAttributes() {
        std::string info = Tool({"ntfsinfo", "-F", "boot.ini", img});
        size_t at = info.find("File attributes:");
        if (at == std::string::npos) return info;
        size_t end = info.find('\n', at);
        std::string line = info.substr(at + 16, end - at - 16);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
        return line;
    }
    void Check() {
        if (kind == Kind::Ntfs) {
            Platform::RunResult r = TestSupport::RunTool({"ntfsfix", "-n", img});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(NtfsAttributes(), "READONLY HIDDEN SYSTEM ARCHIVE (0x00000027)");
            return;
        }
        Platform::RunResult r = TestSupport::RunTool({"fsck.fat", "-n", img});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string attrs = Tool({"mattrib", "-i", img, "::/boot.ini"});
        EXPECT_EQ(attrs.substr(0, 12), "  A  SHR    ") << attrs;
        // Nothing is left beside it.
        EXPECT_EQ(Tool({"mdir", "-a", "-b", "-i", img, "::/"}), "::/boot.ini\n");
    }
};

// The entry on the line of the XP system.
std::unique_ptr<nt_boot_entry> FirstEntry(nt_boot_parser& p) {
    auto it = p.entries();
    return it->valid() ? it->entry() : nullptr;
}

struct Step {
    const char* name;
    std::function<bool(nt_boot_parser&)> edit;
    const char* after;
};

const Step kSteps[] = {
    {"timeout kept", [](nt_boot_parser& p) { return p.set_timeout_keep(5); },
     "[boot loader]\r\ntimeout=5\r\nqorvanetimeout=30\r\n"
     "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
     "[operating systems]\r\n"
     "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft Windows XP\" /fastdetect\r\n"
     "; kept as it is\r\nC:\\=\"Previous operating system\"\r\n[debug]\r\nport=com1\r\n"},
    {"partition moved",
     [](nt_boot_parser& p) {
         auto e = FirstEntry(p);
         return e && e->set_os_partition(2);
     },
     "[boot loader]\r\ntimeout=5\r\nqorvanetimeout=30\r\n"
     "default=multi(0)disk(0)rdisk(0)partition(2)\\windows\r\n"
     "[operating systems]\r\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\windows=\"Microsoft Windows XP\" /fastdetect\r\n"
     "; kept as it is\r\nC:\\=\"Previous operating system\"\r\n[debug]\r\nport=com1\r\n"},
    {"timeout back", [](nt_boot_parser& p) { return p.restore_timeout(); },
     "[boot loader]\r\ntimeout=30\r\n"
     "default=multi(0)disk(0)rdisk(0)partition(2)\\windows\r\n"
     "[operating systems]\r\n"
     "multi(0)disk(0)rdisk(0)partition(2)\\windows=\"Microsoft Windows XP\" /fastdetect\r\n"
     "; kept as it is\r\nC:\\=\"Previous operating system\"\r\n[debug]\r\nport=com1\r\n"},
};

class BootIniVolumes : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::Ntfs) {
            if (!TestSupport::RequireTools({"mkntfs", "ntfscp", "ntfscat", "ntfsfix", "ntfsinfo"}))
                GTEST_SKIP();
        } else if (!TestSupport::RequireTools(
                       {"mkfs.fat", "fsck.fat", "mcopy", "mtype", "mattrib", "mdir"})) {
            GTEST_SKIP();
        }
    }
    uint32_t Mib() const { return GetParam() == Kind::Fat32 ? 40 : 24; }
};

TEST_P(BootIniVolumes, EverySetterLeavesTheExactText) {
    Volume v(GetParam(), Mib());
    v.Put(kOld);
    for (const Step& s : kSteps) {
        {
            std::unique_ptr<rio_dir> root(v.Root());
            ASSERT_NE(root, nullptr);
            auto p = bootini_parser::open(root.get());
            ASSERT_NE(p, nullptr) << s.name;
            EXPECT_TRUE(s.edit(*p)) << s.name;
        }
        v.Close();
        EXPECT_EQ(v.Text(), s.after) << s.name;
        v.Check();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BootIniVolumes,
                         ::testing::Values(Kind::Fat16, Kind::Fat32, Kind::Ntfs));

class BootIniOnFat : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(
                {"mkfs.fat", "fsck.fat", "mcopy", "mtype", "mattrib", "mdir"}))
            GTEST_SKIP();
    }
};

// A volume filled so that the new text has no room: the edit answers false
// and the old boot.ini stays as it was.
TEST_F(BootIniOnFat, FullVolumeKeepsTheOldFile) {
    Volume v(Kind::Fat16, 24);
    v.Put(kOld);
    // Fill every free cluster with one file.
    std::string fill = v.tmp.File("fill");
    for (uint64_t size = 24u << 20; size > 0; size -= 512) {
        ASSERT_TRUE(TestSupport::MakeImageFile(fill, size));
        if (TestSupport::RunTool({"mcopy", "-o", "-i", v.img, fill, "::/fill"}).status == 0) break;
        TestSupport::RunTool({"mdel", "-i", v.img, "::/fill"});
    }
    {
        std::unique_ptr<rio_dir> root(v.Root());
        ASSERT_NE(root, nullptr);
        auto p = bootini_parser::open(root.get());
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->set_timeout_keep(5));
    }
    v.Close();
    EXPECT_EQ(v.Text(), kOld);
    Platform::RunResult r = TestSupport::RunTool({"fsck.fat", "-n", v.img});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Tool({"mattrib", "-i", v.img, "::/boot.ini"}).substr(0, 12), "  A  SHR    ");
}

// The process stops at each sector write of the rewrite in turn (the
// driver's own write-back included): the volume then holds the old text or
// the new one, whole, never a cut or empty boot.ini.
TEST_F(BootIniOnFat, StoppedAtEachWriteLeavesOldOrNew) {
    const std::string now = kSteps[0].after;
    int old_seen = 0, new_seen = 0;
    for (int stop = 1; stop < 200; ++stop) {
        Volume v(Kind::Fat16, 24);
        v.Put(kOld);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::unique_ptr<rio_dir> root(v.Root(stop));
            auto p = bootini_parser::open(root.get());
            bool ok = p && p->set_timeout_keep(5);
            root.reset();
            p.reset();
            v.Close();
            _exit(ok ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        // A stop may leave a boot.ini under the set-aside name only; a new
        // parser takes it back, as the next open of the system would.
        {
            std::unique_ptr<rio_dir> root(v.Root());
            ASSERT_NE(root, nullptr);
            auto p = bootini_parser::open(root.get());
            EXPECT_NE(p, nullptr) << "stop " << stop;
        }
        v.Close();
        std::string text = v.Text();
        if (text == kOld) {
            ++old_seen;
        } else {
            EXPECT_EQ(text, now) << "stop " << stop;
            ++new_seen;
        }
        if (code == 3) {
            EXPECT_EQ(text, now);
        }
        if (code == 3 || code == 4) break;  // ran through: no write left to stop at
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}

// Each sector write of the rewrite fails in turn (the driver writes the
// block again at its close): the edit's answer is false unless the new text
// is there, and the volume holds the old text or the new one, whole.
TEST_F(BootIniOnFat, FailedWriteAtEachStepLeavesOldOrNew) {
    const std::string now = kSteps[0].after;
    int refused = 0;
    for (int fail = 1; fail < 200; ++fail) {
        Volume v(Kind::Fat16, 24);
        v.Put(kOld);
        bool ok = false;
        int writes = 0;
        {
            std::unique_ptr<rio_dir> root(v.Root(fail, true));
            ASSERT_NE(root, nullptr);
            auto p = bootini_parser::open(root.get());
            ASSERT_NE(p, nullptr);
            ok = p->set_timeout_keep(5);
            writes = v.disk->writes();
        }
        v.Close();
        {
            std::unique_ptr<rio_dir> root(v.Root());
            ASSERT_NE(root, nullptr);
            EXPECT_NE(bootini_parser::open(root.get()), nullptr) << "write " << fail;
        }
        v.Close();
        std::string text = v.Text();
        if (ok) {
            EXPECT_EQ(text, now) << "write " << fail;
        } else {
            ++refused;
            EXPECT_TRUE(text == kOld || text == now) << "write " << fail << ": " << text;
        }
        if (writes < fail) break;  // the edit wrote fewer sectors: all were tried
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
