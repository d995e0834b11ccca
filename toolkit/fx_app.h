// FXApp, the application object (exactly one per process): toolkit options,
// the framebuffer display in the stored mode or its fall-backs, the settings
// of section "SETTINGS" read at start and written back at the end, named
// fonts and colours, and the event loop with timers, chores, signals, the
// update walk, screen events, nested modal loops and the suspension used
// while an operation runs in the background. All state lives in FXAppCore;
// the virtual operations are where the widget layer's application changes
// behaviour.
//
// Timers run on the monotonic clock, so setting the wall clock never makes
// them fire early or late. Signal handlers only mark the signal and wake the
// loop; every delivery happens on the GUI thread in the next pass.
#pragma once

#include <cstdint>

#include "toolkit/fx_font.h"
#include "toolkit/fx_id.h"
#include "toolkit/fx_object.h"
#include "toolkit/fx_region.h"
#include "toolkit/fx_string.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class BreakIterator;
class Collator;
U_NAMESPACE_END

struct GrEvent;
class FXAppCore;
class FXRegistry;
class FXTheme;
class FXVisual;
class FXWindow;

struct FXVideoMode {
    uint32_t width = 800;
    uint32_t height = 600;
    uint32_t depth = 16;
    uint32_t extra = 0;
    friend bool operator==(const FXVideoMode&, const FXVideoMode&) = default;
};

// Resource categories and entry flags.
enum FXResourceCategory : uint32_t { FXResFont = 0, FXResColor = 1, FXResInteger = 2 };
constexpr uint32_t FXRES_DEFAULT = 0x1;
constexpr uint32_t FXRES_FONT_CHANGED = 0x10;
constexpr uint32_t FXRES_COLOR_CHANGED = 0x20;
constexpr uint32_t FXRES_NOSAVE = 0x1000000;
constexpr uint32_t FXRES_RUNTIME = 0x2000000;

// A screen event: kind 0 font changed, 1 colour changed, 3 theme changed.
struct FXScreenEvent {
    uint32_t kind = 0;
    uint32_t index = 0;
    uintptr_t oldValue = 0;
    uintptr_t secondValue = 0;
    FXScreenEvent* next = nullptr;
};

// The current event as handlers receive it with timers, chores and updates.
struct FXEventRecord {
    uint32_t type = 0;
    uint32_t time = 0;
    int32_t winX = 0, winY = 0, rootX = 0, rootY = 0;
    uint32_t state = 0;
    int32_t code = 0;
    int32_t click = 0;
    // Pointer position of the previous motion, window coordinates.
    int32_t lastX = 0, lastY = 0;
    // The pointer went beyond the drag distance since the last press.
    bool moved = false;
    // The text a key produced (empty for other events and for keys
    // without text).
    FXString text;
    // The rectangle of the last window event, and whether that event was an
    // exposure rather than input.
    FXRectangle rect{};
    bool synthetic = false;
};

using FXTimerHandle = void*;
using FXChoreHandle = void*;

class FXApp : public FXObject {
    FXDECLARE(FXApp)
public:
    FXApp(const FXString& appName = FXString(), const FXString& vendorName = FXString());
    ~FXApp() override;

    static FXApp* instance();

    // Virtual operations.
    virtual void init(int& argc, char** argv);
    virtual void create();
    virtual void destroy();
    virtual void detach();
    virtual int32_t run();
    virtual void stop(int32_t code);
    virtual void exit(int32_t code);
    virtual bool isDisplayOpen() const;
    virtual bool peekEvent();
    virtual bool runOneEvent();
    virtual bool runModalWhileEvents(FXWindow* window);
    virtual int32_t runModalFor(FXWindow* window);
    virtual bool onIdle() { return false; }
    virtual void deleteRootWindow();
    virtual void reservedHook1() {}
    virtual void reservedHook2() {}
    virtual void dispatchEvent(GrEvent* event);
    virtual bool handleTimeouts();
    virtual bool runChore();
    // Chores queued now, in every queue the application runs.
    virtual size_t queuedChores() const;
    virtual bool handleSignals();
    virtual void windowRemoved(FXWindow* window);
    virtual FXRegistry* createRegistry();
    virtual FXId* createImage(const FXString& name, uint32_t options, int32_t cache, void* extra);
    virtual FXId* createIcon(const FXString& name, uint32_t option1, uint32_t option2,
                             int32_t cache, void* extra);
    virtual void releaseResource(FXId* object);
    virtual bool queryFeature() { return false; }
    virtual bool showHelp(void*) { return false; }
    virtual bool getDefaultColor(uint32_t index, FXColor& out);
    virtual bool getDefaultFontDesc(uint32_t kind, FXFontSpec& out);
    virtual bool getDefaultInteger(uint32_t, uint32_t&) { return false; }
    virtual void suspendTimers();
    virtual void resumeTimers();

    // Message map: command 0 exits with 0, command 1 does nothing.
    int32_t onCmdQuit(FXObject*, FXSelector, void*);
    int32_t onCmdNothing(FXObject*, FXSelector, void*);

    // Loops.
    int32_t runModal();
    int32_t runModalWhileShown(FXWindow* window);
    int32_t runUntil(volatile uint32_t& condition, bool modal);
    void beginModal(FXWindow* window);
    int32_t endModalLoop(FXWindow* window, bool raise, bool focus);
    void stopModal(FXWindow* window, int32_t code);
    void stopModal(int32_t code);
    bool isModal(FXWindow* window) const;
    FXWindow* getModalWindow() const;
    uint32_t getModalKind() const;
    bool isInputAllowed(FXWindow* window) const;
    // One pass; blocking waits for input or the next timer when idle.
    bool runPass(bool blocking);
    // Inside a loop that runs only the work there was (runModalWhileEvents):
    // whether its passes may run no more chores, and the count of one they
    // run. Waits inside handlers run every chore.
    bool choresHeld() const;
    void tookChore();

    // Timers, chores, signals.
    FXTimerHandle addTimeout(uint32_t milliseconds, FXObject* target, uint32_t id);
    FXTimerHandle removeTimeout(FXTimerHandle handle);
    FXChoreHandle addChore(FXObject* target, uint32_t id);
    FXChoreHandle removeChore(FXChoreHandle handle);
    void addSignal(int32_t sig, FXObject* target, uint32_t id, bool immediate, uint32_t flags);
    void removeSignal(int32_t sig);
    void refresh(FXWindow* window = nullptr);
    void forceRefresh();
    bool isSuspended() const;
    void suspendIfRunning();
    void resumeIfSuspended();
    // Microseconds of the clock the timers use (the monotonic one unless a
    // test drives it).
    using Clock = int64_t (*)();
    static void setClock(Clock clock);
    static int64_t now();

    // Resources.
    uint32_t registerResource(uint32_t category, uint32_t index, const char* name);
    int32_t findResource(uint32_t category, const char* name, bool create);
    FXFont* getFont(uint32_t kind);
    FXFont* getFont0() { return getFont(0); }
    FXFont* getFont1() { return getFont(1); }
    void setFontDesc(uint32_t kind, const FXFontSpec& desc, uint32_t flags);
    void setFont(uint32_t kind, FXFont* font);
    const FXColorRef& getColor(uint32_t index);
    const FXColorRef& getBaseColor() { return getColor(0); }
    const FXColorRef& getBackColor() { return getColor(5); }
    void setColor(uint32_t index, FXColor colour, uint32_t flags);
    // A named integer (a size of the look); false when the entry has no
    // value (its default asked first).
    bool getInteger(uint32_t index, uint32_t& out);
    void setInteger(uint32_t index, uint32_t value);
    bool isDefaultResource(uint32_t category, uint32_t index) const;
    void resetResource(uint32_t category, uint32_t index);
    // The entry's flags; 0 when there is none.
    uint32_t resourceFlags(uint32_t category, uint32_t index) const;
    FXId* getImage(const FXString& name, uint32_t options);
    FXId* getIcon(const FXString& name, uint32_t options);
    FXId* loadImage(const FXString& name, uint32_t options, bool icon);

    // Windows and display.
    FXWindow* getRootWindow() const;
    FXWindow* getMainWindow() const;
    void setMainWindow(FXWindow* window);
    FXWindow* getFocusWindow() const;
    FXWindow* getCursorWindow() const;
    FXWindow* getActiveWindow(bool preferModal) const;
    FXVisual* getDefaultVisual() const;
    void setDefaultVisual(FXVisual* visual);
    FXTheme* getTheme() const;
    FXRegistry* getRegistry() const;
    FXEventRecord* getEvent() const;
    const FXString& getAppName() const;
    const FXString& getVendorName() const;
    FXId* getDefaultCursor(uint32_t index) const;
    void setDefaultCursor(uint32_t index, FXId* cursor);
    FXId* getWaitCursor() const;
    void setWaitCursor(FXId* cursor);
    void beginWaitCursor(uint32_t count);
    uint32_t endWaitCursor(uint32_t mode);
    uint32_t getThemeChoice() const;

    // Display (modes, drag types, bell, flush).
    bool openDisplay();
    void closeDisplay();
    void applyVideoMode();
    void getVideoMode(FXVideoMode& out) const { out = getVideoModeRecord(); }
    const FXVideoMode& getVideoModeRecord() const;
    void storeVideoMode(const FXVideoMode& mode);
    bool setVideoMode(const FXVideoMode& mode);
    uint32_t registerDragType(const FXString& name) const;
    FXString getDragTypeName(uint32_t type) const;
    void beep();
    void flush();
    // The window at the screen point; null when none is there.
    FXWindow* findWindowAt(int32_t x, int32_t y) const;

    // Settings of section "SETTINGS".
    uint32_t getTypingSpeed() const;
    uint32_t getClickSpeed() const;
    uint32_t getScrollSpeed() const;
    uint32_t getScrollDelay() const;
    uint32_t getBlinkSpeed() const;
    uint32_t getAnimSpeed() const;
    uint32_t getMenuPause() const;
    uint32_t getTooltipPause() const;
    uint32_t getTooltipTime() const;
    int32_t getDragDelta() const;
    int32_t getWheelLines() const;
    uint32_t getMaxColors() const;
    void setTypingSpeed(uint32_t v);
    void setClickSpeed(uint32_t v);
    void setScrollSpeed(uint32_t v);
    void setScrollDelay(uint32_t v);
    void setBlinkSpeed(uint32_t v);
    void setAnimSpeed(uint32_t v);
    void setMenuPause(uint32_t v);
    void setTooltipPause(uint32_t v);
    void setTooltipTime(uint32_t v);
    void setDragDelta(int32_t v);
    void setWheelLines(int32_t v);
    void setMaxColors(uint32_t v);

    // Text analysis of the default locale, made on first use (null when it
    // cannot be made; not retried).
    icu::BreakIterator* getWordBreaker();
    icu::BreakIterator* getLineBreaker();
    icu::BreakIterator* getCharacterBreaker();
    icu::Collator* getCollator();

    [[noreturn]] void reboot();
    [[noreturn]] void poweroff();

    FXAppCore* core() const { return core_; }

private:
    friend class FXAppCore;
    FXAppCore* core_ = nullptr;
};
