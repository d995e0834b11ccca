// The application object: construction and destruction, named resources,
// picture caches, help, the error catch of the event loop and the logon
// prompt.
#include "fox_supp/fxq_app.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "file/control_codes.h"
#include "file/dir.h"
#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_registry.h"
#include "graphics/event_queue.h"
#include "processor/nls/text_services.h"
#include "processor/resources/resources.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_utils.h"
#include "toolkit/fx_window.h"

namespace {

const FXMapEntry kQorvaneMap[] = {
    FXMAPFUNC(MsgTimeout, 4, FXQorvaneApp, onOperationTimer),
    FXMAPFUNC(MsgChore, 8, FXQorvaneApp, onGuiCall),
};

// The program's texts; set once at start by the program.
std::mutex gTextsMutex;
FXString gTitle, gLogonTitle, gLogonFormat;

FXString ProgramTitle() {
    std::lock_guard<std::mutex> hold(gTextsMutex);
    return gTitle;
}

// The head of the chain of applications that answer logon prompts.
std::atomic<FXQorvaneApp*> gLogonHead{nullptr};

// Nesting of logon prompts and the one dialog they share (GUI thread).
int32_t gPromptDepth = 0;
FXQLogonPrompt* gPrompt = nullptr;

bool LogonHandler(rio_dir* folder, const char16_t* user) {
    FXQorvaneApp* app = gLogonHead.load(std::memory_order_acquire);
    if (!app) return false;
    struct Call {
        FXQorvaneApp* app;
        rio_dir* folder;
        const char16_t* user;
    } call{app, folder, user};
    // The prompt is a dialog: it runs on the GUI thread, whichever thread
    // reached the share.
    return app->serialize(
               [](void* p) -> int32_t {
                   auto* c = static_cast<Call*>(p);
                   return c->app->askLogon(c->folder, c->user) ? 1 : 0;
               },
               &call) != 0;
}

// The location text of a folder: its native path, else the name of its own
// entry; empty when it has neither.
FXString LocationOf(i_dir* dir) {
    if (!dir) return FXString();
    if (const char16_t* p = dir->GetNativePath()) return FXString(p);
    std::unique_ptr<i_dir::iterator> own(dir->GetOwnEntry());
    if (own)
        if (const char16_t* n = own->GetName()) return FXString(n);
    return FXString();
}

// Fills "{0}" and "{1}" of the format.
FXString FormatTwo(const FXString& format, const FXString& first, const FXString& second) {
    FXString out;
    const int32_t n = format.length();
    for (int32_t i = 0; i < n; ++i) {
        if (format[i] == u'{' && i + 2 < n && format[i + 2] == u'}' &&
            (format[i + 1] == u'0' || format[i + 1] == u'1')) {
            out += format[i + 1] == u'0' ? first : second;
            i += 2;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Overwrites the units of a text that held a secret before it is dropped.
void Wipe(FXString& text) {
    icu::UnicodeString& u = text.unicode();
    for (int32_t i = 0; i < u.length(); ++i) u.setCharAt(i, u'\0');
    text = FXString();
}

void Wipe(std::u16string& text) {
    volatile char16_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace

FXIMPLEMENT(FXQorvaneApp, FXApp, kQorvaneMap, 2)

FXQJoinSlots& FXQJoins() {
    static FXQJoinSlots slots;
    return slots;
}

struct FXQorvaneApp::Cache {
    std::map<const char*, FXId*> imagesByName;
    std::map<std::u16string, FXId*> imagesByText;
    std::map<const char*, FXId*> iconsByName;
    std::map<std::u16string, FXId*> iconsByText;

    bool holds(FXId* object) const {
        for (auto* m : {&imagesByName, &iconsByName})
            for (auto& [k, v] : *m)
                if (v == object) return true;
        for (auto* m : {&imagesByText, &iconsByText})
            for (auto& [k, v] : *m)
                if (v == object) return true;
        return false;
    }
};

void FXQorvaneApp::setProgramTexts(const FXString& title, const FXString& logonTitle,
                                   const FXString& logonFormat) {
    std::lock_guard<std::mutex> hold(gTextsMutex);
    gTitle = title;
    gLogonTitle = logonTitle;
    gLogonFormat = logonFormat;
}

FXQorvaneApp::FXQorvaneApp(const FXString& appName, const FXString& vendorName)
    : FXApp(appName, vendorName), cache_(std::make_unique<Cache>()) {
    choreMutex_ = &choreLock();
    {
        Processor::ScopedLock hold(choreMutex_);
        openChores() = this;
    }
    progress_ = Processor::MakeRef<FXQorvaneAppProgress>(this);
    guiThread_ = pthread_self();
    registerResource(FXResFont, 8, "helptitlefont");
    registerResource(FXResFont, 9, "helptitle1font");
    registerResource(FXResFont, 10, "helptitle2font");
    registerResource(FXResFont, 11, "helpfigurefont");
    registerResource(FXResFont, 12, "categorytitle");
    registerResource(FXResFont, 13, "grouptitle");
    registerResource(FXResColor, 15, "bannergradient1");
    registerResource(FXResColor, 16, "bannergradient2");
    registerResource(FXResColor, 17, "bannertitle");
    registerResource(FXResColor, 18, "bannertext");
}

FXQorvaneApp::~FXQorvaneApp() {
    // From here on a worker's post or removal leaves this application be.
    {
        Processor::ScopedLock hold(choreMutex_);
        if (openChores() == this) openChores() = nullptr;
    }
    // The network layer must never call into an application that is gone.
    FXQorvaneApp::removeLogonHandler();
    if (messenger_) {
        if (FXQJoins().unbindMessenger) FXQJoins().unbindMessenger(messenger_.Get());
        messenger_ = Processor::AutoRef<Processor::Messenger>();
    }
    progress_->unbind();
    if (operationTimer_) operationTimer_ = removeTimeout(operationTimer_);
    deleteProgressWindow(progressWindow_);
    delete keyboardIndicator_;
    keyboardIndicator_ = nullptr;
    deleteRootWindow();
    for (auto* m : {&cache_->imagesByName, &cache_->iconsByName})
        for (auto& [k, v] : *m) FXApp::releaseResource(v);
    for (auto* m : {&cache_->imagesByText, &cache_->iconsByText})
        for (auto& [k, v] : *m) FXApp::releaseResource(v);
    cache_.reset();
    clearChores();
    {
        Processor::ScopedLock hold(choreMutex_);
        for (ChoreRecord& r : setAsideChores_) delete r.param;
        setAsideChores_.clear();
    }
    while (!busyWorkers_.empty()) {
        busyWorkers_.back().retire();
        busyWorkers_.pop_back();
    }
    while (!idleWorkers_.empty()) {
        idleWorkers_.back().retire();
        idleWorkers_.pop_back();
    }
}

void FXQorvaneApp::init(int& argc, char** argv) {
    FXApp::init(argc, argv);
}

void FXQorvaneApp::create() {
    // Number, size and date texts follow the locale the program settled on
    // during start-up, not the one in force when something first formatted.
    Processor::TextServices::Recreate(nullptr, nullptr);
    FXApp::create();
    const FXQJoinSlots& joins = FXQJoins();
    if (!keyboardIndicator_ && joins.makeKeyboardIndicator && joins.keyboardLayouts &&
        joins.keyboardLayouts() > 1 && getRootWindow()) {
        FXWindow* root = getRootWindow();
        keyboardIndicator_ = joins.makeKeyboardIndicator(root, 0x3014);
        if (FXWindow* k = keyboardIndicator_) {
            // The lower right corner of the screen, at its own size.
            k->create();
            const int32_t w = k->getDefaultWidth();
            const int32_t h = k->getDefaultHeight(w);
            k->position(root->getWidth() - w, root->getHeight() - h, w, h);
            k->show();
        }
    }
    installLogonHandler();
}

void FXQorvaneApp::destroy() {
    removeLogonHandler();
    if (progressWindow_.window) {
        if (operationTimer_) operationTimer_ = removeTimeout(operationTimer_);
        endModalLoop(progressWindow_.window, true, false);
        deleteProgressWindow(progressWindow_);
    }
    FXApp::destroy();
    Processor::TextServices::Release();
}

int32_t FXQorvaneApp::run() {
    running_ = true;
    return FXApp::run();
}

void FXQorvaneApp::exit(int32_t code) {
    exiting_ = true;
    FXApp::exit(code);
}

bool FXQorvaneApp::runOneEvent() {
    try {
        return FXApp::runOneEvent();
    } catch (const Common::Error& error) {
        // After exit started, errors end their event quietly.
        if (exiting_) return true;
        const FXQJoinSlots& joins = FXQJoins();
        bool stay = true;
        if (joins.presentError) {
            stay = joins.presentError(this, getActiveWindow(true), error);
        } else {
            icu::UnicodeString text;
            error.Describe(text);
            std::string narrow;
            text.toUTF8String(narrow);
            std::fprintf(stderr, "Error 0x%x: %s\n", unsigned(error.Code()), narrow.c_str());
        }
        if (!stay) exit(0);
        return true;
    }
}

void FXQorvaneApp::dispatchEvent(GrEvent* event) {
    if (event && event->type == GrEventType::LayoutChanged) {
        // The data is the new layout's name (UTF-16, NUL-terminated).
        if (keyboardIndicator_)
            keyboardIndicator_->handleMessage(this, FXSEL(MsgKeyboardChanged, 0),
                                              const_cast<void*>(event->data));
        return;
    }
    FXApp::dispatchEvent(event);
}

FXRegistry* FXQorvaneApp::createRegistry() {
    return new FXQRegistry(getAppName(), getVendorName());
}

FXId* FXQorvaneApp::createImage(const FXString& name, uint32_t options, int32_t cache,
                                void* extra) {
    if (options == 0) options = 24;
    if (!cache) return FXApp::createImage(name, options, cache, extra);
    const std::u16string key(name.text(), size_t(name.length()));
    auto it = cache_->imagesByText.find(key);
    if (it != cache_->imagesByText.end()) return it->second;
    std::vector<uint8_t> bytes;
    if (!Processor::ReadResource(FXCharBuffer(name).c_str(), bytes)) return nullptr;
    FXId* made = new FXPNGImage(this, bytes.data(), bytes.size(), options, 1, 1);
    cache_->imagesByText[key] = made;
    return made;
}

FXId* FXQorvaneApp::createIcon(const FXString& name, uint32_t options, uint32_t transparent,
                               int32_t cache, void* extra) {
    if (options == 0) options = 528;
    if (!cache) return FXApp::createIcon(name, options, transparent, cache, extra);
    const std::u16string key(name.text(), size_t(name.length()));
    auto it = cache_->iconsByText.find(key);
    if (it != cache_->iconsByText.end()) return it->second;
    std::vector<uint8_t> bytes;
    if (!Processor::ReadResource(FXCharBuffer(name).c_str(), bytes)) return nullptr;
    FXId* made =
        new FXPNGIcon(this, bytes.data(), bytes.size(), FXColor(transparent), options, 1, 1);
    cache_->iconsByText[key] = made;
    return made;
}

FXId* FXQorvaneApp::getImage(FXQStaticName name, uint32_t options) {
    auto it = cache_->imagesByName.find(name.text);
    if (it != cache_->imagesByName.end()) return it->second;
    FXId* made = FXApp::createImage(FXString::fromNarrow(name.text, nullptr),
                                    options ? options : 24, 0, nullptr);
    cache_->imagesByName[name.text] = made;
    return made;
}

FXId* FXQorvaneApp::getIcon(FXQStaticName name, uint32_t options, uint32_t transparent) {
    auto it = cache_->iconsByName.find(name.text);
    if (it != cache_->iconsByName.end()) return it->second;
    FXId* made = FXApp::createIcon(FXString::fromNarrow(name.text, nullptr),
                                   options ? options : 528, transparent, 0, nullptr);
    cache_->iconsByName[name.text] = made;
    return made;
}

void FXQorvaneApp::releaseResource(FXId* object) {
    // Cached pictures live until the application goes; others belong to
    // whoever made them, and go now.
    if (!object || cache_->holds(object)) return;
    FXApp::releaseResource(object);
}

bool FXQorvaneApp::queryFeature() {
    return !helpTopic_.empty() && helpHandler_ != nullptr;
}

void FXQorvaneApp::setHelpHandler(const FXString& topic, bool (*handler)(FXQHelpRequest*)) {
    helpTopic_ = topic;
    helpHandler_ = handler;
}

bool FXQorvaneApp::showHelp(void* data) {
    if (!data) return false;
    // The toolkit's shell sends its own, shorter record: it asks for the
    // current topic of its shell.
    auto* base = static_cast<FXHelpRequest*>(data);
    FXQHelpRequest translated;
    FXQHelpRequest* request = static_cast<FXQHelpRequest*>(base);
    if (base->kind != FXQHelpRequest::kKind) {
        translated.window = base->shell;
        translated.x = int16_t(base->x);
        translated.y = int16_t(base->y);
        request = &translated;
    }
    if (request->flags & 0x2) {
        const FXQJoinSlots& joins = FXQJoins();
        if (!joins.makeHelpPopup) return false;
        FXWindow* popup = joins.makeHelpPopup(
            request->window,
            FXString::fromNarrow(request->charText ? request->charText : "", nullptr), request->x,
            request->y);
        if (!popup) return false;
        const int32_t code = runModalFor(popup);
        const FXWindowOps& ops = FXDesktop().windows;
        if (ops.destroy) ops.destroy(popup);
        delete popup;
        return code == 0;
    }
    if (!helpHandler_) return false;
    if (request->text.empty() && !request->charText) request->text = helpTopic_;
    return helpHandler_(request);
}

bool FXQorvaneApp::getDefaultColor(uint32_t index, FXColor& out) {
    switch (index) {
        case 15:
            out = 0xffcc6633u;
            return true;
        case 16:
            out = 0xffa05028u;
            return true;
        case 17:
            out = 0xfffffafau;
            return true;
        case 18:
            out = 0xfffff0f0u;
            return true;
        default:
            return FXApp::getDefaultColor(index, out);
    }
}

bool FXQorvaneApp::getDefaultFontDesc(uint32_t kind, FXFontSpec& out) {
    auto descOf = [this](uint32_t k) {
        FXFontSpec d;
        if (FXFont* f = getFont(k)) f->getFontDesc(d);
        return d;
    };
    auto heavier = [](int32_t w) { return w + 300 > 900 ? 900 : w + 300; };
    switch (kind) {
        case 8:
            out = descOf(0);
            out.size *= 2;
            out.weight = heavier(out.weight);
            out.hints |= 0x2800;
            return true;
        case 9:
        case 12:
            out = descOf(0);
            out.size = int32_t(uint32_t(out.size) * 3u / 2u);
            out.weight = heavier(out.weight);
            out.hints |= 0x2800;
            return true;
        case 10:
        case 13:
            out = descOf(1);
            out.size = out.size * 5 / 4;
            out.hints |= 0x2800;
            return true;
        case 11:
            out = descOf(0);
            out.size = out.size * 5 / 4;
            out.hints |= 0x2801;
            return true;
        default:
            return FXApp::getDefaultFontDesc(kind, out);
    }
}

FXColor FXQorvaneApp::getBannerColor() {
    return getColor(15).color();
}

bool FXQorvaneApp::isGuiThread() const {
    return pthread_equal(pthread_self(), guiThread_) != 0;
}

void FXQorvaneApp::wakeEventLoop() {
    if (isDisplayOpen()) GrEventQueue::wakeUp();
}

Processor::AutoRef<Processor::Progress> FXQorvaneApp::getProgress() {
    return Processor::AutoRef<Processor::Progress>(progress_.Get());
}

Processor::AutoRef<Processor::Messenger> FXQorvaneApp::getMessenger() {
    if (!messenger_ && FXQJoins().makeMessenger) messenger_ = FXQJoins().makeMessenger(this);
    return messenger_;
}

uint32_t FXQorvaneApp::showMessage(const Processor::DaTextRecord& message) {
    Processor::AutoRef<Processor::Messenger> m = getMessenger();
    return m->Show(message);
}

// --- logon prompts ---

void FXQorvaneApp::installLogonHandler() {
    // Once: a second create must not chain the application to itself.
    if (gLogonHead.load(std::memory_order_acquire) == this) return;
    prevApp_ = gLogonHead.exchange(this, std::memory_order_acq_rel);
    prevLogonHandler_ = reinterpret_cast<uintptr_t>(SetShareAccessHandler(&LogonHandler, true));
}

void FXQorvaneApp::removeLogonHandler() {
    if (gLogonHead.load(std::memory_order_acquire) != this) return;
    SetShareAccessHandler(reinterpret_cast<ShareAccessHandler>(prevLogonHandler_), true);
    gLogonHead.store(prevApp_, std::memory_order_release);
    prevApp_ = nullptr;
    prevLogonHandler_ = 0;
}

bool FXQorvaneApp::askLogon(rio_dir* folder, const char16_t* user) {
    // Every way out lowers the nesting; the outermost resumes the queues and
    // drops the shared dialog.
    if (gPromptDepth == 0) suspendTimers();
    gPromptDepth += 1;
    struct Leave {
        FXQorvaneApp* app;
        ~Leave() {
            gPromptDepth -= 1;
            if (gPromptDepth == 0) {
                if (gPrompt) gPrompt->clearPassword();
                delete gPrompt;
                gPrompt = nullptr;
                app->resumeTimers();
            }
        }
    } leave{this};

    if (!folder) return false;
    const FXString location = LocationOf(folder);
    std::unique_ptr<i_dir> parent(folder->OpenDirectory(u".."));
    const FXString parentLocation = LocationOf(parent.get());
    if (location.empty() || !parent || parentLocation.empty()) return false;

    FXString title, format;
    {
        std::lock_guard<std::mutex> hold(gTextsMutex);
        title = gLogonTitle;
        format = gLogonFormat;
    }
    const FXString prompt =
        FormatTwo(format, location, location == parentLocation ? FXString() : parentLocation);
    if (!gPrompt) {
        if (!FXQJoins().makeLogonPrompt) return false;
        gPrompt =
            FXQJoins().makeLogonPrompt(this, getActiveWindow(true), title, prompt, 0x10320000);
        if (!gPrompt) return false;
    }
    // A nested prompt finds the dialog shown and leaves what it shows alone.
    if (gPrompt->isShown()) return false;
    gPrompt->setUser(FXString(user ? user : u""));
    if (!gPrompt->execute(4)) {
        gPrompt->clearPassword();
        return false;
    }
    FXString enteredUser = gPrompt->getUser();
    FXString enteredPassword = gPrompt->getPassword();
    gPrompt->clearPassword();
    std::u16string u(enteredUser.text(), size_t(enteredUser.length()));
    std::u16string p(enteredPassword.text(), size_t(enteredPassword.length()));
    Wipe(enteredPassword);
    ShareCredentialsMessage credentials;
    credentials.user = u.c_str();
    credentials.password = p.c_str();
    try {
        folder->Control(&credentials);
    } catch (...) {
        Wipe(p);
        throw;
    }
    Wipe(p);
    credentials.password = nullptr;
    return true;
}

// --- the progress object ---

bool FXQorvaneAppProgress::SetProgress(const Processor::SimpleProgress& progress) {
    FXQorvaneApp* app = app_.load(std::memory_order_acquire);
    if (!app) return false;
    FXQStatus status;
    status.flags = progress.flags;
    status.percentage = progress.percentage;
    status.first = progress.first;
    status.second = progress.second;
    return app->setStatus(status);
}

FXObject* FXQorvaneApp::objectOfWindow(FXWindow* window) const {
    const FXWindowOps& ops = FXDesktop().windows;
    if (!window) return nullptr;
    return ops.object ? ops.object(window) : nullptr;
}

void FXQorvaneApp::Worker::retire() noexcept {
    if (listener) listener->Stop();
    thread.reset();
    listener.Drop();
}

FXQProgressWindow FXQorvaneApp::createSplashWindow() {
    const FXQJoinSlots& joins = FXQJoins();
    std::vector<uint8_t> bytes;
    if (joins.makeSplashWindow && Processor::ReadResource("splash.png", bytes)) {
        auto* picture = new FXPNGImage(this, bytes.data(), bytes.size(), 24, 1, 1);
        bytes.clear();
        FXQProgressWindow made =
            joins.makeSplashWindow(this, getActiveWindow(true), ProgramTitle(), picture, 0x1000000);
        if (made.window) return made;
        delete picture;
    }
    return createProgressWindow();
}

FXQProgressWindow FXQorvaneApp::createProgressWindow() {
    const FXQJoinSlots& joins = FXQJoins();
    if (!joins.makeProgressWindow) return FXQProgressWindow{};
    return joins.makeProgressWindow(this, getActiveWindow(true), ProgramTitle(), 0x20220000, 0, 0,
                                    250, 0);
}
