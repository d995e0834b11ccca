// The Options dialog over a card that refuses a new media type: the network
// layer's error reaches the dialog's accept, which shows it in a message box
// and stays open; Cancel then closes it unconfirmed. The card is a double
// of the test (its link requests answer reads and refuse the set); the
// network layer, the dialog and its error path are the program's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/q_stage.h"
#include "network/dhcp_net.h"
#include "processor/byte_order.h"
#include "processor/platform.h"
#include "products/tessar/fxq_ts_properties_dialog.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_combo_box.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_tree_list.h"

namespace {

// Negotiates, offers automatic and 10/100 Mb/s, and refuses every set.
class RefusingCard : public network::LinkQuery {
public:
    RefusingCard() : LinkQuery("none") {}

protected:
    bool Issue(uint8_t* record) override {
        const uint32_t command = Processor::Bytes::GetLe32(record);
        if (command == kGetSettings) {
            Processor::Bytes::PutLe32(record + 4, 0x40 | 0x0f);
            Processor::Bytes::PutLe16(record + 12, 100);
            record[14] = 1;
            record[18] = 1;
            return true;
        }
        if (command == kGetLink) {
            Processor::Bytes::PutLe32(record + 4, 1);
            return true;
        }
        return false;
    }
};

class RefusingNet : public network::DHCPNet {
protected:
    std::unique_ptr<network::LinkQuery> MakeLinkQuery(const std::string&) override {
        return std::make_unique<RefusingCard>();
    }
};

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

template <class W>
W* Find(FXWindow* w) {
    if (!w) return nullptr;
    if (auto* hit = dynamic_cast<W*>(w)) return hit;
    for (FXWindow* c = w->getFirst(); c; c = c->getNext())
        if (W* hit = Find<W>(c)) return hit;
    return nullptr;
}

class OptionsApplyError : public QKit::Stage {
protected:
    OptionsApplyError() {
        screenW_ = 800;
        screenH_ = 600;
    }
    void SetUp() override {
        QKit::Stage::SetUp();
        // Under the stage's platform root: eth9 only, and a helper that
        // writes down how it was called (a fixed address would run "bound").
        const TestSupport::TempDir& root = stage_->dir();
        for (const char* d : {"proc", "proc/net", "bin", "tmp", "etc"})
            ::mkdir(root.File(d).c_str(), 0755);
        std::ofstream(root.File("proc/net/dev")) << "Inter-| header\n face | header\n"
                                                    "  eth9: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
        const std::string helper = root.File("bin/qsamba");
        std::ofstream(helper) << "#!/bin/sh\necho \"$*\" >> \"$PLATFORM_ROOT/runs\"\nexit 0\n";
        ::chmod(helper.c_str(), 0755);
        runs_ = root.File("runs");
        pidFile_ = root.File("var/run/dhcp_eth9.pid");
        net_ = std::make_unique<RefusingNet>();
    }
    void TearDown() override {
        if (boxTimer_) boxTimer_ = app_->removeTimeout(boxTimer_);
        net_.reset();
        QKit::Stage::TearDown();
    }
    void drain() {
        for (int32_t i = 0; i < 1000 && app_->peekEvent(); ++i) app_->runPass(false);
    }
    void clickAt(FXWindow* w, int32_t dx, int32_t dy) {
        int32_t x = 0, y = 0;
        w->screenOrigin(x, y);
        queueClick(x + dx, y + dy);
        drain();
    }
    // A timer (never a chore that posts itself, which would keep the
    // worker's wait busy) polls for message boxes; each one's text is
    // kept, and it is closed by its first button.
    void watchBoxes() {
        boxWatch_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgTimeout) return 0;
            boxTimer_ = nullptr;
            auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
            if (box && box->shown() && box != seenBox_) {
                seenBox_ = box;
                drain();
                boxes_.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
                clickOn(box->buttonRow()->getFirst());
            } else if (!box) {
                seenBox_ = nullptr;
            }
            boxTimer_ = app_->addTimeout(2, &boxWatch_, 1);
            return 1;
        };
        boxTimer_ = app_->addTimeout(2, &boxWatch_, 1);
    }

    std::string runs_, pidFile_;
    std::unique_ptr<RefusingNet> net_;
    AppKit::Recorder boxWatch_;
    FXTimerHandle boxTimer_ = nullptr;
    FXQMessageBoxImpl* seenBox_ = nullptr;
    std::vector<std::string> boxes_;
};

// The dialog as the "settings" verb makes it: the program's Options picture
// beside the description in the banner, the title, and a browser of its
// own as the object shown.
TEST_F(OptionsApplyError, TheBannerShowsTheOptionsPicture) {
    FXQTsPropertiesDialog dialog(root_, nullptr, 0x320000);
    dialog.create();
    dialog.show(PLACEMENT_OWNER);
    drain();
    EXPECT_EQ(Narrow(dialog.getTitle()), "Options");
    EXPECT_NE(dialog.browser(), nullptr);
    FXImage* picture = dialog.picture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->getWidth(), 32);
    EXPECT_EQ(picture->getHeight(), 96);
    // Shown by a label of the banner, drawn on the screen.
    FXLabel* shown = nullptr;
    std::vector<FXWindow*> todo{&dialog};
    while (!todo.empty() && !shown) {
        FXWindow* w = todo.back();
        todo.pop_back();
        if (auto* l = dynamic_cast<FXLabel*>(w); l && l->getIcon() == picture) shown = l;
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) todo.push_back(c);
    }
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->shown());
    EXPECT_GE(shown->getHeight(), 96);
    EXPECT_TRUE(WidgetKit::MatchesReference("options_banner_picture", grab(shown)));
}

TEST_F(OptionsApplyError, ARefusedMediaTypeIsShownAndTheDialogStaysOpen) {
    FXQTsPropertiesDialog dialog(root_, nullptr, 0x320000);
    dialog.create();
    dialog.show(PLACEMENT_OWNER);
    drain();
    FXTreeList* tree = dialog.view()->tree();
    ASSERT_NE(tree, nullptr);
    // The card's entry, under "Network adapters".
    FXTreeItem* card = tree->getFirstItem() ? tree->getFirstItem()->getFirst() : nullptr;
    ASSERT_NE(card, nullptr);
    bool clicked = false;
    for (int32_t y = 0; y < tree->getHeight() && !clicked; y += 2)
        for (int32_t x = 0; x < tree->getWidth() && !clicked; x += 4)
            if (tree->getItemAt(x, y) == card && tree->hitItem(card, x, y)) {
                clickAt(tree, x + 8, y);
                clicked = true;
            }
    ASSERT_TRUE(clicked);
    auto* media = Find<FXComboBox>(&dialog);
    ASSERT_NE(media, nullptr);
    ASSERT_TRUE(media->isEnabled());
    ASSERT_EQ(media->getNumItems(), 5);
    EXPECT_EQ(Narrow(media->getItemText(media->getCurrentItem())), "Use Auto-Negotiation");
    // The list opens under the box; its last entry is chosen by keys.
    clickOn(media);
    drain();
    auto* list = Find<FXList>(media->getPane());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->shown());
    for (int32_t i = 0; i < 4; ++i) key(FXKeys::Down);
    key(FXKeys::Return);
    drain();
    ASSERT_EQ(Narrow(media->getItemText(media->getCurrentItem())), "100 Mbps Full-Duplex")
        << media->isPaneShown() << " " << list->getCurrentItem();

    watchBoxes();
    bool confirmed = true;
    int32_t accepts = 0;
    // OK: the box comes up over the dialog, which is still the modal
    // window afterwards; Cancel then ends it.
    AppKit::Recorder steps;
    steps.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        if (type != MsgTimeout) return 0;
        if (app_->getModalWindow() == &dialog) {
            if (accepts == 0) {
                ++accepts;
                clickOn(dialog.getAcceptButton());
            } else if (!boxes_.empty()) {
                dialog.handleMessage(nullptr, FXSEL(MsgCommand, FXDialogBox::Cancel), nullptr);
                return 1;
            }
        }
        app_->addTimeout(5, &steps, 1);
        return 1;
    };
    app_->addTimeout(5, &steps, 1);
    confirmed = dialog.execute() != 0;
    EXPECT_FALSE(confirmed);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("media type of eth9 could not be set"), std::string::npos)
        << boxes_[0];
    // Nothing of the card's settings was applied: its client ran once,
    // when the dialog read the settings, and was not started anew.
    std::ifstream runs(runs_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(runs, line);) lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{"dhcp -b -i eth9 -p " + pidFile_});
}

}  // namespace

namespace {

// The Options dialog follows its browser: a change of the browser's objects
// (0x01, 0x10, or everything) makes the items again, a change of their
// values (0x400) shows the current page again, anything else leaves the
// view alone. The old entry and page carry a mark to tell them from new
// ones.
TEST_F(OptionsApplyError, ChangesOfTheBrowserRebuildTheItemsOrShowThePageAgain) {
    FXQTsPropertiesDialog dialog(root_, nullptr, 0x320000);
    dialog.create();
    dialog.show(PLACEMENT_OWNER);
    drain();
    FXQPropertyView* view = dialog.view();
    ASSERT_NE(view, nullptr);
    FXTreeList* tree = view->tree();
    ASSERT_NE(tree, nullptr);
    const FXString stale(u"stale");
    struct Case {
        uint32_t flags;
        bool rebuilt;
        bool pageAgain;
    } cases[] = {
        {0x10, true, true},   {0x01, true, true},    {0xFFFFFFFFu, true, true},
        {0x400, false, true}, {0x800, false, false}, {0x20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_NE(tree->getFirstItem(), nullptr);
        tree->getFirstItem()->setText(stale);
        FXWindow* page = view->pageFrame()->getFirst();
        ASSERT_NE(page, nullptr) << "the network item's page is shown";
        page->setWindowText(stale);
        dialog.browser()->requestUpdate(c.flags);
        drain();
        ASSERT_EQ(view->rootItems().size(), 1u) << "one top-level item, the network item";
        FXTreeItem* first = tree->getFirstItem();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->getNext(), nullptr);
        EXPECT_EQ(Narrow(first->getText()), c.rebuilt ? "Network adapters" : "stale");
        if (c.rebuilt) {
            EXPECT_NE(first->getFirst(), nullptr) << "the card's entry again";
        }
        FXWindow* now = view->pageFrame()->getFirst();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->getWindowText() == stale, !c.pageAgain);
    }
}

// The dialog never becomes smaller than 580 by 430; a larger size is kept.
TEST_F(OptionsApplyError, TheDialogKeepsItsMinimumSize) {
    FXQTsPropertiesDialog dialog(root_, nullptr, 0x320000);
    dialog.create();
    dialog.show(PLACEMENT_OWNER);
    drain();
    EXPECT_GE(dialog.getWidth(), 580);
    EXPECT_GE(dialog.getHeight(), 430);
    struct Case {
        int32_t w, h, wantW, wantH;
    } cases[] = {
        {100, 100, 580, 430}, {700, 200, 700, 430}, {300, 500, 580, 500}, {720, 540, 720, 540}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w * 10000 + c.h);
        dialog.resize(c.w, c.h);
        drain();
        EXPECT_EQ(dialog.getWidth(), c.wantW);
        EXPECT_EQ(dialog.getHeight(), c.wantH);
        dialog.position(10, 10, c.w, c.h);
        drain();
        EXPECT_EQ(dialog.getWidth(), c.wantW);
        EXPECT_EQ(dialog.getHeight(), c.wantH);
    }
}

}  // namespace
