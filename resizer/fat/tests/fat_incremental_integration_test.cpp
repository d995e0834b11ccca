// Incremental images of FAT volumes whose files change while their
// directory entries stay as they were: one file replaced by mcopy -o -m with
// the same size, time and clusters, another overwritten in place on the
// image. The restored incremental must equal the volume byte for byte and
// give the new bytes through mtype.
#include <filesystem>

#include "resizer/backup/tests/archive_round_trip.h"
#include "resizer/fat/tests/fat_fixture.h"
#include "testkit/random_bytes.h"

namespace {

using namespace FatTest;
namespace B = Processor::Bytes;
namespace fs = std::filesystem;

struct Case {
    const char* name;
    uint64_t sectors;
    std::vector<std::string> args;
};

const Case kCases[] = {
    {"Fat12", 6000, {"-F", "12", "-s", "2"}},
    {"Fat16", 40000, {"-F", "16", "-s", "4"}},
    {"Fat32", 140000, {"-F", "32", "-s", "1"}},
};

std::string Mtype(const std::string& img, const std::string& path) {
    Platform::RunResult r = Mtools({"mtype", "-i", img, "::" + path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string Mdir(const std::string& img, const std::string& path) {
    Platform::RunResult r = Mtools({"mdir", "-i", img, "::" + path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Overwrites bytes of the image where the marker starts (it must occur
// once).
void OverwriteAt(const std::string& img, const std::string& marker, const std::string& bytes) {
    std::vector<uint8_t> all = FileBytes(img);
    const std::string text(all.begin(), all.end());
    const size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(text.find(marker, at + 1), std::string::npos);
    std::copy(bytes.begin(), bytes.end(), all.begin() + std::ptrdiff_t(at));
    WriteFileBytes(img, all);
}

// The restored volume equals the source byte for byte, but for what the
// restore sets for its new place: the geometry and hidden-sector fields of
// the boot sector and of the FAT32 backup copy.
void ExpectSameVolume(const std::string& source, const std::string& restored) {
    const std::vector<uint8_t> a = FileBytes(source), b = FileBytes(restored);
    ASSERT_EQ(a.size(), b.size());
    const RawGeometry g = ReadGeometry(a);
    const uint64_t backup = g.bits == 32 ? uint64_t(B::GetLe16(a.data() + 0x32)) * 512 : 0;
    auto placement = [&](uint64_t at) {
        return (at >= 0x18 && at < 0x20) || (backup && at >= backup + 0x18 && at < backup + 0x20);
    };
    uint64_t differing = 0, first = 0;
    for (uint64_t at = 0; at < a.size(); ++at) {
        if (a[at] == b[at] || placement(at)) continue;
        if (differing++ == 0) first = at;
    }
    EXPECT_EQ(differing, 0u) << "first at byte " << first;
}

// Makes the next allocation search a FAT32 volume from its first cluster,
// as the other FAT types do, so that a replaced file gets its clusters
// back.
void ForgetNextFree(const std::string& img) {
    std::vector<uint8_t> bytes = FileBytes(img);
    if (ReadGeometry(bytes).bits != 32) return;
    const uint64_t info = uint64_t(B::GetLe16(bytes.data() + 0x30)) * 512;
    B::PutLe32(bytes.data() + info + 0x1EC, 0xFFFFFFFF);
    WriteFileBytes(img, bytes);
}

// A host file of the size beginning with a marker, with a fixed time.
std::string TimedFile(const TestSupport::TempDir& dir, const std::string& name,
                      const std::string& marker, size_t size, uint32_t seed) {
    const std::string path =
        dir.Write(name, marker + TestSupport::RandomBytes(size - marker.size(), seed));
    fs::last_write_time(path, fs::file_time_type(std::chrono::hours(24 * 365 * 40)));
    return path;
}

class FatIncrementalIntegration : public ::testing::TestWithParam<Case> {};

TEST_P(FatIncrementalIntegration, FilesChangedBehindUnchangedEntriesRestoreTheirNewBytes) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mmd", "mcopy", "mtype", "mdir", "mshowfat"}))
        return;
    const Case& c = GetParam();
    TestSupport::TempDir dir;
    const std::string img = dir.File("fat.img");
    MakeFat(img, c.sectors, c.args);
    Mt({"mmd", "-i", img, "::/SUB"});
    const std::string replaced_old = TimedFile(dir, "r1", "REPLACED-MARKER-1", 30000, 1);
    const std::string in_place = TimedFile(dir, "p1", "IN-PLACE-MARKER-2", 20000, 2);
    Mt({"mcopy", "-m", "-i", img, replaced_old, "::/SUB/REPLACED.BIN"});
    Mt({"mcopy", "-m", "-i", img, in_place, "::/PLACE.BIN"});
    Mt({"mcopy", "-i", img, HostFile(dir, "k", 9000, 3), "::/KEPT.BIN"});

    RoundTrip::Archive archive(dir.File("a.archive"), 0, c.sectors);
    archive.Full(img);
    const uint64_t full = archive.Size();

    // The same size and time, so the same entry; the clusters are the
    // freed ones again.
    const std::string listing = Mdir(img, "/SUB");
    const std::set<uint64_t> clusters = Clusters(img, "/SUB/REPLACED.BIN");
    const std::string replaced_new = TimedFile(dir, "r2", "REPLACED-MARKER-9", 30000, 9);
    ForgetNextFree(img);
    Mt({"mcopy", "-o", "-m", "-i", img, replaced_new, "::/SUB/REPLACED.BIN"});
    ASSERT_EQ(Mdir(img, "/SUB"), listing);
    ASSERT_EQ(Clusters(img, "/SUB/REPLACED.BIN"), clusters);
    const std::string rewritten = "IN-PLACE-MARKER-8" + TestSupport::RandomBytes(5000, 8);
    OverwriteAt(img, "IN-PLACE-MARKER-2", rewritten);

    archive.Append(img);
    const std::string restored = dir.File("restored.img");
    archive.Restore(1, img, restored);
    ExpectSameVolume(img, restored);
    const std::vector<uint8_t> want = FileBytes(replaced_new);
    EXPECT_TRUE(Mtype(restored, "/SUB/REPLACED.BIN") == std::string(want.begin(), want.end()))
        << "the replaced file restores other bytes";
    EXPECT_TRUE(Mtype(restored, "/PLACE.BIN").substr(0, rewritten.size()) == rewritten)
        << "the file overwritten in place restores other bytes";

    // Unchanged since: the incremental adds next to nothing.
    EXPECT_LT(archive.Append(img), full / 10);
    archive.Restore(2, img, restored);
    ExpectSameVolume(img, restored);
}

INSTANTIATE_TEST_SUITE_P(Types, FatIncrementalIntegration, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
