// The option categories of the image wizards: which categories each tree
// holds and in what order, their help topics, and that the page each one
// describes, made in a wizard of the frame, edits the wizard's own value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_property_view.h"
#include "processor/tests/nls_test_support.h"
#include "products/imager/migrend/mass_storage_driver_settings.h"
#include "products/imager/wizards/fxq_backup_split_page.h"
#include "products/imager/wizards/fxq_option_property_items.h"
#include "products/imager/wizards/fxq_wizard_migrend_page.h"
#include "products/imager/wizards/fxq_wizard_other_options_page.h"
#include "products/imager/wizards/fxq_wizard_restore_other_options_page.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_tree_list.h"

namespace {

using Items = std::vector<FXQWizardPropertyItem*>;

// The captions keep the order of the list, so one comparison against a vector checks both which
// categories are there and how they are arranged.
std::vector<std::string> Titles(const Items& items) {
    std::vector<std::string> out;
    for (FXQWizardPropertyItem* i : items) out.push_back(DaKit::Narrow(i->getDesc().treeCaption));
    return out;
}

std::vector<int32_t> Topics(const Items& items) {
    std::vector<int32_t> out;
    for (FXQWizardPropertyItem* i : items) out.push_back(i->getDesc().page.helpTopic);
    return out;
}

// Items handed to Own live until TearDown, so pages can be opened from them at any point of a
// test. One wizard is open at a time: OpenPage replaces the previous one, and a page pointer from
// an earlier call is dead afterwards.
class OptionCategories : public OptionKit::Stage {
protected:
    // The split page shows its size with the English unit words.
    void SetUp() override {
        OptionKit::Stage::SetUp();
        NlsTest::SetUpTextTests();
    }
    void TearDown() override {
        // An item must be in this list only once, or it would be deleted twice here.
        for (FXQWizardPropertyItem* i : made_) delete i;
        OptionKit::Stage::TearDown();
        NlsTest::TearDownTextTests();
    }
    Items Own(Items items) {
        made_.insert(made_.end(), items.begin(), items.end());
        return items;
    }
    // The category's page in the test wizard, of the expected class.
    template <class P>
    P* OpenPage(FXQWizardPropertyItem* item) {
        // The old wizard is destroyed before the next is opened, and the pointer is cleared so
        // that nothing reaches the deleted window in between.
        if (wizard_) {
            wizard_->hide();
            delete wizard_;
            wizard_ = nullptr;
        }
        Open(item->getDesc().page, u"Category");
        return Page<P>();
    }
    // Clicks the tree entry of the item, well inside its caption.
    void ClickEntry(FXQWizardPropertyView* view, FXQPropertyItem* item) {
        FXTreeList* tree = view->tree();
        // The tree is probed on a grid, 4 across and 2 down, until a point hits the entry carrying
        // this item as its data. Rows are walked from the top, so the first hit lies at the
        // entry's upper left, and the click goes 12 right and 2 down from there. Only entries
        // inside the tree's current window can be found.
        for (int32_t y = 0; y < tree->getHeight(); y += 2) {
            for (int32_t x = 0; x < tree->getWidth(); x += 4) {
                FXTreeItem* entry = tree->getItemAt(x, y);
                if (!entry || entry->getData() != item) continue;
                int32_t ox = 0, oy = 0;
                tree->screenOrigin(ox, oy);
                motion(ox + x + 12, oy + y + 2);
                press(ox + x + 12, oy + y + 2);
                release(ox + x + 12, oy + y + 2);
                pump();
                return;
            }
        }
        // This failure does not stop the test; the caller's own check of the subwizard comes next.
        ADD_FAILURE() << "no place of the entry";
    }
    Items made_;
};

TEST_F(OptionCategories, BackupTreeAndItsPages) {
    FXQPasswordRecord password;
    // 700 * 1024 * 1024 bytes, an ordinary fixed size, so that a later change to the automatic
    // value is plain to see.
    int64_t split = 734003200;
    FXQBackupOtherSettings settings;
    int compressionAsked = 0;
    uint32_t hasPageWhenAsked = 0;
    const struct {
        uint32_t flags;
        std::vector<std::string> titles;
        std::vector<int32_t> topics;
    } cases[] = {
        {0,
         {"Archive protection", "Compression level", "Archive splitting", "Additional settings"},
         {100020, 100015, 100014, 100019}},
        {FXQOptionCategory::kNoAdditionalSettings,
         {"Archive protection", "Compression level", "Archive splitting"},
         {100020, 100015, 100014}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        FXQOptionCategory::BackupValues v;
        v.password = &password;
        // The routine notes whether the description already had its handler at the moment of the
        // call, which a look at the finished item could not tell.
        v.compression = [&](FXQWizardPageDesc& d) {
            ++compressionAsked;
            hasPageWhenAsked = d.hasHandler;
        };
        v.splitSize = &split;
        v.settings = &settings;
        v.wizardFlags = c.flags;
        // Both passes add to the same list: four items from the first, then three from the second.
        // The values they point to are locals declared outside the loop, so they are still valid
        // when the pages are opened below.
        const Items items = Own(FXQOptionCategory::BackupItems(root_, v));
        EXPECT_EQ(Titles(items), c.titles);
        EXPECT_EQ(Topics(items), c.topics);
    }
    EXPECT_EQ(compressionAsked, 2) << "the wizard's own routine fills the compression page";
    EXPECT_EQ(hasPageWhenAsked, 1u);
    EXPECT_TRUE(FXQOptionCategory::BackupItems(nullptr, {}).empty())
        << "no tree without a location browser";

    // Indexes 0 to 3 are the first pass, the full tree: 2 is the splitting category and 3 the
    // additional settings.
    const Items& full = made_;
    ASSERT_GE(full.size(), 4u);
    EXPECT_EQ(full[0]->getDesc().page.pageClass, FXQPasswordPage::metaClassCell);

    // The split category's page writes the wizard's size.
    auto* splitPage = OpenPage<FXQBackupSplitPage>(full[2]);
    ASSERT_NE(splitPage, nullptr);
    clickOn(splitPage->automaticButton());
    pump();
    // The automatic choice is stored as the largest signed 64-bit number, not as zero or a
    // separate flag.
    EXPECT_EQ(split, 0x7FFFFFFFFFFFFFFF);

    // And the additional settings category writes the wizard's settings.
    auto* other = OpenPage<FXQWizardOtherOptionsPage>(full[3]);
    ASSERT_NE(other, nullptr);
    clickOn(other->validateBox());
    pump();
    EXPECT_EQ(settings.validate, 1);
}

// The backup's options page: the tree of categories beside the page of
// the chosen one, which writes the wizard's value.
TEST_F(OptionCategories, BackupTreeInTheOptionsPage) {
    FXQPasswordRecord password;
    int64_t split = 734003200;
    FXQBackupOtherSettings settings;
    FXQOptionCategory::BackupValues v;
    // No compression routine is given here, and the tree must still come out with its four
    // categories.
    v.password = &password;
    v.splitSize = &split;
    v.settings = &settings;
    auto* viewItem = new FXQWizardPropertyViewItem(0);
    const Items items = FXQOptionCategory::BackupItems(root_, v);
    ASSERT_EQ(items.size(), 4u);
    // These items go to the view item and not to Own, so TearDown does not delete them.
    for (FXQWizardPropertyItem* i : items) viewItem->appendItem(i);
    auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
    column->setOptions(0xC00);
    column->appendSubitem(viewItem);
    FXQWizardPageDesc d;
    d.kind = WIZKIND_ITEMS;
    d.items = column;
    d.flags = WIZPAGE_VERTICAL;
    Open(d, u"Backup creation options");
    FXQWizardPropertyView* view = viewItem->getView();
    ASSERT_NE(view, nullptr);

    ClickEntry(view, items[2]);
    // The subwizard is asked for after the click, since it is choosing the entry that brings up
    // the category's page.
    FXQPropertySubwizard* sub = items[2]->getSubwizard();
    ASSERT_NE(sub, nullptr);
    auto* page = dynamic_cast<FXQBackupSplitPage*>(sub->getCurrentPage());
    ASSERT_NE(page, nullptr) << "the split category shows the split page";
    // The size still holds 734003200 at this point, so the page opens on the fixed choice and the
    // click below has something to change.
    EXPECT_TRUE(page->fixedButton()->getCheck());
    EXPECT_TRUE(Shot("backup_options_split"));
    clickOn(page->automaticButton());
    pump();
    EXPECT_EQ(split, 0x7FFFFFFFFFFFFFFF);

    ClickEntry(view, items[3]);
    ASSERT_NE(items[3]->getSubwizard(), nullptr);
    auto* other =
        dynamic_cast<FXQWizardOtherOptionsPage*>(items[3]->getSubwizard()->getCurrentPage());
    ASSERT_NE(other, nullptr);
    clickOn(other->validateBox());
    pump();
    EXPECT_EQ(settings.validate, 1);
}

TEST_F(OptionCategories, RestoreTreeShowsTheDriversOnlyWhenAsked) {
    MassStorageDriverSettings drivers;
    FXQRestoreOtherSettings settings;
    // The order of the passes matters, because both records are declared outside the loop and
    // carry over. The validate box sets its value to 1 in the first pass and back to 0 in the
    // second; the drivers' force goes to true by the install button, then to false by the skip
    // button.
    for (bool hardshift : {false, true}) {
        SCOPED_TRACE(hardshift);
        FXQOptionCategory::RestoreValues v;
        v.drivers = [&drivers](FXQWizardPageDesc& d) {
            FXQWizardMigrendPage::describe(d, &drivers);
        };
        v.hardshift = hardshift;
        v.settings = &settings;
        FXQWizardPropertyItem* driverItem = nullptr;
        const Items items = Own(FXQOptionCategory::RestoreItems(root_, v, &driverItem));
        ASSERT_NE(driverItem, nullptr) << "the driver item is made either way";
        // Without hardshift the driver item is not in the returned list, so Own has not seen it
        // and it is added by hand. With hardshift it is in the list already, and adding it again
        // would delete it twice.
        if (!hardshift) made_.push_back(driverItem);
        const std::vector<std::string> titles =
            hardshift
                ? std::vector<std::string>{"Specifying Mass Storage Drivers", "Additional settings"}
                : std::vector<std::string>{"Additional settings"};
        EXPECT_EQ(Titles(items), titles);
        // The additional settings come last in both trees, so back() finds them whether or not the
        // drivers stand before them.
        EXPECT_EQ(Topics(items).back(), 100192) << "not the backup's 100019";
        EXPECT_EQ(driverItem->getDesc().page.helpTopic, 100208);

        auto* page = OpenPage<FXQWizardRestoreOtherOptionsPage>(items.back());
        ASSERT_NE(page, nullptr);
        clickOn(page->validateBox());
        pump();
        EXPECT_EQ(settings.validate, hardshift ? 0 : 1) << "each click toggles the record";

        // The driver page is opened in both passes, even when its item is not part of the tree.
        // Opening it deletes the settings page used above.
        auto* driverPage = OpenPage<FXQWizardMigrendPage>(driverItem);
        ASSERT_NE(driverPage, nullptr);
        clickOn(hardshift ? driverPage->skipButton() : driverPage->installButton());
        pump();
        EXPECT_EQ(drivers.force, !hardshift);
    }
}

}  // namespace
