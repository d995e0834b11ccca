/*
 * Runs a main window whose panels come from an exchangeable layout object and whose commands go
 * through a verb processor. The constructor makes the document, the verbs and the default layout;
 * create then reads the settings, builds the menus, builds the panels and fills the icon view menu
 * last, since that needs both. Areas are made on demand by the methods that need them and then
 * reused. Items belong to the window and appear as groups in the category view. A layout change
 * deletes the panels and builds new ones from the items and group titles kept here.
 */
#include "fox_supp/fxq_shell_window.h"

#include <algorithm>
#include <iterator>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_category_view.h"
#include "fox_supp/fxq_explorer.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_group_box.h"
#include "fox_supp/fxq_shell_browser.h"
#include "fox_supp/fxq_shell_layout_base.h"
#include "fox_supp/fxq_xml_ui.h"
#include "processor/catalogue.h"
#include "processor/string.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_menu_cascade.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_menu_title.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_separator.h"
#include "toolkit/fx_window_settings.h"

namespace {

using S = FXQShellWindow;

// The ids bound to verbs in the constructor come back through this map as commands, so a newly
// bound id needs a row here or in the base class to have an effect.
const FXMapEntry kShellMap[] = {
    FXMAPFUNC(MsgCommand, S::ID_LINK_BUTTON, S, onCmdIgnore),
    FXMAPFUNC(MsgDoubleClicked, S::ID_ICONLIST, S, onIconListDoubleClicked),
    FXMAPFUNC(MsgChanged, S::ID_ICONLIST, S, onIconListChanged),
    FXMAPFUNC(MsgCommand, S::ID_ABOUT, S, onCmdAbout),
    FXMAPFUNC(MsgCommand, S::ID_HELP_CONTEXT, S, onCmdHelpContext),
    FXMAPFUNC(MsgCommand, S::ID_WEB_SUPPORT, S, onCmdNothing),
    FXMAPFUNC(MsgCommand, S::ID_WEB_PRODUCT, S, onCmdNothing),
    FXMAPFUNC(MsgCommand, S::ID_USER_MANUAL, S, onCmdNothing),
    FXMAPFUNC(MsgCommand, S::ID_EXIT, S, onCmdExit),
    FXMAPFUNC(MsgCommand, S::ID_PREVIEW, S, onCmdPreview),
    FXMAPFUNC(MsgCommand, S::ID_EXECUTE_VERB, S, onCmdExecuteVerb),
};

// The option word the window gives its default layout.
constexpr uint32_t kDefaultLayoutValue = 0xfe0000;
// The hints the window's own layout reads of its areas.
constexpr uint32_t kFillX = 0x400, kFillY = 0x800, kRight = 0x4, kCentreY = 0x20,
                   kFixedHeight = 0x200;

// The fallback serves for a missing catalogue entry and for an empty one alike.
FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

FXString Wide(const std::string& s) {
    return FXString::fromNarrow(s.c_str(), nullptr);
}

// The height an area has when it keeps its own (fixed-height hint).
int32_t OwnHeight(FXWindow* w, int32_t width) {
    return (w->getLayoutHints() & kFixedHeight) ? w->getHeight() : w->getHeightForWidth(width);
}

// Creates a window made after its shell was created, with every ancestor
// that is not created yet.
void CreateMade(FXWindow* w) {
    if (!w) return;
    // The climb stops below the first ancestor that is created. If a new panel stands in a new
    // area of a created window, the area is reached and its create covers the panel as well.
    FXWindow* top = w;
    while (top->getParent() && !top->getParent()->isCreated()) top = top->getParent();
    // Nothing above is created, so the branch waits until its root is created.
    if (!top->getParent()) return;
    top->create();
    top->recalc();
}

}  // namespace

FXIMPLEMENT(FXQShellWindow, FXMainWindow, kShellMap, sizeof(kShellMap) / sizeof(kShellMap[0]))

FXQShellWindow::FXQShellWindow(FXQorvaneApp* app, const FXString& title, FXIcon* icon,
                               FXIcon* miniIcon, uint32_t options, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t paddingLeft,
                               int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom,
                               int32_t spacingX, int32_t spacingY)
    : FXMainWindow(app, title, icon, miniIcon, options & ~SHELL_ALL_AREAS, x, y, width, height,
                   paddingLeft, paddingRight, paddingTop, paddingBottom, spacingX, spacingY),
      qapp_(app),
      shellOptions_(options & SHELL_ALL_AREAS) {
    setWindowText(FXString(u"MAIN"));
    document_ = new FXQShellBrowser(this);
    documentRef_ = FXQBrowserRef(document_);
    verbs_ = Processor::RefPtr<FXQVerbProcessor>(new FXQVerbProcessor(app));
    // The toggles read the panel members at every use: a layout change
    // rebuilds the panels.
    verbs_->bindVerbRef("toggle_statusbar", &statusBarSlot_, FXWindow::ToggleShown);
    verbs_->bindVerbRef("toggle_taskbar", &explorerBarSlot_, FXWindow::ToggleShown);
    verbs_->bindVerb("about", this, ID_ABOUT);
    verbs_->bindVerb("help_context", this, ID_HELP_CONTEXT);
    verbs_->bindVerb("user_manual", this, ID_USER_MANUAL);
    verbs_->bindVerb("web_support", this, ID_WEB_SUPPORT);
    verbs_->bindVerb("web_product", this, ID_WEB_PRODUCT);
    verbs_->bindVerb("exit", this, ID_EXIT);
    // The default layout is set before any panel is made, so the create methods can use layout_
    // without a test. It is not entered in layouts_, and the first layout registered there
    // replaces it.
    layout_ = FXQShellLayoutBase::create(this, kDefaultLayoutValue);
    layout_->addRef();
    layout_->attach();
}

FXQShellWindow::~FXQShellWindow() {
    // The panels ask the window about its items while they go.
    tearDownPanels();
    // Other references can keep the document alive longer than the window, so its way back to the
    // window is cut here.
    if (document_) document_->forgetShellWindow();
    // tearDownPanels deletes child windows and leaves the panes held in members, which therefore
    // go here. Panes owned by a menu title or cascade went with their owner.
    delete mainPane_;
    for (auto& [id, pane] : contextPanes_) delete pane;
    delete toolbarMenu_;
    for (auto& [spec, font] : fonts_) delete font;
    // Gives back the reference setItemObject took for each object.
    for (auto& [item, object] : itemObjects_)
        if (object) object->Release();
    itemObjects_.clear();
    items_.clear();
    // The layout in use has a reference of its own besides the one of its table entry, so a
    // registered layout is released once here and once in the loop below.
    if (layout_) {
        layout_->detach();
        layout_->release();
    }
    for (auto& [name, layout] : layouts_) layout->release();
}

// ---- creation ------------------------------------------------------------------

void FXQShellWindow::create() {
    if (isCreated()) return;
    // Settings come first because they can name another layout. As the window is not created yet,
    // setLayout just swaps the object, and the panels are then built once, by the right layout.
    if (!(getFlags() & WINFLAG_SETTINGS_READ)) loadSettings();
    buildMenus();
    buildPanels();
    FXMainWindow::create();
    // Pictures asked for before the window existed are made now.
    for (auto& [name, icon] : icons_) icon->create();
    for (auto& [spec, font] : fonts_) font->create();
    // Runs after the base create so that the menus it fills are created at once, and after
    // buildPanels because it asks the icon view for entries.
    fillIconViewMenu();
    document_->handleMessage(this, FXSEL(MsgCreated, 0), nullptr);
}

void FXQShellWindow::destroy() {
    // A window that was not created has not announced itself to the document, so there is nothing
    // to take back.
    if (!isCreated()) {
        FXMainWindow::destroy();
        return;
    }
    // The panes sign off before the window does. Clearing the list keeps tearDownPanels from
    // reporting them a second time.
    for (FXMenuPane* p : attachedPanes_)
        document_->handleMessage(p, FXSEL(MsgDestroyed, 0), nullptr);
    attachedPanes_.clear();
    document_->handleMessage(this, FXSEL(MsgDestroyed, 0), nullptr);
    FXMainWindow::destroy();
}

FXObject* FXQShellWindow::getMainView() {
    // The flag records the attempt, not the result: createView may give null and is still asked
    // just once.
    if (!mainViewMade_) {
        mainViewMade_ = true;
        mainView_ = createView();
    }
    return mainView_;
}

void FXQShellWindow::refreshShell(uint32_t) {
    if (!isCreated()) return;
    refreshSubtree();
    if (mainPane_) mainPane_->refreshSubtree();
    // The main pane was refreshed above and is normally in this list too, so it is skipped to
    // avoid a second pass.
    for (FXMenuPane* p : attachedPanes_)
        if (p != mainPane_) p->refreshSubtree();
}

// Puts the layout's name before the key, so that two layouts do not share panel names. Under a
// layout called "compact" the status bar becomes "compactStatusBar".
void FXQShellWindow::namePanel(FXWindow* panel, const char* key) {
    if (!panel) return;
    const FXString text = Wide(layoutName_ + key);
    panel->setWindowText(text);
    panelNames_.push_back(text);
}

void FXQShellWindow::attachIconView() {
    // The icon view follows the document from its construction.
}

FXWindow* FXQShellWindow::createIconView() {
    if (!contentFrame_) createContentFrame();
    if (!contentFrame_) return nullptr;
    // The layout may refuse and return null; iconView_ then stays null, and later calls try again.
    iconView_ = dynamic_cast<FXQIconList*>(layout_->createCategoryView(contentFrame_));
    namePanel(iconView_, "IconlistList");
    return iconView_;
}

// Each area is tested before it is made, because buildMenus runs earlier and can already have made
// the top area or the explorer frame on demand.
void FXQShellWindow::buildPanels() {
    if ((shellOptions_ & SHELL_TOP_AREA) && !topArea_) createTopArea();
    if ((shellOptions_ & SHELL_EXPLORER_FRAME) && !explorerFrame_) createExplorerFrame();
    if ((shellOptions_ & SHELL_CONTENT_FRAME) && !contentFrame_) createContentFrame();
    if (shellOptions_ & SHELL_BOTTOM_AREA) {
        if (!bottomArea_) createBottomArea();
        if (bottomArea_ && !statusBar_) {
            statusBar_ = layout_->createStatusbar(bottomArea_);
            namePanel(statusBar_, "StatusBar");
            statusBarSlot_ = statusBar_;
        }
    }
    // Items are placed again just for a view made at this point. A view made earlier by
    // addIconGroup or addCategoryItem skips the loop, since items added from then on go to it
    // directly.
    if (!iconView_ && (shellOptions_ & SHELL_ICON_VIEW) && createIconView()) {
        // A new view (after a layout change) shows the placed items again.
        if (auto* view = dynamic_cast<FXQShellCategoryView*>(iconView_))
            for (const auto& item : items_) {
                // The group was stored on the item by addCategoryItem and is narrowed here, low
                // byte by low byte, to look up its category and title. Group names must therefore
                // survive that cut. Items without a group are left out.
                const FXString group = item->get("group");
                if (group.empty()) continue;
                std::string name;
                for (int32_t i = 0; i < group.length(); ++i)
                    name.push_back(char(uint8_t(group.text()[i])));
                FXQShellCategoryGroup* g = view->ensureCategory(name);
                auto title = groupTitles_.find(name);
                if (title != groupTitles_.end()) g->setCaption(title->second);
                view->addCategoryItem(g, *item);
            }
    }
    if (iconView_ && !viewModes_.empty()) {
        static const int32_t kModes[5] = {FXQIconList::Category, FXQIconList::Tiles,
                                          FXQIconList::Icons, FXQIconList::List,
                                          FXQIconList::Details};
        // The modes the layout chose go first, so that the window's list replaces them instead of
        // adding to them.
        for (int32_t m : {1, 2, 3, 5, 6}) iconView_->removeViewMode(m);
        // An entry is an index into kModes and not a mode number: 1 and 3 give Tiles and List,
        // while an entry of 7 is ignored.
        for (int32_t s : viewModes_)
            if (s >= 0 && s < 5) iconView_->addViewMode(kModes[s]);
        if (auto* v = dynamic_cast<FXQShellCategoryView*>(iconView_)) v->takeCategoryStyle();
    }
}

FXWindow* FXQShellWindow::createTopArea() {
    if (!topArea_) topArea_ = layout_->createExplorerPacker(this);
    return topArea_;
}

// The default layout returns the window itself here, so mainArea_ equals this and both frames
// become direct children. Another layout may return an inner window; layout() tells the two cases
// apart.
FXWindow* FXQShellWindow::createMainArea() {
    if (!mainArea_) mainArea_ = layout_->getContentParent(this);
    return mainArea_;
}

FXWindow* FXQShellWindow::createBottomArea() {
    if (!bottomArea_) bottomArea_ = layout_->createHorizontalFrame(this);
    return bottomArea_;
}

FXWindow* FXQShellWindow::createExplorerFrame() {
    if (explorerFrame_) return explorerFrame_;
    if (!createMainArea()) return nullptr;
    explorerFrame_ = layout_->createVerticalFrame(mainArea_);
    // The two frames may be made in either order. Linking keeps the explorer frame ahead of the
    // content frame in the child list, and createContentFrame does the same from its side.
    if (explorerFrame_ && contentFrame_) explorerFrame_->linkBefore(contentFrame_);
    return explorerFrame_;
}

FXWindow* FXQShellWindow::createContentFrame() {
    if (contentFrame_) return contentFrame_;
    if (!createMainArea()) return nullptr;
    contentFrame_ = layout_->createFillFrame(mainArea_);
    namePanel(contentFrame_, "HFRAME");
    if (contentFrame_ && explorerFrame_) contentFrame_->linkAfter(explorerFrame_);
    return contentFrame_;
}

// ---- panels ----------------------------------------------------------------------

FXWindow* FXQShellWindow::createMenubarPanel() {
    if (menubarPanel_) return menubar_;
    if (!createTopArea()) return nullptr;
    menubarPanel_ = layout_->createMenubar(topArea_);
    if (!menubarPanel_) return nullptr;
    menubar_ = layout_->getContentParent(menubarPanel_);
    namePanel(menubarPanel_, "MenubarPanel");
    // Before the window is created its own create will cover the new panel. Afterwards a panel
    // must be created by hand, which is why the other create methods end with the same test.
    if (isCreated()) CreateMade(menubarPanel_);
    return menubar_;
}

FXWindow* FXQShellWindow::createToolbarPanel() {
    if (toolbarPanel_) return toolbarPanel_;
    if (!createTopArea()) return nullptr;
    toolbarPanel_ = layout_->createToolbarPanel(topArea_);
    namePanel(toolbarPanel_, "ToolbarPanel");
    if (isCreated()) CreateMade(toolbarPanel_);
    return toolbarPanel_;
}

FXMenuPane* FXQShellWindow::createMenubar(const FXString& title) {
    FXWindow* bar = createMenubarPanel();
    if (!bar) return nullptr;
    FXMenuPane* pane = newPane(this);
    // The title owns the pane, so deleting the menu bar deletes the pane too. tearDownPanels
    // therefore takes it off attachedPanes_ before the children go.
    auto* t = new FXMenuTitle(bar, title, nullptr, pane, MENU_OWNS_POPUP);
    if (isCreated()) CreateMade(t);
    return pane;
}

// Makes a further tool bar on each call, all of them in the one panel. The document, not the
// window, is handed to the layout as the bar's owner.
FXWindow* FXQShellWindow::createToolbar(const FXString& title, const std::string& name) {
    FXWindow* panel = createToolbarPanel();
    if (!panel) return nullptr;
    FXWindow* bar = layout_->createToolbar(layout_->getContentParent(panel), document_);
    if (!bar) return nullptr;
    if (auto* e = dynamic_cast<FXQExplorerToolbar*>(bar)) e->setTitle(title);
    if (!name.empty()) namePanel(bar, name.c_str());
    if (isCreated()) CreateMade(bar);
    return bar;
}

FXQExplorerBar* FXQShellWindow::createExplorerBar() {
    if (explorerBar_) return explorerBar_;
    if (!createExplorerFrame()) return nullptr;
    explorerBar_ = dynamic_cast<FXQExplorerBar*>(layout_->createExplorerBar(explorerFrame_));
    namePanel(explorerBar_, "ExplorerBar");
    // The toggle_taskbar verb holds the address of this slot, so it must be set together with
    // explorerBar_ and cleared together with it in tearDownPanels.
    explorerBarSlot_ = explorerBar_;
    if (isCreated()) CreateMade(explorerBar_);
    return explorerBar_;
}

FXQGroupBox* FXQShellWindow::createTaskbarGroup(const FXString& title, const std::string& name) {
    FXQExplorerBar* bar = createExplorerBar();
    if (!bar) return nullptr;
    auto* g = new FXQGroupBox(bar, title, 0x400, 0, 0, 0, 0, 10, 10, 4, 4, 4, 0);
    namePanel(g, ("TASKBAR_" + name).c_str());
    // A second group of the same name takes over the entry; the first stays in the bar but can no
    // longer be found by name.
    taskbarGroups_[name] = g;
    if (isCreated()) CreateMade(g);
    return g;
}

FXQGroupBox* FXQShellWindow::getTaskbarGroup(const std::string& name) const {
    auto it = taskbarGroups_.find(name);
    return it == taskbarGroups_.end() ? nullptr : it->second;
}

FXWindow* FXQShellWindow::createPreviewPanel(bool noPreview) {
    if (noPreview) return nullptr;
    if (previewGroup_) return previewGroup_;
    FXQExplorerBar* bar = createExplorerBar();
    if (!bar) return nullptr;
    auto* g = new FXQGroupBox(bar, Text(1710, u"Details"), 0x400, 0, 0, 0, 0, 10, 10, 4, 4, 4, 0);
    namePanel(g, "PreviewPanel");
    // The group is just a frame for the preview. If the layout makes none, the group goes again
    // and previewGroup_ stays null, so a later call makes a new attempt.
    if (!layout_->createPreviewPanel(g, document_)) {
        delete g;
        return nullptr;
    }
    previewGroup_ = g;
    if (isCreated()) CreateMade(g);
    return g;
}

FXQShellCategoryGroup* FXQShellWindow::addIconGroup(const std::string& name, const FXString& title,
                                                    uint32_t flags) {
    if (!iconView_) createIconView();
    auto* view = dynamic_cast<FXQShellCategoryView*>(iconView_);
    if (!view) return nullptr;
    FXQShellCategoryGroup* g = view->ensureCategory(name);
    // An empty title leaves the caption alone. A given one is also remembered, because buildPanels
    // needs it to caption the group in a new view after a layout change.
    if (!title.empty()) {
        g->setCaption(title);
        groupTitles_[name] = title;
    }
    if (flags & 0x2) g->setExpanded(0, true);
    return g;
}

// ---- menus ---------------------------------------------------------------------

FXMenuPane* FXQShellWindow::popupPaneOf(FXWindow* window) {
    if (auto* t = dynamic_cast<FXMenuTitle*>(window))
        return dynamic_cast<FXMenuPane*>(t->getMenu());
    if (auto* c = dynamic_cast<FXMenuCascade*>(window))
        return dynamic_cast<FXMenuPane*>(c->getMenu());
    return dynamic_cast<FXMenuPane*>(window);
}

// Announces the pane to the document and lists it. Before such a pane is deleted it must be
// reported as destroyed and taken off the list, as resetMainPane does; otherwise the loops over
// attachedPanes_ would reach a deleted window.
FXMenuPane* FXQShellWindow::newPane(FXWindow* owner) {
    auto* pane = new FXMenuPane(owner ? owner : this);
    document_->handleMessage(pane, FXSEL(MsgCreated, 0), nullptr);
    attachedPanes_.push_back(pane);
    return pane;
}

// Puts an empty main pane in place of the old one. Since getContextPane falls back to this pane,
// pointers it returned for verbs without a pane of their own end with this call.
FXMenuPane* FXQShellWindow::resetMainPane() {
    if (mainPane_) {
        document_->handleMessage(mainPane_, FXSEL(MsgDestroyed, 0), nullptr);
        attachedPanes_.erase(std::remove(attachedPanes_.begin(), attachedPanes_.end(), mainPane_),
                             attachedPanes_.end());
        delete mainPane_;
    }
    mainPane_ = newPane(this);
    return mainPane_;
}

FXMenuPane* FXQShellWindow::resetContextPane(const std::string& verb) {
    const uint32_t id = verbs_->GetVerbId(verb);
    // The lookup adds a null entry for a verb seen for the first time, so a first call and a
    // replacement share the rest of the method.
    FXMenuPane*& slot = contextPanes_[id];
    if (slot) {
        document_->handleMessage(slot, FXSEL(MsgDestroyed, 0), nullptr);
        attachedPanes_.erase(std::remove(attachedPanes_.begin(), attachedPanes_.end(), slot),
                             attachedPanes_.end());
        delete slot;
    }
    slot = newPane(this);
    return slot;
}

FXMenuPane* FXQShellWindow::getContextPane(const std::string& verb) const {
    auto it = contextPanes_.find(verbs_->GetVerbId(verb));
    // A verb without its own pane gets the main pane, which may itself still be null.
    return it != contextPanes_.end() && it->second ? it->second : mainPane_;
}

FXWindow* FXQShellWindow::createMenuCommand(FXWindow* parent, const FXQXMLItem& item) {
    FXMenuPane* pane = popupPaneOf(parent);
    if (!pane) return nullptr;
    FXWindow* made = nullptr;
    // An item without a verb stands for a separator.
    if (item.verb.empty()) {
        // A separator never leads a menu.
        if (!pane->getFirst()) return nullptr;
        made = new FXMenuSeparator(pane);
    } else {
        uint32_t options = MENU_ITEM_CLIP_TEXT;
        if (item.flags & XMLITEM_DEFAULT) options |= MENU_ITEM_DEFAULT;
        if (item.flags & XMLITEM_AUTOHIDE) options |= MENU_ITEM_HIDE_DISABLED;
        // The target is the verb processor's core and the selector is the verb's id, so the
        // entry's messages go there and not through the window's map.
        auto* c = new FXMenuCommand(pane, item.title, getIcon(item.iconSmall), verbs_->getCore(),
                                    verbs_->GetVerbId(item.verb), options);
        if (!item.help.empty()) c->setStatusHelp(item.help);
        made = c;
    }
    // The pane has its own creation state, apart from the window's, so the pane is what gets
    // asked.
    if (pane->isCreated()) made->create();
    return made;
}

FXMenuPane* FXQShellWindow::createMenuCascade(FXWindow* parent, const FXQXMLItem& item) {
    FXMenuPane* pane = popupPaneOf(parent);
    if (!pane) return nullptr;
    // The cascade owns this pane and deletes it. The pane is what the caller gets, so that it can
    // serve as the parent of the entries below.
    FXMenuPane* sub = newPane(this);
    auto* c = new FXMenuCascade(pane, item.title, getIcon(item.iconSmall), sub,
                                MENU_OWNS_POPUP | MENU_ITEM_CLIP_TEXT);
    if (pane->isCreated()) c->create();
    return sub;
}

FXWindow* FXQShellWindow::createExplorerCommand(FXWindow* parent, const FXQXMLItem& item) {
    // A command outside every group has nowhere to stand.
    if (!parent || item.verb.empty()) return nullptr;
    auto* c =
        new FXQExplorerBarCommand(parent, item.title, getIcon(item.iconSmall), verbs_->getCore(),
                                  verbs_->GetVerbId(item.verb), 0x28000400);
    if (!item.help.empty()) c->setStatusHelp(item.help);
    if (isCreated()) CreateMade(c);
    return c;
}

FXWindow* FXQShellWindow::createToolbarButton(FXWindow* parent, const FXQXMLItem& item) {
    if (!parent) return nullptr;
    FXWindow* made = nullptr;
    if (item.verb.empty()) {
        made = new FXVerticalSeparator(parent, 0x20800, 0, 0, 0, 0, 2, 2, 1, 1);
    } else {
        uint32_t options = 0x02202000;
        if (item.flags & XMLITEM_AUTOHIDE) options |= 0x01000000;
        auto* b = new FXQExplorerButton(parent, item.title, getIcon(item.iconSmall),
                                        getIcon(item.iconMedium), getIcon(item.iconLarge),
                                        verbs_->getCore(), verbs_->GetVerbId(item.verb), options, 0,
                                        0, 0, 0, 6, 6, 6, 6);
        // The flags add bits to the style the button starts with. An item with neither flag leaves
        // the style as it is and skips the setter.
        uint32_t style = b->getTextStyle();
        if (item.flags & XMLITEM_TEXT_ALWAYS) style |= EXPLORERBUTTON_TEXT_ALWAYS;
        if (item.flags & XMLITEM_NO_BROWSER) style |= EXPLORERBUTTON_NO_BROWSER;
        if (style != b->getTextStyle()) b->setTextStyle(style);
        if (!item.description.empty()) b->setTipText(item.description);
        if (!item.help.empty()) b->setStatusHelp(item.help);
        made = b;
    }
    if (isCreated()) CreateMade(made);
    return made;
}

// Turns the element name into a kind: 0 for the tool bar list, 1 for the icon view entries and -1
// for anything else, which makes nothing.
FXWindow* FXQShellWindow::createMenuContainer(FXWindow* window, const std::string& elementName) {
    if (elementName == "uxml:toolbar") return createMenuContainer(window, 0);
    if (elementName == "iconview") return createMenuContainer(window, 1);
    return createMenuContainer(window, -1);
}

FXWindow* FXQShellWindow::createMenuContainer(FXWindow* window, int32_t kind) {
    FXMenuPane* pane = popupPaneOf(window);
    if (!pane) return nullptr;
    if (kind == 0) {
        // The window keeps the pane: several cascades may show it.
        if (!toolbarMenu_) toolbarMenu_ = new FXMenuPane(this);
        // MENU_OWNS_POPUP is absent on purpose: a cascade that owned the shared pane would delete
        // it while others still show it.
        auto* c = new FXMenuCascade(pane, Text(2310, u"&Toolbars"), nullptr, toolbarMenu_,
                                    MENU_ITEM_CLIP_TEXT);
        if (pane->isCreated()) c->create();
        return c;
    }
    // The pane is just remembered, because menus are built before the icon view exists;
    // fillIconViewMenu adds the entries later. If this happens twice, the last pane counts.
    if (kind == 1) iconViewMenu_ = pane;
    return nullptr;
}

void FXQShellWindow::fillIconViewMenu() {
    // Filled just while empty, so a repeated call adds no second set of entries. tearDownPanels
    // empties the menu, which lets the next layout's tool bars in.
    if (toolbarMenu_ && !toolbarMenu_->getFirst()) {
        if (auto* panel = dynamic_cast<FXQExplorerToolbarPanel*>(toolbarPanel_))
            panel->fillPopup(toolbarMenu_);
        if (isCreated()) toolbarMenu_->create();
    }
    if (!iconView_ || !iconViewMenu_) return;
    // Separates the view's entries from those already in the pane; an empty pane gets no leading
    // separator.
    if (iconViewMenu_->getFirst()) new FXMenuSeparator(iconViewMenu_);
    iconView_->buildContextMenu(iconViewMenu_);
    if (isCreated()) iconViewMenu_->create();
}

// ---- items ---------------------------------------------------------------------

FXString FXQShellWindow::getItemHelp(const FXQShellItem* item) {
    return item ? item->get("help") : FXString();
}

FXString FXQShellWindow::getItemDescription(const FXQShellItem* item) {
    return item ? item->get("desc") : FXString();
}

FXString FXQShellWindow::getItemTitle(const FXQShellItem* item) {
    return item ? item->get("title") : FXString(u"Untitled");
}

// Sizes run from 0 to 3, and the check on size keeps the index inside kKeys. Size 2 reads the
// property "icon_large" and passes the name found there to getIcon; a null item gives null.
FXIcon* FXQShellWindow::getItemIcon(const FXQShellItem* item, uint32_t size) {
    static const char* const kKeys[4] = {"icon_small", "icon_medium", "icon_large", "icon_extra"};
    return item && size < 4 ? getIcon(item->get(kKeys[size])) : nullptr;
}

FXIcon* FXQShellWindow::getItemOverlay(const FXQShellItem* item, uint32_t size) {
    static const char* const kKeys[4] = {"overlay_small", "overlay_medium", "overlay_large",
                                         "overlay_extra"};
    return item && size < 4 ? getIcon(item->get(kKeys[size])) : nullptr;
}

// The caller owns the item until registerItem takes it. Name and id are kept twice: as fields,
// which findItem compares, and as text properties.
FXQShellItem* FXQShellWindow::newItem(const std::string& verb, uint32_t id) {
    auto* item = new FXQShellItem;
    item->name = verb;
    item->id = id;
    item->set("verb", Wide(verb));
    item->set("id", FXString::fromUnsigned(id));
    return item;
}

void FXQShellWindow::setItemText(FXQShellItem* item, const std::string& key, const FXString& text,
                                 bool fromDescription) {
    if (!item) return;
    // Text from a description is stored as it comes; other text passes through plainInMarkup
    // first.
    item->set(key, fromDescription ? text : FXQBrowser::plainInMarkup(text));
}

// Name and id together identify an item, so several items may share a verb as long as their ids
// differ.
FXQShellItem* FXQShellWindow::findItem(const std::string& name, uint32_t id) const {
    for (const auto& i : items_)
        if (i->name == name && i->id == id) return i.get();
    return nullptr;
}

// Browser items of another class carry no shell name or id and give null, as does a null item.
FXQShellItem* FXQShellWindow::findItemFor(const FXQBrowserItem* item) const {
    if (const auto* s = dynamic_cast<const FXQShellBrowserItem*>(item))
        return findItem(s->getShellName(), s->getShellId());
    return nullptr;
}

// Takes ownership of the item. One stored under the same name and id is removed first, which ends
// pointers to it. The item passed must not be registered already: it would be found as its own
// predecessor and deleted. addCategoryItem checks for this before it calls.
FXQShellItem* FXQShellWindow::registerItem(FXQShellItem* item) {
    if (!item) return nullptr;
    if (FXQShellItem* old = findItem(item->name, item->id)) removeItem(old);
    items_.emplace_back(item);
    // The first item becomes the document's root; later ones leave that root in place.
    if (!document_->getRoot()) {
        FXQShellBrowserItem root(item->name, item->id);
        document_->setRoot(&root);
    }
    // The mark rises with new items and removeItem does not lower it: after ids 3 and 7, removing
    // 7 leaves it at 7.
    highestItemId_ = std::max(highestItemId_, item->id);
    return item;
}

FXQShellItem* FXQShellWindow::addCategoryItem(const std::string& group, FXQShellItem* item) {
    if (!item) return nullptr;
    // An item already stored is not registered again. A different object with the same name and id
    // does go to registerItem and replaces the stored one.
    if (!findItem(item->name, item->id) || findItem(item->name, item->id) != item)
        registerItem(item);
    if (!iconView_) createIconView();
    auto* view = dynamic_cast<FXQShellCategoryView*>(iconView_);
    if (!view) return item;
    // The group is noted on the item itself, from where buildPanels reads it to place the item in
    // a new view.
    item->set("group", Wide(group));
    view->addCategoryItem(view->ensureCategory(group), *item);
    return item;
}

void FXQShellWindow::removeItem(FXQShellItem* item) {
    if (!item) return;
    // The browser always has a root: another item takes the place; the
    // last one stays as the root's name only.
    const FXQShellBrowserItem self(item->name, item->id);
    if (document_->getRoot() && self.isSameItem(document_->getRoot()))
        for (const auto& other : items_)
            if (other.get() != item && (other->name != item->name || other->id != item->id)) {
                const FXQShellBrowserItem next(other->name, other->id);
                document_->setRoot(&next);
                break;
            }
    // The item leaves its categories and gives up its object while it still exists. Deleting it
    // comes last, because the steps before use the item and its address.
    if (auto* view = dynamic_cast<FXQShellCategoryView*>(iconView_))
        for (FXQShellCategoryGroup* g : view->categories()) view->removeCategoryItem(g, *item);
    // Setting null releases the object but leaves a null entry behind, hence the erase that
    // follows.
    setItemObject(item, nullptr);
    itemObjects_.erase(item);
    items_.remove_if([item](const std::unique_ptr<FXQShellItem>& p) { return p.get() == item; });
}

void FXQShellWindow::setItemObject(FXQShellItem* item, Processor::RefObject* object) {
    if (!item) return;
    // The new reference is taken before the old one is released. Setting the same object again
    // therefore cannot destroy it in between.
    if (object) object->AddRef();
    Processor::RefObject*& slot = itemObjects_[item];
    if (slot) slot->Release();
    slot = object;
}

void FXQShellWindow::forEachItemObject(
    const std::function<void(FXQShellItem* item, Processor::RefObject* object)>& visit) const {
    // Walks the items, not the object table, so visits follow the order of registration and items
    // without an object are passed over. The visitor must not remove the item it is given, as the
    // list is being walked.
    for (const auto& item : items_)
        if (Processor::RefObject* object = getItemObject(item.get())) visit(item.get(), object);
}

Processor::RefObject* FXQShellWindow::getItemObject(const FXQShellItem* item) const {
    auto it = itemObjects_.find(item);
    return it == itemObjects_.end() ? nullptr : it->second;
}

// ---- resources -----------------------------------------------------------------

FXIcon* FXQShellWindow::getIcon(const std::string& name) {
    return getIcon(Wide(name));
}

FXIcon* FXQShellWindow::getIcon(const FXString& name) {
    if (name.empty()) return nullptr;
    const std::u16string key(name.text(), size_t(name.length()));
    auto it = icons_.find(key);
    if (it != icons_.end()) return it->second;
    FXApp* app = getApp();
    // The application's cache keeps the picture; the window remembers it.
    auto* icon = app ? dynamic_cast<FXIcon*>(app->createIcon(name, 0x208, 0xff000000u, 1, nullptr))
                     : nullptr;
    // A failed load is not remembered, so the next request for the name tries again.
    if (!icon) return nullptr;
    icons_[key] = icon;
    if (isCreated()) icon->create();
    return icon;
}

FXFont* FXQShellWindow::getFont(const FXFontSpec& description) {
    FXFontSpec key = description;
    bool ended = false;
    // Clears what stands behind the first zero of the face name, so that leftover characters do
    // not make equal fonts differ. A face holding "Sans", a zero and "xyz" then matches one
    // holding "Sans" and zeros.
    for (char16_t& unit : key.face) {
        if (!unit) ended = true;
        if (ended) unit = 0;
    }
    for (auto& [spec, font] : fonts_)
        if (spec == key) return font;
    // The font belongs to the window, which deletes it in its destructor; callers share it and
    // must not delete it.
    auto* font = new FXFontDevice(getApp(), key);
    if (isCreated()) font->create();
    fonts_.emplace_back(key, font);
    return font;
}

void FXQShellWindow::getDefaultFontDescription(FXFontSpec& out) {
    // The face is emptied first, so it is blank if there is no application or normal font. The
    // other fields then keep the caller's values.
    for (char16_t& unit : out.face) unit = 0;
    if (FXApp* app = getApp())
        if (FXFont* normal = app->getFont(0)) normal->getFontDesc(out);
}

// ---- layouts -------------------------------------------------------------------

int32_t FXQShellWindow::addLayout(const std::string& name, FXQShellLayout* layout) {
    // A null layout changes nothing and gives the table size less one, which is -1 for an empty
    // table.
    if (!layout) return int32_t(layouts_.size()) - 1;
    auto it = layouts_.find(name);
    if (it != layouts_.end()) {
        // The entry's reference moves to the new layout.
        if (it->second == layout) return int32_t(std::distance(layouts_.begin(), it));
        // This drops just the table's reference. If the old layout is the one in use, it lives on
        // through the reference held for layout_.
        it->second->release();
        it->second = layout;
    } else {
        layouts_[name] = layout;
    }
    layout->addRef();
    // The first registered layout takes over from the default one, which
    // setLayout releases (once).
    if (layouts_.size() == 1) setLayout(name, layout);
    return int32_t(layouts_.size()) - 1;
}

void FXQShellWindow::setLayout(const std::string& name, FXQShellLayout* chosen) {
    if (!chosen) return;
    // With the layout already in use nothing is rebuilt: the new name applies to panels named from
    // now on, and existing panels keep theirs.
    if (chosen == layout_) {
        layoutName_ = name;
        return;
    }
    chosen->addRef();
    FXQShellLayout* old = layout_;
    // The old layout is detached after its panels are gone, and the new one is attached before it
    // has to build any.
    tearDownPanels();
    if (old) {
        old->detach();
        old->release();
    }
    layout_ = chosen;
    layoutName_ = name;
    layout_->attach();
    // Before creation the change ends here, because create builds the menus and panels itself.
    // Later the same sequence has to be repeated by hand.
    if (isCreated()) {
        buildMenus();
        buildPanels();
        // The window's own create returns at once when it is already created, so the new children
        // are created one by one.
        for (FXWindow* c = getFirst(); c; c = c->getNext()) c->create();
        recalc();
        layout();
        fillIconViewMenu();
        update();
    }
}

void FXQShellWindow::selectLayout(int32_t index) {
    if (index < 0) return;
    // Counts down in the table's order: index 1 takes the second entry, and an index past the end
    // selects nothing.
    for (auto& [name, layout] : layouts_)
        if (index-- == 0) {
            const std::string chosen = name;
            setLayout(chosen, layout);
            return;
        }
}

void FXQShellWindow::selectLayoutByName(const std::string& name) {
    auto it = layouts_.find(name);
    // An unknown name, such as a saved one that is no longer registered, keeps the current layout.
    if (it == layouts_.end()) return;
    setLayout(it->first, it->second);
}

int32_t FXQShellWindow::currentLayoutIndex() const {
    int32_t i = 0;
    for (auto& [name, layout] : layouts_) {
        if (layout == layout_) return i;
        ++i;
    }
    // Also the answer while the unregistered default layout is in use, so 0 does not prove that
    // the first entry is active. currentLayoutName returns an empty name in that case.
    return 0;
}

std::string FXQShellWindow::currentLayoutName() const {
    for (auto& [name, layout] : layouts_)
        if (layout == layout_) return name;
    return std::string();
}

void FXQShellWindow::tearDownPanels() {
    // Panes owned by titles and cascades are deleted along with the children below, so they leave
    // the document and the list while their pointers are still valid. The main pane does not
    // belong to a panel and stays listed.
    for (FXMenuPane* p : attachedPanes_)
        if (p != mainPane_) document_->handleMessage(p, FXSEL(MsgDestroyed, 0), nullptr);
    attachedPanes_.erase(std::remove_if(attachedPanes_.begin(), attachedPanes_.end(),
                                        [this](FXMenuPane* p) { return p != mainPane_; }),
                         attachedPanes_.end());
    // Entries of the tool bar menu name the tool bars about to go.
    if (toolbarMenu_)
        while (FXWindow* c = toolbarMenu_->getFirst()) delete c;
    // Destroyed before they are deleted: a window that told the document
    // of its creation (the tool bars) takes itself off its views then; a
    // deletion alone runs no override of destroy.
    while (FXWindow* c = getFirst()) {
        c->destroy();
        delete c;
    }
    // The create methods take a pointer that is not null as already made. A member added later
    // that points to a panel must be cleared here too, or the next layout would reuse a deleted
    // window.
    topArea_ = mainArea_ = bottomArea_ = explorerFrame_ = contentFrame_ = nullptr;
    statusBar_ = menubarPanel_ = menubar_ = toolbarPanel_ = previewGroup_ = nullptr;
    explorerBar_ = nullptr;
    iconView_ = nullptr;
    iconViewMenu_ = nullptr;
    statusBarSlot_ = explorerBarSlot_ = nullptr;
    taskbarGroups_.clear();
}

// ---- settings ------------------------------------------------------------------

bool FXQShellWindow::saveSettings() {
    FXWindowSettings settings(this);
    // The name is saved because an index could mean another layout once more are registered.
    if (settings.isValid()) settings.writeStringEntry(kLayoutEntry, Wide(currentLayoutName()));
    return FXMainWindow::saveSettings();
}

bool FXQShellWindow::loadSettings() {
    FXWindowSettings settings(this);
    if (!settings.isValid() || !FXMainWindow::loadSettings()) return false;
    const FXString name = settings.readStringEntry(kLayoutEntry, FXString());
    std::string narrow;
    // Keeps the low byte of each character, so plain ASCII layout names come back as they were
    // saved.
    for (int32_t i = 0; i < name.length(); ++i) narrow.push_back(char(uint8_t(name.text()[i])));
    selectLayoutByName(narrow);
    return true;
}

// ---- geometry ------------------------------------------------------------------

void FXQShellWindow::layout() {
    // A window this small has no usable size yet. Leaving early keeps the dirty flag set, so the
    // layout still counts as due.
    if (getWidth() <= 1 || getHeight() <= 1) return;
    const int32_t left = getPaddingLeft(), right = getPaddingRight();
    int32_t x = left, y = getPaddingTop();
    const int32_t w = std::max(0, getWidth() - left - right);
    int32_t h = std::max(0, getHeight() - getPaddingTop() - getPaddingBottom());
    if (topArea_ && topArea_->shown()) {
        const uint32_t hints = topArea_->getLayoutHints();
        const int32_t tw = (hints & kFillX) ? w : std::min(w, topArea_->getDefaultWidth());
        const int32_t th = std::min(h, topArea_->getHeightForWidth(tw));
        // An area that does not fill the width can stand at the right edge: with w 800 and tw 300
        // it starts 500 to the right of x.
        topArea_->position((hints & kRight) ? x + w - tw : x, y, tw, th);
        y += th;
        h -= th;
    }
    if (bottomArea_ && bottomArea_->shown()) {
        // Capped at the height left, as the top area was, so h does not fall below zero in a low
        // window.
        const int32_t bh = std::min(h, bottomArea_->getHeightForWidth(w));
        bottomArea_->position(x, y + h - bh, w, bh);
        h -= bh;
    }
    // A separate main area gets the whole remaining space and arranges its frames itself.
    // Otherwise the window places the two frames.
    if (mainArea_ && mainArea_ != this) {
        mainArea_->position(x, y, w, h);
    } else {
        auto place = [&](FXWindow* f, int32_t fx, int32_t fw) {
            int32_t fy = y, fh = h;
            const uint32_t hints = f->getLayoutHints();
            // Centring applies just without the fill-height hint and when the frame is lower than
            // the space. With y 60, h 520 and an own height of 100, the frame goes to 60 + 420 / 2
            // = 270.
            if ((hints & kCentreY) && !(hints & kFillY)) {
                const int32_t own = OwnHeight(f, fw);
                if (own < h) {
                    fh = own;
                    fy = y + (h - own) / 2;
                }
            }
            f->position(fx, fy, fw, fh);
        };
        int32_t ew = 0;
        if (explorerFrame_ && explorerFrame_->shown()) {
            // With the fill-width hint the explorer frame takes half the width; otherwise it gets
            // its default width, capped at w so that the content frame's width is not negative.
            // While it is hidden ew stays 0 and the content frame gets everything.
            ew = (explorerFrame_->getLayoutHints() & kFillX)
                     ? w / 2
                     : std::min(w, explorerFrame_->getDefaultWidth());
            place(explorerFrame_, x, ew);
        }
        if (contentFrame_ && contentFrame_->shown()) place(contentFrame_, x + ew, w - ew);
    }
    flags_ &= ~WINFLAG_DIRTY;
}

// The top and bottom areas span the frames, which stand side by side, so the widest of the three
// counts. A top area of 500, a bottom area of 300 and frames of 200 and 400 give 600 plus the
// padding.
int32_t FXQShellWindow::getDefaultWidth() {
    int32_t widest = 0;
    if (topArea_) widest = std::max(widest, topArea_->getDefaultWidth());
    if (bottomArea_) widest = std::max(widest, bottomArea_->getDefaultWidth());
    int32_t sum = 0;
    if (explorerFrame_) sum += explorerFrame_->getDefaultWidth();
    if (contentFrame_) sum += contentFrame_->getDefaultWidth();
    return std::max(widest, sum) + getPaddingLeft() + getPaddingRight();
}

// Heights of the top and bottom areas add up, while of the two frames the taller counts: 60 and 20
// with frames of 300 and 250 give 380 plus the padding.
int32_t FXQShellWindow::getHeightForWidth(int32_t width) {
    const int32_t inner = width - getPaddingLeft() - getPaddingRight();
    int32_t h = 0;
    if (topArea_) h += topArea_->getHeightForWidth(inner);
    if (bottomArea_) h += bottomArea_->getHeightForWidth(inner);
    int32_t eh = 0, ch = 0, ew = 0;
    if (explorerFrame_) {
        ew = explorerFrame_->getDefaultWidth();
        eh = OwnHeight(explorerFrame_, ew);
    }
    // The content frame is measured at the width the explorer frame leaves it, since its height
    // can depend on that.
    if (contentFrame_) ch = OwnHeight(contentFrame_, inner - ew);
    return h + std::max(eh, ch) + getPaddingTop() + getPaddingBottom();
}

// ---- verbs and messages --------------------------------------------------------

bool FXQShellWindow::isBoundCommand(uint32_t id) const {
    // findBinding needs somewhere to write its results; here just the answer whether a binding
    // exists is used.
    FXObject* target = nullptr;
    uint32_t selector = 0;
    return verbs_->findBinding(id, target, selector);
}

int32_t FXQShellWindow::executeVerb(const FXString& text) {
    std::string narrow;
    // Verb names are narrow text, so the wide text becomes UTF-8 before the id is looked up. Menu
    // entries get their ids from the same lookup.
    Processor::String(text.text(), text.length()).toUTF8String(narrow);
    return verbs_->Execute(verbs_->GetVerbId(narrow), std::string());
}

int32_t FXQShellWindow::onCmdIgnore(FXObject*, FXSelector, void*) {
    // Returning 1 marks the message as handled. The link button's command ends here and does not
    // reach a handler of the base window.
    return 1;
}

int32_t FXQShellWindow::onIconListDoubleClicked(FXObject*, FXSelector, void* data) {
    const auto* item = static_cast<const FXQBrowserItem*>(data);
    if (!item) return 1;
    const auto* s = dynamic_cast<const FXQShellBrowserItem*>(item);
    // A shell item can have a context pane of its own; other browser items use the main pane.
    FXMenuPane* pane = s ? getContextPane(s->getShellName()) : mainPane_;
    if (!pane) return 1;
    // The item's default menu command runs, when it is enabled.
    for (FXWindow* c = pane->getFirst(); c; c = c->getNext()) {
        if (!c->isDefault()) continue;
        // The entry's target is asked to update it first, so that the enabled flag tested next
        // reflects the present state and not the one at the last showing.
        if (FXObject* t = c->getTarget())
            t->handleMessage(c, FXSEL(MsgUpdate, c->getSelector()), nullptr);
        // A disabled default entry does not end the search; a later default entry may still run.
        if (!(c->getFlags() & WINFLAG_ENABLED)) continue;
        return verbs_->getCore()->handleMessage(c, FXSEL(MsgCommand, c->getSelector()), nullptr);
    }
    return 1;
}

int32_t FXQShellWindow::onIconListChanged(FXObject*, FXSelector, void* data) {
    // Without a main view there is nothing to show an item's object in.
    if (!data) return 1;
    return 1;
}

int32_t FXQShellWindow::onCmdAbout(FXObject*, FXSelector, void*) {
    onAbout();
    return 1;
}

int32_t FXQShellWindow::onCmdHelpContext(FXObject*, FXSelector, void*) {
    FXQHelpRequest request;
    request.window = this;
    if (qapp_) qapp_->showHelp(&request);
    return 1;
}

int32_t FXQShellWindow::onCmdNothing(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXQShellWindow::onCmdExit(FXObject*, FXSelector, void*) {
    // Leaving by the verb takes the path of a close message, so whatever handles closing also
    // applies here.
    handleMessage(this, FXSEL(MsgClose, 0), nullptr);
    return 1;
}

// Runs the text it is sent as a verb and drops the verb's result, so the message counts as handled
// either way. onCmdExecuteVerb passes the result on to the sender instead.
int32_t FXQShellWindow::onCmdPreview(FXObject*, FXSelector, void* data) {
    if (data) executeVerb(FXString(static_cast<const char16_t*>(data)));
    return 1;
}

int32_t FXQShellWindow::onCmdExecuteVerb(FXObject*, FXSelector, void* data) {
    if (!data) return 1;
    // The data must be zero-ended UTF-16 text, since its length is not sent along.
    return executeVerb(FXString(static_cast<const char16_t*>(data)));
}
