// The main window of every GUI program that shows a shell: a top area
// (menu bar row and tool bar panel), an explorer column on the left (task
// groups and a details preview), a content frame with the category view of
// the shell's items, and a status bar. The window does not make these
// panels itself: it asks its layout (fxq_shell_layout.h) for each of them,
// names them after the layout ("<layout name><panel key>") so that each
// layout keeps its own window settings for each panel, and builds them
// again when another layout is selected.
//
// Every menu entry, tool bar button and task command names a verb of the
// window's verb processor (fxq_verbs.h); the window binds its own verbs
// (panel toggles through the panel members, so that they follow rebuilt
// panels; about, help, exit and the web links to its own message ids).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_verbs.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_main_window.h"

class FXIcon;
class FXMenuCommand;
class FXMenuPane;
class FXQExplorerBar;
class FXQGroupBox;
class FXQIconList;
class FXQShellBrowser;
class FXQShellCategoryGroup;
class FXQShellCategoryView;
class FXQShellLayout;
class FXQorvaneApp;
struct FXQXMLItem;

// One registered shell item: its verb name, its id and named texts.
struct FXQShellItem {
    std::string name;
    uint32_t id = 0;
    std::map<std::string, FXString> attributes;

    FXString get(const std::string& key) const {
        auto it = attributes.find(key);
        return it == attributes.end() ? FXString() : it->second;
    }
    void set(const std::string& key, const FXString& value) { attributes[key] = value; }
};

// Window options beside the main window's: which areas are built.
constexpr uint32_t SHELL_ICON_VIEW = 0x08000000;
constexpr uint32_t SHELL_TOP_AREA = 0x10000000;
constexpr uint32_t SHELL_EXPLORER_FRAME = 0x20000000;
constexpr uint32_t SHELL_CONTENT_FRAME = 0x40000000;
constexpr uint32_t SHELL_BOTTOM_AREA = 0x80000000;
constexpr uint32_t SHELL_ALL_AREAS = 0xF8000000;

// Refresh bits of FXQShellWindow::refreshShell: the items are filled again
// from the shell's records (a wizard may have changed what they show).
constexpr uint32_t SHELL_REFRESH_ITEMS = 0x20000;
constexpr uint32_t SHELL_REFRESH_ALL = 0xFFFFFFFF;

class FXQShellWindow : public FXMainWindow {
    FXDECLARE(FXQShellWindow)
public:
    enum : uint32_t {
        ID_LINK_BUTTON = 67,
        ID_ICONLIST = 20070,
        ID_ABOUT = 20072,
        ID_HELP_CONTEXT = 20073,
        ID_WEB_SUPPORT = 20074,
        ID_WEB_PRODUCT = 20075,
        ID_USER_MANUAL = 20076,
        ID_EXIT = 20077,
        ID_PREVIEW = 20078,
        ID_EXECUTE_VERB = 20080,
    };
    // The settings entry that names the layout in force.
    static constexpr const char16_t* kLayoutEntry = u"LAYOUTMODE";

    FXQShellWindow(FXQorvaneApp* app, const FXString& title, FXIcon* icon, FXIcon* miniIcon,
                   uint32_t options, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                   int32_t height = 0, int32_t paddingLeft = 0, int32_t paddingRight = 0,
                   int32_t paddingTop = 0, int32_t paddingBottom = 0, int32_t spacingX = 0,
                   int32_t spacingY = 0);
    ~FXQShellWindow() override;

    void create() override;
    void destroy() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override { return getHeightForWidth(width); }
    int32_t getHeightForWidth(int32_t width) override;
    void show() override { FXMainWindow::show(4); }
    using FXMainWindow::show;
    bool saveSettings() override;
    bool loadSettings() override;

    // The moment the GUI reads the verb states again: every window of the
    // shell and of its menu panes is refreshed, so those kept out of the
    // idle update pass (task commands, tool bar buttons) ask their verbs
    // now. Subclasses add what the bits ask for (SHELL_REFRESH_ITEMS).
    virtual void refreshShell(uint32_t flags);
    // The main view, made by createView on first use; none in the base.
    FXObject* getMainView();

    // --- what subclasses replace ---
    virtual void attachIconView();
    virtual void buildPanels();
    virtual FXObject* createView() { return nullptr; }
    virtual FXWindow* createIconView();
    virtual void buildMenus() {}
    virtual void onAbout() {}
    virtual FXString getItemHelp(const FXQShellItem* item);
    virtual FXString getItemDescription(const FXQShellItem* item);
    virtual FXString getItemTitle(const FXQShellItem* item);
    virtual FXIcon* getItemIcon(const FXQShellItem* item, uint32_t size);
    virtual FXIcon* getItemOverlay(const FXQShellItem* item, uint32_t size);
    virtual FXQShellItem* newItem(const std::string& verb, uint32_t id);
    virtual FXWindow* getStatusBar() { return statusBar_; }
    virtual FXWindow* createTopArea();
    virtual FXWindow* createMainArea();
    virtual FXWindow* createBottomArea();
    virtual FXWindow* createExplorerFrame();
    virtual FXWindow* createContentFrame();
    // A menu container of the UI description: "uxml:toolbar" adds the tool
    // bar entries to the window's pop-up pane, "iconview" makes that pane
    // the icon view's menu.
    FXWindow* createMenuContainer(FXWindow* window, const std::string& elementName);
    virtual FXWindow* createMenuContainer(FXWindow* window, int32_t kind);

    // --- panels ---
    FXWindow* createMenubarPanel();
    FXWindow* createToolbarPanel();
    FXMenuPane* createMenubar(const FXString& title);
    FXWindow* createToolbar(const FXString& title, const std::string& name);
    FXQExplorerBar* createExplorerBar();
    FXQGroupBox* createTaskbarGroup(const FXString& title, const std::string& name);
    FXWindow* createPreviewPanel(bool noPreview);
    FXQShellCategoryGroup* addIconGroup(const std::string& name, const FXString& title,
                                        uint32_t flags);
    FXWindow* getMenubar() const { return menubar_; }
    FXWindow* getMenubarPanel() const { return menubarPanel_; }
    FXWindow* getToolbarPanel() const { return toolbarPanel_; }
    FXQExplorerBar* getExplorerBar() const { return explorerBar_; }
    FXQIconList* getIconView() const { return iconView_; }
    FXWindow* getPreviewGroup() const { return previewGroup_; }
    FXWindow* getTopArea() const { return topArea_; }
    FXWindow* getBottomArea() const { return bottomArea_; }
    FXWindow* getExplorerFrame() const { return explorerFrame_; }
    FXWindow* getContentFrame() const { return contentFrame_; }
    FXQGroupBox* getTaskbarGroup(const std::string& name) const;

    // --- menus ---
    FXMenuPane* newPane(FXWindow* owner);
    FXMenuPane* resetMainPane();
    FXMenuPane* resetContextPane(const std::string& verb);
    FXMenuPane* getMainPane() const { return mainPane_; }
    // The pane of an item's verb, else the main pane.
    FXMenuPane* getContextPane(const std::string& verb) const;
    FXWindow* createMenuCommand(FXWindow* parent, const FXQXMLItem& item);
    FXMenuPane* createMenuCascade(FXWindow* parent, const FXQXMLItem& item);
    FXWindow* createExplorerCommand(FXWindow* parent, const FXQXMLItem& item);
    FXWindow* createToolbarButton(FXWindow* parent, const FXQXMLItem& item);
    FXMenuPane* getIconViewMenu() const { return iconViewMenu_; }
    FXMenuPane* getToolbarMenu() const { return toolbarMenu_; }
    // The pop-up pane of a title or cascade, or the window as a pane.
    static FXMenuPane* popupPaneOf(FXWindow* window);

    // --- items ---
    FXQShellItem* registerItem(FXQShellItem* item);
    void removeItem(FXQShellItem* item);
    FXQShellItem* findItem(const std::string& name, uint32_t id) const;
    FXQShellItem* findItemFor(const FXQBrowserItem* item) const;
    uint32_t nextItemId() { return ++highestItemId_; }
    // Places an item in a category group of the view (made when missing).
    FXQShellItem* addCategoryItem(const std::string& group, FXQShellItem* item);
    // Stores an item text. Text from outside the UI description goes into
    // the mark-up of the preview protected, so that it never becomes a link.
    static void setItemText(FXQShellItem* item, const std::string& key, const FXString& text,
                            bool fromDescription);
    void setItemObject(FXQShellItem* item, Processor::RefObject* object);
    Processor::RefObject* getItemObject(const FXQShellItem* item) const;
    bool hasItemObject(const FXQShellItem* item) const { return getItemObject(item) != nullptr; }
    // Every item that holds an object, in registration order.
    void forEachItemObject(
        const std::function<void(FXQShellItem* item, Processor::RefObject* object)>& visit) const;
    const std::list<std::unique_ptr<FXQShellItem>>& items() const { return items_; }

    // --- resources ---
    FXIcon* getIcon(const FXString& name);
    FXIcon* getIcon(const std::string& name);
    // A font of the window's cache; descriptions that differ only after the
    // end of the face name are the same font.
    FXFont* getFont(const FXFontSpec& description);
    // The application's normal font described, the start of getFont's
    // descriptions.
    void getDefaultFontDescription(FXFontSpec& out);

    // --- layouts ---
    int32_t addLayout(const std::string& name, FXQShellLayout* layout);
    void setLayout(const std::string& name, FXQShellLayout* layout);
    void selectLayout(int32_t index);
    void selectLayoutByName(const std::string& name);
    int32_t currentLayoutIndex() const;
    std::string currentLayoutName() const;
    FXQShellLayout* getLayout() const { return layout_; }
    size_t layoutCount() const { return layouts_.size(); }

    // --- verbs ---
    FXQVerbProcessor* getVerbProcessor() const { return verbs_.Get(); }
    bool isBoundCommand(uint32_t id) const;
    int32_t executeVerb(const FXString& text);
    FXQShellBrowser* getDocument() const { return document_; }
    FXQorvaneApp* getQApp() const { return qapp_; }
    uint32_t getShellOptions() const { return shellOptions_; }

    int32_t onCmdIgnore(FXObject*, FXSelector, void*);
    int32_t onIconListDoubleClicked(FXObject*, FXSelector, void* data);
    int32_t onIconListChanged(FXObject*, FXSelector, void* data);
    int32_t onCmdAbout(FXObject*, FXSelector, void*);
    int32_t onCmdHelpContext(FXObject*, FXSelector, void*);
    int32_t onCmdNothing(FXObject*, FXSelector, void*);
    int32_t onCmdExit(FXObject*, FXSelector, void*);
    int32_t onCmdPreview(FXObject*, FXSelector, void* data);
    int32_t onCmdExecuteVerb(FXObject*, FXSelector, void* data);

protected:
    FXQShellWindow() = default;

    // Gives a made panel its window text: the layout name and the key.
    void namePanel(FXWindow* panel, const char* key);
    // Fills the icon view menu with the icon view's own entries.
    void fillIconViewMenu();

private:
    void tearDownPanels();

    FXQorvaneApp* qapp_ = nullptr;
    uint32_t shellOptions_ = 0;
    FXWindow* topArea_ = nullptr;
    FXWindow* mainArea_ = nullptr;
    FXWindow* bottomArea_ = nullptr;
    FXWindow* explorerFrame_ = nullptr;
    FXWindow* contentFrame_ = nullptr;
    FXWindow* statusBar_ = nullptr;
    FXWindow* menubarPanel_ = nullptr;
    FXWindow* menubar_ = nullptr;
    FXWindow* toolbarPanel_ = nullptr;
    FXQExplorerBar* explorerBar_ = nullptr;
    FXQIconList* iconView_ = nullptr;
    FXMenuPane* toolbarMenu_ = nullptr;
    FXMenuPane* iconViewMenu_ = nullptr;
    FXWindow* previewGroup_ = nullptr;
    FXQShellBrowser* document_ = nullptr;
    FXQBrowserRef documentRef_;
    std::vector<int32_t> viewModes_;
    FXMenuPane* mainPane_ = nullptr;
    std::map<uint32_t, FXMenuPane*> contextPanes_;
    std::list<std::unique_ptr<FXQShellItem>> items_;
    std::map<std::u16string, FXIcon*> icons_;
    std::vector<std::pair<FXFontSpec, FXFont*>> fonts_;
    std::map<std::string, FXQGroupBox*> taskbarGroups_;
    std::map<std::string, FXString> groupTitles_;
    std::map<const FXQShellItem*, Processor::RefObject*> itemObjects_;
    std::vector<FXString> panelNames_;
    uint32_t highestItemId_ = 0;
    std::vector<FXMenuPane*> attachedPanes_;
    FXObject* mainView_ = nullptr;
    bool mainViewMade_ = false;
    FXQShellLayout* layout_ = nullptr;
    std::string layoutName_;
    std::map<std::string, FXQShellLayout*> layouts_;
    Processor::RefPtr<FXQVerbProcessor> verbs_;
    FXObject* statusBarSlot_ = nullptr;
    FXObject* explorerBarSlot_ = nullptr;
};
