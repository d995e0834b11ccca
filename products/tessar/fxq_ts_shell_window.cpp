#include "products/tessar/fxq_ts_shell_window.h"

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"
#include "products/tessar/fxq_ts_shell_layout.h"
#include "products/tessar/fxq_ts_verbs.h"

namespace {

// The page texts of the description, by page.
constexpr const char* kPageTexts[4] = {"local_tasks", "local_tools", "local_archives",
                                       "local_disk_tools"};
constexpr uint32_t kLayoutValue = 0xfe0000;

// A catalogue message, or the fallback where the catalogue has none.
FXString Message(uint32_t n, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(n);
    return FXString(text && *text ? text : fallback);
}

}  // namespace

const FXMapEntry kTSShellMap[] = {
    FXMAPFUNC(MsgCommand, FXQTSShellWindow::kShowProgress, FXQTSShellWindow, onCmdShowProgress),
    FXMAPFUNC(MsgChore, FXQTSShellWindow::kQuietChore, FXQTSShellWindow, onChoreQuiet),
};

FXIMPLEMENT_ABSTRACT(FXQTSShellWindow, FXQXMLShellWindow, kTSShellMap,
                     sizeof(kTSShellMap) / sizeof(kTSShellMap[0]))

FXQTSShellWindow::FXQTSShellWindow(FXQorvaneApp* app)
    : FXQXMLShellWindow(app, productTitle(), SHELL_ALL_AREAS, 0, 0, 700, 570) {
    for (int32_t i = 0; i < 4; ++i)
        addLayout(kPages[i], new FXQTSShellLayoutCategoryPage(this, kPageTexts[i], kLayoutValue));
    selectLayoutByName(kPages[0]);
    RegisterTessarVerbs(this);
}

FXQTSShellWindow::~FXQTSShellWindow() = default;

void FXQTSShellWindow::create() {
    FXQXMLShellWindow::create();
    selectLayoutByName(kPages[0]);
}

void FXQTSShellWindow::buildMenus() {
    auto description = loadDescription("tessar.xml");
    if (!description) return;
    loadDefaultMenu(description.get(), "menu_default");
    loadMenubar(description.get(), "main_menu");
    loadToolbar(description.get(), "main_toolbar");
    // A page without a task bar of its own gets no entries.
    loadTaskbar(description.get(), currentPageName() + "_taskbar");
}

void FXQTSShellWindow::onAbout() {
    // One About box at a time, whoever asks.
    static bool open = false;
    if (open) return;
    open = true;
    ++abouts_;
    FXQMessageBoxParams about;
    about.owner = this;
    about.style = FXQBoxStyle::Information;
    about.title = Message(3127, u"Qorvane\u00a0Tessarin");
    // The product with its mark and the restore it comes with; the shell
    // title's edition word (none in this build) stays out of the box.
    FXString text = Message(3127, u"Qorvane\u00a0Tessarin");
    text.append(u"\u00ae");
    text.appendString(Message(4144, u" with "));
    text.appendString(Message(3384, u"Qorvane Hardshift"));
    text.append(u"\nVersion 1.0, build 1");
    about.text = text;
    about.buttons = FXQBoxButton::Ok;
    try {
        FXQMessageBox::run(about);
    } catch (...) {
        open = false;
        takeFocusBack();
        throw;
    }
    open = false;
    takeFocusBack();
}

int32_t FXQTSShellWindow::onCmdShowProgress(FXObject*, FXSelector, void*) {
    // The disk-administration application answers its command 2 with its
    // "Operation Progress" dialog; another application leaves it.
    if (FXApp* app = getApp())
        app->handleMessage(this, FXSEL(MsgCommand, 2), reinterpret_cast<void*>(1));
    return 1;
}

void FXQTSShellWindow::takeFocusBack() {
    if (!shown()) return;
    FXApp* app = getApp();
    if (app && !app->getFocusWindow()) setFocus();
}

void FXQTSShellWindow::showPage(const std::string& name, bool record, bool clearForward) {
    if (record) back_.push_back(currentPageName());
    if (clearForward) forward_.clear();
    selectLayoutByName(name);
}

void FXQTSShellWindow::goBack() {
    if (back_.empty()) return;
    const std::string name = back_.back();
    if (name.empty()) return;
    back_.pop_back();
    forward_.push_back(currentPageName());
    showPage(name, false, false);
}

void FXQTSShellWindow::goForward() {
    if (forward_.empty()) return;
    const std::string name = forward_.back();
    if (name.empty()) return;
    forward_.pop_back();
    back_.push_back(currentPageName());
    showPage(name, false, false);
}

FXString FXQTSShellWindow::productTitle() {
    FXString title = Message(3127, u"Qorvane\u00a0Tessarin");
    title.appendString(Message(4016, u"\u00a0"));
    title.appendString(Message(1111, u""));
    title.appendString(Message(4144, u" with "));
    title.appendString(Message(3384, u"Qorvane Hardshift"));
    return title;
}
