// The reader's fuzz targets over their seeds and damaged forms of them:
// every truncation and a few thousand deterministic mutations. Each must be
// refused or read; any other exception, and any sanitizer report, fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "resizer/backup/tests/test_support.h"
#include "resizer/fuzz/reader_targets.h"

namespace resizer {
namespace {

using ImageTest::Bytes;

std::vector<Bytes> Seeds(const std::string& folder) {
    std::vector<Bytes> out;
    for (const auto& e :
         std::filesystem::directory_iterator(PROJECT_SOURCE_DIR "/resizer/fuzz/" + folder)) {
        std::ifstream f(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST(ReaderFuzzReplay, SeedsTruncationsAndMutations) {
    struct Target {
        const char* folder;
        int (*run)(const uint8_t*, size_t);
    };
    const Target targets[] = {{"seeds_reader_stream_tail", Fuzz::ReaderStreamTail},
                              {"seeds_reader_chunk_map", Fuzz::ReaderChunkMap},
                              {"seeds_reader_random_access", Fuzz::ReaderRandomAccess}};
    std::mt19937 random(42);
    for (const Target& t : targets) {
        const std::vector<Bytes> seeds = Seeds(t.folder);
        ASSERT_FALSE(seeds.empty()) << t.folder;
        for (const Bytes& seed : seeds) {
            for (size_t cut = 0; cut <= seed.size(); ++cut)
                EXPECT_NO_THROW(t.run(seed.data(), cut)) << t.folder << " cut " << cut;
            for (int round = 0; round < 1500; ++round) {
                Bytes b = seed;
                const int flips = 1 + int(random() % 3);
                for (int k = 0; k < flips; ++k)
                    b[random() % b.size()] ^= uint8_t(1 + random() % 255);
                EXPECT_NO_THROW(t.run(b.data(), b.size())) << t.folder << " round " << round;
            }
        }
    }
}

}  // namespace
}  // namespace resizer
