// The hidden places of a disk as the location tree shows them: partitions
// made by sfdisk and labelled by mkfs.vfat, the layer's emulated computer
// over the image. Exactly the Lockzone (0xBC, "QORVANE LZ") and the OEM
// zone ("QORVANE SVC" of another type) are listed, in holder order, with
// total sizes as sfdisk gives them and free sizes as mdir counts them; the
// path texts resolve to the root, to a zone, or to nothing; place items
// sort before file items; the three picture strips.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "processor/diskadm/da_selection.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/wizards/fxq_backup_place_browser.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_icon.h"

namespace {

using Processor::AutoRef;
namespace P = DaParam;

constexpr uint64_t kPart = 32768;  // sectors of each partition
struct PartCase {
    const char* type;
    const char* label;
    bool listed;
    bool oem;
};
// In disk order: only the first two are places.
const PartCase kParts[] = {
    {"bc", "QORVANE LZ", true, false},
    {"c", "QORVANE SVC", true, true},
    {"bc", "OTHER", false, false},
    {"c", "QORVANE LZ", false, false},
};

std::string Narrow(const FXString& s) {
    return DaKit::Narrow(s);
}

class PlaceBrowserIntegration : public DaKit::DiskStage {
protected:
    // The disk of kParts; empty when a tool is missing (skipped).
    std::string MakeDisk(const PartCase* parts = kParts, size_t count = 4) {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.vfat", "mdir"})) return {};
        const std::string img = TestSupport::MakeImage("places.img", 72ull << 20);
        std::string script = "label: dos\n";
        for (size_t i = 0; i < count; ++i)
            script += "start=" + std::to_string(2048 + i * kPart) +
                      ", size=" + std::to_string(kPart) + ", type=" + parts[i].type + "\n";
        EXPECT_TRUE(TestSupport::Sfdisk(img, script));
        for (size_t i = 0; i < count; ++i)
            EXPECT_NE(TestSupport::RunOutput({"mkfs.vfat", "-F", "16", "-n", parts[i].label,
                                              "--offset", std::to_string(2048 + i * kPart), img,
                                              std::to_string(kPart / 2)}),
                      "");
        return img;
    }
    // The free bytes mdir counts in partition i.
    static uint64_t MdirFree(const std::string& img, size_t i) {
        const std::string out = TestSupport::RunOutput(
            {"mdir", "-i", img + "@@" + std::to_string((2048 + i * kPart) * 512), "::/"});
        std::smatch m;
        const std::regex free("([0-9 ]+) bytes free");
        if (!std::regex_search(out, m, free)) return UINT64_MAX;
        std::string digits;
        for (char c : m[1].str())
            if (c != ' ') digits += c;
        return std::stoull(digits);
    }
    static std::string SizeText(uint64_t bytes) {
        std::string out;
        Processor::FormatSize(double(bytes), 5, -1).toUTF8String(out);
        return out;
    }
    using Items = std::vector<std::unique_ptr<FXQBrowserItem>>;
    static Items Children(FXQBrowser* b, const FXQBrowserItem* parent) {
        Items out;
        std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(parent, 1));
        for (; it && it->hasMore(); it->next()) out.emplace_back(it->current()->clone());
        return out;
    }
};

TEST_F(PlaceBrowserIntegration, ListsTheZonesOfTheDiskWithTheirSizesAndPaths) {
    const std::string img = MakeDisk();
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    const std::vector<TestSupport::DumpEntry> table = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(table.size(), 4u);

    auto* browser = new FXQBackupPlaceBrowser(qapp_);
    FXQBrowserRef keepBrowser(browser);
    const da_value holderBefore = da_get_param(P::kHolder);
    const Items zones = Children(browser, browser->getRoot());
    EXPECT_EQ(da_get_param(P::kHolder), holderBefore) << "the walk leaves the selection";
    ASSERT_EQ(zones.size(), 2u);

    std::vector<std::string> paths;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(kParts[i].label);
        const auto* zone = dynamic_cast<const FXQBackupPlace*>(zones[i].get());
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(Narrow(browser->getDisplayText(zone)),
                  kParts[i].oem ? "Qorvane OEM Zone" : "Qorvane Lockzone");
        EXPECT_EQ(zone->getPlace()->GetPlaceSize(), table[i].size * 512) << "sfdisk -d";
        const uint64_t free = MdirFree(img, i);
        ASSERT_NE(free, UINT64_MAX);
        const std::string about = Narrow(browser->getTypeText(zone));
        EXPECT_EQ(about.rfind("Free space: " + SizeText(free) +
                                  "\nTotal size: " + SizeText(table[i].size * 512) +
                                  "\n\nQorvane " + (kParts[i].oem ? "OEM Zone" : "Lockzone"),
                              0),
                  0u)
            << about;
        // The zone's path: the root path and the partition's identifier.
        const std::string path = Narrow(zone->getPath());
        EXPECT_EQ(path.rfind("\\\\?\\?bplace", 0), 0u) << path;
        EXPECT_GT(path.size(), 11u);
        paths.push_back(path);
        std::unique_ptr<FXQBrowserItem> found(
            browser->findItemByPathString(browser->getRoot(), zone->getPath()));
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found->getRelation(zone), 1);
        EXPECT_EQ(zones[1 - i]->getRelation(found.get()), 0);
        EXPECT_EQ(browser->getRoot()->getRelation(zone), 2);
    }
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_EQ(da_get_param(P::kHolder), holderBefore);

    struct PathCase {
        const char16_t* path;
        int kind;  // 0 nothing, 1 the root
    };
    const PathCase cases[] = {
        {u"\\\\?\\?bplace", 1},           {u"\\\\?\\?bplace\\", 1}, {u"\\\\?\\?bplace\\\\", 0},
        {u"\\\\?\\?bplaceNO-SUCH-ID", 0}, {u"\\\\?\\?bplac", 0},    {u"C:\\", 0},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(Narrow(FXString(c.path)));
        std::unique_ptr<FXQBrowserItem> found(browser->findItemByPath(browser->getRoot(), c.path));
        EXPECT_EQ(found != nullptr, c.kind == 1);
        if (found) {
            EXPECT_TRUE(FXQBackupPlaceBrowser::isRootItem(found.get()));
        }
    }
    // In a tree of folders that shows every kind the zones stand first.
    {
        TestSupport::TempDir dir;
        // A root of a fixed name: its label is in the picture.
        std::filesystem::create_directories(dir.Path() + "/Disk/Archives");
        posix_dir top(dir.Path() + "/Disk");
        auto* files = new FXQFileBrowser(&top, qapp_);
        FXQBrowserRef keepFiles(files);
        files->addDelegate(files->getRoot(), browser->getRoot(), browser, 1);
        auto* frame = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* tree =
            new FXQDirTreeList(frame, files, FXQTreeList::kShowAll | HINT_FILL_X | HINT_FILL_Y);
        place(frame, 0, 0, 260, 120);
        while (tree->pendingTasks() != 0 || qapp_->choreCount() != 0) app_->runOneEvent();
        std::vector<std::string> rows;
        for (FXTreeItem* c = tree->getRootItem()->getFirst(); c; c = c->getNext())
            rows.push_back(Narrow(c->getText()));
        EXPECT_EQ(rows,
                  (std::vector<std::string>{"Qorvane Lockzone", "Qorvane OEM Zone", "Archives"}));
        EXPECT_TRUE(WidgetKit::MatchesReference("place_browser_tree", grab(frame)));
        drop(frame);
    }
    EXPECT_EQ(da_get_param(P::kHolder), holderBefore);

    std::unique_ptr<FXQBrowserItem> noRoot(
        browser->findItemByPath(zones[0].get(), u"\\\\?\\?bplace"));
    EXPECT_EQ(noRoot, nullptr) << "only the root resolves paths";
    EXPECT_EQ(Children(browser, zones[0].get()).size(), 0u) << "zones have no children";
}

// The place items sort before the items of the file browser they are
// grafted into, whatever their texts; the root is no container.
// The service label on the Lockzone's type names no place; two zones of one
// label are two items, in disk order.
const PartCase kLabelParts[] = {
    {"bc", "QORVANE SVC", false, false},
    {"c", "QORVANE SVC", true, true},
    {"7", "QORVANE SVC", true, true},
};

TEST_F(PlaceBrowserIntegration, TheServiceLabelOnTheLockzoneTypeIsNoPlace) {
    const std::string img = MakeDisk(kLabelParts, 3);
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    const std::vector<TestSupport::DumpEntry> table = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(table.size(), 3u);
    auto* browser = new FXQBackupPlaceBrowser(qapp_);
    FXQBrowserRef keepBrowser(browser);
    const Items zones = Children(browser, browser->getRoot());
    ASSERT_EQ(zones.size(), 2u);
    std::vector<std::string> paths;
    for (size_t i = 0; i < 2; ++i) {
        const auto* zone = dynamic_cast<const FXQBackupPlace*>(zones[i].get());
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(Narrow(browser->getDisplayText(zone)), "Qorvane OEM Zone");
        // In disk order: the second and the third partition, as sfdisk has them.
        EXPECT_EQ(zone->getPlace()->GetPlaceSize(), table[i + 1].size * 512);
        paths.push_back(Narrow(zone->getPath()));
    }
    EXPECT_NE(paths[0], paths[1]) << "two zones, two paths";
    EXPECT_EQ(zones[0]->getRelation(zones[1].get()), 0);
}

TEST_F(PlaceBrowserIntegration, PlacesSortBeforeFilesAndGiveTheirPictures) {
    TestSupport::TempDir dir;
    posix_dir top(dir.Path());
    auto* files = new FXQFileBrowser(&top, qapp_);
    FXQBrowserRef keepFiles(files);
    auto* places = new FXQBackupPlaceBrowser(qapp_);
    FXQBrowserRef keepPlaces(places);
    files->addDelegate(files->getRoot(), places->getRoot(), places, 1);
    FXQBackupPlaceRoot root;
    const FXQBrowserItem* folder = files->getRoot();
    EXPECT_EQ(files->compareItems(&root, FXString(u"zzz"), folder, FXString(u"aaa")), -1);
    EXPECT_EQ(files->compareItems(folder, FXString(u"aaa"), &root, FXString(u"zzz")), 1);
    EXPECT_FALSE(root.isContainer());
    EXPECT_FALSE(root.testAttribute(0));
    EXPECT_EQ(Narrow(places->getDisplayText(&root)), "Qorvane Lockzone");
    EXPECT_EQ(Narrow(places->getTypeText(&root)).rfind("Qorvane Lockzone is a protected", 0), 0u);
    const int32_t sides[] = {16, 32, 48};
    for (uint32_t size = 0; size < 3; ++size) {
        FXIcon* icon = places->getItemIcon(&root, size);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->getWidth(), sides[size]);
        EXPECT_EQ(icon->getHeight(), 3 * sides[size]);
    }
    EXPECT_EQ(places->getItemIcon(&root, 3), nullptr);
}

}  // namespace
