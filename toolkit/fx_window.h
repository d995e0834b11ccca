// Windows: the tree every visible toolkit object sits in (parent, children
// in a fixed order, owner), their geometry and visibility, their back end in
// the graphics layer's window tree (one record per created window, whose
// owner names the toolkit window), repaint requests as damage, painting of
// the background, the focus chain and the target that the update walk asks.
// FXWindow::installDesktop fills the desktop slot's window operations, the
// root window and the input dispatcher.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/fx_id.h"
#include "toolkit/fx_region.h"
#include "toolkit/fx_string.h"

class GrWindow;
class GrContext;
class FXApp;
class FXVisual;
class FXImage;
class FXPaintDevice;
class FXAccelTable;

constexpr uint32_t WINFLAG_SHOWN = 0x1;
constexpr uint32_t WINFLAG_ENABLED = 0x2;
constexpr uint32_t WINFLAG_UPDATE = 0x4;
constexpr uint32_t WINFLAG_DROP_TARGET = 0x8;
constexpr uint32_t WINFLAG_FOCUSED = 0x10;
constexpr uint32_t WINFLAG_DIRTY = 0x20;
constexpr uint32_t WINFLAG_MEASURE = 0x40;
constexpr uint32_t WINFLAG_HOVER = 0x80;
constexpr uint32_t WINFLAG_HELP = 0x100;
constexpr uint32_t WINFLAG_DEFAULT = 0x200;
constexpr uint32_t WINFLAG_INITIAL = 0x400;
constexpr uint32_t WINFLAG_SHELL = 0x800;
constexpr uint32_t WINFLAG_ACTIVE = 0x1000;
// Held by the mouse button or a key (buttons).
constexpr uint32_t WINFLAG_PRESSED = 0x2000;
// The geometry settings were read (the first create reads them).
constexpr uint32_t WINFLAG_SETTINGS_READ = 0x8000;
// Widgets that edit a value: the user changed it since the press (or the
// last commit). Top windows use the bit for the settings flag above.
constexpr uint32_t WINFLAG_CHANGED = 0x8000;
// Push buttons and editors: Return belongs to them, not to the default.
constexpr uint32_t WINFLAG_BUTTON = 0x100000;
// Top windows: a popup owned by the window is up.
constexpr uint32_t WINFLAG_POPUP_OPEN = 0x400000;
constexpr uint32_t WINFLAG_WINDOWLESS = 0x800000;
constexpr uint32_t WINFLAG_BUFFERED = 0x1000000;
constexpr uint32_t WINFLAG_MADE_WINDOWLESS = 0x2000000;
constexpr uint32_t WINFLAG_HAS_WINDOWLESS = 0x4000000;
// Shells: hidden by their owner's group command, shown again by the next.
constexpr uint32_t WINFLAG_GROUP_HIDDEN = 0x8000000;
constexpr uint32_t WINFLAG_REFRESH_HELD = 0x10000000;
// Left out of the idle update pass: the window asks its target itself,
// when it is refreshed.
constexpr uint32_t WINFLAG_OWN_UPDATE = 0x20000000;
constexpr uint32_t WINFLAG_CREATED = 0x40000000;

class FXWindow : public FXDrawable {
    FXDECLARE(FXWindow)
public:
    // Command ids shared by every window class.
    enum : uint32_t {
        Hide = 1,
        Show = 2,
        ToggleShown = 3,
        Lower = 4,
        Raise = 5,
        Delete = 6,
        Disable = 7,
        Enable = 8,
        Uncheck = 9,
        Check = 10,
        CheckUnknown = 13,
        Repaint = 14,
        SetValue = 19,
        SetIntValue = 20,
        SetRealValue = 21,
        SetStringValue = 22,
        SetIntRange = 23,
        SetRealRange = 24,
        GetIntValue = 25,
        GetRealValue = 26,
        GetStringValue = 27,
        GetIntRange = 28,
        GetRealRange = 29,
        QueryTip = 30,
        QueryStatusHelp = 31,
        QueryOwnerShell = 32,
        QueryHelp = 33,
        PassToFocus = 35,
        ShowHelp = 36,
        HotKey = 37,
        ChangedMask = 60,
        HoldRefresh = 61,
    };

    // A child window.
    FXWindow(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
             int32_t width = 0, int32_t height = 0);
    // The root window: covers the screen, holds the screen record.
    FXWindow(FXApp* app, FXVisual* visual);
    ~FXWindow() override;

    // Fills the desktop slot: window operations, root window, dispatch.
    static void installDesktop();
    static void uninstallDesktop();

    FXWindow* getParent() const { return parent_; }
    FXWindow* getOwner() const { return owner_; }
    FXWindow* getFirst() const { return first_; }
    FXWindow* getLast() const { return last_; }
    FXWindow* getNext() const { return next_; }
    FXWindow* getPrev() const { return prev_; }
    FXWindow* getFocus() const { return focus_; }
    int32_t getKey() const { return key_; }
    FXWindow* getTopAncestor();
    FXWindow* findShell();
    bool isShell() const { return (flags_ & WINFLAG_SHELL) != 0; }
    int32_t numChildren() const;
    int32_t indexOfChild(const FXWindow* child) const;
    FXWindow* childAtIndex(int32_t index) const;
    bool containsChild(const FXWindow* w) const;
    bool isChildOf(const FXWindow* w) const;
    static FXWindow* commonAncestor(FXWindow* a, FXWindow* b);
    FXWindow* childAt(int32_t x, int32_t y) const;
    void linkBefore(FXWindow* sibling);
    void linkAfter(FXWindow* sibling);
    virtual void reparent(FXWindow* newParent);

    // The window's stream part after the drawable's: message id, x, y, the
    // background colour word, options and key. The links, target, cursors
    // and accelerator table are not written: a stream carries no window
    // tree, so loaded windows come back outside any tree and a composite
    // that loads its parts takes them in itself (adoptLoaded).
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    // The shape of the window in its own coordinates: the whole rectangle
    // unless a window class cuts corners.
    virtual void getShape(FXRegion& shape);

    int32_t getX() const { return x_; }
    int32_t getY() const { return y_; }
    void setX(int32_t x);
    void setY(int32_t y);
    void setWidth(int32_t w);
    void setHeight(int32_t h);
    uint32_t getFlags() const { return flags_; }
    uint32_t getOptions() const { return options_; }
    uint32_t getLayoutHints() const { return options_ & 0xfbfu; }
    void setLayoutHints(uint32_t hints);

    void create() override;
    void detach() override;
    void destroy() override;
    void resize(int32_t width, int32_t height) override;
    virtual void layout();
    virtual void move(int32_t x, int32_t y);
    virtual void position(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual void recalc();
    virtual void show();
    virtual void hide();
    virtual void enable();
    virtual void disable();
    virtual void raise();
    virtual void lower();
    virtual bool contains(int32_t x, int32_t y) const;
    // A child left this window (deleted or moved to another parent); a
    // window that keeps a pointer to a child forgets it here.
    virtual void childRemoved(FXWindow* /*child*/) {}

    // Sizes the layouts ask of their children: the default size, the
    // minimum width and the minimum height for a width.
    virtual int32_t getDefaultWidth() { return 0; }
    virtual int32_t getDefaultHeight(int32_t /*width*/) { return 0; }
    virtual int32_t getMinimumWidth() { return getDefaultWidth(); }
    virtual int32_t getHeightForWidth(int32_t width) { return getDefaultHeight(width); }
    // Whether the focus can be passed inside (shown composites).
    virtual bool isComposite() const { return false; }
    // Popups and tooltips answer yes.
    virtual bool isPopup() const { return false; }
    // The default width for a given height; toolbars that wrap answer
    // their own.
    virtual int32_t getAltDefaultWidth(int32_t /*height*/) { return getDefaultWidth(); }
    // A top-level window that stays usable while another one runs a modal
    // loop (a help window above a wizard) answers yes.
    virtual bool takesInputWhileModal() const { return false; }
    // Whether the children's records stack as the child list (first on
    // top). A parent whose children are raised and lowered while the
    // program runs (the root, an MDI client's frames) answers no: a new
    // child then goes on top and leaves its siblings where they are.
    virtual bool stacksChildrenByList() const { return parent_ != nullptr; }

    // The shell's default window (Return presses it) and initial default.
    virtual void setDefault(int32_t mode);
    bool isDefault() const { return (flags_ & WINFLAG_DEFAULT) != 0; }
    static FXWindow* findDefault(FXWindow* window);
    void setInitial(bool flag);
    bool isInitial() const { return (flags_ & WINFLAG_INITIAL) != 0; }
    static FXWindow* findInitial(FXWindow* window);

    // Keyboard accelerators of this window (not owned), and the hot keys of
    // labelled controls entered in the nearest table up the parent chain.
    FXAccelTable* getAccelTable() const { return accelTable_; }
    void setAccelTable(FXAccelTable* table) { accelTable_ = table; }
    void addHotKey(uint32_t code);
    void remHotKey(uint32_t code);

    // The window the pointer is over.
    bool underCursor() const;
    // The pointer relative to the window and the button bits, as of the
    // last pointer event; false for a window neither created nor windowless.
    bool getCursorPosition(int32_t& x, int32_t& y, uint32_t& buttons) const;
    bool shown() const { return (flags_ & WINFLAG_SHOWN) != 0; }
    bool isEnabled() const {
        return (flags_ & (WINFLAG_SHOWN | WINFLAG_ENABLED)) == (WINFLAG_SHOWN | WINFLAG_ENABLED);
    }
    bool isWindowless() const { return (flags_ & WINFLAG_WINDOWLESS) != 0; }
    bool isActive() const { return (flags_ & WINFLAG_ACTIVE) != 0; }
    // The first child in list order that is active, or null.
    FXWindow* findActiveChild() const;
    // Whether the window takes drops.
    void dropEnable() { flags_ |= WINFLAG_DROP_TARGET; }
    void dropDisable() { flags_ &= ~WINFLAG_DROP_TARGET; }
    bool isDropEnabled() const { return (flags_ & WINFLAG_DROP_TARGET) != 0; }
    // Before create: the window gets no record of its own and is drawn
    // inside its parent (composites mark their children so).
    void markWindowless() {
        if (!isCreated()) flags_ |= WINFLAG_WINDOWLESS | WINFLAG_MADE_WINDOWLESS;
    }
    bool hasFocus() const { return (flags_ & WINFLAG_FOCUSED) != 0; }

    // Painting: damage now, paint at the expose.
    void update();
    // Marks the rectangle and paints what the screen has damaged at once.
    void repaint(int32_t x, int32_t y, int32_t width, int32_t height);
    void repaintAll() { repaint(0, 0, width_, height_); }
    void updateRect(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual void refresh();
    // Every child (depth first, in list order), then this window.
    void refreshSubtree();
    virtual void paintEntry(const FXRectangle& area, FXPaintDevice* device);
    // Fills the area with the background colour.
    virtual void paint(FXPaintDevice* device, const FXRectangle& area);
    // The skinned look's paint; the plain paint for classes without a skin.
    virtual void paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
        paint(device, area);
    }
    // The paint of the process-wide choice that the theme made: every
    // repaint goes through here.
    void paintChosen(FXPaintDevice* device, const FXRectangle& area);
    // The window's own paint and whatever it draws inside its surface
    // (composites: their windowless children); the paint entry calls it
    // for the buffer and for the screen alike.
    virtual void paintWhole(FXPaintDevice* device, const FXRectangle& area) {
        paintChosen(device, area);
    }
    FXColor getBackColor() const { return back_.color(); }
    virtual void setBackColor(const FXColorRef& colour);
    // The help answer for the asking window: the parent's, 0 at the root;
    // shells answer from their tables.
    virtual uint32_t getHelpObject(FXWindow* asking) {
        return parent_ ? parent_->getHelpObject(asking) : 0;
    }
    void setWindowText(const FXString& text) { text_ = text; }
    const FXString& getWindowText() const { return text_; }
    // Geometry and shown state in the registry section of a named window;
    // true when there was a section to read or write.
    virtual bool saveSettings();
    virtual bool loadSettings();

    // Focus: a chain of focus children from the shell down.
    virtual bool canFocus() const { return false; }
    virtual void setFocus();
    virtual void killFocus();

    // Mouse grab: pointer events go to this window until ungrab; a window
    // that loses the grab to another is told with MsgUngrabbed.
    void grab();
    void ungrab();
    bool grabbed() const;
    void grabKeyboard();
    void ungrabKeyboard();
    bool grabbedKeyboard() const;

    // Drag and drop, this window as the source: beginDrag with the offered
    // types, handleDrag with each pointer position (screen coordinates),
    // endDrag with whether to drop. A target accepts in its MsgDndMotion
    // handler and may hold further motion inside a rectangle.
    bool beginDrag(const uint32_t* types, uint32_t count);
    bool handleDrag(int32_t x, int32_t y, uint32_t action);
    bool endDrag(bool drop);
    bool isDragging() const;
    bool isDropTarget() const;
    // 0 refuses, 1 takes the proposed action, others are the action taken.
    void acceptDrop(uint32_t action);
    uint32_t didAccept() const;
    uint32_t getDragAction() const;
    void setDragRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
    void clearDragRectangle();

    // Data of the selection (origin 0), the clipboard (1) and the drag (2):
    // a request goes to the owner, who answers with setDNDData; the caller
    // receives the bytes. False (and nothing) without an owner or answer.
    bool getDNDData(uint32_t origin, uint32_t type, std::vector<uint8_t>& data);
    bool setDNDData(uint32_t origin, std::vector<uint8_t> data);
    bool setDNDText(uint32_t origin, const FXString& text);
    bool getDNDText(uint32_t origin, uint32_t type, FXString& text);
    bool inquireDNDTypes(uint32_t origin, std::vector<uint32_t>& types) const;
    bool offeredDNDType(uint32_t origin, uint32_t type) const;
    bool acquireSelection(const uint32_t* types, uint32_t count);
    bool releaseSelection();
    bool hasSelection() const;
    bool acquireClipboard(const uint32_t* types, uint32_t count);
    bool releaseClipboard();
    bool hasClipboard() const;

    // Shown while the pointer is over the window.
    FXId* getDefaultCursor() const { return defaultCursor_; }
    void setDefaultCursor(FXId* cursor);
    // Shown while the window holds the pointer grab, wherever the pointer
    // is. Until one is set it is the default cursor, whatever that is at
    // the time: a widget that only sets its default cursor keeps it while
    // it drags.
    FXId* getDragCursor() const { return dragCursor_ ? dragCursor_ : defaultCursor_; }
    void setDragCursor(FXId* cursor);
    // The cursor the window shows now: the drag cursor while it holds the
    // grab, else the default cursor.
    FXId* shownCursor() const;

    // Screen position of the window's top-left pixel.
    void screenOrigin(int32_t& x, int32_t& y) const;
    // A point of the window in screen coordinates and back: through the
    // window's own record, or for a window without one through its parent.
    void localToScreen(int32_t& x, int32_t& y) const;
    void screenToLocal(int32_t& x, int32_t& y) const;
    // A point of the window in the coordinates of an ancestor (the parent
    // for null), and a point of the ancestor in the window's.
    void translateTo(int32_t& x, int32_t& y, const FXWindow* ancestor) const;
    void translateFrom(int32_t& x, int32_t& y, const FXWindow* ancestor) const;
    // Whether the window's own record is visible (true without a record of
    // its own), and whether a shown, laid-out window still waits for it.
    bool isMapped() const;
    bool needsMapping() const { return shown() && !(flags_ & WINFLAG_DIRTY) && !isMapped(); }
    GrWindow* record() const { return static_cast<GrWindow*>(getBackEnd()); }

    void setTarget(FXObject* target);
    FXObject* getTarget() const { return target_; }
    void setSelector(uint32_t id) { selector_ = id; }
    uint32_t getSelector() const { return selector_; }
    uint32_t getPendingRefresh() const { return pending_; }
    void updateTree();
    // The children the update walk visits: all of them, unless a window
    // class keeps its hidden children out of the walk.
    virtual FXWindow* updateFirst() const { return first_; }
    virtual FXWindow* updateNext(const FXWindow* child) const { return child->next_; }

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onForward(FXObject* sender, FXSelector sel, void* data);
    int32_t onForwardEnabled(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandShow(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandHide(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandToggleShown(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandEnable(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandDisable(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandRepaint(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandDelete(FXObject* sender, FXSelector sel, void* data);
    int32_t onChangedMask(FXObject* sender, FXSelector sel, void* data);
    // Forwards to the target and answers 1 whatever it answered.
    int32_t onForwardHandled(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdToggleShown(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdDelete(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandRaise(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandLower(FXObject* sender, FXSelector sel, void* data);
    int32_t onAnswerZero(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandHoldRefresh(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandQueryHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onCommandShowHelp(FXObject* sender, FXSelector sel, void* data);
    // A new video mode: every child hears of it, then the window is laid
    // out and painted again for the new screen.
    int32_t onDisplayChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyboardChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusSelf(FXObject* sender, FXSelector sel, void* data);
    // Screen events (fonts, colours, the look changed): passed to every
    // child, the shape set again after a change of look, then a repaint
    // and a new layout.
    int32_t onScreenEvents(FXObject* sender, FXSelector sel, void* data);

protected:
    FXWindow();
    // Shells on the root window name the window they belong to (or none).
    void setOwnerWindow(FXWindow* owner) { owner_ = owner; }
    // Shells on the root that belong to this window go with it, before its
    // children and its accelerator table (their items may be entered in it).
    void deleteOwnedShells();
    // Takes a window fresh from a stream (no parent, not created) in as the
    // last child of parent, with parent's application and visual; created
    // too when parent is. Answers false, changing nothing, for any other
    // window (one already in a tree, parent itself or one of its ancestors).
    static bool adoptLoaded(FXWindow* parent, FXWindow* child);
    // Hands the window's shape (getShape) to its record; done on every size
    // change, and by windows whose shape follows other state too.
    void setBackEndShape();
    uint32_t flags_ = 0x66;
    uint32_t options_ = 0;

private:
    void tellTarget(uint32_t type);
    void linkLast();
    void unlinkFromParent();

    FXWindow* parent_ = nullptr;
    FXWindow* owner_ = nullptr;
    FXWindow* first_ = nullptr;
    FXWindow* last_ = nullptr;
    FXWindow* next_ = nullptr;
    FXWindow* prev_ = nullptr;
    FXWindow* focus_ = nullptr;
    int32_t key_ = 0;
    FXObject* target_ = nullptr;
    FXId* defaultCursor_ = nullptr;
    FXId* dragCursor_ = nullptr;
    FXAccelTable* accelTable_ = nullptr;
    uint32_t selector_ = 0;
    int32_t x_ = 0, y_ = 0;
    FXColorRef back_;
    FXString text_;
    uint32_t pending_ = 0xFFFFFFFFu;
    // A buffered window paints into its back buffer and copies from it;
    // the valid area is what the buffer holds current pixels of.
    std::unique_ptr<FXImage> backBuffer_;
    FXRegion bufferValid_;
    void dropBackBuffer();
};
