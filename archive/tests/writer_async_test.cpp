#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "archive/record_reader.h"
#include "archive/tests/alloc_probe.h"
#include "archive/tests/archive_test_util.h"
#include "archive/writer_async.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"

using namespace Archive;
using ArchiveTest::StringInput;
using ArchiveTest::StringOutput;
namespace Err = Processor::Err;

namespace {

struct Rec {
    uint8_t kind;
    std::string bytes;
};

void Put(FileWriter* rec, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 30000) {
        size_t n = std::min<size_t>(30000, bytes.size() - at);
        auto block = rec->GetBuffer(int64_t(n));
        ASSERT_TRUE(block);
        memcpy(block->data + block->offset, bytes.data() + at, n);
        block->count = uint32_t(n);
        rec->PutBuffer(std::move(block));
    }
}

std::vector<Rec> ReadAll(const std::string& archive, uint32_t& error) {
    StringInput in(archive);
    CachedFile cache(&in);
    ReaderImpl2 reader(&cache, 0, 0);
    std::vector<Rec> got;
    uint8_t kind = 0;
    while (FileReader2* r = reader.OpenNextRecord(kind)) {
        Rec rec{kind, {}};
        char buf[8192];
        uint32_t n = 0;
        do {
            r->Read(buf, sizeof buf, n);
            rec.bytes.append(buf, n);
        } while (n);
        got.push_back(std::move(rec));
    }
    error = reader.ErrorCode();
    return got;
}

std::string Bytes(std::mt19937& gen, size_t n) {
    std::string s(n, '\0');
    // Half random, half repetitive: both fast and slow deflate paths.
    for (size_t i = 0; i < n; ++i) s[i] = (i / 512) % 2 ? char(gen()) : char('a' + i % 7);
    return s;
}

}  // namespace

TEST(AsyncWriter, ManyRecordsLandInOpeningOrder) {
    for (uint32_t processors : {1u, 4u}) {
        SCOPED_TRACE(processors);
        std::mt19937 gen(processors);
        std::vector<Rec> want;
        std::vector<uint64_t> starts;
        StringOutput out;
        {
            auto writer = CreateWriter(&out, 6, processors);
            want.reserve(2000);
            starts.assign(2000, 0);
            for (int i = 0; i < 2000; ++i) {
                const size_t n = gen() % 8 == 0 ? gen() % 300000 : gen() % 2000;
                want.push_back({uint8_t(i % 99), Bytes(gen, n)});
                std::unique_ptr<FileWriter> rec;
                ASSERT_FALSE(writer->OpenRecord(rec, want.back().kind, &starts[i]));
                Put(rec.get(), want.back().bytes);
            }
            EXPECT_FALSE(writer->Finish());
            EXPECT_FALSE(writer->Finish());
        }
        uint32_t error = 1;
        auto got = ReadAll(out.bytes, error);
        EXPECT_EQ(error, 0u);
        ASSERT_EQ(got.size(), want.size());
        uint64_t previous = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i].kind, want[i].kind) << i;
            ASSERT_EQ(got[i].bytes, want[i].bytes) << i;
            ASSERT_EQ(uint8_t(out.bytes[starts[i]]), want[i].kind) << i;
            if (i) {
                EXPECT_GT(starts[i], previous);
            }
            previous = starts[i];
        }
    }
}

TEST(AsyncWriter, SlowFirstRecordStillComesFirst) {
    StringOutput out;
    std::mt19937 gen(1);
    const std::string a = Bytes(gen, 500000), b = Bytes(gen, 1000), c = "c";
    {
        auto writer = CreateWriter(&out, 9, 3);
        std::unique_ptr<FileWriter> ra, rb, rc;
        ASSERT_FALSE(writer->OpenRecord(ra, 1));
        Put(ra.get(), a.substr(0, 100));
        ASSERT_FALSE(writer->OpenRecord(rb, 2));
        ASSERT_FALSE(writer->OpenRecord(rc, 3));
        Put(rc.get(), c);
        rc.reset();
        Put(rb.get(), b);
        rb.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Put(ra.get(), a.substr(100));
        ra.reset();
        EXPECT_FALSE(writer->Finish());
    }
    uint32_t error = 1;
    auto got = ReadAll(out.bytes, error);
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, a);
    EXPECT_EQ(got[1].bytes, b);
    EXPECT_EQ(got[2].bytes, c);
}

TEST(AsyncWriter, EmptyWriterAndEmptyRecord) {
    StringOutput out;
    {
        auto writer = CreateWriter(&out, 6);
        EXPECT_FALSE(writer->Finish());
        std::unique_ptr<FileWriter> rec;
        ASSERT_FALSE(writer->OpenRecord(rec, 9));
        rec.reset();
        EXPECT_FALSE(writer->Finish());
    }
    ASSERT_GE(out.bytes.size(), 5u);
    EXPECT_EQ(out.bytes[0], 9);
    EXPECT_EQ(out.bytes.substr(out.bytes.size() - 4), std::string(4, '\0'));
}

TEST(AsyncWriter, FirstOutputErrorStopsAndReachesTheCaller) {
    for (uint64_t fail_after : {0ull, 10ull, 100000ull, 3000000ull}) {
        for (uint32_t processors : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << fail_after << " " << processors);
            StringOutput out(fail_after);
            std::mt19937 gen(7);
            Common::Error open_error;
            {
                auto writer = CreateWriter(&out, 1, processors);
                for (int i = 0; i < 400 && !open_error; ++i) {
                    std::unique_ptr<FileWriter> rec;
                    open_error = writer->OpenRecord(rec, 4);
                    if (rec) Put(rec.get(), Bytes(gen, 20000 + gen() % 40000));
                }
                Common::Error finished = writer->Finish();
                EXPECT_EQ(finished.Code(), Err::DiskFull);
                EXPECT_EQ(writer->Finish().Code(), Err::DiskFull);
                EXPECT_LE(writer->InputPool().BytesInUse(), BufferUsurerImpl::kHardLimit);
                EXPECT_LE(writer->OutputPool().BytesInUse(), BufferUsurerImpl::kHardLimit);
            }
            if (fail_after < 100000) {
                EXPECT_EQ(open_error.Code(), Err::DiskFull);
            }
            EXPECT_LE(out.bytes.size(), fail_after);
        }
    }
}

TEST(BufferPool, SizesReuseAndLimits) {
    BufferUsurerImpl pool;
    Common::Error e;
    auto a = pool.Acquire(nullptr, -1, &e);
    EXPECT_EQ(a->count, 66560u);
    auto b = pool.Acquire(nullptr, 5, &e);
    EXPECT_EQ(b->capacity, 100u);
    EXPECT_EQ(b->count, 5u);
    auto c = pool.Acquire(nullptr, 200000, &e);
    EXPECT_EQ(c->capacity, 200000u);
    uint8_t* data = a->data;
    pool.Release(std::move(a));
    auto again = pool.Acquire(nullptr, 101, &e);
    EXPECT_EQ(again->data, data);
    EXPECT_EQ(again->count, 101u);
    // Beyond the hard limit a request can never be met: refused, not waited.
    EXPECT_FALSE(pool.Acquire(nullptr, int64_t(BufferUsurerImpl::kHardLimit) + 1, &e));
    EXPECT_EQ(e.Code(), Err::OutOfMemory);
    again.reset();
    b.reset();
    c.reset();
    EXPECT_EQ(pool.BytesInUse(), 0u);
}

// A file read in pieces ends with a read that finds nothing: the block taken
// for it goes back to the pool, so that a backup of many small files does
// not free and allocate a pool block per file (glibc consolidates its heap
// on every free that large). Checked on both record writers.
TEST(BufferPool, AnUnfilledBlockGivenBackIsLentAgain) {
    const std::string piece(16384, 'x');
    auto files = [&](WriterImpl& writer) {
        for (int file = 0; file < 20; ++file) {
            std::unique_ptr<FileWriter> rec;
            ASSERT_FALSE(writer.OpenRecord(rec, 4));
            Put(rec.get(), piece);
            auto end = rec->GetBuffer(int64_t(piece.size()));
            ASSERT_TRUE(end);
            rec->ReturnBuffer(std::move(end));
        }
    };
    StringOutput async_out;
    auto async = CreateWriter(&async_out, 1, 2);
    files(*async);  // the pool's blocks are made
    {
        ArchiveTest::AllocationProbe probe;
        files(*async);
        EXPECT_LT(probe.Largest(), size_t(BufferUsurerImpl::kDefaultBlock)) << "asynchronous";
    }
    EXPECT_FALSE(async->Finish());

    StringOutput plain_out;
    BufferUsurerImpl input, output;
    {
        UsurerFileWriter stream(&plain_out, &output);
        WriterImpl plain(&stream, &input, 1);
        files(plain);
        ArchiveTest::AllocationProbe probe;
        files(plain);
        EXPECT_LT(probe.Largest(), size_t(BufferUsurerImpl::kDefaultBlock)) << "in order";
    }
    for (const std::string* bytes : {&async_out.bytes, &plain_out.bytes}) {
        uint32_t error = 0;
        const std::vector<Rec> got = ReadAll(*bytes, error);
        EXPECT_EQ(error, 0u);
        ASSERT_EQ(got.size(), 40u);
        for (const Rec& r : got) EXPECT_EQ(r.bytes, piece);
    }
}

// The pool full of free blocks too small for a large request: they make
// room for it, since no release would ever come.
TEST(BufferPool, FreeBlocksTooSmallMakeRoomForALargeRequest) {
    BufferUsurerImpl pool;
    Common::Error e;
    std::vector<Block> held;
    while (pool.BytesInUse() + 66560 <= BufferUsurerImpl::kSoftLimit)
        held.push_back(pool.Acquire(nullptr, -1, &e));
    for (Block& b : held) pool.Release(std::move(b));  // all free, of the default size
    EXPECT_GT(pool.BytesInUse(), BufferUsurerImpl::kSoftLimit - 66560);
    auto task = std::async(std::launch::async, [&] {
        Common::Error error;
        return pool.Acquire(nullptr, 1 << 20, &error);
    });
    if (task.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // The waiter can never be woken: end the process rather than hang.
        ADD_FAILURE() << "the request waited although nothing was lent";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    Block big = task.get();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->capacity, 1u << 20);
    EXPECT_LE(pool.BytesInUse(), BufferUsurerImpl::kSoftLimit);
}

// A released default block serves any request above the small size up to
// its own, and small requests never take it.
TEST(BufferPool, AReleasedDefaultBlockServesEveryLargeRequest) {
    struct Case {
        int64_t size;
        bool reused;
    } cases[] = {{101, true},  {4096, true}, {66560, true}, {-1, true},
                 {100, false}, {1, false},   {66561, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        BufferUsurerImpl pool;
        Common::Error e;
        auto a = pool.Acquire(nullptr, -1, &e);
        uint8_t* data = a->data;
        pool.Release(std::move(a));
        auto b = pool.Acquire(nullptr, c.size, &e);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->data == data, c.reused);
        EXPECT_EQ(b->count, c.size == -1 ? 66560u : uint32_t(c.size));
        EXPECT_EQ(b->offset, 0u);
    }
}

// A requester waiting at the soft limit goes on once it becomes the front
// owner, with nothing released.
TEST(BufferPool, BecomingTheFrontOwnerEndsTheWait) {
    BufferUsurerImpl pool;
    Common::Error e;
    int other = 0;
    std::vector<Block> held;
    while (pool.BytesInUse() + 66560 <= BufferUsurerImpl::kSoftLimit)
        held.push_back(pool.Acquire(&other, -1, &e));
    auto task = std::async(std::launch::async, [&] {
        Common::Error error;
        return pool.Acquire(&other, -1, &error);
    });
    pool.SetFrontOwner(&other);
    if (task.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the front owner still waits";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    Block got = task.get();
    ASSERT_TRUE(got);
    EXPECT_GT(pool.BytesInUse(), BufferUsurerImpl::kSoftLimit);
    EXPECT_LE(pool.BytesInUse(), BufferUsurerImpl::kHardLimit);
}

// The output adapter counts what it was handed, also what the file refused,
// and its error stays.
TEST(BufferPool, OutputAdapterCountsWhatTheFileRefused) {
    StringOutput out(10);
    BufferUsurerImpl pool;
    UsurerFileWriter file(&out, &pool);
    for (uint32_t n : {6u, 6u, 6u}) {
        auto block = file.GetBuffer(n);
        ASSERT_TRUE(block);
        memset(block->data, 'z', n);
        block->count = n;
        file.PutBuffer(std::move(block));
    }
    EXPECT_EQ(file.Tell(), 18u);
    EXPECT_EQ(out.bytes.size(), 10u);
    EXPECT_EQ(file.Finish().Code(), Err::DiskFull);
    EXPECT_EQ(file.Finish().Code(), Err::DiskFull);
}

TEST(BufferPool, SoftLimitWaitsAndFrontOwnerGoesOn) {
    BufferUsurerImpl pool;
    Common::Error e;
    int front = 0, other = 0;
    std::vector<Block> held;
    while (pool.BytesInUse() + 66560 <= BufferUsurerImpl::kSoftLimit)
        held.push_back(pool.Acquire(&other, -1, &e));
    pool.SetFrontOwner(&front);
    // The front owner may go past the soft limit.
    auto mine = pool.Acquire(&front, -1, &e);
    EXPECT_TRUE(mine);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto block = pool.Acquire(&other, -1, &e);
        got = bool(block);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    held.pop_back();  // destroyed: its memory goes back
    mine.reset();
    waiter.join();
    EXPECT_TRUE(got);
}

// Records too large to compress that all finish before the first one is
// written: the front record's writing must still get blocks while the
// others hold the pool up to its soft limit.
TEST(AsyncWriter, LargeIncompressibleRecordsDoNotStarveTheFrontRecord) {
    auto run = [] {
        StringOutput out;
        std::mt19937 gen(3);
        std::vector<std::string> sent;
        {
            auto writer = CreateWriter(&out, 1, 12);
            for (int i = 0; i < 36; ++i) {
                std::string bytes(3u << 20, '\0');
                for (auto& c : bytes) c = char(gen());
                std::unique_ptr<FileWriter> rec;
                EXPECT_FALSE(writer->OpenRecord(rec, 4));
                Put(rec.get(), bytes);
                sent.push_back(std::move(bytes));
            }
            EXPECT_FALSE(writer->Finish());
        }
        uint32_t error = 0;
        auto got = ReadAll(out.bytes, error);
        EXPECT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size() && i < sent.size(); ++i)
            EXPECT_TRUE(got[i].bytes == sent[i]) << i;
    };
    auto task = std::async(std::launch::async, run);
    if (task.wait_for(std::chrono::seconds(240)) != std::future_status::ready) {
        ADD_FAILURE() << "the writer waits for ever";
        std::abort();
    }
    task.get();
}

// A caller may hand over a wrapped buffer of its own and reuse it at once.
TEST(AsyncWriter, WrappedCallerBuffersAreCopied) {
    StringOutput out;
    {
        auto writer = CreateWriter(&out, 6, 4);
        for (uint32_t i = 0; i < 200; ++i) {
            std::unique_ptr<FileWriter> rec;
            ASSERT_FALSE(writer->OpenRecord(rec, 1));
            uint8_t word[4];
            Processor::Bytes::PutLe32(word, i);
            rec->PutBuffer(file_backup_stream::Wrap(word, 4));
            memset(word, 0xEE, sizeof word);
        }
        EXPECT_FALSE(writer->Finish());
        EXPECT_LE(writer->InputPool().BytesInUse(), BufferUsurerImpl::kHardLimit);
    }
    uint32_t error = 0;
    auto got = ReadAll(out.bytes, error);
    ASSERT_EQ(got.size(), 200u);
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(got[i].bytes.size(), 4u);
        EXPECT_EQ(Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(got[i].bytes.data())),
                  i);
    }
}

// The written position: a mark of the bytes handed over is reached once the
// output write that holds their compressed form has returned, never while
// the output still holds that write. Stored (level 0) random bytes, so that
// what the output has taken bounds the bytes written from both sides: the
// bytes of a reached mark are in the output, and every byte the output
// holds (but for its framing) is in a reached mark. Two records, so that a
// mark of the second is reached only after the whole first one.
TEST(AsyncWriter, AMarkIsReachedOnceTheWriteHoldingItHasReturned) {
    using ArchiveTest::HeldOutput;
    struct Taken {
        WriterAsyncImpl::Mark mark;
        uint64_t bytes;  // handed over by then, over both records
    };
    std::mt19937 gen(11);
    std::vector<std::string> sent;
    for (size_t size : {size_t(5) << 20, size_t(3) << 20}) {
        std::string s(size, '\0');
        for (auto& c : s) c = char(gen());
        sent.push_back(std::move(s));
    }
    HeldOutput out;
    auto writer = CreateWriter(&out, 0, 2);
    std::mutex mutex;
    std::vector<Taken> taken;
    bool last_reached_at_hook = false;
    writer->SetWaitHook([&] {
        std::lock_guard<std::mutex> lock(mutex);
        last_reached_at_hook = !taken.empty() && writer->Reached(taken.back().mark);
    });
    auto run = std::async(std::launch::async, [&] {
        uint64_t handed = 0;
        for (const std::string& bytes : sent) {
            std::unique_ptr<FileWriter> rec;
            EXPECT_FALSE(writer->OpenRecord(rec, 4));
            for (size_t at = 0; at < bytes.size(); at += 65536) {
                const size_t n = std::min<size_t>(65536, bytes.size() - at);
                auto block = rec->GetBuffer(int64_t(n));
                EXPECT_TRUE(block);
                if (!block) break;
                memcpy(block->data + block->offset, bytes.data() + at, n);
                block->count = uint32_t(n);
                rec->PutBuffer(std::move(block));
                handed += n;
                std::lock_guard<std::mutex> lock(mutex);
                taken.push_back({writer->Handed(), handed});
            }
        }
        const Common::Error e = writer->Finish();
        out.Ended();
        return e;
    });
    uint32_t held_writes = 0;
    while (out.WaitForWrite()) {
        ++held_writes;
        // The output worker waits in this write: every write before it has
        // been counted, and nothing after.
        const uint64_t in = out.Size();
        // Each stored block of at most 64 KiB, each segment's flush and each
        // record's kind and checksum add a few bytes.
        const uint64_t framing = 64 + in / 4096;
        std::vector<Taken> now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now = taken;
        }
        for (const Taken& t : now) {
            SCOPED_TRACE(testing::Message() << t.bytes << " bytes handed, " << in
                                            << " in the output (record " << t.mark.record << ")");
            if (writer->Reached(t.mark)) {
                EXPECT_LE(t.bytes, in) << "counted as written before the output took it";
            } else {
                EXPECT_GT(t.bytes + framing, in) << "written and not counted";
            }
        }
        out.Let();
    }
    EXPECT_FALSE(run.get());
    EXPECT_GT(held_writes, 4u);
    for (const Taken& t : taken) EXPECT_TRUE(writer->Reached(t.mark)) << t.bytes;
    // A caller waiting in Finish is told of the last rise.
    EXPECT_TRUE(last_reached_at_hook);
    writer.reset();
    uint32_t error = 1;
    const auto got = ReadAll(out.Bytes(), error);
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i].bytes == sent[i]) << i;
}
