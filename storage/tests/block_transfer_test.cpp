/*
 * Runs BlockTransfer::Transfer against an in-memory device that logs each positioned request and
 * can shorten it or fail it. The tests set the device's switches, start one transfer, then compare
 * both the logged sector and count pairs and the bytes that moved. A sector's content is derived
 * from its number, so data that lands in the wrong place shows up in a plain comparison. The
 * bounce buffer comes from a callback and its owner object, which must outlive the transfer.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "storage/block_transfer.h"
#include "storage/errors_disk.h"

namespace {

using BlockTransfer::bounce_buffer;

// A device in memory that can stop short or fail, recording every call.
class fake_device : public BlockTransfer::port {
public:
    explicit fake_device(uint64_t sectors) : data(sectors * 512) {
        // Sector s is filled with the byte s + 1: sector 0 holds 1 and sector 63 holds 64. The
        // value wraps, so sector 255 holds 0 and sector 256 holds 1 again.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512 + 1);
    }
    ssize_t read_at(void* b, size_t n, uint64_t off) override { return move(false, b, n, off); }
    ssize_t write_at(const void* b, size_t n, uint64_t off) override {
        // Dropping const is harmless here because move() only reads from b when write is true.
        return move(true, const_cast<void*>(b), n, off);
    }
    size_t last_sector(bool write, void* b) override {
        // Counted before the switch is looked at, so a refused attempt counts too. These calls do
        // not appear in the calls list.
        ++last_calls;
        if (!last_works) return 0;
        uint8_t* at = data.data() + data.size() - 512;
        if (write)
            std::memcpy(at, b, 512);
        else
            std::memcpy(b, at, 512);
        return 512;
    }

    struct call {
        bool write;
        uint64_t sector;
        uint64_t count;
    };
    std::vector<call> calls;
    std::vector<uint8_t> data;
    size_t short_after = 0;   // >0: multi-sector requests move at most this many bytes
    bool fail_multi = false;  // multi-sector requests fail with EIO
    bool fail_last = false;   // positioned access of the final sector fails
    bool last_works = false;
    int last_calls = 0;

private:
    ssize_t move(bool write, void* b, size_t n, uint64_t off) {
        // Logged before the failure checks, so refused requests are in the list as well. Failing
        // requests return before the copy and leave the data untouched.
        calls.push_back({write, off / 512, n / 512});
        if (fail_multi && n > 512) {
            errno = EIO;
            return -1;
        }
        // With 64 sectors the limit is byte 63 * 512. A request for sectors 60 to 62 ends exactly
        // there and passes; one for 60 to 63 ends 512 bytes later and fails.
        if (fail_last && off + n > data.size() - 512) {
            errno = EIO;
            return -1;
        }
        if (short_after && n > 512) n = std::min(n, short_after);
        // A request that runs past the end is cut to what is left, and one that starts at or after
        // the end moves 0 bytes.
        if (off + n > data.size()) n = off < data.size() ? data.size() - off : 0;
        if (write)
            std::memcpy(data.data() + off, b, n);
        else
            std::memcpy(b, data.data() + off, n);
        return ssize_t(n);
    }
};

struct bounce_owner {
    std::unique_ptr<bounce_buffer> b;
    // A static function with a void* argument, so it can be passed as a plain callback. The buffer
    // is made at the first request and handed out again at later ones; bounce_owner keeps
    // ownership.
    static bounce_buffer* Get(void* self) {
        auto* o = static_cast<bounce_owner*>(self);
        if (!o->b) o->b = std::make_unique<bounce_buffer>(4096);
        return o->b.get();
    }
};

BlockTransfer::geometry Geo(uint64_t sectors, bool raw = false) {
    BlockTransfer::geometry g;
    g.sector_size = 512;
    // This is the index of the last sector, not a count: 64 sectors give 63. The argument must be
    // at least 1, or the subtraction wraps.
    g.last_sector = sectors - 1;
    g.page_size = 4096;
    g.page_granular = raw;
    return g;
}

// A page-aligned block that lives to the end of the test program
// (std::vector's storage is only 16-byte aligned).
uint8_t* AlignedBytes(size_t bytes) {
    static std::vector<std::unique_ptr<uint8_t, decltype(&free)>> keep;
    void* p = nullptr;
    if (posix_memalign(&p, 4096, bytes) != 0) return nullptr;
    // Memory from posix_memalign has to go back through free, hence the deleter. Each call adds a
    // new block, so pointers from earlier calls stay valid.
    keep.emplace_back(static_cast<uint8_t*>(p), &free);
    return static_cast<uint8_t*>(p);
}

}  // namespace

TEST(BlockTransfer, AShortTransferContinuesWithTheNextSector) {
    for (bool write : {false, true}) {
        fake_device dev(64);
        // The request for sectors 10 to 17 stops after three sectors, 10 to 12, so the next one
        // has to start at 13.
        dev.short_after = 3 * 512;
        bounce_owner o;
        uint8_t* buf = AlignedBytes(8 * 512);
        // The written bytes 0xa0 to 0xa7 differ from the device's own 11 to 18 in that range, so a
        // skipped sector cannot pass as a written one.
        for (size_t i = 0; i < 8 * 512; ++i) buf[i] = write ? uint8_t(0xa0 + i / 512) : 0;
        const auto before = dev.data;
        ASSERT_FALSE(
            BlockTransfer::Transfer(dev, Geo(64), write, 10, buf, 8, &bounce_owner::Get, &o))
            << (write ? "write" : "read");
        for (uint64_t s = 0; s < 8; ++s) {
            const uint8_t want = write ? uint8_t(0xa0 + s) : uint8_t(10 + s + 1);
            EXPECT_EQ((write ? dev.data[(10 + s) * 512] : buf[s * 512]), want)
                << "sector " << 10 + s;
        }
        EXPECT_EQ(dev.last_calls, 0) << "the disk's last sector has nothing to do with it";
        EXPECT_EQ(0, std::memcmp(dev.data.data() + 63 * 512, before.data() + 63 * 512, 512));
        // Fatal on failure, because the lines below index into the list.
        ASSERT_GE(dev.calls.size(), 3u);
        EXPECT_EQ(dev.calls[1].sector, 13u) << "continued right after the part that moved";
        EXPECT_EQ(dev.calls[1].count, 1u);
    }
}

TEST(BlockTransfer, TheLastSectorIoctlServesOnlyAOneSectorTransferOfTheLastSector) {
    struct Case {
        const char* what;
        uint64_t first, count;
        bool ok;
        int last_calls;
    };
    const Case cases[] = {
        {"one-sector read of the last sector", 63, 1, true, 1},
        {"longer read ending at the last sector", 60, 4, false, 0},
    };
    for (const Case& c : cases) {
        fake_device dev(64);
        // Positioned access to sector 63 fails in both cases while last_sector() would work, so
        // the outcome depends only on whether the transfer falls back to it.
        dev.fail_last = true;
        dev.last_works = true;
        bounce_owner o;
        uint8_t* buf = AlignedBytes(4 * 512);
        Common::Error e = BlockTransfer::Transfer(dev, Geo(64), false, c.first, buf, c.count,
                                                  &bounce_owner::Get, &o);
        EXPECT_EQ(!e, c.ok) << c.what;
        if (e) {
            EXPECT_EQ(e.Code(), Storage::Err::DeviceIo) << c.what;
        }
        EXPECT_EQ(dev.last_calls, c.last_calls) << c.what;
        if (c.ok) {
            EXPECT_EQ(buf[0], 64) << c.what;
        }
    }
}

TEST(BlockTransfer, AFailingWriteEndingAtTheLastSectorLeavesItAlone) {
    fake_device dev(64);
    // Only requests of more than one sector fail. A retry in single sectors would succeed and
    // change the data, so the final comparison rules that out along with the last-sector call.
    dev.fail_multi = true;
    dev.last_works = true;
    const auto before = dev.data;
    bounce_owner o;
    uint8_t* buf = AlignedBytes(4 * 512);
    std::memset(buf, 0xee, 4 * 512);
    EXPECT_TRUE(BlockTransfer::Transfer(dev, Geo(64), true, 60, buf, 4, &bounce_owner::Get, &o));
    EXPECT_EQ(dev.last_calls, 0);
    EXPECT_EQ(dev.data, before) << "nothing written over a backup header at the end";
}

TEST(BlockTransfer, UnalignedBuffersMoveThroughTheBounceBufferInLargeRuns) {
    // Runs of 256 pages (2048 sectors): few device round trips, so an
    // unaligned caller is not many times slower than an aligned one.
    fake_device dev(6000);
    bounce_owner o;
    std::vector<uint8_t> store(4200 * 512 + 1);
    // The extra byte in the store makes room for a start one byte in, which cannot be
    // page-aligned.
    uint8_t* buf = store.data() + 1;
    ASSERT_FALSE(
        BlockTransfer::Transfer(dev, Geo(6000), false, 0, buf, 4200, &bounce_owner::Get, &o));
    // 4200 sectors split into 2048 + 2048 + 104.
    ASSERT_EQ(dev.calls.size(), 3u);
    EXPECT_EQ(dev.calls[0].count, 2048u);
    EXPECT_EQ(dev.calls[1].count, 2048u);
    EXPECT_EQ(dev.calls[2].count, 104u);
    for (uint64_t s = 0; s < 4200; ++s) ASSERT_EQ(buf[s * 512], uint8_t(s + 1));
    // Out of range: refused before any transfer.
    dev.calls.clear();
    // Sector 5999 exists but the second one does not. The empty call list shows that the valid
    // half is not read first.
    EXPECT_TRUE(
        BlockTransfer::Transfer(dev, Geo(6000), false, 5999, buf, 2, &bounce_owner::Get, &o));
    EXPECT_TRUE(dev.calls.empty());
}

TEST(BlockTransfer, RawDevicesMoveWholePages) {
    fake_device dev(64);
    bounce_owner o;
    uint8_t* buf = AlignedBytes(10 * 512);
    std::memset(buf, 0x5a, 10 * 512);
    const auto before = dev.data;
    // Sectors 3 to 12: a partial first page, then a partial second page.
    ASSERT_FALSE(
        BlockTransfer::Transfer(dev, Geo(64, true), true, 3, buf, 10, &bounce_owner::Get, &o));
    // Covers pages 0 and 1, which the write touches, and page 2 after them. Sectors 0 to 2 and 13
    // to 15 share a page with written ones and must keep their old bytes.
    for (uint64_t s = 0; s < 24; ++s) {
        const bool written = s >= 3 && s < 13;
        EXPECT_EQ(dev.data[s * 512], written ? 0x5a : before[s * 512]) << "sector " << s;
    }
    for (const auto& c : dev.calls) {
        // A 4096-byte page is 8 sectors, so each request, read or write, must start and end on a
        // multiple of 8.
        EXPECT_EQ(c.sector % 8, 0u);
        EXPECT_EQ(c.count % 8, 0u);
    }
}
