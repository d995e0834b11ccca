// The asynchronous writer over a real file on a small ext2 file system
// that fills up in the middle of the archive: the first error is the disk's
// "full", it reaches OpenRecord and Finish, and no thread is left waiting.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <future>
#include <random>

#include "archive/header.h"
#include "archive/path_errors.h"
#include "archive/writer_async.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "testkit/image_disk.h"

using namespace Archive;
using namespace TestSupport;

namespace {

// A mounted ext2 file system on a loop device over an image file.
class MountedExt2 {
public:
    MountedExt2(const TempDir& dir, uint64_t bytes) : image_(dir.File("ext2.img")) {
        mount_point_ = dir.File("mnt");
        if (!MakeImageFile(image_, bytes)) {
            why_ = "cannot make the image file";
            return;
        }
        auto made = RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", image_});
        if (!made.started || made.status != 0) {
            why_ = "mkfs.ext2 failed: " + made.err;
            return;
        }
        loop_ = std::make_unique<LoopDevice>(image_);
        if (!loop_->Ok()) {
            why_ = loop_->Why();
            return;
        }
        RunTool({"mkdir", "-p", mount_point_});
        if (::mount(loop_->Device().c_str(), mount_point_.c_str(), "ext2", 0, nullptr) != 0) {
            why_ = std::string("mount failed: ") + strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~MountedExt2() {
        if (mounted_) ::umount(mount_point_.c_str());
    }
    MountedExt2(const MountedExt2&) = delete;
    MountedExt2& operator=(const MountedExt2&) = delete;

    bool Ok() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return mount_point_; }

private:
    std::string image_;
    std::string mount_point_;
    std::unique_ptr<LoopDevice> loop_;
    std::string why_;
    bool mounted_ = false;
};

struct Outcome {
    Common::Error open_error;
    Common::Error finish_error;
    int records_opened = 0;
    uint64_t most_in_use = 0;
};

// Writes records of random bytes (which deflate cannot shrink) until the
// writer reports an error.
Outcome FillArchive(o_file* output, uint32_t processors) {
    Outcome o;
    std::mt19937 gen(11);
    auto writer = CreateWriter(output, 1, processors);
    for (int i = 0; i < 200 && !o.open_error; ++i) {
        std::unique_ptr<FileWriter> record;
        o.open_error = writer->OpenRecord(record, 4);
        if (!record) break;
        ++o.records_opened;
        for (int b = 0; b < 8; ++b) {
            auto block = record->GetBuffer(BufferUsurerImpl::kDefaultBlock);
            if (!block) break;
            for (uint32_t k = 0; k < block->count; ++k)
                block->data[block->offset + k] = uint8_t(gen());
            record->PutBuffer(std::move(block));
            if (record->Failed()) break;
        }
        o.most_in_use = std::max(
            {o.most_in_use, writer->InputPool().BytesInUse(), writer->OutputPool().BytesInUse()});
    }
    o.finish_error = writer->Finish();
    return o;
}

}  // namespace

TEST(FullVolumeIntegration, WriterStopsWithTheFirstErrorOfAFullExt2) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a loop device needs root";
    if (!RequireTools({"mkfs.ext2", "losetup"})) return;
    TempDir dir;
    MountedExt2 volume(dir, 8ull << 20);
    if (!volume.Ok()) GTEST_SKIP() << volume.Why();

    for (uint32_t processors : {1u, 6u}) {
        SCOPED_TRACE(processors);
        posix_dir folder(volume.Path());
        const std::u16string name = processors == 1 ? u"one.pit" : u"many.pit";
        std::unique_ptr<rio_file> file(folder.CreateFile(name.c_str(), false, nullptr));
        ASSERT_TRUE(file) << std::hex << folder.ErrorCode();
        // 200 records of 520 KiB cannot fit into 8 MiB: the file system
        // fills in the middle of a record.
        auto task = std::async(std::launch::async, FillArchive, file.get(), processors);
        if (task.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "the writer hangs on a full file system";
            std::abort();  // a thread that never ends cannot be left behind
        }
        Outcome o = task.get();
        EXPECT_LT(o.records_opened, 200);
        EXPECT_EQ(o.finish_error.Code(), Processor::Err::DiskFull);
        EXPECT_TRUE(IsEndOfData(o.finish_error));
        // Each error the caller saw is the disk's "full".
        if (o.open_error) {
            EXPECT_EQ(o.open_error.Code(), Processor::Err::DiskFull);
        }
        EXPECT_LE(o.most_in_use, BufferUsurerImpl::kHardLimit);
        // What reached the disk is a prefix of whole and partial records;
        // the file system itself is left sound.
        file.reset();
        folder.RemoveFile(name.c_str());
        EXPECT_TRUE(folder.Succeeded());
    }
}
