// Profiling checkpoints and their collectors.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "fdisk/ver2/profile.h"
#include "file/file_object.h"

namespace Fdisk::Profile {
namespace {

// One file text for all positions of a test, as __FILE__ is for one source.
const char* const kFile = "contiguous_disk.cpp";

// Collector records live in process-wide instances and outlast a test. Resetting on both sides
// lets the exact counts below start from nothing and leaves no records to tests that run later.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }
};

TEST_F(ProfileTest, OnePositionGivesOneRecordWithTheSumOfTicks) {
    // The checkpoint is the loop's whole body, so it opens and closes once per turn: two closes at
    // one position, hence one record with count 2.
    for (int i = 0; i < 2; ++i) CheckPoint cp(kFile, 54, "IoOp");
    auto records = StandardCollector::Instance().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].count, 2u);
    EXPECT_EQ(records[0].line, 54);
    // A measured time differs from run to run, so a known 1000 ticks is added by hand. The sum can
    // then only be checked from below, while the count is exact: 2 + 1 = 3.
    StandardCollector::Instance().Add(kFile, 54, "IoOp", 1000);
    EXPECT_GE(StandardCollector::Instance().Records()[0].ticks, 1000u);
    EXPECT_EQ(StandardCollector::Instance().Records()[0].count, 3u);
}

TEST_F(ProfileTest, StandardTextIsOrderedByCostAndKeepsAddingByKey) {
    auto& c = StandardCollector::Instance();
    c.Add(kFile, 10, "Cheap", 2'000'000'000);
    c.Add(kFile, 20, "Dear", 9'000'000'000);
    c.Add(kFile, 20, "Dear", 1'000'000'000);
    // Text goes by total ticks: Dear has 9 + 1 = 10 giga ticks over 2 calls, an average of 5, and
    // comes before Cheap with 2, although Cheap was added first.
    EXPECT_EQ(c.Text(),
              "\nfunction: Dear\nfile: contiguous_disk.cpp\nline: 20\ncount: 2\n"
              "giga ticks: 10.000000\navg. giga ticks: 5.000000\n"
              "\nfunction: Cheap\nfile: contiguous_disk.cpp\nline: 10\ncount: 1\n"
              "giga ticks: 2.000000\navg. giga ticks: 2.000000\n");
    // Printing did not disturb the key order that adding searches.
    c.Add(kFile, 10, "Cheap", 1);
    auto records = c.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].line, 10);
    EXPECT_EQ(records[0].count, 2u);
}

TEST_F(ProfileTest, HistogramRunsShareOneHeaderWithValuesAscending) {
    auto& h = HistogramCollector::Instance();
    { HistogramCheckPoint cp(kFile, 55, "IoOp", 8); }
    { HistogramCheckPoint cp(kFile, 55, "IoOp", 1); }
    // 2^32 needs more than 32 bits. Cut to 32 it would become 0, and the text checked below would
    // not show 4294967296.
    h.Add(kFile, 55, "IoOp", uint64_t(1) << 32, 3'000'000'000);
    auto records = h.Records();
    // The value belongs to the key: one position with three values gives three records, sorted by
    // value although 8 was closed before 1.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].value, 1u);
    EXPECT_EQ(records[1].value, 8u);
    const std::string text = h.Text();
    EXPECT_EQ(text.find("\nfunction: IoOp\nfile: contiguous_disk.cpp\nline: 55\n"), 0u);
    // The search starts at 1 to step over the header already found at 0.
    EXPECT_EQ(text.find("\nfunction:", 1), std::string::npos) << "one header for the run";
    EXPECT_LT(text.find("value = 1,"), text.find("value = 8,"));
    EXPECT_NE(text.find("value = 4294967296, count = 1, giga ticks = 3.000000, avg. giga ticks = "
                        "3.000000\n"),
              std::string::npos);
}

TEST_F(ProfileTest, PrintAllOfEmptyCollectorsPrintsOnlyTheirHeaders) {
    std::ostringstream out;
    PrintAll(out);
    // PrintAll puts the empty line before a header and WriteAll puts it after, so the two texts
    // are checked separately. Numbering starts at 1 in both.
    EXPECT_EQ(out.str(),
              "\nCOLLECTOR 1, DESCRIPTION: STANDARD COLLECTOR\n"
              "\nCOLLECTOR 2, DESCRIPTION: HISTOGRAM COLLECTOR\n");
    struct Sink : TextSink {
        std::string text;
        void TransferExact(const void* b, size_t n) override {
            text.append(static_cast<const char*>(b), n);
        }
    } sink;
    WriteAll(sink);
    EXPECT_EQ(sink.text,
              "COLLECTOR 1, DESCRIPTION: STANDARD COLLECTOR\n\n"
              "COLLECTOR 2, DESCRIPTION: HISTOGRAM COLLECTOR\n\n");
}

TEST_F(ProfileTest, WriteAllGoesToAWritableFile) {
    struct Capture final : o_file {
        std::string text;
        bool full = false;
        // A full file reports 0 bytes through count and returns normally, so the caller learns of
        // the short write from count alone.
        void Write(const void* b, uint32_t n, uint32_t& count) override {
            count = full ? 0 : n;
            if (!full) text.append(static_cast<const char*>(b), n);
        }
    } file;
    StandardCollector::Instance().Add(kFile, 7, "Refresh", 5'000'000'000);
    WriteAll(file);
    // The header ends in an empty line and a record begins with a line break, which makes three
    // breaks in a row.
    EXPECT_EQ(
        file.text.find("COLLECTOR 1, DESCRIPTION: STANDARD COLLECTOR\n\n\nfunction: Refresh\n"),
        0u);
    EXPECT_NE(file.text.find("giga ticks: 5.000000\n"), std::string::npos);
    EXPECT_FALSE(file.Failed());
    file.full = true;  // a short write is kept in the file, not thrown
    WriteAll(file);
    EXPECT_TRUE(file.Failed());
}

struct Extra : CollectorContainer<StandardRecord> {
    void Print(std::ostream&) override {}
    void Write(TextSink&) override {}
};

// The two standing collectors take two of the eight places, so six extras fit: extra[5] is number
// 2 + 6 = 8 and extra[6] finds no place.
TEST_F(ProfileTest, RegistryHoldsAtMostEight) {
    std::vector<std::unique_ptr<Extra>> extra;
    for (int i = 0; i < 7; ++i) extra.push_back(std::make_unique<Extra>());
    EXPECT_TRUE(extra[5]->Registered());   // the 8th collector
    EXPECT_FALSE(extra[6]->Registered());  // the 9th
    extra.clear();
    std::ostringstream out;
    PrintAll(out);
    EXPECT_EQ(out.str().find("COLLECTOR 3"), std::string::npos) << "destroyed ones leave";
}

// Checkpoints close on I/O threads: no count may be lost.
TEST_F(ProfileTest, CheckpointsFromManyThreadsAreAllCounted) {
    constexpr int kThreads = 8, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                CheckPoint cp(kFile, 100 + (i % 7), "Refresh");
                HistogramCheckPoint h(kFile, 200, "IoOp", uint64_t(t));
            }
        });
    // Joining comes before reading: the checkpoints are locals of the loops, so they have closed
    // once the threads have ended.
    for (auto& th : threads) th.join();
    uint64_t standard = 0, histogram = 0;
    for (auto& r : StandardCollector::Instance().Records()) standard += r.count;
    for (auto& r : HistogramCollector::Instance().Records()) histogram += r.count;
    EXPECT_EQ(standard, uint64_t(kThreads) * kEach);
    EXPECT_EQ(histogram, uint64_t(kThreads) * kEach);
    EXPECT_EQ(StandardCollector::Instance().Records().size(), 7u);
    EXPECT_EQ(HistogramCollector::Instance().Records().size(), size_t(kThreads));
}

}  // namespace
}  // namespace Fdisk::Profile
