// Splits over an NTFS volume served by the built-in driver, made by mkntfs
// and filled by ntfscp: a file marked encrypted makes the estimate answer
// 36 and leave state 2, however much room there is; a folder that is a
// reparse point is planned as one object, never walked into. No Debian
// tool makes either mark; they are set through the driver's own record
// operations and read back by ntfsinfo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/ntfs/ntfs_objects.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "storage/filemove/main_operation.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_list.h"
#include "storage/filemove/mover_objects.h"
#include "storage/filemove/split_merge.h"
#include "storage/filemove/tests/fake_admin_state.h"
#include "storage/filemove/tests/move_kit.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace quarta_operation;
using TestSupport::RunTool;

namespace {

// 32 MiB, which is 65536 sectors of 512 bytes.
constexpr uint64_t kVolumeBytes = 32ull << 20;
constexpr uint32_t kEncrypted = 0x4000;

// Each test gets a fresh image holding two files with equal contents, and a local folder as the
// second volume. The driver holds the image only between Open and Close, and the ntfs tools run
// only while it is closed, so the two never work on the image at once.
class MoveNtfs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkntfs", "ntfscp", "ntfsinfo", "ntfsfix"})) return;
        img_ = dir_.File("ntfs.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(img_, kVolumeBytes));
        // The sector size of 512 must match the one Open gives to the disk and divides the volume
        // size by.
        auto r = RunTool({"mkntfs", "-F", "-q", "-Q", "-s", "512", "-c", "4096", img_});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* name : {"secret", "plain"}) {
            const std::string local = dir_.File(name);
            MoveKit::WriteFile(local, MoveKit::Pattern(200000, 3));
            r = RunTool({"ntfscp", "-q", img_, local, name});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        dst_ = dir_.File("b");
        ::mkdir(dst_.c_str(), 0755);
    }
    void TearDown() override {
        MoveKit::ClearVolumes();
        ReleaseMoveBuffers();
        // Comes after ClearVolumes because the mapped opener uses the driver. It also covers a
        // test that stopped at a failed assertion with the volume open, and does nothing if the
        // volume is already closed.
        Close();
    }
    // A failed assertion here returns only from Open, so callers check HasFatalFailure before they
    // touch the driver.
    void Open() {
        disk_ = std::make_unique<Fdisk::ImageFileDisk>(img_, 512);
        driver_ = ntfs::NTFSVolumeDriver::TryCreate(disk_.get(), 0, kVolumeBytes / 512, nullptr);
        ASSERT_NE(driver_, nullptr);
        AddRefDriver(driver_);
    }
    // The driver goes before the disk it was created on. Resetting both fields makes a second call
    // harmless.
    void Close() {
        if (driver_) ReleaseDriver(driver_);
        driver_ = nullptr;
        disk_.reset();
    }
    // Asks ntfsinfo for the record number of a name. The number is read up to the first character
    // that is not a digit, so "Dumping Inode 64 (" gives 64. Returns -1 when the tool fails or
    // prints no such line.
    int64_t Inode(const std::string& name) {
        auto r = RunTool({"ntfsinfo", "-F", name, img_});
        const std::string key = "Dumping Inode ";
        const size_t at = r.out.find(key);
        if (r.status != 0 || at == std::string::npos) return -1;
        return std::stoll(r.out.substr(at + key.size()));
    }

    TestSupport::TempDir dir_;
    std::string img_, dst_;
    std::unique_ptr<Fdisk::ImageFileDisk> disk_;
    ntfs::NTFSVolumeDriver* driver_ = nullptr;
};

TEST_F(MoveNtfs, EstimateOverAnEncryptedFileAnswers36) {
    if (HasFatalFailure()) return;
    const int64_t secret = Inode("secret");
    // NTFS keeps records 0 to 15 for its own metadata, so a larger number shows an ordinary file
    // was found; this also rejects the -1 of a failed lookup.
    ASSERT_GT(secret, 15);
    Open();
    if (HasFatalFailure()) return;
    {
        // The block ends the file object's life before Close releases the driver it works through.
        ntfs::NTFSFileObject file(driver_, uint64_t(secret));
        ntfs::TimesAndSizes t;
        // The present attributes are read first and kept, so the mark is added to them and does
        // not replace them.
        t.attributes = file.GetAttributes() | kEncrypted;
        t.merge_attributes = false;
        file.SetTimesAndSizes(t);
    }
    Close();
    auto info = RunTool({"ntfsinfo", "-i", std::to_string(secret), img_});
    ASSERT_EQ(info.status, 0) << info.err;
    // A second reader confirms that the mark reached the image; without it the answers below would
    // prove nothing about encrypted files.
    ASSERT_NE(info.out.find("ENCRYPTED"), std::string::npos) << info.out;
    auto fix = RunTool({"ntfsfix", "-n", img_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;

    struct Case {
        const char16_t* path;
        uint32_t answer;
        int32_t state;
        uint32_t encrypted;
    };
    // The plain file shows that an encrypted file elsewhere on the volume does not matter, while
    // the empty path takes in the whole volume and so meets the encrypted one.
    for (Case c :
         {Case{u"secret", EvaluateError::Encrypted, 2, 1},
          Case{u"plain", EvaluateError::None, 0, 0}, Case{u"", EvaluateError::Encrypted, 2, 1}}) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        Open();
        if (HasFatalFailure()) return;
        // The opener reads driver_ when it is called, not when it is mapped, so the mapping must
        // be cleared before Close sets it to null.
        MoveKit::MapVolumeOpener(1, [this]() -> rio_dir* { return driver_->RootDirectory(); });
        MoveKit::MapVolume(2, dst_);
        // A: 200000 sectors in a free region of 400000, room to spare.
        MoveKit::FakeAdminState da;
        // These figures are set by hand and not read from the image, which has only 65536 sectors.
        // Holder 1 is the id mapped to the NTFS volume above.
        da.holders[1].values = {{"disk", 0},          {"begin", 2048},       {"size", 200000},
                                {"free_begin", 2048}, {"free_size", 400000}, {"fs", 7},
                                {"block", 8},         {"minimum", 20000},    {"used", 16000},
                                {"hidden", 0}};
        da.selected = 1;
        {
            Split split(da, [](uint32_t, uint32_t) {});
            split.AddPath(c.path);
            // The first call answers None even in the encrypted cases; only the second one tells
            // the cases apart.
            ASSERT_EQ(split.Evaluate(true), EvaluateError::None);
            EXPECT_EQ(split.Evaluate(false), c.answer);
            EXPECT_EQ(split.GetState(), c.state);
            EXPECT_EQ(split.Record().encrypted, c.encrypted);
            // Planning moved nothing.
            EXPECT_EQ(da.holders.size(), 1u);
        }
        MoveKit::ClearVolumes();
        Close();
    }
    fix = RunTool({"ntfsfix", "-n", img_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(RunTool({"ntfscat", img_, "plain"}).out, MoveKit::Pattern(200000, 3));
}

// A folder that is a reparse point (its entry carries 0x400) is planned as
// one object of kind 16 and never walked into: what lies behind it may be
// another volume, or this one again.
TEST_F(MoveNtfs, AReparsePointFolderIsOneObjectAndNotEntered) {
    if (HasFatalFailure()) return;
    Open();
    if (HasFatalFailure()) return;
    // Both folders are built alike, each with a file inside, and only one is marked later. The
    // other is the control: any difference in the plan comes from the mark.
    for (const char16_t* name : {u"junction", u"folder"}) {
        std::unique_ptr<rio_dir> root(driver_->RootDirectory());
        ASSERT_NE(root, nullptr);
        root->MakeDirectory(name, nullptr);
        ASSERT_TRUE(root->Succeeded());
        std::unique_ptr<rio_dir> dir(root->OpenDirectory(name));
        ASSERT_TRUE(dir && dir->Succeeded());
        std::unique_ptr<rio_file> f(dir->CreateFile(u"inner", false, nullptr));
        ASSERT_TRUE(f && f->Succeeded());
        o_file::WriteExact(f.get(), "behind", 6);
        ASSERT_TRUE(f->Succeeded());
    }
    Close();
    const int64_t junction = Inode("/junction");
    ASSERT_GT(junction, 15);
    Open();
    if (HasFatalFailure()) return;
    {
        ntfs::NTFSFileObject dir(driver_, uint64_t(junction));
        ntfs::TimesAndSizes t;
        // Only the attribute bit is added; the file inside stays where it is, so a walk that
        // entered the folder would find it and put it in the plan.
        t.attributes = dir.GetAttributes() | 0x400;
        t.merge_attributes = false;
        dir.SetTimesAndSizes(t);
    }
    Close();
    auto info = RunTool({"ntfsinfo", "-i", std::to_string(junction), img_});
    ASSERT_EQ(info.status, 0) << info.err;
    ASSERT_NE(info.out.find("REPARSE_POINT"), std::string::npos) << info.out;
    auto fix = RunTool({"ntfsfix", "-n", img_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;

    Open();
    if (HasFatalFailure()) return;
    MoveKit::MapVolumeOpener(1, [this]() -> rio_dir* { return driver_->RootDirectory(); });
    MoveKit::MapVolume(2, dst_);
    std::map<std::string, uint32_t> planned;
    {
        // The list and both mounters live in this block, so they are gone before the mapping is
        // cleared and the driver released.
        Mounter a(1), b(2);
        MoverListImpl list(&a, &b);
        // The empty path takes in the whole root, so both folders and the two files from SetUp are
        // planned in one pass.
        list.AddPath(u"");
        // The test reads the plan right after Prepare and never calls Step, so no move is carried
        // out.
        ASSERT_TRUE(list.Prepare());
        FileMovePlan& plan = list.List()->Plan();
        for (uint32_t i = 0; i < plan.EntryCount(); ++i) {
            const PlanEntry* e = plan.EntryAt(i);
            // The folder's path brings its own trailing backslash, as the expected key
            // "folder\inner" shows; for an entry in the root the key is the bare name.
            const std::u16string p = plan.FolderPath(e->source_folder) + e->name;
            planned[std::string(p.begin(), p.end())] = e->record.kind;
        }
        a.Unmount();
        b.Unmount();
    }
    MoveKit::ClearVolumes();
    Close();
    // The count is checked before the lookup below, because operator[] on a missing key would
    // insert it with kind 0.
    EXPECT_EQ(planned.count("junction"), 1u);
    EXPECT_EQ(planned["junction"], ObjectKind::SymLink);
    EXPECT_EQ(planned.count("junction\\inner"), 0u);
    EXPECT_EQ(planned["folder"], ObjectKind::Folder);
    // The control folder's file is in the plan, which shows that the walk does enter ordinary
    // folders and that the absence above is due to the mark.
    EXPECT_EQ(planned["folder\\inner"], ObjectKind::Regular);
    EXPECT_EQ(planned.count("secret"), 1u);
}

}  // namespace
