// The pending-operations dialog over the image engine: an ext3 volume made
// by mkfs.ext3 is backed up on a worker that reports through the dialog's
// setters and polls its cancel mark. A Cancel clicked and confirmed with
// Yes stops the engine with its cancel error, and the archive an earlier
// backup left at the path is byte for byte what it was (cmp); No only
// closes the question and the backup completes into a readable archive.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "file/posix_file.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_pending_dialog.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/event_queue.h"
#include "resizer/backup/errors_image.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"
#include "testkit/image_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_progress_bar.h"

namespace {

// The volume lies at 1 MiB on a disk with sectors of its own on both sides.
constexpr uint64_t kStart = 2048;
constexpr uint64_t kVolumeSectors = 65536;  // 32 MiB
constexpr uint64_t kDiskSectors = kStart + kVolumeSectors + 2048;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// A worker's backup of the disk's volume into the archive path. It writes
// beside the path and puts the archive in place only when it is complete,
// so a cancelled run leaves what was there. Progress goes to the dialog;
// the first report waits for the test's word, so that the question is
// asked while the engine is mid-volume.
class BackupJob {
public:
    BackupJob(std::string disk, std::string archive, FXQPendingDialog* dialog)
        : disk_(std::move(disk)), archive_(std::move(archive)), dialog_(dialog) {}

    Common::Error run() {
        std::atomic<uint8_t> cancel{0};
        TestSupport::ImageDisk disk = TestSupport::ImageDisk::Open(disk_);
        const std::string partial = archive_ + ".partial";
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            ADD_FAILURE() << partial << " cannot be created";
            return Common::Error(0, 1);
        }
        std::unique_ptr<resizer::BackupImageBuilder> builder;
        Common::Error e =
            resizer::CreateBackupImageBuilder(std::make_unique<posix_file>(fd), builder);
        if (e.Failed()) return e;
        bool first = true;
        resizer::ProgressFunction progress = [&](uint64_t done, uint64_t total) {
            if (first) started_.store(true);
            dialog_->setTotal(total);
            dialog_->setProgress(done);
            dialog_->setStepText(FXString(u"Copying the volume"));
            if (first) {
                first = false;
                std::unique_lock<std::mutex> hold(mutex_);
                wake_.wait(hold, [&] { return go_; });
            }
            if (dialog_->cancelRequested()) cancel.store(1);
            reports_ += 1;
        };
        dialog_->setMessage(FXString(u"Backing up the volume."));
        resizer::DiskRecord record;
        record.number = 1;
        record.sectorCount = disk.SectorCount();
        record.sectorsPerTrack = disk.GetGeometry().sectors_per_track;
        record.headsMinusOne = disk.GetGeometry().max_head;
        record.sectorSize = disk.SectorSize();
        const resizer::SectorRange own[] = {
            {0, kStart}, {kStart + kVolumeSectors, kDiskSectors - kStart - kVolumeSectors}};
        e = builder->BackUpDisk(record, disk, own, 2, &cancel, {}, false);
        if (!e.Failed()) e = builder->AddValueItem(2);
        if (!e.Failed()) {
            resizer::VolumeInfo v;
            v.disk = &disk;
            v.sectorSize = disk.SectorSize();
            v.firstSector = kStart;
            v.partitionSectors = kVolumeSectors;
            v.cancelFlag = &cancel;
            v.allowedTypes = 0xFFE;
            resizer::RecognizeFileSystem(v);
            v.allowedTypes = 0;
            type_ = v.type;
            resizer::PartitionRecord part;
            part.mainTable = true;
            e = builder->BackUpPlainVolume(v, part, progress, false);
        }
        const Common::Error closed = builder->Close();
        builder.reset();
        if (!e.Failed()) e = closed;
        if (e.Failed()) {
            ::unlink(partial.c_str());
            return e;
        }
        if (::rename(partial.c_str(), archive_.c_str()) != 0) ::unlink(partial.c_str());
        return e;
    }
    void letGo() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            go_ = true;
        }
        wake_.notify_all();
    }
    bool started() const { return started_.load(); }
    uint64_t reports() const { return reports_.load(); }
    uint32_t type() const { return type_; }

private:
    std::string disk_, archive_;
    FXQPendingDialog* dialog_;
    std::atomic<bool> started_{false};
    std::atomic<uint64_t> reports_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool go_ = false;
    uint32_t type_ = 0;
};

class PendingBackupIntegration : public QKit::Stage {
protected:
    PendingBackupIntegration() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        QKit::Stage::SetUp();
        if (!TestSupport::RequireTools({"mkfs.ext3", "cmp"})) return;
        resizer::RegisterNoFSProcessor();
        resizer::RegisterProcessors();
        resizer::RegisterLinuxProcessors();
        // Files of random bytes, so that the volume's used blocks take
        // many pieces of the copy.
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree + "/data");
        for (int i = 1; i <= 6; ++i)
            std::ofstream(tree + "/data/random-" + std::to_string(i) + ".bin", std::ios::binary)
                << TestSupport::RandomBytes(size_t(i) * 400000, uint32_t(i));
        disk_ = dir_.File("disk.img");
        TestSupport::ImageDisk::Create(disk_, kDiskSectors);
        const auto r = TestSupport::RunTool({"mkfs.ext3", "-q", "-F", "-I", "128", "-d", tree, "-E",
                                             "offset=" + std::to_string(kStart * 512), disk_,
                                             std::to_string(kVolumeSectors / 2) + "k"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        archive_ = dir_.File("disk.archive");
    }
    void TearDown() override {
        if (dialog_) {
            if (app_->getModalWindow() == dialog_) app_->endModalLoop(dialog_, false, false);
            dialog_->destroy();
            delete dialog_;
            dialog_ = nullptr;
        }
        QKit::Stage::TearDown();
    }
    FXQPendingDialog* open() {
        dialog_ = new FXQPendingDialog(root_, FXString(u"Operation Progress"), 0);
        dialog_->create();
        dialog_->show(PLACEMENT_SCREEN);
        app_->beginModal(dialog_);
        pump();
        return dialog_;
    }
    FXButton* questionButton(const char* caption) {
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(dialog_->question());
        if (!box) return nullptr;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            if (Narrow(static_cast<FXLabel*>(c)->getText()) == caption)
                return static_cast<FXButton*>(c);
        return nullptr;
    }
    // Runs a backup on a worker; Cancel is clicked at its first report and
    // the question answered.
    Common::Error backUpAnswering(const char* answer, BackupJob*& out) {
        FXQPendingDialog* d = open();
        auto job = std::make_unique<BackupJob>(disk_, archive_, d);
        out = job.get();
        Common::Error result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = job->run();
            done = true;
            GrEventQueue::wakeUp();
        });
        runUntil([&] { return job->started(); });
        clickOn(d->cancelButton());
        FXButton* button = questionButton(answer);
        EXPECT_NE(button, nullptr) << answer;
        if (button) clickOn(button);
        runUntil([&] { return d->question() == nullptr; });
        job->letGo();
        // The worker reports on under the GUI lock until it ends.
        runUntil([&] { return done.load(); });
        worker.join();
        jobs_.push_back(std::move(job));
        return result;
    }
    TestSupport::TempDir dir_;
    std::string disk_, archive_;
    FXQPendingDialog* dialog_ = nullptr;
    std::vector<std::unique_ptr<BackupJob>> jobs_;
};

TEST_F(PendingBackupIntegration, NoOnlyClosesTheQuestionAndYesStopsTheEngine) {
    if (IsSkipped()) return;
    BackupJob* job = nullptr;
    // No: the backup goes on to its end and leaves a complete archive.
    const Common::Error first = backUpAnswering("No", job);
    ASSERT_FALSE(first.Failed()) << first.Code();
    EXPECT_FALSE(dialog_->cancelRequested());
    EXPECT_NE(job->type(), 0u) << "the ext3 volume is imaged by its processor";
    EXPECT_GT(job->reports(), 2u);
    EXPECT_EQ(Narrow(dialog_->stepLabel()->getText()), "Copying the volume");
    {
        std::unique_ptr<resizer::BackupImageReader> reader;
        const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const Common::Error e =
            resizer::CreateBackupImageReader(std::make_unique<posix_file>(fd), reader);
        EXPECT_FALSE(e.Failed()) << "the archive reads as complete: " << e.Code();
    }
    const std::string before = dir_.File("before.archive");
    std::filesystem::copy_file(archive_, before);
    app_->endModalLoop(dialog_, false, false);
    dialog_->destroy();
    delete dialog_;
    dialog_ = nullptr;

    // Yes: the job's poll sees the mark, the engine stops with its cancel
    // error, and the earlier archive is untouched.
    const Common::Error second = backUpAnswering("Yes", job);
    EXPECT_TRUE(dialog_->cancelRequested());
    ASSERT_TRUE(second.Failed());
    EXPECT_EQ(second.Code(), resizer::Err::Cancelled);
    const auto cmp = TestSupport::RunTool({"cmp", before, archive_});
    EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;
    EXPECT_FALSE(std::filesystem::exists(archive_ + ".partial"));
}

}  // namespace
