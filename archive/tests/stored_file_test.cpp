/*
 * Builds small archives in memory and checks that OpenStoredFile finds the one data record
 * belonging to an item. Building writes records one by one and returns the offset of each, which
 * the test puts into a Header::Item as the place where its entry starts. The opened file is then
 * read to its end and compared with the bytes written, or the error code is checked.
 */
#include <gtest/gtest.h>

#include "archive/stored_file.h"
#include "archive/tests/archive_test_util.h"
#include "processor/errors_runtime.h"

using namespace Archive;
using ArchiveTest::StringInput;
using ArchiveTest::StringOutput;

namespace {

// Declaration order matters: file points to out and pool, and writer to file and pool, so each
// must outlive what follows it.
struct Building {
    StringOutput out;
    BufferUsurerImpl pool;
    UsurerFileWriter file{&out, &pool};
    WriterImpl writer{&file, &pool, 6};

    // The offset is out's size before the record opens, so it is right only if the record before
    // was finished.
    uint64_t Raw(uint8_t kind, const std::string& body) {
        const uint64_t at = out.bytes.size();
        std::unique_ptr<FileWriter> rec;
        EXPECT_FALSE(writer.OpenRecord(rec, kind));
        // A body of 300000 bytes goes out as six blocks; an empty one hands over none.
        for (size_t done = 0; done < body.size(); done += 50000) {
            size_t n = std::min<size_t>(50000, body.size() - done);
            auto block = rec->GetBuffer(int64_t(n));
            memcpy(block->data, body.data() + done, n);
            rec->PutBuffer(std::move(block));
        }
        EXPECT_FALSE(rec->Finish());
        return at;
    }
};

// Stops at an empty read or an error alike, so the caller checks Succeeded() afterwards.
std::string ReadAll(i_file* f) {
    std::string s;
    char buf[5000];
    uint32_t n = 0;
    do {
        f->Read(buf, sizeof buf, n);
        s.append(buf, n);
    } while (n && f->Succeeded());
    return s;
}

}  // namespace

TEST(StoredFile, OpensTheMainDataOfOneEntry) {
    // The pattern repeats every 1792 bytes, of which 50000 is no multiple, so blocks in the wrong
    // order would show.
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 / 7);
    Building a;
    // The entry before has a kind-4 record too, so a search from the archive's start would return
    // the wrong bytes.
    a.Raw(RecordKind::File, "other");
    a.Raw(4, "not this one");
    const uint64_t start = a.Raw(RecordKind::File, "mine");
    a.Raw(1, std::string(4, '\x20'));
    a.Raw(4, data);
    a.Raw(5, std::string(16, '\0'));
    const uint64_t end = a.Raw(RecordKind::File, "next");

    // The failing starts lie one byte inside the file record and far past the archive's end.
    struct Case {
        uint64_t start, stored;
        uint32_t error;
    } cases[] = {
        {start, end - start, 0},  // bounded range
        {start, 0, 0},            // unbounded
        {start + 1, 0, Processor::Err::Corrupted},
        {end + 100000, 0, Processor::Err::Corrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        StringInput in(a.out.bytes);
        Header::Item item(u"f", u"f", 0, 0, c.start, 0, data.size(), 1, 0);
        item.SetStoredLength(c.stored);
        Common::Error e;
        auto file = OpenStoredFile(&in, item, e);
        if (c.error) {
            EXPECT_FALSE(file);
            EXPECT_EQ(e.Code(), c.error);
            continue;
        }
        ASSERT_TRUE(file) << std::hex << e.Code();
        EXPECT_EQ(ReadAll(file.get()), data);
        EXPECT_TRUE(file->Succeeded());
    }
    // An entry without data ends at the next file record: end of data.
    Header::Item none(u"g", u"g", 0, 0, 0, 0, 0, 1, 0);
    Building b;
    b.Raw(RecordKind::File, "empty");
    b.Raw(5, "t");
    b.Raw(RecordKind::File, "next");
    StringInput in2(b.out.bytes);
    Common::Error e;
    EXPECT_FALSE(OpenStoredFile(&in2, none, e));
    EXPECT_EQ(e.Code(), Processor::Err::EndOfFile);
}
