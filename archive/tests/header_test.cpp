/*
 * Writes archives into a string, reads their pit header sections back and compares headers, item
 * trees and trailers, for several format versions and for damaged bytes. Building keeps the output
 * and the writer on top of it, and adds either hand-made records or a whole pit with its trailer.
 * The position in the trailer leads to the newest header, and reading on from there yields the
 * earlier pits. A tree is loaded through a cache when Root is called, so a damaged tree shows in
 * LoadError after Root and not in the result of Read.
 */
#include <gtest/gtest.h>

#include "archive/errors_archive.h"
#include "archive/header.h"
#include "archive/tests/archive_test_util.h"
#include "archive/writer_async.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/thrown.h"
#include "testkit/tools.h"

using namespace Archive;
using ArchiveTest::StringInput;
using ArchiveTest::StringOutput;
namespace B = Processor::Bytes;

namespace {

// An archive being written in memory.
struct Building {
    // The order of these members matters: file keeps the addresses of out and pool, and writer
    // those of file and pool, so they are built after them and destroyed before them.
    StringOutput out;
    BufferUsurerImpl pool;
    UsurerFileWriter file{&out, &pool};
    WriterImpl writer{&file, &pool, 6};

    // Passes a hand-made body through the real writer, so the framing is right and damage lies in
    // the body alone. An empty body gets no block and still makes a record. The ASSERT macros need
    // a void function and leave just this one, not the calling test.
    void Raw(uint8_t kind, const std::vector<uint8_t>& body) {
        std::unique_ptr<FileWriter> rec;
        ASSERT_FALSE(writer.OpenRecord(rec, kind));
        if (!body.empty()) {
            auto block = rec->GetBuffer(int64_t(body.size()));
            memcpy(block->data, body.data(), body.size());
            rec->PutBuffer(std::move(block));
        }
        ASSERT_FALSE(rec->Finish());
    }
    // The trailer follows the section at once and holds the position that WriteHeaderSection
    // reported, which is also what callers get back.
    uint64_t Pit(PitData& pit, uint64_t base = 0) {
        uint64_t position = 0;
        Common::Error e;
        EXPECT_TRUE(pit.WriteHeaderSection(writer, &file, base, position, e, true));
        EXPECT_NO_THROW(WriteTrailer(&file, position));
        return position;
    }
};

// A pit header body in the layout of the given version.
std::vector<uint8_t> HeaderBody(Version v, uint32_t number, uint32_t compression,
                                uint64_t position) {
    // With the comment "hi" the fields up to the backup kind take 92 bytes. Version 1.1 adds the
    // compression and makes 96, version 1.2 adds the position and makes 104.
    std::vector<uint8_t> b;
    B::AppendLe32(b, v.major);
    B::AppendLe32(b, v.minor);
    b.resize(b.size() + 48, 0);
    B::AppendLe32(b, number);
    B::AppendLe64(b, 1000);  // pit start
    B::AppendLe64(b, 77);    // creation time
    B::AppendLe32(b, 2);
    B::AppendLe16(b, 'h');
    B::AppendLe16(b, 'i');
    B::AppendLe32(b, 0x1234);  // password check
    B::AppendLe32(b, 1);       // backup kind
    if (!(v < Version{1, 1})) B::AppendLe32(b, compression);
    if (!(v < Version{1, 2})) B::AppendLe64(b, position);
    return b;
}

// The input, cache and reader end with this call, so a caller that wants the tree has to pass Root
// a cache of its own over the same bytes.
std::unique_ptr<PitData> ReadPit(const std::string& bytes, uint64_t at, Common::Error& e) {
    StringInput in(bytes);
    CachedFile cache(&in);
    ReaderImpl2 reader(&cache, at, 0);
    return PitData::Read(reader, e);
}

std::unique_ptr<Header::Item> File(const char16_t* name, uint64_t start, uint64_t stored) {
    auto item = std::make_unique<Header::Item>(name, name, 5, 6, start, 0, 10, 1, 0);
    item->SetStoredLength(stored);
    return item;
}

}  // namespace

TEST(PitHeaderSection, EmptyArchiveWritesAndReadsBack) {
    Building a;
    PitData pit(PitHeader(u"comment", u"secret", 0, 0, 0, 2, 3));
    const uint64_t position = a.Pit(pit);
    EXPECT_EQ(position, 0u);
    const std::string& bytes = a.out.bytes;
    uint64_t found = 1;
    uint8_t trailer[kTrailerSize];
    memcpy(trailer, bytes.data() + bytes.size() - kTrailerSize, kTrailerSize);
    ASSERT_NO_THROW(ReadTrailer(trailer, found));
    EXPECT_EQ(found, position);

    Common::Error e;
    auto back = ReadPit(bytes, found, e);
    ASSERT_TRUE(back) << std::hex << e.Code();
    EXPECT_EQ(back->Header().comment, u"comment");
    EXPECT_TRUE(CheckPassword(back->Header(), u"secret"));
    EXPECT_FALSE(CheckPassword(back->Header(), u""));
    EXPECT_EQ(back->Header().compression, 3u);
    EXPECT_EQ(back->Header().backup_kind, 2u);
    // The header was made with zeros for its numbers up to the backup kind, yet a creation time is
    // read back, so it is filled in on the way.
    EXPECT_NE(back->Header().creation_time, 0u);
    StringInput in(bytes);
    CachedFile cache(&in);
    EXPECT_TRUE(back->Root(&cache).Children().empty());
    EXPECT_FALSE(back->LoadError());

    // One flipped bit must be noticed. ReadTrailer reports by throwing, not through a
    // Common::Error, hence the ThrownCode helper.
    trailer[8] ^= 1;
    EXPECT_EQ(TestSupport::ThrownCode([&] { ReadTrailer(trailer, found); }),
              Processor::Err::Corrupted);
    // No password matches the empty one.
    EXPECT_TRUE(CheckPassword(PitHeader(u"", u"", 0, 0, 0, 2, 0), u""));
}

TEST(PitHeaderSection, ItemsAndEarlierPitsRoundTrip) {
    Building a;
    a.Raw(RecordKind::File, {1, 2, 3});
    PitData first(PitHeader(u"one", u"", 0, 0, 0, 2, 0));
    auto folder = std::make_unique<Header::Item>(u"dir", u"dir", 1, 2, 0, 128, 0, 1, 0);
    folder->AddChild(File(u"a", 0, 20));
    // The start of 999 and the stored length of 0 are not what comes back: the link reads as start
    // 0 and length 20, the values of item a.
    auto linked = File(u"b", 999, 0);
    linked->link = folder->Children()[0].get();
    linked->link_group = 1;
    folder->AddChild(std::move(linked));
    folder->text = {'v', 'o', 'l'};
    first.Root().AddChild(std::move(folder));
    const uint64_t first_position = a.Pit(first);
    EXPECT_EQ(first.Root().TotalSize(), 20u);

    // Earlier headers are listed oldest first, 0 and then 1. The section is read in the opposite
    // order, so the numbers come back as 2, 1, 0.
    std::vector<PitHeader> earlier{first.Header()};
    earlier.push_back(PitHeader(u"two", u"", 0, 50, 1, 0, 0));
    const uint64_t base = a.out.bytes.size();
    PitData third(first.Root(), PitHeader(u"three", u"", 0, base, 2, 0, 0), &earlier);
    const uint64_t position = a.Pit(third);

    Common::Error e;
    StringInput in(a.out.bytes);
    CachedFile cache(&in);
    ReaderImpl2 reader(&cache, position, 0);
    std::vector<uint32_t> numbers;
    while (auto pit = PitData::Read(reader, e)) numbers.push_back(pit->Header().pit_number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 1, 0}));

    auto back = ReadPit(a.out.bytes, first_position, e);
    ASSERT_TRUE(back);
    auto& root = back->Root(&cache);
    // The appended pit compares against clones of the same tree.
    auto appended = ReadPit(a.out.bytes, position, e);
    ASSERT_TRUE(appended);
    EXPECT_EQ(appended->Root(&cache).TotalSize(), 20u);
    EXPECT_EQ(appended->Header().comment, u"three");
    ASSERT_EQ(root.Children().size(), 1u);
    const auto& dir = *root.Children()[0];
    EXPECT_EQ(dir.text, (std::vector<uint8_t>{'v', 'o', 'l'}));
    ASSERT_EQ(dir.Children().size(), 2u);
    EXPECT_EQ(dir.Children()[0]->StoredLength(), 20u);
    // The hard link stores its linked item's data range.
    EXPECT_EQ(dir.Children()[1]->data_start, 0u);
    EXPECT_EQ(dir.Children()[1]->StoredLength(), 20u);
    EXPECT_EQ(dir.Children()[1]->link_group, 1u);
    EXPECT_EQ(dir.Children()[1]->Parent(), &dir);
}

// Fields that a version lacks get a substitute: 1.0 has no compression and reads as 2, and
// versions before 1.2 have no position and take the place where the record was found. A newer
// minor version such as 2.7 is accepted, a newer major version is refused.
TEST(PitHeaderSection, VersionRules) {
    struct Case {
        Version v;
        uint32_t want_compression;
        bool position_from_place;
        uint32_t error;
    } cases[] = {
        {{1, 0}, 2, true, 0},
        {{1, 1}, 9, true, 0},
        {{1, 2}, 9, false, 0},
        {{1, 3}, 9, false, 0},
        {{2, 0}, 9, false, 0},
        {{2, 7}, 9, false, 0},
        {{3, 0}, 0, false, Err::UnsupportedVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v.major << "." << c.v.minor);
        Building a;
        // An empty record in front moves the header away from offset 0, so a position taken from
        // the place cannot be mistaken for a plain zero.
        a.Raw(RecordKind::File, {});
        const uint64_t at = a.out.bytes.size();
        a.Raw(RecordKind::PitHeader, HeaderBody(c.v, 4, 9, 12345));
        Common::Error e;
        auto pit = ReadPit(a.out.bytes, at, e);
        if (c.error) {
            EXPECT_FALSE(pit);
            EXPECT_EQ(e.Code(), c.error);
            EXPECT_STREQ(e.NarrowArgument("Version"), "3.0");
            EXPECT_STREQ(e.NarrowArgument("CurrentVersion"), "2.0");
            continue;
        }
        ASSERT_TRUE(pit) << std::hex << e.Code();
        EXPECT_EQ(pit->Header().compression, c.want_compression);
        EXPECT_EQ(pit->Header().header_position, c.position_from_place ? at : 12345u);
        EXPECT_EQ(pit->Header().pit_number, 4u);
        EXPECT_EQ(pit->Header().comment, u"hi");
        // A copy is written with the current version and the loaded fields.
        std::vector<uint8_t> copy;
        pit->Header().Write(copy);
        B::ByteReader in(copy);
        // The place given here is 0, so the position compared below can come only from the written
        // bytes. For 1.0 and 1.1 this shows that the substituted position is stored in the copy.
        PitHeader again = PitHeader::Read(in, 0);
        EXPECT_EQ(again.version, HeaderVersion);
        EXPECT_EQ(again.header_position, pit->Header().header_position);
        EXPECT_EQ(again.compression, c.want_compression);
        EXPECT_EQ(again.password_check, 0x1234u);
    }
}

TEST(PitHeaderSection, ItemLayoutOfOlderVersions) {
    // One item in the 1.2 layout (no stored length), then 1.3 (no link
    // group, no text).
    for (Version v : {Version{1, 2}, Version{1, 3}}) {
        std::vector<uint8_t> b;
        B::AppendLe32(b, 1);
        // An item's child count stands before its own name, since the children are laid out ahead
        // of the rest of its fields.
        B::AppendLe32(b, 0);  // no children
        for (int s = 0; s < 2; ++s) {
            B::AppendLe32(b, 1);
            B::AppendLe16(b, 'x');
        }
        B::AppendLe64(b, 1);
        B::AppendLe32(b, 2);
        B::AppendLe64(b, 500);  // data start
        B::AppendLe64(b, 7);
        B::AppendLe32(b, 0);
        B::AppendLe32(b, 1);
        B::AppendLe32(b, 0);
        if (!(v < Version{1, 3})) B::AppendLe64(b, 30);
        Header::Slot root;
        B::ByteReader in(b);
        root.ReadChildren(in, v, 0);
        // Reading to the exact end shows that no field of a later version was expected and none of
        // this one was left over.
        EXPECT_TRUE(in.AtEnd());
        ASSERT_EQ(root.Children().size(), 1u);
        EXPECT_EQ(root.Children()[0]->StoredLength(), (v < Version{1, 3} ? 0u : 30u));
        EXPECT_EQ(root.Children()[0]->name, u"x");
    }
}

TEST(PitHeaderSection, HostileTreesGiveDamagedAndAreKept) {
    struct Case {
        const char* what;
        std::vector<uint8_t> tree;
    };
    std::vector<Case> cases;
    std::vector<uint8_t> huge_count;
    B::AppendLe32(huge_count, 0xFFFFFFFF);
    cases.push_back({"child count", huge_count});
    std::vector<uint8_t> huge_string;
    B::AppendLe32(huge_string, 1);
    B::AppendLe32(huge_string, 0);
    // The name claims 0xFFFFFFFF units while 100 bytes follow.
    B::AppendLe32(huge_string, 0xFFFFFFFF);
    huge_string.resize(huge_string.size() + 100, 0);
    cases.push_back({"string count", huge_string});
    // Each 1 says "one child", and that child begins with its own count, so 5000 of them nest 5000
    // levels without a single name being reached.
    std::vector<uint8_t> deep;
    for (int i = 0; i < 5000; ++i) B::AppendLe32(deep, 1);
    cases.push_back({"depth", deep});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Building a;
        PitData pit(PitHeader(u"", u"", 0, 0, 0, 2, 0));
        uint64_t position = 0;
        Common::Error e;
        // A section with a hand-made tree record.
        std::vector<uint8_t> body;
        pit.Header().Write(body);
        a.Raw(RecordKind::PitHeader, body);
        a.Raw(RecordKind::ItemTree, c.tree);
        a.Raw(RecordKind::End, {});
        auto back = ReadPit(a.out.bytes, position, e);
        // The header record is sound, so the pit is returned; the damage appears once Root reads
        // the tree.
        ASSERT_TRUE(back);
        StringInput in(a.out.bytes);
        CachedFile cache(&in);
        back->Root(&cache);
        EXPECT_EQ(back->LoadError().Code(), Processor::Err::Corrupted);
    }
}

TEST(PitHeaderSection, MissingOrDamagedSectionIsDamaged) {
    Building a;
    a.Raw(RecordKind::File, {1});
    a.Raw(RecordKind::End, {});
    Common::Error e;
    EXPECT_FALSE(ReadPit(a.out.bytes, 0, e));
    EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
    // A header record that breaks off inside its fields.
    Building b;
    auto body = HeaderBody({2, 0}, 1, 1, 1);
    // Seventy bytes end inside the creation time, which spans bytes 68 to 76 of the body.
    body.resize(70);
    b.Raw(RecordKind::PitHeader, body);
    EXPECT_FALSE(ReadPit(b.out.bytes, 0, e));
    EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
    // Every cut of a whole pit fails cleanly.
    Building c;
    PitData pit(PitHeader(u"c", u"", 0, 0, 0, 2, 0));
    c.Pit(pit);
    // The trailer is left out of the cuts. Once the header record is whole, Read succeeds even if
    // the tree behind it is cut, because the tree is not read yet.
    for (size_t cut = 1; cut < c.out.bytes.size() - kTrailerSize; ++cut) {
        auto got = ReadPit(c.out.bytes.substr(0, cut), 0, e);
        if (got) continue;  // the header record itself was whole
        EXPECT_TRUE(e.Code() == Processor::Err::Corrupted || e.Code() == Processor::Err::EndOfFile)
            << cut;
    }
}

TEST(PitFormatPython, PitSectionAsZlibSeesIt) {
    if (!TestSupport::RequireTool("python3")) return;
    TestSupport::TempDir dir;
    Building a;
    a.Raw(RecordKind::File, {1, 2});
    PitData pit(PitHeader(u"c", u"", 0, 0, 0, 2, 0));
    pit.Root().AddChild(File(u"f", 0, 8));
    std::vector<PitHeader> earlier{PitHeader(u"old", u"", 0, 0, 0, 2, 0)};
    PitData second(pit.Root(), PitHeader(u"c", u"", 0, 0, 1, 0, 0), &earlier);
    a.Pit(second);
    auto r = Platform::Run({"python3", std::string(TEST_SOURCE_DIR) + "/record_tool.py", "pit",
                            dir.Write("p.arc", a.out.bytes)});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.err;
    // Each line gives a record kind and its payload size. A header with an empty comment takes 100
    // bytes, so "c" makes 102 and "old" makes 106. The tree is 4 bytes for the root's count and 72
    // for the one item, with its one-letter name stored twice.
    EXPECT_EQ(r.out,
              "102 2\n101 102 v2.0 pit1\n101 106 v2.0 pit0\n103 76 children1\n104 0\n"
              "trailer first\n");
}

// The header position is taken where the section really begins, also when
// the data records before it are still being compressed.
TEST(PitHeaderSection, PositionFollowsRecordsStillInThePipeline) {
    StringOutput out;
    auto writer = CreateWriter(&out, 6, 2);
    // Incompressible data keeps the workers busy for a while.
    std::vector<uint8_t> noise(3u << 20);
    // A fixed start value makes every run use the same noise. The top byte is taken because the
    // low bits of such a generator repeat after short periods.
    uint32_t x = 12345;
    for (auto& b : noise) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    {
        std::unique_ptr<FileWriter> rec;
        ASSERT_FALSE(writer->OpenRecord(rec, RecordKind::File));
        size_t at = 0;
        while (at < noise.size()) {
            const size_t n = std::min<size_t>(noise.size() - at, BufferUsurerImpl::kDefaultBlock);
            auto block = rec->GetBuffer(int64_t(n));
            ASSERT_TRUE(block);
            memcpy(block->data + block->offset, noise.data() + at, n);
            block->count = uint32_t(n);
            rec->PutBuffer(std::move(block));
            at += n;
        }
        ASSERT_FALSE(rec->Finish());
    }
    PitData pit(PitHeader(u"late", u"", 0, 0, 0, 2, 0));
    uint64_t position = 0;
    Common::Error e;
    ASSERT_TRUE(pit.WriteHeaderSection(*writer, writer->GetOutput(), 0, position, e, true))
        << std::hex << e.Code();
    ASSERT_NO_THROW(WriteTrailer(writer->GetOutput(), position));
    ASSERT_FALSE(writer->Finish());
    // The writer is gone before the output is examined, so nothing can still be appending to the
    // string.
    writer.reset();

    const std::string& bytes = out.bytes;
    ASSERT_GT(bytes.size(), noise.size());
    uint8_t trailer[kTrailerSize];
    memcpy(trailer, bytes.data() + bytes.size() - kTrailerSize, kTrailerSize);
    uint64_t found = 0;
    ASSERT_NO_THROW(ReadTrailer(trailer, found));
    EXPECT_EQ(found, position);
    // The noise does not shrink, so a position below 3 MiB would mean that it was taken before the
    // data had reached the output.
    EXPECT_GT(found, noise.size());
    auto back = ReadPit(bytes, found, e);
    ASSERT_TRUE(back) << std::hex << e.Code();
    EXPECT_EQ(back->Header().comment, u"late");
    EXPECT_EQ(back->Header().header_position, found);
}
