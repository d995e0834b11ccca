/*
 * Checks how image errors are numbered, described, stored and converted, and how memory failures
 * are reported. A stored code becomes an error through ErrorFromCode and goes back through
 * StoredErrorCode; anything that does not belong to the image's own numbers ends as the unknown
 * error. Stream errors take another path, through ConvertStreamError, which raises. The last tests
 * replace the allocator of a GrowableBlock to watch its requests and to make them fail.
 */
#include "resizer/backup/errors.h"

#include <gtest/gtest.h>

#include "processor/errors_runtime.h"
#include "resizer/backup/growable_block.h"
#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::RaisedNumber;
using ImageTest::RaisedText;

std::string Text(const Common::Error& e) {
    std::string out;
    e.Describe().toUTF8String(out);
    return out;
}

TEST(ImageErrors, CodeTable) {
    struct Case {
        uint32_t code;
        uint32_t number;
        const char* text;
    };
    // A known code is kept in the low bits of the number: 31 is 0x1f and gives 0x7001f. Codes
    // without a text of their own, such as 12 or 38, become 0x70001. 11 appears again as 0xb
    // beside 0x1000b, which has the same low 16 bits but must not be taken for it.
    const Case cases[] = {
        {0, 0, ""},
        {2, 0x70002, "Not enough memory"},
        {11, 0x7000b, "FAT corrupted"},
        {31, 0x7001f, "Unsupported image version"},
        {34, 0x70022, "Operation canceled by user"},
        {37, 0x70025, "Index corrupted"},
        {1, 0x70001, "Internal error: unknown error"},
        {12, 0x70001, "Internal error: unknown error"},
        {13, 0x70001, "Internal error: unknown error"},
        {38, 0x70001, "Internal error: unknown error"},
        {0xb, 0x7000b, "FAT corrupted"},
        {0x1000b, 0x70001, "Internal error: unknown error"},  // never the low bits
    };
    for (const Case& c : cases) {
        Common::Error e = ErrorFromCode(c.code);
        EXPECT_EQ(e.Code(), c.number) << c.code;
        EXPECT_EQ(Text(e), c.text) << c.code;
    }
}

TEST(ImageErrors, StoredCodeKeepsOnlyThisFacility) {
    EXPECT_EQ(StoredErrorCode(Common::Error()), 0);
    EXPECT_EQ(StoredErrorCode(Error(0, Err::ImageCorrupted)), 0x20);
    // A disk-layer 0x4000b would come back as "FAT corrupted" from its low
    // bits; it is stored as unknown.
    Common::Error disk(0, Processor::Err::NotReady);
    // 1 is the code that ErrorFromCode turns into the unknown error, so the stored value stays
    // readable.
    EXPECT_EQ(StoredErrorCode(disk), 1);
    EXPECT_EQ(Text(ErrorFromCode(StoredErrorCode(disk))), "Internal error: unknown error");
}

TEST(ImageErrors, ConvertStreamError) {
    struct Case {
        uint32_t stream;
        uint32_t fallback;
        uint32_t raised;
        bool cause;
    };
    // The fallback says which operation failed. Corrupted data found while reading means a
    // corrupted image, but while writing it stays a write error. Lack of memory is raised without
    // a cause.
    const Case cases[] = {
        {Processor::Err::OutOfMemory, Err::ReadError, Err::NotEnoughMemory, false},
        {Processor::Err::DiskFull, Err::WriteError, Err::DiskFull, true},
        {Processor::Err::Corrupted, Err::ReadError, Err::ImageCorrupted, true},
        {Processor::Err::Corrupted, Err::WriteError, Err::WriteError, true},
        {Processor::Err::Cancelled, Err::ReadError, Err::Cancelled, true},
        {Processor::Err::ReadError, Err::ReadError, Err::ReadError, true},
    };
    for (const Case& c : cases) {
        Common::Error stream(0, c.stream);
        try {
            ConvertStreamError(stream, c.fallback);
            // Reached only if ConvertStreamError returns, which it must never do.
            ADD_FAILURE() << "nothing raised";
        } catch (const Error& e) {
            EXPECT_EQ(e.Code(), c.raised) << std::hex << c.stream;
            EXPECT_EQ(e.GetCause().Code(), c.cause ? c.stream : 0u) << std::hex << c.stream;
        }
    }
    // The handler above catches the base class and compares numbers only; this checks the exact
    // type thrown.
    EXPECT_THROW(ConvertStreamError(Common::Error(0, Processor::Err::OutOfMemory), Err::ReadError),
                 NotEnoughMemory);
}

TEST(ImageErrors, NewHandlerScopeRaisesNotEnoughMemory) {
    std::new_handler before = std::get_new_handler();
    {
        NewHandlerScope scope;
        EXPECT_NE(std::get_new_handler(), before);
        // Calls the installed handler directly, so no allocation has to fail for the test.
        EXPECT_THROW(std::get_new_handler()(), NotEnoughMemory);
    }
    EXPECT_EQ(std::get_new_handler(), before);
}

// The growable block of the tag-record writer.
bool fail_next = false;
// Returns null without touching the old block, just as realloc does on failure, so the bytes at p
// stay valid. The switch is a global because the allocator is a plain function with no state of
// its own.
void* MaybeFailing(void* p, size_t n) {
    return fail_next ? nullptr : std::realloc(p, n);
}
size_t last_size = 0;
void* CountingRealloc(void* p, size_t n) {
    last_size = n;
    return std::realloc(p, n);
}

TEST(GrowableBlock, ReserveCases) {
    {
        // A first reservation of one byte asks the allocator for exactly one, with no minimum
        // size.
        GrowableBlock b(&CountingRealloc);
        b.Reserve(0, 1);
        EXPECT_EQ(b.Capacity(), 1u);
        EXPECT_EQ(last_size, 1u);
    }
    struct Case {
        size_t capacity, used, wanted, result;
    };
    // Growth takes the larger of twice the capacity and the wanted size: 100 doubles to 200 when
    // 120 is wanted, but 16 goes straight to 50 since 32 would not do. A request that already fits
    // changes nothing, not even the address.
    const Case cases[] = {{100, 100, 120, 200}, {16, 10, 50, 50}, {16, 10, 16, 16}};
    for (const Case& c : cases) {
        GrowableBlock b;
        b.Reserve(0, c.capacity);
        uint8_t* before = b.Data();
        b.Reserve(c.used, c.wanted);
        EXPECT_EQ(b.Capacity(), c.result) << c.wanted;
        if (c.wanted <= c.capacity) {
            EXPECT_EQ(b.Data(), before);
        }
    }
}

TEST(GrowableBlock, FailuresLeaveTheBlockAsItWas) {
    GrowableBlock b;
    b.Append(0, "abcd", 4);
    uint8_t* before = b.Data();
    size_t capacity = b.Capacity();
    // A wrapped "used + n": wanted below used.
    EXPECT_THROW(b.Reserve(4, 2), NotEnoughMemory);
    // 4 + SIZE_MAX wraps round to 3, which would look like a request that fits; it has to be
    // refused before anything is copied.
    EXPECT_THROW(b.Append(4, "x", SIZE_MAX), NotEnoughMemory);
    EXPECT_EQ(b.Data(), before);
    EXPECT_EQ(b.Capacity(), capacity);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), 4), "abcd");

    // An allocation failure keeps the old bytes readable.
    GrowableBlock failing(&MaybeFailing);
    // The switch is shared by the whole file, and the first append has to succeed.
    fail_next = false;
    failing.Append(0, "wxyz", 4);
    uint8_t* kept = failing.Data();
    fail_next = true;
    EXPECT_THROW(failing.Reserve(4, 1000), NotEnoughMemory);
    fail_next = false;
    EXPECT_EQ(failing.Data(), kept);
    EXPECT_EQ(failing.Capacity(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(failing.Data()), 4), "wxyz");
}

}  // namespace
}  // namespace resizer
