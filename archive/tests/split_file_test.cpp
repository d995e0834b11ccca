// Split files (items carried over in the split state) are written as
// numbered chunks of at most 128 KiB: each chunk an item under the file
// with its own file record, a kind-1 record of 0 and a kind-4 record of
// its bytes. The chunk bytes, put back together and unframed, are the
// file's elements as the file layer writes them.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "archive/backuper.h"
#include "archive/essence.h"
#include "archive/pit.h"
#include "archive/record_reader.h"
#include "archive/tests/restore_test_util.h"
#include "file/file_backup.h"
#include "file/posix_dir.h"
#include "processor/byte_order.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"

using namespace Archive;
namespace B = Processor::Bytes;

namespace {

struct Record {
    uint8_t kind;
    std::string bytes;
};

// The records from offset on, until the header section (kind 101).
std::vector<Record> RecordsFrom(ri_file* file, uint64_t offset) {
    CachedFile cache(file);
    ReaderImpl2 reader(&cache, offset, 0);
    std::vector<Record> out;
    uint8_t kind = 0;
    while (FileReader2* rec = reader.OpenNextRecord(kind)) {
        if (kind == RecordKind::PitHeader) break;
        Record r{kind, {}};
        char buf[8192];
        uint32_t n = 0;
        do {
            rec->Read(buf, sizeof buf, n);
            r.bytes.append(buf, n);
        } while (n && rec->Succeeded());
        EXPECT_TRUE(rec->Succeeded());
        out.push_back(std::move(r));
    }
    return out;
}

// The file record's name.
std::u16string RecordName(const std::string& body) {
    const uint32_t units = B::GetLe32(reinterpret_cast<const uint8_t*>(body.data()));
    std::u16string name;
    for (uint32_t i = 0; i < units; ++i)
        name += char16_t(B::GetLe16(reinterpret_cast<const uint8_t*>(body.data()) + 4 + 2 * i));
    return name;
}

// Kind byte, [u32 length][bytes] blocks, two u32 zeros: element by element.
std::map<uint8_t, std::string> Unframe(const std::string& s) {
    std::map<uint8_t, std::string> out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t at = 0;
    while (at < s.size()) {
        const uint8_t kind = p[at++];
        std::string& element = out[kind];
        for (;;) {
            EXPECT_LE(at + 4, s.size());
            if (at + 4 > s.size()) return out;
            const uint32_t n = B::GetLe32(p + at);
            at += 4;
            if (n == 0) break;
            element.append(s, at, n);
            at += n;
        }
        EXPECT_EQ(B::GetLe32(p + at), 0u) << "a second zero closes the element";
        at += 4;
    }
    return out;
}

class SplitFile : public testing::TestWithParam<size_t> {};

TEST_P(SplitFile, ChunksHoldTheFileElementsInPiecesOf128KiB) {
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    std::filesystem::create_directory(source);
    const std::string contents = TestSupport::RandomBytes(GetParam(), uint32_t(GetParam()));
    std::ofstream(source + "/big", std::ios::binary) << contents;
    std::ofstream(source + "/plain", std::ios::binary) << "plain data";

    posix_dir folder(dir.Path());
    posix_dir src(source);
    RestoreTest::WriteSplitStateArchive(folder, src, contents.size(), 0x1234);
    if (HasFatalFailure()) return;

    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    Common::Error e;
    std::unique_ptr<Essence> essence = CreateEssence(file.get(), &e);
    ASSERT_TRUE(essence) << std::hex << e.Code();
    EXPECT_FALSE(essence->CreateVerifier(nullptr)->Run());
    Pit* pit = nullptr;
    ASSERT_FALSE(essence->GetPit(0, pit));
    Header::Item* big = nullptr;
    for (const auto& c : static_cast<PitImpl*>(pit)->Root().Children())
        if (c->name == u"big") big = c.get();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->state, ItemState::Split);
    ASSERT_FALSE(big->Children().empty());

    // The records: the split file's own file record, then per chunk a file
    // record, a kind-1 record of four zero bytes and the chunk's bytes.
    const std::vector<Record> records = RecordsFrom(file.get(), big->data_start);
    ASSERT_GE(records.size(), 1 + 3 * big->Children().size());
    EXPECT_EQ(records[0].kind, RecordKind::File);
    EXPECT_EQ(RecordName(records[0].bytes), u"big");
    EXPECT_EQ(uint8_t(records[0].bytes[4 + 2 * 3]), 2u) << "entry kind of a split file";
    std::string joined;
    for (size_t k = 0; k < big->Children().size(); ++k) {
        const Header::Item& chunk = *big->Children()[k];
        char name[24];
        std::snprintf(name, sizeof name, "%08u", unsigned(k + 1));
        EXPECT_EQ(chunk.name, std::u16string(name, name + 8));
        EXPECT_EQ(chunk.display_name, u"big");
        EXPECT_EQ(chunk.state, ItemState::New);
        EXPECT_EQ(chunk.file_type, 0u);
        EXPECT_EQ(chunk.reserved, 0x1234u);
        EXPECT_EQ(chunk.modification_time, big->modification_time);
        EXPECT_EQ(chunk.data_start, 0u);
        const Record& head = records[1 + 3 * k];
        const Record& zero = records[2 + 3 * k];
        const Record& data = records[3 + 3 * k];
        EXPECT_EQ(head.kind, RecordKind::File);
        EXPECT_EQ(RecordName(head.bytes), chunk.name);
        EXPECT_EQ(zero.kind, BackupElement::Attributes);
        EXPECT_EQ(zero.bytes, std::string(4, '\0'));
        ASSERT_EQ(data.kind, BackupElement::Data);
        EXPECT_EQ(chunk.size, data.bytes.size());
        if (k + 1 < big->Children().size()) {
            EXPECT_EQ(data.bytes.size(), 131072u);
        }
        EXPECT_LE(data.bytes.size(), 131072u);
        EXPECT_EQ(chunk.identity_checksum,
                  uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.bytes.data()),
                                 uInt(data.bytes.size()))));
        joined += data.bytes;
    }
    // Every chunk is full but the last, so the count follows from the total.
    EXPECT_EQ(big->Children().size(), (joined.size() + 131071) / 131072);
    const auto elements = Unframe(joined);
    ASSERT_TRUE(elements.count(BackupElement::Data));
    EXPECT_TRUE(elements.at(BackupElement::Data) == contents) << "the file's bytes";
    EXPECT_TRUE(elements.count(BackupElement::Attributes));

    // The unsplit neighbour is an ordinary item.
    std::unique_ptr<i_dir> top(pit->OpenContents());
    std::unique_ptr<si_file> plain(top->OpenFile(u"plain", false));
    ASSERT_TRUE(plain);
    char buf[32] = {};
    uint32_t n = 0;
    plain->Read(buf, sizeof buf, n);
    EXPECT_EQ(std::string(buf, n), "plain data");
}

// Empty, under one chunk, and across several chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, SplitFile, testing::Values(0, 1000, 300000, 3 * 131072));

}  // namespace
