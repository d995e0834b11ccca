// The boot configuration pointed at the partitions' new places after a
// restore: a FAT32 volume (mkfs.fat) holds a boot.ini (mcopy) and a BCD
// store made by hivexregedit beside bootmgr; the computer is a small
// workspace in which the Windows partition was restored to another start
// under another number, on a disk of another signature. mtype of boot.ini
// and hivexregedit --export of the device elements show the new places;
// entries naming other partitions stay byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "products/ordo/cfg_os/boot_restore.h"
#include "testkit/hive_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;

namespace {

std::string Tool(const std::vector<std::string>& argv) {
    Platform::RunResult r = TestSupport::RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

// Partitions and disks named by numbers.
class num_pid : public partition_identifier {
public:
    explicit num_pid(int n) : n_(n) {}
    std::unique_ptr<partition_identifier> clone() const override {
        return std::make_unique<num_pid>(n_);
    }
    bool equals(const partition_identifier& o) const override {
        auto* x = dynamic_cast<const num_pid*>(&o);
        return x && x->n_ == n_;
    }

private:
    int n_;
};
class num_did : public disk_identifier {
public:
    explicit num_did(int n) : n_(n) {}
    std::unique_ptr<disk_identifier> clone() const override {
        return std::make_unique<num_did>(n_);
    }
    bool equals(const disk_identifier& o) const override {
        auto* x = dynamic_cast<const num_did*>(&o);
        return x && x->n_ == n_;
    }

private:
    int n_;
};

struct PartSpec {
    int id;
    int restored_from;  // 0: not restored
    uint64_t start;
    uint32_t number;
    uint32_t fs;
    rio_dir* root;  // the volume's root, or null
};
struct DiskSpec {
    int id;
    uint32_t signature;
    std::vector<PartSpec> parts;
};
using Model = std::shared_ptr<std::vector<DiskSpec>>;

class computer_view;

class part_view : public partition_info {
public:
    part_view(Model m, size_t d, size_t p) : m_(std::move(m)), d_(d), p_(p) {}
    const PartSpec& s() const { return (*m_)[d_].parts[p_]; }
    uint64_t start() const override { return s().start; }
    uint64_t sector_count() const override { return 8192; }
    uint32_t number(uint32_t) const override { return s().number; }
    std::unique_ptr<disk_info> disk() const override;
    std::unique_ptr<partition_info> clone() const override {
        return std::make_unique<part_view>(m_, d_, p_);
    }
    Common::Error io(int, uint64_t, void*, uint64_t, uint32_t) override {
        return Common::Error(COMMON_HERE, 0x31);
    }
    uint32_t file_system() const override { return s().fs; }
    i_dir* volume_root() const override {
        return s().root ? s().root->OpenDirectory(u".") : nullptr;
    }
    std::unique_ptr<partition_identifier> identifier() const override {
        return std::make_unique<num_pid>(s().id);
    }
    std::unique_ptr<partition_identifier> restored_from() const override {
        if (!s().restored_from) return nullptr;
        return std::make_unique<num_pid>(s().restored_from);
    }

private:
    Model m_;
    size_t d_, p_;
};

class part_iter : public partition_iterator {
public:
    part_iter(Model m, size_t d) : m_(std::move(m)), d_(d) {}
    bool valid() const override { return i_ < (*m_)[d_].parts.size(); }
    void next() override { ++i_; }
    std::unique_ptr<partition_info> current() const override {
        return std::make_unique<part_view>(m_, d_, i_);
    }

private:
    Model m_;
    size_t d_, i_ = 0;
};

class disk_view : public disk_info {
public:
    disk_view(Model m, size_t d) : m_(std::move(m)), d_(d) {}
    uint32_t bios_number() const override { return uint32_t(0x80 + d_); }
    uint32_t signature() const override { return (*m_)[d_].signature; }
    std::unique_ptr<computer_info> computer() const override;
    std::unique_ptr<partition_iterator> partitions() const override {
        return std::make_unique<part_iter>(m_, d_);
    }
    std::unique_ptr<disk_info> clone() const override {
        return std::make_unique<disk_view>(m_, d_);
    }
    Common::Error io(int, uint64_t, void* buffer, uint64_t count, uint32_t) override {
        // A disk without a boot loader.
        std::fill_n(static_cast<uint8_t*>(buffer), count * 512, 0);
        return {};
    }
    uint32_t sector_size() const override { return 512; }
    std::unique_ptr<disk_identifier> identifier() const override {
        return std::make_unique<num_did>((*m_)[d_].id);
    }

private:
    Model m_;
    size_t d_;
};

class disk_iter : public disk_iterator {
public:
    explicit disk_iter(Model m) : m_(std::move(m)) {}
    bool valid() const override { return i_ < m_->size(); }
    void next() override { ++i_; }
    std::unique_ptr<disk_info> current() const override {
        return std::make_unique<disk_view>(m_, i_);
    }

private:
    Model m_;
    size_t i_ = 0;
};

class computer_view : public computer_info {
public:
    explicit computer_view(Model m) : m_(std::move(m)) {}
    std::unique_ptr<disk_iterator> disks() const override {
        return std::make_unique<disk_iter>(m_);
    }
    std::unique_ptr<computer_info> clone() const override {
        return std::make_unique<computer_view>(m_);
    }
    bool is_local() const override { return true; }

private:
    Model m_;
};

std::unique_ptr<disk_info> part_view::disk() const {
    return std::make_unique<disk_view>(m_, d_);
}
std::unique_ptr<computer_info> disk_view::computer() const {
    return std::make_unique<computer_view>(m_);
}

class computer_iter : public computer_iterator {
public:
    explicit computer_iter(Model m) : m_(std::move(m)) {}
    bool valid() const override { return !done_; }
    void next() override { done_ = true; }
    std::unique_ptr<computer_info> current() const override {
        return std::make_unique<computer_view>(m_);
    }

private:
    Model m_;
    bool done_ = false;
};

class workspace : public computers_workspace {
public:
    explicit workspace(Model m) : m_(std::move(m)) {}
    std::unique_ptr<computers_workspace> clone() const override {
        return std::make_unique<workspace>(m_);
    }
    std::unique_ptr<computer_iterator> computers() const override {
        return std::make_unique<computer_iter>(m_);
    }
    void lock() override { ++locks; }
    void unlock() override { --locks; }
    int locks = 0;

private:
    Model m_;
};

void Put(std::vector<uint8_t>& d, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
}
std::string Bin(const std::vector<uint8_t>& d) {
    std::string out = "hex(3):";
    char b[4];
    for (size_t i = 0; i < d.size(); ++i) {
        std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", d[i]);
        out += b;
    }
    return out;
}
std::vector<uint8_t> Record(size_t size, uint64_t sector, uint32_t signature) {
    std::vector<uint8_t> d(size, 0);
    Put(d, 0x10, 6, 4);
    Put(d, 0x18, 0x48, 4);
    Put(d, 0x20, sector * 512, 8);
    Put(d, 0x34, 1, 4);
    Put(d, 0x38, signature, 4);
    for (size_t i = 88; i < size; ++i) d[i] = uint8_t(0xE0 + i % 16);
    return d;
}

const char kSeven[] = "{22222222-0000-0000-0000-000000000002}";
const char kOther[] = "{33333333-0000-0000-0000-000000000003}";

class BootRestoreOnFat : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mtype", "mmd", "hivexregedit"}))
            GTEST_SKIP();
    }
};

TEST_F(BootRestoreOnFat, EntriesFollowTheRestoredPartition) {
    TestSupport::TempDir tmp;
    const std::string img = tmp.File("boot.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(img, 64ull << 20));
    Tool({"mkfs.fat", "-F", "32", img});
    const std::string ini =
        "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
        "[operating systems]\r\n"
        "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"Windows XP\" /fastdetect\r\n"
        "multi(0)disk(0)rdisk(0)partition(1)\\OTHER=\"Other\"\r\n";
    Tool({"mcopy", "-i", img, tmp.Write("boot.ini", ini), "::/boot.ini"});
    // An NT 5 loader: boot.ini numbers partitions under scheme 2.
    Tool({"mcopy", "-i", img, tmp.Write("ntldr", "MZ....OS Loader V5.1...."), "::/ntldr"});
    Tool({"mcopy", "-i", img, tmp.Write("bootmgr", std::string(2048, 'M')), "::/bootmgr"});
    // Old place: disk 0x11223344, the Windows partition at 10240.
    const std::vector<uint8_t> seven = Record(88, 10240, 0x11223344);
    const std::vector<uint8_t> seven_loader = Record(104, 10240, 0x11223344);
    const std::vector<uint8_t> other = Record(88, 2048, 0x11223344);
    const std::string hive = tmp.Write("BCD", TestSupport::MinimalHive());
    std::string reg = "Windows Registry Editor Version 5.00\n\n[\\Objects]\n\n";
    for (const char* o : {kSeven, kOther})
        reg += std::string("[\\Objects\\") + o + "]\n\n[\\Objects\\" + o + "\\Elements]\n\n";
    auto element = [&](const char* o, const char* type, const std::string& v) {
        reg += std::string("[\\Objects\\") + o + "\\Elements\\" + type + "]\n\"Element\"=" + v +
               "\n\n";
    };
    element(kSeven, "21000001", Bin(seven));
    element(kSeven, "11000001", Bin(seven_loader));
    element(kOther, "21000001", Bin(other));
    Tool({"hivexregedit", "--merge", hive, tmp.Write("bcd.reg", reg)});
    Tool({"mmd", "-i", img, "::/Boot"});
    Tool({"mcopy", "-i", img, hive, "::/Boot/BCD"});

    Fdisk::ImageFileDisk disk(img, 512);
    FATDriver* driver = FATDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    ASSERT_NE(driver, nullptr);
    AddRefDriver(driver);
    rio_dir* root = driver->RootDirectory();
    ASSERT_NE(root, nullptr);
    {
        // Before: the boot volume first, Windows second at 10240.
        auto before = std::make_shared<std::vector<DiskSpec>>(std::vector<DiskSpec>{
            {1, 0x11223344, {{1, 0, 2048, 1, 10, nullptr}, {2, 0, 10240, 2, 7, nullptr}}}});
        // After: Windows restored to 20480 as the third partition, onto a
        // disk of signature 0x55667788; the boot volume untouched.
        auto after = std::make_shared<std::vector<DiskSpec>>(std::vector<DiskSpec>{
            {1, 0x11223344, {{1, 0, 2048, 1, 10, root}}},
            {2, 0x55667788, {{8, 0, 2048, 1, 7, nullptr}, {9, 2, 20480, 3, 7, nullptr}}}});
        auto br = create_boot_restore();
        workspace ws_before(before), ws_after(after);
        br->before_restore(ws_before);
        br->after_restore(ws_after);
        EXPECT_EQ(ws_after.locks, 0);
    }
    delete root;
    ReleaseDriver(driver);

    // boot.ini names the partition by BIOS disk and number: the number is
    // the new one, the other entry stays.
    std::string want = ini;
    for (size_t at; (at = want.find("partition(2)")) != std::string::npos;)
        want.replace(at, 12, "partition(3)");
    // The writer spells the rewritten path in its own letter case.
    auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    EXPECT_EQ(lower(Tool({"mtype", "-i", img, "::/boot.ini"})), lower(want));

    Tool({"mcopy", "-o", "-i", img, "::/Boot/BCD", tmp.File("BCD.after")});
    auto exported = [&](const char* o, const char* type) {
        std::string out = Tool({"hivexregedit", "--export", tmp.File("BCD.after"),
                                std::string("\\Objects\\") + o + "\\Elements\\" + type});
        size_t at = out.find("\"Element\"=");
        return at == std::string::npos ? "" : out.substr(at + 10, out.find('\n', at) - at - 10);
    };
    std::vector<uint8_t> seven_new = seven, loader_new = seven_loader;
    for (auto* r : {&seven_new, &loader_new}) {
        Put(*r, 0x20, 20480ull * 512, 8);
        Put(*r, 0x38, 0x55667788, 4);
    }
    EXPECT_EQ(exported(kSeven, "21000001"), Bin(seven_new));
    EXPECT_EQ(exported(kSeven, "11000001"), Bin(loader_new)) << "the longer element keeps its tail";
    EXPECT_EQ(exported(kOther, "21000001"), Bin(other));
}

}  // namespace
