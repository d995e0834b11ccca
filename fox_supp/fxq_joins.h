// What the application runtime needs of widgets that are built on top of it:
// the status views, the progress and splash windows, the error presenter,
// the messenger, the keyboard-layout indicator, the help popup and the
// logon prompt. The runtime declares their shapes and one slot for each;
// the library that builds a class fills its slot when it starts. An empty
// slot gives the plain answer written beside it, so a program without that
// widget still runs.
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "processor/messenger.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXApp;
class FXIcon;
class FXLabel;
class FXProgressBar;
class FXQIconAnimation;
class FXId;
class FXQorvaneApp;
class FXWindow;

// A status view: receives the status records of the application (the
// progress window's own view and the views registered as listeners). The
// operations keep this order; the window-specific ones follow the
// destructor.
//
// The base also holds what the progress dialog and the status-bar strip
// share: a label, a progress bar and an animated picture, each optional
// (an operation on a missing part does nothing and skips relayout()).
// relayout() is called after every change the base makes.
class FXQProgressBase {
public:
    // The base owns the animation pictures it is given and deletes a
    // replaced one.
    static constexpr uint32_t kOwnsPictures = 0x20000000;

    explicit FXQProgressBase(FXApp* app = nullptr, uint32_t options = 0)
        : app_(app), baseOptions_(options) {}
    FXQProgressBase(const FXQProgressBase&) = delete;
    FXQProgressBase& operator=(const FXQProgressBase&) = delete;

    // The bar's progress (held to its total); the bar is shown and raised.
    virtual void setProgress(int32_t value);
    virtual void showProgressBar();
    virtual void hideProgressBar();
    virtual void setTitle(const FXString&) {}
    virtual void setText(const FXString& text);
    virtual void setAttribute(int32_t value) { applyAttribute(value); }
    // The animation: a strip (null: the default one), its frame count and
    // the period in milliseconds.
    virtual void setIcon(FXId* icon, int32_t first, int32_t second);
    virtual ~FXQProgressBase();
    // Makes the default animation strip when there is none.
    virtual void createDefaultIcon();
    virtual void relayout() = 0;
    virtual void createView() = 0;
    virtual void showView() = 0;
    virtual void hideView() = 0;
    virtual bool isViewShown() = 0;
    virtual bool isViewEnabled() = 0;
    virtual void applyAttribute(int32_t value) = 0;

    FXLabel* progressLabel() const { return label_; }
    FXProgressBar* progressBar() const { return bar_; }
    FXQIconAnimation* progressAnimation() const { return animation_; }
    FXIcon* defaultIcon() const { return defaultIcon_; }

protected:
    FXApp* app_ = nullptr;
    uint32_t baseOptions_ = 0;
    FXLabel* label_ = nullptr;
    FXProgressBar* bar_ = nullptr;
    FXQIconAnimation* animation_ = nullptr;
    FXIcon* defaultIcon_ = nullptr;
};

// The application's progress window: the window (a top window the
// application owns and deletes) and its status view (usually the same
// object).
struct FXQProgressWindow {
    FXWindow* window = nullptr;
    FXQProgressBase* view = nullptr;
};

// The password dialog behind the logon prompt. The application keeps one
// while prompts are nested and clears its password after every use.
class FXQLogonPrompt {
public:
    virtual ~FXQLogonPrompt() = default;
    virtual void setUser(const FXString& user) = 0;
    virtual bool isShown() = 0;
    // Runs the dialog with the placement; true when accepted.
    virtual bool execute(uint32_t placement) = 0;
    virtual FXString getUser() = 0;
    virtual FXString getPassword() = 0;
    // Wipes the entered password from the dialog's field.
    virtual void clearPassword() = 0;
};

struct FXQJoinSlots {
    // The progress dialog (owner, title, options, x, y, width, height).
    // Empty: no progress window.
    FXQProgressWindow (*makeProgressWindow)(FXQorvaneApp* app, FXWindow* owner,
                                            const FXString& title, uint32_t options, int32_t x,
                                            int32_t y, int32_t width, int32_t height) = nullptr;
    // The splash window (owner, title, picture, options); the window owns
    // the picture. Empty: the progress dialog stands in.
    FXQProgressWindow (*makeSplashWindow)(FXQorvaneApp* app, FXWindow* owner, const FXString& title,
                                          FXId* picture, uint32_t options) = nullptr;
    // Shows the error owned by the window; false when the person chose to
    // leave the program. Empty: the error goes to the standard error stream.
    bool (*presentError)(FXQorvaneApp* app, FXWindow* owner, const Common::Error& error) = nullptr;
    // The GUI's messenger bound to the application, and the cut of that
    // binding when the application goes. Empty: no messenger.
    Processor::AutoRef<Processor::Messenger> (*makeMessenger)(FXQorvaneApp* app) = nullptr;
    void (*unbindMessenger)(Processor::Messenger* messenger) = nullptr;
    // The keyboard-layout indicator (parent, options), not yet created;
    // and how many layouts the keyboard has. Empty: no indicator.
    FXWindow* (*makeKeyboardIndicator)(FXWindow* parent, uint32_t options) = nullptr;
    int32_t (*keyboardLayouts)() = nullptr;
    // A help popup for the asking window, created and popped up at the
    // position with the text; the application runs it modally and deletes
    // it. Empty: no popup help.
    FXWindow* (*makeHelpPopup)(FXWindow* asking, const FXString& text, int32_t x,
                               int32_t y) = nullptr;
    // The password dialog (owner, title, prompt text, options). Empty: no
    // prompt (logons are refused).
    FXQLogonPrompt* (*makeLogonPrompt)(FXQorvaneApp* app, FXWindow* owner, const FXString& title,
                                       const FXString& prompt, uint32_t options) = nullptr;
};

// The process's slots.
FXQJoinSlots& FXQJoins();
