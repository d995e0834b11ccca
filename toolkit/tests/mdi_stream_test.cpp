// MDI client and children through a stream: a saved client comes back with
// the children the stream names taken into the window tree (buttons, states,
// geometries, titles, the active child), a client made by the stream owns
// what it loads, and damaged or cut streams leave nothing outside a tree.
// Also the rounded shape of a captioned child in the skinned look.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/window.h"
#include "kit/widget_kit.h"
#include "processor/catalogue.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_mdi_buttons.h"
#include "toolkit/fx_mdi_child.h"
#include "toolkit/fx_mdi_client.h"
#include "toolkit/fx_stream.h"

// A window counted while it lives, of a class a stream can make.
class StreamCountedWindow : public FXWindow {
    FXDECLARE(StreamCountedWindow)
public:
    static inline int live = 0;
    // Of no application (a made window's is only set by its load).
    StreamCountedWindow() {
        setApp(nullptr);
        ++live;
    }
    ~StreamCountedWindow() override { --live; }
};
FXIMPLEMENT(StreamCountedWindow, FXWindow, nullptr, 0)

namespace {

// The stored form of a label whose icon and font name windows, as a
// damaged desktop stream can (a child's button stored in its place).
struct LabelNamingWindows : FXObject {
    const FXLabel* label = nullptr;
    const FXWindow* icon = nullptr;
    const FXWindow* font = nullptr;
    void save(FXStream& s) const override {
        label->FXFrame::save(s);
        FXString::save(s, label->getText());
        s.saveObject(icon);
        s.saveObject(font);
        s.saveUInt32(0).saveInt32(-1).saveUInt32(0);
        FXString::save(s, FXString());
        FXString::save(s, FXString());
    }
};

struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

Rect rectOf(const FXWindow* w) {
    return {w->getX(), w->getY(), w->getWidth(), w->getHeight()};
}

Rect normalOf(const FXMDIChild* c) {
    Rect r{};
    c->getNormalGeometry(r.x, r.y, r.w, r.h);
    return r;
}

std::string narrow(const FXString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) out += char(s[i]);
    return out;
}

void LoadCatalogue() {
    if (Processor::MessageCount()) return;
    std::ifstream in(std::string(FONT_RESOURCES_DIR) + "/tessar.msg", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::string reason;
    ASSERT_TRUE(Processor::LoadMessageCatalogue(bytes.data(), bytes.size(),
                                                Processor::kCatalogueCount, &reason))
        << reason;
}

std::vector<FXMDIChild*> childrenOf(const FXMDIClient* client) {
    std::vector<FXMDIChild*> out;
    for (FXMDIChild* c = client->getFirstChild(); c; c = c->getNextChild()) out.push_back(c);
    return out;
}

// Everything a loaded child must have to work as a made one: its place in
// the tree, the five buttons first among its windows, aimed at it.
void ExpectWhole(FXMDIChild* c, FXMDIClient* client) {
    SCOPED_TRACE(narrow(c->getTitle()));
    EXPECT_EQ(c->getParent(), client);
    EXPECT_EQ(c->getClient(), client);
    EXPECT_EQ(c->getApp(), client->getApp());
    ASSERT_NE(c->getWindowButton(), nullptr);
    ASSERT_NE(c->getDeleteButton(), nullptr);
    const FXWindow* order[] = {c->getWindowButton(), c->getMinimizeButton(), c->getRestoreButton(),
                               c->getMaximizeButton(), c->getDeleteButton()};
    const FXWindow* w = c->getFirst();
    for (const FXWindow* b : order) {
        EXPECT_EQ(w, b);
        EXPECT_EQ(b->getParent(), c);
        EXPECT_EQ(static_cast<const FXWindow*>(b)->getTarget(), c);
        w = w ? w->getNext() : nullptr;
    }
    EXPECT_EQ(c->contentWindow(), nullptr);
}

class MdiStream : public WidgetKit::Stage {
protected:
    void SetUp() override {
        LoadCatalogue();
        WidgetKit::Stage::SetUp();
        client_ = keep(new FXMDIClient(root_, SCROLL_H_NEVER | SCROLL_V_NEVER));
        client_->position(0, 0, 600, 450);
    }
    FXMDIChild* child(FXMDIClient* client, const char* title, uint32_t options = 0) {
        auto* c =
            new FXMDIChild(client, FXString::fromNarrow(title, "UTF-8"), options, 10, 10, 200, 150);
        return c;
    }
    FXMDIClient* emptyClient() {
        auto* c = keep(new FXMDIClient(root_, SCROLL_H_NEVER | SCROLL_V_NEVER));
        c->position(0, 0, 600, 450);
        return c;
    }
    FXMDIClient* client_ = nullptr;
};

TEST_F(MdiStream, SavedClientComesBackWithItsChildrenInTheTree) {
    FXMDIChild* a = child(client_, "Report & summary");
    a->position(40, 50, 300, 200);
    FXMDIChild* b = child(client_, "Log");
    b->position(100, 120, 250, 180);
    b->minimize(false);
    b->move(7, 400);
    FXMDIChild* c = child(client_, "Notes", MDI_OWN_DECORATIONS | MDI_CAPTION | MDI_CLOSABLE);
    c->position(5, 6, 210, 160);
    a->setTitleBackColour(0xFF123456);
    client_->setActiveChild(b, false);
    client_->setCascadeX(30);
    client_->setCascadeY(31);

    // Into a client on the screen: what it takes in is created with it.
    FXMDIClient* copy = emptyClient();
    copy->create();
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), copy, WidgetKit::Saved(app_.get(), client_)));

    // Every child comes back, in order.
    const std::vector<FXMDIChild*> kids = childrenOf(copy);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(copy->getLastChild(), kids[2]);
    EXPECT_EQ(kids[1]->getPrevChild(), kids[0]);
    EXPECT_EQ(kids[2]->getPrevChild(), kids[1]);
    EXPECT_EQ(copy->getActiveChild(), kids[1]);
    EXPECT_EQ(copy->getCascadeX(), 30);
    EXPECT_EQ(copy->getCascadeY(), 31);
    // The originals stay where they were.
    EXPECT_EQ(childrenOf(client_), (std::vector<FXMDIChild*>{a, b, c}));

    struct Want {
        const char* title;
        Rect place;
        Rect normal;
        bool minimized;
        uint32_t options;
    };
    const Want want[] = {
        {"Report & summary", {40, 50, 300, 200}, {40, 50, 300, 200}, false, a->getOptions()},
        {"Log", rectOf(b), {100, 120, 250, 180}, true, b->getOptions()},
        {"Notes", {5, 6, 210, 160}, {5, 6, 210, 160}, false, c->getOptions()},
    };
    for (size_t i = 0; i < kids.size(); ++i) {
        SCOPED_TRACE(want[i].title);
        EXPECT_EQ(narrow(kids[i]->getTitle()), want[i].title);
        EXPECT_EQ(rectOf(kids[i]), want[i].place);
        EXPECT_EQ(normalOf(kids[i]), want[i].normal);
        EXPECT_EQ(kids[i]->isMinimized(), want[i].minimized);
        EXPECT_EQ(kids[i]->getOptions(), want[i].options);
        EXPECT_EQ(kids[i]->getBorderWidth(), (want[i].options & MDI_BORDER) ? 5 : 0);
        EXPECT_TRUE(kids[i]->shown());
        EXPECT_TRUE(kids[i]->isCreated());
        EXPECT_TRUE(kids[i]->getDeleteButton() && kids[i]->getDeleteButton()->isCreated());
        EXPECT_EQ(kids[i]->getVisual(), copy->getVisual());
        ExpectWhole(kids[i], copy);
    }
    EXPECT_EQ(kids[0]->getTitleBackColour(), 0xFF123456u);
    EXPECT_EQ(rectOf(kids[1]).x, 7);
    EXPECT_EQ(rectOf(kids[1]).y, 400);

    // The loaded children act: restoring the minimised one brings back its
    // normal place, and closing one leaves the list whole.
    kids[1]->restore(false);
    EXPECT_EQ(rectOf(kids[1]), (Rect{100, 120, 250, 180}));
    delete kids[0];
    EXPECT_EQ(childrenOf(copy), (std::vector<FXMDIChild*>{kids[1], kids[2]}));
}

// Writes the stored form older settings hold: the window part, then only
// the first, last and active children, the cascade steps and an extent.
struct OlderFormClient : FXMDIClient {
    using FXMDIClient::FXMDIClient;
    std::vector<uint8_t> savedInOlderForm(FXApp* app) const {
        FXMemoryStream out(app);
        if (!out.open(nullptr, FXStreamSave)) return {};
        FXWindow::save(out);
        out.saveObject(getFirstChild());
        out.saveObject(getLastChild());
        out.saveObject(getActiveChild());
        out.saveInt32(getCascadeX()).saveInt32(getCascadeY());
        for (int i = 0; i < 4; ++i) out.saveInt32(0);
        const uint64_t used = out.position();
        uint8_t* data = nullptr;
        uint64_t size = 0;
        out.takeBuffer(data, size);
        std::vector<uint8_t> bytes(data, data + used);
        free(data);
        return bytes;
    }
};

// Children d0..d(count-1), the active one by number (-1: none).
struct ListCase {
    int count;
    int active;
    std::vector<std::string> back;
};

TEST_F(MdiStream, EveryChildComesBackInItsOrder) {
    const ListCase cases[] = {
        {0, -1, {}},
        {1, 0, {"d0"}},
        {2, -1, {"d0", "d1"}},
        {4, 2, {"d0", "d1", "d2", "d3"}},
        {6, 3, {"d0", "d1", "d2", "d3", "d4", "d5"}},
        {5, -1, {"d0", "d1", "d2", "d3", "d4"}},
    };
    for (const ListCase& k : cases) {
        SCOPED_TRACE(k.count * 10 + k.active);
        FXMDIClient* from = emptyClient();
        std::vector<FXMDIChild*> made;
        for (int i = 0; i < k.count; ++i)
            made.push_back(child(from, ("d" + std::to_string(i)).c_str()));
        from->setActiveChild(k.active < 0 ? nullptr : made[size_t(k.active)], false);
        FXMDIClient* to = emptyClient();
        ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), to, WidgetKit::Saved(app_.get(), from)));
        std::vector<std::string> titles;
        FXMDIChild* prev = nullptr;
        for (FXMDIChild* c : childrenOf(to)) {
            titles.push_back(narrow(c->getTitle()));
            EXPECT_EQ(c->getPrevChild(), prev);
            prev = c;
            ExpectWhole(c, to);
        }
        EXPECT_EQ(to->getLastChild(), prev);
        EXPECT_EQ(titles, k.back);
        if (k.active >= 0) {
            ASSERT_NE(to->getActiveChild(), nullptr);
            EXPECT_EQ(narrow(to->getActiveChild()->getTitle()), "d" + std::to_string(k.active));
        } else {
            EXPECT_EQ(to->getActiveChild(), nullptr);
        }
        drop(from);
        drop(to);
    }
}

TEST_F(MdiStream, OlderSettingsWithFirstLastAndActiveStillLoad) {
    // What the older form holds comes back, once each, as first, active,
    // last; the children it never held cannot.
    const ListCase cases[] = {
        {0, -1, {}},           {1, 0, {"d0"}},
        {2, -1, {"d0", "d1"}}, {4, 2, {"d0", "d2", "d3"}},
        {4, -1, {"d0", "d3"}}, {3, 0, {"d0", "d2"}},
    };
    for (const ListCase& k : cases) {
        SCOPED_TRACE(k.count * 10 + k.active);
        auto* from = keep(new OlderFormClient(root_, SCROLL_H_NEVER | SCROLL_V_NEVER));
        from->position(0, 0, 600, 450);
        std::vector<FXMDIChild*> made;
        for (int i = 0; i < k.count; ++i)
            made.push_back(child(from, ("d" + std::to_string(i)).c_str()));
        from->setActiveChild(k.active < 0 ? nullptr : made[size_t(k.active)], false);
        from->setCascadeX(17);
        FXMDIClient* to = emptyClient();
        ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), to, from->savedInOlderForm(app_.get())));
        std::vector<std::string> titles;
        for (FXMDIChild* c : childrenOf(to)) {
            titles.push_back(narrow(c->getTitle()));
            ExpectWhole(c, to);
        }
        EXPECT_EQ(titles, k.back);
        EXPECT_EQ(to->getCascadeX(), 17);
        if (k.active >= 0) {
            ASSERT_NE(to->getActiveChild(), nullptr);
            EXPECT_EQ(narrow(to->getActiveChild()->getTitle()), "d" + std::to_string(k.active));
        } else {
            EXPECT_EQ(to->getActiveChild(), nullptr);
        }
        drop(from);
        drop(to);
    }
}

TEST_F(MdiStream, LoadingIntoAClientWithChildrenAppendsAndKeepsItsOwn) {
    child(client_, "saved");
    FXMDIClient* to = emptyClient();
    FXMDIChild* own = child(to, "own");
    to->setActiveChild(own, false);
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), to, WidgetKit::Saved(app_.get(), client_)));
    const std::vector<FXMDIChild*> kids = childrenOf(to);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0], own);
    EXPECT_EQ(narrow(kids[1]->getTitle()), "saved");
    EXPECT_EQ(to->getActiveChild(), own);  // the saved client had none active
}

TEST_F(MdiStream, ChildLoadedIntoAMadeChildKeepsItsOwnButtons) {
    FXMDIChild* from = child(client_, "from");
    from->position(11, 12, 230, 170);
    FXMDIChild* to = child(client_, "to");
    FXWindow* buttons[] = {to->getWindowButton(), to->getMinimizeButton(), to->getRestoreButton(),
                           to->getMaximizeButton(), to->getDeleteButton()};
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), to, WidgetKit::Saved(app_.get(), from)));
    EXPECT_EQ(narrow(to->getTitle()), "from");
    EXPECT_EQ(normalOf(to), (Rect{11, 12, 230, 170}));
    FXWindow* w = to->getFirst();
    for (FXWindow* b : buttons) {
        EXPECT_EQ(w, b);
        w = w ? w->getNext() : nullptr;
    }
    EXPECT_EQ(w, nullptr);  // the loaded buttons went with the stream
}

TEST_F(MdiStream, ClientMadeByTheStreamOwnsWhatItLoads) {
    FXMDIChild* a = child(client_, "one");
    child(client_, "two");
    client_->setActiveChild(a, false);
    FXMemoryStream out(app_.get());
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    out.saveObject(client_);
    const uint64_t used = out.position();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    out.takeBuffer(data, size);
    std::vector<uint8_t> bytes(data, data + used);
    free(data);

    FXObject* made = nullptr;
    {
        FXMemoryStream in(app_.get());
        ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
        in.loadObject(made);
        EXPECT_EQ(in.status(), FXStreamOK);
    }
    auto* loaded = dynamic_cast<FXMDIClient*>(made);
    ASSERT_NE(loaded, nullptr);
    const std::vector<FXMDIChild*> kids = childrenOf(loaded);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(loaded->getActiveChild(), kids[0]);
    for (FXMDIChild* c : kids) ExpectWhole(c, loaded);
    // Deleting the client takes its children and their buttons with it (the
    // address sanitizer sees a leak or a second free).
    delete loaded;
}

TEST_F(MdiStream, CutStreamsLeaveNothingBehind) {
    FXMDIChild* a = child(client_, "alpha");
    child(client_, "beta");
    client_->setActiveChild(a, false);
    const std::vector<uint8_t> bytes = WidgetKit::Saved(app_.get(), client_);
    ASSERT_GT(bytes.size(), 64u);
    // Every length short of the whole: a clear stream status, no child taken
    // in from a stream that failed, nothing leaked or freed twice.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        SCOPED_TRACE(cut);
        FXMDIClient* to = emptyClient();
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
        EXPECT_FALSE(WidgetKit::LoadInto(app_.get(), to, part));
        for (FXMDIChild* c : childrenOf(to)) ExpectWhole(c, to);
        drop(to);
    }
    // Damaged bytes, one at a time: references renumbered, counts and names
    // changed. Whatever loads, every child taken in is whole and owned once.
    for (size_t at = 0; at < bytes.size(); at += 3) {
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            SCOPED_TRACE(at * 1000 + flip);
            FXMDIClient* to = emptyClient();
            std::vector<uint8_t> damaged = bytes;
            damaged[at] ^= flip;
            (void)WidgetKit::LoadInto(app_.get(), to, damaged);
            for (FXMDIChild* c : childrenOf(to)) ExpectWhole(c, to);
            drop(to);
        }
    }
}

// A label keeps no window named as its icon or font: the stream that made
// them deletes them at its close (they were lost before, with whatever
// their own loads made).
TEST_F(MdiStream, WindowsNamedAsALabelsIconAndFontGoWithTheStream) {
    FXLabel* from = keep(new FXLabel(root_, FXString(u"from")));
    StreamCountedWindow icon, font;
    LabelNamingWindows stored;
    stored.label = from;
    stored.icon = &icon;
    stored.font = &font;
    const std::vector<uint8_t> bytes = WidgetKit::Saved(app_.get(), &stored);
    ASSERT_EQ(StreamCountedWindow::live, 2);
    FXLabel* to = keep(new FXLabel(root_, FXString()));
    EXPECT_TRUE(WidgetKit::LoadInto(app_.get(), to, bytes));
    EXPECT_EQ(narrow(to->getText()), "from");
    EXPECT_EQ(to->getIcon(), nullptr);
    EXPECT_EQ(StreamCountedWindow::live, 2) << "a window the stream made outlived it";
}

class MdiShape : public WidgetKit::SkinnedStage {
protected:
    void SetUp() override {
        LoadCatalogue();
        WidgetKit::SkinnedStage::SetUp();
        client_ = keep(new FXMDIClient(root_, SCROLL_H_NEVER | SCROLL_V_NEVER));
        client_->position(0, 0, 300, 200);
    }
    FXMDIClient* client_ = nullptr;
};

TEST_F(MdiShape, CaptionedChildHasRoundedTopCorners) {
    auto* c = new FXMDIChild(client_, FXString::fromNarrow("doc", "UTF-8"), 0, 10, 10, 100, 50);
    c->position(10, 10, 100, 50);
    // The child is at least as wide as its title bar needs.
    const int32_t w = c->getWidth(), h = c->getHeight();
    ASSERT_GE(w, 100);
    ASSERT_GE(h, 50);
    FXRegion shape;
    c->getShape(shape);
    // Row y is cut by cut[y] pixels at each end; from row 5 the rows are whole.
    const int32_t cut[] = {5, 3, 2, 1, 1, 0, 0};
    for (int32_t y = 0; y < 7; ++y) {
        SCOPED_TRACE(y);
        EXPECT_FALSE(cut[y] > 0 && shape.contains(cut[y] - 1, y));
        EXPECT_TRUE(shape.contains(cut[y], y));
        EXPECT_TRUE(shape.contains(w - 1 - cut[y], y));
        EXPECT_FALSE(cut[y] > 0 && shape.contains(w - cut[y], y));
    }
    EXPECT_TRUE(shape.contains(0, h - 1));
    EXPECT_TRUE(shape.contains(w - 1, h - 1));
    EXPECT_FALSE(shape.contains(w, h - 1));
    EXPECT_FALSE(shape.contains(0, h));

    // Minimised, maximised or without a caption: the whole rectangle.
    struct Case {
        const char* what;
        uint32_t options;
        int state;  // 0 normal, 1 minimised, 2 maximised
    };
    const Case cases[] = {
        {"minimised", 0, 1},
        {"maximised", 0, 2},
        {"no caption", MDI_OWN_DECORATIONS | MDI_BORDER, 0},
        {"normal font", MDI_NORMAL_FONT, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto* w =
            new FXMDIChild(client_, FXString::fromNarrow("w", "UTF-8"), k.options, 0, 0, 120, 60);
        w->position(0, 0, 120, 60);
        if (k.state == 1) w->minimize(false);
        if (k.state == 2) w->maximize(false);
        FXRegion s;
        w->getShape(s);
        EXPECT_TRUE(s.contains(0, 0));
        EXPECT_TRUE(s.contains(w->getWidth() - 1, 0));
        EXPECT_EQ(s.bounds(), (FXRectangle{0, 0, int16_t(w->getWidth()), int16_t(w->getHeight())}));
        delete w;
    }
}

}  // namespace

namespace {

TEST_F(MdiShape, RecordShapeFollowsTheStateAtTheSameSize) {
    client_->create();
    auto* c = new FXMDIChild(client_, FXString::fromNarrow("doc", "UTF-8"),
                             MDI_DECORATIONS | MDI_MAXIMIZED, 0, 0, 300, 200);
    c->create();
    // Restored to a normal place that fills the client: maximising keeps
    // the size, and the corners must come back all the same.
    c->setNormalFrame(0, 0, 300, 200);
    c->restore(false);
    ASSERT_EQ(c->getWidth(), 300);
    ASSERT_EQ(c->getHeight(), 200);
    GrWindow* r = c->record();
    ASSERT_NE(r, nullptr);
    auto corner = [&] { return r->shape.contains(r->rect.x1, r->rect.y1); };
    EXPECT_FALSE(corner());
    c->maximize(false);
    EXPECT_EQ(c->getWidth(), 300);
    EXPECT_TRUE(corner());
    c->restore(false);
    EXPECT_FALSE(corner());
    // Without the caption the corners are square.
    c->setDecorations(MDI_DECORATIONS & ~MDI_CAPTION);
    EXPECT_TRUE(corner());
}

}  // namespace
