// Shells: the windows that sit directly on the root window (popups,
// tooltips, top-level windows). A shell sizes itself at creation, gives
// the initial focus, sends Return and keypad Enter to its default window,
// moves the focus round its children, answers group commands for the
// shells it owns and keeps a small table of per-window words.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "toolkit/fx_composite.h"

// What a shell gives the application's help operation: kind 0 the shell's
// own help, kind 3 a window's help answer at its screen position.
struct FXHelpRequest {
    int32_t kind = 0;
    uintptr_t answer = 0;
    FXWindow* shell = nullptr;
    int32_t x = 0, y = 0;
};

class FXShell : public FXComposite {
    FXDECLARE(FXShell)
public:
    // Group command over the owned shells; the data word picks the action.
    enum : uint32_t {
        QueryOwnerShell = 32,
        ShowContextHelp = 36,
        GroupCommand = 59,
        HelpRequest = 62,
    };
    enum : uintptr_t {
        GroupHide = 0,
        GroupShow = 1,
        GroupDestroy = 2,
        GroupRaise = 3,
        GroupSelect = 4,
        GroupDeselect = 5,
    };

    // A shell of the application with no owner.
    explicit FXShell(FXApp* app, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                     int32_t width = 0, int32_t height = 0);
    // A shell of the owner's application that belongs to the owner.
    explicit FXShell(FXWindow* owner, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                     int32_t width = 0, int32_t height = 0);
    ~FXShell() override;

    void create() override;
    void raise() override;
    void recalc() override;

    // Top windows pass their decorations to their frame; plain shells none.
    virtual void applyDecorations() {}
    // Cuts a rectangle to the root window: no larger than the root, and
    // moved so that it begins and ends inside it.
    virtual void clampToRoot(int32_t& x, int32_t& y, int32_t& width, int32_t& height);
    virtual void setOwnerShell(FXWindow* shell) { ownerShell_ = shell; }
    FXWindow* getOwnerShell() const { return ownerShell_; }
    virtual void setWindowEntry(FXWindow* window, uint32_t first, uint32_t second);
    virtual void setWindowValue(FXWindow* window, uint32_t second);
    // A popup of the shell's is up (true) or went down (false); top windows
    // keep it, so that their frame tells the shells they own.
    virtual void setStateFlag(bool /*popupOpen*/) {}
    bool getWindowEntry(const FXWindow* window, uint32_t& first, uint32_t& second) const;
    // The second word of the asking window's entry; without one the window
    // is asked (command 30) and the answer is 0.
    uint32_t getHelpObject(FXWindow* asking) override;
    // The last window of the focus chain from the shell when it holds the
    // focus, else null.
    FXWindow* getFocusWindow() const;

    int32_t onConfigure(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusPrev(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGroup(FXObject* sender, FXSelector sel, void* data);
    int32_t onModalLoop(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdHelpRequest(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdContextHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdQueryOwnerShell(FXObject* sender, FXSelector sel, void* data);

protected:
    FXShell() = default;

private:
    // Keys the shell sends on to its default window when nothing took them.
    int32_t keyToDefault(FXObject* sender, FXSelector sel, void* data, int32_t handled);

    FXWindow* ownerShell_ = nullptr;
    std::map<const FXWindow*, std::pair<uint32_t, uint32_t>>* table_ = nullptr;
};
