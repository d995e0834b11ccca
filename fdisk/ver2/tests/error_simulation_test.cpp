// Simulated disk errors: the region list, the effects on reads and writes,
// the generators and the wrapping disk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "testkit/thrown.h"

namespace Fdisk::ErrorSimulation {
namespace {

using TestSupport::Thrown;
using TestSupport::ThrownCode;

using TestSupport::MemDisk;
using TestSupport::TestDisk;

constexpr uint32_t kSector = 512;

// A disk of 16 sectors, each filled with its own number plus one.
struct Fixture {
    // Sector s holds the byte s + 1, so no sector is zero: a zero seen later can only come from
    // simulated damage, and any other value tells which sector it came from.
    Fixture() : disk(16), mapper(&disk) {
        for (uint64_t s = 0; s < 16; ++s) std::memset(disk.Bytes(s), int(s + 1), kSector);
    }
    // Takes the kind before the mode, while the entry passed to MakeDescription wants the mode
    // before the kind. The operation and range go to the mapper and into the entry alike, so the
    // two cannot disagree. The last argument is the error code that an aborting region (kind 0)
    // reports.
    void Add(int op, uint64_t start, uint64_t length, uint32_t kind, uint32_t mode = 0,
             uint32_t number = 0x4321) {
        mapper.AddError(
            op, start, length,
            MakeDescription({uint32_t(op), start, length, mode, kind, number}, kSector));
    }
    // The mapper is built with a pointer to the disk, so the disk is declared first: it is
    // constructed before the mapper and destroyed after it.
    MemDisk disk;
    SimpleDiskErrorMapper mapper;
};

std::vector<uint8_t> Filled(uint64_t sectors, uint8_t value) {
    return std::vector<uint8_t>(sectors * kSector, value);
}

TEST(ErrorMapperTest, AnAbortedRegionFailsReadsThatCrossIt) {
    Fixture f;
    // The region is sectors 6 and 7. The first read covers 0 to 5 and stops just short of it; the
    // second covers 4 to 7 and runs into it.
    f.Add(SimpleDisk::kRead, 6, 2, 0);
    auto buffer = Filled(6, 0);
    ASSERT_FALSE(f.mapper.Read(0, buffer.data(), 6).Failed());
    EXPECT_EQ(buffer[5 * kSector], 6);
    Common::Error e = f.mapper.Read(4, buffer.data(), 4);
    // The outer error carries the code the region was set up with, and its cause marks the failure
    // as a simulated one.
    EXPECT_EQ(e.Code(), 0x4321u);
    EXPECT_EQ(e.GetCause().Code(), Err::SimulatedError);
}

TEST(ErrorMapperTest, AZeroingRegionZerosExactlyItsSectorsOnRead) {
    Fixture f;
    f.Add(SimpleDisk::kRead, 3, 2, 2, NotAbortedErrorDescription::kZeros);
    // 0xEE is neither zero nor a value on the disk, so a sector that the read failed to fill would
    // show up.
    auto buffer = Filled(6, 0xEE);
    ASSERT_FALSE(f.mapper.Read(1, buffer.data(), 6).Failed());
    // The read starts at sector 1, so sectors 3 and 4 of the region land at positions 2 and 3 of
    // the buffer. The others keep their number plus one.
    const uint8_t expected[6] = {2, 3, 0, 0, 6, 7};
    for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(buffer[s * kSector], expected[s]) << "sector " << s + 1;
        // Checking the last byte along with the first catches damage that covers only part of a
        // sector or spills into the next.
        EXPECT_EQ(buffer[s * kSector + kSector - 1], expected[s]) << "sector " << s + 1;
    }
    // The disk itself is not changed by a read.
    EXPECT_EQ(f.disk.Bytes(3)[0], 4);
}

TEST(ErrorMapperTest, AZeroingRegionDamagesWhatAWriteLeavesOnTheDisk) {
    Fixture f;
    f.Add(SimpleDisk::kWrite, 3, 2, 2, NotAbortedErrorDescription::kZeros);
    auto buffer = Filled(6, 0xAB);
    ASSERT_FALSE(f.mapper.Write(1, buffer.data(), 6).Failed());
    // Sectors 1 to 6 are written. Of these 3 and 4 end up zeroed, while 0 and 7 lie outside the
    // write and keep their original 1 and 8.
    const uint8_t expected[8] = {1, 0xAB, 0xAB, 0, 0, 0xAB, 0xAB, 8};
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(f.disk.Bytes(s)[kSector - 1], expected[s]) << "sector " << s;
    // The caller's buffer carries the damage too.
    EXPECT_EQ(buffer[2 * kSector], 0);
    // A region of writes does not touch reads of its sectors.
    auto back = Filled(1, 0);
    ASSERT_FALSE(f.mapper.Read(1, back.data(), 1).Failed());
    EXPECT_EQ(back[0], 0xAB);
}

TEST(ErrorMapperTest, WritesOutsideEveryRegionReachTheDiskUnchanged) {
    Fixture f;
    f.Add(SimpleDisk::kWrite, 10, 2, 0);
    auto buffer = Filled(4, 0x5A);
    // Sectors 2 to 5 are written, well before the region at 10. Sector 6 still holding 7 shows
    // that the write ended where it should.
    ASSERT_FALSE(f.mapper.Write(2, buffer.data(), 4).Failed());
    EXPECT_EQ(f.disk.Bytes(5)[100], 0x5A);
    EXPECT_EQ(f.disk.Bytes(6)[0], 7);
    // A write into the aborted region writes the part before it, then fails.
    auto more = Filled(4, 0x11);
    // The write covers 8 to 11 and the region starts at 10, so 8 and 9 reach the disk and sector
    // 10 keeps its 11.
    EXPECT_EQ(f.mapper.Write(8, more.data(), 4).Code(), 0x4321u);
    EXPECT_EQ(f.disk.Bytes(9)[0], 0x11);
    EXPECT_EQ(f.disk.Bytes(10)[0], 11);
}

TEST(ErrorMapperTest, AFailingReadOfTheDiskIsGivenUnchanged) {
    Fixture f;
    f.Add(SimpleDisk::kRead, 2, 1, 2, NotAbortedErrorDescription::kZeros);
    // The same sector is both zeroed by a region and unreadable on the disk. The disk's own error
    // must win, or a real failure would be hidden behind simulated data.
    f.disk.FailSector(2);
    auto buffer = Filled(4, 0);
    EXPECT_EQ(f.mapper.Read(0, buffer.data(), 4).Code(), Processor::Err::ReadError);
}

TEST(ErrorMapperTest, RegionsThatCannotBeAddedAreRefused) {
    struct Case {
        const char* name;
        int op;
        uint64_t start, length;
    };
    // Held: reads 4..5 and writes 8..9; the disk's last sector is 15.
    const Case refused[] = {
        {"overlaps a read region", SimpleDisk::kRead, 5, 3},
        {"covers a read region", SimpleDisk::kRead, 0, 10},
        {"runs past the last sector", SimpleDisk::kWrite, 12, 5},
        {"lies past the disk", SimpleDisk::kWrite, 16, 1},
        {"a read past the disk, sorted before the writes", SimpleDisk::kRead, 14, 4},
        {"is empty", SimpleDisk::kRead, 10, 0},
        {"wraps around", SimpleDisk::kRead, 2, UINT64_MAX},
    };
    for (const Case& c : refused) {
        // Each case gets a fresh mapper, so a region wrongly accepted in one case cannot change
        // the outcome of the next.
        Fixture f;
        f.Add(SimpleDisk::kRead, 4, 2, 0);
        f.Add(SimpleDisk::kWrite, 8, 2, 0);
        EXPECT_EQ(ThrownCode([&] { f.Add(c.op, c.start, c.length, 0); }), Err::SimulatedError)
            << c.name;
        // The refusal must also leave the list as it was, with just the two held regions.
        EXPECT_EQ(f.mapper.RegionCount(), 2u) << c.name;
    }
    Fixture f;
    f.Add(SimpleDisk::kRead, 4, 2, 0);
    // Different operations may overlap; the same one may sit next to it.
    EXPECT_NO_THROW(f.Add(SimpleDisk::kWrite, 4, 2, 0));
    EXPECT_NO_THROW(f.Add(SimpleDisk::kRead, 6, 1, 0));
    // Sectors 0 to 3 end right before the held region at 4. Touching is allowed, sharing a sector
    // is not.
    EXPECT_NO_THROW(f.Add(SimpleDisk::kRead, 0, 4, 0));
    EXPECT_EQ(f.mapper.RegionCount(), 4u);
}

// A backup table in the disk's last sector: its writes can be failed and
// damaged like any other.
TEST(ErrorMapperTest, TheLastSectorCanBeInARegion) {
    Fixture f;
    f.Add(SimpleDisk::kWrite, 15, 1, 0);
    // Sectors 12 to 15 end exactly on the last sector, the largest range that still fits from this
    // start.
    f.Add(SimpleDisk::kRead, 12, 4, 2, NotAbortedErrorDescription::kZeros);
    auto data = Filled(2, 0x77);
    EXPECT_EQ(f.mapper.Write(14, data.data(), 2).Code(), 0x4321u);
    EXPECT_EQ(f.disk.Bytes(14)[0], 0x77) << "the sector before the region is written";
    EXPECT_EQ(f.disk.Bytes(15)[0], 16) << "the failed sector keeps its data";
    auto back = Filled(1, 0xEE);
    ASSERT_FALSE(f.mapper.Read(15, back.data(), 1).Failed());
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[kSector - 1], 0);
}

TEST(ErrorMapperTest, AnErrorKindWithoutADescriptionIsRefused) {
    for (uint32_t kind : {4u, 99u})
        EXPECT_EQ(ThrownCode([&] {
                      // The refusal comes from MakeDescription itself, so no mapper is needed to
                      // see it.
                      MakeDescription({SimpleDisk::kRead, 0, 1, 0, kind, 5}, kSector);
                  }),
                  Err::SimulatedError)
            << kind;
}

TEST(ErrorMapperTest, RandomDamageChangesTheSectorsOfTheRegionOnly) {
    Fixture f;
    f.Add(SimpleDisk::kRead, 2, 1, 2, NotAbortedErrorDescription::kRandom);
    auto buffer = Filled(4, 0);
    ASSERT_FALSE(f.mapper.Read(1, buffer.data(), 3).Failed());
    // The read covers sectors 1 to 3 and only sector 2 is in the region, so the first and third
    // sectors of the buffer must still hold 2 and 4.
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[2 * kSector], 4);
    // The whole sector is compared, because a single random byte may happen to equal the original
    // 3.
    EXPECT_NE(std::vector<uint8_t>(buffer.begin() + kSector, buffer.begin() + 2 * kSector),
              Filled(1, 3));
}

TEST(GeneratorTest, CountingGeneratorsAnswerInTheirOrder) {
    EachNthGenerator each(3);
    FirstNthGenerator first(2);
    std::vector<uint32_t> each_said, first_said;
    for (int i = 0; i < 5; ++i) each_said.push_back(each.Next());
    for (int i = 0; i < 3; ++i) first_said.push_back(first.Next());
    // EachNthGenerator(3) says no twice and then yes from the third call on, not just on multiples
    // of three. FirstNthGenerator(2) is the reverse: yes for the first two calls, then no.
    EXPECT_EQ(each_said, (std::vector<uint32_t>{0, 0, 1, 1, 1}));
    EXPECT_EQ(first_said, (std::vector<uint32_t>{1, 1, 0}));
    for (uint32_t n : {0u}) {
        // A count of zero is refused in the constructors, so no generator exists that would have
        // to answer for it.
        EXPECT_EQ(ThrownCode([&] { RandomGenerator g(n); }), Err::SimulatedError);
        EXPECT_EQ(ThrownCode([&] { EachNthGenerator g(n); }), Err::SimulatedError);
        EXPECT_EQ(ThrownCode([&] { FirstNthGenerator g(n); }), Err::SimulatedError);
    }
}

TEST(GeneratorTest, TwoComposeRunsTheSecondOnYes) {
    Fixture f;
    // A yes from the generator runs the second description and a no runs the first.
    // FirstNthGenerator(1) says yes once, so the first read is zeroed and the second fails with
    // 0x77.
    auto compose = std::make_shared<TwoComposeErrorDescription>(
        std::make_shared<AbortedErrorDescription>(0x77),
        std::make_shared<NotAbortedErrorDescription>(NotAbortedErrorDescription::kZeros, kSector),
        std::make_unique<FirstNthGenerator>(1));
    f.mapper.AddError(SimpleDisk::kRead, 0, 1, compose);
    auto buffer = Filled(1, 0xFF);
    ASSERT_FALSE(f.mapper.Read(0, buffer.data(), 1).Failed());
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(f.mapper.Read(0, buffer.data(), 1).Code(), 0x77u);
}

TEST(DiskErrorSimulatorTest, CarriesTheWrappedDisksIdAndCurrentProperties) {
    auto disk = std::make_unique<TestDisk>(42, 16);
    // Ownership moves into the wrapper on the next line. The reference lets the test change the
    // inner disk behind the wrapper's back.
    TestDisk& inner = *disk;
    // The entry lists operation, start, length, mode, kind and number: reads of sector 1 abort
    // with code 9.
    auto wrapped = WrapDisk(std::move(disk), {{SimpleDisk::kRead, 1, 1, 0, 0, 9}});
    EXPECT_EQ(wrapped->GetId(), 42u);
    EXPECT_EQ(wrapped->Properties().Get(Keys::SectorSize), 512u);
    inner.Properties().Set(Keys::DiskNumber, 77u);
    // A change to the inner disk is not visible through the wrapper until Lock succeeds. Until
    // then it still shows the 42 from the time of wrapping.
    EXPECT_EQ(wrapped->Properties().Get(Keys::DiskNumber), 42u);
    EXPECT_FALSE(wrapped->Lock().Failed());
    EXPECT_EQ(wrapped->Properties().Get(Keys::DiskNumber), 77u);
    auto buffer = Filled(2, 0);
    EXPECT_EQ(wrapped->GetSimpleDisk()->Read(0, buffer.data(), 2).Code(), 9u);
    EXPECT_EQ(wrapped->GetSimpleDisk()->SectorCount(), 16u);
    // An entry that cannot be added fails the wrapping.
    EXPECT_EQ(
        ThrownCode([] {
            // Sectors 10 to 16 run one past the end of a 16-sector disk. The refusal is thrown, so
            // the caller gets no half-configured wrapper.
            WrapDisk(std::make_unique<TestDisk>(43, 16), {{SimpleDisk::kRead, 10, 7, 0, 0, 9}});
        }),
        Err::SimulatedError);
}

}  // namespace
}  // namespace Fdisk::ErrorSimulation
