// The exclusion page in a wizard of the frame, its masks entered in the
// mask dialog by clicks and keys: starting masks, add, a duplicate of the
// same case kept out and of other case let in, edit into another row's
// text merging the rows at the edited row, remove and remove all, the
// options word following the check boxes, the dialog's OK disabled while
// empty, its history kept in the settings; and a double click with no
// current row changing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fox_supp/fxq_history_field.h"
#include "products/imager/wizards/fxq_file_filter_selector.h"
#include "products/imager/wizards/fxq_ts_filter_mask_frame.h"
#include "products/imager/wizards/fxq_ts_filter_page.h"
#include "products/imager/wizards/fxq_ts_mask_dialog.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_settings.h"

namespace {

std::vector<std::string> Texts(const std::vector<FXString>& v) {
    std::vector<std::string> out;
    for (const FXString& s : v) out.push_back(DaKit::Narrow(s));
    return out;
}

std::vector<std::string> Rows(FXList* list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->getNumItems(); ++i)
        out.push_back(DaKit::Narrow(list->getItemText(i)));
    return out;
}

class FilterPage : public OptionKit::Stage {
protected:
    FXQFileFilterSelector* OpenPage() {
        masks_ = FXQTSFilterPage::startingMasks();
        FXQWizardPageDesc d;
        FXQTSFilterPage::describe(d, &options_, &masks_, FXQTSFilterPage::kBackupFlags);
        Open(d, u"Source Files Exclusion");
        auto* page = Page<FXQTSFilterPage>();
        return page ? page->selector() : nullptr;
    }
    // Clicks the button and enters the text in the mask dialog it opens;
    // the dialog's OK is judged on the way.
    void Enter(FXWindow* button, const std::string& text, bool addTitle) {
        queueClickOn(button);
        bool shown = false;
        whenModal<FXQTSMaskDialog>([&](FXQTSMaskDialog* d) {
            shown = true;
            EXPECT_EQ(DaKit::Narrow(d->getTitle()),
                      addTitle ? "Add File Exclusion Criterion" : "Edit File Exclusion Criterion");
            if (addTitle) {
                EXPECT_FALSE(d->getAcceptButton()->isEnabled()) << "nothing typed yet";
            }
            TypeInto(d->field()->getTextField(), text);
            EXPECT_TRUE(d->getAcceptButton()->isEnabled());
            if (addTitle && text == "*.log") {
                EXPECT_TRUE(WidgetKit::MatchesReference("mask_dialog_add", grab(d)));
            }
            clickOn(d->getAcceptButton());
        });
        pump();
        EXPECT_TRUE(shown);
    }
    void ClickRow(FXList* list, int32_t row) {
        int32_t x = 0, y = 0;
        list->screenOrigin(x, y);
        const int32_t h = list->getItemHeight();
        motion(x + 20, y + h * row + h / 2 + 1);
        press(x + 20, y + h * row + h / 2 + 1);
        release(x + 20, y + h * row + h / 2 + 1);
        pump();
    }

    uint32_t options_ = 4;
    std::vector<FXString> masks_;
};

TEST_F(FilterPage, MasksAreEditedInTheListAndTheRecord) {
    FXQFileFilterSelector* s = OpenPage();
    ASSERT_NE(s, nullptr);
    FXQTSFilterMaskFrame* f = s->maskFrame();
    const std::vector<std::string> start{"*.bak", "*.~", "*.tmp"};
    EXPECT_EQ(Rows(f->list()), start);
    EXPECT_EQ(Texts(masks_), start);
    EXPECT_EQ(f->list()->getCurrentItem(), 0) << "the first row is current";
    EXPECT_TRUE(f->editButton()->isEnabled());
    EXPECT_TRUE(f->removeAllButton()->isEnabled());
    // Every button shows its picture, 16 pixels square.
    for (FXButton* b : {f->addButton(), f->editButton(), f->removeButton(), f->removeAllButton()}) {
        ASSERT_NE(b->getIcon(), nullptr) << DaKit::Narrow(b->getText());
        EXPECT_EQ(b->getIcon()->getWidth(), 16);
        EXPECT_EQ(b->getIcon()->getHeight(), 16);
    }
    EXPECT_TRUE(Shot("filter_page"));

    Enter(f->addButton(), "*.log", true);
    Enter(f->addButton(), "*.bak", true);  // the same letters and case: kept out
    Enter(f->addButton(), "*.BAK", true);  // other case: a mask of its own
    const std::vector<std::string> added{"*.bak", "*.~", "*.tmp", "*.log", "*.BAK"};
    EXPECT_EQ(Rows(f->list()), added);
    EXPECT_EQ(Texts(masks_), added);

    // "*.log" edited into "*.tmp": one "*.tmp" remains, where "*.log" was.
    ClickRow(f->list(), 3);
    ASSERT_EQ(f->list()->getCurrentItem(), 3);
    EXPECT_TRUE(f->editButton()->isEnabled());
    Enter(f->editButton(), "*.tmp", false);
    const std::vector<std::string> merged{"*.bak", "*.~", "*.tmp", "*.BAK"};
    EXPECT_EQ(Rows(f->list()), merged);
    EXPECT_EQ(Texts(masks_), merged);
    EXPECT_EQ(f->list()->getCurrentItem(), 2);
    EXPECT_TRUE(Shot("filter_page_edited"));

    clickOn(f->removeButton());
    pump();
    const std::vector<std::string> removed{"*.bak", "*.~", "*.BAK"};
    EXPECT_EQ(Texts(masks_), removed);

    clickOn(f->removeAllButton());
    pump();
    EXPECT_TRUE(masks_.empty());
    EXPECT_EQ(f->list()->getNumItems(), 0);
    EXPECT_FALSE(f->removeAllButton()->isEnabled());
    EXPECT_FALSE(f->editButton()->isEnabled());
    EXPECT_FALSE(f->removeButton()->isEnabled());

    // The accepted masks are the dialog's history, saved in the settings
    // as each dialog closed; the file written from them reads back.
    FXSettings* reg = app_->getRegistry();
    ASSERT_NE(reg, nullptr);
    const std::string file = tmp_.File("settings.ini");
    ASSERT_TRUE(reg->saveFile(FXString(std::u16string(file.begin(), file.end()).c_str())));
    FXSettings back;
    ASSERT_TRUE(back.loadFile(FXString(std::u16string(file.begin(), file.end()).c_str()), false));
    const FXString section(FXQTSMaskDialog::kHistorySection);
    std::vector<std::string> history;
    for (int n = 0; n < 10; ++n) {
        const std::string k = std::to_string(n);
        const FXString key(std::u16string(k.begin(), k.end()).c_str());
        if (!back.existingEntry(section, key)) break;
        history.push_back(DaKit::Narrow(back.readStringEntry(section, key, FXString())));
    }
    EXPECT_EQ(history, (std::vector<std::string>{"*.tmp", "*.BAK", "*.bak", "*.log"}));
}

TEST_F(FilterPage, CheckBoxesWriteTheOptionsWord) {
    FXQFileFilterSelector* s = OpenPage();
    ASSERT_NE(s, nullptr);
    auto bitOf = [s](FXCheckButton* box) -> uint32_t {
        return box == s->hiddenBox() ? 1u : box == s->systemBox() ? 2u : 4u;
    };
    struct Step {
        FXCheckButton* box;
        uint32_t options;
        bool frameEnabled;
    } steps[] = {
        {s->hiddenBox(), 5, true},  {s->systemBox(), 7, true}, {s->masksBox(), 3, false},
        {s->hiddenBox(), 2, false}, {s->masksBox(), 6, true},
    };
    for (const Step& st : steps) {
        clickOn(st.box);
        pump();
        EXPECT_EQ(options_, st.options);
        EXPECT_EQ(st.box->getCheck() != 0, (options_ & bitOf(st.box)) != 0);
        EXPECT_EQ(s->maskFrame()->list()->isEnabled(), st.frameEnabled);
        EXPECT_EQ(s->maskFrame()->addButton()->isEnabled(), st.frameEnabled);
        if (st.options == 3) {
            EXPECT_TRUE(Shot("filter_page_masks_off"));
        }
    }
    EXPECT_EQ(s->hiddenBox()->getCheck(), 0);
    EXPECT_EQ(s->systemBox()->getCheck(), 1);
    EXPECT_EQ(s->masksBox()->getCheck(), 1);
    EXPECT_EQ(Texts(masks_), (std::vector<std::string>{"*.bak", "*.~", "*.tmp"}))
        << "switching the masks off and on keeps the rows";
}

// The mask frame alone, its dialog answered by the test: a double click
// on the list with no current row (an empty list) asks nothing and
// changes nothing, while one on a row edits that row. (The list itself
// keeps a press beside every row from becoming a double click; the
// frame's own check of the current row stands behind it.)
class CountingFrame : public FXQTSFilterMaskFrame {
public:
    using FXQTSFilterMaskFrame::FXQTSFilterMaskFrame;
    bool askMask(FXString& text, bool) override {
        ++asked;
        text = FXString(u"*.new");
        return true;
    }
    int asked = 0;
};

TEST_F(FilterPage, DoubleClickEditsOnlyACurrentRow) {
    const struct {
        std::vector<std::string> rows;
        int asked;
        std::vector<std::string> after;
    } cases[] = {
        {{}, 0, {}},                // nothing current: nothing asked, nothing written
        {{"*.old"}, 1, {"*.new"}},  // the row double-clicked is edited
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows.size());
        std::vector<FXString> masks;
        for (const std::string& r : c.rows)
            masks.emplace_back(std::u16string(r.begin(), r.end()).c_str());
        auto* shell = keep(new FXMainWindow(app_.get(), FXString(u"Masks")));
        auto* frame = new CountingFrame(shell, &masks, 0xC00);
        place(shell, 0, 0, 400, 200);
        pump();
        ASSERT_EQ(frame->list()->getCurrentItem(), c.rows.empty() ? -1 : 0);
        int32_t x = 0, y = 0;
        frame->list()->screenOrigin(x, y);
        const int32_t rowY = y + frame->list()->getItemHeight() / 2 + 1;
        // Two presses 10 ms apart: one double click.
        motion(x + 10, rowY);
        press(x + 10, rowY);
        time_ -= 4990;
        release(x + 10, rowY);
        time_ -= 4990;
        press(x + 10, rowY);
        time_ -= 4990;
        release(x + 10, rowY);
        pump();
        EXPECT_EQ(frame->asked, c.asked);
        EXPECT_EQ(Rows(frame->list()), c.after);
        EXPECT_EQ(Texts(masks), c.after);
        drop(shell);
    }
}

}  // namespace
