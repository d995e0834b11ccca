// The I/O error question of the disk model through the callback controller,
// on an image disk behind the error-simulation mapper: the answers of the
// callback decide whether a failing sector is read as zeros, retried,
// skipped without further questions, or fails the request, and a skipped
// written sector always fails the write.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_hooks.h"
#include "storage/disk_hooks.h"
#include "storage/smart_op_disk.h"
#include "testkit/temp_dir.h"

using namespace DaProcessor;
using namespace Fdisk::ErrorSimulation;
using Processor::AutoRef;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kSectors = 64;

// Answers the I/O questions from a list (then "fail") and records them.
class IoAnswers : public CallbackDelegator {
public:
    explicit IoAnswers(std::vector<int32_t> answers) : answers_(std::move(answers)) {}
    int32_t DiskIoError(uint32_t, int kind, uint64_t sector, uint32_t) override {
        asked.push_back({kind, sector});
        if (next_ >= answers_.size()) return DiskHooks::kIoErrorFail;
        return answers_[next_++];
    }
    struct Asked {
        int kind;
        uint64_t sector;
    };
    std::vector<Asked> asked;

private:
    std::vector<int32_t> answers_;
    size_t next_ = 0;
};

// A disk of the model whose transfers go through the mapper.
class MappedDisk : public smart_op_disk {
public:
    explicit MappedDisk(Fdisk::SimpleDisk* inner) : mapper(inner) {
        SetUp(kSector, kSectors - 1, Fdisk::Geometry{63, 15, 0});
    }
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override {
        return mapper.IoOp(kind, first, buffer, count);
    }
    SimpleDiskErrorMapper mapper;
};

std::vector<uint8_t> Pattern(uint64_t first, uint64_t count, uint8_t salt) {
    std::vector<uint8_t> out(size_t(count) * kSector);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint64_t at = first * kSector + i;  // the byte's place on the disk
        out[i] = uint8_t(at * 13 + salt + (at >> 9));
    }
    return out;
}

class CallbackDiskIo : public ::testing::Test {
protected:
    void SetUp() override {
        Callbacks::Shutdown();
        path_ = dir_.File("disk.img");
        image_ = std::make_unique<Fdisk::ImageFileDisk>(
            Fdisk::ImageFileDisk::Create(path_, kSectors, kSector));
        const std::vector<uint8_t> all = Pattern(0, kSectors, 0);
        ASSERT_FALSE(image_->Write(0, all.data(), kSectors).Failed());
        disk_ = std::make_unique<MappedDisk>(image_.get());
    }
    void TearDown() override {
        disk_.reset();
        Callbacks::Shutdown();
        DaHooks::ResetAll();
    }
    void Abort(uint32_t op, uint64_t start, uint64_t length) {
        disk_->mapper.AddError(op, start, length, std::make_shared<AbortedErrorDescription>(5));
    }

    TestSupport::TempDir dir_;
    std::string path_;
    std::unique_ptr<Fdisk::ImageFileDisk> image_;
    std::unique_ptr<MappedDisk> disk_;
};

TEST_F(CallbackDiskIo, ReadAnswersDecideEachFailingSector) {
    using DiskHooks::kIoErrorFail;
    using DiskHooks::kIoErrorGoOnQuiet;
    using DiskHooks::kIoErrorRetry;
    struct Case {
        const char* name;
        std::vector<int32_t> answers;
        uint32_t transient;  // failures before a sector reads (0: it never does)
        bool fails;
        size_t questions;
        bool zeroed;  // the failing sectors read as zeros
    };
    const Case cases[] = {
        {"go on: zeros in place of each sector", {2, 2}, 0, false, 2, true},
        {"go on quietly: one question for the request", {kIoErrorGoOnQuiet}, 0, false, 1, true},
        {"fail: the request fails at once", {kIoErrorFail}, 0, true, 1, true},
        {"retry until the sector reads", {kIoErrorRetry}, 2, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.transient) {
            // The whole request and the first try of the sector fail.
            disk_->mapper.AddError(2, 10, 1,
                                   std::make_shared<TwoComposeErrorDescription>(
                                       std::make_shared<NotAbortedErrorDescription>(
                                           NotAbortedErrorDescription::kUntouched, kSector),
                                       std::make_shared<AbortedErrorDescription>(5),
                                       std::make_unique<FirstNthGenerator>(c.transient)));
        } else {
            Abort(2, 10, 1);
            Abort(2, 12, 1);
        }
        AutoRef<IoAnswers> cb(new IoAnswers(c.answers));
        cb->Activate();
        std::vector<uint8_t> got(8 * kSector, 0xEE);
        const Common::Error e = disk_->Read(8, got.data(), 8);
        EXPECT_EQ(e.Failed(), c.fails);
        ASSERT_EQ(cb->asked.size(), c.questions);
        EXPECT_EQ(cb->asked[0].sector, 10u);
        EXPECT_EQ(cb->asked[0].kind, int(Fdisk::SimpleDisk::kRead));
        if (!c.fails) {
            std::vector<uint8_t> want = Pattern(8, 8, 0);
            if (c.zeroed) {
                std::memset(want.data() + 2 * kSector, 0, kSector);
                std::memset(want.data() + 4 * kSector, 0, kSector);
            }
            EXPECT_EQ(got, want);
        }
        cb->Deactivate();
        TearDown();
    }
}

TEST_F(CallbackDiskIo, ASkippedWrittenSectorFailsTheWrite) {
    Abort(3, 20, 1);
    AutoRef<IoAnswers> cb(new IoAnswers({2, DiskHooks::kIoErrorGoOnQuiet}));
    cb->Activate();
    const std::vector<uint8_t> data = Pattern(16, 8, 77);
    EXPECT_TRUE(disk_->Write(16, data.data(), 8).Failed()) << "a sector was not written";
    ASSERT_EQ(cb->asked.size(), 1u);
    EXPECT_EQ(cb->asked[0].kind, int(Fdisk::SimpleDisk::kWrite));
    EXPECT_EQ(cb->asked[0].sector, 20u);
    // The other sectors are on the disk; the skipped one kept its old data.
    std::vector<uint8_t> back(8 * kSector);
    ASSERT_FALSE(image_->Read(16, back.data(), 8).Failed());
    std::vector<uint8_t> want = data;
    const std::vector<uint8_t> old = Pattern(20, 1, 0);
    std::memcpy(want.data() + 4 * kSector, old.data(), kSector);
    EXPECT_EQ(back, want);
    // The quiet answer of one request does not outlive it: the next asks.
    EXPECT_TRUE(disk_->Write(16, data.data(), 8).Failed());
    EXPECT_EQ(cb->asked.size(), 2u);
    EXPECT_FALSE(disk_->ignoring_errors());
    cb->Deactivate();
}

}  // namespace
