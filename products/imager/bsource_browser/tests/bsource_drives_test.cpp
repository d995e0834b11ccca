// The source browser over drive letters of the mount manager: a hard-disk
// volume in a slot, its folder a folder on disk. In the root of the drive
// every swap and hibernation name is refused a tick; inside a folder only
// the two that hold everywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/platform.h"
#include "processor/string.h"
#include "products/imager/bsource_browser/bsource_browser.h"
#include "testkit/temp_dir.h"

namespace {

// toUTF8String appends to its argument, so the text is built in a fresh empty string.
std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// A hard-disk volume whose file system the kernel holds: its folder.
class FolderVolume : public MountManager::DriveHandler {
public:
    // The folder is kept without a trailing slash, because OpenPath joins the rest of the path
    // with its own.
    explicit FolderVolume(std::string folder) : folder_(std::move(folder)) {}
    // The path inside the volume, with either separator.
    rio_dir* OpenPath(const char16_t* path) override {
        // A null path counts as the empty one and opens the volume's root.
        std::string inside = path ? Processor::String(path).ToUtf8() : std::string();
        // Backslashes are turned first, so that the loop below strips leading separators of both
        // kinds: "\data\x" becomes "/data/x", then "data/x", and opens folder_ + "/data/x".
        std::replace(inside.begin(), inside.end(), '\\', '/');
        while (!inside.empty() && inside.front() == '/') inside.erase(inside.begin());
        return new posix_dir(inside.empty() ? folder_ : folder_ + "/" + inside);
    }
    // The browser item of the drive must report this same kind, which the test checks through
    // getKind.
    uint32_t DriveKind() override { return FXQFileKind::LocalVolume; }

private:
    std::string folder_;
};

class BackupSourceDrives : public QKit::Stage {
protected:
    // Finds a child by its exact stored name, capitals included. The result is a clone the caller
    // owns, since the iterator is destroyed on return. A name that is not there records a failure
    // and gives null, so callers assert on the result before using it.
    std::unique_ptr<FXQBrowserItem> Child(FXQBrowser* b, const FXQBrowserItem* parent,
                                          const std::string& name) {
        std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(parent, 1));
        for (; it && it->hasMore(); it->next())
            if (const auto* f = dynamic_cast<const FXQFileBrowserItem*>(it->current()))
                if (Utf8(f->storedName()) == name)
                    return std::unique_ptr<FXQBrowserItem>(it->current()->clone());
        ADD_FAILURE() << "no " << name;
        return nullptr;
    }
};

TEST_F(BackupSourceDrives, SwapAndHibernationNamesInADriveRootAndBelowIt) {
    TestSupport::TempDir dir;
    // This folder plays the volume; its files are written before the browser is made.
    const std::string c = dir.File("c");
    std::filesystem::create_directories(c + "/data");
    for (const char* f :
         {"pagefile.sys", "HIBERFIL.SYS", "win386.swp", "hiberfil.sys.old", "boot.ini"})
        std::ofstream(c + "/" + f) << "x";
    for (const char* f : {"pagefile.sys", "WIN386.SWP", "vmmhiber.w9x"})
        std::ofstream(c + "/data/" + f) << "x";
    Platform::SetRoot(dir.Path());
    // Puts the platform root back on each way out, also when an ASSERT returns early. Being
    // declared before the manager and the browser, it is destroyed after them, so both still see
    // the test's root while they go.
    struct RootBack {
        ~RootBack() { Platform::SetRoot(""); }
    } rootBack;
    LinuxMountManager m;
    auto* v = new FolderVolume(c);
    // Slots count from A: slot 0 is A, 1 is B, so slot 2 is the "C:" looked up below.
    ASSERT_TRUE(m.SetSlot(2, v));
    // The test drops its own reference only once the slot has taken the volume; after this line v
    // is not used again.
    v->ReleaseDriveRef();
    FXQBrowserRef browser = CreateBackupSourceBrowser(qapp_, nullptr, 0, 1, m.RootDirectory());
    std::unique_ptr<FXQBrowserItem> drive = Child(browser.get(), browser->getRoot(), "C:");
    ASSERT_TRUE(drive);
    EXPECT_EQ(dynamic_cast<const FXQFileBrowserItem*>(drive.get())->getKind(),
              FXQFileKind::LocalVolume);
    EXPECT_TRUE(browser->isCheckable(drive.get())) << "a drive is ticked as a whole";
    EXPECT_FALSE(browser->isCheckable(browser->getRoot())) << "the computer is not";
    struct Case {
        const char* folder;
        const char* name;
        bool checkable;
    };
    // The mixed capitals show that the names are judged without regard to case, and
    // "hiberfil.sys.old" that the whole name must match, not its beginning. "pagefile.sys" stands
    // in both places with opposite answers, so the folder alone decides there.
    const Case cases[] = {
        {"", "pagefile.sys", false},     {"", "HIBERFIL.SYS", false},
        {"", "win386.swp", false},       {"", "hiberfil.sys.old", true},
        {"", "boot.ini", true},          {"", "data", true},
        {"data", "pagefile.sys", true},  {"data", "WIN386.SWP", false},
        {"data", "vmmhiber.w9x", false},
    };
    std::unique_ptr<FXQBrowserItem> data = Child(browser.get(), drive.get(), "data");
    ASSERT_TRUE(data);
    for (const Case& k : cases) {
        // An empty folder string means the root of the drive; its first character is then the
        // terminating zero.
        const FXQBrowserItem* parent = *k.folder ? data.get() : drive.get();
        std::unique_ptr<FXQBrowserItem> item = Child(browser.get(), parent, k.name);
        ASSERT_TRUE(item) << k.name;
        EXPECT_EQ(browser->isCheckable(item.get()), k.checkable) << k.folder << "/" << k.name;
    }

    // The browser was built over the manager's root directory, so it is let go before the volumes
    // are unmounted.
    browser = FXQBrowserRef();
    m.unmount_all();
}

}  // namespace
