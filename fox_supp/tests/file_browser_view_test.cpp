// A folder drawn through the browser view on the stand-in screen: each row
// shows the file browser's icon, display text and type text, sorted as the
// browser sorts (folders first, then the texts).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/media_devices.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_browser_view.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_select_drive_browser.h"
#include "fox_supp/tests/q_stage.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"

namespace {

// Draws a browser's items as plain rows and compares the result with a stored picture. The view
// wraps items in rows, orders them by asking the browser, and stacks them group by group; a row
// then paints itself from what the browser returns for its item, keeping no text or icon of its
// own. One test feeds it a real temporary folder, the other a folder plus a replaced recorder
// list. Both hold a reference to the browser until the frame with the view has been dropped.
class FileRow : public FXQBrowserViewItem {
public:
    using FXQBrowserViewItem::FXQBrowserViewItem;
    void paint(FXPaintDevice* d, const FXQRect& area) override;
};

class FileListView : public FXQBrowserView {
    FXDECLARE(FileListView)
public:
    FileListView(FXWindow* parent, FXQBrowser* browser)
        : FXQBrowserView(parent, browser, HINT_FILL_X | HINT_FILL_Y) {}
    bool isSingleGroup() override { return true; }
    FXQBrowserViewItem* createElement(FXQBrowserViewGroup* group, FXQBrowserItem* item) override {
        return new FileRow(group, item);
    }
    // Sorting has to be on for the row order in the reference pictures to follow compareItems.
    bool isSorted() override { return true; }
    // Rows of 18 pixels, one under the other.
    void layout() override {
        // The width is kept at 1 or more, so a view that has no size yet still gives its rows a
        // valid one.
        const int32_t w = std::max(getViewWidth(), 1);
        int32_t y = 0;
        for (FXQTerminal* t : root().children()) {
            auto* g = static_cast<FXQBrowserViewGroup*>(t);
            // Row positions count from the top of their group, so this restarts at 0 for each
            // group while y runs on. Seven rows in one group sit at 0, 18, up to 108, and the
            // group is 126 high.
            int32_t iy = 0;
            for (FXQTerminal* e : g->children()) {
                e->position(0, iy, w, 18);
                iy += 18;
            }
            g->position(0, y, w, iy);
            y += iy;
        }
        // The base layout runs last, once rows and groups have their positions and sizes.
        FXQBrowserView::layout();
    }
    // The order is left to the browser, which gets both items with their display texts; the third
    // argument is ignored.
    int32_t compareItems(FXQBrowserViewItem* a, FXQBrowserViewItem* b, int32_t) override {
        FXQBrowser* br = getBrowser();
        return br->compareItems(a->getItem(), br->getDisplayText(a->getItem()), b->getItem(),
                                br->getDisplayText(b->getItem()));
    }

protected:
    // Needed by the FOX class macros, which create an object without arguments.
    FileListView() = default;
};
FXIMPLEMENT(FileListView, FXQBrowserView, nullptr, 0)

// The mark-up marks that keep outside text plain are not drawn.
FXString Plain(const FXString& s) {
    FXString out;
    for (int32_t i = 0; i < s.length(); ++i)
        if (s[i] != u'\xF800') out += FXString::fromChar(s[i]);
    return out;
}

// Repaints the whole row in its own coordinates and ignores the area passed in. In a window of
// another class it draws nothing.
void FileRow::paint(FXPaintDevice* d, const FXQRect&) {
    auto* view = dynamic_cast<FileListView*>(getWindow());
    if (!view) return;
    FXQBrowser* b = view->getBrowser();
    d->setForeground(0xFFFFFFFFu);
    d->fillRectangle(0, 0, getWidth(), getHeight());
    if (FXIcon* icon = b->getItemIcon(getItem(), 0)) d->drawIcon(icon, 2, (getHeight() - 16) / 2);
    FXFont* font = view->getApp()->getFont(0);
    if (!font) return;
    d->setTextFont(font);
    d->setForeground(0xFF000000u);
    // Centres the text line in the row, then goes down to the baseline. A font 12 high with ascent
    // 10 in an 18-pixel row gives 3 + 10 = 13.
    const int32_t base = (getHeight() - font->getFontHeight()) / 2 + font->getFontAscent();
    const FXString name = b->getDisplayText(getItem());
    d->drawText(22, base, name.text(), uint32_t(name.length()));
    d->setForeground(0xFF606060u);
    const FXString type = Plain(b->getTypeText(getItem()));
    // The type column moves right in wide rows: the 240-pixel frame gets 120, the 300-pixel one
    // 136.
    d->drawText(getWidth() > 250 ? 136 : 120, base, type.text(), uint32_t(type.length()));
}

class FileBrowserView : public QKit::Stage {};

TEST_F(FileBrowserView, AFolderListedWithIconsKindsAndTypes) {
    TestSupport::TempDir dir;
    for (const char* f : {"notes.txt", "setup.exe", "archive.tar.gz", "README"})
        std::ofstream(dir.File(f)) << "x";
    mkdir(dir.File("photos").c_str(), 0755);
    // The target is relative to the link's own folder, so "pictures" leads to the "photos" made
    // just before.
    ASSERT_EQ(symlink("photos", dir.File("pictures").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);
    posix_dir top(dir.Path());
    auto* browser = new FXQFileBrowser(&top, qapp_);
    browser->AddRef();
    browser->openDirectory(&top, true);
    auto* frame = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* view = new FileListView(frame, browser);
    place(frame, 10, 10, 240, 150);
    pump();
    // Four files, the folder, the link to it and the FIFO.
    EXPECT_EQ(view->elementCount(), 7u);
    EXPECT_TRUE(qapp_->isDisplayOpen());
    std::unique_ptr<FXQBrowser::iterator> it(browser->createChildIterator(nullptr, 1));
    ASSERT_TRUE(it && it->hasMore());
    EXPECT_NE(browser->getItemIcon(it->current(), 0), nullptr);
    EXPECT_TRUE(WidgetKit::MatchesReference("file_browser_list", grab(view)));
    // The view goes before the test's reference to its browser is released.
    drop(frame);
    pump();
    browser->Release();
}

backupmedia::DeviceRecord Recorder(const char* id, const char16_t* root, const char* vendor,
                                   const char* product, const char* revision) {
    backupmedia::DeviceRecord r;
    r.kind = backupmedia::kDeviceCdRecorder;
    std::strncpy(r.identifier, id, sizeof r.identifier - 1);
    std::u16string(root).copy(r.nodeName, 49);
    std::strncpy(r.vendor, vendor, sizeof r.vendor - 1);
    std::strncpy(r.product, product, sizeof r.product - 1);
    std::strncpy(r.revision, revision, sizeof r.revision - 1);
    return r;
}

void OneRecorder(std::vector<backupmedia::DeviceRecord>& list) {
    // The root "E:\\" names the same letter as the "E:" folder the test makes.
    list.push_back(Recorder("-dev=/dev/sr0/generic", u"E:\\", "HL-DT-ST", "GH22N", "TN02"));
}

// The select-drive browser over a computer folder of two letters: the
// recorder is listed with its CD picture, drive letter and device data, and
// sorts as a drive before the folders.
TEST_F(FileBrowserView, TheSelectDriveBrowserShowsTheRecorderAsADrive) {
    TestSupport::TempDir dir;
    for (const char* d : {"C:", "E:"}) mkdir(dir.File(d).c_str(), 0755);
    posix_dir top(dir.Path());
    backupmedia::ResetMediaDevicesForTests();
    // The lister is set before the browser exists, so that opening the folder already finds the
    // recorder.
    backupmedia::SetRecorderLister(&OneRecorder);
    auto* browser = new FXQSelectDriveBrowser(&top, qapp_);
    browser->AddRef();
    browser->openDirectory(&top, true);
    auto* frame = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* view = new FileListView(frame, browser);
    place(frame, 10, 10, 300, 60);

    pump();
    // The two letter folders and the recorder.
    EXPECT_EQ(view->elementCount(), 3u);
    EXPECT_TRUE(WidgetKit::MatchesReference("select_drive_list", grab(view)));
    drop(frame);
    pump();
    browser->Release();
    // The lister is shared beyond this test, so it is taken out and the device state reset for
    // whatever runs next.
    backupmedia::SetRecorderLister(nullptr);
    backupmedia::ResetMediaDevicesForTests();
}

}  // namespace
