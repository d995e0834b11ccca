// The FSInfo sector after changes through the driver, on FAT32 volumes made
// by mkfs.fat: once the driver is closed its free count is what the table
// holds (fsck.fat -n finds no summary to correct), also when the count it
// found was wrong or unknown, and its next-free hint names a cluster or
// says "unknown"; a write-back while the driver stays open carries the
// count with the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fat_image.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/windows_view.h"
#include "processor/byte_order.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe32;

constexpr uint64_t kKib = 65536;
constexpr uint32_t kSector = 512;
constexpr size_t kFree = kSector + 488;
constexpr size_t kNextFree = kSector + 492;

// What the table of the image holds, read from the bytes.
struct TableCount {
    uint32_t clusters = 0;
    uint32_t free = 0;
};

TableCount CountTable(const std::vector<uint8_t>& img) {
    const uint8_t* b = img.data();
    const uint64_t reserved = GetLe16(b + 14);
    const uint64_t spf = GetLe32(b + 36);
    const uint64_t data = reserved + uint64_t(b[16]) * spf;
    TableCount t;
    t.clusters = uint32_t((GetLe32(b + 32) - data) / b[13]);
    for (uint64_t c = 2; c < uint64_t(t.clusters) + 2; ++c)
        if ((GetLe32(b + reserved * kSector + c * 4) & 0x0FFFFFFFu) == 0) ++t.free;
    return t;
}

std::string Text(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (seed * 11 + i * 5 + i / 97) % 26);
    return s;
}

bool WriteAt(rio_file* f, int64_t at, const std::string& content) {
    f->SeekSet(at);
    for (size_t done_all = 0; done_all < content.size();) {
        const uint32_t n = uint32_t(std::min<size_t>(content.size() - done_all, 9000));
        uint32_t done = 0;
        f->Write(content.data() + done_all, n, done);
        if (!f->Succeeded() || done != n) return false;
        done_all += n;
    }
    return true;
}

// The changes of every case: files of several sizes, one grown, one
// removed; with `net_zero` the removal gives back all that was taken.
void Change(rio_dir* root, bool net_zero) {
    const std::vector<std::pair<std::u16string, size_t>> files = {{u"EMPTY.TXT", 0},
                                                                  {u"ONE.TXT", 1},
                                                                  {u"CLUSTER.BIN", kSector},
                                                                  {u"SEVERAL.BIN", 3 * kSector + 5},
                                                                  {u"a long name.data", 70000}};
    for (const auto& [name, size] : files) {
        if (net_zero && size > 1) continue;
        std::unique_ptr<ro_file> f(root->CreateFile(name.c_str(), false, nullptr));
        ASSERT_TRUE(f && !f->Failed());
        uint32_t done = 0;
        const std::string content = Text(size, uint32_t(size));
        if (!content.empty()) f->Write(content.data(), uint32_t(content.size()), done);
        EXPECT_EQ(done, content.size());
        f->Flush();
        EXPECT_FALSE(f->Failed());
    }
    if (!net_zero) {
        std::unique_ptr<rio_file> grown(root->OpenFileReadWrite(u"SEVERAL.BIN", false));
        ASSERT_TRUE(grown && grown->Succeeded());
        EXPECT_TRUE(WriteAt(grown.get(), 3 * kSector + 5, Text(20000, 3)));
        grown.reset();
        root->RemoveFile(u"CLUSTER.BIN");
    } else {
        root->RemoveFile(u"ONE.TXT");
    }
    EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
}

struct Case {
    const char* what;
    // The FSInfo fields before the driver opens the volume: the count as
    // an offset from the true one, or a value of its own; the hint.
    int64_t count_off;
    std::optional<uint32_t> count;
    std::optional<uint32_t> next_free;
    bool net_zero;
    // Judged after a write-back with the driver still open, as a volume
    // kept open by its user is.
    bool still_open = false;
};

const Case kCases[] = {
    {"as mkfs.fat left it", 0, {}, {}, false},
    {"a count too high beforehand", 100, {}, {}, false},
    {"a count too low beforehand", -57, {}, {}, false},
    {"a count too high and no net change", 9, {}, {}, true},
    {"the count unknown", 0, 0xFFFFFFFFu, {}, false},
    {"a count above the clusters", 0, 0x0FFFFFF0u, {}, false},
    {"a hint of 0", 0, {}, 0u, false},
    {"a hint past the last cluster", 0, {}, 0x00FFFFFFu, false},
    {"a write-back with the driver open", 0, {}, {}, false, true},
    {"a wrong count and a write-back with the driver open", -3, {}, {}, false, true},
};

TEST(FatFsInfoIntegration, TheCountAfterCloseIsWhatTheTableHolds) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat"})) return;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        TestSupport::TempDir tmp;
        const std::string img = tmp.File("v.img");
        auto made =
            TestSupport::RunTool({"mkfs.fat", "-C", "-F", "32", "-S", std::to_string(kSector), "-s",
                                  "1", img, std::to_string(kKib)});
        ASSERT_EQ(made.status, 0) << made.err;
        {
            std::vector<uint8_t> bytes = FatTest::ReadFile(img);
            const TableCount t = CountTable(bytes);
            ASSERT_EQ(GetLe32(&bytes[kFree]), t.free) << "mkfs.fat's own count";
            PutLe32(&bytes[kFree], k.count ? *k.count : uint32_t(int64_t(t.free) + k.count_off));
            if (k.next_free) PutLe32(&bytes[kNextFree], *k.next_free);
            FatTest::WriteFile(img, bytes);
        }
        {
            Fdisk::ImageFileDisk disk(img, kSector);
            FATDriver* d = FATDriver::TryCreate(&disk, 0, kKib * 1024 / kSector, nullptr);
            ASSERT_TRUE(d);
            AddRefDriver(d);
            {
                std::unique_ptr<rio_dir> root(d->RootDirectory());
                ASSERT_TRUE(root);
                Change(root.get(), k.net_zero);
            }
            if (k.still_open) {
                EXPECT_FALSE(d->write_back());
                FatTest::WriteFile(tmp.File("open.img"), FatTest::ReadFile(img));
            }
            ReleaseDriver(d);
        }
        const std::string judged = k.still_open ? tmp.File("open.img") : img;
        const std::vector<uint8_t> bytes = FatTest::ReadFile(judged);
        const TableCount t = CountTable(bytes);
        EXPECT_EQ(GetLe32(&bytes[kFree]), t.free);
        const uint32_t hint = GetLe32(&bytes[kNextFree]);
        EXPECT_TRUE(hint == 0xFFFFFFFFu || (hint >= 2 && hint < t.clusters + 2)) << hint;
        auto fsck = TestSupport::RunTool({"fsck.fat", "-n", judged});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        EXPECT_EQ(fsck.out.find("Free cluster summary"), std::string::npos) << fsck.out;
    }
}

// Only reading leaves the FSInfo sector as it was, wrong count and all: a
// volume opened to look is never written.
TEST(FatFsInfoIntegration, ReadingAloneLeavesTheSectorAlone) {
    if (!TestSupport::RequireTools({"mkfs.fat"})) return;
    TestSupport::TempDir tmp;
    const std::string img = tmp.File("v.img");
    auto made = TestSupport::RunTool({"mkfs.fat", "-C", "-F", "32", "-S", std::to_string(kSector),
                                      "-s", "1", img, std::to_string(kKib)});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<uint8_t> before = FatTest::ReadFile(img);
    PutLe32(&before[kFree], 12345);
    PutLe32(&before[kNextFree], 0);
    FatTest::WriteFile(img, before);
    {
        Fdisk::ImageFileDisk disk(img, kSector);
        FATDriver* d = FATDriver::TryCreate(&disk, 0, kKib * 1024 / kSector, nullptr);
        ASSERT_TRUE(d);
        AddRefDriver(d);
        uint64_t total = 0, free = 0;
        d->SpaceInfo(&total, &free, nullptr);
        EXPECT_EQ(free, 12345u * kSector);
        ReleaseDriver(d);
    }
    EXPECT_TRUE(FatTest::ReadFile(img) == before) << "a volume only read was written";
}

}  // namespace
