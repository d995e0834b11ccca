// The index engine over directories made through ntfs-3g: listings against
// ntfsls, random inserts and removals against an in-memory map (then judged
// by ntfsfix, ntfsls and an ntfs-3g mount), and damaged buffers refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/index.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "file/filesys/ntfs/update_sequence.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;
namespace Err = Processor::Err;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

// Builds raw directory entries and search keys by hand, hands them to Index, and reads names back
// from the entries its cursors stand on. In each test ntfs-3g first makes folder d in a new image;
// then the engine opens that image and walks or changes the index of d. Tests that change it keep
// a std::map from upcased name to real name as their model: the index orders names without regard
// to case, so for these ASCII names map order is walk order. In those tests the engine's handles
// live in an inner block that ends before the outside tools open the image.
std::string NameOf(const uint8_t* entry) {
    const uint8_t* k = ie::Key(entry);
    Processor::String s;
    for (unsigned i = 0; i < k[0x40]; ++i)
        s.append(char16_t(Processor::Bytes::GetLe16(k + 0x42 + 2 * i)));
    std::string out;
    s.toUTF8String(out);
    return out;
}

// A "$I30" entry naming `file` under `parent`, ASCII name, Win32 namespace.
std::vector<uint8_t> NameEntry(uint64_t file, uint64_t parent, const std::string& name) {
    // The key is 0x42 fixed bytes plus two per character, behind a 16-byte entry header, and the
    // whole entry is rounded up to a multiple of 8. For "abcd" the key is 66 + 8 = 74 bytes and
    // the entry 16 + 74 = 90, rounded to 96. The exact key length goes at offset 10 and the
    // rounded entry length at offset 8.
    const uint32_t key = 0x42 + 2 * uint32_t(name.size());
    const uint32_t length = (16 + key + 7) & ~7u;
    std::vector<uint8_t> e(length, 0);
    PutLe64(e.data(), file);
    PutLe16(e.data() + 8, uint16_t(length));
    PutLe16(e.data() + 10, uint16_t(key));
    uint8_t* k = e.data() + 16;
    PutLe64(k, parent);
    PutLe32(k + 0x38, 0x20);
    // The name length is one byte and counts characters, so a name may have at most 255 of them.
    k[0x40] = uint8_t(name.size());
    k[0x41] = 1;
    for (size_t i = 0; i < name.size(); ++i) PutLe16(k + 0x42 + 2 * i, uint8_t(name[i]));
    return e;
}

// Makes only the key part, for Index::Find. The parent stays 0 and yet the tests find entries that
// have a real parent, so a lookup rests on the name alone. Callers pass data() of the temporary
// vector, which lives until the end of the full expression, long enough for the call.
std::vector<uint8_t> NameKey(const std::string& name) {
    std::vector<uint8_t> e = NameEntry(0, 0, name);
    return std::vector<uint8_t>(e.begin() + 16, e.end());
}

std::string Upper(std::string s) {
    // The cast to uint8_t matters: std::toupper is undefined for negative values, which the bytes
    // of a UTF-8 letter would be where char is signed.
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
}

// The first place where two listings differ, for a readable failure.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // Lists are equal only if both ran out together; a list that is a mere prefix of the other is
    // reported with "(end)" on its side.
    if (i == a.size() && i == b.size()) return "";
    return "at " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
           std::to_string(b.size()) + ": " + (i < a.size() ? a[i] : "(end)") + " vs " +
           (i < b.size() ? b[i] : "(end)");
}

// Every entry of the index in walk order (DOS-only names left out when
// asked).
std::vector<std::string> Walk(Index& index, bool skip_dos) {
    std::vector<std::string> names;
    IndexCursor c(index);
    // A new cursor stands before the first entry, so Advance comes before each use of Entry() and
    // its false result ends the walk.
    while (index.Advance(c))
        if (!skip_dos || ie::Key(c.Entry())[0x41] != 2) names.push_back(NameOf(c.Entry()));
    return names;
}

// Gives each test its own temporary folder and a fresh 48 MiB volume with 512-byte sectors and
// 4096-byte clusters, so no test sees another's changes.
class NtfsIndexIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = MountMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!TestSupport::RequireTools({"ntfsinfo", "ntfsfix"})) return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 48ull << 20, 512, 4096));
    }
    // Makes folder d with the files, through ntfs-3g.
    void Fill(const std::vector<std::string>& files) {
        // Besides d and its files this makes /t, a plain file whose reference the tests put into
        // the entries they insert, so that those entries name a real file.
        ASSERT_TRUE(WithMounted(image_, {}, [&](const std::string& m) {
            std::filesystem::create_directory(m + "/d");
            for (const auto& f : files) std::ofstream(m + "/d/" + f).put('x');
            std::ofstream(m + "/t").put('t');
        }));
    }

    TestSupport::TempDir dir_;
    std::string image_;
};

TEST_F(NtfsIndexIntegration, ListingFollowsNtfsls) {
    std::vector<std::string> files;
    std::mt19937 g(5);
    for (int i = 0; i < 20000; ++i) {
        // The random number may repeat; the running number at the end keeps the names unique. The
        // two prefixes vary length and sort position: i = 21 gets both, i = 1 gets neither.
        std::string n = "File" + std::to_string(g() % 100000) + "_" + std::to_string(i);
        if (i % 3 == 0) n = "a long and wordy name " + n;
        if (i % 7 == 0) n = "\xc3\xa4" + n;  // a letter outside ASCII
        files.push_back(n);
    }
    Fill(files);
    const int64_t d = InodeOf(image_, "d");
    // NTFS keeps the first 16 file records for itself, so a real folder lies above 15. The check
    // also stops a negative result before the cast to uint64_t turns it into a huge record number.
    ASSERT_GT(d, 15);
    const auto expected = ToolList(image_, "/d");
    ASSERT_EQ(expected.size(), files.size());
    Opened o = Open(image_, 512);
    FileRecordHandle r = OpenRecord(*o.driver, uint64_t(d));
    Index index(*o.driver, *r.Get(), Processor::String("$I30"), KeyKind::FileName,
                &o.driver->Upcase());
    // The root must have children, or the walk below would prove nothing about index buffers.
    EXPECT_EQ(nh::Flags(index.RootValue().data() + 0x10) & kNodeHasChildren, 1u);
    // ntfsls lists in the order of the buffers; the walk is in name order.
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
        return CompareNames(o.driver->Upcase(), Processor::String(icu::UnicodeString::fromUTF8(a)),
                            Processor::String(icu::UnicodeString::fromUTF8(b)), false) < 0;
    });
    EXPECT_EQ(FirstDifference(Walk(index, true), sorted), "");
    EXPECT_GT(index.CachedBuffers(), 10u);
    // Every name is found again, whatever its case.
    for (size_t i = 0; i < files.size(); i += 397) {
        auto c = index.Find(NameKey(Upper(files[i])).data());
        if (files[i][0] == '\xc3') continue;  // Upper leaves non-ASCII alone
        ASSERT_TRUE(c) << files[i];
        EXPECT_EQ(NameOf(c->Entry()), files[i]);
    }
    EXPECT_FALSE(index.Find(NameKey("no such name").data()));
    // files[1] has no prefix and begins with "File", so the new name differs from it only in case;
    // that must count as the same name and be refused.
    EXPECT_EQ(TestSupport::ThrownCode(
                  [&] { index.Insert(NameEntry(0, 0, "FILE" + files[1].substr(4)).data()); }),
              Err::AlreadyExists);
}

// Inserts and removals against a map; one removal of an inner entry whose
// longer predecessor makes its node split.
TEST_F(NtfsIndexIntegration, RandomChangesKeepTheTreeSound) {
    Fill({});
    const int64_t d = InodeOf(image_, "d");
    const int64_t t = InodeOf(image_, "t");
    ASSERT_GT(d, 15);
    ASSERT_GT(t, 15);
    std::map<std::string, std::string> expected;  // upcased -> name
    {
        Opened o = Open(image_, 512);
        FileRecordHandle dr = OpenRecord(*o.driver, uint64_t(d));
        FileRecordHandle tr = OpenRecord(*o.driver, uint64_t(t));
        const uint64_t file = tr->GetReference();
        const uint64_t parent = dr->GetReference();
        Index index(*o.driver, *dr.Get(), Processor::String("$I30"), KeyKind::FileName,
                    &o.driver->Upcase());
        std::mt19937 g(17);
        auto random_name = [&] {
            // Names run from 4 to 53 characters, so entry sizes vary and nodes fill unevenly.
            std::string n;
            const size_t len = 4 + g() % 50;
            for (size_t i = 0; i < len; ++i) n += "abcdefghijklmnopqrstuvwxyz0123456789"[g() % 36];
            return n;
        };
        auto check = [&] {
            std::vector<std::string> want;
            for (auto& [k, v] : expected) want.push_back(v);
            ASSERT_EQ(FirstDifference(Walk(index, false), want), "");
        };
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 700; ++i) {
                const std::string n = random_name();
                // The map refuses a name that is already there in any case. Such a name is
                // skipped, since Insert would throw AlreadyExists.
                if (!expected.emplace(Upper(n), n).second) continue;
                index.Insert(NameEntry(file, parent, n).data());
            }
            for (int i = 0; i < 350 && !expected.empty(); ++i) {
                auto it = expected.begin();
                std::advance(it, g() % expected.size());
                auto c = index.Find(NameKey(it->second).data());
                ASSERT_TRUE(c) << it->second;
                // Delete takes over the cursor, so c must not be used after this. The map entry is
                // erased only afterwards, because the search key was built from it.
                index.Delete(std::move(c));
                expected.erase(it);
            }
            // Each round adds up to 700 names and removes 350, so about 2100 are left after the
            // last one and the tree has both grown and shrunk on the way.
            check();
        }
        // An inner entry below the root whose node has less room than its
        // predecessor needs: long names just below it fill its left subtree
        // until that holds, then it goes.
        bool forced = false;
        // Starts at the second name because each candidate needs a predecessor in the map.
        for (auto it = std::next(expected.begin()); it != expected.end() && !forced; ++it) {
            auto c = index.Find(NameKey(it->second).data());
            // Only an entry with a child has a left subtree, and so a predecessor further down
            // that must take its place when it is removed. Entries in the root are passed over
            // because the case wanted is a split of an index buffer.
            if (!c || c->position.vcn == kRootVcn || !ie::HasChild(c->Entry())) continue;
            const std::string target = it->second;
            const std::string base = std::prev(it)->second;
            for (int k = 0; k < 40 && !forced; ++k) {
                // The names added below sort just before the target, so its predecessor changes
                // with each pass and is looked up anew. Inserts into a std::map leave `it` valid.
                auto at = expected.find(Upper(target));
                const std::string prev = std::prev(at)->second;
                const std::string n = std::to_string(k);
                // Keeps up to 60 characters of the predecessor and pads with zeros, the lowest
                // character in use, so the name sorts just after it. The zeros and the number
                // together always fill 190 places: k = 9 ends in "09" and k = 10 in "10", so each
                // new name sorts after the last one. The total is at most 250 characters, within
                // the one-byte length.
                const std::string longer =
                    base.substr(0, 60) + std::string(250 - 60 - n.size(), '0') + n;
                if (Upper(longer) >= Upper(target) || Upper(longer) <= Upper(base) ||
                    expected.count(Upper(longer)))
                    break;
                // The insert of the last pass may have split nodes and moved the target, so the
                // old cursor is stale. If the target has climbed into the root or lost its child,
                // this candidate is given up.
                c = index.Find(NameKey(target).data());
                ASSERT_TRUE(c);
                if (c->position.vcn == kRootVcn || !ie::HasChild(c->Entry())) break;
                // Bytes still free in the target's node.
                const uint32_t room =
                    nh::AllocatedSize(c->position.node) - nh::IndexLength(c->position.node);
                const uint32_t q = ie::Length(index.Find(NameKey(prev).data())->Entry());
                // Removing the target frees its own length; the predecessor then needs its length
                // plus 8 bytes for the child VCN an inner entry carries. With a predecessor of 504
                // bytes and a target of 136, 304 free bytes give 512 > 440 and the node must
                // split; with 376 free, 512 fits exactly and the loop goes on adding names.
                if (q + 8 > room + ie::Length(c->Entry())) {
                    index.Delete(std::move(c));
                    expected.erase(at);
                    forced = true;
                    break;
                }
                index.Insert(NameEntry(file, parent, longer).data());
                expected.emplace(Upper(longer), longer);
            }
            if (forced) break;  // `it` is gone
        }
        // Without this the test could pass although no candidate ever led to the split.
        EXPECT_TRUE(forced);
        check();
        // A walk can be right while a search goes wrong, since Find relies on the inner entries to
        // choose the way down; so each name is looked up as well.
        for (auto& [k, v] : expected) ASSERT_TRUE(index.Find(NameKey(v).data())) << v;
    }
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    std::vector<std::string> want;
    for (auto& [k, v] : expected) want.push_back(v);
    std::vector<std::string> listed = ToolList(image_, "/d");
    // ntfsls lists in buffer order, so both sides are sorted by plain bytes before they are
    // compared.
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(FirstDifference(listed, sorted), "");
    std::vector<std::string> mounted;
    // Mounted read-only, so that this last look cannot change the volume.
    ASSERT_TRUE(WithMounted(image_, {"-o", "ro"}, [&](const std::string& m) {
        for (const auto& e : std::filesystem::directory_iterator(m + "/d"))
            mounted.push_back(e.path().filename().string());
    }));
    std::sort(mounted.begin(), mounted.end());
    EXPECT_EQ(FirstDifference(mounted, sorted), "");
}

// Volumes whose clusters are smaller or larger than an index buffer: the
// root counts 8 per 4096-byte buffer (clusters of 512 bytes, or 512-byte
// blocks when a cluster holds more than a buffer), so buffers lie at VCN
// multiples of 8, 512 bytes per VCN. What ntfs-3g wrote is read there, and
// what the engine writes there ntfs-3g reads.
class NtfsIndexGeometryIntegration : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NtfsIndexGeometryIntegration, BuffersLieWhereTheirVcnSays) {
    // This suite has no fixture with a SetUp, so the test checks for its tools and makes its
    // volume itself.
    if (const std::string why = MountMissing(); !why.empty()) GTEST_SKIP() << why;
    if (!TestSupport::RequireTools({"ntfsls", "ntfsfix"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("v.img");
    ASSERT_TRUE(MakeVolume(image, 48ull << 20, 512, GetParam()));
    std::map<std::string, std::string> expected;  // upcased -> name
    ASSERT_TRUE(WithMounted(image, {}, [&](const std::string& m) {
        std::filesystem::create_directory(m + "/d");
        for (int i = 0; i < 400; ++i) {
            // 7919 and 1000 share no factor, so the 400 numbers are distinct while their order
            // jumps about: 0, 919, 838, 757 and so on.
            const std::string n = "made by ntfs-3g " + std::to_string(i * 7919 % 1000);
            std::ofstream(m + "/d/" + n).put('x');
            expected.emplace(Upper(n), n);
        }
        std::ofstream(m + "/t").put('t');
    }));
    const int64_t d = InodeOf(image, "d");
    const int64_t t = InodeOf(image, "t");
    ASSERT_GT(d, 15);
    ASSERT_GT(t, 15);
    auto want = [&] {
        std::vector<std::string> v;
        for (auto& [k, n] : expected) v.push_back(n);
        return v;
    };
    {
        Opened o = Open(image, 512);
        FileRecordHandle dr = OpenRecord(*o.driver, uint64_t(d));
        FileRecordHandle tr = OpenRecord(*o.driver, uint64_t(t));
        Index index(*o.driver, *dr.Get(), Processor::String("$I30"), KeyKind::FileName,
                    &o.driver->Upcase());
        ASSERT_EQ(index.BufferSize(), 4096u);
        // Offset 0x0c of the root value holds the VCN count per buffer. It must be 8 for each
        // cluster size tested: 4096 / 512.
        EXPECT_EQ(index.RootValue()[0x0c], 8u);
        EXPECT_EQ(nh::Flags(index.RootValue().data() + 0x10) & kNodeHasChildren, 1u);
        // Reads what ntfs-3g wrote before the engine changes anything, so a failure here points at
        // reading rather than writing.
        ASSERT_EQ(FirstDifference(Walk(index, true), want()), "");
        EXPECT_GT(index.CachedBuffers(), 2u);
        // Seeded with the cluster size: each volume gets its own names, the same on every run.
        std::mt19937 g{GetParam()};
        for (int i = 0; i < 600; ++i) {
            const std::string n = "made by the engine " + std::to_string(g() % 100000);
            if (!expected.emplace(Upper(n), n).second) continue;
            index.Insert(NameEntry(tr->GetReference(), dr->GetReference(), n).data());
        }
        for (int i = 0; i < 300; ++i) {
            // Picks from the whole map, so entries made by ntfs-3g and by the engine are both
            // removed.
            auto it = expected.begin();
            std::advance(it, g() % expected.size());
            auto c = index.Find(NameKey(it->second).data());
            ASSERT_TRUE(c) << it->second;
            index.Delete(std::move(c));
            expected.erase(it);
        }
        ASSERT_EQ(FirstDifference(Walk(index, false), want()), "");
    }
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    std::vector<std::string> sorted = want();
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> listed = ToolList(image, "/d");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(FirstDifference(listed, sorted), "");
    std::vector<std::string> mounted;
    ASSERT_TRUE(WithMounted(image, {"-o", "ro"}, [&](const std::string& m) {
        for (const auto& e : std::filesystem::directory_iterator(m + "/d"))
            mounted.push_back(e.path().filename().string());
    }));
    std::sort(mounted.begin(), mounted.end());
    EXPECT_EQ(FirstDifference(mounted, sorted), "");
}

INSTANTIATE_TEST_SUITE_P(Clusters, NtfsIndexGeometryIntegration,
                         ::testing::Values(512u, 8192u, 65536u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             // Names the cases c512, c8192 and c65536 in the test output.
                             return "c" + std::to_string(i.param);
                         });

// With one free cluster at a time, inserts that need a second buffer (a
// leaf split that climbs to a full root) fail with 0x40004 before anything
// is written: no entry already in the index is ever lost.
TEST_F(NtfsIndexIntegration, FullVolumeLosesNoEntry) {
    Fill({});
    const int64_t d = InodeOf(image_, "d");
    const int64_t t = InodeOf(image_, "t");
    std::map<std::string, std::string> expected;
    int failures = 0;
    {
        Opened o = Open(image_, 512);
        FileRecordHandle dr = OpenRecord(*o.driver, uint64_t(d));
        const uint64_t file = OpenRecord(*o.driver, uint64_t(t))->GetReference();
        Index index(*o.driver, *dr.Get(), Processor::String("$I30"), KeyKind::FileName,
                    &o.driver->Upcase());
        ClusterAllocator& clusters = o.driver->Clusters();
        // Clusters taken only to keep the volume full; one_free both fills and drains this list.
        std::vector<BitRun> hog;
        auto one_free = [&] {
            // Called before each insert. With more than one cluster free it takes all but one;
            // with none it gives back the last cluster of the last run. A run from 100 with count
            // 5 loses cluster 104 and goes on as 100 to 103. With exactly one free it does
            // nothing.
            uint64_t free = clusters.CountFree();
            if (free > 1) {
                uint64_t got = 0;
                auto runs = clusters.AllocateClusters(free - 1, got);
                hog.insert(hog.end(), runs.begin(), runs.end());
            } else if (free == 0) {
                while (hog.back().count == 0) hog.pop_back();
                clusters.Free(hog.back().first + hog.back().count - 1, 1);
                --hog.back().count;
            }
            ASSERT_EQ(clusters.CountFree(), 1u);
        };
        std::mt19937 g(23);
        for (int i = 0; i < 1500; ++i) {
            std::string n;
            // With 50 letters an entry takes 16 + 66 + 100 = 182 bytes, rounded to 184, so a
            // 4096-byte buffer holds only about twenty and splits come often. At this length a
            // repeated name is not a practical concern, so none is checked for.
            for (int k = 0; k < 50; ++k) n += "abcdefghijklmnopqrstuvwxyz"[g() % 26];
            one_free();
            const uint32_t code =
                TestSupport::ThrownCode([&] { index.Insert(NameEntry(file, 0, n).data()); });
            // A code of 0 means nothing was thrown; only then does the name enter the map.
            if (code == 0) {
                expected.emplace(Upper(n), n);
                continue;
            }
            ASSERT_EQ(code, Err::DiskFull);
            ++failures;
            // The map does not hold the refused name, so an equal walk shows two things: no old
            // entry was lost and the new one was not left half inserted.
            std::vector<std::string> want;
            for (auto& [k, v] : expected) want.push_back(v);
            ASSERT_EQ(FirstDifference(Walk(index, false), want), "")
                << "after failure " << failures;
        }
        // These clusters belong to no file, so they are freed before the volume is closed and
        // judged. Runs that one_free drained to 0 are skipped.
        for (const BitRun& r : hog)
            if (r.count) clusters.Free(r.first, r.count);
    }
    // At least one insert must have hit the full volume, or the checks after a failure never ran.
    EXPECT_GT(failures, 0);
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(ToolList(image_, "/d").size(), expected.size());
}

// Damaged buffers on the volume: each refused with 0x4000d, nothing hangs.
TEST_F(NtfsIndexIntegration, DamagedBuffersAreRefused) {
    std::vector<std::string> files;
    // Each of these names makes an entry of 112 bytes, 33600 in all, more than eight buffers of
    // 4096 bytes; the damage below needs at least two leaves.
    for (int i = 0; i < 300; ++i) files.push_back("name number " + std::to_string(i));
    Fill(files);
    const int64_t d = InodeOf(image_, "d");
    // Taken once after ntfs-3g is done; each case starts from this copy, so damage never adds up.
    const std::string pristine = ReadWhole(image_);
    struct Case {
        const char* what;
        // Gets the buffer with its update sequence removed, the buffer's own VCN, and the VCN of
        // the other leaf used.
        std::function<void(uint8_t* buffer, uint32_t size, uint64_t vcn, uint64_t other)> damage;
    };
    // The node header lies at 0x18 and its first field is the offset of the first entry, counted
    // from the header. If that is 0x28, the first entry starts at 0x40 and its length field is at
    // 0x48. The index length at 0x1c counts from the header too, so setting it to the full buffer
    // size puts the end 24 bytes past the buffer.
    const Case cases[] = {
        {"signature", [](uint8_t* b, uint32_t, uint64_t, uint64_t) { b[0] = 'X'; }},
        {"vcn", [](uint8_t* b, uint32_t, uint64_t v, uint64_t) { PutLe64(b + 0x10, v + 1); }},
        {"entry length 0", [](uint8_t* b, uint32_t, uint64_t,
                              uint64_t) { PutLe16(b + 0x18 + GetLe32(b + 0x18) + 8, 0); }},
        {"entry past the node",
         [](uint8_t* b, uint32_t, uint64_t, uint64_t) {
             // 0xfff8 is a multiple of 8, so the length is wrong by its size and not by its
             // alignment.
             PutLe16(b + 0x18 + GetLe32(b + 0x18) + 8, 0xfff8);
         }},
        {"index length past the buffer",
         [](uint8_t* b, uint32_t s, uint64_t, uint64_t) { PutLe32(b + 0x1c, s); }},
        {"child loop to itself",
         [](uint8_t* b, uint32_t, uint64_t v, uint64_t) {
             // The node becomes one end entry with a child: itself.
             uint8_t* n = b + 0x18;
             // The entry is 24 bytes: a 16-byte header and the child VCN. Lengths and flags are
             // set to agree with each other, so the node is well formed in itself and only the
             // loop is left to be noticed.
             uint8_t* e = n + GetLe32(n);
             std::memset(e, 0, 24);
             PutLe16(e + 8, 24);
             PutLe32(e + 12, kEntryHasChild | kEntryIsEnd);
             PutLe64(e + 16, v);
             PutLe32(n + 4, GetLe32(n) + 24);
             PutLe32(n + 12, kNodeHasChildren);
         }},
        {"child loop through another buffer",
         [](uint8_t* b, uint32_t, uint64_t, uint64_t other) {
             // Same single end entry as above, but its child is the other leaf; neither buffer
             // points at itself, so comparing a node with its own child would not reveal the loop.
             uint8_t* n = b + 0x18;
             uint8_t* e = n + GetLe32(n);
             std::memset(e, 0, 24);
             PutLe16(e + 8, 24);
             PutLe32(e + 12, kEntryHasChild | kEntryIsEnd);
             PutLe64(e + 16, other);
             PutLe32(n + 4, GetLe32(n) + 24);
             PutLe32(n + 12, kNodeHasChildren);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWhole(image_, std::vector<uint8_t>(pristine.begin(), pristine.end()));
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(d));
        // The leaves, in walk order.
        std::vector<uint64_t> vcns;
        {
            // This Index ends with its block: it keeps the buffers it has read, and the final
            // checks need a new one that reads the damaged bytes from the volume.
            Index index(*o.driver, *r.Get(), Processor::String("$I30"), KeyKind::FileName,
                        &o.driver->Upcase());
            IndexCursor cur(index);
            // Each entry of a leaf reports the same VCN, so a VCN is added only once. Nodes with
            // children, the root among them, are left out.
            while (index.Advance(cur))
                if (!(nh::Flags(cur.position.node) & kNodeHasChildren) &&
                    std::find(vcns.begin(), vcns.end(), cur.position.vcn) == vcns.end())
                    vcns.push_back(cur.position.vcn);
        }
        ASSERT_GE(vcns.size(), 2u);
        AttributeHandle a(r.Get(),
                          r->FindAttribute(kTypeIndexAllocation, 0, Processor::String("$I30")));
        const uint32_t size = o.driver->Geometry().index_buffer_bytes;
        // Turns a VCN into a byte offset in the index allocation. A buffer of at least one cluster
        // is counted in clusters, a smaller one in sectors: with 4096-byte clusters VCN 3 lies at
        // 12288, with 65536-byte clusters it would lie at 1536.
        const uint64_t per_vcn = size >= o.driver->Geometry().bytes_per_cluster
                                     ? o.driver->Geometry().bytes_per_cluster
                                     : o.driver->Geometry().bytes_per_sector;
        // The loops go from the second buffer back to the first's VCN; the
        // first then points at the second.
        for (uint64_t v : {vcns[1], vcns[0]}) {
            if (v == vcns[0] && std::string(c.what) != "child loop through another buffer")
                continue;
            std::vector<uint8_t> b(size);
            ASSERT_EQ(a->Read(v * per_vcn, size, b.data()), size);
            // On disk the last two bytes of each sector are replaced by a check value. They are
            // restored before the damage and protected again after it, so the buffer passes that
            // check and must be refused for the damage itself.
            RemoveUpdateSequence(b.data(), 40, size);
            c.damage(b.data(), size, v, v == vcns[1] ? vcns[0] : vcns[1]);
            ApplyUpdateSequence(b.data(), size);
            ASSERT_EQ(a->Write(v * per_vcn, size, b.data()), size);
        }
        a.Reset();
        Index index(*o.driver, *r.Get(), Processor::String("$I30"), KeyKind::FileName,
                    &o.driver->Upcase());
        // The walk passes through the first leaf before it meets the damage in the second, so an
        // error in the middle of a walk must come out as well.
        EXPECT_EQ(TestSupport::ThrownCode([&] { Walk(index, false); }), Err::Corrupted);
        // Uses the same Index the walk just failed on, so a buffer refused once must not be
        // accepted later from its cache. The first search that throws ends the loop.
        EXPECT_EQ(TestSupport::ThrownCode([&] {
                      // Searches pass by the damaged buffer too.
                      for (const auto& f : files) index.Find(NameKey(f).data());
                  }),
                  Err::Corrupted);
    }
}

}  // namespace
}  // namespace ntfs
