// A record cut off inside its CRC-32 is never read as whole, whatever the
// size of the reads: also not when the last read takes exactly the rest of
// the payload.
#include <gtest/gtest.h>

#include "archive/record_reader.h"
#include "archive/tests/archive_test_util.h"
#include "archive/writer_async.h"
#include "processor/errors_runtime.h"

using namespace Archive;
using ArchiveTest::StringInput;
using ArchiveTest::StringOutput;

TEST(RecordCut, CutInsideTheChecksumIsAnErrorForEveryReadSize) {
    for (size_t payload : {100u, 1024u, 3000u, 70000u}) {
        std::string bytes(payload, '\0');
        for (size_t i = 0; i < payload; ++i) bytes[i] = char('a' + (i * 7) % 26);
        StringOutput out;
        {
            auto writer = CreateWriter(&out, 6, 2);
            std::unique_ptr<FileWriter> record;
            ASSERT_FALSE(writer->OpenRecord(record, 4));
            record->PutBuffer(file_backup_stream::Wrap(bytes.data(), uint32_t(bytes.size())));
            // The record is released before the writer finishes, so its CRC is already part of the
            // output that gets cut below.
            record.reset();
            ASSERT_FALSE(writer->Finish());
        }
        // The archive holds one record and its CRC is the last four bytes, so these cuts remove
        // one byte up to the whole CRC and leave the deflate data complete.
        for (size_t cut = 1; cut <= 4; ++cut) {
            // A read of payload bytes ends exactly at the data's end, while payload + 1 asks
            // beyond it. Reads of 1000 also end exactly there for 3000, on the third read.
            for (uint32_t read_size : {uint32_t(payload), uint32_t(payload + 1), 1000u, 65536u}) {
                SCOPED_TRACE(testing::Message()
                             << payload << " cut " << cut << " reads " << read_size);
                StringInput in(out.bytes.substr(0, out.bytes.size() - cut));
                CachedFile cache(&in);
                ReaderImpl2 reader(&cache, 0, 0);
                uint8_t kind = 0;
                FileReader2* record = reader.OpenNextRecord(kind);
                ASSERT_TRUE(record);
                std::vector<char> buffer(read_size);
                uint32_t n = 0;
                // One successful read proves nothing about the CRC, so reading goes on until a
                // read fails or gives no bytes.
                do record->Read(buffer.data(), read_size, n);
                while (n && record->Succeeded());
                EXPECT_EQ(record->ErrorCode(), Processor::Err::EndOfFile);
            }
        }
    }
}
