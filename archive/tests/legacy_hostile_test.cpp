// Pits of the legacy kind-100 record, pit header sections built to hurt
// the reader, and stored files whose data is a backup stream.
#include <gtest/gtest.h>

#include "archive/depository.h"
#include "archive/errors_archive.h"
#include "archive/header.h"
#include "archive/stored_file.h"
#include "archive/tests/alloc_probe.h"
#include "archive/tests/archive_test_util.h"
#include "processor/errors_runtime.h"

using namespace Archive;
using ArchiveTest::AllocationProbe;
using ArchiveTest::StringInput;
using ArchiveTest::StringOutput;
namespace B = Processor::Bytes;

namespace {

// An archive in memory whose records are placed by hand. Raw returns the offset at which its
// record begins, and the tests use these offsets for trailers, data starts and stored lengths. The
// members depend on each other in the order of their declaration, so it must be kept.
struct Building {
    StringOutput out;
    BufferUsurerImpl pool;
    UsurerFileWriter file{&out, &pool};
    WriterImpl writer{&file, &pool, 6};

    uint64_t Raw(uint8_t kind, const std::vector<uint8_t>& body) {
        // This is the record's start because the record before it has been finished and is already
        // in the output string.
        const uint64_t at = out.bytes.size();
        std::unique_ptr<FileWriter> rec;
        EXPECT_FALSE(writer.OpenRecord(rec, kind));
        // Long bodies go in pieces of at most 60000 bytes; a body of 200020 bytes takes four
        // blocks, the last of 20020. An empty body skips the loop and gives a record without
        // payload.
        for (size_t done = 0; done < body.size(); done += 60000) {
            const size_t n = std::min<size_t>(60000, body.size() - done);
            auto block = rec->GetBuffer(int64_t(n));
            memcpy(block->data, body.data() + done, n);
            rec->PutBuffer(std::move(block));
        }
        EXPECT_FALSE(rec->Finish());
        return at;
    }
    uint64_t Raw(uint8_t kind, const std::string& body) {
        return Raw(kind, std::vector<uint8_t>(body.begin(), body.end()));
    }
    void Trailer(uint64_t position) { EXPECT_NO_THROW(WriteTrailer(&file, position)); }
};

// The count is in UTF-16 units, not bytes, and no terminator follows: "pw" takes 4 + 4 bytes.
void String(std::vector<uint8_t>& b, const std::u16string& s) {
    B::AppendLe32(b, uint32_t(s.size()));
    for (char16_t c : s) B::AppendLe16(b, uint16_t(c));
}

// One item in the oldest layout: its children (already laid out), name,
// display name, time, checksum, data start, size, type, state, reserved.
void LegacyItem(std::vector<uint8_t>& b, const std::u16string& name, uint64_t start, uint32_t type,
                uint32_t children, const std::vector<uint8_t>& child_bytes = {}) {
    // The count and child_bytes are independent arguments, and the caller must keep them in
    // agreement. A childless "a.txt" takes 74 bytes: 4 for the count, 14 and 16 for the two names
    // and 40 for the fixed fields.
    B::AppendLe32(b, children);
    b.insert(b.end(), child_bytes.begin(), child_bytes.end());
    String(b, name);
    // The added mark makes the two names differ, so a reader that swaps them is caught.
    String(b, name + u"!");
    B::AppendLe64(b, 1111);
    B::AppendLe32(b, 0xabcd);
    B::AppendLe64(b, start);
    B::AppendLe64(b, 42);
    B::AppendLe32(b, type);
    B::AppendLe32(b, 1);
    B::AppendLe32(b, 9);
}

// The part of a kind-100 record that follows the tree. The password is stored as plain text here,
// unlike the check value in later headers.
std::vector<uint8_t> LegacyTail(uint32_t number, uint64_t start, const std::u16string& comment,
                                const std::u16string& password) {
    std::vector<uint8_t> b;
    B::AppendLe32(b, number);
    B::AppendLe64(b, start);
    B::AppendLe64(b, 0xdeadbeef);
    String(b, comment);
    String(b, password);
    return b;
}

// Reads the pit and loads its tree while the cache still exists, since both input and cache end
// with this call. Callers can therefore use Root without a cache and ask LoadError directly. The
// probe starts after the input is set up, and largest receives the biggest single allocation made
// while reading.
std::unique_ptr<PitData> ReadAt(const std::string& bytes, uint64_t at, Common::Error& e,
                                size_t* largest = nullptr) {
    StringInput in(bytes);
    CachedFile cache(&in);
    ReaderImpl2 reader(&cache, at, 0);
    AllocationProbe probe;
    auto pit = PitData::Read(reader, e);
    if (pit) pit->Root(&cache);
    if (largest) *largest = probe.Largest();
    return pit;
}

}  // namespace

// Follows an old pit through its whole use: found by the trailer, read with header and tree, its
// stored file opened, and the pit written again in the current layout.
TEST(LegacyPit, RecordGivesHeaderAndTree) {
    Building a;
    const uint64_t data = a.Raw(RecordKind::File, std::string("f"));
    a.Raw(4, std::string("contents"));
    std::vector<uint8_t> body;
    B::AppendLe32(body, 1);  // root: one folder holding one file
    std::vector<uint8_t> child;
    // The inner item is laid out first because its bytes go inside the folder's, between the
    // folder's child count and its name.
    LegacyItem(child, u"a.txt", data, 0, 0);
    LegacyItem(body, u"docs", 0, 128, 1, child);
    const auto tail = LegacyTail(6, 321, u"old pit", u"pw");
    body.insert(body.end(), tail.begin(), tail.end());
    const uint64_t at = a.Raw(RecordKind::LegacyPit, body);
    a.Trailer(at);

    uint8_t trailer[kTrailerSize];
    memcpy(trailer, a.out.bytes.data() + a.out.bytes.size() - kTrailerSize, kTrailerSize);
    uint64_t found = 0;
    ASSERT_NO_THROW(ReadTrailer(trailer, found));
    ASSERT_EQ(found, at);

    StringInput in(a.out.bytes);
    CachedFile cache(&in);
    ReaderImpl2 reader(&cache, found, 0);
    Common::Error e;
    auto pit = PitData::Read(reader, e);
    ASSERT_TRUE(pit) << std::hex << e.Code();
    const PitHeader& h = pit->Header();
    EXPECT_EQ(h.pit_number, 6u);
    EXPECT_EQ(h.pit_start, 321u);
    EXPECT_EQ(h.comment, u"old pit");
    EXPECT_EQ(h.backup_kind, 0u);
    EXPECT_EQ(h.compression, 2u);
    EXPECT_EQ(h.header_position, at);
    // The plain password of the old record becomes the check value.
    EXPECT_TRUE(CheckPassword(h, u"pw"));
    EXPECT_FALSE(CheckPassword(h, u""));
    // The tree comes with the record; nothing is loaded later.
    Header::Slot& root = pit->Root(nullptr);
    EXPECT_FALSE(pit->LoadError());
    ASSERT_EQ(root.Children().size(), 1u);
    const Header::Item& docs = *root.Children()[0];
    EXPECT_EQ(docs.name, u"docs");
    EXPECT_EQ(docs.display_name, u"docs!");
    EXPECT_EQ(docs.file_type, 128u);
    ASSERT_EQ(docs.Children().size(), 1u);
    const Header::Item& file = *docs.Children()[0];
    EXPECT_EQ(file.modification_time, 1111u);
    EXPECT_EQ(file.identity_checksum, 0xabcdu);
    EXPECT_EQ(file.size, 42u);
    EXPECT_EQ(file.reserved, 9u);
    // The oldest layout has no stored length: the records delimit the data.
    EXPECT_EQ(file.StoredLength(), 0u);
    EXPECT_EQ(file.data_start, data);

    // The stored file of an old pit reads like any other.
    StringInput again(a.out.bytes);
    // The item's start is the offset of its file record, and its stored length is 0, so the reader
    // has to find the end of the contents from the records that follow.
    auto stored = OpenStoredFile(&again, file, e);
    ASSERT_TRUE(stored) << std::hex << e.Code();
    char buffer[32];
    uint32_t n = 0;
    stored->Read(buffer, sizeof buffer, n);
    EXPECT_EQ(std::string(buffer, n), "contents");

    // Written again, the pit takes the current layout in a kind-101 section.
    Building b;
    uint64_t position = 0;
    ASSERT_TRUE(pit->WriteHeaderSection(b.writer, &b.file, 0, position, e, false));
    b.Trailer(position);
    // The new section is the first thing in its own archive, hence offset 0.
    auto rewritten = ReadAt(b.out.bytes, 0, e);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->Header().version, HeaderVersion);
    EXPECT_EQ(rewritten->Header().comment, u"old pit");
    ASSERT_EQ(rewritten->Root().Children().size(), 1u);
    EXPECT_EQ(rewritten->Root().Children()[0]->Children()[0]->name, u"a.txt");
}

// The tree and the header fields share one record here, so damage in either makes Read return
// nothing. In the kind-101 sections further down, a damaged tree still leaves a pit.
TEST(LegacyPit, DamagedRecordsAreDamaged) {
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b;
        B::AppendLe32(b, 0);
        const auto tail = LegacyTail(1, 0, u"c", u"p");
        // The password breaks off.
        b.insert(b.end(), tail.begin(), tail.begin() + std::ptrdiff_t(tail.size() - 3));
        cases.push_back({"cut password", b});
    }
    {
        std::vector<uint8_t> b;
        B::AppendLe32(b, 0xFFFFFFF0u);  // children that cannot be there
        cases.push_back({"child count", b});
    }
    {
        std::vector<uint8_t> b;
        B::AppendLe32(b, 0);
        B::AppendLe32(b, 1);
        B::AppendLe64(b, 0);
        B::AppendLe64(b, 0);
        // This many units would need almost 4 GiB, while 64 bytes follow.
        B::AppendLe32(b, 0x7FFFFFFF);  // comment units
        b.resize(b.size() + 64, 0);
        cases.push_back({"comment count", b});
    }
    {
        std::vector<uint8_t> b;
        // The root and every item below it announce one child, which nests 6000 levels in 24000
        // bytes.
        for (int i = 0; i < 6000; ++i) B::AppendLe32(b, 1);
        cases.push_back({"depth", b});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Building a;
        const uint64_t at = a.Raw(RecordKind::LegacyPit, c.body);
        a.Trailer(at);
        Common::Error e;
        size_t largest = 0;
        EXPECT_FALSE(ReadAt(a.out.bytes, at, e, &largest));
        EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
        // Reporting the damage is not enough: memory must not have been requested on the word of
        // the count, so no single allocation may reach 1 MiB.
        EXPECT_LT(largest, size_t(1) << 20);
    }
}

// Counts and lengths taken from the archive never size an allocation by
// themselves, and a nesting too deep stops the reader.
TEST(HostilePitSection, HugeCountsAndDeepNestingGiveDamaged) {
    {
        // The probe sees what the reader would ask for.
        AllocationProbe probe;
        // Without this check a probe that saw nothing would report 0 and let every limit below
        // pass.
        std::vector<uint8_t> sample(3u << 20);
        EXPECT_GE(probe.Largest(), sample.size());
    }
    PitHeader plain(u"", u"", 0, 0, 0, 2, 0);
    std::vector<uint8_t> good_header;
    plain.Write(good_header);

    // An item is written in two halves because its children stand between the count and the
    // remaining fields. A nested tree is therefore all the prefixes first and then all the rests.
    auto item_prefix = [](std::vector<uint8_t>& b, uint32_t children) {
        B::AppendLe32(b, children);
    };
    auto item_rest = [](std::vector<uint8_t>& b, uint32_t text_length) {
        String(b, u"n");
        String(b, u"n");
        B::AppendLe64(b, 0);
        B::AppendLe32(b, 0);
        B::AppendLe64(b, 0);
        B::AppendLe64(b, 0);
        B::AppendLe32(b, 0);
        B::AppendLe32(b, 1);
        B::AppendLe32(b, 0);
        B::AppendLe64(b, 0);
        B::AppendLe32(b, 0);
        B::AppendLe32(b, text_length);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> header;
        std::vector<uint8_t> tree;
        bool header_fails;
    };
    std::vector<Case> cases;
    {
        // The sum is 76, the offset of the comment count: version, 48 further bytes, pit number,
        // pit start and creation time come before it.
        std::vector<uint8_t> h(good_header.begin(), good_header.begin() + 8 + 32 + 16 + 4 + 16);
        B::AppendLe32(h, 0xFFFFFFFF);  // comment units
        h.resize(h.size() + 200, 0);
        cases.push_back({"comment count", h, {}, true});
    }
    {
        std::vector<uint8_t> h(good_header.begin(), good_header.begin() + 8 + 32 + 16 + 4 + 16);
        // The units are really present, two bytes each, so running out of bytes cannot be the
        // cause of the refusal; the limit itself has to be.
        B::AppendLe32(h, kMaxStringUnits + 1);  // beyond the bound, bytes there
        h.resize(h.size() + 2 * (kMaxStringUnits + 1) + 40, 0);
        cases.push_back({"comment beyond the bound", h, {}, true});
    }
    {
        std::vector<uint8_t> t;
        B::AppendLe32(t, 1);
        item_prefix(t, 0);
        item_rest(t, 0xFFFFFFFF);
        t.resize(t.size() + 16, 0);
        cases.push_back({"text length", good_header, t, false});
    }
    {
        std::vector<uint8_t> t;
        B::AppendLe32(t, 2);
        // Child counts of four bytes each would come to 0xFFFFFFFC here, still within 32 bits,
        // while about 200 bytes are left.
        item_prefix(t, 0x3FFFFFFF);  // a second item's worth of bytes only
        t.resize(t.size() + 200, 0);
        cases.push_back({"nested child count", good_header, t, false});
    }
    {
        std::vector<uint8_t> t;
        // Writes kMaxTreeDepth + 2 counts of one, two more than the deepest tree that is accepted
        // at the end of this test.
        for (uint32_t i = 0; i <= kMaxTreeDepth + 1; ++i) B::AppendLe32(t, 1);
        t.resize(t.size() + 64, 0);
        cases.push_back({"one level too deep", good_header, t, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Building a;
        a.Raw(RecordKind::PitHeader, c.header);
        a.Raw(RecordKind::ItemTree, c.tree);
        // The empty vector is spelled out because plain braces would fit both overloads of Raw.
        a.Raw(RecordKind::End, std::vector<uint8_t>());
        a.Trailer(0);
        Common::Error e;
        size_t largest = 0;
        auto pit = ReadAt(a.out.bytes, 0, e, &largest);
        EXPECT_LT(largest, size_t(1) << 20);
        // A damaged header leaves no pit at all. A damaged tree leaves the pit with its header,
        // and the error is kept in LoadError, which ReadAt has already provoked by calling Root.
        if (c.header_fails) {
            EXPECT_FALSE(pit);
            EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
            continue;
        }
        ASSERT_TRUE(pit) << std::hex << e.Code();
        EXPECT_EQ(pit->LoadError().Code(), Processor::Err::Corrupted);
    }

    // The deepest tree allowed still loads.
    std::vector<uint8_t> t;
    // The root and the first kMaxTreeDepth - 1 items have one child each, and the zero that
    // follows closes the chain at the last item.
    for (uint32_t i = 0; i < kMaxTreeDepth; ++i) B::AppendLe32(t, 1);
    B::AppendLe32(t, 0);
    // The rests belong to the innermost item first, but they are all alike, so their order does
    // not show.
    for (uint32_t i = 0; i < kMaxTreeDepth; ++i) item_rest(t, 0);
    Building a;
    a.Raw(RecordKind::PitHeader, good_header);
    a.Raw(RecordKind::ItemTree, t);
    a.Raw(RecordKind::End, std::vector<uint8_t>());
    Common::Error e;
    auto pit = ReadAt(a.out.bytes, 0, e);
    ASSERT_TRUE(pit);
    EXPECT_FALSE(pit->LoadError()) << std::hex << pit->LoadError().Code();
}

TEST(HostilePitSection, RecordPayloadBeyondTheBoundIsDamaged) {
    // 65 MiB of zeros deflate to a small record; the reader stops at 64 MiB.
    Building a;
    std::vector<uint8_t> header;
    PitHeader(u"", u"", 0, 0, 0, 2, 0).Write(header);
    // A complete header stays at the front, so the fields are sound and the payload size alone is
    // wrong.
    header.resize(kMaxHeaderRecord + (1u << 20), 0);
    a.Raw(RecordKind::PitHeader, header);
    // The archive on disk stays below 1 MiB, so the limit has to be applied to the inflated bytes;
    // a check of the stored size would not see it.
    ASSERT_LT(a.out.bytes.size(), 1u << 20);
    Common::Error e;
    EXPECT_FALSE(ReadAt(a.out.bytes, 0, e));
    EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
}

namespace {

// One stream of the backup-stream layout: id, attributes, size, name size,
// then the name and the bytes.
void Stream(std::vector<uint8_t>& b, uint32_t id, const std::u16string& name,
            const std::string& bytes) {
    B::AppendLe32(b, id);
    B::AppendLe32(b, 0);
    // The size covers the bytes without the name. The name size is in bytes, not units:
    // ":alt:$DATA" has 10 units and is entered as 20.
    B::AppendLe64(b, bytes.size());
    B::AppendLe32(b, uint32_t(name.size() * 2));
    for (char16_t c : name) B::AppendLe16(b, uint16_t(c));
    b.insert(b.end(), bytes.begin(), bytes.end());
}

// The payload of a sparse stream starts with its 8-byte offset in the file, which counts towards
// the stream's size: "abc" gives 11 bytes.
std::string SparseBlock(uint64_t offset, const std::string& bytes) {
    std::string s(8, '\0');
    B::PutLe64(reinterpret_cast<uint8_t*>(s.data()), offset);
    return s + bytes;
}

// Stops at the first empty read or error and keeps what was delivered before it, which lets a test
// compare the bytes in front of a failure. The small buffer splits 200000 bytes into at least 67
// reads.
std::string ReadAll(i_file* f) {
    std::string s;
    char buf[3000];
    uint32_t n = 0;
    do {
        f->Read(buf, sizeof buf, n);
        s.append(buf, n);
    } while (n && f->Succeeded());
    return s;
}

}  // namespace

TEST(StoredFile, BackupStreamRecordReadsAsPlainData) {
    std::string big(200000, '\0');
    // The second term shifts the pattern every 1000 bytes, so it does not simply repeat every 256
    // and a misplaced piece is more likely to show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 1000);
    struct Case {
        const char* what;
        std::vector<std::tuple<uint32_t, std::u16string, std::string>> streams;
        std::string want;
        uint32_t error;
    };
    // Streams 1 and 9 carry the file's data, while 3 and 4 are passed over. Sparse blocks read as
    // plain data as long as each begins where the last ended: 0 + 3 bytes leads to offset 3. A
    // jump from 3 to 100 is an error, after "abc" has been delivered.
    const Case cases[] = {
        {"data only", {{1, u"", big}}, big, 0},
        {"security and a named stream skipped",
         {{3, u"", std::string(100, 's')}, {4, u":alt:$DATA", "other"}, {1, u"", "main"}},
         "main",
         0},
        {"sparse blocks that follow on",
         {{9, u"", SparseBlock(0, "abc")}, {9, u"", SparseBlock(3, "defg")}},
         "abcdefg",
         0},
        {"a hole cannot be read as plain data",
         {{9, u"", SparseBlock(0, "abc")}, {9, u"", SparseBlock(100, "x")}},
         "abc",
         Processor::Err::Corrupted},
        {"no data stream", {{3, u"", "sd"}}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> body;
        for (const auto& [id, name, bytes] : c.streams) Stream(body, id, name, bytes);
        Building a;
        const uint64_t start = a.Raw(RecordKind::File, std::string("entry"));
        // Records of other kinds stand around the backup stream, and their bytes must not appear
        // in the result.
        a.Raw(1, std::string(4, '\0'));
        a.Raw(BackupElement::BackupStream, body);
        a.Raw(5, std::string(16, '\0'));
        const uint64_t end = a.Raw(RecordKind::File, std::string("next"));
        StringInput in(a.out.bytes, 777);
        Header::Item item(u"f", u"f", 0, 0, start, 0, c.want.size(), 1, 0);
        // The stored length runs from the file record to the start of the next one, so it covers
        // the headers of the records as well as their data.
        item.SetStoredLength(end - start);
        Common::Error e;
        auto file = OpenStoredFile(&in, item, e);
        ASSERT_TRUE(file) << std::hex << e.Code();
        EXPECT_EQ(ReadAll(file.get()), c.want);
        // Opening succeeds even for the stream with a hole; the error appears on the file when
        // reading gets there.
        EXPECT_EQ(file->ErrorCode(), c.error);
    }

    // A backup stream whose record is damaged reports the record's error.
    std::vector<uint8_t> body;
    Stream(body, 1, u"", big);
    Building a;
    const uint64_t start = a.Raw(RecordKind::File, std::string("entry"));
    // This record has to stay the last one, since the byte changed below is counted from the end
    // of the archive.
    a.Raw(BackupElement::BackupStream, body);
    std::string bytes = a.out.bytes;
    bytes[bytes.size() - 2] ^= 0x40;  // inside the CRC
    StringInput in(bytes);
    Header::Item item(u"f", u"f", 0, 0, start, 0, big.size(), 1, 0);
    Common::Error e;
    auto file = OpenStoredFile(&in, item, e);
    ASSERT_TRUE(file);
    ReadAll(file.get());
    EXPECT_EQ(file->ErrorCode(), Processor::Err::Corrupted);
}

namespace {

// A version 1.1 header record: its section carries no copies, so the
// depository follows pit starts to find older pits.
std::vector<uint8_t> OldHeader(uint32_t number, uint64_t pit_start) {
    std::vector<uint8_t> b;
    // Version 1.1 has the compression field but not the header position, so the body ends after
    // the compression.
    B::AppendLe32(b, 1);
    B::AppendLe32(b, 1);
    b.resize(b.size() + 48, 0);
    B::AppendLe32(b, number);
    B::AppendLe64(b, pit_start);
    B::AppendLe64(b, 5);
    String(b, u"");
    B::AppendLe32(b, PasswordCheck(u""));
    B::AppendLe32(b, 0);
    B::AppendLe32(b, 2);
    return b;
}

// One pit: a file record, then its section and trailer.
void OldPit(Building& a, uint32_t number, uint64_t pit_start) {
    a.Raw(RecordKind::File, std::string("f"));
    const uint64_t at = a.Raw(RecordKind::PitHeader, OldHeader(number, pit_start));
    // Four zero bytes are a root with a child count of 0, the smallest valid tree.
    a.Raw(RecordKind::ItemTree, std::vector<uint8_t>(4, 0));
    a.Raw(RecordKind::End, std::vector<uint8_t>());
    // Each pit ends with its own trailer. The next pit starts right behind it, so a correct pit
    // start is also the end of the older pit's trailer.
    a.Trailer(at);
}

}  // namespace

TEST(HostileArchive, PitStartsThatDoNotMoveBackStopTheSearch) {
    {
        // The newest pit cannot start behind its own section.
        Building a;
        OldPit(a, 0, 0);
        // Measures how long one such pit is, so that pit 1 can name a start about one pit length
        // beyond its real one, behind its own section.
        Building probe;
        OldPit(probe, 1, 0);
        OldPit(a, 1, a.out.bytes.size() + probe.out.bytes.size());
        StringInput in(a.out.bytes);
        Common::Error e;
        Depository depository(&in, e);
        EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
        EXPECT_FALSE(depository.HasPit());
    }
    {
        // Pit 1 names the end of pit 2 as its start: following it would
        // read pit 2's section again, and again.
        uint64_t guess = 0;
        std::string bytes;
        // Pit 1 must hold the final archive size, but storing a different number can change the
        // compressed length. The archive is rebuilt with the last size as the next guess until
        // both agree; if four rounds do not settle it, the assertion below fails.
        for (int round = 0; round < 4; ++round) {
            Building a;
            OldPit(a, 0, 0);
            OldPit(a, 1, guess);
            OldPit(a, 2, a.out.bytes.size());
            if (a.out.bytes.size() == guess) {
                bytes = a.out.bytes;
                break;
            }
            guess = a.out.bytes.size();
        }
        ASSERT_FALSE(bytes.empty());
        StringInput in(bytes);
        Common::Error e;
        Depository depository(&in, e);
        // The newest pit is sound, so the depository opens and counts three pits even though the
        // older two cannot be reached.
        ASSERT_TRUE(depository.HasPit()) << std::hex << e.Code();
        EXPECT_EQ(depository.PitCount(), 3u);
        EXPECT_TRUE(depository.GetPit(2, e));
        for (uint32_t number : {1u, 0u}) {
            EXPECT_FALSE(depository.GetPit(number, e));
            EXPECT_EQ(e.Code(), Err::PitNotFound);
            // The outer code says that the pit was not found, and the cause tells why. A pit
            // number that never existed, as at the end of this test, has no cause.
            EXPECT_EQ(e.GetCause().Code(), Processor::Err::Corrupted);
        }
    }
    // Pit starts that do move back are followed to the first pit.
    Building a;
    OldPit(a, 0, 0);
    // The size before pit 1 is written is exactly its true start, so the search lands on pit 0's
    // trailer.
    const uint64_t second = a.out.bytes.size();
    OldPit(a, 1, second);
    StringInput in(a.out.bytes);
    Common::Error e;
    Depository depository(&in, e);
    ASSERT_TRUE(depository.HasPit());
    ASSERT_TRUE(depository.GetPit(0, e)) << std::hex << e.Code();
    EXPECT_FALSE(depository.GetPit(5, e));
    EXPECT_EQ(e.Code(), Err::PitNotFound);
    EXPECT_FALSE(e.GetCause());
}

// Each variant differs from the good archive in one way. The single extra byte matters because the
// trailer is then no longer at the very end; the last four bytes alone are too few for a trailer.
TEST(HostileArchive, VerifierFindsEveryDamage) {
    Building a;
    OldPit(a, 0, 0);
    const uint64_t second = a.out.bytes.size();
    OldPit(a, 1, second);
    const std::string good = a.out.bytes;
    std::string flipped = good;
    flipped[5] ^= 0x10;  // the first record's CRC
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t error;
    } cases[] = {
        {"whole", good, 0},
        {"one byte more", good + "x", Processor::Err::Corrupted},
        {"cut short", good.substr(0, good.size() - 1), Processor::Err::Corrupted},
        {"record damaged", flipped, Processor::Err::Corrupted},
        {"four bytes", good.substr(good.size() - 4), Processor::Err::Corrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StringInput in(c.bytes);
        Verifier verifier(&in, nullptr);
        EXPECT_EQ(verifier.Run().Code(), c.error);
    }
    StringInput in(good);
    Verifier cancelled(&in, nullptr);
    // Cancelling before Run must still count, so the result is Cancelled although the archive is
    // whole.
    cancelled.Cancel();
    EXPECT_EQ(cancelled.Run().Code(), Processor::Err::Cancelled);
}

// Bytes without a trailer anywhere are no archive: no pits and no error,
// and asking for a pit says the archive holds none.
TEST(HostileArchive, NoTrailerMeansNoPits) {
    std::string noise(5000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 131 + 7) & 0xff);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {{"empty", ""}, {"shorter than a trailer", "12345678901"}, {"noise", noise}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StringInput in(c.bytes);
        // The error starts out set, so finding it empty afterwards proves that the constructor
        // cleared it.
        Common::Error e(COMMON_HERE, 1);
        Depository depository(&in, e);
        EXPECT_FALSE(e) << std::hex << e.Code();
        EXPECT_FALSE(depository.HasPit());
        EXPECT_EQ(depository.PitCount(), 0u);
        // With no pit there is no password to compare against, so any is accepted.
        EXPECT_TRUE(depository.CheckPassword(u"anything"));
        EXPECT_FALSE(depository.GetPit(0, e));
        // An archive without pits has its own code, different from the one for a missing pit
        // number in an archive that has some.
        EXPECT_EQ(e.Code(), Err::NoPit);
        // The null check comes first because building a string from a null pointer is undefined.
        ASSERT_NE(e.WideArgument("Path"), nullptr);
        EXPECT_EQ(std::u16string(e.WideArgument("Path")), u"");
    }
}
