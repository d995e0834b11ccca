// The services a browser answers for its items: the pop-up filler, icons by
// size, comparison, paths, the owner's services through nested delegates,
// the owner's copy of the current item, the preview factory, the text
// queries, the immediate refresh and the update of every live browser.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fox_supp/fxq_preview.h"
#include "fox_supp/tests/browser_tree.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/standin/fb_standin.h"
#include "processor/resources/resources.h"
#include "processor/string.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_popup.h"

namespace {

using namespace BrowserTree;

// Converts by explicit length into UTF-8, so toolkit strings can be compared with plain literals
// and used as keys of the std::map of paths.
std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

class Commands : public FXQBrowserProcessor {
public:
    // Only command 62 can be accepted, and only while the flag is up. The popup test flips the
    // flag to get a processor that is present but refuses.
    bool acceptsCommand(uint32_t id) override { return accepts && id == 62; }
    bool accepts = true;
};

// A browser with texts, comparison, paths, copies and an owner service of
// its own, each recorded.
class ServiceBrowser : public TreeBrowser {
public:
    ServiceBrowser(FXQorvaneApp* app, Tree* tree, std::string label)
        : TreeBrowser(app, tree), label_(std::move(label)) {}
    FXString getDisplayText(const FXQBrowserItem* item) override {
        // An item that belongs to a delegate must go through the base class, which hands the
        // question to the delegate's browser. Answering here would stamp it with this browser's
        // label: item 6 found by the second delegate has to read "second:6", not "m:6".
        if (const DelegateEntry* e = findDelegate(item); e && e->browser)
            return FXQBrowser::getDisplayText(item);
        return FXString((label_ + ":" + std::to_string(IdOf(item))).c_str());
    }
    int32_t compareItems(const FXQBrowserItem* a, const FXString& ta, const FXQBrowserItem* b,
                         const FXString& tb) override {
        if (!reverse) return FXQBrowser::compareItems(a, ta, b, tb);
        // Null items leave the base no owner to look up, so the texts alone decide, and the sign
        // is then turned round. For "a" against "b" the base gives -1 and this override 1, which
        // shows in the result that the delegate was the one asked.
        return -FXQBrowser::compareItems(nullptr, ta, nullptr, tb);
    }
    FXQBrowserItem* findItemByPathString(const FXQBrowserItem* parent,
                                         const FXString& text) override {
        // The parent's id is noted before the lookup, so a search that fails is recorded too. A
        // null parent is noted as -1, which keeps it apart from the root, whose id is 0.
        asked.push_back(parent ? IdOf(parent) : -1);
        auto it = paths.find(Narrow(text));
        // A hit is a new heap item that passes to the caller, which deletes it; an unknown text
        // gives null.
        return it == paths.end() ? nullptr : new TreeItem(item(it->second));
    }
    FXQBrowserItem* findItemByPath(const FXQBrowserItem* parent, const char16_t* text) override {
        return findItemByPathString(parent, FXString(text));
    }
    intptr_t makeItem(const FXQBrowserItem* item, intptr_t a, intptr_t b) override {
        made.push_back({IdOf(item), a, b});
        // The answer counts this browser's own calls, so the first one gives 41 in whichever
        // browser it runs. The recorded triples, not the number, tell which browser did the work.
        return 40 + intptr_t(made.size());
    }
    FXQBrowserItem* copyItem(const FXQBrowserItem* item) override {
        copies += 1;
        return FXQBrowser::copyItem(item);
    }
    // Records the request and loads nothing. The null result is what loadSizedIcon then returns,
    // so the test needs no picture files and checks only names and options.
    FXIcon* loadIcon(const FXString& name, uint32_t options, uint32_t transparent) override {
        loads.push_back({Narrow(name), options, transparent});
        return nullptr;
    }
    FXQPreviewFactory getPreviewFactory(const FXQBrowserItem* item) override {
        return own ? own : FXQBrowser::getPreviewFactory(item);
    }
    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t kind) override {
        // The icon pointer also acts as a switch: while it is null, both icon queries and the item
        // value fall back to the base. Each icon query answers just one kind, 1 here and 2 for the
        // open icon, so a forwarded call that lost its kind would come back without the picture.
        return icon && kind == 1 ? icon : FXQBrowser::getItemIcon(item, kind);
    }
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t kind) override {
        return icon && kind == 2 ? icon : FXQBrowser::getItemOpenIcon(item, kind);
    }
    intptr_t getItemValue(const FXQBrowserItem* item) override {
        return icon ? 70 + IdOf(item) : FXQBrowser::getItemValue(item);
    }

    bool reverse = false;
    std::map<std::string, int32_t> paths;
    std::vector<int32_t> asked;
    std::vector<std::tuple<int32_t, intptr_t, intptr_t>> made;
    int32_t copies = 0;
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> loads;
    FXQPreviewFactory own = nullptr;
    FXIcon* icon = nullptr;

private:
    std::string label_;
};

// Does the same as the simple preview's own create function but has a different address. The
// factory test compares function pointers, so it needs a second one.
FXQPreview* OtherPreview(FXWindow* parent, FXQBrowser* browser) {
    return FXQSimplePreview::create(parent, browser);
}

template <class B>
Owned<B> Make(B* b) {
    return Hold(b);
}

class BrowserServices : public QKit::Stage {};

TEST_F(BrowserServices, ThePopupOffersTheProcessorsCommandWithItsData) {
    Tree t;
    SmallTree(t);
    struct Case {
        const char* name;
        bool processor, accepts;
        int32_t answer;
    };
    const Case cases[] = {
        {"accepting processor", true, true, 1},
        {"refusing processor", true, false, 0},
        {"no processor", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = Make(new ServiceBrowser(qapp_, &t, "m"));
        // Without a processor the target stays null and the popup must add nothing, the same
        // outcome as with a processor that refuses the command.
        auto* commands = c.processor ? new Commands : nullptr;
        if (commands) commands->accepts = c.accepts;
        b->setProcessor(commands);
        auto* menu = new FXMenuPane(root_);
        TreeItem data = b->item(4);
        EXPECT_EQ(b->fillPopup(menu, &data), c.answer);
        auto* command = dynamic_cast<FXMenuCommand*>(menu->getFirst());
        if (c.answer) {
            ASSERT_NE(command, nullptr);
            EXPECT_EQ(command->getNext(), nullptr);
            EXPECT_EQ(command->getTarget(), commands);
            EXPECT_EQ(command->getSelector(), 62u);
            // The command carries the address of the caller's item, not a copy. The item therefore
            // has to stay alive for as long as the menu can be used.
            EXPECT_EQ(command->getUserData(), &data);
            EXPECT_NE(command->getIcon(), nullptr);
            EXPECT_EQ(Narrow(command->getText()), "Properties");
        } else {
            EXPECT_EQ(menu->getFirst(), nullptr);
        }
        delete menu;
    }
    // The caption is the program's, for every browser.
    FXQBrowser::setPopupCaption(FXString(u"Details"));
    auto b = Make(new ServiceBrowser(qapp_, &t, "m"));
    b->setProcessor(new Commands);
    auto* menu = new FXMenuPane(root_);
    EXPECT_EQ(b->fillPopup(menu, nullptr), 1);
    EXPECT_EQ(Narrow(static_cast<FXMenuCommand*>(menu->getFirst())->getText()), "Details");
    delete menu;
    // The caption is shared by the whole program, so it is put back; otherwise a later test in the
    // same process would find "Details" where it expects "Properties".
    FXQBrowser::setPopupCaption(FXString(u"Properties"));
}

TEST_F(BrowserServices, SizedIconsNameTheirFiles) {
    Tree t;
    SmallTree(t);
    auto b = Make(new ServiceBrowser(qapp_, &t, "m"));
    // Six requests leave four loads. Sizes 0, 1 and 2 add _16.png, _32.png and _48.png to the
    // name, only one of the sizes 3 and 9 loads the bare name, and the empty name loads nothing.
    const std::pair<const char16_t*, uint32_t> asks[] = {{u"disk", 0}, {u"disk", 1}, {u"disk", 2},
                                                         {u"disk", 3}, {u"disk", 9}, {u"", 0}};
    for (auto [name, size] : asks) EXPECT_EQ(b->loadSizedIcon(FXString(name), size), nullptr);
    const std::vector<std::tuple<std::string, uint32_t, uint32_t>> expect = {
        {"disk_16.png", 0x210u, 0xFF000000u},
        {"disk_32.png", 0x210u, 0xFF000000u},
        {"disk_48.png", 0x210u, 0xFF000000u},
        {"disk", 0x210u, 0xFF000000u}};
    EXPECT_EQ(b->loads, expect);
}

// The base browser's icons come from the application's picture cache: the
// file of the size asked for, loaded once.
TEST_F(BrowserServices, SizedIconsAreReadThroughThePictureCache) {
    QKit::WorkingFolder folder;
    // The lookup state is reset once the working folder is in place and again at the end, so that
    // neither this test nor a later one works with results left from another folder.
    Processor::detail::ResetResourceLookupForTests();
    ASSERT_TRUE(GrWritePng("disk_16.png", 16, 16, std::vector<uint32_t>(16 * 16, 0x20C040)));
    ASSERT_TRUE(GrWritePng("disk_48.png", 48, 48, std::vector<uint32_t>(48 * 48, 0x20C040)));
    Tree t;
    SmallTree(t);
    auto b = Make(new TreeBrowser(qapp_, &t));
    FXIcon* small = b->loadSizedIcon(FXString(u"disk"), 0);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->getWidth(), 16);
    // The same pointer comes back for the same name and size, which is how the test sees that the
    // file was not loaded into a second icon.
    EXPECT_EQ(b->loadSizedIcon(FXString(u"disk"), 0), small);
    FXIcon* large = b->loadSizedIcon(FXString(u"disk"), 2);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->getWidth(), 48);
    // No disk_32.png was written, so size 1 gives null. The browser does not fall back to the 16
    // or 48 pixel file.
    EXPECT_EQ(b->loadSizedIcon(FXString(u"disk"), 1), nullptr);
    Processor::detail::ResetResourceLookupForTests();
}

// A main tree and delegates over other trees, attached at the top.
struct Delegated {
    // Members are destroyed in reverse order, so the delegates and the main browser go before the
    // trees they point to. Moving the trees below the browsers would break that.
    Tree main, other;
    Owned<ServiceBrowser> browser{nullptr, nullptr};
    std::vector<Owned<ServiceBrowser>> delegates;
    explicit Delegated(FXQorvaneApp* app) {
        SmallTree(main);
        SmallTree(other);
        browser = Make(new ServiceBrowser(app, &main, "m"));
    }
    // A delegate browser over the other tree (several may share it).
    ServiceBrowser* add(FXQorvaneApp* app, const std::string& label) {
        delegates.push_back(Make(new ServiceBrowser(app, &other, label)));
        TreeItem root(&other, 0);
        // A null attach item hangs the delegate at the top. Entries get keys in the order they are
        // added, so the first delegate here is owner 1 and the second owner 2; the tests rely on
        // these numbers when they call setOwner.
        browser->addDelegate(nullptr, &root, delegates.back().get(), 1);
        return delegates.back().get();
    }
};

TEST_F(BrowserServices, ComparisonAsksTheOwnerOfEitherItemElseTheTexts) {
    Delegated d(qapp_);
    ServiceBrowser* del = d.add(qapp_, "d");
    del->reverse = true;
    TreeItem mine = d.browser->item(4);
    TreeItem theirs(&d.other, 3);
    // The key names the first delegate added. Without it the item would lie in the other tree but
    // carry no owner.
    theirs.setOwner(1);
    struct Case {
        const FXQBrowserItem *a, *b;
        const char16_t *ta, *tb;
        int32_t answer;
    };
    // Only the delegate reverses, so "a" against "b" gives -1 between two own items and 1 as soon
    // as either side belongs to the delegate. "B" sorts before "a", so case counts and capitals
    // come first. With two null items the texts still decide.
    const Case cases[] = {
        {&mine, &mine, u"a", u"b", -1},  {&mine, &mine, u"b", u"a", 1},
        {&mine, &mine, u"a", u"a", 0},   {&mine, &mine, u"ab", u"a", 1},
        {&mine, &mine, u"B", u"a", -1},  {&theirs, &mine, u"a", u"b", 1},
        {&mine, &theirs, u"a", u"b", 1}, {nullptr, nullptr, u"", u"x", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.browser->compareItems(c.a, FXString(c.ta), c.b, FXString(c.tb)), c.answer)
            << Narrow(FXString(c.ta)) << " " << Narrow(FXString(c.tb));
}

TEST_F(BrowserServices, AnItemFoundByNameAnswersThroughTheDelegateThatFoundIt) {
    Delegated d(qapp_);
    // Two delegates over the same tree: only the owner key tells them apart.
    ServiceBrowser* first = d.add(qapp_, "first");
    ServiceBrowser* second = d.add(qapp_, "second");
    // Only the second delegate knows "x" and only the main browser knows "own", so each answer can
    // have come from just one browser.
    second->paths["x"] = 6;
    d.browser->paths["own"] = 4;
    FXQBrowserItem* found = d.browser->findItemByName(nullptr, u"x");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(IdOf(found), 6);
    EXPECT_EQ(found->getOwner(), 2);
    EXPECT_EQ(Narrow(d.browser->getDisplayText(found)), "second:6");
    delete found;
    // Each delegate was asked below its root; the main browser not at all.
    EXPECT_EQ(first->asked, (std::vector<int32_t>{0}));
    EXPECT_EQ(second->asked, (std::vector<int32_t>{0}));
    EXPECT_TRUE(d.browser->asked.empty());

    // A parent that lies in a delegate's tree is passed on to it.
    TreeItem folder(&d.other, 3);
    found = d.browser->findItemByName(&folder, FXString(u"x"));
    ASSERT_NE(found, nullptr);
    delete found;
    EXPECT_EQ(second->asked.back(), 3);

    // Nothing in the delegates: this browser, below its root.
    found = d.browser->findItemByName(nullptr, FXString(u"own"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(IdOf(found), 4);
    EXPECT_EQ(found->getOwner(), 0);
    delete found;
    EXPECT_EQ(d.browser->asked, (std::vector<int32_t>{0}));
    EXPECT_EQ(d.browser->findItemByName(nullptr, u"none"), nullptr);
}

TEST_F(BrowserServices, OwnerServicesFollowNestedDelegates) {
    Tree main, middle, inner;
    SmallTree(main);
    SmallTree(middle);
    SmallTree(inner);
    auto top = Make(new ServiceBrowser(qapp_, &main, "top"));
    auto mid = Make(new ServiceBrowser(qapp_, &middle, "mid"));
    auto low = Make(new ServiceBrowser(qapp_, &inner, "low"));
    TreeItem midRoot(&middle, 0), lowRoot(&inner, 0);
    mid->addDelegate(nullptr, &lowRoot, low.get(), 1);
    top->addDelegate(nullptr, &midRoot, mid.get(), 1);
    // An item of the innermost tree, as the middle browser hands it on.
    TreeItem deep(&inner, 6);
    // Key 1 is the middle browser's entry for the innermost one. The top browser's only entry also
    // has key 1, so the test depends on the call being passed down level by level until it reaches
    // the browser over the item's own tree.
    deep.setOwner(1);
    EXPECT_EQ(top->forwardToOwner(&deep, 5, 6), 41);
    EXPECT_EQ(low->made, (std::vector<std::tuple<int32_t, intptr_t, intptr_t>>{{6, 5, 6}}));
    EXPECT_TRUE(mid->made.empty());
    EXPECT_TRUE(top->made.empty());
    // An item of its own stays with the browser.
    TreeItem own = top->item(4);
    EXPECT_EQ(top->forwardToOwner(&own, 1, 2), 41);
    EXPECT_EQ(top->made.size(), 1u);

    // The current item is copied by its owner.
    EXPECT_EQ(top->copyCurrentItem(), nullptr);
    TreeItem middleItem(&middle, 2);
    middleItem.setOwner(1);
    top->setCurrentItem(&middleItem, false);
    FXQBrowserItem* copy = top->copyCurrentItem();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(IdOf(copy), 2);
    EXPECT_TRUE(copy->isSameItem(&middleItem));
    delete copy;
    // The counters cover setCurrentItem as well as the copy asked for. The middle browser copied
    // once in all, and the top browser's copyItem was not used even to store the current item.
    EXPECT_EQ(mid->copies, 1);
    EXPECT_EQ(top->copies, 0);
}

TEST_F(BrowserServices, PreviewFactoryIconsAndValuesAreTheOwnersElseTheDefaults) {
    Delegated d(qapp_);
    ServiceBrowser* del = d.add(qapp_, "d");
    del->own = &OtherPreview;
    // An own item gets the simple preview although a delegate with another factory is attached:
    // the item's owner decides, not the mere presence of a delegate.
    TreeItem mine = d.browser->item(4);
    TreeItem theirs(&d.other, 3);
    theirs.setOwner(1);
    EXPECT_EQ(d.browser->getPreviewFactory(&mine), &FXQSimplePreview::create);
    EXPECT_EQ(d.browser->getPreviewFactory(&theirs), &OtherPreview);
    // Icons and values come from the owner as well; the base has none.
    std::vector<uint8_t> pixels(4 * 4 * 3, 0x80);
    FXIcon picture(app_.get(), pixels.data(), 0, 0, 4, 4);
    del->icon = &picture;
    EXPECT_EQ(d.browser->getItemIcon(&theirs, 1), &picture);
    EXPECT_EQ(d.browser->getItemOpenIcon(&theirs, 2), &picture);
    EXPECT_EQ(d.browser->getItemValue(&theirs), 73);
    EXPECT_EQ(d.browser->getItemIcon(&mine, 1), nullptr);
    EXPECT_EQ(d.browser->getItemOpenIcon(&mine, 2), nullptr);
    EXPECT_EQ(d.browser->getItemValue(&mine), 0);
    EXPECT_EQ(d.browser->getItemResource(&mine, 1, 2), nullptr);
    // The picture is a local declared after the browsers and is destroyed before them, so the
    // delegate must let go of its pointer first.
    del->icon = nullptr;
}

// Answers the text queries the way a text field does.
class TextSink : public FXObject {
public:
    // Keeps the text only for a command with id 22 and data attached, and copies it at once
    // because the string belongs to the sender. It reports every message as handled.
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgCommand && FXSELID(sel) == 22 && data)
            texts.push_back(Narrow(*static_cast<const FXString*>(data)));
        return 1;
    }
    std::vector<std::string> texts;
};

TEST_F(BrowserServices, TextQueriesAnswerTheCurrentItemsTexts) {
    struct Texts : ServiceBrowser {
        using ServiceBrowser::ServiceBrowser;
        FXString getItemText(const FXQBrowserItem* item) override {
            return FXString(("item " + std::to_string(IdOf(item))).c_str());
        }
        FXString getFieldText(const FXQBrowserItem* item) override {
            return FXString(("field " + std::to_string(IdOf(item))).c_str());
        }
    };
    Tree t;
    SmallTree(t);
    auto b = Make(new Texts(qapp_, &t, "m"));
    TextSink sink;
    // With no current item the query answers 0 and sends nothing, which is why the list checked at
    // the end holds two texts and not three.
    EXPECT_EQ(b->handleMessage(&sink, FXSEL(MsgUpdate, 10064), nullptr), 0);
    TreeItem four = b->item(4);
    b->setCurrentItem(&four, false);
    EXPECT_EQ(b->handleMessage(&sink, FXSEL(MsgUpdate, 10064), nullptr), 1);
    // The two queries differ by one in their id: 10064 fetches the field text and 10065 the item
    // text. The differing prefixes would expose a swap.
    EXPECT_EQ(b->handleMessage(&sink, FXSEL(MsgUpdate, 10065), nullptr), 1);
    EXPECT_EQ(sink.texts, (std::vector<std::string>{"field 4", "item 4"}));
}

TEST_F(BrowserServices, RefreshNowTellsAtOnceAndEveryBrowserGetsTheUpdate) {
    Tree t;
    SmallTree(t);
    auto a = Make(new ServiceBrowser(qapp_, &t, "a"));
    Recorder la, lb, asked;
    a->handleMessage(&la, FXSEL(MsgCreated, 0), nullptr);
    // A window whose target the update walk asks.
    auto* w = keep(new FXWindow(root_));
    w->setTarget(&asked);
    w->setSelector(3);
    w->create();
    // Creating the browser and the window leaves work queued. It is drained and the records are
    // cleared, so that what is counted next can come only from refreshNow.
    pump();
    asked.seen.clear();
    la.seen.clear();
    a->refreshNow();
    ASSERT_EQ(la.count(FXQBrowser::NotifyUpdate, 60), 1u);
    EXPECT_EQ(la.seen.back().data, 0x800);
    EXPECT_GE(asked.count(MsgUpdate, 3), 1u);
    // Nothing may stay queued after an immediate refresh, or the listener would be told a second
    // time on the next pass.
    EXPECT_EQ(qapp_->choreCount(), 0u);

    // Every live browser, and only those, hears a program-wide update.
    la.seen.clear();
    const size_t before = FXQBrowser::liveBrowserCount();
    {
        auto b = Make(new ServiceBrowser(qapp_, &t, "b"));
        b->handleMessage(&lb, FXSEL(MsgCreated, 0), nullptr);
        EXPECT_EQ(FXQBrowser::liveBrowserCount(), before + 1);
        // The new browser's first update is delivered and forgotten before the program-wide one,
        // so the single message counted below is the one with 0x40.
        pump();
        lb.seen.clear();
        FXQBrowser::updateAllBrowsers(0x40);
        pump();
        // The listener leaves while its browser still exists. The later update with 0x10 must then
        // reach the first listener, whose count goes to 2, and leave this one at 1.
        b->handleMessage(&lb, FXSEL(MsgDestroyed, 0), nullptr);
    }
    EXPECT_EQ(FXQBrowser::liveBrowserCount(), before);
    ASSERT_EQ(la.count(FXQBrowser::NotifyUpdate, 60), 1u);
    EXPECT_EQ(la.seen.back().data, 0x40);
    ASSERT_EQ(lb.count(FXQBrowser::NotifyUpdate, 60), 1u);
    EXPECT_EQ(lb.seen.back().data, 0x40);
    FXQBrowser::updateAllBrowsers(0x10);
    pump();
    EXPECT_EQ(la.count(FXQBrowser::NotifyUpdate, 60), 2u);
    EXPECT_EQ(lb.count(FXQBrowser::NotifyUpdate, 60), 1u);
    a->handleMessage(&la, FXSEL(MsgDestroyed, 0), nullptr);
}

}  // namespace
