// The restore browser over a real MBR disk with a Lockzone (type 0xBC,
// made by sfdisk and mkfs.fat): the targets of its marked list show the
// check mark and the state code of a listed item, a disk with a Lockzone
// among its partitions is flagged (a Lockzone partition on its own is not),
// and restoring Lockzone labels writes "QORVANE LZ" onto the disk, which
// fatlabel reads back, only where no first list had a Lockzone.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "products/imager/dagui/fxq_da_restore_browser.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "testkit/tools.h"
#include "toolkit/fx_icon.h"

namespace {

// Two tests share a fixture that builds a partitioned image, walks the disk browser once to find
// the disk and its two partitions, and hands those items to restore browsers. Each browser keeps
// two target lists, picked by the bool passed to its list calls, and marks the items of only one
// of them. The first test changes the lists in memory and checks marks, states and removal. The
// second lets a pair of browsers decide whether the image is written and compares its bytes. A
// test must open the image before Find, and Find must succeed before the item pointers are used.
constexpr uint64_t kExtStart = 2048, kExtSize = 8192, kZoneStart = 10240, kZoneSize = 16384;

class DaRestoreBrowserIntegration : public DaKit::DiskStage {
protected:
    void SetUp() override {
        // The current processor is saved before the engine's is installed, so TearDown can put it
        // back for later tests.
        DaKit::DiskStage::SetUp();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
    }
    // Browsers are released while the cloned items and the stage still exist, and the previous
    // processor returns only after the stage is down. The item pointers dangle once items_ is
    // cleared.
    void TearDown() override {
        for (FXQDaRestoreBrowser* b : made_) b->Release();
        made_.clear();
        items_.clear();
        DaKit::DiskStage::TearDown();
        DaProcessor::SetPartitionProcessor(previous_);
    }
    // An ext2 partition and a FAT Lockzone labelled "OLD".
    std::string MakeDisk(const std::string& name) {
        // An empty name means a tool is missing, and callers then return early. The checks below
        // are EXPECT because ASSERT cannot be used in a function that returns a value, so a failed
        // tool still yields the image name.
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.fat"})) return {};
        const std::string img = TestSupport::MakeImage(name, 32ull << 20);
        // The partitions touch: 2048 + 8192 = 10240, where the zone starts. It ends at sector
        // 26624 of the image's 65536.
        EXPECT_TRUE(TestSupport::Sfdisk(
            img, "label: dos\nstart=" + std::to_string(kExtStart) + ", size=" +
                     std::to_string(kExtSize) + ", type=83\nstart=" + std::to_string(kZoneStart) +
                     ", size=" + std::to_string(kZoneSize) + ", type=bc\n"));
        // The offset is in bytes, 2048 * 512 = 1048576, and the size in 1 KiB blocks, 8192 / 2 =
        // 4096.
        EXPECT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-E",
                                           "offset=" + std::to_string(kExtStart * 512), img,
                                           std::to_string(kExtSize / 2)}),
                  0);
        // Here the offset is in sectors, unlike for mkfs.ext2, while the size is again in 1 KiB
        // blocks: 16384 / 2 = 8192.
        EXPECT_EQ(TestSupport::ToolStatus({"mkfs.fat", "-n", "OLD", "--offset",
                                           std::to_string(kZoneStart), img,
                                           std::to_string(kZoneSize / 2)}),
                  0);
        return img;
    }
    // marksFirst picks the list whose items count as listed. The reference taken here is the one
    // TearDown releases, so tests must not release the result.
    FXQDaRestoreBrowser* Make(bool marksFirst) {
        auto* b = new FXQDaRestoreBrowser(qapp_, marksFirst);
        b->AddRef();
        made_.push_back(b);
        return b;
    }
    // The disk and its two partitions, as the browser yields them.
    bool Find() {
        FXQBrowser::iterator* it = Browser()->createChildIterator(Browser()->getRoot(), 1);
        // Stops at the first disk object, and a null iterator simply leaves disk_ null.
        for (; it && it->hasMore() && !disk_; it->next())
            if (FXQDaBrowser::hasObjectOf(it->current())) disk_ = keepItem(it->current());
        delete it;
        if (!disk_) return false;
        it = Browser()->createChildIterator(disk_, 1);
        for (; it && it->hasMore(); it->next()) {
            // Lockzone is asked first, so a zone that also answers to isPartition cannot end up in
            // ext_.
            if (FXQDaBrowser::isLockzone(it->current()))
                zone_ = keepItem(it->current());
            else if (FXQDaBrowser::isPartition(it->current()))
                ext_ = keepItem(it->current());
        }
        delete it;
        return zone_ && ext_;
    }
    // The clone outlives the iterator it came from. The vector may grow without moving the items,
    // since it holds only pointers to them.
    const FXQBrowserItem* keepItem(const FXQBrowserItem* item) {
        items_.emplace_back(item->clone());
        return items_.back().get();
    }
    // fatlabel gets a file that begins with the file system, so the zone's sectors are copied to a
    // file beside the image. That copy stays behind and is as old as the last call.
    std::string ZoneLabel(const std::string& img) {
        const std::vector<uint8_t> all = TestSupport::ReadFile(img);
        const std::string part = img + ".zone";
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(all.data() + kZoneStart * 512),
                std::streamsize(kZoneSize * 512));
        // Closed before fatlabel runs, or buffered bytes could be absent from the file.
        f.close();
        std::string out = TestSupport::RunOutput({"fatlabel", part});
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    DaProcessor::PartitionProcessor* previous_ = nullptr;
    std::vector<FXQDaRestoreBrowser*> made_;
    std::vector<std::unique_ptr<FXQBrowserItem>> items_;
    const FXQBrowserItem* disk_ = nullptr;
    const FXQBrowserItem* zone_ = nullptr;
    const FXQBrowserItem* ext_ = nullptr;
};

TEST_F(DaRestoreBrowserIntegration, MarkedTargetsShowTheCheckAndDisksWithALockzoneAreFlagged) {
    const std::string img = MakeDisk("dagui_restore_marks.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(Find());
    FXQDaRestoreBrowser* b = Make(true);
    b->addTarget(disk_, true);
    b->addTarget(zone_, true);
    b->addTarget(ext_, false);
    EXPECT_TRUE(b->hasLockzone(true, 0)) << "the disk holds a Lockzone";
    EXPECT_FALSE(b->hasLockzone(true, 1)) << "a Lockzone partition is not a disk";
    EXPECT_FALSE(b->hasLockzone(false, 0));

    // ext_ sits in this browser's second list, yet counts as unlisted because the browser marks
    // its first.
    struct Case {
        const FXQBrowserItem* item;
        bool listed;
    } cases[] = {{disk_, true}, {zone_, true}, {ext_, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        EXPECT_EQ(b->isListed(c.item), c.listed);
        FXIcon* mark = b->itemOverlayPicture(c.item, 0, 1);
        if (c.listed) {
            EXPECT_TRUE(b->isEnabled(c.item)) << "a chosen archive item may go to a second place";
            EXPECT_EQ(b->itemStateCode(c.item), FXQDaRestoreBrowser::kListed);
            // ASSERT, since the next lines dereference the picture.
            ASSERT_NE(mark, nullptr);
            EXPECT_EQ(mark->getWidth(), 16);
            EXPECT_EQ(mark->getHeight(), 48) << "three frames";
            EXPECT_EQ(b->itemOverlayPicture(c.item, 2, 0), mark) << "whatever variant and size";
        } else {
            EXPECT_TRUE(b->isEnabled(c.item));
            EXPECT_EQ(b->itemStateCode(c.item), FXQDaBrowser::itemStateCode(c.item));
            EXPECT_EQ(mark, nullptr) << "the unmarked list shows the ordinary picture";
        }
    }
    // The other browser marks its second list.
    FXQDaRestoreBrowser* other = Make(false);
    other->addTarget(ext_, false);
    EXPECT_TRUE(other->isListed(ext_));
    EXPECT_FALSE(other->isListed(disk_));
    // A place already taken is not offered again.
    EXPECT_FALSE(other->isEnabled(ext_));
    EXPECT_TRUE(other->isEnabled(disk_));

    // Made by name, as the wizard's pages make it.
    const FXMetaClass* named = FXMetaClass::findClass("FXQDaRestoreBrowser");
    ASSERT_NE(named, nullptr);
    // Owned by the unique_ptr without a reference taken, so it must not go into made_ as well.
    std::unique_ptr<FXObject> byName(named->makeInstance());
    auto* made = dynamic_cast<FXQDaRestoreBrowser*>(byName.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->firstTarget(true), nullptr);
    EXPECT_FALSE(made->isListed(disk_));

    b->removeFirstTarget(true);
    ASSERT_NE(b->firstTarget(true), nullptr);
    // Compared by relation and not by pointer, so the check holds even if the list keeps its own
    // copy.
    EXPECT_EQ(b->firstTarget(true)->getRelation(zone_), 1);
    EXPECT_FALSE(b->isListed(disk_));
    b->removeFirstTarget(true);
    // Only zone_ was left, so this second removal meets an empty list and must do nothing.
    b->removeFirstTarget(true);
    EXPECT_EQ(b->firstTarget(true), nullptr);
    EXPECT_EQ(b->targetCount(true), 0u);

    // The way back takes the latest choice out and keeps the earlier one.
    b->addTarget(disk_, true);
    b->addTarget(zone_, true);
    b->removeLastTarget(true);
    ASSERT_EQ(b->targetCount(true), 1u);
    EXPECT_EQ(b->firstTarget(true)->getRelation(disk_), 1);
    EXPECT_FALSE(b->isListed(zone_));
    EXPECT_TRUE(b->isEnabled(zone_));
    b->removeLastTarget(true);
    // One target was left, so this call also runs on an empty list.
    b->removeLastTarget(true);
    EXPECT_EQ(b->targetCount(true), 0u);
}

TEST_F(DaRestoreBrowserIntegration, LockzoneLabelIsWrittenWhereNoFirstListHadOne) {
    const std::string img = MakeDisk("dagui_restore_lz.img");
    if (img.empty() || !TestSupport::RequireTools({"fatlabel", "fsck.vfat"})) return;
    ASSERT_EQ(ZoneLabel(img), "OLD");
    // Taken before the disk is opened, as the baseline for both the unwritten and the written
    // case.
    const std::vector<uint8_t> original = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(Find());

    // The archive's first list held the disk with its Lockzone: nothing to
    // restore, the disk is not written.
    FXQDaRestoreBrowser* mine = Make(true);
    FXQDaRestoreBrowser* other = Make(false);
    mine->addTarget(ext_, true);
    other->addTarget(disk_, true);
    other->addTarget(disk_, false);
    EXPECT_FALSE(mine->restoreLockzoneLabels(other));
    EXPECT_EQ(TestSupport::ReadFile(img), original);

    // Both lists of the other browser are emptied and refilled. Its second list ends up with the
    // disk again, so the first list, now without a Lockzone, is the only difference from the
    // refused call.
    other->removeFirstTarget(true);
    other->removeFirstTarget(false);
    other->addTarget(ext_, true);
    other->addTarget(disk_, false);
    EXPECT_TRUE(mine->restoreLockzoneLabels(other));
    EXPECT_EQ(ZoneLabel(img), "QORVANE LZ");
    // Checks the copy that the ZoneLabel call just above refreshed; without that call it would
    // still hold the old zone.
    EXPECT_EQ(TestSupport::ToolStatus({"fsck.vfat", "-n", img + ".zone"}), 0);
    // The ext2 partition is untouched.
    for (uint64_t s : TestSupport::DifferingSectors(original, TestSupport::ReadFile(img)))
        EXPECT_TRUE(s >= kZoneStart && s < kZoneStart + kZoneSize) << s;
}

}  // namespace
