// The $LogFile reset before the first change: restart pages laid out here
// are put into a mkntfs volume, a write through the core triggers the
// reset, and ntfs-3g (with norecover, which refuses a log with work to
// redo) judges the result.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/log_file.h"
#include "file/filesys/ntfs/ntfs_objects.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

using Bytes = std::vector<uint8_t>;

struct Layout {
    uint16_t major = 1;
    uint16_t minor = 1;
    uint16_t flags = kRestartClean;
    uint64_t current = 0x4000;
    uint64_t oldest = 0x5000;
    uint64_t restart = 0x6000;
    uint32_t system_page = 4096;
    bool in_use = true;
};

uint32_t ClientAt(const Layout& l) {
    return 0x30 + (l.major == 1 && l.minor != 0 ? 0x40 : 0x28);
}

// One restart page as it is in memory (unprotected), update number 5.
Bytes Page(const Layout& l, uint64_t log_size) {
    Bytes p(l.system_page, 0);
    std::memcpy(p.data(), "RSTR", 4);
    PutLe16(p.data() + 4, 0x1e);
    PutLe16(p.data() + 6, uint16_t(l.system_page / 512 + 1));
    PutLe32(p.data() + 0x10, l.system_page);
    PutLe32(p.data() + 0x14, 4096);
    PutLe16(p.data() + 0x18, 0x30);
    PutLe16(p.data() + 0x1a, l.minor);
    PutLe16(p.data() + 0x1c, l.major);
    PutLe16(p.data() + 0x1e, 5);
    uint8_t* a = p.data() + 0x30;
    PutLe64(a, l.current);
    PutLe16(a + 0x08, 1);
    PutLe16(a + 0x0a, l.in_use ? kNoClient : 0);
    PutLe16(a + 0x0c, l.in_use ? 0 : kNoClient);
    PutLe16(a + 0x0e, l.flags);
    PutLe32(a + 0x10, 67 - uint32_t(64 - std::countl_zero(log_size)));
    PutLe16(a + 0x14, 0x40 + 160);
    PutLe16(a + 0x16, 0x40);
    PutLe64(a + 0x18, log_size);
    PutLe32(a + 0x20, 0);
    PutLe16(a + 0x24, 0x30);
    PutLe16(a + 0x26, 0x40);
    PutLe32(a + 0x28, 1);
    uint8_t* c = p.data() + ClientAt(l);
    PutLe64(c, l.oldest);
    PutLe64(c + 8, l.restart);
    PutLe16(c + 0x10, kNoClient);
    PutLe16(c + 0x12, kNoClient);
    PutLe32(c + 0x1c, 8);
    const char name[] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
    std::memcpy(c + 0x20, name, 8);
    return p;
}

Bytes Protected(Bytes p) {
    EXPECT_TRUE(ProtectLogPage(p.data(), uint32_t(p.size())));
    return p;
}

TEST(NtfsRestartPage, Checks) {
    const uint64_t size = 0x400000;
    const Bytes good = Page(Layout{}, size);
    EXPECT_TRUE(CheckRestartPageHeader(good.data(), 0));
    EXPECT_TRUE(CheckRestartPageHeader(good.data(), 4096));
    EXPECT_FALSE(CheckRestartPageHeader(good.data(), 8192));
    EXPECT_TRUE(CheckRestartArea(good.data()));
    EXPECT_TRUE(CheckClientLists(good.data(), false));
    // 23 significant bits of size: sequence bits must be 44.
    EXPECT_EQ(Processor::Bytes::GetLe32(good.data() + 0x40), 44u);

    const struct {
        const char* what;
        uint32_t offset;
        uint32_t width;
        uint64_t value;
        int fails;  // 0 header, 1 area, 2 lists
    } cases[] = {
        {"system page not a power of two", 0x10, 4, 6144, 0},
        {"log page below 512", 0x14, 4, 256, 0},
        {"major version 2", 0x1c, 2, 2, 0},
        {"area offset not aligned", 0x18, 2, 0x34, 0},
        {"sequence bits wrong", 0x40, 4, 45, 1},
        {"in-use head past the clients", 0x3c, 2, 3, 1},
        {"too many clients for the page", 0x38, 2, 40, 1},
        {"head with a previous link", ClientAt(Layout{}) + 0x10, 2, 0, 2},
        {"list that loops", ClientAt(Layout{}) + 0x12, 2, 0, 2},
    };
    for (const auto& c : cases) {
        Bytes p = good;
        if (c.width == 2)
            PutLe16(p.data() + c.offset, uint16_t(c.value));
        else
            PutLe32(p.data() + c.offset, uint32_t(c.value));
        const bool h = CheckRestartPageHeader(p.data(), 0);
        const bool a = h && CheckRestartArea(p.data());
        const bool l = a && CheckClientLists(p.data(), false);
        EXPECT_EQ(h, c.fails > 0) << c.what;
        EXPECT_EQ(a, c.fails > 1) << c.what;
        EXPECT_FALSE(l) << c.what;
    }
}

TEST(NtfsRestartPage, UpdateNumberWrapsToOne) {
    Bytes p = Page(Layout{}, 0x400000);
    PutLe16(p.data() + 0x1e, 0xffff);
    ASSERT_TRUE(ProtectLogPage(p.data(), uint32_t(p.size())));
    EXPECT_EQ(GetLe16(p.data() + 0x1e), 1);
    EXPECT_EQ(GetLe16(p.data() + 510), 1);
    EXPECT_TRUE(UnprotectLogPage(p.data(), uint32_t(p.size()), 30));
    PutLe16(p.data() + 6, 0);
    EXPECT_FALSE(ProtectLogPage(p.data(), uint32_t(p.size())));
}

class NtfsLogIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkntfs", "ntfscp", "ntfsinfo", "ntfsfix"})) return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 32ull << 20, 512, 4096));
        WriteWhole(dir_.File("f"), RandomBytes(20000, 3));
        ASSERT_TRUE(CopyIn(image_, dir_.File("f"), "f"));
        inode_ = InodeOf(image_, "f");
        const auto runs = ToolRuns(image_, 2);
        ASSERT_FALSE(runs.empty());
        log_at_ = uint64_t(runs[0].lcn) * 4096;
        Opened o = Open(image_, 512);
        log_size_ = LogFile(*o.driver).Size();
    }
    void PutLog(uint64_t at, const Bytes& b) {
        std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(log_at_ + at));
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        ASSERT_TRUE(f.good());
    }
    Bytes GetLog(uint64_t at, size_t n) {
        const std::string all = ReadWhole(image_);
        return Bytes(all.begin() + std::ptrdiff_t(log_at_ + at),
                     all.begin() + std::ptrdiff_t(log_at_ + at + n));
    }
    // One write of file data through the core: the first change of the mount.
    uint32_t WriteThroughCore() {
        Opened o = Open(image_, 512);
        return TestSupport::ThrownCode([&] {
            FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
            AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
            const uint8_t b[3] = {7, 8, 9};
            d->Write(100, 3, b);
            d->Write(200, 3, b);  // a second change must not reset again
        });
    }
    bool MountsReadWrite() {
        struct stat st;
        if (!TestSupport::IsRoot() || stat("/dev/fuse", &st) != 0 ||
            !TestSupport::HaveTool("ntfs-3g"))
            return true;  // judged by the restart pages alone
        const std::string mnt = dir_.File("m");
        mkdir(mnt.c_str(), 0700);
        auto m = TestSupport::RunTool({"ntfs-3g", "-o", "norecover", image_, mnt});
        if (m.status != 0) return false;
        // ntfs-3g falls back to read-only on a log with work to redo.
        const bool rw = mkdir((mnt + "/probe").c_str(), 0700) == 0;
        auto u = TestSupport::RunTool({"umount", mnt});
        EXPECT_EQ(u.status, 0) << u.err;
        return rw;
    }

    TestSupport::TempDir dir_;
    std::string image_;
    int64_t inode_ = -1;
    uint64_t log_at_ = 0;
    uint64_t log_size_ = 0;
};

// The search for restart pages over logs laid out here, and what may be
// written back: a log page ("RCRD") ends the search, a "CHKD" page that
// passes no check is still found as 512 bytes (and written back only so,
// at a multiple of 512), a torn first page leaves the second to be found at
// its page size, and a page written back carries an update number 2 above
// the one it had in memory.
TEST_F(NtfsLogIntegration, TheSearchAndTheWriteBack) {
    const Bytes ff(8192, 0xff);
    Bytes record(512, 0);
    std::memcpy(record.data(), "RCRD", 4);
    Bytes chkd(512, 0);
    std::memcpy(chkd.data(), "CHKD", 4);
    const Bytes sound = Protected(Page(Layout{}, log_size_));
    // Torn after its first sector, which holds the whole restart area: the
    // page is still used. With a header that fails, the next probes go on.
    Bytes torn = sound;
    PutLe16(torn.data() + 1022, 0x1234);
    Bytes bad_header = sound;
    PutLe32(bad_header.data() + 0x10, 6144);
    const struct {
        const char* what;
        Bytes at0, at4096;
        bool found;
        uint64_t offset;
        uint32_t size;
    } cases[] = {
        {"a log record first", record, sound, false, 0, 0},
        {"CHKD passing no check", chkd, ff, true, 0, 512},
        {"two restart pages", sound, sound, true, 0, 4096},
        {"the first page torn", torn, sound, true, 0, 4096},
        {"the first page's header failing", bad_header, sound, true, 4096, 4096},
        {"nothing but 0xFF", ff, ff, false, 0, 0},
    };
    const std::string pristine = ReadWhole(image_);
    for (const auto& c : cases) {
        WriteWhole(image_, Bytes(pristine.begin(), pristine.end()));
        PutLog(0, Bytes(c.at0.begin(), c.at0.begin() + std::min<size_t>(c.at0.size(), 4096)));
        PutLog(4096, Bytes(c.at4096.begin(), c.at4096.begin() + 4096));
        Opened o = Open(image_, 512);
        LogFile log(*o.driver);
        ASSERT_TRUE(log.Succeeded()) << c.what;
        Bytes page;
        uint64_t offset = 0;
        bool saw = false;
        ASSERT_EQ(FindRestartPage(log, page, offset, saw), c.found) << c.what;
        if (!c.found) continue;
        EXPECT_EQ(offset, c.offset) << c.what;
        EXPECT_EQ(page.size(), c.size) << c.what;
        if (c.size == 4096 && c.offset == 0) {
            // The second page is searched from the size of the first.
            uint64_t second = page.size();
            Bytes again;
            ASSERT_TRUE(FindRestartPage(log, again, second, saw)) << c.what;
            EXPECT_EQ(second, 4096u) << c.what;
        }
    }

    // Writing back. A 512-byte "CHKD" only at a multiple of 512, as it is.
    WriteWhole(image_, Bytes(pristine.begin(), pristine.end()));
    {
        Opened o = Open(image_, 512);
        LogFile log(*o.driver);
        EXPECT_FALSE(WriteRestartPage(log, chkd, 8192 + 100));
        EXPECT_TRUE(WriteRestartPage(log, chkd, 8192));
        // A restart page without clients in use is not written.
        const Bytes idle = Page(Layout{.in_use = false}, log_size_);
        EXPECT_FALSE(WriteRestartPage(log, idle, 0));
        const Bytes page = Page(Layout{}, log_size_);  // update number 5
        EXPECT_TRUE(WriteRestartPage(log, page, 0));
    }
    EXPECT_TRUE(GetLog(8192, 512) == chkd);
    EXPECT_TRUE(GetLog(8192 + 512, 100) == Bytes(100, 0xff));
    const Bytes written = GetLog(0, 4096);
    EXPECT_EQ(GetLe16(written.data() + 0x1e), 7);
    EXPECT_EQ(GetLe16(written.data() + 510), 7);
    Bytes back = written;
    ASSERT_TRUE(UnprotectLogPage(back.data(), 4096, 30));
    Bytes expected = Page(Layout{}, log_size_);
    PutLe16(expected.data() + 0x1e, 7);
    EXPECT_TRUE(back == expected);
}

TEST_F(NtfsLogIntegration, CleanLogsAreResetAndTheCurrentLsnNeverFalls) {
    const struct {
        const char* what;
        Layout layout;
        uint64_t current_after;
    } cases[] = {
        {"version 1.1", Layout{}, 0x6000},
        {"version 1.0", Layout{.minor = 0}, 0x6000},
        {"current above the clients", Layout{.current = 0x9000}, 0x9000},
        {"oldest above restart", Layout{.oldest = 0x7000}, 0x7000},
    };
    const std::string pristine = ReadWhole(image_);
    for (const auto& c : cases) {
        WriteWhole(image_, Bytes(pristine.begin(), pristine.end()));
        const Bytes page = Page(c.layout, log_size_);
        PutLog(0, Protected(page));
        PutLog(4096, Protected(page));
        ASSERT_EQ(WriteThroughCore(), 0u) << c.what;
        for (uint64_t at : {uint64_t(0), uint64_t(4096)}) {
            Bytes p = GetLog(at, 4096);
            // Written as 6; two above the number it had in memory (protected twice).
            EXPECT_EQ(GetLe16(p.data() + 0x1e), 8) << c.what;
            ASSERT_TRUE(UnprotectLogPage(p.data(), 4096, 30)) << c.what;
            EXPECT_EQ(GetLe64(p.data() + 0x30), c.current_after) << c.what;
            const uint32_t ca = ClientAt(c.layout);
            EXPECT_EQ(GetLe64(p.data() + ca), 0u) << c.what;
            EXPECT_EQ(GetLe64(p.data() + ca + 8), 0u) << c.what;
        }
        // ntfs-3g supports 1.1 logs only.
        if (c.layout.minor != 0) {
            EXPECT_TRUE(MountsReadWrite()) << c.what;
        }
        auto f = TestSupport::RunTool({"ntfsfix", "-n", image_});
        EXPECT_EQ(f.status, 0) << c.what << f.out << f.err;
    }
}

TEST_F(NtfsLogIntegration, LogsThatMustNotBeResetRefuseTheFirstWrite) {
    Bytes torn = Protected(Page(Layout{}, log_size_));
    PutLe32(torn.data() + 0x10, 6144);
    const struct {
        const char* what;
        Bytes first;
        bool ntfs3g_refuses;
    } cases[] = {
        {"not shut down cleanly", Protected(Page(Layout{.flags = 0}, log_size_)), true},
        {"damaged restart page", torn, false},
    };
    const std::string pristine = ReadWhole(image_);
    for (const auto& c : cases) {
        WriteWhole(image_, Bytes(pristine.begin(), pristine.end()));
        PutLog(0, c.first);
        if (c.ntfs3g_refuses) PutLog(4096, c.first);
        const std::string before = ReadWhole(image_);
        EXPECT_EQ(WriteThroughCore(), Err::NotReady) << c.what;
        EXPECT_TRUE(ReadWhole(image_) == before) << c.what;
        if (c.ntfs3g_refuses) {
            struct stat st;
            if (TestSupport::IsRoot() && stat("/dev/fuse", &st) == 0 &&
                TestSupport::HaveTool("ntfs-3g")) {
                EXPECT_FALSE(MountsReadWrite()) << c.what;
            }
        }
        // Reading stays possible.
        Opened o = Open(image_, 512);
        EXPECT_EQ(ReadData(*o.driver, uint64_t(inode_)).size(), 20000u) << c.what;
    }
}

// The driver serves a volume whose log waits to be replayed read-only:
// reads work, the first change is refused with 0x4000c and a reason, and
// the image keeps every byte; a clean log is reset and written.
TEST_F(NtfsLogIntegration, TheDriverServesAnUncleanLogReadOnly) {
    const struct {
        const char* what;
        Bytes page;
        bool writable;
    } cases[] = {
        {"not shut down cleanly", Protected(Page(Layout{.flags = 0}, log_size_)), false},
        {"clean", Protected(Page(Layout{}, log_size_)), true},
    };
    const std::string pristine = ReadWhole(image_);
    for (const auto& c : cases) {
        WriteWhole(image_, Bytes(pristine.begin(), pristine.end()));
        PutLog(0, c.page);
        PutLog(4096, c.page);
        const std::string before = ReadWhole(image_);
        {
            Fdisk::ImageFileDisk disk(image_, 512);
            NTFSVolumeDriver* d =
                NTFSVolumeDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
            ASSERT_NE(d, nullptr) << c.what;
            std::unique_ptr<rio_dir> root(d->RootDirectory());
            std::unique_ptr<ri_file> f(root->OpenFile(u"f", false));
            ASSERT_TRUE(f && root->Succeeded()) << c.what;
            std::vector<char> b(20000);
            uint32_t n = 0;
            f->Read(b.data(), uint32_t(b.size()), n);
            EXPECT_EQ(n, 20000u) << c.what;
            f.reset();
            std::unique_ptr<ro_file> w(root->CreateFile(u"new", false, nullptr));
            EXPECT_EQ(root->ErrorCode(), c.writable ? 0u : uint32_t(Err::ReadOnly)) << c.what;
            EXPECT_EQ(d->ReadOnlyReason().empty(), c.writable) << c.what;
            root->ResetError();
            // Refused once, refused always.
            root->MakeDirectory(u"d", nullptr);
            EXPECT_EQ(root->ErrorCode(), c.writable ? 0u : uint32_t(Err::ReadOnly)) << c.what;
        }
        if (!c.writable) {
            EXPECT_TRUE(ReadWhole(image_) == before) << c.what;
        } else {
            auto f = TestSupport::RunTool({"ntfsfix", "-n", image_});
            EXPECT_EQ(f.status, 0) << f.out << f.err;
        }
    }
}

TEST_F(NtfsLogIntegration, AnUntouchedLogNeedsNoReset) {
    const Bytes before = GetLog(0, 8192);
    ASSERT_EQ(before[0], 0xff);
    EXPECT_EQ(WriteThroughCore(), 0u);
    EXPECT_TRUE(GetLog(0, 8192) == before);
}

TEST_F(NtfsLogIntegration, TheLogAsAStream) {
    {
        Opened o = Open(image_, 512);
        LogFile log(*o.driver);
        ASSERT_TRUE(log.Succeeded());
        ASSERT_EQ(uint64_t(log.GetSize()), log_size_);
        // The first bytes as they lie in the image, in two reads.
        Bytes got(8192);
        uint32_t n = 0;
        log.Read(got.data(), 5000, n);
        EXPECT_EQ(n, 5000u);
        log.Read(got.data() + 5000, 3192, n);
        EXPECT_EQ(n, 3192u);
        EXPECT_TRUE(got == GetLog(0, 8192));
        EXPECT_EQ(log.SeekCurrent(0), 8192);
        // More than remains: only the rest; at the end: nothing, no error.
        EXPECT_EQ(log.SeekEnd(-10), int64_t(log_size_) - 10);
        log.Read(got.data(), 100, n);
        EXPECT_EQ(n, 10u);
        log.Read(got.data(), 100, n);
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(log.Succeeded());
        // One byte further: past the end.
        EXPECT_EQ(log.SeekSet(int64_t(log_size_) + 1), int64_t(log_size_) + 1);
        log.Read(got.data(), 100, n);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(log.ErrorCode(), Err::EndOfFile);
        // Seeks leave the position alone while the error is held.
        EXPECT_EQ(log.SeekSet(0), int64_t(log_size_) + 1);
        EXPECT_EQ(log.SeekEnd(-5), int64_t(log_size_) + 1);
        (void)log.TakeError();
        EXPECT_EQ(log.SeekCurrent(-int64_t(log_size_) - 2), 0);
        EXPECT_EQ(log.ErrorCode(), Err::SeekError);
        (void)log.TakeError();
        log.SetSize(0);
        EXPECT_EQ(log.ErrorCode(), Err::NotSupported);
        (void)log.TakeError();
        // A write lands at the position and moves it.
        const uint8_t b[4] = {0xab, 0xcd, 0xef, 0x01};
        EXPECT_EQ(log.SeekSet(12288), 12288);
        log.Write(b, 4, n);
        EXPECT_EQ(n, 4u);
        EXPECT_EQ(log.SeekCurrent(0), 12292);
        EXPECT_TRUE(log.Succeeded());
    }
    EXPECT_TRUE(GetLog(12288, 4) == Bytes({0xab, 0xcd, 0xef, 0x01}));
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
}

TEST_F(NtfsLogIntegration, ALogRecordThatCannotBeOpenedIsHeldInTheStream) {
    const auto mft = ToolRuns(image_, 0);
    ASSERT_FALSE(mft.empty());
    {
        std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(uint64_t(mft[0].lcn) * 4096 + 2 * 1024));
        const Bytes zeros(1024, 0);
        f.write(reinterpret_cast<const char*>(zeros.data()), std::streamsize(zeros.size()));
        ASSERT_TRUE(f.good());
    }
    Opened o = Open(image_, 512);
    LogFile log(*o.driver);
    EXPECT_EQ(log.ErrorCode(), Err::NotFound);
    uint8_t b[16];
    uint32_t n = 7;
    log.Read(b, sizeof b, n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(log.SeekSet(100), 0);
    // The reset refuses the change with the stream's error.
    EXPECT_EQ(TestSupport::ThrownCode([&] { ResetLogFile(*o.driver); }), Err::NotFound);
}

}  // namespace
}  // namespace ntfs
