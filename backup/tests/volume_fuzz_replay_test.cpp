// The volume-file fuzz target over damaged forms of its seeds: every
// truncation and deterministic mutations. Each must refuse or read; the
// sanitizer builds catch anything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "backup/fuzz/volume_fuzz.h"
#include "backup/tests/volume_fixture.h"

namespace {

TEST(VolumeFuzzReplay, SeedsTruncatedAndMutated) {
    const std::string seeds = std::string(PROJECT_SOURCE_DIR) + "/backup/fuzz/seeds_volume_set";
    std::mt19937 random(41);
    size_t runs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        const VolumeTest::Bytes seed = VolumeTest::FileBytes(entry.path().string());
        ASSERT_FALSE(seed.empty());
        for (size_t n = 0; n <= seed.size(); ++n, ++runs)
            backupmedia::Fuzz::VolumeSet(seed.data(), n);
        for (int i = 0; i < 300; ++i, ++runs) {
            VolumeTest::Bytes m = seed;
            for (int k = 0; k < 1 + i % 4; ++k) m[random() % m.size()] = uint8_t(random());
            backupmedia::Fuzz::VolumeSet(m.data(), m.size());
        }
    }
    EXPECT_GT(runs, 900u);
}

}  // namespace
