// Value lists on options pages: a page fills a two-column table of items
// and values, made in its page container on the first value; the table is
// a simple list whose rows keep their texts (outside texts shown as they
// are) and that a page shown again makes anew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/fxq_property_item.h"
#include "fox_supp/fxq_property_view.h"
#include "fox_supp/fxq_simple_list.h"
#include "fox_supp/tests/q_stage.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_packer.h"

namespace {

constexpr int32_t kDown = 0xFF54, kUp = 0xFF52;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

FXString Wide(const char* s) {
    return FXString(icu::UnicodeString::fromUTF8(s));
}

// A page of values: what a disk's property page shows.
class ValuesItem : public FXQPropertyItem {
public:
    explicit ValuesItem(const char16_t* name) : FXQPropertyItem(nullptr, FXString(name), nullptr) {}
    FXWindow* createPage(FXWindow*) override {
        answers.clear();
        for (const auto& [text, value] : values) {
            // The answer is the row just added.
            FXQIconItem* row = addValue(Wide(text), Wide(value));
            answers.push_back(row ? Narrow(row->getColumnText(1)) : "-");
        }
        return getValueList();
    }
    std::vector<std::pair<const char*, const char*>> values = {
        {"Label", "<b>x</b> & y"}, {"Size", "2 GiB"}, {"File system", "ext3"}};
    std::vector<std::string> answers;
};

class ValueList : public QKit::Stage {
protected:
    ValueList() {
        screenW_ = 640;
        screenH_ = 480;
    }
    std::vector<std::string> table(FXQSimpleList* list) {
        std::vector<std::string> out;
        for (FXQIconItem* r = list->firstItem(); r; r = list->nextItem())
            out.push_back(Narrow(r->getColumnText(0)) + "=" + Narrow(r->getColumnText(1)));
        return out;
    }
};

TEST_F(ValueList, APageFillsItsTableOfValues) {
    ValuesItem loose(u"Loose");
    EXPECT_EQ(loose.addValue(Wide("Size"), Wide("1")), nullptr) << "no page container, no list";
    EXPECT_EQ(loose.getValueList(), nullptr);

    auto* top = keep(new FXMainWindow(app_.get(), FXString(u"Disk"), nullptr, nullptr,
                                      DECOR_TITLE | DECOR_BORDER, 0, 0, 520, 300));
    auto* view = new FXQPropertyView(top, Processor::AutoRef<Processor::Interface>(),
                                     FXQPropertyViewOption::Tree | 0xC00);
    auto* disk = new ValuesItem(u"Disk 1");
    auto* volume = new ValuesItem(u"Volume C");
    volume->values = {{"Label", "System"}};
    view->appendItem(disk);
    view->appendItem(volume);
    place(top, 10, 10, 520, 300);
    view->fillTree();
    pump();
    ASSERT_EQ(view->currentItem(), disk);
    FXQSimpleList* list = disk->getValueList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getParent(), static_cast<FXWindow*>(view->pageFrame()));
    EXPECT_TRUE(list->isCreated());
    EXPECT_EQ(table(list),
              (std::vector<std::string>{"Label=<b>x</b> & y", "Size=2 GiB", "File system=ext3"}));
    EXPECT_EQ(disk->answers, (std::vector<std::string>{"<b>x</b> & y", "2 GiB", "ext3"}));
    // Item and Value, behind the check column that rows with check marks
    // bring.
    FXQHeader* h = list->getHeader();
    ASSERT_EQ(h->getNumItems(), 3);
    EXPECT_EQ(h->column(0)->id, COLUMN_CHECK_ID);
    EXPECT_EQ(Narrow(h->column(1)->caption), "Item");
    EXPECT_EQ(h->column(1)->id, 0);
    EXPECT_EQ(Narrow(h->column(2)->caption), "Value");
    EXPECT_EQ(h->column(2)->id, 1);
    // A further column the page adds takes the next number no column has.
    EXPECT_EQ(list->addColumn(Wide("Note"), 0, 0), 2);
    EXPECT_EQ(list->getBrowserOptions(), uint32_t(FXQBrowser::OptClickChecks));
    EXPECT_TRUE(WidgetKit::MatchesReference("property_value_list", grab(top)));

    // Another page, then back: each showing makes its own list.
    view->tree()->setFocus();
    key(kDown);
    ASSERT_EQ(view->currentItem(), volume);
    ASSERT_NE(volume->getValueList(), nullptr);
    EXPECT_EQ(table(volume->getValueList()), (std::vector<std::string>{"Label=System"}));
    key(kUp);
    ASSERT_EQ(view->currentItem(), disk);
    ASSERT_NE(disk->getValueList(), nullptr);
    EXPECT_EQ(disk->getValueList()->getParent(), static_cast<FXWindow*>(view->pageFrame()));
    EXPECT_EQ(table(disk->getValueList()).size(), 3u);
}

}  // namespace
