#include "resizer/backup/stream_wrapper.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "processor/platform.h"
#include "resizer/backup/tests/test_media.h"
#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::RaisedNumber;
using ImageTest::ScriptedMedium;
namespace PE = Processor::Err;

struct Made {
    ScriptedMedium* medium;
    std::unique_ptr<StreamWrapper> wrapper;
};

Made Make(ScriptedMedium::Script script, uint64_t start = 0,
          std::unique_ptr<o_file> inner = nullptr) {
    auto medium = std::make_unique<ScriptedMedium>(script, std::move(inner));
    ScriptedMedium* raw = medium.get();
    return {raw, std::make_unique<StreamWrapper>(std::move(medium), start)};
}

// Positions and padding: the position is the start plus every byte the
// medium accepted plus every padding byte it reported; a medium that does
// not pad never sees another pad request.
TEST(StreamWrapper, PositionsAndPadding) {
    struct Case {
        const char* name;
        ScriptedMedium::Script script;
        uint64_t start;
        std::vector<uint32_t> writes;  // pad request after each
        uint64_t position;
        uint32_t pads_seen;  // by the medium, the one at creation included
    };
    auto pads = [](uint32_t alignment, uint32_t fixed, uint32_t error) {
        ScriptedMedium::Script s;
        s.pad_alignment = alignment;
        s.pad_fixed = fixed;
        s.pad_error = error;
        return s;
    };
    const Case cases[] = {
        {"no padding", pads(0, 0, PE::NotSupported), 1000, {512, 100}, 1612, 1},
        {"300 bytes at creation", pads(0, 300, 0), 5, {}, 305, 1},
        {"padding to 512", pads(512, 0, 0), 0, {100, 512, 1}, 1536, 4},
        // A tape appender answers a count and "not supported" at once: the
        // count is taken once, padding stays off.
        {"count and not supported", pads(0, 64, PE::NotSupported), 10, {7, 7}, 88, 1},
        {"start beyond 4 GiB",
         pads(4096, 0, 0),
         uint64_t(5) << 32,
         {4095},
         (uint64_t(5) << 32) + 4096,
         2},
    };
    for (const Case& c : cases) {
        Made m = Make(c.script, c.start);
        for (uint32_t n : c.writes) {
            Bytes data(n, 0x5A);
            uint32_t written = 0;
            m.wrapper->Write(data.data(), n, written);
            EXPECT_EQ(written, n) << c.name;
            m.wrapper->Pad();
        }
        EXPECT_EQ(m.wrapper->Position(), c.position) << c.name;
        EXPECT_EQ(m.medium->pads, c.pads_seen) << c.name;
        EXPECT_EQ(m.wrapper->Padding(), c.script.pad_error == 0) << c.name;
        EXPECT_TRUE(m.wrapper->Succeeded()) << c.name;
    }
}

TEST(StreamWrapper, PaddingErrorAtCreationRaises) {
    ScriptedMedium::Script s;
    s.pad_error = PE::DiskFull;
    EXPECT_EQ(RaisedNumber([&] { Make(s); }), Err::DiskFull);
    s.pad_error = PE::WriteError;
    EXPECT_EQ(RaisedNumber([&] { Make(s); }), Err::WriteError);
}

// Every media failure is raised as the engine's error; the stream error is
// kept as the cause, and the wrapper refuses the medium from then on.
TEST(StreamWrapper, MediaFailuresAreConverted) {
    const struct {
        uint32_t media;
        uint32_t raised;
    } cases[] = {
        {PE::DiskFull, Err::DiskFull},           {PE::Cancelled, Err::Cancelled},
        {PE::OutOfMemory, Err::NotEnoughMemory}, {PE::WriteError, Err::WriteError},
        {PE::NotReady, Err::WriteError},
    };
    for (auto c : cases) {
        ScriptedMedium::Script s;
        s.pad_error = PE::NotSupported;
        s.fail_write = 2;
        s.write_error = c.media;
        Made m = Make(s);
        Bytes data(512, 1);
        uint32_t written = 0;
        m.wrapper->Write(data.data(), 512, written);
        try {
            m.wrapper->Write(data.data(), 512, written);
            ADD_FAILURE() << "no error for " << std::hex << c.media;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), c.raised);
            if (c.raised != Err::NotEnoughMemory) {
                EXPECT_EQ(e.GetCause().Code(), c.media);
            }
        }
        EXPECT_EQ(written, 0u);
        EXPECT_FALSE(m.medium->Failed()) << "the error moved out of the medium";
        EXPECT_EQ(m.wrapper->ErrorCode(), c.media);
        // Later calls raise the same without reaching the medium.
        EXPECT_EQ(RaisedNumber([&] { m.wrapper->Write(data.data(), 512, written); }), c.raised);
        EXPECT_EQ(RaisedNumber([&] { m.wrapper->Commit(); }), c.raised);
        EXPECT_EQ(m.medium->writes, 2u);
        EXPECT_EQ(m.medium->flushes, 0u);
        EXPECT_EQ(m.wrapper->Position(), 512u);
        EXPECT_EQ(m.wrapper->Lock(true), nullptr);
    }
}

TEST(StreamWrapper, ShortWriteWithoutMediaErrorRaisesButStaysUsable) {
    ScriptedMedium::Script s;
    s.pad_error = PE::NotSupported;
    s.accept_limit = 100;
    Made m = Make(s, 0);
    Bytes data(512, 2);
    uint32_t written = 0;
    EXPECT_EQ(RaisedNumber([&] { m.wrapper->Write(data.data(), 512, written); }), Err::WriteError);
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(m.wrapper->Position(), 100u);
    EXPECT_TRUE(m.wrapper->Succeeded());
    m.wrapper->Write(data.data(), 50, written);
    EXPECT_EQ(m.wrapper->Position(), 150u);
    EXPECT_EQ(m.medium->writes, 2u);
}

TEST(StreamWrapper, CommitReachesTheMediumAndRaisesItsFailure) {
    ScriptedMedium::Script s;
    Made ok = Make(s);
    ok.wrapper->Commit();
    EXPECT_EQ(ok.medium->flushes, 1u);
    s.flush_error = PE::DiskFull;
    Made full = Make(s);
    EXPECT_EQ(RaisedNumber([&] { full.wrapper->Commit(); }), Err::DiskFull);
    EXPECT_EQ(RaisedNumber([&] { full.wrapper->Pad(); }), Err::DiskFull);
}

TEST(StreamWrapper, LockRequests) {
    ScriptedMedium::Script s;
    Made m = Make(s);
    Processor::Mutex* a = m.wrapper->Lock(true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m.wrapper->Lock(true), a);
    EXPECT_EQ(m.wrapper->CurrentLock(), a);
    a->Lock();  // recursive: the medium may take it on the same thread
    a->Lock();
    a->Unlock();
    a->Unlock();
    EXPECT_EQ(m.wrapper->Lock(false), nullptr);
    EXPECT_EQ(m.wrapper->CurrentLock(), nullptr);
    ASSERT_EQ(m.medium->lock_messages.size(), 2u);
    EXPECT_EQ(m.medium->lock_messages[0], a);
    EXPECT_EQ(m.medium->lock_messages[1], nullptr);
    EXPECT_NE(m.wrapper->Lock(true), nullptr);
    EXPECT_EQ(m.medium->lock_messages.size(), 3u);

    // A medium that does not take a lock: none, and no error.
    s.lock_error = PE::NotSupported;
    Made refusing = Make(s);
    EXPECT_EQ(refusing.wrapper->Lock(true), nullptr);
    EXPECT_TRUE(refusing.wrapper->Succeeded());
    // Any other answer: none, the error stays, and the medium is told to
    // forget the address before the mutex goes.
    s.lock_error = PE::NotReady;
    Made failing = Make(s);
    EXPECT_EQ(failing.wrapper->Lock(true), nullptr);
    EXPECT_EQ(failing.wrapper->ErrorCode(), PE::NotReady);
    ASSERT_EQ(failing.medium->lock_messages.size(), 2u);
    EXPECT_EQ(failing.medium->lock_messages[1], nullptr);
}

TEST(StreamWrapper, OwnsItsMedium) {
    ScriptedMedium::Script s;
    Made m = Make(s);
    std::shared_ptr<bool> destroyed = m.medium->destroyed;
    EXPECT_EQ(m.wrapper->MediaStream(), static_cast<file_object*>(m.medium));
    m.wrapper.reset();
    EXPECT_TRUE(*destroyed);
    EXPECT_EQ(RaisedNumber([] { StreamWrapper w(nullptr, 0); }), Err::Internal);
}

// Over a real file: pieces of every size, padded to 512 by the medium,
// give exactly the bytes the test expects (judged by cmp), at the
// positions the wrapper reported.
TEST(StreamWrapperIntegration, RealFileMatchesExpectedBytes) {
    if (!TestSupport::RequireTool("cmp")) return;
    std::string cmp = TestSupport::FindTool("cmp");
    TestSupport::TempDir dir;
    std::string out = dir.File("archive");
    ScriptedMedium::Script s;
    s.pad_alignment = 512;
    Made m = Make(s, 0, ImageTest::OpenForWriting(out));
    Bytes expected;
    const uint32_t sizes[] = {1, 511, 512, 513, 4096, 70000, 3};
    uint32_t seed = 1;
    for (uint32_t n : sizes) {
        Bytes piece = ImageTest::Pseudorandom(n, seed++);
        EXPECT_EQ(m.wrapper->Position(), expected.size());
        uint32_t written = 0;
        m.wrapper->Write(piece.data(), n, written);
        expected.insert(expected.end(), piece.begin(), piece.end());
        m.wrapper->Pad();
        expected.resize((expected.size() + 511) / 512 * 512, 0);
    }
    m.wrapper->Commit();
    EXPECT_EQ(m.wrapper->Position(), expected.size());
    m.wrapper.reset();
    dir.Write("expected", std::string(expected.begin(), expected.end()));
    Platform::RunResult r = Platform::Run({cmp, out, dir.File("expected")});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A plain file does not pad: the wrapper's bytes are the file's.
TEST(StreamWrapperIntegration, PlainFileWithoutPadding) {
    if (!TestSupport::RequireTool("cmp")) return;
    std::string cmp = TestSupport::FindTool("cmp");
    TestSupport::TempDir dir;
    StreamWrapper w(ImageTest::OpenForWriting(dir.File("a")), 77);
    EXPECT_FALSE(w.Padding());
    Bytes data = ImageTest::Pseudorandom(300000, 9);
    uint32_t written = 0;
    w.Write(data.data(), 100000, written);
    w.Pad();
    w.Write(data.data() + 100000, 200000, written);
    w.Commit();
    EXPECT_EQ(w.Position(), 77u + 300000u);
    dir.Write("b", std::string(data.begin(), data.end()));
    Platform::RunResult r = Platform::Run({cmp, dir.File("a"), dir.File("b")});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(StreamWrapperIntegration, DevFullIsDiskFull) {
    auto full = ImageTest::OpenForWriting("/dev/full");
    if (!full) GTEST_SKIP() << "/dev/full cannot be opened";
    StreamWrapper w(std::move(full), 0);
    Bytes data(4096, 3);
    uint32_t written = 0;
    EXPECT_EQ(RaisedNumber([&] { w.Write(data.data(), 4096, written); }), Err::DiskFull);
    EXPECT_EQ(w.Position(), 0u);
}

// A medium on a disk whose writes fail from sector 8: the failure of the
// disk reaches the caller as "Write error" with the disk's error as cause.
TEST(StreamWrapper, FailingDiskReachesTheCaller) {
    TestSupport::TempDir dir;
    Fdisk::ImageFileDisk disk = Fdisk::ImageFileDisk::Create(dir.File("d.img"), 64);
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper mapper(&disk);
    mapper.AddError(Fdisk::SimpleDisk::kWrite, 8, 4,
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x1234));
    StreamWrapper w(std::make_unique<ImageTest::DiskStream>(&mapper), 0);
    Bytes data(2048, 4);
    uint32_t written = 0;
    w.Write(data.data(), 2048, written);
    w.Write(data.data(), 2048, written);
    try {
        w.Write(data.data(), 2048, written);
        ADD_FAILURE() << "the failing write was not raised";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Err::WriteError);
        EXPECT_TRUE(e.GetCause().Failed());
    }
    EXPECT_EQ(w.Position(), 4096u);
    EXPECT_EQ(RaisedNumber([&] { w.Write(data.data(), 512, written); }), Err::WriteError);
}

}  // namespace
}  // namespace resizer
