// FXAppCore: the state behind FXApp. Only the toolkit's own layers include
// this header; programs reach the state through FXApp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "toolkit/fx_app.h"
#include "toolkit/fx_desktop.h"

class FXRegistry;

class FXAppCore : public FXObject {
    FXDECLARE(FXAppCore)
public:
    explicit FXAppCore(FXApp* app);
    ~FXAppCore() override;

    int32_t onSignalModeChange(FXObject*, FXSelector, void*);

    struct Timer {
        Timer* next = nullptr;
        FXObject* target = nullptr;
        uint32_t id = 0;
        int64_t due = 0;  // microseconds of FXApp::now()
    };
    struct Chore {
        Chore* next = nullptr;
        FXObject* target = nullptr;
        uint32_t id = 0;
    };
    struct Signal {
        FXObject* target = nullptr;
        uint32_t id = 0;
        bool installed = false;
        bool immediate = false;
    };
    struct Modal {
        FXWindow* window = nullptr;
        uint32_t kind = 0;  // 0 plain, 1 modal, 2 modal ending when hidden
        int32_t code = 0;
        bool done = false;
        // The pass that skipped its sleep for this loop's end; a loop
        // nested inside it (an operation run while its dialog was closed)
        // sleeps again from then on instead of spinning with the GUI lock.
        bool endSeen = false;
    };
    struct Resource {
        uint32_t flags = FXRES_DEFAULT;
        uint32_t category = 0;
        std::string name;
        bool hasValue = false;
        FXFont* font = nullptr;
        // Every colour entry owns its cell; values handed out share it.
        FXColor* cell = nullptr;
        FXColorRef colour;
        uint32_t integer = 0;
    };
    struct Setting {
        const char* key;
        uint32_t FXAppCore::*field;
        bool isSigned;
    };

    // Helpers of the loop.
    Timer* newTimer();
    Chore* newChore();
    void freeTimers(Timer* list);
    void freeChores(Chore* list);
    bool updateStep();
    void queueScreenEvent(uint32_t kind, uint32_t index, uintptr_t oldValue);
    void deliverScreenEvents();
    Modal* pushModal(FXWindow* window, uint32_t kind);
    void popModal(Modal* record);
    int32_t runWhile(Modal* record, FXWindow* untilHidden);
    Modal* innermost() const { return modal.empty() ? nullptr : modal.back(); }
    FXObject* objectOf(FXWindow* w) const;
    bool shown(FXWindow* w) const;
    void makeTheme();
    void destroyTheme();
    void resetDefaults();
    void applyFont(Resource& entry, uint32_t kind, const FXFontSpec& desc);
    Resource* entry(uint32_t category, uint32_t index);
    const Resource* entry(uint32_t category, uint32_t index) const;
    void fillDefault(Resource& entry, uint32_t index);
    void readResources();
    void saveResources();

    FXApp* app;
    FXString appName, vendorName;
    FXRegistry* registry = nullptr;

    FXWindow* rootWindow = nullptr;
    FXWindow* mainWindow = nullptr;
    FXWindow* focusWindow = nullptr;
    FXWindow* keyboardGrab = nullptr;
    FXWindow* mouseGrab = nullptr;
    FXWindow* cursorWindow = nullptr;
    FXWindow* pointerReceiver = nullptr;
    FXWindow* keyWindow = nullptr;
    FXWindow* selectionOwner = nullptr;
    FXWindow* clipboardOwner = nullptr;
    FXWindow* dragWindow = nullptr;
    FXWindow* dropTarget = nullptr;
    // Type lists of the selection, the clipboard and the drag; the drag's
    // accepted and proposed actions, its rectangle (screen coordinates) and
    // marks; the slot a data request is answered through.
    std::vector<uint32_t> selectionTypes, clipboardTypes, dragTypes;
    uint32_t acceptedAction = 0, dragAction = 0;
    int32_t dragRect[4] = {0, 0, 0, 0};
    bool motionSent = false, motionHeld = false, rectangleMark = false;
    std::vector<uint8_t> exchange;
    bool exchangeSet = false;

    bool displayOpen = false;
    bool created = false;
    FXVideoMode mode;
    FXVisual* defaultVisual = nullptr;
    FXVisual* secondVisual = nullptr;
    FXTheme* theme = nullptr;
    uint32_t themeChoice = 0;
    FXId* defaultIcon = nullptr;

    FXId* waitCursor = nullptr;
    uint32_t waitCount = 0;
    FXId* cursors[23] = {};

    FXEventRecord event;
    Timer* timers = nullptr;
    Timer* freeTimerList = nullptr;
    Chore* chores = nullptr;
    Chore* choresTail = nullptr;
    Chore* freeChoreList = nullptr;
    // Passes running now (nested ones inside handlers included), and the
    // loop that runs only the work there was: the depth of its passes (0:
    // none) and how many chores they may still run.
    uint32_t passDepth = 0;
    uint32_t heldDepth = 0;
    size_t choresLeft = 0;
    Signal* signals = nullptr;  // 64 entries while any is installed
    uint32_t signalCount = 0;
    std::vector<Modal*> modal;
    FXWindow* walkCursor = nullptr;
    bool refreshNeeded = true;
    FXScreenEvent* screenEvents = nullptr;
    bool suspended = false;
    // Timer and chore handlers run so far (a pass that ran one does not sleep).
    uint64_t handlersRun = 0;
    Timer* suspendedTimers = nullptr;
    Chore* suspendedChores = nullptr;

    uint32_t typingSpeed = 800, clickSpeed = 400, scrollSpeed = 80, scrollDelay = 600;
    uint32_t blinkSpeed = 500, animSpeed = 1, menuPause = 400, tipPause = 800, tipTime = 3000;
    uint32_t dragDelta = 6, wheelLines = 1, maxColors = 125;
    static const Setting kSettings[12];

    std::map<uint32_t, Resource> resources;
    // Fonts that streams made while loading: nobody else owns them, so the
    // application deletes those still alive when it goes.
    std::vector<FXFont*> loadedFonts;

    icu::BreakIterator* wordBreaker = nullptr;
    icu::BreakIterator* lineBreaker = nullptr;
    icu::BreakIterator* charBreaker = nullptr;
    icu::Collator* collator = nullptr;
    bool wordTried = false, lineTried = false, charTried = false, collatorTried = false;
};
