// Copy progress, the short-transfer test, the file-times record, path
// existence and the copy of file identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "file/file_identifier.h"
#include "file/memory_file.h"
#include "processor/file/support.h"
#include "processor/file/tests/holder_test_util.h"

using namespace Processor;
using namespace holdertest;

namespace {

// Keeps a copy of each report, so a test can check afterwards how many arrived and what they held.
class RecordingSink : public Progress {
    PROCESSOR_IMPLEMENTS(Progress)
public:
    bool SetProgress(const SimpleProgress& p) override {
        reports.push_back(p);
        return true;
    }
    std::vector<SimpleProgress> reports;
};

TEST(CopyProgress, Percentages) {
    constexpr uint64_t GiB = uint64_t(1) << 30;
    // Total, then the amounts added, then the expected count, flags and percentage. With a total
    // of 0, the 100 and 200 added leave the count at 0. In the last case 999 * 100 / 1000 is 99.9,
    // which must come out as 99, and the product of bytes and 100 needs more than 32 bits.
    struct Case {
        const char* what;
        uint64_t total;
        std::vector<uint64_t> adds;
        uint64_t done;
        uint32_t flags;
        uint32_t percent;
    } cases[] = {
        {"unknown total counts nothing", 0, {100, 200}, 0, 0x1, 0},
        {"3 of 4 GiB", 4 * GiB, {GiB, 2 * GiB}, 3 * GiB, 0x43, 75},
        {"nothing done yet", 10, {}, 0, 0x43, 0},
        {"all done", 7, {7}, 7, 0x43, 100},
        {"beyond 2^32 percent products", 1000 * GiB, {999 * GiB}, 999 * GiB, 0x43, 99},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        CopyProgress progress(&sink);
        progress.SetTotal(c.total);
        for (uint64_t n : c.adds) progress.Add(n);
        progress.Report();
        EXPECT_EQ(progress.Done(), c.done) << c.what;
        // Exactly one report also shows that SetTotal and Add send nothing by themselves. The
        // assertion has to stop the test here, because the next lines index the first report.
        ASSERT_EQ(sink.reports.size(), 1u) << c.what;
        EXPECT_EQ(sink.reports[0].flags, c.flags) << c.what;
        // Without this flag the percentage carries no meaning, so the unknown total is not
        // compared.
        if (c.flags & SimpleProgress::kPercentage) {
            EXPECT_EQ(sink.reports[0].percentage, c.percent) << c.what;
        }
    }
}

TEST(CopyProgress, ItemTextAndNoSink) {
    RecordingSink sink;
    CopyProgress progress(&sink);
    progress.ReportItem(u"photo.jpg");
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(N(sink.reports[0].second), "photo.jpg");
    // Equality, not a bit test: an item report must carry the text flag and no other.
    EXPECT_EQ(sink.reports[0].flags, uint32_t(SimpleProgress::kText));

    // A null sink turns reports into no-ops, but the counting goes on.
    CopyProgress silent(nullptr);
    silent.SetTotal(10);
    silent.Add(5);
    silent.ReportItem(u"x");
    EXPECT_EQ(silent.Done(), 5u);
}

TEST(IsIoError, OnlyTheShortTransferNumber) {
    Own<rio_file> file(create_memory_file());
    EXPECT_FALSE(IsIoError(file.get()));
    file->RecordError(COMMON_HERE, Err::EndOfFile);
    EXPECT_TRUE(IsIoError(file.get()));
    // Cleared so that the next answer depends on the second error alone.
    file->ResetError();
    file->RecordError(COMMON_HERE, Err::DiskFull);
    EXPECT_FALSE(IsIoError(file.get()));
    EXPECT_FALSE(IsIoError(nullptr));
}

TEST(FileTimesRecord, StartsWithItsTagAndNoTimes) {
    FileTimesRecord r;
    unsigned char tag[4];
    // The tag is compared as bytes in memory, so the check covers its byte order and not just its
    // numeric value.
    std::memcpy(tag, &r.tag, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tag), 4), "SFTM");
    EXPECT_EQ(r.modification_time, 0);
    EXPECT_EQ(r.creation_time, 0);
    EXPECT_EQ(r.access_time, 0);
}

TEST(PathExists, Cases) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    MakeFolder(tmp / "sub");
    filetest::WriteFile(tmp / "sub/file", "");
    // Files and folders both count as existing. A missing last component and a missing parent must
    // both answer false, without an error.
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {tmp / "sub/file", true},
        {tmp / "sub", true},
        {tmp / "sub/missing", false},
        {tmp / "missing/file", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathExists(String(U(c.path).c_str())), c.exists) << c.path;
}

TEST(FileIdentifierCopy, IsIndependentOfTheSource) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    filetest::WriteFile(tmp / "x", "");
    filetest::WriteFile(tmp / "y", "");
    Own<posix_dir> dir(new posix_dir(tmp.path()));
    FileIdentifier source = FileIdentifier::FromName(static_cast<i_dir*>(dir.get()), u"x");
    FileIdentifier copy(source);
    // Giving the source a new value and then destroying the folder object leaves the copy nothing
    // to borrow from: it must still say x while the source says y.
    source = FileIdentifier::FromName(static_cast<i_dir*>(dir.get()), u"y");
    dir.reset();
    EXPECT_EQ(N(copy.GetName()), "x");
    EXPECT_EQ(N(source.GetName()), "y");
}

}  // namespace
