// Records of a real volume (the fuzz seeds, made by mkntfs and ntfscp) with
// random bytes changed: every one is refused with 0x4000d or read whole,
// never read past.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/run_list.h"
#include "file/filesys/ntfs/update_sequence.h"
#include "processor/errors_runtime.h"

namespace ntfs {
namespace {

// Checks, walks and decodes one record image; the error number or 0.
uint32_t Parse(std::vector<uint8_t> r) {
    try {
        RemoveUpdateSequence(r.data(), 42, uint32_t(r.size()));
        CheckRecord(r.data(), uint32_t(r.size()));
        for (uint8_t* h = FirstHeader(r.data()); h; h = NextHeader(r.data(), h)) {
            if (!hdr::NonResident(h)) continue;
            const uint32_t at = hdr::PairsOffset(h);
            RunList::Decode(h + at, hdr::Length(h) - at, hdr::LowestVcn(h), hdr::HighestVcn(h),
                            4096);
        }
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

TEST(RecordFlips, RefusedOrReadNeverOverrun) {
    const std::filesystem::path seeds =
        std::filesystem::path(PROJECT_SOURCE_DIR) / "file/filesys/ntfs/fuzz/seeds";
    std::mt19937 rng(12345);
    size_t seen = 0, refused = 0, read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        std::ifstream f(entry.path(), std::ios::binary);
        std::vector<uint8_t> rec((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
        ASSERT_EQ(rec.size(), 1024u) << entry.path();
        ASSERT_EQ(Parse(rec), 0u) << entry.path();
        ++seen;
        for (int i = 0; i < 2000; ++i) {
            std::vector<uint8_t> m = rec;
            const int flips = 1 + int(rng() % 4);
            for (int k = 0; k < flips; ++k) m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
            const uint32_t code = Parse(m);
            if (code == 0)
                ++read;
            else if (code == Processor::Err::Corrupted)
                ++refused;
            else
                ADD_FAILURE() << "unexpected error " << std::hex << code;
        }
    }
    EXPECT_GE(seen, 5u);
    EXPECT_GT(refused, 0u);
    EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace ntfs
