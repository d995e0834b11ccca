// UDF sessions of the disc image builder: judged by udfinfo and extracted by
// 7zz, read back by the next session, and hostile UDF trees patched into a
// recorded disc file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup/disc/disc_image.h"
#include "backup/fuzz/disc_session_fuzz.h"
#include "backup/tests/disc_fixture.h"
#include "processor/byte_order.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace Disc;
using namespace DiscTest;
namespace B = Processor::Bytes;
constexpr uint32_t kCorrupted = 0x4000d;

uint8_t* At(std::string& disc, uint64_t sector) {
    return reinterpret_cast<uint8_t*>(disc.data()) + sector * kSectorBytes;
}

// Makes a patched descriptor valid again: its CRC over the length its tag
// names, then the tag checksum; a test then shows what a sound tag with
// the patched content does.
void Retag(uint8_t* d) {
    const uint16_t length = B::GetLe16(d + 10);
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc = uint16_t(crc ^ (uint16_t(d[16 + i]) << 8));
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    B::PutLe16(d + 8, crc);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = uint8_t(sum + d[i]);
    d[4] = sum;
}

// The identifier descriptor of `name` in a directory's identifier area,
// which starts at sector `first`.
uint8_t* Identifier(std::string& disc, uint64_t first, const std::u16string& name) {
    uint8_t* area = At(disc, first);
    size_t pos = 0;
    while (B::GetLe16(area + pos) == 257) {
        uint8_t* d = area + pos;
        const size_t name_bytes = d[19];
        std::u16string got;
        for (size_t k = 1; k + 1 < name_bytes; k += 2)
            got.push_back(char16_t(B::GetBe16(d + 38 + k)));
        if (got == name) return d;
        pos += (38 + name_bytes + 3) / 4 * 4;
    }
    ADD_FAILURE() << "no identifier";
    return area;
}

class DiscUdf : public ::testing::Test {
protected:
    std::string Run(const std::vector<std::string>& argv) {
        auto r = TestSupport::RunTool(argv);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.out << r.err;
        return r.out + r.err;
    }
    TestSupport::TempDir dir_;
};

// Judged by the outside UDF readers.
class DiscUdfIntegration : public DiscUdf {};

TEST_F(DiscUdfIntegration, SessionPassesTheUdfReadersAndReadsBack) {
    REQUIRE_TOOL("udfinfo");
    REQUIRE_TOOL("7zz");
    // "full" holds identifiers that fill its first identifier sector
    // exactly (40 for the parent, 7 x 260 and 188): "zzz" begins the next.
    std::vector<std::pair<std::u16string, std::string>> files = {
        {u"readme.txt", "read me\n"},
        {u"sub/one", TestSupport::RandomBytes(5000, 1)},
        {u"sub/two", ""},
        {u"sub/deeper/three", TestSupport::RandomBytes(70000, 2)},
    };
    for (int i = 0; i < 7; ++i)
        files.push_back({u"full/" + std::u16string(109, u'a' + char16_t(i)) + u"x", "n"});
    files.push_back({u"full/" + std::u16string(74, u'h'), "h"});
    files.push_back({u"full/zzz", "z"});
    const std::string disc = dir_.File("disc");
    CDImageBuilderISO builder(true);
    for (const auto& [path, bytes] : files) builder.AddFile(Memory(bytes), path);
    {
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded()) << std::hex << builder.ErrorCode();
    }
    EXPECT_EQ(Sectors(disc), builder.SessionTrackSectors());

    const std::string info = Run({"udfinfo", disc});
    EXPECT_NE(info.find("numfiles=13"), std::string::npos) << info;
    EXPECT_NE(info.find("numdirs=4"), std::string::npos) << info;
    EXPECT_NE(info.find("integrity=closed"), std::string::npos) << info;
    EXPECT_NE(info.find("udfrev=1.02"), std::string::npos) << info;
    EXPECT_NE(info.find("impid=*Qorvane"), std::string::npos) << info;
    const std::string folder = dir_.File("out");
    Run({"7zz", "x", "-tudf", "-y", "-o" + folder, disc});
    for (const auto& [path, bytes] : files)
        EXPECT_EQ(ReadAll(folder + "/" + std::string(path.begin(), path.end())), bytes)
            << std::string(path.begin(), path.end());

    // The descriptor after the exactly filled sector begins the next one
    // and names that sector's logical block.
    std::string raw = ReadAll(disc);
    const auto* full = static_cast<const CDImageDir*>(builder.Root()->Find(u"full"));
    ASSERT_NE(full, nullptr);
    const uint64_t second = full->udf_entry + 2;
    EXPECT_EQ(B::GetLe16(At(raw, second)), 257u);
    EXPECT_EQ(B::GetLe32(At(raw, second) + 12), second - 16);
    EXPECT_EQ(Identifier(raw, second, u"zzz"), At(raw, second));

    // The next session's builder reads the UDF tree: every file with the
    // extent, size and entry it was recorded with.
    CDImageBuilderISO next(true);
    auto reader = OpenFile(disc);
    next.LoadPreviousSession(reader.get(), 0, Sectors(disc));
    ASSERT_TRUE(next.Succeeded()) << std::hex << next.ErrorCode();
    for (const auto& [path, bytes] : files) {
        std::vector<std::u16string> parts;
        ASSERT_TRUE(SplitPath(path, parts));
        const CDImageFile* was = builder.Root();
        const CDImageFile* now = next.Root();
        for (const auto& part : parts) {
            was = static_cast<const CDImageDir*>(was)->Find(part);
            now = now ? static_cast<const CDImageDir*>(now)->Find(part) : nullptr;
        }
        ASSERT_NE(now, nullptr) << std::string(path.begin(), path.end());
        EXPECT_EQ(now->GetKind(), Kind::Old);
        EXPECT_EQ(now->name, was->name);
        EXPECT_EQ(now->size, bytes.size());
        if (!bytes.empty()) {
            EXPECT_EQ(now->extent, was->extent);
        }
        EXPECT_EQ(now->udf_entry, was->udf_entry);
    }
    // A builder that writes no UDF takes the Joliet tree of the same session.
    CDImageBuilderISO plain;
    reader = OpenFile(disc);
    plain.LoadPreviousSession(reader.get(), 0, Sectors(disc));
    ASSERT_TRUE(plain.Succeeded()) << std::hex << plain.ErrorCode();
    EXPECT_EQ(plain.Root()->children.size(), next.Root()->children.size());
}

TEST_F(DiscUdf, HostilePreviousSessionsAreRefused) {
    const std::string disc = dir_.File("disc");
    CDImageBuilderISO builder(true);
    builder.AddFile(Memory("aaaa"), u"sub/one");
    builder.AddFile(Memory("bbbb"), u"sub/two");
    builder.AddFile(Memory("top"), u"top");
    {
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded());
    }
    const std::string pristine = ReadAll(disc);
    const auto* sub = static_cast<const CDImageDir*>(builder.Root()->Find(u"sub"));
    ASSERT_NE(sub, nullptr);
    struct Where {
        uint64_t root, sub, one, last;
    } const where{builder.Root()->udf_entry, sub->udf_entry, sub->Find(u"one")->udf_entry,
                  Sectors(disc) - 1};
    struct Case {
        const char* what;
        void (*patch)(std::string&, const Where&);
    } const cases[] = {
        {"directory loop",
         [](std::string& b, const Where& w) {
             // "one" becomes a directory whose entry is the root's.
             uint8_t* d = Identifier(b, w.sub + 1, u"one");
             d[18] = 2;
             B::PutLe32(d + 24, uint32_t(w.root - 16));
             Retag(d);
         }},
        {"damaged file entry tag", [](std::string& b, const Where& w) { At(b, w.one)[4] ^= 0x55; }},
        {"file entry CRC", [](std::string& b, const Where& w) { At(b, w.one)[100] ^= 1; }},
        {"extent past the end",
         [](std::string& b, const Where& w) {
             B::PutLe32(At(b, w.one) + 180, 0x7FFFFFF0);
             Retag(At(b, w.one));
         }},
        {"size other than its extents",
         [](std::string& b, const Where& w) {
             B::PutLe64(At(b, w.one) + 56, 5);
             Retag(At(b, w.one));
         }},
        {"directory entry of a file",
         [](std::string& b, const Where& w) {
             At(b, w.sub)[27] = 5;
             Retag(At(b, w.sub));
         }},
        {"identifier area past the end",
         [](std::string& b, const Where& w) {
             B::PutLe32(At(b, w.sub) + 180, 0x3FFFFFF0);
             Retag(At(b, w.sub));
         }},
        {"duplicate name",
         [](std::string& b, const Where& w) {
             // "two" becomes "ONE", the same name to the lookup.
             uint8_t* d = Identifier(b, w.sub + 1, u"two");
             for (int k = 0; k < 3; ++k) B::PutBe16(d + 39 + 2 * k, uint16_t("ONE"[k]));
             Retag(d);
         }},
        {"identifier at another place",
         [](std::string& b, const Where& w) {
             uint8_t* d = Identifier(b, w.sub + 1, u"one");
             B::PutLe32(d + 12, B::GetLe32(d + 12) + 1);
             Retag(d);
         }},
        {"name with a forbidden character",
         [](std::string& b, const Where& w) {
             uint8_t* d = Identifier(b, w.sub + 1, u"one");
             B::PutBe16(d + 39, '?');
             Retag(d);
         }},
        {"no anchor",
         [](std::string& b, const Where&) {
             for (uint64_t n = 0; n * kSectorBytes < b.size(); ++n)
                 if (B::GetLe16(At(b, n)) == 2) std::memset(At(b, n), 0, kSectorBytes);
         }},
        {"another implementation's volume",
         [](std::string& b, const Where& w) {
             // Both sequences' primary descriptors, through the last anchor.
             for (uint64_t seq : {B::GetLe32(At(b, w.last) + 20), B::GetLe32(At(b, w.last) + 28)}) {
                 std::memcpy(At(b, seq) + 389, "Other", 5);
                 Retag(At(b, seq));
             }
         }},
        {"anchor pointing past the end",
         [](std::string& b, const Where& w) {
             for (uint64_t n = 0; n * kSectorBytes < b.size(); ++n)
                 if (B::GetLe16(At(b, n)) == 2) {
                     B::PutLe32(At(b, n) + 20, uint32_t(w.last + 100));
                     Retag(At(b, n));
                 }
         }},
    };
    for (const Case& c : cases) {
        std::string patched = pristine;
        c.patch(patched, where);
        const std::string path = dir_.Write("hostile", patched);
        CDImageBuilderISO next(true);
        auto reader = OpenFile(path);
        next.LoadPreviousSession(reader.get(), 0, Sectors(path));
        EXPECT_EQ(next.ErrorCode(), kCorrupted) << c.what;
    }
    // The pristine disc reads back, so each refusal is the patch's doing.
    CDImageBuilderISO next(true);
    auto reader = OpenFile(disc);
    next.LoadPreviousSession(reader.get(), 0, Sectors(disc));
    EXPECT_TRUE(next.Succeeded()) << std::hex << next.ErrorCode();
}

// The seeds are UDF sessions of this builder, cut after their first anchor:
// read back whole they give their files; damaged, they are refused or read,
// and never hang.
TEST(DiscUdfFuzzReplay, SeedsReadAndMutationsAreSafe) {
    const std::string seeds = std::string(PROJECT_SOURCE_DIR) + "/backup/fuzz/seeds_disc_udf";
    std::mt19937 random(4848);
    size_t runs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        const std::string seed = ReadAll(entry.path().string());
        ASSERT_FALSE(seed.empty());
        const std::string disc = std::string(16 * kSectorBytes, '\0') + seed;
        std::unique_ptr<rio_file> file(create_memory_file());
        uint32_t n = 0;
        file->Write(disc.data(), uint32_t(disc.size()), n);
        CDImageBuilderISO builder(true);
        builder.LoadPreviousSession(file.get(), 0, (disc.size() + kSectorBytes - 1) / kSectorBytes);
        EXPECT_TRUE(builder.Succeeded()) << entry.path() << " " << builder.ErrorCode();
        EXPECT_FALSE(builder.Root()->children.empty());
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(seed.data());
        for (size_t cut = 0; cut <= seed.size(); cut += 4096, ++runs)
            backupmedia::Fuzz::DiscSessionUdf(bytes, cut);
        for (int i = 0; i < 300; ++i, ++runs) {
            std::string m = seed;
            // Most of a seed is file data: damage the structures.
            for (int k = 0; k < 1 + i % 4; ++k) {
                const size_t sector =
                    (i % 2) ? random() % 16 : seed.size() / kSectorBytes - 40 + random() % 40;
                m[(sector * kSectorBytes + random() % kSectorBytes) % m.size()] = char(random());
            }
            backupmedia::Fuzz::DiscSessionUdf(reinterpret_cast<const uint8_t*>(m.data()), m.size());
        }
    }
    EXPECT_GT(runs, 600u);
}

}  // namespace
