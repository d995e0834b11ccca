// The staging cache, the file space's limits and the multi-volume writer:
// volume files judged byte by byte by an independent Python reader, the
// old archive of the same name surviving every failed new one, and the
// callback's answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstring>
#include <utility>

#include "backup/file_writer/volume_write_cache.h"
#include "backup/tests/volume_fixture.h"
#include "file/control_codes.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace backupmedia {
namespace {

using namespace VolumeTest;
using Processor::Err::Cancelled;
using Processor::Err::CreateError;
using Processor::Err::DiskFull;
using Processor::Err::NoText18;
using Processor::Err::NotSupported;

// ---------------------------------------------------------------------------
// The staging cache.

TEST(VolumeWriteCache, KeepsBytesInOrderAndRefusesWithoutChange) {
    VolumeWriteCache none(0);
    const uint8_t one = 1;
    EXPECT_FALSE(none.Append(&one, 1));
    EXPECT_EQ(none.Held(), 0u);

    VolumeWriteCache cache(100, 12);
    const Bytes a = Pattern(60, 1);
    ASSERT_TRUE(cache.Append(a.data(), a.size()));
    EXPECT_FALSE(cache.Append(a.data(), 41));  // 101 > 100
    EXPECT_EQ(cache.Held(), 60u);
    // The first held byte already has 12 free bytes in front: no move.
    uint8_t* w = cache.Window(0, 60, 12, 1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::memcmp(w, a.data(), 60), 0);
    EXPECT_EQ(cache.Window(0, 60, 12, 1), w);
    cache.DropFront(25);
    uint8_t* after = cache.Window(0, 35, 0, 1);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after[0], a[25]);
    // Appending behind the held bytes moves them to the front of the area.
    const Bytes b = Pattern(60, 2);
    ASSERT_TRUE(cache.Append(b.data(), b.size()));
    EXPECT_EQ(cache.Held(), 95u);
    uint8_t* all = cache.Window(0, 95, 0, 1);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::memcmp(all, a.data() + 25, 35), 0);
    EXPECT_EQ(std::memcmp(all + 35, b.data(), 60), 0);
    // No room for a header and 95 bytes in 100.
    EXPECT_EQ(cache.Window(0, 95, 12, 1), nullptr);
    EXPECT_EQ(cache.Held(), 95u);
    cache.DropBack(50);
    EXPECT_EQ(cache.Held(), 45u);
    uint8_t* aligned = cache.Window(0, 45, 12, 16);
    ASSERT_NE(aligned, nullptr);
    // The room in front starts on the alignment: header and run go out
    // from an aligned address.
    EXPECT_EQ((reinterpret_cast<uintptr_t>(aligned) - 12) % 16, 0u);
    EXPECT_EQ(std::memcmp(aligned, a.data() + 25, 35), 0);
    EXPECT_EQ(std::memcmp(aligned + 35, b.data(), 10), 0);
    EXPECT_EQ(cache.Position(), 25u);
}

// ---------------------------------------------------------------------------
// Volume files judged by the Python reader.

struct FormatCase {
    const char* name;
    size_t stream;
    int64_t limit;
    uint32_t rename_error;           // the folder refuses renames with this
    size_t volumes;                  // files expected
    std::vector<std::string> files;  // their names, in volume order
    size_t piece = 65536 + 3;        // bytes of one write
};

class VolumeFilesIntegration : public ::testing::TestWithParam<FormatCase> {};

TEST_P(VolumeFilesIntegration, PythonReaderAcceptsTheVolumes) {
    if (!TestSupport::RequireTool("python3")) return;
    const FormatCase& c = GetParam();
    TestSupport::TempDir dir;
    const Bytes stream = Pattern(c.stream, 7);
    FolderScript script;
    script.rename_error = c.rename_error;
    auto writer = MakeWriter(dir.Path(), "archive.dat", c.limit, nullptr, true, &script);
    ASSERT_TRUE(writer);
    ASSERT_EQ(WriteAll(*writer, stream, c.piece), 0u);
    writer->Commit();
    ASSERT_EQ(writer->ErrorCode(), 0u);
    writer.reset();  // nothing of a committed archive goes
    EXPECT_EQ(Listing(dir.Path()), c.files);
    const std::string expected = dir.File("expected.bin");
    PutFile(expected, stream);
    std::vector<std::string> argv = {"python3", TEST_SOURCE_DIR "/volume_files_check.py", "1",
                                     expected};
    for (const std::string& f : c.files) argv.push_back(dir.File(f));
    Platform::RunResult r = TestSupport::RunTool(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("ok " + std::to_string(c.volumes), 0), 0u) << r.out;
    if (c.limit != INT64_MAX) {
        for (size_t k = 0; k + 1 < c.files.size(); ++k)
            EXPECT_EQ(std::filesystem::file_size(dir.File(c.files[k])), uint64_t(c.limit));
    }
    // Our own reader agrees.
    uint32_t code = 0;
    EXPECT_EQ(ReadArchive(dir.Path(), "archive.dat", code), stream);
    EXPECT_EQ(code, 0u);
    if (c.stream == 0) {
        EXPECT_EQ(std::filesystem::file_size(dir.File(c.files[0])), 24u);
    }
}

// 3 volumes of 4096 bytes hold 3 x 4084 payload bytes; 12240 leaves 12
// bytes of room in the third, too few for the table of 3 + 1 entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeFilesIntegration,
    ::testing::Values(FormatCase{"small", 3000000, INT64_MAX, 0, 1, {"archive.dat"}},
                      FormatCase{"empty", 0, INT64_MAX, 0, 1, {"archive.dat"}},
                      FormatCase{"large", 9 * 1048576 + 5, INT64_MAX, 0, 1, {"archive.dat"}},
                      FormatCase{"split",
                                 1000000,
                                 300000,
                                 0,
                                 4,
                                 {"archive1.dat", "archive2.dat", "archive3.dat", "archive4.dat"}},
                      FormatCase{"table_spills",
                                 4084 * 2 + 4072,
                                 4096,
                                 0,
                                 4,
                                 {"archive1.dat", "archive2.dat", "archive3.dat", "archive4.dat"}},
                      // Writes of 4 MiB go to the volume without staging, one cut short
                      // by the volume's end.
                      FormatCase{"large_writes",
                                 14 * 1048576 + 7,
                                 6000000,
                                 0,
                                 3,
                                 {"archive1.dat", "archive2.dat", "archive3.dat"},
                                 4 * 1048576},
                      FormatCase{"no_rename", 5000, INT64_MAX, NotSupported, 1, {"archive1.dat"}},
                      FormatCase{"no_rename_full", 5000, INT64_MAX, DiskFull, 1, {"archive1.dat"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A limit of 0 or below comes only from a caller's mistake and is refused;
// 1 to 1023 keep the writer's minimum of 1024 bytes.
TEST(FileSpace, RefusesLimitsOfZeroAndBelow) {
    TestSupport::TempDir dir;
    for (int64_t limit : {int64_t(0), int64_t(-5)}) {
        Common::Error e;
        EXPECT_FALSE(CreateFileSpace(std::make_unique<posix_dir>(dir.Path()), limit, 0, &e));
        EXPECT_EQ(e.Code(), CreateError);
    }
    auto writer = MakeWriter(dir.Path(), "a.img", 100);
    ASSERT_TRUE(writer);
    SplitMessage split;
    split.volume_limit = 0;
    writer->Control(&split);
    EXPECT_EQ(writer->ErrorCode(), CreateError);
    writer->TakeError();
    const Bytes stream = Pattern(3000, 3);
    ASSERT_EQ(WriteAll(*writer, stream), 0u);
    writer->Commit();
    ASSERT_EQ(writer->ErrorCode(), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir.File("a1.img")), 1024u);
    EXPECT_EQ(std::filesystem::file_size(dir.File("a2.img")), 1024u);
    uint32_t code = 0;
    EXPECT_EQ(ReadArchive(dir.Path(), "a.img", code), stream);
}

// A folder that answers NCDR with an opener past the page cache (O_DIRECT,
// which refuses a length, offset or buffer address off its alignment): the
// file space takes its alignment as block size, and every write of the
// writer, the volume header in front of the first chunk included, suits it.
class UncachedFolder : public posix_dir {
public:
    class Opener : public uncached_opener {
    public:
        explicit Opener(std::string path) : path_(std::move(path)) {}
        o_file* OpenForWrite(const char16_t* name) override {
            const std::string file = path_ + "/" + std::string(name, name + Length(name));
            const int fd =
                ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0644);
            if (fd < 0) {
                RecordError(COMMON_HERE, Processor::Err::CreateError);
                return nullptr;
            }
            ++opened;
            return new posix_file(fd);
        }
        uint32_t Alignment() override { return 4096; }
        int opened = 0;

    private:
        static size_t Length(const char16_t* s) {
            size_t n = 0;
            while (s[n]) ++n;
            return n;
        }
        std::string path_;
    };
    explicit UncachedFolder(const std::string& path) : posix_dir(path), opener(path) {}
    void Control(control_message* message) override {
        if (message && message->tag == ControlTag::UncachedOpener) {
            static_cast<UncachedOpenerMessage*>(message)->opener = &opener;
            return;
        }
        posix_dir::Control(message);
    }
    Opener opener;
};

TEST(FileSpace, UncachedOpenerOfTheFolder) {
    TestSupport::TempDir dir;
    {
        const std::string probe = dir.File("probe");
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
        if (fd < 0) return TestSupport::Skip("O_DIRECT on the temporary folder's file system");
        ::close(fd);
        std::filesystem::remove(probe);
    }
    struct Case {
        const char* name;
        size_t stream;
        int64_t limit;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"one_volume", 5000000, INT64_MAX, {"u.img"}},
        // 3000000 rounded down to the alignment: 2998272 bytes a volume.
        {"split", 9000000, 3000000, {"u1.img", "u2.img", "u3.img", "u4.img"}},
        {"small", 700, INT64_MAX, {"u.img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir folder;
        auto directory = std::make_unique<UncachedFolder>(folder.Path());
        UncachedFolder::Opener& opener = directory->opener;
        Common::Error e;
        auto space = CreateFileSpace(std::move(directory), c.limit, 0, &e);
        ASSERT_TRUE(space) << e.Code();
        EXPECT_EQ(space->BlockSize(), 4096u);
        EXPECT_EQ(space->BufferAlignment(), 4096u);
        MultiFileArchiveWriter writer(std::move(space), u"u.img", nullptr, true);
        const Bytes stream = Pattern(c.stream, 80);
        ASSERT_EQ(WriteAll(writer, stream, 100003), 0u);
        writer.Commit();
        ASSERT_EQ(writer.ErrorCode(), 0u);
        EXPECT_EQ(opener.opened, int(c.files.size()));
        ASSERT_EQ(Listing(folder.Path()), c.files);
        for (size_t k = 0; k < c.files.size(); ++k) {
            const uint64_t size = std::filesystem::file_size(folder.File(c.files[k]));
            EXPECT_EQ(size % 4096, 0u) << c.files[k];
            if (k + 1 < c.files.size()) {
                EXPECT_EQ(size, 2998272u) << c.files[k];
            }
        }
        uint32_t code = 0;
        EXPECT_EQ(ReadArchive(folder.Path(), "u.img", code), stream);
        EXPECT_EQ(code, 0u);
    }
}

// ---------------------------------------------------------------------------
// The old archive survives.

enum class Failure { DestroyedUncommitted, CallbackCancels, DiskFills, Killed };

struct SurvivalCase {
    const char* name;
    int64_t old_limit;  // INT64_MAX: a single volume under the base name
    Failure failure;
    // CallbackCancels: the answers before the cancel (0: go on, on what
    // may be another medium).
    std::vector<uint32_t> go_on = {};
};

class OldArchive : public ::testing::TestWithParam<SurvivalCase> {};

TEST_P(OldArchive, SurvivesAFailedNewOne) {
    const SurvivalCase& c = GetParam();
    TestSupport::TempDir dir;
    const Bytes old_stream = Pattern(2500000, 11);
    {
        auto writer = MakeWriter(dir.Path(), "backup.img", c.old_limit);
        ASSERT_TRUE(writer);
        ASSERT_EQ(WriteAll(*writer, old_stream), 0u);
        writer->Commit();
        ASSERT_EQ(writer->ErrorCode(), 0u);
    }
    const std::vector<std::string> before = Listing(dir.Path());
    std::vector<Bytes> old_files;
    for (const std::string& f : before) old_files.push_back(FileBytes(dir.File(f)));

    const Bytes new_stream = Pattern(9000000, 12);
    switch (c.failure) {
        case Failure::DestroyedUncommitted: {
            // Split differently, so that every old name is taken.
            auto writer = MakeWriter(dir.Path(), "backup.img", 1000000);
            ASSERT_TRUE(writer);
            ASSERT_EQ(WriteAll(*writer, new_stream), 0u);
            EXPECT_GE(writer->ClosedVolumes(), 3u);
            break;
        }
        case Failure::CallbackCancels: {
            // The disk's free space ends volume 1; asked for the next
            // medium, the user cancels.
            FolderScript script;
            script.free_space = 3 * 1048576 + 524288;
            auto log = std::make_shared<RecordingCallBack::Log>();
            log->answers.assign(c.go_on.begin(), c.go_on.end());
            log->answers.push_back(Cancelled);
            auto writer = MakeWriter(dir.Path(), "backup.img", INT64_MAX,
                                     std::make_unique<RecordingCallBack>(log), true, &script, true);
            ASSERT_TRUE(writer);
            EXPECT_EQ(WriteAll(*writer, new_stream), Cancelled);
            ASSERT_EQ(log->asked.size(), c.go_on.size() + 1);
            EXPECT_EQ(log->asked[0], std::make_pair(2u, 0u));
            // Told to go on, the writer finds the disk still full.
            for (size_t i = 1; i < log->asked.size(); ++i)
                EXPECT_EQ(log->asked[i], std::make_pair(2u, DiskFull));
            break;
        }
        case Failure::DiskFills: {
            FolderScript script;
            script.budget = 5 * 1048576;
            auto writer = MakeWriter(dir.Path(), "backup.img", 2000000, nullptr, true, &script);
            ASSERT_TRUE(writer);
            EXPECT_EQ(WriteAll(*writer, new_stream), DiskFull);
            break;
        }
        case Failure::Killed: {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto writer = MakeWriter(dir.Path(), "backup.img", 1000000);
                const bool ok = writer && WriteAll(*writer, new_stream) == 0;
                const char byte = ok ? 1 : 0;
                if (::write(ready[1], &byte, 1) != 1) _exit(2);
                for (;;) ::pause();
            }
            char byte = 0;
            EXPECT_EQ(::read(ready[0], &byte, 1), 1);
            EXPECT_EQ(byte, 1);
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status));
            ::close(ready[0]);
            ::close(ready[1]);
            break;
        }
    }
    // Every old file is as it was, and the old archive reads back whole.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(FileBytes(dir.File(before[i])), old_files[i]) << before[i];
    uint32_t code = 0;
    EXPECT_EQ(ReadArchive(dir.Path(), "backup.img", code), old_stream);
    EXPECT_EQ(code, 0u);
    if (c.failure != Failure::Killed) {
        EXPECT_EQ(Listing(dir.Path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OldArchive,
    ::testing::Values(
        SurvivalCase{"single_destroyed", INT64_MAX, Failure::DestroyedUncommitted},
        SurvivalCase{"split_destroyed", 700000, Failure::DestroyedUncommitted},
        SurvivalCase{"single_cancelled", INT64_MAX, Failure::CallbackCancels},
        SurvivalCase{"split_cancelled", 700000, Failure::CallbackCancels},
        // The person first says go on (the medium may have
        // been exchanged), then cancels: volume 1, still in
        // the folder, goes too.
        SurvivalCase{"single_go_on_then_cancelled", INT64_MAX, Failure::CallbackCancels, {0}},
        SurvivalCase{"split_go_on_twice_then_cancelled", 700000, Failure::CallbackCancels, {0, 0}},
        SurvivalCase{"single_disk_full", INT64_MAX, Failure::DiskFills},
        SurvivalCase{"split_disk_full", 700000, Failure::DiskFills},
        SurvivalCase{"single_killed", INT64_MAX, Failure::Killed},
        SurvivalCase{"split_killed", 700000, Failure::Killed}),
    [](const auto& info) { return std::string(info.param.name); });

// A committed new archive replaces the old one: no file of the old one
// (also none of its volumes above the new one's last) and no temporary
// file is left.
TEST(OldArchive, IsReplacedOnlyByACommittedNewOne) {
    struct Step {
        int64_t limit;
        size_t bytes;
        std::vector<std::string> files;
    };
    const Step steps[] = {
        {INT64_MAX, 100000, {"x.img"}},
        {1000000, 2500000, {"x1.img", "x2.img", "x3.img"}},
        {INT64_MAX, 200000, {"x.img"}},  // the old x2, x3 go with the old archive
        {400000, 900000, {"x1.img", "x2.img", "x3.img"}},
    };
    TestSupport::TempDir dir;
    uint32_t seed = 20;
    for (const Step& s : steps) {
        const Bytes stream = Pattern(s.bytes, ++seed);
        auto writer = MakeWriter(dir.Path(), "x.img", s.limit);
        ASSERT_TRUE(writer);
        ASSERT_EQ(WriteAll(*writer, stream), 0u);
        writer->Commit();
        ASSERT_EQ(writer->ErrorCode(), 0u);
        writer.reset();
        EXPECT_EQ(Listing(dir.Path()), s.files) << s.bytes;
        uint32_t code = 0;
        EXPECT_EQ(ReadArchive(dir.Path(), "x.img", code), stream) << s.bytes;
        EXPECT_EQ(code, 0u);
    }
}

// What a killed run left beside the old archive (its staging volumes) goes
// with the next committed archive of the name; files that only look like
// staging volumes (the name's id or number not the one in the header)
// stay.
TEST(OldArchive, KilledRunsStagingGoesWithTheNextArchive) {
    TestSupport::TempDir dir;
    {
        auto writer = MakeWriter(dir.Path(), "x.img");
        ASSERT_TRUE(writer);
        ASSERT_EQ(WriteAll(*writer, Pattern(200000, 61)), 0u);
        writer->Commit();
        ASSERT_EQ(writer->ErrorCode(), 0u);
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto writer = MakeWriter(dir.Path(), "x.img", 1000000);
        const bool ok = writer && WriteAll(*writer, Pattern(9000000, 62)) == 0;
        const char byte = ok ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1) _exit(2);
        for (;;) ::pause();
    }
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    std::vector<std::string> left;
    for (const std::string& f : Listing(dir.Path()))
        if (f != "x.img") left.push_back(f);
    ASSERT_GE(left.size(), 3u);
    for (const std::string& f : left)
        EXPECT_NE(f.find(".img.~"), std::string::npos) << f << " is no staging name";
    // Look-alikes: raw bytes, and a real volume 1 header under the name of
    // a staging volume 2 of another id.
    PutFile(dir.File("x1.img.~0badf00d"), Pattern(5000, 63));
    Bytes header(kVolumeHeaderSize + 100, 0);
    VolumeHeader{kVolumeMagic, 0x12345678u, 1}.Encode(header.data());
    PutFile(dir.File("x2.img.~12345678"), header);
    const Bytes look_alike = FileBytes(dir.File("x2.img.~12345678"));
    const Bytes stream = Pattern(300000, 64);
    {
        auto writer = MakeWriter(dir.Path(), "x.img");
        ASSERT_TRUE(writer);
        ASSERT_EQ(WriteAll(*writer, stream), 0u);
        writer->Commit();
        ASSERT_EQ(writer->ErrorCode(), 0u);
    }
    EXPECT_EQ(Listing(dir.Path()),
              (std::vector<std::string>{"x.img", "x1.img.~0badf00d", "x2.img.~12345678"}));
    EXPECT_EQ(FileBytes(dir.File("x2.img.~12345678")), look_alike);
    uint32_t code = 0;
    EXPECT_EQ(ReadArchive(dir.Path(), "x.img", code), stream);
    EXPECT_EQ(code, 0u);
}

// A folder that refuses every rename, with an older archive of the name:
// the new archive's volume is made under its own name (a staging name
// could never be given up) and the commit succeeds with volume 1's name.
TEST(OldArchive, AFolderThatCannotRenameStillTakesANewArchive) {
    TestSupport::TempDir dir;
    {
        auto writer = MakeWriter(dir.Path(), "x.img");
        ASSERT_TRUE(writer);
        ASSERT_EQ(WriteAll(*writer, Pattern(200000, 71)), 0u);
        writer->Commit();
        ASSERT_EQ(writer->ErrorCode(), 0u);
    }
    FolderScript script;
    script.rename_error = NotSupported;
    const Bytes stream = Pattern(300000, 72);
    {
        auto writer = MakeWriter(dir.Path(), "x.img", INT64_MAX, nullptr, true, &script);
        ASSERT_TRUE(writer);
        ASSERT_EQ(WriteAll(*writer, stream), 0u);
        writer->Commit();
        EXPECT_EQ(writer->ErrorCode(), 0u);
    }
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"x1.img"}));
    uint32_t code = 0;
    EXPECT_EQ(ReadArchive(dir.Path(), "x.img", code), stream);
    EXPECT_EQ(code, 0u);
}

// The disk of a small ext2 file system fills during the new archive.
TEST(OldArchiveIntegration, SurvivesARealDiskFull) {
    if (!TestSupport::RequireTools({"mke2fs", "losetup"})) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("needs root for a loop device");
    TestSupport::TempDir dir;
    const std::string image = dir.File("fs.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 * 1048576));
    Platform::RunResult r = TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", image});
    ASSERT_EQ(r.status, 0) << r.err;
    TestSupport::LoopDevice loop(image);
    if (!loop.Ok()) return TestSupport::Skip(loop.Why());
    const std::string mnt = dir.File("mnt");
    std::filesystem::create_directory(mnt);
    ASSERT_EQ(::mount(loop.Device().c_str(), mnt.c_str(), "ext2", 0, nullptr), 0)
        << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const Bytes old_stream = Pattern(3000000, 31);
    {
        auto writer = MakeWriter(mnt, "backup.img");
        ASSERT_TRUE(writer);
        ASSERT_EQ(WriteAll(*writer, old_stream), 0u);
        writer->Commit();
        ASSERT_EQ(writer->ErrorCode(), 0u);
    }
    {
        auto writer = MakeWriter(mnt, "backup.img");
        ASSERT_TRUE(writer);
        EXPECT_EQ(WriteAll(*writer, Pattern(12 * 1048576, 32)), DiskFull);
    }
    uint32_t code = 0;
    EXPECT_EQ(ReadArchive(mnt, "backup.img", code), old_stream);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Listing(mnt), (std::vector<std::string>{"backup.img", "lost+found"}));
}

// ---------------------------------------------------------------------------
// Files that bear a volume's name but belong to another archive.

// A file planted beside the archive before the new one is written: raw
// bytes, or a whole archive of its own written under that name.
struct Planted {
    const char* name;
    bool archive;  // written by the writer as an archive of this name
};

struct ForeignCase {
    const char* name;
    int64_t old_limit;  // 0: no old archive of x.img
    std::vector<Planted> planted;
    int64_t new_limit;
    size_t new_bytes;
    // Empty: the new archive is refused, naming this file, and the folder
    // stays as it was. Otherwise the files of the folder afterwards.
    const char* in_the_way;
    std::vector<std::string> after;
};

class ForeignFile : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFile, IsNeverRemovedOrWrittenOver) {
    const ForeignCase& c = GetParam();
    TestSupport::TempDir dir;
    uint32_t seed = 40;
    Bytes old_stream;
    if (c.old_limit) {
        old_stream = Pattern(2500000, ++seed);
        auto writer = MakeWriter(dir.Path(), "x.img", c.old_limit);
        ASSERT_TRUE(writer);
        ASSERT_EQ(WriteAll(*writer, old_stream), 0u);
        writer->Commit();
        ASSERT_EQ(writer->ErrorCode(), 0u);
    }
    std::vector<std::pair<std::string, Bytes>> planted_streams;
    for (const Planted& p : c.planted) {
        const Bytes b = Pattern(300000, ++seed);
        if (p.archive) {
            auto writer = MakeWriter(dir.Path(), p.name);
            ASSERT_TRUE(writer);
            ASSERT_EQ(WriteAll(*writer, b), 0u);
            writer->Commit();
            ASSERT_EQ(writer->ErrorCode(), 0u);
            planted_streams.push_back({p.name, b});
        } else {
            PutFile(dir.File(p.name), b);
        }
    }
    const std::vector<std::string> before = Listing(dir.Path());
    std::vector<Bytes> before_bytes;
    for (const std::string& f : before) before_bytes.push_back(FileBytes(dir.File(f)));

    const Bytes stream = Pattern(c.new_bytes, ++seed);
    {
        auto writer = MakeWriter(dir.Path(), "x.img", c.new_limit);
        ASSERT_TRUE(writer);
        uint32_t code = WriteAll(*writer, stream);
        if (code == 0) {
            writer->Commit();
            code = writer->ErrorCode();
        }
        if (c.in_the_way) {
            EXPECT_EQ(code, Processor::Err::AlreadyExists);
            icu::UnicodeString text;
            writer->TakeError().Describe(text);
            std::string said;
            text.toUTF8String(said);
            EXPECT_NE(said.find(c.in_the_way), std::string::npos) << said;
        } else {
            EXPECT_EQ(code, 0u);
        }
    }
    if (c.in_the_way) {
        // Refused: every file as it was, none added.
        ASSERT_EQ(Listing(dir.Path()), before);
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(FileBytes(dir.File(before[i])), before_bytes[i]) << before[i];
        if (c.old_limit) {
            uint32_t code = 0;
            EXPECT_EQ(ReadArchive(dir.Path(), "x.img", code), old_stream);
            EXPECT_EQ(code, 0u);
        }
    } else {
        EXPECT_EQ(Listing(dir.Path()), c.after);
        uint32_t code = 0;
        EXPECT_EQ(ReadArchive(dir.Path(), "x.img", code), stream);
        EXPECT_EQ(code, 0u);
    }
    // Whatever happened to x.img, every planted file is untouched.
    for (const Planted& p : c.planted) {
        const auto at = std::find(before.begin(), before.end(), p.name);
        ASSERT_NE(at, before.end());
        EXPECT_EQ(FileBytes(dir.File(p.name)), before_bytes[size_t(at - before.begin())]) << p.name;
    }
    for (const auto& [name, b] : planted_streams) {
        uint32_t code = 0;
        EXPECT_EQ(ReadArchive(dir.Path(), name, code), b) << name;
        EXPECT_EQ(code, 0u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignFile,
                         ::testing::Values(
                             // The archive x1.img of its own beside x.img: one volume replacing
                             // one volume never took it (the old writer removed it as a stale
                             // first name).
                             ForeignCase{"archive_beside_single",
                                         INT64_MAX,
                                         {{"x1.img", true}},
                                         INT64_MAX,
                                         200000,
                                         nullptr,
                                         {"x.img", "x1.img"}},
                             ForeignCase{"raw_file_beside_single",
                                         INT64_MAX,
                                         {{"x1.img", false}},
                                         INT64_MAX,
                                         200000,
                                         nullptr,
                                         {"x.img", "x1.img"}},
                             // Increments of the old archive go with it; a foreign x2.img above
                             // the new last volume stays.
                             ForeignCase{"raw_file_above_split",
                                         1000000,
                                         {{"x4.img", false}},
                                         INT64_MAX,
                                         200000,
                                         nullptr,
                                         {"x.img", "x4.img"}},
                             // A split new archive needs x1.img, x2.img: the one in the way stops
                             // it before it is written over, naming it.
                             ForeignCase{"archive_in_the_way_of_a_split_one",
                                         INT64_MAX,
                                         {{"x1.img", true}},
                                         1000000,
                                         2500000,
                                         "x1.img",
                                         {}},
                             ForeignCase{"raw_file_in_the_way_of_volume_two",
                                         INT64_MAX,
                                         {{"x2.img", false}},
                                         1000000,
                                         2500000,
                                         "x2.img",
                                         {}},
                             ForeignCase{"raw_file_in_the_way_without_an_old_archive",
                                         0,
                                         {{"x1.img", false}},
                                         1000000,
                                         2500000,
                                         "x1.img",
                                         {}},
                             // Without a base-name file, x1.img that is no volume is no archive
                             // of x.img: a one-volume x.img is made beside it.
                             ForeignCase{"raw_file_without_an_old_archive",
                                         0,
                                         {{"x1.img", false}},
                                         INT64_MAX,
                                         200000,
                                         nullptr,
                                         {"x.img", "x1.img"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The callback's answers.

TEST(MultiVolumeWriter, CallbackAnswers) {
    struct Case {
        const char* name;
        bool same_medium;
        uint32_t short_first_write;  // the n-th file made takes nothing
        std::deque<uint32_t> answers;
        std::vector<std::pair<uint32_t, uint32_t>> asked;
        uint32_t error;
    };
    const Case cases[] = {
        // Volume 2's first write is short: it is asked for again with 0x40004.
        {"retry", true, 2, {}, {{2, DiskFull}}, 0},
        // The user asks for an erase, which a folder cannot do: asked again.
        {"erase", false, 0, {NoText18, 0}, {{1, 0}, {1, NotSupported}}, 0},
        {"cancel_first", false, 0, {Cancelled}, {{1, 0}}, Cancelled},
        {"cancel_after_short", true, 3, {Cancelled}, {{3, DiskFull}}, Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        FolderScript script;
        script.short_first_write = c.short_first_write;
        auto log = std::make_shared<RecordingCallBack::Log>();
        log->answers = c.answers;
        auto writer = MakeWriter(dir.Path(), "a.img", 1500000,
                                 std::make_unique<RecordingCallBack>(log), c.same_medium, &script);
        ASSERT_TRUE(writer);
        const Bytes stream = Pattern(5000000, 40);
        uint32_t error = WriteAll(*writer, stream);
        if (!error) {
            writer->Commit();
            error = writer->ErrorCode();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(log->asked, c.asked);
        writer.reset();
        if (c.error) {
            EXPECT_TRUE(Listing(dir.Path()).empty());
        } else {
            uint32_t code = 0;
            EXPECT_EQ(ReadArchive(dir.Path(), "a.img", code), stream);
        }
    }
}

TEST(MultiVolumeWriter, SecondCommitStartsANewLastVolume) {
    TestSupport::TempDir dir;
    auto writer = MakeWriter(dir.Path(), "a.img");
    ASSERT_TRUE(writer);
    const Bytes first = Pattern(100000, 50), second = Pattern(70000, 51);
    ASSERT_EQ(WriteAll(*writer, first), 0u);
    writer->Commit();
    ASSERT_EQ(writer->ErrorCode(), 0u);
    ASSERT_EQ(WriteAll(*writer, second), 0u);
    writer->Commit();
    ASSERT_EQ(writer->ErrorCode(), 0u);
    writer.reset();
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.img", "a2.img"}));
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    uint32_t code = 0;
    EXPECT_EQ(ReadArchive(dir.Path(), "a.img", code), both);
    EXPECT_EQ(code, 0u);
}

TEST(MultiVolumeWriter, ControlCodes) {
    TestSupport::TempDir dir;
    auto writer = MakeWriter(dir.Path(), "a.img");
    ASSERT_TRUE(writer);
    WritePaddingMessage pad;
    writer->Control(&pad);
    EXPECT_EQ(writer->ErrorCode(), NotSupported);  // a folder does not pad
    writer->TakeError();
    DeviceMessage device;
    writer->Control(&device);  // the folder's device numbers
    EXPECT_EQ(writer->ErrorCode(), 0u);
    Processor::Mutex mutex;
    mutex.Init();
    WriteLockMessage lock;
    lock.mutex = &mutex;
    writer->Control(&lock);
    EXPECT_EQ(writer->ErrorCode(), 0u);
    const Bytes stream = Pattern(5000000, 60);
    EXPECT_EQ(WriteAll(*writer, stream), 0u);
    writer->Commit();
    EXPECT_EQ(writer->ErrorCode(), 0u);
    uint32_t written = 0;
    writer.reset();
    mutex.Destroy();
    (void)written;
    uint32_t code = 0;
    EXPECT_EQ(ReadArchive(dir.Path(), "a.img", code), stream);
}

// A medium with blocks, padding and a closing extra (the plain folder
// underneath): what a disc session asks of the writer, without recorders.
class BlockedSpace : public ExtendedFileSpace {
public:
    BlockedSpace(std::unique_ptr<ExtendedFileSpace> inner, uint32_t block, uint32_t extra,
                 uint32_t padding)
        : inner_(std::move(inner)), block_(block), extra_(extra), padding_(padding) {}
    void BeginMedium() override {
        Take([&] { inner_->BeginMedium(); });
    }
    void EndMedium() override {
        Take([&] { inner_->EndMedium(); });
    }
    void ReleaseMedium() override {
        Take([&] { inner_->ReleaseMedium(); });
    }
    o_file* CreateVolumeFile(const char16_t* name, int64_t minimum, int64_t maximum) override {
        o_file* f = nullptr;
        Take([&] { f = inner_->CreateVolumeFile(name, minimum, maximum); });
        return f;
    }
    bool CloseVolumeFile(o_file* file) override {
        bool same = false;
        Take([&] { same = inner_->CloseVolumeFile(file); });
        return same;
    }
    void RemoveVolumeFile(const char16_t* name) override {
        Take([&] { inner_->RemoveVolumeFile(name); });
    }
    void RenameVolumeFile(const char16_t* from, const char16_t* to) override {
        Take([&] { inner_->RenameVolumeFile(from, to); });
    }
    uint32_t BlockSize() override { return block_; }
    bool CanPad() override { return true; }
    uint32_t PaddingRequest() override { return std::exchange(padding_, 0); }
    uint32_t ClosingExtra(uint32_t) override { return extra_; }

private:
    template <typename F>
    void Take(F f) {
        f();
        if (inner_->Failed()) SetError(inner_->TakeError());
    }
    std::unique_ptr<ExtendedFileSpace> inner_;
    uint32_t block_, extra_, padding_;
};

// The last volume's length is the whole blocks of header, payload, table
// and end mark plus the closing extra; padding asked for mid-stream goes
// into the stream as exactly the zeros the writer says it wrote.
TEST(MultiVolumeWriter, BlocksPaddingAndClosingExtra) {
    struct Case {
        const char* name;
        uint32_t block, extra, padding;
        size_t stream;  // bytes before the padding request
        size_t after;   // bytes after it
    };
    const Case cases[] = {
        {"blocks", 512, 0, 0, 3000, 0},
        {"blocks_and_extra", 2048, 4096, 0, 5000000, 0},
        {"padding_between", 512, 0, 100000, 5000000, 7000},
        {"padding_before_any_volume", 512, 0, 100000, 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        Common::Error e;
        auto plain = CreateFileSpace(std::make_unique<posix_dir>(dir.Path()), INT64_MAX, 0, &e);
        ASSERT_TRUE(plain);
        MultiFileArchiveWriter writer(
            std::make_unique<BlockedSpace>(std::move(plain), c.block, c.extra, c.padding), u"a.img",
            nullptr, true);
        ASSERT_EQ(writer.ErrorCode(), 0u);
        Bytes stream = Pattern(c.stream, 70);
        ASSERT_EQ(WriteAll(writer, stream), 0u);
        WritePaddingMessage pad;
        pad.written = 12345;
        writer.Control(&pad);
        ASSERT_EQ(writer.ErrorCode(), 0u);
        if (c.stream < 4194304 || c.padding == 0) {
            // No volume file yet, or nothing asked: nothing padded.
            EXPECT_EQ(pad.written, 0u);
        } else {
            EXPECT_GT(pad.written, 0u);
            EXPECT_LE(pad.written, c.padding);
        }
        stream.insert(stream.end(), pad.written, 0);
        const Bytes after = Pattern(c.after, 71);
        ASSERT_EQ(WriteAll(writer, after), 0u);
        stream.insert(stream.end(), after.begin(), after.end());
        writer.Commit();
        ASSERT_EQ(writer.ErrorCode(), 0u);
        ASSERT_EQ(Listing(dir.Path()), std::vector<std::string>{"a.img"});
        // The extra is asked only of a volume already open at the commit.
        const uint64_t table = 12 + stream.size() + 8 + 4;
        EXPECT_EQ(
            std::filesystem::file_size(dir.File("a.img")),
            (table + c.block - 1) / c.block * c.block + (stream.size() >= 4194304 ? c.extra : 0));
        uint32_t code = 0;
        EXPECT_EQ(ReadArchive(dir.Path(), "a.img", code), stream);
        EXPECT_EQ(code, 0u);
    }
}

// ---------------------------------------------------------------------------
// Speed limiters, on a clock of the test's own: each write takes 10 ms.

class FakeClock : public LimiterClock {
public:
    int64_t NowNanoseconds() override { return now; }
    void SleepNanoseconds(int64_t ns) override {
        if (ns > 0) {
            now += ns;
            slept += ns;
        }
    }
    int64_t now = 1000000000;
    int64_t slept = 0;
};

class TimedFolder : public posix_dir {
public:
    TimedFolder(const std::string& path, FakeClock& clock,
                std::vector<std::pair<int64_t, uint32_t>>& writes)
        : posix_dir(path), clock_(clock), writes_(writes) {}
    rio_file* CreateFile(const char16_t* name, bool flag, const file_attributes* a) override {
        rio_file* file = posix_dir::CreateFile(name, flag, a);
        if (!file) return nullptr;
        const int fd = ::dup(static_cast<posix_file*>(file)->Descriptor());
        delete file;
        return new File(fd, clock_, writes_);
    }

private:
    class File : public posix_file {
    public:
        File(int fd, FakeClock& clock, std::vector<std::pair<int64_t, uint32_t>>& writes)
            : posix_file(fd), clock_(clock), writes_(writes) {}
        void Write(const void* buffer, uint32_t size, uint32_t& count) override {
            writes_.push_back({clock_.now, size});
            posix_file::Write(buffer, size, count);
            clock_.now += 10000000;
        }

    private:
        FakeClock& clock_;
        std::vector<std::pair<int64_t, uint32_t>>& writes_;
    };
    FakeClock& clock_;
    std::vector<std::pair<int64_t, uint32_t>>& writes_;
};

TEST(SpeedLimit, PercentAndRate) {
    struct Case {
        int64_t speed;
        double low, high;  // share of the time spent writing
    };
    for (const Case& c :
         {Case{-30, 0.28, 0.36}, Case{-1, 0.005, 0.02}, Case{-100, 1, 1}, Case{0, 1, 1}}) {
        SCOPED_TRACE(c.speed);
        FakeClock clock;
        SetLimiterClockForTests(&clock);
        TestSupport::TempDir dir;
        std::vector<std::pair<int64_t, uint32_t>> writes;
        Common::Error e;
        auto space = CreateFileSpace(std::make_unique<TimedFolder>(dir.Path(), clock, writes),
                                     INT64_MAX, c.speed, &e);
        ASSERT_TRUE(space);
        MultiFileArchiveWriter writer(std::move(space), u"s.img", nullptr, true);
        const int64_t start = clock.now;
        ASSERT_EQ(WriteAll(writer, Pattern(200 * 65536, 70), 65536), 0u);
        writer.Commit();
        ASSERT_EQ(writer.ErrorCode(), 0u);
        const double share = double(int64_t(writes.size()) * 10000000) / double(clock.now - start);
        EXPECT_GE(share, c.low);
        EXPECT_LE(share, c.high);
        SetLimiterClockForTests(nullptr);
    }
    // 1 MiB/s: the writer's 4 MiB pieces go out in 1 MiB chunks (the
    // volume header shifts one piece by 12 bytes), each not before its
    // bytes are due at the rate since the window's start.
    FakeClock clock;
    SetLimiterClockForTests(&clock);
    TestSupport::TempDir dir;
    std::vector<std::pair<int64_t, uint32_t>> writes;
    Common::Error e;
    auto space = CreateFileSpace(std::make_unique<TimedFolder>(dir.Path(), clock, writes),
                                 INT64_MAX, 1048576, &e);
    ASSERT_TRUE(space);
    MultiFileArchiveWriter writer(std::move(space), u"r.img", nullptr, true);
    ASSERT_EQ(WriteAll(writer, Pattern(12 * 1048576, 71), 1048576), 0u);
    writer.Commit();
    ASSERT_EQ(writer.ErrorCode(), 0u);
    SetLimiterClockForTests(nullptr);
    ASSERT_GE(writes.size(), 12u);
    const int64_t t0 = writes[0].first;
    int64_t before = 0;
    for (size_t n = 0; n < 10; ++n) {
        EXPECT_LE(writes[n].second, 1048576u) << n;
        if (n < 4) {
            EXPECT_EQ(writes[n].second, 1048576u) << n;
        }
        const int64_t due = before * 1000000000 / 1048576;
        EXPECT_GE(writes[n].first - t0, due - 1000) << n;  // microseconds
        EXPECT_LT(writes[n].first - t0, due + 50000000) << n;
        before += writes[n].second;
    }
}

// The real monotonic clock: two 1 MiB chunks at 1 MiB/s take a second.
TEST(SpeedLimit, RateOnTheMonotonicClock) {
    TestSupport::TempDir dir;
    auto writer =
        MakeWriter(dir.Path(), "m.img", INT64_MAX, nullptr, true, nullptr, false, 1048576);
    ASSERT_TRUE(writer);
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    ASSERT_EQ(WriteAll(*writer, Pattern(2 * 1048576 - 100, 72), 1048576), 0u);
    writer->Commit();
    clock_gettime(CLOCK_MONOTONIC, &b);
    ASSERT_EQ(writer->ErrorCode(), 0u);
    const double seconds = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
    EXPECT_GE(seconds, 0.95);
}

}  // namespace
}  // namespace backupmedia
