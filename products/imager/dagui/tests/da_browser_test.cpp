// The disk browser and what follows its colours: the kind filters, the
// item tests and relations over a real MBR disk made by sfdisk and mkfs,
// the colour legend (a colour chosen in its well's dialog recolours every
// graph and pie and lands in the settings; the same colour repaints
// nothing) and the disk preview (partition and disk pies, legends).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "processor/diskadm/da_objects.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_color_control.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/fxq_da_preview.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "resources/da_pictures.h"
#include "toolkit/fx_color_dialog.h"
#include "toolkit/fx_color_selector.h"
#include "toolkit/fx_color_well.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_settings.h"

namespace C = FXQDaColors;
namespace K = FXQDaKind;
using DaKit::Narrow;

namespace {

using Kinds = std::set<uint32_t>;
Kinds Range(uint32_t from, uint32_t to) {
    Kinds k;
    for (uint32_t i = from; i <= to; ++i) k.insert(i);
    return k;
}

class DaBrowserIntegration : public DaKit::DiskStage {
protected:
    // The children of an item, as the browser yields them (clones).
    std::vector<FXQBrowserItem*> Children(const FXQBrowserItem* parent) {
        std::vector<FXQBrowserItem*> out;
        FXQBrowser::iterator* it = Browser()->createChildIterator(parent, 1);
        for (; it && it->hasMore(); it->next()) out.push_back(it->current()->clone());
        delete it;
        return out;
    }
    static void Free(std::vector<FXQBrowserItem*>& v) {
        for (FXQBrowserItem* i : v) delete i;
        v.clear();
    }
};

TEST_F(DaBrowserIntegration, KindFiltersFollowTheirCases) {
    struct Step {
        char set;  // 'A' hidden kinds, 'B' disabled kinds, 'a'/'b' their reset
        uint32_t kind;
        bool flag;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Kinds hidden, disabled;
    } cases[] = {
        {"removing a kind that is not there changes nothing", {{'A', 5, true}}, {}, {}},
        {"the reset leaves the collecting and GPT disks alone",
         {{'b', 0, false}},
         {},
         [] {
             Kinds k = Range(1, 4);
             k.insert(7);
             for (uint32_t i : Range(8, 14)) k.insert(i);
             return k;
         }()},
        {"8 names every region kind", {{'B', 8, false}}, {}, Range(8, 14)},
        {"then free space alone comes back",
         {{'B', 8, false}, {'B', 10, true}},
         {},
         [] {
             Kinds k = Range(8, 14);
             k.erase(10);
             return k;
         }()},
        {"the restore wizard's filters",
         {{'b', 0, false},
          {'B', 2, true},
          {'B', 12, true},
          {'B', 11, true},
          {'B', 5, false},
          {'B', 13, true},
          {'B', 14, true},
          {'A', 4, false},
          {'A', 5, true}},
         {4},
         {1, 3, 4, 5, 7, 8, 9, 10}},
        {"the hidden reset",
         {{'a', 0, false}},
         [] {
             Kinds k = Range(1, 4);
             k.insert(7);
             for (uint32_t i : Range(8, 14)) k.insert(i);
             return k;
         }(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXQDaBrowser b(qapp_);
        b.AddRef();
        pump();  // the new root's update
        ASSERT_EQ(b.pendingUpdate(), 0u);
        for (const Step& s : c.steps) {
            if (s.set == 'A') b.setKindInSetA(s.kind, s.flag, false);
            if (s.set == 'B') b.setKindInSetB(s.kind, s.flag, false);
            if (s.set == 'a') b.resetKindSetA(s.flag, false);
            if (s.set == 'b') b.resetKindSetB(s.flag, false);
        }
        EXPECT_EQ(b.hiddenKinds(), c.hidden);
        EXPECT_EQ(b.disabledKinds(), c.disabled);
        EXPECT_EQ(b.pendingUpdate(), 0u) << "no notification was asked for";
    }
}

TEST(DaBrowserPictures, IconNumbersGiveTheirPictureAndOverlay) {
    struct Case {
        int32_t icon, picture, overlay;
    } cases[] = {
        {0, 0, -1},   {6, 6, -1},
        {10, 10, -1}, {11, -1, 11},  // the error cross: no main picture, the overlay
        {12, 6, -1},                 // as an object without an icon interface
        {13, -1, -1},                // no picture at all
        {-1, -1, -1}, {200, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FXQDaBrowser::pictureForIcon(c.icon), c.picture) << c.icon;
        EXPECT_EQ(FXQDaBrowser::overlayForIcon(c.icon), c.overlay) << c.icon;
    }
    // An item without a layer object has no icon interface: it counts as
    // icon 12 and its state code is 12.
    FXQBrowserItem plain;
    EXPECT_EQ(FXQDaBrowser::pictureNumber(&plain), 6);
    EXPECT_EQ(FXQDaBrowser::itemStateCode(&plain), 12);
    EXPECT_EQ(FXQDaBrowser::overlayNumber(&plain, 0), -1);
}

// The drawn pictures, decoded from the bytes the program keeps: every one
// is a strip of three square frames at 16, 32 and 48 pixels, clear in its
// corners; the partitions' first frames carry the default colour of their
// class (primary yellow, logical blue, free space green) where the colour
// legend shows it, and the disabled frame is grey.
TEST_F(DaBrowserIntegration, ThePicturesAreStripsInThePartitionColours) {
    const uint32_t sides[] = {16, 32, 48};
    const auto rgb = [](FXColor c) { return c & 0x00FFFFFFu; };
    for (int32_t number = 0; number < 12; ++number)
        for (uint32_t size = 0; size < 3; ++size) {
            SCOPED_TRACE(std::to_string(number) + "/" + std::to_string(size));
            const DaPictures::Png& png = DaPictures::kPictures[3 * number + size];
            FXPNGIcon icon(app_.get(), png.data, png.size, 0xFF000000u, 528 | IMAGE_KEEP);
            ASSERT_EQ(icon.getWidth(), int32_t(sides[size]));
            ASSERT_EQ(icon.getHeight(), int32_t(3 * sides[size]));
            EXPECT_EQ(icon.getPixel(0, 0) >> 24, 0u) << "the corner is clear";
        }
    // The legend's defaults (the settings may have changed the table).
    const struct {
        int32_t number;
        FXColor colour;
    } filled[] = {{3, 0xFF00CCFFu}, {6, 0xFFCC6666u}};
    for (const auto& f : filled) {
        const DaPictures::Png& png = DaPictures::kPictures[3 * f.number + 2];
        FXPNGIcon icon(app_.get(), png.data, png.size, 0xFF000000u, 528 | IMAGE_KEEP);
        EXPECT_EQ(rgb(icon.getPixel(24, 24)), rgb(f.colour)) << f.number;
        const FXColor grey = icon.getPixel(24, 96 + 24);
        EXPECT_TRUE((grey & 0xFF) == ((grey >> 8) & 0xFF) && (grey & 0xFF) == ((grey >> 16) & 0xFF))
            << f.number << ": the disabled frame is grey";
    }
    // Free space is a dashed outline in the free-space colour.
    const DaPictures::Png& free = DaPictures::kPictures[3 * 8 + 2];
    FXPNGIcon icon(app_.get(), free.data, free.size, 0xFF000000u, 528 | IMAGE_KEEP);
    bool green = false;
    for (int32_t x = 0; x < 48 && !green; ++x) green = rgb(icon.getPixel(x, 8)) == rgb(0xFF33CC66u);
    EXPECT_TRUE(green);
    EXPECT_EQ(icon.getPixel(24, 24) >> 24, 0u) << "free space is empty inside";
}

TEST_F(DaBrowserIntegration, NothingSelectedGivesNoItem) {
    // The layer runs without the local computer and nothing is open yet.
    FXQDaBrowserItem* item = FXQDaBrowser::createItem();
    EXPECT_EQ(item, nullptr);
    delete item;
}

TEST_F(DaBrowserIntegration, ItemsKindsTestsAndRelationsOverARealDisk) {
    const std::string img = MakeMbrDisk("dagui_browser.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaBrowser* b = Browser();
    ASSERT_NE(b->getRoot(), nullptr);
    EXPECT_TRUE(FXQDaBrowser::isComputer(b->getRoot()));

    std::vector<FXQBrowserItem*> disks = Children(b->getRoot());
    ASSERT_EQ(disks.size(), 1u);
    const auto* disk = dynamic_cast<FXQDaBrowserItem*>(disks[0]);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->itemKind(), K::kDisk);
    EXPECT_TRUE(FXQDaBrowser::hasObjectOf(disk));
    EXPECT_TRUE(disk->hasChildren());

    std::vector<FXQBrowserItem*> regions = Children(disk);
    std::vector<uint32_t> partitionKinds;
    const FXQBrowserItem* firstPartition = nullptr;
    for (FXQBrowserItem* r : regions) {
        const auto* i = dynamic_cast<FXQDaBrowserItem*>(r);
        ASSERT_NE(i, nullptr);
        EXPECT_FALSE(i->hasChildren());
        EXPECT_TRUE(FXQDaBrowser::isDiskSpace(r));
        EXPECT_FALSE(FXQDaBrowser::hasObjectOf(r));
        if (FXQDaBrowser::isPartition(r)) {
            partitionKinds.push_back(i->itemKind());
            if (!firstPartition) firstPartition = r;
        }
        if (FXQDaBrowser::isFreeSpace(r)) {
            EXPECT_EQ(i->itemKind(), K::kFree);
            EXPECT_EQ(b->itemColor(r), C::colorOf(C::kFree));
        }
        // The parent of a region is its disk, and the disk holds it.
        const FXQBrowserItem* parent = i->getParent();
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->getRelation(disk), 1);
        EXPECT_EQ(disk->getRelation(r), 2) << "the disk contains its regions";
        EXPECT_EQ(r->getRelation(disk), 0);
    }
    // Pictures by the objects' icon numbers: the computer 0, a disk 1, free
    // space 8, a primary 3 or (active) 4; the ext2 file systems here have
    // 256-byte inodes, which the layer does not read: their state is 1 and
    // their second variant the cross overlay; the FAT one has neither.
    EXPECT_EQ(FXQDaBrowser::pictureNumber(b->getRoot()), 0);
    EXPECT_EQ(FXQDaBrowser::pictureNumber(disk), 1);
    for (FXQBrowserItem* r : regions) {
        if (FXQDaBrowser::isFreeSpace(r)) {
            EXPECT_EQ(FXQDaBrowser::pictureNumber(r), 8);
        }
        auto sp = Processor::QueryFrom<DaProcessor::DiskSpace>(FXQDaBrowser::objectOf(r));
        if (!FXQDaBrowser::isPartition(r) || !sp) continue;
        const uint64_t first = sp->FirstSector();
        if (first == 2048 || first == 22528) {
            const int32_t picture = FXQDaBrowser::pictureNumber(r);
            EXPECT_TRUE(picture == 3 || picture == 4) << first << ": " << picture;
        }
        const bool ext2 = first == 2048 || first == 43008;
        if (ext2 || first == 22528) {
            EXPECT_EQ(FXQDaBrowser::itemStateCode(r), ext2 ? 1 : 0) << first;
            EXPECT_EQ(FXQDaBrowser::overlayNumber(r, 1), ext2 ? 11 : -1) << first;
            EXPECT_EQ(FXQDaBrowser::overlayNumber(r, 0), -1) << first;
        }
    }
    // The pictures themselves: the shared strip of three square frames for
    // the item's number at each size, made once; a label's picture is the
    // first frame alone; the cross comes only as the overlay of variant 1.
    const uint32_t sides[] = {16, 32, 48};
    for (uint32_t size = 0; size < 3; ++size) {
        FXIcon* computer = FXQDaBrowser::itemPicture(b->getRoot(), size);
        ASSERT_NE(computer, nullptr);
        EXPECT_EQ(computer, FXQDaBrowser::picture(0, size));
        EXPECT_EQ(computer, FXQDaBrowser::itemPicture(b->getRoot(), size)) << "made once";
        EXPECT_EQ(computer->getWidth(), int32_t(sides[size]));
        EXPECT_EQ(computer->getHeight(), int32_t(3 * sides[size]));
        EXPECT_EQ(computer->getStateHeight(), int32_t(sides[size]));
        EXPECT_EQ(FXQDaBrowser::itemPicture(disk, size), FXQDaBrowser::picture(1, size));
    }
    EXPECT_EQ(FXQDaBrowser::picture(12, 0), nullptr);
    EXPECT_EQ(FXQDaBrowser::picture(0, 3), nullptr);
    FXIcon* label = b->getItemIcon(disk, 1);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getWidth(), 16);
    EXPECT_EQ(label->getHeight(), 16) << "a label's picture is one frame";
    EXPECT_EQ(b->getItemIcon(disk, 0), FXQDaBrowser::picture(1, 0));
    for (FXQBrowserItem* r : regions) {
        auto sp = Processor::QueryFrom<DaProcessor::DiskSpace>(FXQDaBrowser::objectOf(r));
        if (!sp || sp->FirstSector() != 2048) continue;
        EXPECT_EQ(b->itemOverlayPicture(r, 1, 0), FXQDaBrowser::picture(11, 0));
        EXPECT_EQ(b->itemOverlayPicture(r, 0, 0), nullptr);
        EXPECT_EQ(FXQDaBrowser::itemPicture(r, 0),
                  FXQDaBrowser::picture(FXQDaBrowser::pictureNumber(r), 0));
    }

    // The extended container is no partition of its own here.
    EXPECT_EQ(partitionKinds,
              (std::vector<uint32_t>{K::kPrimary, K::kPrimary, K::kLogical, K::kLogical}));
    ASSERT_NE(firstPartition, nullptr);
    EXPECT_EQ(Narrow(b->itemName(firstPartition)),
              Narrow(dynamic_cast<const FXQDaBrowserItem*>(firstPartition)->text(0)));

    // A second walk gives the same partition as the same item.
    std::vector<FXQBrowserItem*> again = Children(disk);
    size_t same = 0;
    for (FXQBrowserItem* r : again)
        if (r->getRelation(firstPartition) == 1) ++same;
    EXPECT_EQ(same, 1u);

    // A child window's change message makes the item current and
    // selected; the same item again changes nothing.
    pump();
    ASSERT_EQ(b->pendingUpdate(), 0u);
    b->handleMessage(nullptr, FXSEL(MsgChanged, 0), const_cast<FXQBrowserItem*>(firstPartition));
    ASSERT_NE(b->getCurrentItem(), nullptr);
    EXPECT_EQ(b->getCurrentItem()->getRelation(firstPartition), 1);
    EXPECT_TRUE(b->isSelected(firstPartition));
    pump();
    ASSERT_EQ(b->pendingUpdate(), 0u);
    b->handleMessage(nullptr, FXSEL(MsgChanged, 0), again.front());
    b->handleMessage(nullptr, FXSEL(MsgChanged, 0), const_cast<FXQBrowserItem*>(firstPartition));
    EXPECT_NE(b->pendingUpdate(), 0u) << "another item was told";
    pump();
    b->handleMessage(nullptr, FXSEL(MsgChanged, 0), const_cast<FXQBrowserItem*>(firstPartition));
    EXPECT_EQ(b->pendingUpdate(), 0u) << "the current item again";

    // Texts: an index the object does not answer leaves the text alone.
    FXString kept(u"kept");
    EXPECT_FALSE(dynamic_cast<const FXQDaBrowserItem*>(firstPartition)->getText(9999, kept));
    EXPECT_EQ(Narrow(kept), "kept");
    FXQBrowserItem plain;
    EXPECT_TRUE(b->itemName(&plain).empty()) << "an item of another class has no name here";

    // Disabled and hidden kinds decide the answers of the item tests.
    EXPECT_TRUE(b->isEnabled(firstPartition));
    b->setKindInSetB(K::kPrimary, false, false);
    EXPECT_FALSE(b->isEnabled(firstPartition));
    EXPECT_TRUE(b->isVisible(firstPartition));
    b->setKindInSetA(K::kRegion, false, false);
    EXPECT_FALSE(b->isVisible(firstPartition));
    EXPECT_TRUE(b->isVisible(disk)) << "disks stay";

    // The layer's selection: an item for what is selected there.
    b->refreshItem(const_cast<FXQBrowserItem*>(firstPartition));
    FXQDaBrowserItem* current = FXQDaBrowser::createItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->getRelation(firstPartition), 1);
    delete current;
    // ... which the browser can take as its current item (once partitions
    // may be chosen again).
    b->setKindInSetA(K::kRegion, true, false);
    b->setKindInSetB(K::kPrimary, true, false);
    b->setCurrentItem(regions.back(), false);
    b->refreshItem(const_cast<FXQBrowserItem*>(firstPartition));
    b->showCurrentHolder(false);
    ASSERT_NE(b->getCurrentItem(), nullptr);
    EXPECT_EQ(b->getCurrentItem()->getRelation(firstPartition), 1);

    // Attached, the browser hears rescans.
    const size_t watchers = daApp_->watcherCount();
    b->attach(daApp_);
    EXPECT_EQ(daApp_->watcherCount(), watchers + 1);
    b->detach(daApp_);
    EXPECT_EQ(daApp_->watcherCount(), watchers);

    Free(again);
    Free(regions);
    Free(disks);
}

// A colour picked in a legend's well dialog recolours the graph, the other
// legend of the kind and a disk pie, and is kept in the settings; the same
// colour again asks for no repaint.
TEST_F(DaBrowserIntegration, LegendColourRecoloursEveryViewAndIsKept) {
    const std::string img = MakeMbrDisk("dagui_legend.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaBrowser* b = Browser();
    FXQDaGraphView* view = Show(620);
    auto* top = hold(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* legend = new FXQDaColorControl(top, b, C::kPrimary);
    auto* second = new FXQDaColorControl(top, b, C::kPrimary);
    place(top, 0, view->getHeight() + 10, 200, 60);
    // A disk pie of the same disk.
    std::vector<FXQBrowserItem*> disks = Children(b->getRoot());
    ASSERT_EQ(disks.size(), 1u);
    auto* pieTop = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* pie = new FXQDaDiskGraphView(pieTop, b);
    place(pieTop, 210, view->getHeight() + 10, 200, 120);
    pie->setObject(disks[0], false);
    pump();
    std::vector<size_t> primarySlices;
    for (size_t i = 0; i < pie->sectors().size(); ++i)
        if (pie->sectors()[i].colour == C::colorOf(C::kPrimary)) primarySlices.push_back(i);
    ASSERT_EQ(primarySlices.size(), 2u) << "the two primaries";
    EXPECT_EQ(Narrow(legend->label()->getText()), "Primary") << "P is its hot key";
    EXPECT_EQ(legend->well()->getColor(), C::colorOf(C::kPrimary));

    const FXColor chosen = 0xFF0000C0u;
    // A click gives the well the focus (and offers the colour it has,
    // which changes nothing); Return opens its dialog.
    clickOn(legend->well());
    pump();
    EXPECT_EQ(C::colorOf(C::kPrimary), 0xFF00CCFFu);
    // The well runs its dialog when Return is let go.
    keyPress(0xFF0D);
    whenModal<FXColorDialog>([&](FXColorDialog* dialog) {
        FXColorWell* custom = dialog->selector()->customWell(0);
        custom->setColor(chosen);
        int32_t x = 0, y = 0;
        custom->screenOrigin(x, y);
        motion(x + 9, y + 9);
        press(x + 9, y + 9);
        release(x + 9, y + 9);
        key(0xFF0D);
    });
    keyRelease(0xFF0D);
    pump();

    EXPECT_EQ(C::colorOf(C::kPrimary), chosen);
    EXPECT_EQ(second->well()->getColor(), chosen) << "the other legend follows";
    for (size_t i : primarySlices) EXPECT_EQ(pie->sectors()[i].colour, chosen) << "the pie";
    for (FXQDaGraphHolderItem* block : Blocks(view))
        if (C::classOf(FXQDaBrowser::objectOf(block->getItem())) == C::kPrimary) {
            EXPECT_EQ(block->getColor(), chosen);
        }
    ASSERT_NE(app_->getRegistry(), nullptr);
    EXPECT_EQ(
        app_->getRegistry()->readColorEntry(FXString(u"SETTINGS"), FXString(u"COLOR_PRIMARY"), 0),
        chosen);
    EXPECT_TRUE(WidgetKit::MatchesReference("da_graph_mbr_recoloured", grab(view)));

    // The same colour: nothing changes and no update is asked for.
    pump();
    ASSERT_EQ(b->pendingUpdate(), 0u);
    EXPECT_FALSE(FXQDaBrowser::setColor(C::kPrimary, chosen, qapp_));
    EXPECT_EQ(b->pendingUpdate(), 0u);
    Free(disks);
}

// Items of the wrap compare through their objects: the tree comparison
// where there is one, else the objects' equality; objects with neither are
// never the same item, even when one object is wrapped twice. A text the
// object does not give leaves the caller's as it was.
class Numbered : public Processor::TextInterface, public Processor::Compare {
    PROCESSOR_IMPLEMENTS(Processor::TextInterface, Processor::Compare)
public:
    explicit Numbered(int32_t n) : n_(n) {}
    bool GetText(uint32_t column, Processor::String& out, uint32_t) override {
        if (column != 0) return false;
        out = Processor::String(u"item");
        return true;
    }
    bool IsEqual(Processor::RefObject* other) override {
        auto* o = dynamic_cast<Numbered*>(other);
        return o && o->n_ == n_;
    }

private:
    int32_t n_;
};
class Bare : public Processor::TextInterface {
    PROCESSOR_IMPLEMENTS(Processor::TextInterface)
};

TEST(DaBrowserWrap, ItemsCompareThroughTheirObjects) {
    using Item = FXQBrowserWrapItem<Processor::TextInterface>;
    Processor::AutoRef<Processor::TextInterface> one(new Numbered(1)), alsoOne(new Numbered(1)),
        two(new Numbered(2)), bare(new Bare);
    const Item a(one.Raw()), b(alsoOne.Raw()), c(two.Raw()), d(bare.Raw()), e(bare.Raw()), none;
    FXQBrowserItem plain;
    struct Case {
        const Item* left;
        const FXQBrowserItem* right;
        int32_t relation;
    };
    const Case cases[] = {
        {&a, &b, 1},    {&a, &c, 0},    {&d, &e, 0},     {&d, &a, 0},
        {&none, &a, 2}, {&a, &none, 0}, {&a, &plain, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(k.left->getRelation(k.right), k.relation);
    const Item twice(none);
    EXPECT_EQ(none.getRelation(&twice), 1) << "two items over nothing";
    FXString kept(u"kept");
    EXPECT_FALSE(a.getText(3, kept));
    EXPECT_EQ(Narrow(kept), "kept");
    EXPECT_TRUE(a.getText(0, kept));
    EXPECT_EQ(Narrow(kept), "item");
    EXPECT_FALSE(none.getText(0, kept));
}

TEST(DaDiskPie, ExtentsClampAndStayWithinTheCircle) {
    const uint64_t big = (3ull << 40) / 512;
    struct Case {
        const char* name;
        uint64_t size, free;
        uint32_t expected;
    } cases[] = {
        {"all free", 1000, 1000, 23040},
        {"all used", 1000, 0, 0},
        {"a third free, rounded up", 3, 1, 7680},
        {"one sector of many free", 1000000, 1, 1},
        {"more free than size", 1000, 5000, 23040},
        {"size 0", 0, 0, 0},
        {"size 0 with free", 0, 7, 0},
        {"3 TiB half free", big, big / 2, 11520},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FXQDaDiskGraphView::freeExtent(c.size, c.free), c.expected);
    }
    EXPECT_EQ(FXQDaDiskGraphView::regionExtent(100, 0), 0u) << "an empty recorded disk";
    EXPECT_EQ(FXQDaDiskGraphView::regionExtent(0, 100), 64u) << "one degree more";
    EXPECT_EQ(FXQDaDiskGraphView::regionExtent(50, 100), 11520u + 64u);
    EXPECT_EQ(FXQDaDiskGraphView::regionExtent(big, big), 23040u + 64u) << "past 2^32 sectors";
}

TEST_F(DaBrowserIntegration, PreviewShowsPartitionAndDiskPies) {
    const std::string img = MakeMbrDisk("dagui_preview.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaBrowser* b = Browser();
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* preview = new FXQDaPreview(top, b);
    place(top, 0, 0, 300, 400);
    pump();

    std::vector<FXQBrowserItem*> disks = Children(b->getRoot());
    ASSERT_EQ(disks.size(), 1u);
    std::vector<FXQBrowserItem*> regions = Children(disks[0]);
    const FXQBrowserItem* boot = nullptr;
    const FXQBrowserItem* freeRegion = nullptr;
    uint64_t diskSize = 0;
    for (FXQBrowserItem* r : regions) {
        if (!boot && FXQDaBrowser::isPartition(r)) boot = r;
        if (!freeRegion && FXQDaBrowser::isFreeSpace(r)) freeRegion = r;
    }
    ASSERT_NE(boot, nullptr);
    ASSERT_NE(freeRegion, nullptr);
    if (auto d = Processor::QueryFrom<DaProcessor::Disk>(FXQDaBrowser::objectOf(disks[0])))
        diskSize = d->SectorCount();
    ASSERT_GT(diskSize, 0u);

    // A partition: the pie holds its free share in green over the used
    // colour; the legend has its rows.
    preview->setItem(boot);
    place(top, 0, 0, 300, 400);
    EXPECT_TRUE(preview->shown());
    EXPECT_TRUE(preview->legendFrame()->shown());
    auto p = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(boot));
    ASSERT_TRUE(p);
    const auto& slices = preview->graph()->sectors();
    const uint32_t want = FXQDaDiskGraphView::freeExtent(p->SectorCount(), p->FreeSectors());
    if (want == 0) {
        EXPECT_TRUE(slices.empty());
    } else {
        ASSERT_EQ(slices.size(), 1u);
        EXPECT_EQ(slices[0].extent, want);
        EXPECT_EQ(slices[0].colour, FXQDaDiskGraphView::kFree);
    }
    EXPECT_EQ(preview->graph()->getFreeColor(), FXQDaDiskGraphView::kUsed);
    EXPECT_NE(preview->legend()->getFirst(), nullptr);
    EXPECT_TRUE(WidgetKit::MatchesReference("da_preview_partition", grab(top)));

    // A free region: its size, no legend.
    preview->setItem(freeRegion);
    place(top, 0, 0, 300, 400);
    EXPECT_FALSE(preview->legendFrame()->shown());
    EXPECT_EQ(Narrow(preview->description()->getText()).substr(0, 11), "Total Size:");

    // The disk: one sector per region in its kind's colour, each one
    // degree more than its share; five colour controls in the legend.
    preview->setItem(disks[0]);
    place(top, 0, 0, 300, 400);
    const auto& disk = preview->graph()->sectors();
    uint64_t sum = 0, regionSectors = 0;
    for (const auto& sct : disk) sum += sct.extent;
    for (FXQBrowserItem* r : regions)
        if (auto sp = Processor::QueryFrom<DaProcessor::DiskSpace>(FXQDaBrowser::objectOf(r)))
            regionSectors += sp->SectorCount();
    ASSERT_EQ(disk.size(), regions.size()) << "one sector per region";
    // Each region's share of the circle plus one degree, cut toward zero.
    const double exact = double(regionSectors) * 23040.0 / double(diskSize) + 64.0 * disk.size();
    EXPECT_LE(double(sum), exact);
    EXPECT_GT(double(sum), exact - double(disk.size()));
    EXPECT_LE(regionSectors, diskSize);
    int controls = 0;
    for (FXWindow* c = preview->legend()->getFirst(); c; c = c->getNext())
        if (dynamic_cast<FXQDaColorControl*>(c)) ++controls;
    EXPECT_EQ(controls, 5);
    EXPECT_EQ(preview->graph()->getFreeColor(), C::colorOf(C::kFree));
    EXPECT_TRUE(WidgetKit::MatchesReference("da_preview_disk", grab(top)));

    // A new logical colour recolours the disk pie.
    size_t logical = disk.size();
    for (size_t i = 0; i < disk.size(); ++i)
        if (disk[i].colour == C::colorOf(C::kLogical)) logical = i;
    ASSERT_LT(logical, disk.size());
    ASSERT_TRUE(FXQDaBrowser::setColor(C::kLogical, 0xFF10A010u, qapp_));
    pump();
    EXPECT_EQ(preview->graph()->sectors()[logical].colour, 0xFF10A010u);

    // None: the preview goes.
    preview->setItem(nullptr);
    EXPECT_FALSE(preview->shown());
    EXPECT_EQ(preview->graph()->getObject(), nullptr);
    Free(regions);
    Free(disks);
}

// The panel beside a graph: hidden until a block is chosen, then the
// disk preview of that block.
TEST_F(DaBrowserIntegration, PreviewPanelFollowsTheChosenBlock) {
    const std::string img = MakeMbrDisk("dagui_panel.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    FXQDaGraphView* view = Show(620);
    auto* frame = hold(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* panel = new FXQDaPreviewPanel(frame, Browser(), 0xC00);
    place(frame, 0, view->getHeight() + 4, 300, 300);
    frame->hide();
    pump();
    EXPECT_FALSE(frame->shown()) << "no block chosen yet";

    const auto blocks = Blocks(view);
    const FXQDaGraphHolderItem* fat = nullptr;
    for (FXQDaGraphHolderItem* b : blocks)
        if (Narrow(b->facts().line1) == "DATA") fat = b;
    ASSERT_NE(fat, nullptr);
    ClickOn(view, const_cast<FXQDaGraphHolderItem*>(fat));
    pump();
    EXPECT_TRUE(frame->shown());
    auto* preview = dynamic_cast<FXQDaPreview*>(panel->getPreview());
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->graph()->getObject(), nullptr);
    EXPECT_EQ(preview->graph()->getObject()->getRelation(fat->getItem()), 1);
    EXPECT_EQ(Narrow(preview->description()->getText()).substr(0, 13), "File System: ");
}

// The free space the layer reports for the FAT partition is what mtools
// counts free on it; the pie's free sector follows it. (The layer once
// gave free bytes as the free sector count: 8357888 for 16324.)
TEST_F(DaBrowserIntegration, FatFreeSpaceMatchesMtools) {
    if (!TestSupport::RequireTools({"mdir"})) return;
    const std::string img = MakeMbrDisk("dagui_fat_free.img");
    if (img.empty()) return;
    std::string out =
        TestSupport::RunOutput({"mdir", "-i", img + "@@" + std::to_string(22528ull * 512), "::"});
    const size_t at = out.find(" bytes free");
    ASSERT_NE(at, std::string::npos) << out;
    size_t from = out.rfind('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
    uint64_t bytes = 0;
    for (size_t i = from; i < at; ++i)
        if (out[i] >= '0' && out[i] <= '9') bytes = bytes * 10 + uint64_t(out[i] - '0');
    ASSERT_GT(bytes, 0u) << out;

    ASSERT_TRUE(Open({img}));
    std::vector<FXQBrowserItem*> disks = Children(Browser()->getRoot());
    ASSERT_EQ(disks.size(), 1u);
    std::vector<FXQBrowserItem*> regions = Children(disks[0]);
    const FXQBrowserItem* fat = nullptr;
    for (FXQBrowserItem* r : regions) {
        auto sp = Processor::QueryFrom<DaProcessor::DiskSpace>(FXQDaBrowser::objectOf(r));
        if (FXQDaBrowser::isPartition(r) && sp && sp->FirstSector() == 22528) fat = r;
    }
    ASSERT_NE(fat, nullptr);
    auto p = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(fat));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->FreeSectors(), bytes / 512);

    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* graph = new FXQDaDiskGraphView(top, Browser());
    place(top, 0, 0, 200, 120);
    graph->setObject(fat, false);
    ASSERT_EQ(graph->sectors().size(), 1u);
    EXPECT_EQ(graph->sectors()[0].extent,
              FXQDaDiskGraphView::freeExtent(p->SectorCount(), bytes / 512));
    Free(regions);
    Free(disks);
}

// The used space the layer reports for an ext2 partition is what dumpe2fs
// counts: blocks less free blocks; the partition pie follows it.
TEST_F(DaBrowserIntegration, Ext2UsedSpaceMatchesDumpe2fs) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "dumpe2fs", "dd"})) return;
    // The layer's ext2 processor reads 128-byte inodes; with larger ones it
    // marks the file system as not understood and knows no free space.
    const std::string img = TestSupport::MakeImage("dagui_ext2_used.img", 16ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=20480, type=83\n"));
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-I", "128", "-L", "BOOT", "-E",
                                       "offset=" + std::to_string(2048ull * 512), img, "10240"}),
              0);
    const std::string part = img + ".boot";
    TestSupport::RunOutput(
        {"dd", "if=" + img, "of=" + part, "bs=512", "skip=2048", "count=20480", "status=none"});
    const std::string out = TestSupport::RunOutput({"dumpe2fs", "-h", part});
    auto field = [&](const std::string& name) {
        const size_t at = out.find("\n" + name + ":");
        EXPECT_NE(at, std::string::npos) << name << "\n" << out;
        return at == std::string::npos ? 0ull : std::stoull(out.substr(at + name.size() + 2));
    };
    const uint64_t blocks = field("Block count"), freeBlocks = field("Free blocks"),
                   blockSize = field("Block size");
    ASSERT_GT(blocks, freeBlocks);
    ASSERT_EQ(blocks * blockSize, 20480ull * 512) << "the file system fills its partition";

    ASSERT_TRUE(Open({img}));
    std::vector<FXQBrowserItem*> disks = Children(Browser()->getRoot());
    ASSERT_EQ(disks.size(), 1u);
    std::vector<FXQBrowserItem*> regions = Children(disks[0]);
    Processor::AutoRef<DaProcessor::Partition> boot;
    const FXQBrowserItem* bootItem = nullptr;
    for (FXQBrowserItem* r : regions) {
        auto sp = Processor::QueryFrom<DaProcessor::DiskSpace>(FXQDaBrowser::objectOf(r));
        if (FXQDaBrowser::isPartition(r) && sp && sp->FirstSector() == 2048) {
            boot = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(r));
            bootItem = r;
        }
    }
    ASSERT_TRUE(boot);
    EXPECT_TRUE(boot->IsFreeKnown());
    EXPECT_EQ(boot->SectorCount() - boot->FreeSectors(), (blocks - freeBlocks) * blockSize / 512);
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* graph = new FXQDaDiskGraphView(top, Browser());
    place(top, 0, 0, 200, 120);
    graph->setObject(bootItem, false);
    ASSERT_EQ(graph->sectors().size(), 1u);
    EXPECT_EQ(graph->sectors()[0].extent,
              FXQDaDiskGraphView::freeExtent(20480, freeBlocks * blockSize / 512));
    Free(regions);
    Free(disks);
}

// A FAT32 partition whose information sector claims far more free
// clusters than the file system has: the layer counts the table instead of
// taking that hint, so the partition reports what an untouched copy of it
// does, never more free than its size, and its pie stays within the
// circle.
TEST_F(DaBrowserIntegration, Fat32InformationSectorClaimingMoreFreeIsNotTaken) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat"})) return;
    std::vector<std::string> images;
    for (const char* name : {"dagui_fat_clean.img", "dagui_fat_hostile.img"}) {
        const std::string img = TestSupport::MakeImage(name, 64ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=73728, type=c\n"));
        ASSERT_EQ(TestSupport::ToolStatus({"mkfs.fat", "-F", "32", "-s", "1", "-n", "DATA",
                                           "--offset", "2048", img, std::to_string(73728 / 2)}),
                  0);
        images.push_back(img);
    }
    {
        // The information sector is sector 1 of the file system; its free
        // cluster count at byte 488.
        std::fstream f(images[1], std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff((2048 + 1) * 512 + 488));
        const unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
        f.write(reinterpret_cast<const char*>(huge), 4);
        ASSERT_TRUE(f.good());
    }
    ASSERT_TRUE(Open(images));
    std::vector<FXQBrowserItem*> disks = Children(Browser()->getRoot());
    ASSERT_EQ(disks.size(), 2u);
    std::vector<uint64_t> free;
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* pie = new FXQDaDiskGraphView(top, Browser());
    place(top, 0, 0, 200, 120);
    for (FXQBrowserItem* disk : disks) {
        std::vector<FXQBrowserItem*> regions = Children(disk);
        for (FXQBrowserItem* r : regions) {
            if (!FXQDaBrowser::isPartition(r)) continue;
            auto p = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(r));
            ASSERT_TRUE(p);
            EXPECT_TRUE(p->IsFreeKnown());
            EXPECT_LT(p->FreeSectors(), p->SectorCount());
            free.push_back(p->FreeSectors());
            pie->setObject(r, false);
            pump();
            ASSERT_EQ(pie->sectors().size(), 1u);
            EXPECT_LT(pie->sectors()[0].extent, 23040u);
        }
        Free(regions);
    }
    ASSERT_EQ(free.size(), 2u);
    EXPECT_EQ(free[1], free[0]) << "the hint is not taken";
    Free(disks);
}

}  // namespace

// A GPT disk made by sgdisk is a GPT disk item (kind 6) beside an MBR disk
// item (kind 2): the restore wizard's filters leave it choosable, and
// disabling kind 6 disables it alone.
TEST_F(DaBrowserIntegration, AGptDiskIsItsOwnKindForTheFilters) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    const std::string mbr = MakeMbrDisk("dagui_kind_mbr.img");
    if (mbr.empty()) return;
    const std::string gpt = TestSupport::MakeImage("dagui_kind_gpt.img", 32ull << 20);
    ASSERT_FALSE(TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+8M", gpt}).empty());
    ASSERT_TRUE(Open({mbr, gpt}));
    FXQDaBrowser* b = Browser();
    std::vector<FXQBrowserItem*> disks = Children(b->getRoot());
    std::vector<uint32_t> kinds;
    for (FXQBrowserItem* d : disks)
        if (const auto* i = dynamic_cast<FXQDaBrowserItem*>(d)) kinds.push_back(i->itemKind());
    ASSERT_EQ(kinds, (std::vector<uint32_t>{K::kDisk, K::kDiskGpt}));
    // As the restore wizard sets them.
    b->resetKindSetB(false, false);
    for (uint32_t k : {K::kDisk, K::kLogical, K::kPrimary}) b->setKindInSetB(k, true, false);
    b->setKindInSetB(K::kCollecting, false, false);
    EXPECT_TRUE(b->isEnabled(disks[0]));
    EXPECT_TRUE(b->isEnabled(disks[1]));
    b->setKindInSetB(K::kDiskGpt, false, false);
    EXPECT_TRUE(b->isEnabled(disks[0]));
    EXPECT_FALSE(b->isEnabled(disks[1]));
    b->setKindInSetB(K::kDiskGpt, true, false);
    EXPECT_TRUE(b->isEnabled(disks[1]));
    Free(disks);
}
