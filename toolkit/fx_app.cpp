// The application object: construction, options, settings, resources,
// the display and its modes, the wait cursor. The loop is fx_app_loop.cpp.
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "graphics/console_keyboard.h"
#include "graphics/font_ft.h"
#include "graphics/font_registry.h"
#include "graphics/window.h"
#include "processor/plain_thread.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_hooks.h"
#include "toolkit/fx_screen_port.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_theme.h"
#include "toolkit/fx_visual.h"

namespace {

// Set by the core's constructor and cleared by its destructor. The screen port calls back a plain
// function, which reaches the application through this pointer.
FXApp* gApp = nullptr;
// The registry section shared by the numeric settings and the colour, integer and font resources.
const char16_t kSection[] = u"SETTINGS";

FXString Key(const char* text) {
    return FXString::fromNarrow(text, "UTF-8");
}

void CloseScreenHook() {
    FXScreenPort::current().close();
}

// The key of a hot-key letter, from the layouts of the keyboard the screen
// opened; 0 while none is open.
uint32_t KeyboardKeyForChar(char16_t unit) {
    GrLinuxKeyboard* keyboard = GrLinuxKeyboard::instance();
    return keyboard ? keyboard->keysymForChar(unit) : 0;
}

// An event that comes while no application exists is dropped.
void EventCallback(GrEvent* event) {
    if (gApp) gApp->dispatchEvent(event);
}

// The drag-type names of the process.
struct DragTypes {
    FXString names[128];
    // Slot 0 gets no name here and slot 1 is the string type, so the first newly registered name
    // gets number 2.
    uint32_t count = 2;
    DragTypes() { names[1] = FXString(u"*** STRING ***"); }
};
// Made at first use and not deleted, so the numbers handed out hold for the life of the process,
// even across two applications made one after the other.
DragTypes& Drags() {
    static DragTypes* t = new DragTypes;
    return *t;
}

// Ends the process, so the option loop in init needs no way back from a bad argument.
[[noreturn]] void OptionError(const char* text) {
    std::fputs(text, stderr);
    std::exit(1);
}

[[noreturn]] void FontOptionError() {
    static const char* const kLines[] = {
        "Error: invalid argument for -fn",
        "  Syntax: -fn face [size] [weight] [slant] [encoding] [setwidth] [flags].",
        "  Where:",
        "     face   - font face name (\"Helvetica\" for example)",
        "     weight:",
        "         0 - Don't care,",
        "       100 - thin",
        "       200 - extra light",
        "       300 - light",
        "       400 - normal",
        "       500 - regular",
        "       600 - medium",
        "       700 - demibold",
        "       800 - bold",
        "       900 - havy",
        "     slant:",
        "       0 - Don't care,",
        "       1 - regular,",
        "       2 - italic,",
        "       3 - oblique,",
        "       4 - reverse italic,",
        "       5 - reverse oblique.",
        "     encoding:",
        "       0    - Default",
        "       1-16 - ISO-8859-1 .. ISO-8859-16",
        "       17   - KIO8",
        "       18   - KIO8-R",
        "       19   - KIO8-U",
        "       20   - KIO8-Unified",
        "       21   - Unicode",
        "     setwidth:",
        "        0 - Don't care about set width",
        "       10 - Ultra condensed printing",
        "       20 - Extra condensed",
        "       30 - Condensed",
        "       40 - Semi-condensed",
        "       50 - Normal printing",
        "       60 - Semi expanded",
        "       70 - Expanded",
        "       90 - Ultra expanded",
        "     flags:",
        "        0 - Don't care",
    };
    for (const char* line : kLines) {
        std::fputs(line, stderr);
        std::fputc('\n', stderr);
    }
    std::exit(1);
}

// The theme index of an application default colour; -1 when the theme has none.
int32_t ThemeColourOf(uint32_t index) {
    // Background and foreground numbers differ between the two lists: application colour 6 asks
    // the theme for 4, and 8 asks for 6. Index 4 has no theme colour, and from 9 on the built-in
    // values of getDefaultColor are used.
    static const int32_t kMap[] = {0, 1, 2, 3, -1, 5, 4, 7, 6};
    return index < 9 ? kMap[index] : -1;
}

}  // namespace

// Joins each registry key to its field in the core; the last member tells init whether to read the
// entry as a signed number. The fields are all uint32_t, so signed values are kept there by their
// bit pattern. The keys must match those given to FX_SETTING below.
const FXAppCore::Setting FXAppCore::kSettings[12] = {
    {"typingspeed", &FXAppCore::typingSpeed, false},
    {"clickspeed", &FXAppCore::clickSpeed, false},
    {"scrollspeed", &FXAppCore::scrollSpeed, false},
    {"scrolldelay", &FXAppCore::scrollDelay, false},
    {"blinkspeed", &FXAppCore::blinkSpeed, false},
    {"animspeed", &FXAppCore::animSpeed, false},
    {"menupause", &FXAppCore::menuPause, false},
    {"tippause", &FXAppCore::tipPause, false},
    {"tiptime", &FXAppCore::tipTime, false},
    {"dragdelta", &FXAppCore::dragDelta, true},
    {"wheellines", &FXAppCore::wheelLines, true},
    {"maxcolors", &FXAppCore::maxColors, false},
};

namespace {
const FXMapEntry kAppMap[] = {
    FXMAPFUNC(MsgCommand, 0, FXApp, onCmdQuit),
    FXMAPFUNC(MsgCommand, 1, FXApp, onCmdNothing),
};
const FXMapEntry kCoreMap[] = {
    FXMAPFUNC(MsgSignal, 0, FXAppCore, onSignalModeChange),
};
}  // namespace

// The counts 2 and 1 are written by hand and must follow the number of entries in kAppMap and
// kCoreMap.
FXIMPLEMENT(FXApp, FXObject, kAppMap, 2)
FXIMPLEMENT_ABSTRACT(FXAppCore, FXObject, kCoreMap, 1)

// --- construction ---

FXAppCore::FXAppCore(FXApp* a) : app(a) {
    // The application reaches its state through the core from here on.
    app->core_ = this;
    gApp = a;
    secondVisual = new FXVisual(app, 1, 32);
    defaultVisual = new FXVisual(app, 0, 32);
    FXDesktopParts& parts = FXDesktop();
    if (parts.makeCursors) parts.makeCursors(app, waitCursor, cursors);
    // makeTheme reads mode.depth, so the mode has to be set before it runs.
    mode = FXVideoMode{};
    animSpeed = 1;
    makeTheme();
    // The names given here are also the registry keys in readResources and saveResources, so
    // renaming one loses the value a user has saved. Registering makes no font and computes no
    // colour; that waits for the first getFont, getColor or reset.
    app->registerResource(FXResFont, 0, "normalfont");
    app->registerResource(FXResFont, 1, "boldfont");
    app->registerResource(FXResFont, 2, "italic");
    app->registerResource(FXResFont, 3, "menufont");
    app->registerResource(FXResFont, 4, "menuboldfont");
    app->registerResource(FXResColor, 1, "bordercolor");
    app->registerResource(FXResColor, 0, "basecolor");
    app->registerResource(FXResColor, 2, "hilitecolor");
    app->registerResource(FXResColor, 3, "shadowcolor");
    app->registerResource(FXResColor, 5, "backcolor");
    app->registerResource(FXResColor, 6, "forecolor");
    app->registerResource(FXResColor, 8, "selforecolor");
    app->registerResource(FXResColor, 7, "selbackcolor");
    app->registerResource(FXResColor, 10, "tipforecolor");
    app->registerResource(FXResColor, 9, "tipbackcolor");
    app->registerResource(FXResColor, 11, "grayedtex");
    // Until setMainWindow is called the root window also stands as the main window.
    if (parts.makeRootWindow) rootWindow = parts.makeRootWindow(app, defaultVisual);
    mainWindow = rootWindow;
}

FXAppCore::~FXAppCore() {
    // Nothing is saved here: FXApp::destroy has to run earlier for that. With the pointer null,
    // saveResources and the setters skip the registry.
    delete registry;
    registry = nullptr;
    // The root window was made with the default visual, so it goes before the visuals do.
    if (rootWindow && FXDesktop().deleteRootWindow) FXDesktop().deleteRootWindow(rootWindow);
    rootWindow = mainWindow = nullptr;
    delete secondVisual;
    delete defaultVisual;
    secondVisual = defaultVisual = nullptr;
    std::vector<FXFont*> loaded;
    // The list is emptied first, so the loop holds even if a font's destructor touches
    // loadedFonts.
    loaded.swap(loadedFonts);
    for (FXFont* f : loaded) delete f;
    for (auto& [key, r] : resources) {
        delete r.font;
        // The colour reference shares the cell, so it lets go before the cell is deleted.
        r.colour = FXColorRef();
        delete r.cell;
    }
    resources.clear();
    // The core owns whatever cursor setWaitCursor stored last, and likewise the cursors in the
    // default slots.
    delete waitCursor;
    waitCursor = nullptr;
    for (FXId*& c : cursors) {
        delete c;
        c = nullptr;
    }
    for (int32_t s = 1; s < 64; ++s)
        if (signals && signals[s].installed) app->removeSignal(s);
    delete[] signals;
    // With the array gone, closeDisplay below skips its own check of signal 28.
    signals = nullptr;
    freeTimers(timers);
    freeTimers(suspendedTimers);
    freeTimers(freeTimerList);
    freeChores(chores);
    freeChores(suspendedChores);
    freeChores(freeChoreList);
    timers = suspendedTimers = freeTimerList = nullptr;
    chores = choresTail = suspendedChores = freeChoreList = nullptr;
    while (screenEvents) {
        FXScreenEvent* next = screenEvents->next;
        delete screenEvents;
        screenEvents = next;
    }
    for (Modal* m : modal) delete m;
    modal.clear();
    // The screen is closed after the windows, fonts and cursors that were created on it are gone.
    app->closeDisplay();
    delete wordBreaker;
    delete lineBreaker;
    delete charBreaker;
    delete collator;
    destroyTheme();
    // From here on EventCallback drops events and another application may be constructed.
    if (gApp == app) gApp = nullptr;
}

FXApp::FXApp(const FXString& appName, const FXString& vendorName) {
    // A second application would take over gApp, and with it the events of the first.
    if (gApp) fxfatalerror("Warning: Trying to construct multiple application objects.\n");
    // The core's constructor has already stored itself in core_, because it calls registerResource
    // and other methods that use it. The assignment here repeats the same pointer.
    core_ = new FXAppCore(this);
    core_->appName = appName;
    core_->vendorName = vendorName;
}

FXApp::~FXApp() {
    // core_ keeps its value while the destructor runs, as that calls removeSignal and
    // closeDisplay, which go through it.
    delete core_;
    core_ = nullptr;
}

FXApp* FXApp::instance() {
    return gApp;
}

int32_t FXApp::onCmdQuit(FXObject*, FXSelector, void*) {
    // This is the member exit, which ends the modal loops and returns, not the one of the C
    // library; so the answer below is reached.
    exit(0);
    return 1;
}

// Answers 1 so that the command counts as handled although nothing is done.
int32_t FXApp::onCmdNothing(FXObject*, FXSelector, void*) {
    return 1;
}

// --- the theme ---

void FXAppCore::destroyTheme() {
    if (!theme) return;
    theme->destroy();
    delete theme;
    theme = nullptr;
}

// Builds the theme anew for the chosen theme and the colour depth of the mode, at construction and
// in applyVideoMode. The old theme is deleted, so a pointer from getTheme must not be kept across
// a mode change.
void FXAppCore::makeTheme() {
    destroyTheme();
    const bool skinned = FXTheme::wantsSkinned(themeChoice, mode.depth);
    FXDesktopParts& parts = FXDesktop();
    theme = parts.makeTheme ? parts.makeTheme(app, skinned) : nullptr;
    // A plain theme stands in when the desktop parts supply none. The callers rely on that:
    // create, destroy and applyVideoMode use the theme without a null check.
    if (!theme) {
        theme = new FXTheme;
        FXTheme::setPaintChoice(FXPaintChoice::Plain);
    }
    queueScreenEvent(3, 0, 0);
}

// --- options, settings ---

void FXApp::init(int& argc, char** argv) {
    // The order counts. The options come first, since opening the display builds the theme from
    // themeChoice. Opening it resets all default resources, so the registry is read afterwards,
    // and a font from the command line is marked so that readResources leaves it alone.
    FXAppCore& c = *core_;
    bool readSettings = true;
    bool haveMaxColors = false;
    uint32_t maxColorsOption = 0;
    // Arguments not known here are moved down to argv[out] for the program. From prog, -theme, 2,
    // file remain prog and file, with argc 2 and a null pointer in argv[2].
    int out = 1;
    int i = 1;
    while (i < argc) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-defaults") == 0) {
            // The registry object is still made, but stays unread, so the settings keep their
            // present values.
            readSettings = false;
            ++i;
        } else if (std::strcmp(arg, "-tracelevel") == 0) {
            if (i + 1 >= argc) OptionError("Error: missing argument for -tracelevel.\n");
            int level = 0;
            if (std::sscanf(argv[i + 1], "%d", &level) != 1)
                OptionError("Error: expected trace level number.\n");
            // A negative level wraps round: -1 becomes the largest threshold.
            fxtracethreshold = uint32_t(level);
            i += 2;
        } else if (std::strcmp(arg, "-fn") == 0) {
            std::string words;
            ++i;
            // Takes every word up to the next one beginning with a dash, so a plain argument right
            // after the font would be read as part of its description.
            while (i < argc && argv[i][0] != '-') {
                words += argv[i];
                words += ' ';
                ++i;
            }
            FXFontSpec desc;
            if (!fontDescFromText(desc, FXString::fromNarrow(words.c_str(), nullptr)))
                FontOptionError();
            // A size below 80 is multiplied by ten: 12 and 120 both end as 120, while 80 stays 80.
            // A missing size becomes 140.
            if (desc.size == 0)
                desc.size = 140;
            else if (desc.size < 80)
                desc.size *= 10;
            if (desc.weight == 0) desc.weight = 400;
            if (desc.slant == 0) desc.slant = 1;
            // Kind 6 sets the normal font and remakes the fonts derived from it. The flag keeps
            // the choice of this one run out of the registry.
            setFontDesc(6, desc, FXRES_NOSAVE);
        } else if (std::strcmp(arg, "-maxcolors") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s:init: missing argument for -maxcolors.\n", getClassName());
                std::exit(1);
            }
            unsigned n = 0;
            if (std::sscanf(argv[i + 1], "%u", &n) != 1 || n < 2) {
                std::fprintf(stderr, "%s::init: expected number of colors > 2.\n", getClassName());
                std::exit(1);
            }
            // Held back until the end of init, where the registry's number is read and would
            // otherwise overwrite it.
            haveMaxColors = true;
            maxColorsOption = n;
            i += 2;
        } else if (std::strcmp(arg, "-theme") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s:init: missing argument for -theme.\n", getClassName());
                std::exit(1);
            }
            unsigned n = 0;
            if (std::sscanf(argv[i + 1], "%u", &n) != 1) {
                std::fprintf(stderr, "%s::init: expected number of theme.\n", getClassName());
                std::exit(1);
            }
            c.themeChoice = n;
            i += 2;
        } else {
            argv[out++] = argv[i++];
        }
    }
    // out starts at 1, so with an argc of 0 the count and the array must be left as they are.
    if (argc > 0) {
        argc = out;
        argv[out] = nullptr;
    }

    openDisplay();

    c.registry = createRegistry();
    if (readSettings) c.registry->read();
    const FXString section(kSection);
    for (const FXAppCore::Setting& s : FXAppCore::kSettings) {
        // Read after the resources instead, with 125 as its fallback and the command line having
        // the last word.
        if (std::strcmp(s.key, "maxcolors") == 0) continue;
        // The present value of the field is the fallback, so a value set before init survives when
        // the registry has no entry for it.
        uint32_t& field = c.*(s.field);
        if (s.isSigned)
            field = uint32_t(c.registry->readIntEntry(section, Key(s.key), int32_t(field)));
        else
            field = c.registry->readUnsignedEntry(section, Key(s.key), field);
    }
    c.readResources();
    c.maxColors = c.registry->readUnsignedEntry(section, Key("maxcolors"), 125);
    if (haveMaxColors) c.maxColors = maxColorsOption;
    // The limit is handed over only while the visual is not yet created, which is the usual case
    // here, as FXApp::create comes later.
    if (c.defaultVisual && !c.defaultVisual->isCreated())
        c.defaultVisual->setMaxColors(c.maxColors);
}

void FXAppCore::readResources() {
    const FXString section(kSection);
    // The map runs by key, so font 0 is read before the fonts derived from it, font 3 before font
    // 4, and the base colour before its lighter and darker shades. Defaults computed on the way
    // therefore rest on values already read.
    for (auto& [key, r] : resources) {
        // What the program or the command line has set wins over the registry.
        if (r.flags & FXRES_RUNTIME) continue;
        const uint32_t index = key & 0xFFFF;
        const FXString name = Key(r.name.c_str());
        if (registry->existingEntry(section, name)) {
            // Cleared here because setColor returns early when the colour is the one already held.
            // With the flag left on, saveResources would delete the user's entry.
            r.flags &= ~FXRES_DEFAULT;
            if (r.category == FXResColor) {
                // An entry that cannot be read as a colour is meant to fall back on the present
                // value, or on opaque black when there is none yet.
                const FXColor value =
                    registry->readColorEntry(section, name, r.hasValue ? *r.cell : 0xFF000000u);
                app->setColor(index, value, 0);
                r.flags &= ~FXRES_DEFAULT;
            } else if (r.category == FXResInteger) {
                r.integer = registry->readUnsignedEntry(section, name, r.integer);
                r.hasValue = true;
            } else if (r.category == FXResFont) {
                FXFontSpec desc;
                if (fontDescFromText(desc, registry->readStringEntry(section, name, FXString())))
                    app->setFontDesc(index, desc, 0);
            }
        } else {
            r.flags |= FXRES_DEFAULT;
            // Computes the default again, now from the base fonts and colours just read.
            app->resetResource(r.category, index);
        }
    }
}

void FXAppCore::saveResources() {
    if (!registry) return;
    const FXString section(kSection);
    for (auto& [key, r] : resources) {
        if (r.flags & FXRES_NOSAVE) continue;
        const FXString name = Key(r.name.c_str());
        // A default is stored as the absence of an entry, so an older entry is removed, and the
        // resource goes on following its default in later runs.
        if (r.flags & FXRES_DEFAULT) {
            if (registry->existingEntry(section, name)) registry->deleteEntry(section, name);
            continue;
        }
        if (r.category == FXResColor && r.hasValue) {
            registry->writeColorEntry(section, name, *r.cell);
        } else if (r.category == FXResInteger && r.hasValue) {
            registry->writeUnsignedEntry(section, name, r.integer);
        } else if (r.category == FXResFont && r.font) {
            // Written in the text form that fontDescFromText takes apart again in readResources.
            FXFontSpec desc;
            r.font->getFontDesc(desc);
            FXString text;
            fontDescToText(text, desc);
            registry->writeStringEntry(section, name, text);
        }
    }
}

FXRegistry* FXApp::createRegistry() {
    return new FXRegistry(core_->appName, core_->vendorName);
}

void FXApp::create() {
    FXAppCore& c = *core_;
    // Without an open display this does nothing and created stays false.
    if (!c.displayOpen) return;
    c.secondVisual->create();
    c.defaultVisual->create();
    for (auto& [key, r] : c.resources)
        if (r.font) r.font->create();
    if (c.waitCursor) c.waitCursor->create();
    for (FXId* cur : c.cursors)
        if (cur) cur->create();
    c.theme->create();
    const FXWindowOps& ops = FXDesktop().windows;
    // The root window comes after the visuals, fonts, cursors and theme; destroy takes it down
    // before them.
    if (c.rootWindow && ops.create) ops.create(c.rootWindow);
    if (c.defaultIcon) c.defaultIcon->create();
    c.created = true;
}

void FXApp::destroy() {
    FXAppCore& c = *core_;
    const FXWindowOps& ops = FXDesktop().windows;
    if (c.rootWindow && ops.destroy) ops.destroy(c.rootWindow);
    // releaseResource also deletes the icon, so the pointer is cleared at once; a later create
    // checks it.
    releaseResource(c.defaultIcon);
    c.defaultIcon = nullptr;
    c.theme->destroy();
    // Enters the resources in the registry before it is written below. The setters have entered
    // their values already, at the time of each call.
    c.saveResources();
    for (auto& [key, r] : c.resources)
        if (r.font) r.font->destroy();
    if (c.waitCursor) c.waitCursor->destroy();
    for (FXId* cur : c.cursors)
        if (cur) cur->destroy();
    c.defaultVisual->destroy();
    c.secondVisual->destroy();
    if (c.registry) {
        c.registry->write();
        c.registry->clear();
    }
    c.created = false;
}

// Lets go of the same objects as destroy without destroying them. Nothing is saved, and the theme,
// the default icon and the created flag stay as they are.
void FXApp::detach() {
    FXAppCore& c = *core_;
    const FXWindowOps& ops = FXDesktop().windows;
    if (c.rootWindow && ops.detach) ops.detach(c.rootWindow);
    for (auto& [key, r] : c.resources)
        if (r.font) r.font->detach();
    if (c.waitCursor) c.waitCursor->detach();
    for (FXId* cur : c.cursors)
        if (cur) cur->detach();
    c.defaultVisual->detach();
    c.secondVisual->detach();
}

void FXApp::deleteRootWindow() {
    FXAppCore& c = *core_;
    if (!c.rootWindow) return;
    const FXDesktopParts& parts = FXDesktop();
    if (parts.windows.destroy) parts.windows.destroy(c.rootWindow);
    if (parts.deleteRootWindow) parts.deleteRootWindow(c.rootWindow);
    // A main window of its own set by the program is kept.
    if (c.mainWindow == c.rootWindow) c.mainWindow = nullptr;
    c.rootWindow = nullptr;
}

void FXApp::stop(int32_t code) {
    FXAppCore& c = *core_;
    // Ends all modal loops together. Only the first record gets the code and the others answer 0:
    // with three loops, stop(5) leaves 5, 0, 0. With no loop running the call has no effect.
    for (FXAppCore::Modal* m : c.modal) {
        m->done = true;
        m->code = 0;
    }
    if (!c.modal.empty()) c.modal.front()->code = code;
}

void FXApp::exit(int32_t code) {
    stop(code);
}

bool FXApp::isDisplayOpen() const {
    return core_->displayOpen;
}

FXId* FXApp::createImage(const FXString& name, uint32_t options, int32_t, void*) {
    const FXDesktopParts& parts = FXDesktop();
    // The narrow copy of the name lives until the call returns, so the maker must not keep the
    // pointer. Null is answered when the desktop parts have no maker.
    return parts.makeImage ? parts.makeImage(this, FXCharBuffer(name).c_str(), options) : nullptr;
}

FXId* FXApp::createIcon(const FXString& name, uint32_t option1, uint32_t option2, int32_t, void*) {
    const FXDesktopParts& parts = FXDesktop();
    return parts.makeIcon ? parts.makeIcon(this, FXCharBuffer(name).c_str(), option1, option2)
                          : nullptr;
}

void FXApp::releaseResource(FXId* object) {
    if (!object) return;
    // Ends with the object deleted, so the caller has to drop its pointer.
    object->destroy();
    delete object;
}

FXId* FXApp::getImage(const FXString& name, uint32_t options) {
    // The 1 passed here, against 0 in loadImage, is what tells the two calls apart; createImage
    // above makes no use of it.
    return createImage(name, options, 1, nullptr);
}

FXId* FXApp::getIcon(const FXString& name, uint32_t options) {
    return createIcon(name, options, 0, 1, nullptr);
}

FXId* FXApp::loadImage(const FXString& name, uint32_t options, bool icon) {
    return icon ? createIcon(name, options, 0, 0, nullptr) : createImage(name, options, 0, nullptr);
}

// --- defaults ---

bool FXApp::getDefaultColor(uint32_t index, FXColor& out) {
    // The theme is asked first, and the built-in colours serve when it has no answer.
    const int32_t themeIndex = ThemeColourOf(index);
    if (themeIndex >= 0 && core_->theme && core_->theme->getColor(out, uint32_t(themeIndex)))
        return true;
    switch (index) {
        case 0:
            out = 0xFFC0C0C0u;
            return true;
        case 1:
            out = 0xFF000000u;
            return true;
        case 2:
            out = fxlightercolor(getColor(0).color());
            // Rests on the base colour in force, not on its default, so a base colour set by the
            // user brings matching edges. The base colour's own default is a constant, which ends
            // the recursion.
            return true;
        case 3:
            out = fxdarkercolor(getColor(0).color());
            return true;
        case 5:
            out = 0xFFFFFFFFu;
            return true;
        case 6:
            out = 0xFF000000u;
            return true;
        case 7:
            out = 0xFF800000u;
            return true;
        case 8:
            out = 0xFFFFFFFFu;
            return true;
        case 9:
            out = 0xFFC0FFFFu;
            return true;
        case 10:
            out = 0xFF000000u;
            return true;
        case 11:
            out = 0xFFC0C0C0u;
            return true;
        default:
            // The output is left untouched, so fillDefault keeps what the cell already holds.
            return false;
    }
}

bool FXApp::getDefaultFontDesc(uint32_t kind, FXFontSpec& out) {
    // Makes a bold weight: 400 becomes 700, and 700 stops at the limit of 900.
    auto raised = [](int32_t w) { return w + 300 > 900 ? 900 : w + 300; };
    auto descOf = [this](uint32_t k) {
        FXFontSpec d;
        // getFont makes the base font if there is none, so asking for a derived description can
        // bring fonts 0 and 3 into being.
        if (FXFont* f = getFont(k)) f->getFontDesc(d);
        return d;
    };
    switch (kind) {
        case 0:
            out = FXFontSpec{};
            out.setFace(FXString(u"helvetica"));
            out.size = 140;
            out.weight = 400;
            out.slant = 1;
            out.hints = 0x2042;
            return true;
        case 1:
            out = descOf(0);
            out.weight = raised(out.weight);
            // The mark tells setFontDesc to take such a description as the default of its kind and
            // not as a choice of the program.
            out.hints |= kFontDescDerived;
            return true;
        case 2:
            out = descOf(0);
            out.slant = 2;
            out.hints |= kFontDescDerived;
            return true;
        case 3:
            out = descOf(0);
            out.hints |= kFontDescDerived;
            return true;
        case 4:
            // The bold menu font follows the menu font, which by default follows font 0; the chain
            // ends there, as kind 0 needs no other font.
            out = descOf(3);
            out.weight = raised(out.weight);
            out.hints |= kFontDescDerived;
            return true;
        default:
            return false;
    }
}

// --- resources ---

FXAppCore::Resource* FXAppCore::entry(uint32_t category, uint32_t index) {
    // The category fills the upper half of the key and the index the lower: category 2 with index
    // 5 would be 0x20005. Entries of a std::map do not move, so the pointer holds while others are
    // registered.
    auto it = resources.find((category << 16) | (index & 0xFFFF));
    return it == resources.end() ? nullptr : &it->second;
}

const FXAppCore::Resource* FXAppCore::entry(uint32_t category, uint32_t index) const {
    auto it = resources.find((category << 16) | (index & 0xFFFF));
    return it == resources.end() ? nullptr : &it->second;
}

uint32_t FXApp::registerResource(uint32_t category, uint32_t index, const char* name) {
    const uint32_t key = (category << 16) | (index & 0xFFFF);
    FXAppCore::Resource& r = core_->resources[key];
    // Registering the same key again starts the entry over. Its font is deleted, so pointers from
    // an earlier getFont are no longer valid.
    delete r.font;
    r.font = nullptr;
    r.colour = FXColorRef();
    // The cell is made once and then kept, so colour references that share it do not lose it when
    // the entry is registered again.
    if (!r.cell) r.cell = new FXColor(0xFF000000u);
    r.flags = FXRES_DEFAULT;
    r.category = category;
    r.name = name ? name : "";
    r.hasValue = false;
    r.integer = 0;
    return key;
}

int32_t FXApp::findResource(uint32_t category, const char* name, bool create) {
    uint32_t highest = 0;
    bool any = false;
    for (const auto& [key, r] : core_->resources) {
        // A name is matched in all categories, and the answer is the whole key, not the index
        // alone.
        if (name && r.name == name) return int32_t(key);
        if (r.category == category) {
            // Keys come in rising order, so the last one seen has the highest index. The colours
            // registered at the start reach 11, so the next new one gets 12.
            highest = key & 0xFFFF;
            any = true;
        }
    }
    if (!create) return -1;
    return int32_t(registerResource(category, any ? highest + 1 : 0, name));
}

uint32_t FXApp::resourceFlags(uint32_t category, uint32_t index) const {
    const FXAppCore::Resource* r = core_->entry(category, index);
    return r ? r->flags : 0;
}

bool FXApp::isDefaultResource(uint32_t category, uint32_t index) const {
    const FXAppCore::Resource* r = core_->entry(category, index);
    // A resource that is not registered counts as default.
    return !r || (r->flags & FXRES_DEFAULT) != 0;
}

FXFont* FXApp::getFont(uint32_t kind) {
    // For reading, 6 and 7 are simply other numbers of the normal and the menu font. setFontDesc
    // treats them as groups.
    if (kind == 6) kind = 0;
    if (kind == 7) kind = 3;
    FXAppCore::Resource* r = core_->entry(FXResFont, kind);
    if (!r) return nullptr;
    if (!r->font) {
        FXFontSpec desc;
        // Kind 0, and a kind without a default of its own, take the description of the normal
        // font.
        if (kind == 0 || !getDefaultFontDesc(kind, desc)) getDefaultFontDesc(0, desc);
        // A description marked derived is the default of its kind.
        r->font = new FXFontDevice(this, desc);
        r->hasValue = true;
        // Before the display is open the font is only described; FXApp::create creates it later.
        if (core_->displayOpen) r->font->create();
    }
    return r->font;
}

void FXAppCore::applyFont(Resource& r, uint32_t kind, const FXFontSpec& desc) {
    // Queued while the entry still has its old font; the pointer is null when there was none.
    queueScreenEvent(0, kind, uintptr_t(r.font));
    if (!r.font) {
        r.font = new FXFontDevice(app, desc);
        if (displayOpen) r.font->create();
    } else if (r.font->isCreated()) {
        // A created font is taken down, described anew and created again. The object remains the
        // same, so pointers from getFont stay good.
        r.font->destroy();
        r.font->setFontDesc(desc);
        r.font->create();
    } else {
        r.font->setFontDesc(desc);
    }
    r.hasValue = true;
}

void FXApp::setFontDesc(uint32_t kind, const FXFontSpec& desc, uint32_t flags) {
    FXAppCore& c = *core_;
    FXFontSpec derived;
    derived.hints = kFontDescDerived;
    if (kind == 6 || kind == 7) {
        // Kind 6 sets font 0 and remakes those of 1 to 4 still at their default; kind 7 sets font
        // 3 and does the same for 4. Font 4 comes last because it is derived from 3. A font chosen
        // on its own is left alone.
        if (kind == 6) {
            setFontDesc(0, desc, flags);
            for (uint32_t k = 1; k <= 3; ++k)
                if (isDefaultResource(FXResFont, k)) resetResource(FXResFont, k);
        } else {
            setFontDesc(3, desc, flags);
        }
        if (isDefaultResource(FXResFont, 4)) resetResource(FXResFont, 4);
        return;
    }
    FXAppCore::Resource* r = c.entry(FXResFont, kind);
    if (!r) return;
    FXFontSpec applied = desc;
    // A description marked derived is replaced by the kind's default computed now, and the entry
    // counts as default, so saveResources will not write it.
    if (desc.hints & kFontDescDerived) {
        getDefaultFontDesc(kind, applied);
        r->flags |= FXRES_DEFAULT;
    } else {
        r->flags &= ~FXRES_DEFAULT;
    }
    // The runtime mark makes readResources pass over this entry.
    r->flags |= flags | FXRES_RUNTIME | FXRES_FONT_CHANGED;
    c.applyFont(*r, kind, applied);
}

void FXApp::setFont(uint32_t kind, FXFont* font) {
    if (!font) return;
    FXFontSpec desc;
    // Only the description is taken over; the font object itself stays with the caller.
    font->getFontDesc(desc);
    setFontDesc(kind, desc, 0);
}

const FXColorRef& FXApp::getColor(uint32_t index) {
    static const FXColorRef kEmpty;
    FXAppCore::Resource* r = core_->entry(FXResColor, index);
    if (!r) return kEmpty;
    // The default is worked out at the first request. An index that is not registered gets the
    // shared empty reference.
    if (!r->hasValue) core_->fillDefault(*r, index);
    return r->colour;
}

bool FXApp::getInteger(uint32_t index, uint32_t& out) {
    FXAppCore::Resource* r = core_->entry(FXResInteger, index);
    if (!r) return false;
    if (!r->hasValue) {
        uint32_t value = 0;
        // Without a default the entry stays without a value and the caller's variable is not
        // touched.
        if (!getDefaultInteger(index, value)) return false;
        r->integer = value;
        r->hasValue = true;
    }
    out = r->integer;
    return true;
}

void FXApp::setInteger(uint32_t index, uint32_t value) {
    FXAppCore::Resource* r = core_->entry(FXResInteger, index);
    if (!r) return;
    r->integer = value;
    r->hasValue = true;
    // The value is now the program's own and will be saved. Unlike setColor, this sets no runtime
    // mark, so a later readResources can still replace it.
    r->flags &= ~FXRES_DEFAULT;
}

void FXAppCore::fillDefault(Resource& r, uint32_t index) {
    // Set before the default is asked for, since getDefaultColor may call getColor itself; a
    // request for the same index would otherwise come back here.
    r.hasValue = true;
    r.colour = FXColorRef::sharing(r.cell, FXColorRef::kDefault | FXColorRef::kSet);
    FXColor c = 0xFF000000u;
    if (app->getDefaultColor(index, c)) *r.cell = c;
}

void FXApp::setColor(uint32_t index, FXColor colour, uint32_t flags) {
    FXAppCore::Resource* r = core_->entry(FXResColor, index);
    if (!r) return;
    // An equal colour changes nothing, not even the flags, so callers that need a flag changed do
    // it themselves, as readResources and resetResource do.
    if (r->hasValue && *r->cell == colour) return;
    // Queued before the cell is overwritten, as the event carries the old colour.
    core_->queueScreenEvent(1, index, r->hasValue ? *r->cell : 0);
    if (!r->hasValue) {
        r->hasValue = true;
        r->colour = FXColorRef::sharing(r->cell, 0);
    }
    *r->cell = colour;
    // A colour the program sets is its own from now on (unless it sets the
    // default): kept across mode changes and written back, as fonts are.
    if (!(flags & FXRES_DEFAULT)) r->flags &= ~FXRES_DEFAULT;
    r->flags |= flags | FXRES_RUNTIME | FXRES_COLOR_CHANGED;
    // Only the flags of the reference are renewed; the cell stays the same, so others sharing it
    // see the new colour.
    r->colour = FXColorRef::sharing(r->cell, (r->colour.flags() & ~FXColorRef::kDefault) |
                                                 FXColorRef::kSet | FXColorRef::kChanged);
}

// Resetting gives the entry its default without marking it as changed at
// run time: the mode change of the display opening resets every entry
// before the settings are read, and a mark would keep them from being read.
void FXApp::resetResource(uint32_t category, uint32_t index) {
    FXAppCore& c = *core_;
    FXAppCore::Resource* r = c.entry(category, index);
    if (!r) return;
    const uint32_t runtime = r->flags & FXRES_RUNTIME;
    if (category == FXResFont) {
        FXFontSpec desc;
        if (!getDefaultFontDesc(index, desc)) return;
        // applyFont is called directly, because setFontDesc would add the runtime mark.
        r->flags |= FXRES_DEFAULT | FXRES_FONT_CHANGED;
        c.applyFont(*r, index, desc);
    } else if (category == FXResColor) {
        FXColor colour = 0;
        if (!getDefaultColor(index, colour)) return;
        setColor(index, colour, FXRES_DEFAULT);
        if (!r->hasValue) c.fillDefault(*r, index);
        // Needed when setColor found the colour unchanged and returned before setting any flag.
        r->flags |= FXRES_DEFAULT;
    } else if (category == FXResInteger) {
        uint32_t value = 0;
        if (!getDefaultInteger(index, value)) return;
        r->integer = value;
        r->hasValue = true;
        r->flags |= FXRES_DEFAULT;
    }
    r->flags = (r->flags & ~FXRES_RUNTIME) | runtime;
}

void FXAppCore::resetDefaults() {
    // Entries chosen by the program or the user are passed over. In key order the base fonts and
    // the base colour are renewed before what is derived from them.
    for (auto& [key, r] : resources)
        if (r.flags & FXRES_DEFAULT) app->resetResource(r.category, key & 0xFFFF);
}

// --- windows ---

FXObject* FXAppCore::objectOf(FXWindow* w) const {
    const FXWindowOps& ops = FXDesktop().windows;
    // The window operations are hooks that may be unset, so they are tested before use here and in
    // the other methods.
    return w && ops.object ? ops.object(w) : nullptr;
}

bool FXAppCore::shown(FXWindow* w) const {
    const FXWindowOps& ops = FXDesktop().windows;
    // Without a hook to ask, a window that exists counts as shown.
    return w && (!ops.isShown || ops.isShown(w));
}

FXWindow* FXApp::getRootWindow() const {
    return core_->rootWindow;
}
FXWindow* FXApp::getMainWindow() const {
    return core_->mainWindow;
}
void FXApp::setMainWindow(FXWindow* window) {
    core_->mainWindow = window;
}
FXWindow* FXApp::getFocusWindow() const {
    return core_->focusWindow;
}
FXWindow* FXApp::getCursorWindow() const {
    return core_->cursorWindow;
}

FXWindow* FXApp::getActiveWindow(bool preferModal) const {
    const FXAppCore& c = *core_;
    const FXWindowOps& ops = FXDesktop().windows;
    if (preferModal && !c.modal.empty()) {
        // Starts at the window of the last modal record and climbs its owners to the first one
        // shown. If none is, the main window follows when shown, and then the root window whether
        // shown or not.
        for (FXWindow* w = c.modal.back()->window; w; w = ops.owner ? ops.owner(w) : nullptr)
            if (c.shown(w)) return w;
    }
    if (c.mainWindow && c.shown(c.mainWindow)) return c.mainWindow;
    return c.rootWindow;
}

FXVisual* FXApp::getDefaultVisual() const {
    return core_->defaultVisual;
}

void FXApp::setDefaultVisual(FXVisual* visual) {
    if (!visual) fxfatalerror("%s::setDefaultVisual: NULL visual.\n", getClassName());
    // The core deletes this visual in its destructor, so it passes to the core; the one replaced
    // is left to the caller.
    core_->defaultVisual = visual;
}

FXTheme* FXApp::getTheme() const {
    return core_->theme;
}
FXRegistry* FXApp::getRegistry() const {
    return core_->registry;
}
FXEventRecord* FXApp::getEvent() const {
    return &core_->event;
}
const FXString& FXApp::getAppName() const {
    return core_->appName;
}
const FXString& FXApp::getVendorName() const {
    return core_->vendorName;
}
uint32_t FXApp::getThemeChoice() const {
    return core_->themeChoice;
}

FXId* FXApp::getDefaultCursor(uint32_t index) const {
    return index < 23 ? core_->cursors[index] : nullptr;
}

void FXApp::setDefaultCursor(uint32_t index, FXId* cursor) {
    if (!cursor) fxfatalerror("%s::setDefaultCursor: NULL default cursor.\n", getClassName());
    // The core deletes the cursors in its slots at the end, so one cursor may stand in a single
    // slot only, and a replaced one is no longer the core's to delete.
    if (index < 23) core_->cursors[index] = cursor;
}

FXId* FXApp::getWaitCursor() const {
    return core_->waitCursor;
}

namespace {
bool Positive(uint32_t word) {
    // The top bit of the wait count suppresses the wait cursor and the other 31 bits count the
    // nested waits. So 2 is positive, while 0x80000002 and 0 are not.
    return (word & 0x80000000u) == 0 && (word & 0x7FFFFFFFu) != 0;
}
void Show(FXId* cursor) {
    if (!cursor) return;
    if (!cursor->isCreated()) cursor->create();
    if (FXDesktop().showCursor) FXDesktop().showCursor(cursor);
}
}  // namespace

void FXApp::setWaitCursor(FXId* cursor) {
    FXAppCore& c = *core_;
    if (!c.displayOpen)
        fxfatalerror("%s::setWaitCursor: should open display first.\n", getClassName());
    if (!cursor) fxfatalerror("%s::setWaitCursor: NULL wait cursor.\n", getClassName());
    if (cursor == c.waitCursor) return;
    // The core now owns this cursor; the previous one is not deleted here.
    c.waitCursor = cursor;
    // A wait already in progress changes its cursor at once.
    if (Positive(c.waitCount)) Show(cursor);
}

void FXApp::beginWaitCursor(uint32_t n) {
    FXAppCore& c = *core_;
    // Takes back an answer of endWaitCursor(2). From a count of 3 that call leaves 0x80000003 and
    // answers 0x40000003; given here, it puts the count back to 3.
    if (n & 0x40000000u) {
        c.waitCount = n & ~0x40000000u;
    } else if (n & 0x80000000u) {
        // Lifts the suppression and leaves the number of waits as it is.
        c.waitCount &= ~0x80000000u;
    } else {
        // The count is masked apart from the top bit, so adding cannot lift a suppression:
        // 0x80000002 plus 1 is 0x80000003.
        c.waitCount = (c.waitCount & 0x80000000u) | ((c.waitCount + n) & 0x7FFFFFFFu);
    }
    if (Positive(c.waitCount)) Show(c.waitCursor);
}

uint32_t FXApp::endWaitCursor(uint32_t mode) {
    FXAppCore& c = *core_;
    if (!c.displayOpen)
        fxfatalerror("%s::endWaitCursor: should open display first.\n", getClassName());
    const uint32_t old = c.waitCount;
    uint32_t answer = old;
    // Mode 1 suppresses the wait cursor, and mode 2 does so too but answers a value for
    // beginWaitCursor to restore. Any other mode ends one wait and stops at 0, so an extra call
    // does no harm to the count.
    if (mode == 1) {
        c.waitCount |= 0x80000000u;
    } else if (mode == 2) {
        c.waitCount |= 0x80000000u;
        answer = old | 0x40000000u;
    } else if ((c.waitCount & 0x7FFFFFFFu) != 0) {
        c.waitCount -= 1;
    }
    if (!Positive(c.waitCount)) {
        if (!c.waitCursor)
            fxfatalerror("%s::endWaitCursor: wait cursor not created yet.\n", getClassName());
        const FXWindowOps& ops = FXDesktop().windows;
        // The window holding the grab shows its drag cursor wherever the
        // pointer is.
        FXWindow* shown = c.mouseGrab ? c.mouseGrab : c.cursorWindow;
        FXId* cursor = shown && ops.cursor ? ops.cursor(shown) : nullptr;
        // Slot 0 is the fallback when there is no window or it has no cursor of its own.
        Show(cursor ? cursor : c.cursors[0]);
    }
    return answer;
}

// --- display ---

bool FXApp::openDisplay() {
    FXAppCore& c = *core_;
    if (c.displayOpen) return true;
    // The fonts the program asks for are found by the registry's rules,
    // scalable faces among them (and the fallback of the bitmap faces).
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    FXScreenPort& port = FXScreenPort::current();
    Toolkit::SetScreenCloseHook(&CloseScreenHook);
    // Without this no label or menu title ever got its Alt+letter key.
    Toolkit::SetKeyForCharHookIfEmpty(&KeyboardKeyForChar);
    static const FXVideoMode kFallbacks[] = {{640, 480, 8, 0}, {640, 480, 4, 0}};
    bool open = port.open(c.mode.width, c.mode.height, c.mode.depth, c.mode.extra);
    for (const FXVideoMode& m : kFallbacks) {
        if (open) break;
        // The fallback becomes the current mode, so later code sees the size really opened. If all
        // attempts fail, the message names the last one tried.
        c.mode = FXVideoMode{m.width, m.height, m.depth, c.mode.extra};
        open = port.open(c.mode.width, c.mode.height, c.mode.depth, c.mode.extra);
    }
    if (!open)
        fxfatalerror("%s: unable to set video mode %ux%ux%u\n", getClassName(),
                     unsigned(c.mode.width), unsigned(c.mode.height), unsigned(c.mode.depth));
    port.setEventCallback(&EventCallback);
    if (fxDefaultIconName)
        c.defaultIcon = createIcon(FXString::fromNarrow(fxDefaultIconName, "UTF-8"), 8, 0xFF000000u,
                                   0, nullptr);
    // Runs while displayOpen is still false, so it makes the theme and the defaults but does not
    // create the visual or the theme; FXApp::create does that.
    applyVideoMode();
    // Signal 28 is brought to onSignalModeChange in the core, which takes the mode again.
    addSignal(28, core_, 0, false, 0);
    c.displayOpen = true;
    return true;
}

void FXApp::closeDisplay() {
    FXAppCore& c = *core_;
    if (!c.displayOpen) return;
    // If the program has given the signal another target, its handler is left in place.
    if (c.signals && c.signals[28].installed && c.signals[28].target == core_) removeSignal(28);
    FXScreenPort::current().close();
    c.displayOpen = false;
}

void FXApp::applyVideoMode() {
    FXAppCore& c = *core_;
    if (c.displayOpen) {
        c.defaultVisual->destroy();
        c.defaultVisual->create();
        c.theme->destroy();
    }
    auto renew = [](FXId* cursor) {
        if (!cursor) return;
        // Only a cursor that was created before is created again; the others wait for
        // FXApp::create.
        const bool was = cursor->isCreated();
        cursor->destroy();
        if (was) cursor->create();
    };
    renew(c.waitCursor);
    for (FXId* cur : c.cursors) renew(cur);
    // Paired with endWaitCursor(0) at the end. Both depend on the open display, which
    // endWaitCursor insists on.
    if (c.displayOpen) beginWaitCursor(1);
    c.makeTheme();
    if (c.displayOpen) c.theme->create();
    if (FXObject* root = c.objectOf(c.rootWindow))
        root->handleMessage(this, FXSEL(MsgDisplayChanged, 0), &c.mode);
    // Default colours come from the theme, so they are reset once the new one stands.
    c.resetDefaults();
    const FXWindowOps& ops = FXDesktop().windows;
    if (c.rootWindow && ops.resize)
        ops.resize(c.rootWindow, int32_t(c.mode.width), int32_t(c.mode.height));
    if (c.displayOpen) endWaitCursor(0);
}

const FXVideoMode& FXApp::getVideoModeRecord() const {
    return core_->mode;
}

void FXApp::storeVideoMode(const FXVideoMode& mode) {
    // Only notes the mode, for openDisplay to use; setVideoMode is what switches the screen.
    core_->mode = mode;
}

bool FXApp::setVideoMode(const FXVideoMode& mode) {
    FXAppCore& c = *core_;
    // A copy, since the argument can be the core's own record, as in onSignalModeChange, and a
    // refused mode has to be undone.
    const FXVideoMode previous = c.mode;
    c.mode = mode;
    if (!FXScreenPort::current().setMode(c.mode.width, c.mode.height, c.mode.depth)) {
        c.mode = previous;
        return false;
    }
    applyVideoMode();
    return true;
}

int32_t FXAppCore::onSignalModeChange(FXObject*, FXSelector, void*) {
    app->beep();
    // The console changed size: the mode is taken again, as the screen now has it.
    app->setVideoMode(mode);
    return 1;
}

uint32_t FXApp::registerDragType(const FXString& name) const {
    if (!core_->displayOpen)
        fxfatalerror("%s::registerDragType: Should open display first.\n", getClassName());
    DragTypes& t = Drags();
    // A name already known gets its old number back. When all 128 slots are taken the answer is 0,
    // whose slot is also what getDragTypeName falls back on.
    for (uint32_t i = 0; i < t.count; ++i)
        if (t.names[i] == name) return i;
    if (t.count >= 128) return 0;
    t.names[t.count] = name;
    return t.count++;
}

FXString FXApp::getDragTypeName(uint32_t type) const {
    if (!core_->displayOpen)
        fxfatalerror("%s::getDragTypeName: Should open display first.\n", getClassName());
    DragTypes& t = Drags();
    return type < t.count ? t.names[type] : t.names[0];
}

FXWindow* FXApp::findWindowAt(int32_t x, int32_t y) const {
    if (!core_->displayOpen) return nullptr;
    GrWindow* record = GrWindow::findAt(x, y, false);
    if (!record || !record->owner) return nullptr;
    // The cast relies on the owner of a screen window being an FXWindow.
    auto* window = static_cast<FXWindow*>(record->owner);
    const FXWindowOps& ops = FXDesktop().windows;
    if (ops.childAt) {
        // childAt wants a position within the window: the point 130,90 in a window at 100,80
        // becomes 30,10. With no hook for the origin, screen positions are used as they are.
        int32_t ox = 0, oy = 0;
        if (ops.screenOrigin) ops.screenOrigin(window, ox, oy);
        if (FXWindow* child = ops.childAt(window, x - ox, y - oy)) return child;
    }
    return window;
}

void FXApp::beep() {
    FXScreenPort::current().bell();
}

// --- settings ---

namespace {
void WriteSetting(FXAppCore& c, const char* key, uint32_t value, bool isSigned) {
    // Before init there is no registry, so the value stays in the field alone. Later it is entered
    // here, but written out only by FXApp::destroy.
    if (!c.registry) return;
    if (isSigned)
        c.registry->writeIntEntry(FXString(kSection), Key(key), int32_t(value));
    else
        c.registry->writeUnsignedEntry(FXString(kSection), Key(key), value);
}
}  // namespace

// The field is unsigned for every setting and T is the type shown to callers: a signed -1 is kept
// as 0xFFFFFFFF and comes back as -1.
#define FX_SETTING(Get, Set, field, key, T, isSigned)     \
    T FXApp::Get() const {                                \
        return T(core_->field);                           \
    }                                                     \
    void FXApp::Set(T v) {                                \
        core_->field = uint32_t(v);                       \
        WriteSetting(*core_, key, uint32_t(v), isSigned); \
    }

// Each key must be the same as in kSettings, or init would not read back what the setter has
// entered.
FX_SETTING(getTypingSpeed, setTypingSpeed, typingSpeed, "typingspeed", uint32_t, false)
FX_SETTING(getClickSpeed, setClickSpeed, clickSpeed, "clickspeed", uint32_t, false)
FX_SETTING(getScrollSpeed, setScrollSpeed, scrollSpeed, "scrollspeed", uint32_t, false)
FX_SETTING(getScrollDelay, setScrollDelay, scrollDelay, "scrolldelay", uint32_t, false)
FX_SETTING(getBlinkSpeed, setBlinkSpeed, blinkSpeed, "blinkspeed", uint32_t, false)
FX_SETTING(getAnimSpeed, setAnimSpeed, animSpeed, "animspeed", uint32_t, false)
FX_SETTING(getMenuPause, setMenuPause, menuPause, "menupause", uint32_t, false)
FX_SETTING(getTooltipPause, setTooltipPause, tipPause, "tippause", uint32_t, false)
FX_SETTING(getTooltipTime, setTooltipTime, tipTime, "tiptime", uint32_t, false)
FX_SETTING(getDragDelta, setDragDelta, dragDelta, "dragdelta", int32_t, true)
FX_SETTING(getWheelLines, setWheelLines, wheelLines, "wheellines", int32_t, true)
FX_SETTING(getMaxColors, setMaxColors, maxColors, "maxcolors", uint32_t, false)

// --- text analysis ---

namespace {
template <class T, class Make>
T* Cached(T*& cell, bool& tried, Make make) {
    if (!tried) {
        // Marked before the attempt, so a failure is not tried again and later calls answer null.
        // A change of the default locale after the first call has no effect either.
        tried = true;
        UErrorCode status = U_ZERO_ERROR;
        cell = make(status);
        // ICU warnings, such as falling back to another locale's data, do not count as failures,
        // so the object is kept.
        if (U_FAILURE(status)) {
            delete cell;
            cell = nullptr;
        }
    }
    return cell;
}
}  // namespace

icu::BreakIterator* FXApp::getWordBreaker() {
    // The core owns this one iterator and all callers share it. An iterator holds its text and
    // position, so a caller has to set its text anew and not count on it across other calls.
    return Cached(core_->wordBreaker, core_->wordTried, [](UErrorCode& s) {
        return icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), s);
    });
}

icu::BreakIterator* FXApp::getLineBreaker() {
    return Cached(core_->lineBreaker, core_->lineTried, [](UErrorCode& s) {
        return icu::BreakIterator::createLineInstance(icu::Locale::getDefault(), s);
    });
}

icu::BreakIterator* FXApp::getCharacterBreaker() {
    return Cached(core_->charBreaker, core_->charTried, [](UErrorCode& s) {
        return icu::BreakIterator::createCharacterInstance(icu::Locale::getDefault(), s);
    });
}

icu::Collator* FXApp::getCollator() {
    return Cached(core_->collator, core_->collatorTried, [](UErrorCode& s) {
        // Can be null like the breakers, so callers need a way to compare text without it.
        return icu::Collator::createInstance(icu::Locale::getDefault(), s);
    });
}

void FXApp::reboot() {
    Processor::Plain::RebootMachine();
    // Reached when the call above returns. It ends the process itself, unlike FXApp::exit, so
    // FXApp::destroy is not run from here and settings are not saved by it.
    std::exit(1);
}

void FXApp::poweroff() {
    Processor::Plain::PowerOffMachine();
    // As in reboot, the process ends with status 1 if the machine call comes back.
    std::exit(1);
}
