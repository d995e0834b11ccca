// File digests of incremental images against volumes changed through
// ntfs-3g: a changed file's clusters leave the unchanged set, a read that
// only moves the access time changes no digest, and a file the snapshot
// lists as open gets no digest.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"
#include "resizer/ntfs/tests/ntfs_fixture.h"
#include "resizer/ntfs/tests/scripted_snapshot.h"

namespace {

using namespace resizer;
using namespace NtfsTest;

struct Digests {
    Bitmap items;
    std::vector<uint8_t> hashes;
    Bitmap unchanged;
};

// One pass over the image, from the previous pass's digests.
void Pass(const std::string& image, Digests& d, const std::vector<uint64_t>* open = nullptr) {
    Opened o = Open(image);
    std::unique_ptr<ScriptedSnapshot> snapshot;
    if (open) {
        snapshot = std::make_unique<ScriptedSnapshot>(o.disk.get());
        snapshot->open = *open;
        o.p->SetPlacement(snapshot.get(), 512, 0, o.disk->SectorCount(), nullptr, nullptr, nullptr);
    }
    o.p->ReadSuperblock();
    o.p->GetUnchangedBlocks(d.items, d.hashes, d.unchanged);
}

std::map<std::u16string, uint64_t> Names(const std::string& image) {
    Opened o = Open(image);
    o.p->ReadSuperblock();
    o.p->LoadMft();
    std::map<std::u16string, uint64_t> out;
    CollectRootNames(*o.p, [&](uint64_t ref, const char16_t* n) { out[n] = ref; });
    return out;
}

std::vector<uint8_t> RawRecord(const std::string& image, uint32_t n) {
    Opened o = Open(image);
    o.p->ReadSuperblock();
    o.p->LoadMft();
    SectorBuffer b(1024, 512);
    o.p->ReadRecord(b.Data(), n);
    return std::vector<uint8_t>(b.Data(), b.Data() + 1024);
}

TEST(NtfsDigestIntegration, OnlyChangedFilesLeaveTheUnchangedSet) {
    const std::string missing = MissingForFill();
    if (!missing.empty()) return TestSupport::Skip(missing);
    TestSupport::TempDir dir;
    const std::string image = dir.File("d.img");
    ASSERT_EQ(MakeNtfs(image, 64u << 20, 4096), "");
    ASSERT_EQ(FillVolume(image, nullptr, false), "");
    auto names = Names(image);
    const uint32_t big = uint32_t(names[u"big"]), linked = uint32_t(names[u"linked"]);
    ASSERT_NE(big, 0u);
    ASSERT_NE(linked, 0u);

    Digests first;
    Pass(image, first);
    EXPECT_TRUE(first.items.Test(big));
    EXPECT_TRUE(first.items.Test(linked));
    EXPECT_EQ(first.hashes.size(), 16 * first.items.CountSet(0));
    EXPECT_EQ(first.unchanged.CountSet(0), 0u);

    // Nothing changed: every digested file's clusters are unchanged.
    Digests same;
    same.items.CopyFrom(first.items);
    same.hashes = first.hashes;
    Pass(image, same);
    EXPECT_EQ(same.hashes, first.hashes);
    const uint64_t all = same.unchanged.CountSet(0);
    EXPECT_GE(all, (3u << 20) / 4096);

    // One file rewritten in place, another only read (its access time
    // moves).
    const std::vector<uint8_t> linked_before = RawRecord(image, linked);
    ASSERT_EQ(WithMounted(image, {"-o", "atime"},
                          [](const std::string& m) {
                              std::fstream f(m + "/big",
                                             std::ios::binary | std::ios::in | std::ios::out);
                              f.seekp(1 << 20);
                              f.write("changed", 7);
                              f.close();
                              std::ifstream in(m + "/linked", std::ios::binary);
                              std::string s((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
                              EXPECT_EQ(s.size(), 5000u);
                          }),
              "");
    EXPECT_NE(RawRecord(image, linked), linked_before);
    Digests after;
    after.items.CopyFrom(first.items);
    after.hashes = first.hashes;
    Pass(image, after);
    EXPECT_TRUE(after.items.Test(big));
    const uint64_t big_clusters = (3u << 20) / 4096;
    EXPECT_EQ(after.unchanged.CountSet(0), all - big_clusters);
    // The read file's digest is the same.
    const uint64_t at = first.items.CountSet(0, linked);
    EXPECT_EQ(std::memcmp(after.hashes.data() + 16 * at, first.hashes.data() + 16 * at, 16), 0);

    // A file listed as open gets no digest and none of its clusters count
    // as unchanged.
    Digests open;
    open.items.CopyFrom(first.items);
    open.hashes = first.hashes;
    const std::vector<uint64_t> listed = {names[u"linked"]};
    Pass(image, open, &listed);
    EXPECT_FALSE(open.items.Test(linked));
    EXPECT_LT(open.unchanged.CountSet(0), after.unchanged.CountSet(0));
}

}  // namespace
