// Copying one entry through the pipe: a backup on a worker thread, a
// restore on the caller's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "file/file_copy.h"
#include "file/tests/backup_test_util.h"

using namespace Processor;
using namespace filetest;

namespace {

// Fixture with two real folders under one temporary directory. tmp comes first because src and dst
// are built from it, and because members are destroyed in reverse order, so the directory objects
// go before the folders do. The source is a TrickyDir so that a test can make its reads break;
// some tests put another directory in place of target.
struct PipeCopy : ::testing::Test {
    TempDir tmp;
    std::string src = tmp / "src", dst = tmp / "dst";
    std::unique_ptr<TrickyDir> source;
    std::unique_ptr<posix_dir> target;

    void SetUp() override {
        ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
        source.reset(new TrickyDir(src));
        target.reset(new posix_dir(dst));
    }

    // The entry is looked up first, so a missing name returns the source's own error before any
    // copy starts. The identifier is taken from the iterator and owned here, which keeps it alive
    // for the whole copy_entry call.
    Common::Error Copy(const char16_t* name, const char16_t* as,
                       backup_callback* callback = nullptr, bool temporary = false,
                       bool* later = nullptr) {
        std::unique_ptr<i_dir::iterator> it(source->FindEntry(name));
        if (!it) return source->TakeError();
        std::unique_ptr<file_identifier> id(it->GetIdentifier());
        return copy_entry(source.get(), id.get(), target.get(), as, temporary, later, callback, 0);
    }
};

TEST_F(PipeCopy, FileWithItsModeAndTimes) {
    std::string data = Pattern(1 << 20, 31);
    WriteFile(src + "/f", data);
    ASSERT_EQ(::chmod((src + "/f").c_str(), 0604), 0);
    // The second element is the modification time, given in microseconds: 250000 here must come
    // back as 250000000 nanoseconds.
    struct timeval times[2] = {{1000000000, 0}, {1234567890, 250000}};
    ASSERT_EQ(::utimes((src + "/f").c_str(), times), 0);
    TestCallback progress;
    ASSERT_FALSE(Copy(u"f", u"g", &progress));
    EXPECT_TRUE(ReadFile(dst + "/g") == data);
    struct stat st;
    ASSERT_EQ(::stat((dst + "/g").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
    // Each byte is counted once, by the restore side.
    EXPECT_EQ(progress.last.load(), data.size());
    // 1048576 bytes / 16384 gives exactly 64 reports. The data size is a multiple of 16384, so no
    // partial block blurs the count.
    EXPECT_EQ(progress.reports.load(), int(data.size() / 16384));
}

TEST_F(PipeCopy, EmptyFileLinkFifoAndFolder) {
    WriteFile(src + "/empty", "");
    struct timeval times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(::utimes((src + "/empty").c_str(), times), 0);
    ASSERT_EQ(::symlink("../somewhere", (src + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0600), 0);
    // mkfifo applies the process umask, and a umask of 022 would turn 0620 into 0600. chmod is not
    // masked, so the mode to compare against is exact.
    ASSERT_EQ(::chmod((src + "/fifo").c_str(), 0620), 0);
    ASSERT_EQ(::mkdir((src + "/folder").c_str(), 0710), 0);
    // The failure message prints the first four characters of the name; "link" and "fifo", the
    // shortest names, have just four, so the range stays inside each string.
    for (const char16_t* name : {u"empty", u"link", u"fifo", u"folder"})
        ASSERT_FALSE(Copy(name, name)) << std::string(name, name + 4);
    struct stat st;
    ASSERT_EQ(::stat((dst + "/empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    char text[32] = {};
    // readlink returns the length, 12 for "../somewhere", and adds no terminator; the zeroed
    // buffer supplies the one the string comparison needs.
    ASSERT_EQ(::readlink((dst + "/link").c_str(), text, sizeof text), 12);
    EXPECT_STREQ(text, "../somewhere");
    ASSERT_EQ(::lstat((dst + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0620u);
    ASSERT_EQ(::stat((dst + "/folder").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0710u);
}

// The target cannot be made at once: the restore's error comes back, not
// the pipe's.
TEST_F(PipeCopy, RestoreThatFailsAtOnce) {
    WriteFile(src + "/f", Pattern(300000, 32));
    Common::Error e = Copy(u"f", u"missing-folder/f");
    EXPECT_EQ(e.Code(), Err::CreateError);  // not one entry of the target
    // A posix_dir can be constructed on a path that does not exist; the error shows only when the
    // copy tries to use it.
    target.reset(new posix_dir(tmp / "nonexistent"));
    e = Copy(u"f", u"f");
    EXPECT_EQ(e.Code(), Err::NotFound);
}

// A source that breaks in the middle: the source's error comes back, and no
// truncated copy is left, neither in place of an existing target nor as a
// new file.
TEST_F(PipeCopy, SourceThatBreaksInTheMiddle) {
    std::string data = Pattern(500000, 33);
    WriteFile(src + "/f", data);
    WriteFile(dst + "/kept", "the good old copy");
    // The break comes after 200000 of 500000 bytes, so part of the data has already been read. The
    // setting stays in force for both copies below.
    source->break_after = 200000;
    // With temporary set, the copy is built under another name, and "kept" would be replaced only
    // after a complete restore.
    EXPECT_EQ(Copy(u"f", u"kept", nullptr, true).Code(), Err::ReadError);
    EXPECT_EQ(ReadFile(dst + "/kept"), "the good old copy");
    // Without temporary the restore writes straight to "new", so the partial file itself has to be
    // removed.
    EXPECT_EQ(Copy(u"f", u"new").Code(), Err::ReadError);
    EXPECT_FALSE(Exists(dst + "/new"));
    std::unique_ptr<i_dir::iterator> it(target->Iterate());
    int entries = 0;
    for (; it->Succeeded(); it->Next()) ++entries;
    // Only "kept" may remain. Counting entries also catches a leftover temporary, whose name the
    // test cannot know.
    EXPECT_EQ(entries, 1);
}

TEST_F(PipeCopy, CancellingStopsBothSides) {
    WriteFile(src + "/big", Pattern(4 << 20, 34));
    TestCallback cancel;
    // At the 16384 bytes per report seen in the first test, 4 MiB would bring 256 reports, so a
    // limit of 10 is met long before the end.
    cancel.cancel_after = 10;
    EXPECT_EQ(Copy(u"big", u"big", &cancel).Code(), Err::Cancelled);
    EXPECT_FALSE(Exists(dst + "/big"));
}

TEST_F(PipeCopy, BusyTargetIsHandedToTheDirectory) {
    WriteFile(src + "/f", "fresh");
    WriteFile(dst + "/busy", "in use");
    // target takes ownership below; the raw pointer stays valid as long as target does and is
    // needed to read later_temporary after the copy.
    auto* tricky = new TrickyDir(dst);
    tricky->busy = u"busy";
    tricky->accept_later = true;
    target.reset(tricky);
    bool later = false;
    ASSERT_FALSE(Copy(u"f", u"busy", nullptr, true, &later));
    EXPECT_TRUE(later);
    EXPECT_EQ(ReadFile(dst + "/busy"), "in use");
    std::string temporary(tricky->later_temporary.begin(), tricky->later_temporary.end());
    EXPECT_EQ(ReadFile(dst + "/" + temporary), "fresh");
}

TEST_F(PipeCopy, ManyCopiesInARow) {
    // Each copy starts and joins its own worker; none may hang.
    WriteFile(src + "/f", Pattern(20000, 35));
    for (int i = 0; i < 50; ++i) {
        // Two letters keep all 50 names distinct: i = 0 gives "caa", i = 27 gives "cbb" and i = 49
        // gives "cxb".
        std::u16string name = u"c" + std::u16string(1, char16_t(u'a' + i % 26)) +
                              std::u16string(1, char16_t(u'a' + i / 26));
        ASSERT_FALSE(
            copy_entry_plain(source.get(), nullptr, target.get(), name.c_str(), nullptr, 0))
            << i;
    }
}

}  // namespace
