// The preview panel and the simple preview on the stand-in screen: the
// panel follows its browser's current item through the browser's
// notifications, keeps the preview while the kind stays, replaces it when
// the kind changes, shows after a delay only what is current when it ends,
// and hides its parent while there is nothing to preview; the simple
// preview shows an outside name as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/fxq_preview.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/browser_tree.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {

using namespace BrowserTree;

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

// What the recording previews showed, and how many of them live.
std::vector<int32_t> gShown;
int32_t gLivePreviews = 0;

class RecordingPreview : public FXQSimplePreview {
public:
    RecordingPreview(FXWindow* parent, FXQBrowser* browser)
        : FXQSimplePreview(parent, browser, HINT_FILL_X) {
        ++gLivePreviews;
    }
    ~RecordingPreview() override { --gLivePreviews; }
    void showItem(const FXQBrowserItem* item) override {
        gShown.push_back(item ? IdOf(item) : -1);
        FXQSimplePreview::showItem(item);
    }
    static FXQPreview* create(FXWindow* parent, FXQBrowser* browser) {
        auto* p = new RecordingPreview(parent, browser);
        p->createChildren();
        return p;
    }
};

// Names, type texts and icons of its own; even items preview with the
// recording preview, odd ones with the default.
class NamedBrowser : public TreeBrowser {
public:
    using TreeBrowser::TreeBrowser;
    FXString getDisplayText(const FXQBrowserItem* item) override {
        auto it = names.find(IdOf(item));
        return it != names.end() ? FXString(it->second.c_str()) : item->getName();
    }
    FXString getTypeText(const FXQBrowserItem* item) override {
        auto it = types.find(IdOf(item));
        if (it != types.end()) return FXString(it->second.c_str());
        // Built from the name, which comes from outside: protected.
        FXString text(u"File ");
        text += plainInMarkup(getDisplayText(item));
        return text;
    }
    FXIcon* getItemIcon(const FXQBrowserItem*, uint32_t) override { return icon; }
    FXQPreviewFactory getPreviewFactory(const FXQBrowserItem* item) override {
        auto it = factories.find(IdOf(item));
        if (it != factories.end()) return it->second;
        if (IdOf(item) % 2 == 0) return &RecordingPreview::create;
        return FXQBrowser::getPreviewFactory(item);
    }
    std::map<int32_t, std::string> names, types;
    std::map<int32_t, FXQPreviewFactory> factories;
    FXIcon* icon = nullptr;
};

// A preview that fills itself from the item and leaves showing itself to
// its panel, as the disk preview does.
class FillingPreview : public FXQPreview {
public:
    FillingPreview(FXWindow* parent, FXQBrowser* browser) : FXQPreview(parent, browser, 0) {
        label = new FXLabel(this, FXString());
    }
    void showItem(const FXQBrowserItem* item) override {
        if (item)
            label->setText(getBrowser()->getDisplayText(item));
        else
            hide();
    }
    static FXQPreview* create(FXWindow* parent, FXQBrowser* browser) {
        return new FillingPreview(parent, browser);
    }
    FXLabel* label = nullptr;
};

class LinkTarget : public FXObject {
public:
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgCommand && data) {
            links.push_back({FXSELID(sel), Narrow(FXString(static_cast<const char16_t*>(data)))});
            return 1;
        }
        return 0;
    }
    std::vector<std::pair<uint32_t, std::string>> links;
};

struct VerbLog {
    int32_t runs = 0;
};

class CountingVerb : public Processor::VerbHandler {
public:
    explicit CountingVerb(VerbLog* log) : log_(log) {}
    int32_t Execute(const std::string&) override {
        ++log_->runs;
        return 1;
    }
    void Update(Processor::VerbControl&) override {}

private:
    VerbLog* log_;
};

class Previews : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        gShown.clear();
        tree_.add(-1, true);
        for (int32_t i = 0; i < 12; ++i) tree_.add(0, false);
        browser_ = new NamedBrowser(qapp_, &tree_);
        browser_->AddRef();
    }
    void TearDown() override {
        if (top_) drop(top_);
        top_ = nullptr;
        delete icon_;
        browser_->Release();
        QKit::Stage::TearDown();
    }
    // A panel in a frame (the parent the hide option hides), in a top.
    FXQPreviewPanel* show(uint32_t options, int32_t w = 200, int32_t h = 110) {
        top_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        holder_ =
            new FXVerticalFrame(top_, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        auto* panel = new FXQPreviewPanel(holder_, browser_, options | HINT_FILL_X | HINT_FILL_Y);
        panel->setTarget(&target_);
        panel->setSelector(9);
        place(top_, 10, 10, w, h);
        pump();
        return panel;
    }
    void makeCurrent(int32_t id) {
        if (id < 0) {
            browser_->setCurrentItem(nullptr, true);
        } else {
            TreeItem i = browser_->item(id);
            browser_->setCurrentItem(&i, true);
        }
        pump();
    }

    Tree tree_;
    NamedBrowser* browser_ = nullptr;
    FXVerticalFrame* top_ = nullptr;
    FXVerticalFrame* holder_ = nullptr;
    LinkTarget target_;
    FXIcon* icon_ = nullptr;
};

TEST_F(Previews, WithADelayOnlyTheLastItemIsShown) {
    AppKit::DrivenClock clock;
    FXQPreviewPanel* panel = show(0);
    panel->setDelay(200);
    for (int32_t id = 2; id <= 12; ++id) {
        makeCurrent(id);
        clock.advance(50);
        pump();
    }
    EXPECT_TRUE(gShown.empty());
    EXPECT_TRUE(panel->showPending());
    clock.advance(250);
    pump();
    EXPECT_EQ(gShown, (std::vector<int32_t>{12}));
    EXPECT_FALSE(panel->showPending());
    ASSERT_NE(panel->getPreview(), nullptr);
    EXPECT_TRUE(panel->getPreview()->shown());
}

// A panel that goes with a show pending takes its timer with it.
TEST_F(Previews, APanelThatGoesWithAShowPendingLeavesNoTimer) {
    AppKit::DrivenClock clock;
    FXQPreviewPanel* panel = show(0);
    panel->setDelay(200);
    makeCurrent(2);
    ASSERT_TRUE(panel->showPending());
    drop(top_);
    top_ = nullptr;
    EXPECT_EQ(browser_->viewCount(), 0u);
    clock.advance(500);
    pump();
    EXPECT_TRUE(gShown.empty());
}

TEST_F(Previews, TheSameKindKeepsThePreviewAnotherReplacesIt) {
    FXQPreviewPanel* panel = show(0);
    EXPECT_EQ(panel->getPreview(), nullptr);
    makeCurrent(2);
    FXQPreview* first = panel->getPreview();
    ASSERT_NE(dynamic_cast<RecordingPreview*>(first), nullptr);
    makeCurrent(4);
    EXPECT_EQ(panel->getPreview(), first);
    EXPECT_EQ(gShown, (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(gLivePreviews, 1);
    // An odd item asks for the default kind: the recording one goes.
    makeCurrent(3);
    ASSERT_NE(panel->getPreview(), nullptr);
    EXPECT_EQ(dynamic_cast<RecordingPreview*>(panel->getPreview()), nullptr);
    EXPECT_EQ(gLivePreviews, 0);
    auto* simple = dynamic_cast<FXQSimplePreview*>(panel->getPreview());
    ASSERT_NE(simple, nullptr);
    EXPECT_EQ(Narrow(simple->nameLabel()->getText()), "3");
    // Nothing current: no preview.
    makeCurrent(-1);
    EXPECT_EQ(panel->getPreview(), nullptr);
}

// A new preview is shown by its panel, whether its own showing of an item
// shows it or not, at once and after a delay.
TEST_F(Previews, ANewPreviewIsShownByItsPanel) {
    browser_->factories[5] = &FillingPreview::create;
    browser_->factories[7] = &FillingPreview::create;
    for (const uint32_t delay : {0u, 200u}) {
        SCOPED_TRACE(delay);
        AppKit::DrivenClock clock;
        FXQPreviewPanel* panel = show(0);
        panel->setDelay(delay);
        makeCurrent(5);
        clock.advance(250);
        pump();
        auto* preview = dynamic_cast<FillingPreview*>(panel->getPreview());
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(preview->shown());
        EXPECT_EQ(Narrow(preview->label->getText()), "5");
        // The same kind again: the same window, shown, with the new item.
        makeCurrent(7);
        clock.advance(250);
        pump();
        EXPECT_EQ(panel->getPreview(), preview);
        EXPECT_TRUE(preview->shown());
        EXPECT_EQ(Narrow(preview->label->getText()), "7");
        EXPECT_GT(preview->getWidth(), 0);
        // A refresh of the current item first shows nothing, then the item.
        TreeItem seven = browser_->item(7);
        browser_->refreshCurrentItem(&seven, true);
        clock.advance(250);
        pump();
        EXPECT_EQ(panel->getPreview(), preview);
        EXPECT_TRUE(preview->shown());
        drop(top_);
        top_ = nullptr;
    }
}

TEST_F(Previews, TheHideOptionHidesTheParentWhileThereIsNothingToShow) {
    FXQPreviewPanel* panel = show(PREVIEWPANEL_HIDE_PARENT);
    EXPECT_FALSE(holder_->shown());
    makeCurrent(5);
    EXPECT_TRUE(holder_->shown());
    ASSERT_NE(panel->getPreview(), nullptr);
    makeCurrent(-1);
    EXPECT_FALSE(holder_->shown());
    EXPECT_EQ(panel->getPreview(), nullptr);
    // The hold-refresh command is not passed down to the preview.
    EXPECT_EQ(panel->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::HoldRefresh), nullptr), 0);
}

TEST_F(Previews, ADescriptionLinkReachesThePanelsTarget) {
    browser_->types[3] = "Open the <a href=details>details</a> of it";
    show(0);
    makeCurrent(3);
    auto* preview = dynamic_cast<FXQSimplePreview*>(
        static_cast<FXQPreviewPanel*>(holder_->getFirst())->getPreview());
    ASSERT_NE(preview, nullptr);
    FXQTextView* v = preview->descriptionView();
    ASSERT_EQ(v->textLayout().links().size(), 1u);
    VerbLog details;
    v->textLayout().RegisterHandler("details", new CountingVerb(&details));
    const std::u16string& text = v->textLayout().text();
    int32_t x = 0, y = 0;
    ASSERT_TRUE(v->textLayout().pointOf(int32_t(text.find(u"details")), 0, x, y));
    v->textToWindow(x, y);
    int32_t sx = 0, sy = 0;
    v->screenOrigin(sx, sy);
    motion(sx + x + 2, sy + y + 3);
    press(sx + x + 2, sy + y + 3);
    release(sx + x + 2, sy + y + 3);
    pump();
    const std::vector<std::pair<uint32_t, std::string>> expect = {{9u, "details"}};
    EXPECT_EQ(target_.links, expect);
    // The panel's target took it: it does not run a second time as a verb.
    EXPECT_EQ(details.runs, 0);
}

TEST_F(Previews, AnOutsideNameShowsAsWrittenAndRunsNoVerb) {
    std::vector<uint8_t> pixels(16 * 16 * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        const size_t p = i / 3, px = p % 16, py = p / 16;
        const bool edge = px == 0 || py == 0 || px == 15 || py == 15;
        pixels[i] = edge ? 0x20 : 0x40;
        pixels[i + 1] = edge ? 0x60 : 0xC0;
        pixels[i + 2] = edge ? 0x20 : 0x40;
    }
    icon_ = new FXIcon(app_.get(), pixels.data(), 0, 0, 16, 16);
    icon_->create();
    browser_->icon = icon_;
    browser_->names[3] = "a<a href=format>b</a>.txt";
    show(0, 220, 90);
    makeCurrent(3);
    auto* preview = dynamic_cast<FXQSimplePreview*>(
        static_cast<FXQPreviewPanel*>(holder_->getFirst())->getPreview());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(Narrow(preview->nameLabel()->getText()), "a<a href=format>b</a>.txt");
    EXPECT_EQ(preview->iconLabel()->getIcon(), icon_);
    FXQTextView* v = preview->descriptionView();
    VerbLog format;
    v->textLayout().RegisterHandler("format", new CountingVerb(&format));
    EXPECT_TRUE(v->textLayout().links().empty());
    const std::u16string& text = v->textLayout().text();
    EXPECT_NE(text.find(u"File a<a href=format>b</a>.txt"), std::u16string::npos);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(v->textLayout().pointOf(int32_t(text.find(u"b</a>")), 0, x, y));
    v->textToWindow(x, y);
    int32_t sx = 0, sy = 0;
    v->screenOrigin(sx, sy);
    motion(sx + x + 2, sy + y + 3);
    press(sx + x + 2, sy + y + 3);
    release(sx + x + 2, sy + y + 3);
    pump();
    EXPECT_EQ(format.runs, 0);
    EXPECT_TRUE(target_.links.empty());
    EXPECT_TRUE(WidgetKit::MatchesReference("preview_outside_name", grab(top_)));
}

}  // namespace
