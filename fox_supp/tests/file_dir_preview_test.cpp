// The folder preview: its space figures are those of the folder's medium
// as `stat -f` reports them (on an ext4 image mounted on a loop device,
// and the total on the test's own folder), a failing size query keeps a
// blank note, a second folder chosen before the first one's figures came
// shows only the second's, and a plain file is shown as its folder. The
// media that fail or hold the worker are folders of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_file_dir_preview.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/errors_runtime.h"
#include "processor/string.h"
#include "processor/thread.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

// A preview that counts the space chores it handled.
class CountingPreview : public FXQFileDirPreview {
    FXDECLARE(CountingPreview)
public:
    CountingPreview(FXWindow* parent, FXQBrowser* browser) : FXQFileDirPreview(parent, browser) {}
    int32_t onCounted(FXObject* sender, FXSelector sel, void* data) {
        ++handled;
        return onSpace(sender, sel, data);
    }
    int32_t handled = 0;

protected:
    CountingPreview() = default;
};

const FXMapEntry kCountingMap[] = {
    FXMAPFUNC(MsgChore, FXQFileDirPreview::kSpaceChoreId, CountingPreview, onCounted),
};
FXIMPLEMENT(CountingPreview, FXQFileDirPreview, kCountingMap,
            sizeof(kCountingMap) / sizeof(kCountingMap[0]))

// Folders whose medium answers as the test says: the size query fails, or
// gives fixed figures after waiting at a gate (whose copies say when the
// worker let them go).
struct Medium {
    bool fail = false;
    uint64_t total = 0;
    Processor::SemaphoreUnx gate{1};
    Processor::SemaphoreUnx released{0};
};

class MediumDir : public posix_dir {
public:
    MediumDir(const std::string& path, Medium* medium, bool copy)
        : posix_dir(path), medium_(medium), copy_(copy) {}
    ~MediumDir() override {
        if (copy_) medium_->released.Post();
    }
    posix_dir* OpenDirectory(const char16_t* name) override {
        if (std::u16string(name) == u".") {
            const char16_t* p = GetNativePath();
            std::string path;
            Processor::String(p).toUTF8String(path);
            return new MediumDir(path, medium_, true);
        }
        return posix_dir::OpenDirectory(name);
    }
    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override {
        medium_->gate.Wait();
        medium_->gate.Post();
        *total = *free = *available = 0;
        if (medium_->fail) {
            RecordError(COMMON_HERE, Processor::Err::ReadError);
            return;
        }
        *total = medium_->total;
        *free = *available = medium_->total / 2;
        ResetError();
    }

private:
    Medium* medium_;
    bool copy_;
};

struct Figures {
    uint64_t block = 0, blocks = 0, available = 0;
};

// `stat -f` of a folder: fundamental block size, total and available blocks.
bool StatF(const std::string& path, Figures& f) {
    const Platform::RunResult r = TestSupport::RunTool({"stat", "-f", "-c", "%S %b %a", path});
    if (r.status != 0) return false;
    std::istringstream in(r.out);
    return bool(in >> f.block >> f.blocks >> f.available);
}

class FolderPreview : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        mkdir(dir_.File("a").c_str(), 0755);
        top_.reset(new posix_dir(dir_.Path()));
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        browser_->AddRef();
        frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        preview_ = new CountingPreview(frame_, browser_);
        place(frame_, 10, 10, 300, 200);
        pump();
    }
    void TearDown() override {
        if (frame_) drop(frame_);
        frame_ = nullptr;
        if (browser_) browser_->Release();
        QKit::Stage::TearDown();
    }
    void waitHandled(int32_t n) {
        while (preview_->handled < n) qapp_->runOneEvent();
    }
    std::string note() const { return Narrow(preview_->noteLabel()->getText()); }

    TestSupport::TempDir dir_;
    std::unique_ptr<posix_dir> top_;
    FXQFileBrowser* browser_ = nullptr;
    FXVerticalFrame* frame_ = nullptr;
    CountingPreview* preview_ = nullptr;
};

TEST_F(FolderPreview, TheTotalIsThatOfStatFIntegration) {
    if (!TestSupport::RequireTool("stat")) return;
    posix_dir folder(dir_.File("a"));
    FXQFileBrowserItem item(&folder);
    preview_->showItem(&item);
    waitHandled(1);
    Figures f;
    ASSERT_TRUE(StatF(dir_.File("a"), f));
    EXPECT_EQ(preview_->shownTotal(), f.block * f.blocks);
    EXPECT_NE(note().find("Total Size: "), std::string::npos) << note();
}

TEST_F(FolderPreview, AFailingSizeQueryKeepsABlankNote) {
    Medium failing;
    failing.fail = true;
    MediumDir folder(dir_.File("a"), &failing, false);
    FXQFileBrowserItem item(&folder);
    preview_->showItem(&item);
    waitHandled(1);
    EXPECT_EQ(note(), " ");
    EXPECT_EQ(preview_->shownTotal(), 0u);
}

TEST_F(FolderPreview, ASecondFolderChosenEarlyShowsOnlyItsOwnFigures) {
    Medium slow, quick;
    ASSERT_TRUE(slow.gate.TryWait());  // closed: the first count waits
    slow.total = 111u << 20;
    quick.total = 222u << 20;
    mkdir(dir_.File("b").c_str(), 0755);
    MediumDir first(dir_.File("a"), &slow, false), second(dir_.File("b"), &quick, false);
    FXQFileBrowserItem one(&first), two(&second);
    preview_->showItem(&one);
    preview_->showItem(&two);
    waitHandled(1);
    slow.gate.Post();
    slow.released.Wait();  // the first worker let its record go unposted
    while (qapp_->choreCount() != 0) qapp_->runOneEvent();
    EXPECT_EQ(preview_->handled, 1);
    EXPECT_EQ(preview_->shownTotal(), quick.total);
    EXPECT_EQ(preview_->shownAvailable(), quick.total / 2);
}

TEST_F(FolderPreview, APlainFileIsShownAsItsFolder) {
    Medium fixed;
    fixed.total = 333u << 20;
    { std::ofstream(dir_.File("a/notes.txt")) << "x"; }
    MediumDir folder(dir_.File("a"), &fixed, false);
    FXQFileBrowserItem file(&folder, FXString(u"notes.txt"), false);
    ASSERT_TRUE(file.isRegularFile());
    preview_->showItem(&file);
    waitHandled(1);
    EXPECT_EQ(preview_->shownTotal(), fixed.total);
    EXPECT_NE(Narrow(preview_->titleLabel()->getText()), "notes.txt");
}

// The default preview shows an existing file's large icon, name and kind
// and keeps its note; a file that is not there leaves every label as it
// was.
TEST_F(FolderPreview, TheDefaultPreviewShowsAFileAndKeepsItsNote) {
    { std::ofstream(dir_.File("a/notes.txt")) << "x"; }
    posix_dir folder(dir_.File("a"));
    auto* shown = new FXQFileDefaultPreview(frame_, browser_);
    static_cast<FXWindow*>(shown)->create();
    const std::string note = "No document properties are available for this file.";
    struct Case {
        const char16_t* name;
        bool exists;
    } cases[] = {{u"missing.txt", false}, {u"notes.txt", true}};
    for (const Case& c : cases) {
        FXQFileBrowserItem file(&folder, FXString(c.name), false);
        SCOPED_TRACE(Narrow(FXString(c.name)));
        ASSERT_EQ(file.exists(), c.exists);
        shown->showItem(&file);
        pump();
        const std::string title = Narrow(shown->titleLabel()->getText());
        if (!c.exists) {
            EXPECT_EQ(title, "");
            EXPECT_EQ(shown->titleLabel()->getIcon(), nullptr);
            EXPECT_EQ(Narrow(shown->descriptionLabel()->getText()), "");
        } else {
            EXPECT_NE(title.find("notes"), std::string::npos) << title;
            EXPECT_EQ(title, Narrow(browser_->getDisplayText(&file)));
            EXPECT_NE(shown->titleLabel()->getIcon(), nullptr);
            EXPECT_FALSE(shown->descriptionLabel()->getText().empty());
            EXPECT_EQ(Narrow(shown->descriptionLabel()->getText()),
                      Narrow(browser_->getTypeText(&file)));
        }
        EXPECT_EQ(Narrow(shown->noteLabel()->getText()), note);
    }
}

// The folder's figures on a real ext4 medium, mounted on a loop device.
class FolderPreviewIntegration : public FolderPreview {};

TEST_F(FolderPreviewIntegration, FreeAndTotalSpaceEqualStatFOnExt4) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "mounting an ext4 image needs root";
    if (!TestSupport::RequireTools({"mkfs.ext4", "mount", "umount", "stat", "sync"})) return;
    const std::string image = dir_.File("ext4.img"), mnt = dir_.File("mnt");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 64 << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext4", "-q", "-F", image}).status, 0);
    TestSupport::LoopDevice loop(image);
    if (!loop.Ok()) GTEST_SKIP() << loop.Why();
    std::filesystem::create_directories(mnt);
    ASSERT_EQ(TestSupport::RunTool({"mount", loop.Device(), mnt}).status, 0);
    struct Unmount {
        std::string at;
        ~Unmount() { TestSupport::RunTool({"umount", at}); }
    } unmount{mnt};
    std::filesystem::create_directories(mnt + "/data");
    { std::ofstream(mnt + "/data/blob") << std::string(3 << 20, 'x'); }
    // The medium is settled before either side reads it.
    ASSERT_EQ(TestSupport::RunTool({"sync", "-f", mnt}).status, 0);

    posix_dir folder(mnt + "/data");
    FXQFileBrowserItem item(&folder);
    preview_->showItem(&item);
    waitHandled(1);
    Figures f;
    ASSERT_TRUE(StatF(mnt + "/data", f));
    EXPECT_EQ(preview_->shownTotal(), f.block * f.blocks);
    EXPECT_EQ(preview_->shownAvailable(), f.block * f.available);
    EXPECT_NE(note().find("Free Space: "), std::string::npos) << note();
}

}  // namespace
