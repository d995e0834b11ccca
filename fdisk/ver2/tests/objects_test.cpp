// Ids, error classes, aligned buffers and counted references.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fdisk/ver2/buffers.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/id_object.h"
#include "fdisk/ver2/refs.h"

namespace Fdisk {
namespace {

// Checks four building blocks: objects that draw ids from one shared counter, the exception
// hierarchy with its error numbers, a heap buffer that aligns its start, and shared, weak and
// intrusive pointers. Allocation failures are forced by swapping the buffer's allocator for a
// scripted one, and that test must put the old one back at its end. Lifetimes are watched from
// outside, through an int that the counted object's destructor increments.
TEST(IdObjectTest, ConsecutiveIdsAndCopiesCompareEqual) {
    IdObject a;
    IdObject b;
    EXPECT_NE(a.GetId(), 0u);
    // With a at n, b is n + 1. The copy keeps n and the explicit 77 leaves the counter alone, so
    // the next id is still n + 2 at the end.
    EXPECT_EQ(b.GetId(), a.GetId() + 1);
    EXPECT_FALSE(a == b);
    IdObject c(a);
    EXPECT_TRUE(c == a);
    IdObject given(77);
    EXPECT_EQ(given.GetId(), 77u);
    EXPECT_EQ(IdObject::PeekNextId(), b.GetId() + 1);
}

TEST(ErrorClassTest, TellWhereAnErrorCameFrom) {
    try {
        // Handlers are tried in order, so the MBR one stands first; behind the Fdisk::Error
        // handler this error would never reach it.
        throw DM::Error(COMMON_HERE, Err::NoSuchPlex);
    } catch (const Mbr::Error&) {
        FAIL() << "a device-mapper error caught as an MBR error";
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), 0x11ADBAu);
    }
    EXPECT_FALSE((std::is_base_of_v<Fdisk::Error, StageError>));
    EXPECT_TRUE((std::is_base_of_v<Common::Error, StageError>));
    EXPECT_TRUE((std::is_base_of_v<Fdisk::Error, MasterError>));
    EXPECT_EQ(Err::NotSupported, 0x1003E9u);
    EXPECT_EQ(Err::ParameterMissing, 0x101B61u);
    EXPECT_EQ(Err::BeyondDevice, 0x101F40u);
    EXPECT_EQ(Err::PartialWrite, 0x11ADBCu);
}

int g_calls = 0;
void* FailSecond(size_t n) {
    return ++g_calls == 2 ? nullptr : std::malloc(n);
}
void* FailAlways(size_t) {
    return nullptr;
}

TEST(AlignedBufferTest, StartsOnTheAlignmentWithAtLeastTheSize) {
    for (size_t align : {size_t(1), size_t(8), size_t(512), size_t(4096)}) {
        AlignedBuffer b(512, align);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % align, 0u) << align;
        EXPECT_GE(b.Size(), 512u);
        // Padding costs at most align - 1 bytes: 512 on a 4096 boundary may report up to 4607.
        EXPECT_LE(b.Size(), 512u + align - 1);
    }
    AlignedBuffer exact(100, 1);
    EXPECT_EQ(exact.Size(), 100u);
}

TEST(AlignedBufferTest, RefusedAllocationThrowsAndLeavesItEmpty) {
    // The counter is global and restarts here: the constructor uses call one, Allocate(1024) gets
    // the refused call two.
    g_calls = 0;
    auto old = AlignedBuffer::SetAllocatorForTest(&FailSecond);
    AlignedBuffer b(512, 512);
    ASSERT_FALSE(b.Empty());
    try {
        b.Allocate(1024, 512);
        FAIL() << "no error";
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), Err::AllocationFailed);
    }
    // The first block was given back before the second was asked for.
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), 0u);
    AlignedBuffer::SetAllocatorForTest(&FailAlways);
    EXPECT_THROW(AlignedBuffer(1, 1), Fdisk::Error);
    AlignedBuffer::SetAllocatorForTest(old);
}

TEST(AlignedBufferTest, OverflowingSizeAndBadAlignmentAreRefused) {
    AlignedBuffer b;
    // Adding 511 bytes of padding to SIZE_MAX would wrap round to 510.
    EXPECT_THROW(b.Allocate(SIZE_MAX, 512), Fdisk::Error);
    EXPECT_THROW(b.Allocate(512, 3), Fdisk::Error);
    EXPECT_THROW(b.Allocate(512, 0), Fdisk::Error);
    EXPECT_TRUE(b.Empty());
}

struct Counted : RefObject {
    // The int belongs to the test and must outlive the object, since the destructor writes to it.
    explicit Counted(int* deletions) : deletions_(deletions) {}
    ~Counted() override { ++*deletions_; }
    int* deletions_;
};

TEST(ReferenceTest, LastSharedReleaseDeletesOnceAndWeakThenFails) {
    int deletions = 0;
    WeakPtr<Counted> weak;
    {
        SharedPtr<Counted> a(new Counted(&deletions));
        SharedPtr<Counted> b = a;
        weak = a;
        EXPECT_EQ(LockStrict(weak).get(), a.get());
        a.reset();
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);
    EXPECT_THROW(LockStrict(weak), BadWeakPtr);
    EXPECT_THROW(LockStrict(weak), std::exception);
}

TEST(ReferenceTest, IntrusiveCopyKeepsTheObjectWhileOneRemains) {
    int deletions = 0;
    auto* raw = new Counted(&deletions);
    // A new object starts at 0, not 1: a makes it 1, b makes it 2, and the fall from 1 to 0
    // deletes it, after which raw dangles.
    EXPECT_EQ(raw->RefCount(), 0);
    IntrusivePtr<Counted> a(raw);
    {
        IntrusivePtr<Counted> b = a;
        EXPECT_EQ(raw->RefCount(), 2);
    }
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(raw->RefCount(), 1);
    a.reset();
    EXPECT_EQ(deletions, 1);
}

}  // namespace
}  // namespace Fdisk
