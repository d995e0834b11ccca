// Local files: one system call per operation, errno mapped to the layer's
// numbers, record locks seen by other processes, times and ioctls.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "file/control_codes.h"
#include "file/native_name.h"
#include "file/posix_dir.h"
#include "file/tests/test_util.h"

using namespace Processor;
using filetest::Own;
using filetest::TempDir;

namespace {

// Drives local files through the stream interface and checks the outcome from outside it, with
// stat, plain reads of the file, a Python process and a forked child. Tests on the fixture work in
// a temporary folder of their own, where Create hands out an open file. Errors stick to the
// stream: a failed file refuses transfers until TakeError clears it, so a test that goes on after
// an expected failure takes the error first. Times, preload hints, ioctls, range copies and owner
// changes travel as messages through Control, and some of these carry their results back in their
// own fields.
struct Fixture : ::testing::Test {
    TempDir tmp;
    // Stays below tmp: members are built in order of declaration, so the folder must exist before
    // its path is read, and dir is destroyed before the folder is.
    posix_dir dir{tmp.path()};

    // Leaves the position just after the data, so a test that reads or overwrites from the start
    // has to seek to 0 first.
    Own<rio_file> Create(const char16_t* name, const std::string& data = "") {
        Own<rio_file> f(dir.CreateFile(name, false, nullptr));
        EXPECT_TRUE(f) << dir.ErrorCode();
        if (f && !data.empty()) o_file::WriteExact(f.get(), data.data(), uint32_t(data.size()));
        return f;
    }
};

using PosixFile = Fixture;

TEST_F(PosixFile, ReadAtEndIsNoErrorButReadExactIsEndOfFile) {
    Own<rio_file> f = Create(u"a", "hello");
    f->SeekSet(0);
    // The buffer is larger than the 5 bytes stored, so the first Read comes back short and the
    // second starts at the end of the file.
    char buffer[16];
    uint32_t count = 0;
    f->Read(buffer, sizeof buffer, count);
    EXPECT_EQ(count, 5u);
    f->Read(buffer, sizeof buffer, count);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(f->Succeeded());
    i_file::ReadExact(f.get(), buffer, 1);
    EXPECT_EQ(f->ErrorCode(), Err::EndOfFile);
}

TEST_F(PosixFile, FailedStreamLeavesTheFileAlone) {
    Own<rio_file> f = Create(u"a", "hello");
    f->RecordError(COMMON_HERE, Err::ReadError);
    // Starts non-zero so that the check for 0 shows Write setting the count even when it refuses
    // to work.
    uint32_t count = 7;
    // This seek happens on the failed stream and still counts: Create left the position at 5, yet
    // the later write gives "XXllo" and not "helloXX".
    f->SeekSet(0);
    f->Write("XX", 2, count);
    EXPECT_EQ(count, 0u);
    f->SetSize(1);
    EXPECT_EQ(filetest::ReadFile(tmp / "a"), "hello");
    f->TakeError();
    f->Write("XX", 2, count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(filetest::ReadFile(tmp / "a"), "XXllo");
}

TEST_F(PosixFile, SeekSizeAndExtension) {
    Own<rio_file> f = Create(u"a", "0123456789");
    EXPECT_EQ(f->SeekEnd(0), 10);
    EXPECT_EQ(f->GetSize(), 10);
    // Seeking past the end moves only the position. The size changes with the write: one byte at
    // offset 20 makes 21 bytes, and the gap from 10 to 19 reads as zeros.
    EXPECT_EQ(f->SeekSet(20), 20);
    o_file::WriteExact(f.get(), "Z", 1);
    EXPECT_EQ(f->GetSize(), 21);
    std::string content = filetest::ReadFile(tmp / "a");
    EXPECT_EQ(content.substr(10, 10), std::string(10, '\0'));
    f->SetSize(4);
    EXPECT_EQ(filetest::ReadFile(tmp / "a"), "0123");
    // Growing after the cut must give zeros, not bring back the old "45".
    f->SetSize(6);
    // The length is passed because a bare literal would end at its first zero byte and compare as
    // 4 characters.
    EXPECT_EQ(filetest::ReadFile(tmp / "a"), std::string("0123\0\0", 6));
    EXPECT_TRUE(f->Succeeded());
}

TEST_F(PosixFile, BeyondFourGigabytesIsOrdinary) {
    Own<rio_file> f = Create(u"big");
    // 5368709123, which needs more than 32 bits; cut to 32 bits it would be 1073741827 and the
    // comparisons below would fail. The cast comes before the shift because 5 << 30 does not fit
    // an int.
    const int64_t far = (int64_t(5) << 30) + 3;
    EXPECT_EQ(f->SeekSet(far), far);
    o_file::WriteExact(f.get(), "q", 1);
    EXPECT_EQ(f->GetSize(), far + 1);
    f->SeekSet(far);
    char c = 0;
    i_file::ReadExact(f.get(), &c, 1);
    EXPECT_EQ(c, 'q');
}

TEST_F(PosixFile, FailingSeekReplacesTheErrorAndSucceedingSeekKeepsIt) {
    Own<rio_file> f = Create(u"a", "abc");
    // A failed seek answers 0, the same as a good seek to the start, so only the error code tells
    // them apart. The errno is kept in the cause under "code".
    EXPECT_EQ(f->SeekSet(-1), 0);
    EXPECT_EQ(f->ErrorCode(), Err::SeekError);
    EXPECT_EQ(f->Error().GetCause().IntegerArgument("code"), EINVAL);
    f->TakeError();
    f->RecordError(COMMON_HERE, Err::ReadError);
    // A failed stream can still be moved, and the successful seek neither clears nor replaces the
    // recorded error.
    EXPECT_EQ(f->SeekSet(1), 1);
    EXPECT_EQ(f->ErrorCode(), Err::ReadError);
}

// The second argument of ErrorFromErrnoValue is the fallback. EACCES and EINVAL have no number of
// their own here and come out as the WriteError passed in; the other rows override it.
TEST(PosixFileErrors, ErrnoTable) {
    struct Case {
        int error_number;
        uint32_t expected;
    } cases[] = {
        {ENOENT, Err::NotFound},      {ENOMEM, Err::OutOfMemory}, {EBUSY, Err::NotReady},
        {EEXIST, Err::AlreadyExists}, {ENODEV, Err::NotReady},    {ENOSPC, Err::DiskFull},
        {EROFS, Err::ReadOnly},       {ENOMEDIUM, Err::NotReady}, {EACCES, Err::WriteError},
        {EINVAL, Err::WriteError},
    };
    for (const Case& c : cases) {
        Common::Error e = ErrorFromErrnoValue(COMMON_HERE, Err::WriteError, c.error_number);
        EXPECT_EQ(e.Code(), c.expected) << c.error_number;
        // Several errno values share one number, such as EBUSY, ENODEV and ENOMEDIUM for NotReady,
        // so the cause must still hold the exact one.
        EXPECT_EQ(e.GetCause().IntegerArgument("code"), c.error_number);
    }
}

TEST_F(PosixFile, OpeningMissingFileRecordsNotFoundInTheDirectory) {
    EXPECT_EQ(dir.OpenFile(u"missing", false), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::NotFound);
    Own<ri_file> again;
    filetest::WriteFile(tmp / "there", "x");
    // No TakeError comes before this: a successful open must itself leave the directory without
    // the NotFound of the failed one.
    again.reset(dir.OpenFile(u"there", false));
    ASSERT_TRUE(again);
    EXPECT_TRUE(dir.Succeeded());
}

// A read-only file system is named as such, for files that are there and
// for files and folders that would be made; what is there stays readable
// and unchanged.
TEST_F(PosixFile, ReadOnlyMountIsReportedAsReadOnly) {
    filetest::ReadOnlyMount ro(tmp / "ro");
    if (!ro.Ready()) return TestSupport::Skip(ro.Why());
    filetest::WriteFile(ro.Path() + "/kept", "kept bytes");
    ASSERT_TRUE(ro.Seal());
    posix_dir sealed(ro.Path());
    struct Case {
        const char* what;
        std::function<file_object*()> open;
    } cases[] = {
        {"open for writing", [&] { return sealed.OpenFileForWrite(u"kept", false); }},
        {"open for reading and writing", [&] { return sealed.OpenFileReadWrite(u"kept", false); }},
        {"create over an existing file",
         [&] { return sealed.CreateFile(u"kept", false, nullptr); }},
        {"create a new file", [&] { return sealed.CreateFile(u"new", false, nullptr); }},
    };
    for (const Case& c : cases) {
        // Owns the result so that a file opened against expectation is still freed.
        Own<file_object> f(c.open());
        EXPECT_EQ(f, nullptr) << c.what;
        EXPECT_EQ(sealed.ErrorCode(), Err::ReadOnly) << c.what;
    }
    sealed.MakeDirectory(u"d", nullptr);
    EXPECT_EQ(sealed.ErrorCode(), Err::ReadOnly);
    // The directory still holds the ReadOnly error from MakeDirectory, and opening for reading
    // must work all the same.
    Own<ri_file> f(sealed.OpenFile(u"kept", false));
    ASSERT_TRUE(f) << sealed.ErrorCode();
    char buffer[32];
    uint32_t count = 0;
    f->Read(buffer, sizeof buffer, count);
    EXPECT_EQ(std::string(buffer, count), "kept bytes");
    EXPECT_FALSE(filetest::Exists(ro.Path() + "/new"));
}

TEST_F(PosixFile, SetTimesMessage) {
    Own<rio_file> f = Create(u"a", "x");
    SetTimesMessage m;
    // Message times are in milliseconds: 1000001 becomes 1000 seconds and 1000000 nanoseconds, and
    // 2000 becomes 2 seconds.
    m.modification_time = 1000001;
    m.access_time = 2000;
    f->Control(&m);
    ASSERT_TRUE(f->Succeeded());
    struct stat st;
    ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 1000000);
    EXPECT_EQ(st.st_atim.tv_sec, 2);

    // A zero time is left as it is.
    SetTimesMessage only_mtime;
    // access_time keeps its default here, so the 2 seconds set by the first message must survive.
    only_mtime.modification_time = 5000;
    f->Control(&only_mtime);
    ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 5);
    EXPECT_EQ(st.st_atim.tv_sec, 2);

    // A failed stream ignores the message.
    f->RecordError(COMMON_HERE, Err::ReadError);
    SetTimesMessage late;
    late.modification_time = 9000;
    f->Control(&late);
    ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 5);
    EXPECT_EQ(f->ErrorCode(), Err::ReadError);
}

TEST_F(PosixFile, PreloadIsAHintThatChangesNothing) {
    Own<rio_file> f = Create(u"a", "hello world");
    // A position other than 0 shows whether a hint moves it: the read at the end must start at
    // offset 3 and give "lo wo".
    f->SeekSet(3);
    // Within the file, past its end, and a length that would overflow.
    const uint64_t ranges[][2] = {{0, 11}, {1ull << 40, 4096}, {5, UINT64_MAX}, {UINT64_MAX, 1}};
    // Offset plus length wraps in 64 bits for the last two ranges: 5 + UINT64_MAX gives 4, and
    // UINT64_MAX + 1 gives 0. Neither may turn into an error on the stream.
    for (const auto& r : ranges) {
        PreloadMessage m;
        m.offset = r[0];
        m.length = r[1];
        f->Control(&m);
        EXPECT_TRUE(f->Succeeded()) << r[0];
    }
    EXPECT_EQ(f->SeekCurrent(0), 3);
    char buffer[8] = {};
    uint32_t count = 0;
    f->Read(buffer, 5, count);
    EXPECT_EQ(std::string(buffer, count), "lo wo");
}

TEST_F(PosixFile, IoctlMessageAndUnknownTags) {
    Own<rio_file> f = Create(u"a", "x");
    IoctlMessage m;
    m.request = 0x7fff1234;  // no such request
    // A refused ioctl is an answer and not a stream failure: the result and errno come back in the
    // message and the stream stays usable. An unknown tag, tried next, is recorded on the stream
    // as NotSupported.
    f->Control(&m);
    EXPECT_NE(m.result, 0);
    EXPECT_EQ(m.error_code, ENOTTY);
    EXPECT_TRUE(f->Succeeded());

    control_message other{MakeControlTag("ABCD")};
    f->Control(&other);
    EXPECT_EQ(f->ErrorCode(), Err::NotSupported);
}

TEST_F(PosixFile, DescriptorIsNotInherited) {
    REQUIRE_TOOL("python3");
    Own<rio_file> f = Create(u"inherit", "x");
    int fd = static_cast<posix_file*>(f.get())->Descriptor();
    int flags = ::fcntl(fd, F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    // The child looks for the same descriptor number in its own table. It may have opened
    // something else under that number, so the script compares the link's target as well as its
    // existence.
    Platform::RunResult r = filetest::Python(
        "import os,sys\n"
        "p='/proc/self/fd/'+sys.argv[1]\n"
        "print(os.path.exists(p) and os.readlink(p)==sys.argv[2])\n",
        {std::to_string(fd), tmp / "inherit"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.out, "False\n");
}

// The other process is Python's fcntl, which uses the same POSIX record
// locks.
TEST_F(PosixFile, LocksAreSeenByAnotherProcess) {
    REQUIRE_TOOL("python3");
    Own<rio_file> f = Create(u"locked", "0123456789");
    // Takes path, kind, start and length. lockf wants the length before the start, hence argv[4]
    // ahead of argv[3]. LOCK_NB makes a conflict print "busy" at once instead of waiting, and the
    // file is opened for writing because an exclusive record lock needs that.
    const char* probe =
        "import fcntl,sys\n"
        "f=open(sys.argv[1],'r+b')\n"
        "kind=fcntl.LOCK_EX if sys.argv[2]=='ex' else fcntl.LOCK_SH\n"
        "try:\n"
        "  fcntl.lockf(f, kind|fcntl.LOCK_NB, int(sys.argv[4]), int(sys.argv[3]))\n"
        "  print('free')\n"
        "except OSError:\n"
        "  print('busy')\n";
    auto Probe = [&](const char* kind, int start, int length) {
        return filetest::Python(
                   probe, {tmp / "locked", kind, std::to_string(start), std::to_string(length)})
            .out;
    };
    // Between here and Unlock this process must not open and close the file by another route, for
    // example with filetest::ReadFile: closing any descriptor of a file drops all POSIX record
    // locks the process holds on it.
    f->LockShared(0, 4, false);
    ASSERT_TRUE(f->Succeeded());
    EXPECT_EQ(Probe("sh", 0, 4), "free\n");
    EXPECT_EQ(Probe("ex", 0, 4), "busy\n");
    // The lock covers bytes 0 to 3, so a range starting at 4 does not touch it.
    EXPECT_EQ(Probe("ex", 4, 4), "free\n");
    // Takes the place of the shared lock, since locks of one process never conflict with each
    // other. Byte 1000 is then busy although the file has only 10 bytes.
    f->LockExclusive(0, 0, false);  // up to the end, however far it grows
    ASSERT_TRUE(f->Succeeded());
    EXPECT_EQ(Probe("sh", 1000, 1), "busy\n");
    f->Unlock(0, 0);
    ASSERT_TRUE(f->Succeeded());
    EXPECT_EQ(Probe("ex", 0, 0), "free\n");
}

TEST_F(PosixFile, LockHeldElsewhereFailsAtOnceOrIsWaitedFor) {
    Own<rio_file> f = Create(u"held", "0123456789");
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    // The holder has to be another process: a lock taken by this one would not stand in the way of
    // f.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so that no destructor or test teardown runs in
    // it; the copy of tmp would otherwise remove the folder under the parent. The exit codes 1 to
    // 3 tell which step failed.
    if (child == 0) {
        int fd = ::open((tmp / "held").c_str(), O_RDWR);
        // Zeroed start and length mean the whole file, however long it gets.
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &range) != 0) _exit(1);
        char c = 'r';
        if (::write(to_parent[1], &c, 1) != 1) _exit(2);
        if (::read(to_child[0], &c, 1) != 1) _exit(3);
        _exit(0);  // the lock goes with the process
    }
    char c;
    // The child sends its byte only after it has the lock, so from here on the conflict is certain
    // and does not depend on timing.
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    f->LockExclusive(0, 0, false);
    EXPECT_EQ(f->ErrorCode(), Err::LockFailed);
    // Without this the LockFailed just recorded would still be there when success is checked after
    // the wait.
    f->TakeError();
    // Ends the child's read and so lets it exit, which releases the lock. It must come before the
    // blocking call, or both processes would wait for each other.
    ASSERT_EQ(::write(to_child[1], "x", 1), 1);
    f->LockExclusive(0, 0, true);  // blocks until the child has gone
    EXPECT_TRUE(f->Succeeded()) << f->ErrorCode();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

}  // namespace

namespace {

struct CopyCase {
    const char* what;
    bool other_file_system;  // the source on /dev/shm
    bool append_target;      // a descriptor neither in-kernel copy accepts
    // Applies to source and target alike.
    uint64_t offset;
    uint64_t length;  // of the 300,001-byte source, asked for
    uint64_t expect_copied;
};

}  // namespace

// Copying between two local files inside the kernel: the way the kernel
// refuses moves the route on (and copies nothing twice), the last refusal
// leaves the copy to the caller without an error, and the bytes that arrive
// are the source's at the same offsets.
TEST_F(PosixFile, CopyRangeFallsBackWhereTheKernelRefuses) {
    const std::string data = [] {
        std::string d(300001, '\0');
        // i * 131 alone repeats every 256 bytes, so the term i >> 9 adds one more for each 512:
        // bytes 0 and 256 are both 0, but byte 512 is 1. Data moved by one such block therefore
        // compares as different.
        for (size_t i = 0; i < d.size(); ++i) d[i] = char(i * 131 + (i >> 9));
        return d;
    }();
    const CopyCase cases[] = {
        {"same file system", false, false, 0, 300001, 300001},
        {"past the source's end", false, false, 0, 1 << 20, 300001},
        {"from an offset", false, false, 70000, 100000, 100000},
        {"a target the kernel refuses", false, true, 0, 300001, 0},
        // Last: they may skip.
        {"another file system", true, false, 0, 300001, 300001},
        {"another file system, from an offset", true, false, 70000, 100000, 100000},
    };
    struct stat here, shm;
    // Equal device numbers would mean the two paths share a file system, and the cross-system
    // cases would then test the ordinary copy again.
    const bool shm_apart = ::stat(tmp.path().c_str(), &here) == 0 &&
                           ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev;
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // GTEST_SKIP returns from the whole test and not just from this round, so cases placed
        // after a skipped one would not run.
        if (c.other_file_system && !shm_apart)
            GTEST_SKIP() << "needs /dev/shm on a file system of its own";
        const std::string source_path = c.other_file_system
                                            ? "/dev/shm/copy-range-" + std::to_string(::getpid())
                                            : tmp / "source";
        filetest::WriteFile(source_path, data);
        const int in = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
        const std::string target_path = tmp / "target";
        ::unlink(target_path.c_str());
        const int out =
            ::open(target_path.c_str(),
                   O_WRONLY | O_CREAT | O_CLOEXEC | (c.append_target ? O_APPEND : 0), 0644);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        posix_file source(in), target(out);
        // Puts the target at the offset named in the message. In the case from 70000 the target
        // grows to 170000 bytes, and only the part from 70000 on is compared.
        target.SeekSet(int64_t(c.offset));
        CopyRangeMessage m;
        m.source = &source;
        m.offset = c.offset;
        m.length = c.length;
        target.Control(&m);
        // Removed before the first check that can end the test, so nothing stays behind in
        // /dev/shm; the open descriptor keeps the data readable for the second copy.
        if (c.other_file_system) ::unlink(source_path.c_str());
        EXPECT_TRUE(target.Succeeded()) << target.ErrorCode();
        EXPECT_EQ(m.copied, c.expect_copied);
        if (c.append_target) {
            EXPECT_EQ(m.route, CopyRoute::Caller);
            EXPECT_EQ(filetest::ReadFile(target_path), "");
            continue;
        }
        EXPECT_NE(m.route, CopyRoute::Caller);
        const std::string got = filetest::ReadFile(target_path);
        ASSERT_EQ(got.size(), c.offset + c.expect_copied);
        EXPECT_TRUE(got.compare(c.offset, std::string::npos, data, c.offset, c.expect_copied) == 0);
        // A route learnt before is where the next copy starts.
        CopyRangeMessage again;
        again.source = &source;
        // Handing back the learnt route must return it unchanged, which shows that the second copy
        // was not refused there and pushed further on.
        again.route = m.route;
        again.length = 1;
        target.Control(&again);
        EXPECT_EQ(again.route, m.route);
    }
}

TEST_F(PosixFile, OwnerAndModeAreSetOnTheOpenFile) {
    Own<rio_file> f = Create(u"a", "x");
    SetOwnerModeMessage m;
    // The process's own user and group, so the change of owner is allowed without root.
    m.owner = uint32_t(::getuid());
    m.group = uint32_t(::getgid());
    // Includes the set-user-ID bit on purpose: Linux clears it on an executable file when the
    // owner is changed, so it survives only if the mode is applied after the owner.
    m.mode = 04751;
    f->Control(&m);
    EXPECT_TRUE(f->Succeeded()) << f->ErrorCode();
    struct stat st;
    ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04751u);
    // A mode alone leaves the owner.
    SetOwnerModeMessage mode;
    mode.mode = 0600;
    f->Control(&mode);
    ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
}
