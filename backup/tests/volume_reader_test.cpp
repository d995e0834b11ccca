// The multi-volume reader, the appender and the volume probe: archives
// opened by any volume's name, missing volumes asked for, hostile sets
// refused with a clear error, and continued archives read through their
// newest table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "backup/file_writer/multi_volume_appender.h"
#include "backup/tests/volume_fixture.h"
#include "file/control_codes.h"
#include "processor/byte_order.h"
#include "testkit/temp_dir.h"

namespace backupmedia {
namespace {

using namespace VolumeTest;
using Processor::Err::Cancelled;
using Processor::Err::Corrupted;
using Processor::Err::NotFound;
using Processor::Err::NotLastVolume;
using Processor::Err::NotSupported;

// An archive of the stream split at the limit into the folder.
void Make(const std::string& folder, const std::string& base, const Bytes& stream, int64_t limit) {
    auto writer = MakeWriter(folder, base, limit);
    ASSERT_TRUE(writer);
    ASSERT_EQ(WriteAll(*writer, stream), 0u);
    writer->Commit();
    ASSERT_EQ(writer->ErrorCode(), 0u);
}

std::unique_ptr<MultiFileArchiveReader> Open(const std::string& folder, const std::string& name,
                                             Common::Error& e,
                                             std::unique_ptr<MultiFileArchiveCallBack> cb = {}) {
    posix_dir root(folder);
    return CreateMultiFileArchiveReader(&root, U16(name).c_str(), std::move(cb), e);
}

TEST(MultiVolumeReader, OpensByAnyName) {
    TestSupport::TempDir dir;
    const Bytes split = Pattern(1000000, 1);  // x1 ... x5 of 200000 bytes
    const Bytes single = Pattern(50000, 2);   // one.dat
    Make(dir.Path(), "x.dat", split, 200000);
    Make(dir.Path(), "one.dat", single, INT64_MAX);
    ASSERT_TRUE(std::filesystem::exists(dir.File("x5.dat")));
    struct Case {
        const char* name;
        const Bytes* stream;
        uint32_t volumes;
    };
    for (const Case& c :
         {Case{"x.dat", &split, 6}, Case{"x1.dat", &split, 6}, Case{"x3.dat", &split, 6},
          Case{"x6.dat", &split, 6}, Case{"one.dat", &single, 1}}) {
        SCOPED_TRACE(c.name);
        uint32_t code = 0;
        EXPECT_EQ(ReadArchive(dir.Path(), c.name, code), *c.stream);
        EXPECT_EQ(code, 0u);
        Common::Error e;
        auto reader = Open(dir.Path(), c.name, e);
        ASSERT_TRUE(reader) << e.Code();
        VolumeCountMessage count;
        reader->Control(&count);
        EXPECT_EQ(count.count, c.volumes);
        ArchiveIdentityMessage id;
        reader->Control(&id);
        EXPECT_EQ(id.time_ms, 0);
        EXPECT_EQ(id.format_magic, kVolumeMagic);
        // A read at the end gives nothing and no error; reads across
        // volumes at odd places agree with the stream.
        reader->SeekEnd(0);
        uint8_t b[10];
        uint32_t got = 7;
        reader->Read(b, sizeof b, got);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(reader->ErrorCode(), 0u);
        for (uint64_t at : {uint64_t(0), uint64_t(199980), uint64_t(c.stream->size() / 2)}) {
            if (at >= c.stream->size()) continue;
            Bytes part(std::min<size_t>(400013, c.stream->size() - at));
            reader->SeekSet(int64_t(at));
            reader->Read(part.data(), uint32_t(part.size()), got);
            ASSERT_EQ(got, part.size());
            EXPECT_TRUE(std::equal(part.begin(), part.end(), c.stream->begin() + long(at)));
        }
    }
}

// Volume 1 named x1.dat of a base name x.dat: the reader tries x12.dat
// first (the name x1.dat would give its volume 2), then x2.dat.
TEST(MultiVolumeReader, StemEndingInOne) {
    TestSupport::TempDir dir;
    const Bytes stream = Pattern(30000, 3);
    Make(dir.Path(), "x.dat", stream, 12000);
    uint32_t code = 0;
    EXPECT_EQ(ReadArchive(dir.Path(), "x1.dat", code), stream);
    EXPECT_EQ(code, 0u);
}

TEST(MultiVolumeReader, MissingVolumeAskedFor) {
    struct Case {
        const char* name;
        uint32_t answer;  // 0: the volume is put back, then no error
        uint32_t error;
    };
    for (const Case& c : {Case{"retry", 0, 0}, Case{"cancel", Cancelled, Cancelled}}) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const Bytes stream = Pattern(100000, 4);
        Make(dir.Path(), "m.dat", stream, 30000);
        std::filesystem::rename(dir.File("m2.dat"), dir.File("away"));
        auto log = std::make_shared<RecordingCallBack::Log>();
        if (c.answer) log->answers = {c.answer};
        const std::string folder = dir.Path();
        log->before_answer = [&](uint32_t) {
            if (!c.answer) std::filesystem::rename(folder + "/away", folder + "/m2.dat");
        };
        Common::Error e;
        auto reader = Open(dir.Path(), "m4.dat", e, std::make_unique<RecordingCallBack>(log));
        ASSERT_TRUE(reader) << e.Code();
        Bytes out(stream.size());
        uint32_t got = 0;
        reader->Read(out.data(), uint32_t(out.size()), got);
        EXPECT_EQ(reader->ErrorCode(), c.error);
        ASSERT_EQ(log->asked.size(), 1u);
        EXPECT_EQ(log->asked[0], std::make_pair(2u, NotFound));
        // Cancelled: the bytes before the missing volume are counted.
        EXPECT_EQ(got, c.error ? 30000u - 12u : uint32_t(stream.size()));
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, stream.begin()));
    }
}

void Patch(const std::string& path, uint64_t at, const Bytes& bytes) {
    Bytes b = FileBytes(path);
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    PutFile(path, b);
}

Bytes Le32(uint32_t v) {
    Bytes b(4);
    Processor::Bytes::PutLe32(b.data(), v);
    return b;
}

Bytes Le64(uint64_t v) {
    Bytes b(8);
    Processor::Bytes::PutLe64(b.data(), v);
    return b;
}

// Damaged and mixed sets: each refused, none read past its files.
TEST(MultiVolumeReader, HostileSets) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        const char* open_name;
        uint32_t open_error;  // 0: opens, and the read fails with read_error
        uint32_t read_error;
    };
    const uint64_t last_size = 100000 - 3 * (30000 - 12) + 12 + 4 * 8 + 4;
    const Case cases[] = {
        {"truncated_last",
         [](const std::string& d) { std::filesystem::resize_file(d + "/h4.dat", 500); }, "h.dat",
         NotLastVolume, 0},
        {"last_cut_inside_payload",
         [&](const std::string& d) {
             // A lost piece of payload: table and end mark still there.
             Bytes b = FileBytes(d + "/h4.dat");
             b.erase(b.begin() + 100, b.begin() + 1100);
             PutFile(d + "/h4.dat", b);
         },
         "h.dat", Corrupted, 0},
        {"middle_of_another_archive",
         [](const std::string& d) { Patch(d + "/h2.dat", 4, Le32(0x12345678)); }, "h4.dat", 0,
         Corrupted},
        {"middle_of_another_archive_by_base",
         [](const std::string& d) { Patch(d + "/h2.dat", 4, Le32(0x12345678)); }, "h.dat",
         Corrupted, 0},
        {"entry_larger_than_its_file",
         [&](const std::string& d) { Patch(d + "/h4.dat", last_size - 4 - 32, Le64(40000)); },
         "h.dat", Corrupted, 0},
        {"entry_sum_past_2_63",
         [&](const std::string& d) {
             Patch(d + "/h4.dat", last_size - 4 - 32 + 16, Le64(uint64_t(INT64_MAX) - 100));
         },
         "h4.dat", Corrupted, 0},
        {"volume_number_0", [](const std::string& d) { Patch(d + "/h1.dat", 8, Le32(0)); }, "h.dat",
         Corrupted, 0},
        {"volume_number_0_in_middle",
         [](const std::string& d) { Patch(d + "/h3.dat", 8, Le32(0)); }, "h4.dat", 0, Corrupted},
        {"no_volume_at_all", [](const std::string& d) { PutFile(d + "/h.dat", Bytes(100, 7)); },
         "h.dat", Corrupted, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const Bytes stream = Pattern(100000, 5);
        Make(dir.Path(), "h.dat", stream, 30000);
        ASSERT_EQ(std::filesystem::file_size(dir.File("h4.dat")), last_size);
        c.damage(dir.Path());
        Common::Error e;
        auto reader = Open(dir.Path(), c.open_name, e);
        EXPECT_EQ(e.Code(), c.open_error);
        if (c.open_error) {
            EXPECT_FALSE(reader);
            continue;
        }
        ASSERT_TRUE(reader);
        Bytes out(stream.size());
        uint32_t got = 0;
        reader->Read(out.data(), uint32_t(out.size()), got);
        EXPECT_EQ(reader->ErrorCode(), c.read_error);
        EXPECT_LT(got, stream.size());
    }
}

TEST(MultiVolumeReader, PreloadAndVolumeRange) {
    TestSupport::TempDir dir;
    const Bytes stream = Pattern(100000, 6);
    Make(dir.Path(), "p.dat", stream, 30000);
    Common::Error e;
    auto reader = Open(dir.Path(), "p4.dat", e);
    ASSERT_TRUE(reader);
    const uint64_t v = 30000 - 12;
    PreloadMessage preload;
    preload.offset = v + 5;
    preload.length = v;  // volumes 2 and 3
    reader->Control(&preload);
    EXPECT_EQ(reader->ErrorCode(), 0u);
    reader->SeekSet(int64_t(v + 1));
    VolumeRangeMessage range;
    reader->Control(&range);
    EXPECT_EQ(range.start, v);
    EXPECT_EQ(range.length, stream.size() - v);  // 2, 3 and the open 4
    preload.length = stream.size();
    reader->Control(&preload);
    EXPECT_EQ(reader->ErrorCode(), Processor::Err::EndOfFile);
    reader->TakeError();
    ReleaseMediumMessage release;
    reader->Control(&release);
    reader->SeekSet(int64_t(v + 1));
    reader->Control(&range);
    EXPECT_EQ(range.start, v);
    EXPECT_EQ(range.length, v);
    control_message unknown{MakeControlTag("ABCD")};
    reader->Control(&unknown);
    EXPECT_EQ(reader->ErrorCode(), NotSupported);
}

// ---------------------------------------------------------------------------
// The appender.

std::unique_ptr<MultiFileArchiveAppender> Append(const std::string& folder, const std::string& name,
                                                 int64_t limit, Common::Error& e) {
    posix_dir root(folder);
    return CreateMultiFileArchiveAppender(&root, U16(name).c_str(), nullptr, nullptr, true, limit,
                                          0, e);
}

TEST(MultiVolumeAppender, AddsVolumesAfterACommittedArchive) {
    for (int64_t old_limit : {INT64_MAX, int64_t(40000)}) {
        SCOPED_TRACE(old_limit);
        TestSupport::TempDir dir;
        const Bytes first = Pattern(100000, 7), second = Pattern(5000000, 8);
        Make(dir.Path(), "a.dat", first, old_limit);
        const std::vector<std::string> old_names = Listing(dir.Path());
        std::vector<Bytes> old_files;
        for (const std::string& f : old_names) old_files.push_back(FileBytes(dir.File(f)));
        {
            // Destroyed without commit: only the new volumes go.
            Common::Error e;
            auto appender = Append(dir.Path(), "a.dat", 2000000, e);
            ASSERT_TRUE(appender) << e.Code();
            Bytes head(1000);
            uint32_t got = 0;
            appender->Read(head.data(), 1000, got);
            EXPECT_TRUE(std::equal(head.begin(), head.end(), first.begin()));
            ASSERT_EQ(WriteAll(*appender, second), 0u);
            EXPECT_GT(appender->ClosedVolumes(), appender->VolumeCount());
        }
        EXPECT_EQ(Listing(dir.Path()), old_names);
        for (size_t i = 0; i < old_names.size(); ++i)
            EXPECT_EQ(FileBytes(dir.File(old_names[i])), old_files[i]);
        {
            Common::Error e;
            auto appender = Append(dir.Path(), "a.dat", 2000000, e);
            ASSERT_TRUE(appender) << e.Code();
            const uint32_t id = appender->ArchiveId();
            ASSERT_EQ(WriteAll(*appender, second), 0u);
            appender->Commit();
            ASSERT_EQ(appender->ErrorCode(), 0u);
            // The committed volumes are untouched.
            for (size_t i = 0; i < old_names.size(); ++i)
                EXPECT_EQ(FileBytes(dir.File(old_names[i])), old_files[i]);
            Common::Error re;
            auto reader = Open(dir.Path(), "a.dat", re);
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->ArchiveId(), id);
        }
        Bytes both = first;
        both.insert(both.end(), second.begin(), second.end());
        uint32_t code = 0;
        EXPECT_EQ(ReadArchive(dir.Path(), "a.dat", code), both);
        EXPECT_EQ(code, 0u);
    }
}

// A continued archive whose newest volume lost its table (a cut file, an
// append that never finished) reads as it was before the append, and the
// reader tells of the volumes it found after that end and ignored.
TEST(MultiVolumeReader, TellsOfVolumesPastTheLastTable) {
    TestSupport::TempDir dir;
    const Bytes first = Pattern(100000, 3), second = Pattern(3000000, 4);
    Make(dir.Path(), "c.dat", first, INT64_MAX);
    {
        Common::Error e;
        auto reader = Open(dir.Path(), "c.dat", e);
        ASSERT_TRUE(reader) << e.Code();
        EXPECT_EQ(reader->IgnoredVolumes(), 0u);
    }
    {
        Common::Error e;
        auto appender = Append(dir.Path(), "c.dat", 1000000, e);
        ASSERT_TRUE(appender) << e.Code();
        ASSERT_EQ(WriteAll(*appender, second), 0u);
        appender->Commit();
        ASSERT_EQ(appender->ErrorCode(), 0u);
    }
    const std::vector<std::string> names = Listing(dir.Path());
    ASSERT_GE(names.size(), 3u);
    // The newest volume cut in its middle.
    const std::string newest = dir.File(names.back());
    std::filesystem::resize_file(newest, std::filesystem::file_size(newest) / 2);
    Common::Error e;
    auto reader = Open(dir.Path(), "c.dat", e);
    ASSERT_TRUE(reader) << e.Code();
    EXPECT_EQ(reader->VolumeCount(), 1u);
    EXPECT_EQ(reader->IgnoredVolumes(), uint32_t(names.size() - 1));
    IgnoredTailMessage m;
    reader->Control(&m);
    EXPECT_EQ(m.volumes, uint32_t(names.size() - 1));
    EXPECT_EQ(reader->GetSize(), int64_t(first.size()));
}

// An archive whose last volume bears the base name (magic 0x8F5C36C6) is
// read by any of its names, tells the base-name file's time, is refused
// without its last volume, and cannot be continued. The base name may end
// in digits of its own ("b2.dat" with the volumes b21.dat and b2.dat): the
// probe keeps it, since the file with the end mark is the last volume.
TEST(MultiVolumeAppender, RefusesBaseNamedArchives) {
    struct Case {
        const char* base;
        std::vector<std::string> volumes;  // as the writer names them
        // Probing each volume's final name: the name to open by.
        std::vector<std::pair<std::string, uint32_t>> probes;
    };
    const Case cases[] = {
        {"b.dat", {"b1.dat", "b2.dat"}, {{"b.dat", 2}, {"b.dat", 1}}},
        {"b2.dat", {"b21.dat", "b22.dat"}, {{"b2.dat", 2}, {"b2.dat", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        TestSupport::TempDir dir;
        const Bytes stream = Pattern(50000, 9);
        Make(dir.Path(), c.base, stream, 30000);
        for (const std::string& f : c.volumes) Patch(dir.File(f), 0, Le32(kBaseNamedVolumeMagic));
        std::filesystem::rename(dir.File(c.volumes.back()), dir.File(c.base));
        // A time of its own, to the millisecond.
        const int64_t ms = 1700000000123;
        struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                                    {ms / 1000, (ms % 1000) * 1000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.File(c.base).c_str(), times, 0), 0);
        const std::vector<std::string> names = {c.base, c.volumes.front()};
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            uint32_t code = 0;
            EXPECT_EQ(ReadArchive(dir.Path(), names[i], code), stream);
            EXPECT_EQ(code, 0u);
            Common::Error e;
            auto reader = Open(dir.Path(), names[i], e);
            ASSERT_TRUE(reader) << e.Code();
            ArchiveIdentityMessage id;
            reader->Control(&id);
            EXPECT_EQ(id.time_ms, ms);
            EXPECT_EQ(id.format_magic, kBaseNamedVolumeMagic);
            posix_dir root(dir.Path());
            std::u16string probed = U16(names[i]);
            uint32_t volume = 0;
            EXPECT_EQ(ProbeArchiveVolume(&root, probed, volume).Code(), 0u);
            EXPECT_EQ(probed, U16(c.probes[i].first));
            EXPECT_EQ(volume, c.probes[i].second);
        }
        Common::Error e;
        EXPECT_FALSE(Append(dir.Path(), c.base, INT64_MAX, e));
        EXPECT_EQ(e.Code(), NotSupported);
        // Without the last volume the set is incomplete.
        std::filesystem::remove(dir.File(c.base));
        EXPECT_FALSE(Open(dir.Path(), c.volumes.front(), e));
        EXPECT_EQ(e.Code(), NotLastVolume);
    }
}

// ---------------------------------------------------------------------------
// The probe.

TEST(ProbeArchiveVolume, NameCases) {
    TestSupport::TempDir dir;
    std::filesystem::create_directory(dir.File("s"));
    const std::string s = dir.File("s");
    Make(s, "x.ext", Pattern(50000, 10), 30000);  // x1.ext, x2.ext
    Make(s, "backup.ext", Pattern(500, 11), INT64_MAX);
    {
        // x1.ext bears the base name of an archive continued into x12.ext.
        Make(s, "x1.ext.tmp", Pattern(500, 12), INT64_MAX);
        std::filesystem::rename(s + "/x1.ext.tmp", s + "/y1.ext");
        Common::Error e;
        posix_dir root(s);
        auto appender = CreateMultiFileArchiveAppender(&root, u"y1.ext", nullptr, nullptr, true,
                                                       INT64_MAX, 0, e);
        ASSERT_TRUE(appender) << e.Code();
        ASSERT_EQ(WriteAll(*appender, Pattern(100, 13)), 0u);
        appender->Commit();
        ASSERT_EQ(appender->ErrorCode(), 0u);
        ASSERT_TRUE(std::filesystem::exists(s + "/y12.ext"));
    }
    PutFile(s + "/plain.ext", Bytes(100, 1));
    struct Case {
        std::string name, expected;
        uint32_t volume, error;
    };
    for (const Case& c :
         {Case{"s/x1.ext", "s/x.ext", 1, 0}, Case{"s/x2.ext", "s/x.ext", 2, 0},
          Case{"s/y1.ext", "s/y1.ext", 1, 0}, Case{"s/backup.ext", "s/backup.ext", 1, 0},
          Case{"s/plain.ext", "s/plain.ext", 0, Corrupted},
          Case{"s/none.ext", "s/none.ext", 0, NotFound}}) {
        SCOPED_TRACE(c.name);
        posix_dir root(dir.Path());
        std::u16string name = U16(c.name);
        uint32_t volume = 99;
        Common::Error e = ProbeArchiveVolume(&root, name, volume);
        EXPECT_EQ(e.Code(), c.error);
        EXPECT_EQ(name, U16(c.expected));
        if (!c.error) {
            EXPECT_EQ(volume, c.volume);
        }
    }
}

// The stream of a named archive: its volumes when the file begins as
// one, a split archive by its base name, and any other file as it is
// (from its first byte, whatever was read to tell); a name that is not
// there is the volume reader's error.
TEST(OpenArchiveStream, VolumesOrThePlainFile) {
    TestSupport::TempDir dir;
    const Bytes split = Pattern(70000, 20), single = Pattern(5000, 21);
    const Bytes plain = Pattern(30000, 22), tiny = {1, 2, 3};
    Make(dir.Path(), "x.dat", split, 30000);
    Make(dir.Path(), "one.dat", single, INT64_MAX);
    PutFile(dir.File("plain.dat"), plain);
    PutFile(dir.File("tiny.dat"), tiny);
    struct Case {
        const char* name;
        const Bytes* stream;
        bool volumes;
        uint32_t error;
    };
    for (const Case& c :
         {Case{"x.dat", &split, true, 0}, Case{"x2.dat", &split, true, 0},
          Case{"one.dat", &single, true, 0}, Case{"plain.dat", &plain, false, 0},
          Case{"tiny.dat", &tiny, false, 0}, Case{"none.dat", nullptr, false, NotFound}}) {
        SCOPED_TRACE(c.name);
        posix_dir root(dir.Path());
        Common::Error e;
        std::unique_ptr<ri_file> stream = OpenArchiveStream(&root, U16(c.name), nullptr, e);
        EXPECT_EQ(e.Code(), c.error);
        if (!c.stream) {
            EXPECT_FALSE(stream);
            continue;
        }
        ASSERT_TRUE(stream);
        EXPECT_EQ(dynamic_cast<MultiFileArchiveReader*>(stream.get()) != nullptr, c.volumes);
        EXPECT_EQ(stream->GetSize(), int64_t(c.stream->size()));
        // Read from where the stream was handed over: its start.
        Bytes got(c.stream->size() + 16);
        uint32_t count = 0;
        stream->Read(got.data(), uint32_t(got.size()), count);
        got.resize(count);
        EXPECT_TRUE(got == *c.stream);
    }
}

}  // namespace
}  // namespace backupmedia
