// Top-level windows: a shell with a title and icons that lays its children
// out like a packer and is shown inside a frame window on the root (the
// frame draws the title bar and borders and keeps the normal, maximised and
// minimised geometry). A top window is placed by a placement rule when it
// is shown, keeps its normal geometry and state in the settings, and cuts
// every rectangle it restores to the root, so that a window saved on a
// larger screen never lands out of the user's reach.
#pragma once

#include <cstdint>

#include "toolkit/fx_pack_rules.h"
#include "toolkit/fx_shell.h"

class FXIcon;
class FXTopWindow;

// Decorations (options bits 17 to 23), passed to the frame unchanged.
constexpr uint32_t DECOR_TITLE = 0x20000;
constexpr uint32_t DECOR_MINIMIZE = 0x40000;
constexpr uint32_t DECOR_MAXIMIZE = 0x80000;
constexpr uint32_t DECOR_CLOSE = 0x100000;
constexpr uint32_t DECOR_BORDER = 0x200000;
constexpr uint32_t DECOR_RESIZE = 0x400000;
constexpr uint32_t DECOR_MENU = 0x800000;
constexpr uint32_t DECOR_ALL = 0xfe0000;

// Placements of FXTopWindow::show.
enum FXPlacement : uint32_t {
    PLACEMENT_DEFAULT = 0,
    PLACEMENT_VISIBLE = 1,
    PLACEMENT_CURSOR = 3,
    PLACEMENT_OWNER = 4,
    PLACEMENT_SCREEN = 5,
    PLACEMENT_MAXIMIZED = 6,
};

// The state of a top window: -1 none, 0 normal, 6 maximised, 7 minimised,
// with the normal geometry of its content area.
struct FXTopState {
    static constexpr int32_t None = -1, Normal = 0, Maximized = 6, Minimized = 7;
    int32_t state = None;
    int16_t x = 0, y = 0, w = 0, h = 0;
};

// What a top window asks of the frame that carries it on the screen. The
// frame window answers MsgCommand 44 (maximise), 45 (minimise) and 46
// (restore), MsgFocusIn and MsgFocusOut from its top window, and MsgDelete,
// which deletes it; its options carry 0x200 while minimised and 0x400 while
// maximised. Geometries are those of the content area, in root coordinates.
class FXTopFrame {
public:
    enum : uint32_t { Maximize = 44, Minimize = 45, Restore = 46 };
    static constexpr uint32_t MinimizedBit = 0x200, MaximizedBit = 0x400;

    virtual ~FXTopFrame() = default;
    virtual FXWindow* frameWindow() = 0;
    // The placeholder inside the frame whose record the top window takes.
    virtual FXWindow* contentWindow() = 0;
    virtual void setFrameTitle(const FXString& title) = 0;
    virtual void setFrameIcon(FXIcon* icon) = 0;
    // Lays the decorations out again for the decoration bits.
    virtual void setFrameDecorations(uint32_t decorations) = 0;
    // The decorations' widths on each side of the content area.
    virtual void frameInsets(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) = 0;
    virtual void moveContent(int32_t x, int32_t y) = 0;
    virtual void resizeContent(int32_t width, int32_t height) = 0;
    virtual void positionContent(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void getNormalGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) = 0;
    virtual void setNormalGeometry(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // State changes; notify tells the frame's target.
    virtual void maximize(bool notify) = 0;
    virtual void minimize(bool notify) = 0;
    virtual void restore(bool notify) = 0;
    // The top window goes (or forgets the frame): the frame names it no more.
    virtual void forgetTopWindow() = 0;
};

// Makes the frame of a top window at its create. The desktop layer puts
// its own frames here; until it does, FXPlainFrame makes them.
using FXTopFrameMaker = FXTopFrame* (*)(FXTopWindow* top);

class FXTopWindow : public FXShell {
    FXDECLARE(FXTopWindow)
public:
    enum : uint32_t {
        CmdMinimize = 63,
        CmdRestore = 64,
        CmdMaximize = 65,
        ShowHelp = 36,
    };
    // Hot keys every top window registers.
    static constexpr uint32_t AltSpace = 0x80020, F1 = 0xffbe, MenuKey = 0xff67;

    FXTopWindow(FXApp* app, const FXString& title, FXIcon* icon, FXIcon* miniIcon, uint32_t options,
                int32_t x, int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom, int32_t spacingX,
                int32_t spacingY);
    FXTopWindow(FXWindow* owner, const FXString& title, FXIcon* icon, FXIcon* miniIcon,
                uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                int32_t paddingBottom, int32_t spacingX, int32_t spacingY);
    ~FXTopWindow() override;

    static void setFrameMaker(FXTopFrameMaker maker);
    static FXTopFrameMaker getFrameMaker();

    void create() override;
    void detach() override;
    void destroy() override;
    void resize(int32_t width, int32_t height) override;
    void move(int32_t x, int32_t y) override;
    void position(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override { return 50; }
    virtual int32_t getMinimumHeight() { return 20; }
    void setFocus() override;
    void killFocus() override;
    void raise() override;
    void lower() override;
    void show() override { show(PLACEMENT_OWNER); }
    virtual void show(uint32_t placement);
    void hide() override;
    void setStateFlag(bool popupOpen) override;
    bool saveSettings() override;
    bool loadSettings() override;
    void applyDecorations() override;
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    // Grows a size by the frame's decorations.
    virtual void frameInsets(int32_t& width, int32_t& height);
    virtual void maximize();
    virtual void minimize();
    virtual void restore();
    virtual void getState(FXTopState& out);
    virtual void setState(const FXTopState& state, bool force);
    const FXTopState& getStateRecord() const { return state_; }
    bool isMinimized() const;
    bool isMaximized() const;

    void setTitle(const FXString& title);
    const FXString& getTitle() const { return title_; }
    void setIcon(FXIcon* icon);
    FXIcon* getIcon() const { return icon_; }
    void setMiniIcon(FXIcon* icon);
    FXIcon* getMiniIcon() const { return miniIcon_; }
    void setPaddingTop(int32_t v);
    void setPaddingBottom(int32_t v);
    void setPaddingLeft(int32_t v);
    void setPaddingRight(int32_t v);
    void setSpacingX(int32_t v);
    void setSpacingY(int32_t v);
    int32_t getPaddingTop() const { return paddingTop_; }
    int32_t getPaddingBottom() const { return paddingBottom_; }
    int32_t getPaddingLeft() const { return paddingLeft_; }
    int32_t getPaddingRight() const { return paddingRight_; }
    int32_t getSpacingX() const { return spacingX_; }
    int32_t getSpacingY() const { return spacingY_; }
    void setDecorations(uint32_t decorations);
    uint32_t getDecorations() const { return options_ & DECOR_ALL; }
    void setPackingHints(uint32_t hints);
    uint32_t getPackingHints() const;
    FXTopFrame* getFrame() const { return frame_; }
    // The frame went first (its parent deleted it): forget it.
    void frameGone();

    int32_t onClose(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusUp(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusDown(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusLeft(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusRight(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetStringValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdMinimize(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRestore(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdMaximize(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPassToFocus(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);

protected:
    FXTopWindow() = default;

private:
    void init(const FXString& title, FXIcon* icon, FXIcon* miniIcon, int32_t paddingLeft,
              int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom, int32_t spacingX,
              int32_t spacingY, bool owned);
    FXPackRules packRules() const;
    void changeField(int32_t& field, int32_t v);
    // Cuts a content rectangle to the root together with the frame around it.
    void clampWithFrame(int32_t& x, int32_t& y, int32_t& width, int32_t& height);
    void sizeLimits(int32_t& width, int32_t& height);

    FXString title_;
    FXIcon* icon_ = nullptr;
    FXIcon* miniIcon_ = nullptr;
    int32_t paddingTop_ = 0, paddingBottom_ = 0, paddingLeft_ = 0, paddingRight_ = 0;
    int32_t spacingX_ = 0, spacingY_ = 0;
    FXTopState state_;
    FXTopFrame* frame_ = nullptr;
};

// The placeholder inside a top window's frame. Its record belongs to the
// top window after creation, so it never destroys it; its focus changes
// are passed to the top window.
class FXDummyContentWindow : public FXWindow {
    FXDECLARE(FXDummyContentWindow)
public:
    FXDummyContentWindow(FXWindow* frame, FXTopWindow* top);
    ~FXDummyContentWindow() override;
    void destroy() override { forget(); }
    // Lets go of the record without touching it.
    void forget();
    FXTopWindow* getTopWindow() const { return top_; }
    void forgetTopWindow() { top_ = nullptr; }

    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);

protected:
    FXDummyContentWindow() = default;

private:
    FXTopWindow* top_ = nullptr;
};
