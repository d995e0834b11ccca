// Incremental images of NTFS volumes made by mkntfs and filled through
// ntfs-3g, after a file's data changed: written in place on the image (no
// record of the file changes), or through ntfs-3g with its times put back.
// The restored incremental must equal the volume byte for byte and give the
// new bytes through ntfscat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "resizer/backup/tests/archive_round_trip.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/ntfs/tests/ntfs_fixture.h"
#include "resizer/registry/register_processors.h"
#include "testkit/random_bytes.h"

namespace {

using namespace NtfsTest;

const bool kRegistered = (resizer::RegisterNoFSProcessor(), resizer::RegisterProcessors(), true);

constexpr uint64_t kBytes = 64u << 20;

std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The new bytes at the marker, on the image itself.
void OnTheImage(const std::string& image, const std::string& marker, const std::string& bytes) {
    std::vector<uint8_t> all = Bytes(image);
    const std::string text(all.begin(), all.end());
    const size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(text.find(marker, at + 1), std::string::npos);
    auto disk = TestSupport::ImageDisk::Open(image);
    disk.WriteBytes(at, bytes.data(), bytes.size());
}

// The new bytes at the start of the file, written through ntfs-3g, and the
// file's access and modification times put back.
void ThroughNtfs3g(const std::string& image, const std::string&, const std::string& bytes) {
    ASSERT_EQ(WithMounted(image, {},
                          [&](const std::string& root) {
                              const std::string path = root + "/data.bin";
                              struct stat before {};
                              ASSERT_EQ(::stat(path.c_str(), &before), 0);
                              {
                                  std::fstream f(path,
                                                 std::ios::binary | std::ios::in | std::ios::out);
                                  f.write(bytes.data(), std::streamsize(bytes.size()));
                              }
                              const struct timespec times[2] = {before.st_atim, before.st_mtim};
                              ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                          }),
              "");
}

struct Case {
    const char* name;
    void (*change)(const std::string& image, const std::string& marker, const std::string& bytes);
};

const Case kCases[] = {
    {"OnTheImage", OnTheImage},
    {"ThroughNtfs3gWithItsTimesPutBack", ThroughNtfs3g},
};

// The restored volume equals the source, but for what the restore sets for
// its new place: the geometry and hidden-sector fields of the boot sector
// and of its copy in the last sector.
void ExpectSameVolume(const std::string& source, const std::string& restored) {
    const std::vector<uint8_t> a = Bytes(source), b = Bytes(restored);
    ASSERT_EQ(a.size(), b.size());
    const uint64_t last = a.size() - 512;
    uint64_t differing = 0, first = 0;
    for (uint64_t at = 0; at < a.size(); ++at) {
        if (a[at] == b[at]) continue;
        const uint64_t in = at >= last ? at - last : at;
        if ((at < 512 || at >= last) && in >= 0x18 && in < 0x20) continue;
        if (differing++ == 0) first = at;
    }
    EXPECT_EQ(differing, 0u) << "first at byte " << first;
}

class NtfsIncrementalIntegration : public ::testing::TestWithParam<Case> {};

TEST_P(NtfsIncrementalIntegration, ChangedDataRestoresFromTheIncremental) {
    const std::string missing = MissingForFill();
    if (!missing.empty()) return TestSupport::Skip(missing);
    TestSupport::TempDir dir;
    const std::string image = dir.File("ntfs.img");
    ASSERT_EQ(MakeNtfs(image, kBytes, 4096), "");
    const std::string marker = "NTFS-DATA-MARKER-1";
    const std::string old_data = marker + TestSupport::RandomBytes(300000, 1);
    ASSERT_EQ(WithMounted(image, {},
                          [&](const std::string& root) {
                              std::ofstream(root + "/data.bin", std::ios::binary) << old_data;
                              std::ofstream(root + "/other.bin", std::ios::binary)
                                  << TestSupport::RandomBytes(200000, 2);
                          }),
              "");

    RoundTrip::Archive archive(dir.File("a.archive"), 0, kBytes / 512);
    archive.Full(image);
    const std::string fresh = "NTFS-DATA-MARKER-2" + TestSupport::RandomBytes(20000, 3);
    GetParam().change(image, marker, fresh);
    archive.Append(image);

    const std::string restored = dir.File("restored.img");
    archive.Restore(1, image, restored);
    ExpectSameVolume(image, restored);
    const Platform::RunResult cat = TestSupport::RunTool({"ntfscat", restored, "/data.bin"});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_TRUE(cat.out == fresh + old_data.substr(fresh.size()))
        << "the file restores other bytes";
}

INSTANTIATE_TEST_SUITE_P(Changes, NtfsIncrementalIntegration, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
