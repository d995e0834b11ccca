// MDI child windows: document windows inside an MDI client. A child is a
// composite with a border, a title bar and one content window (the first
// child window made after the constructor, which makes the window-menu
// button and the four title buttons first). It is normal, minimised (title
// bar only, at a place of its own) or maximised (filling the client, with
// or without its title bar); each state remembers its own geometry, so a
// change of state saves the one left and applies the one entered. The user
// moves it by the title bar and resizes it by its edges with a rubber band,
// maximises and restores it by a double click; it asks its target before
// it closes.
#pragma once

#include <cstdint>

#include "toolkit/fx_composite.h"
#include "toolkit/fx_string.h"

class FXFont;
class FXIcon;
class FXMDIClient;
class FXMDIDeleteButton;
class FXMDIMaximizeButton;
class FXMDIMinimizeButton;
class FXMDIRestoreButton;
class FXMDIWindowButton;
class FXPopup;

constexpr uint32_t MDI_MAXIMIZED = 0x100;
constexpr uint32_t MDI_MINIMIZED = 0x200;
constexpr uint32_t MDI_MAXIMIZED_CAPTION = 0x400;
constexpr uint32_t MDI_OWN_DECORATIONS = 0x800;
constexpr uint32_t MDI_CAPTION = 0x20000;
constexpr uint32_t MDI_MINIMIZABLE = 0x40000;
constexpr uint32_t MDI_MAXIMIZABLE = 0x80000;
constexpr uint32_t MDI_CLOSABLE = 0x100000;
constexpr uint32_t MDI_BORDER = 0x200000;
constexpr uint32_t MDI_RESIZABLE = 0x400000;
constexpr uint32_t MDI_WINDOW_MENU = 0x800000;
constexpr uint32_t MDI_NORMAL_FONT = 0x1000000;
constexpr uint32_t MDI_DECORATIONS = 0xfe0000;
constexpr uint32_t MDI_STATE_BITS = 0x700;

class FXMDIChild : public FXComposite {
    FXDECLARE(FXMDIChild)
    friend class FXMDIClient;

public:
    // Drag areas of a press: edges, their corner sums, and the title bar.
    enum : uint8_t {
        DragNone = 0,
        DragTop = 1,
        DragBottom = 2,
        DragLeft = 4,
        DragRight = 8,
        DragMove = 15,
        DragBandDrawn = 0x10,
    };

    FXMDIChild(FXMDIClient* client, const FXString& title, FXIcon* icon, FXPopup* menu,
               uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
               int32_t height = 0);
    FXMDIChild(FXMDIClient* client, const FXString& title, uint32_t options = 0, int32_t x = 0,
               int32_t y = 0, int32_t width = 0, int32_t height = 0)
        : FXMDIChild(client, title, nullptr, nullptr, options, x, y, width, height) {}
    ~FXMDIChild() override;

    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override;
    // The window part, the title, the five buttons and the font as object
    // references, the six colours, then the icon and normal geometries. A
    // child made by the stream builds its own five buttons (loaded ones
    // carry no target, kind or frame; only the window button's icon is
    // taken over) and is taken into a client by that client's load; its
    // content window is not in the stream.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void getShape(FXRegion& shape) override;
    void create() override;
    void detach() override;
    void layout() override;
    void move(int32_t x, int32_t y) override;
    void position(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void resize(int32_t width, int32_t height) override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override { return getDefaultWidth(); }
    bool canFocus() const override { return true; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

    virtual int32_t frameWidthForContent(int32_t width);
    virtual int32_t frameHeightForContent(int32_t height);
    virtual int32_t minimumHeight() { return getDefaultHeight(0); }
    virtual void maximize(bool notify);
    virtual void minimize(bool notify);
    virtual void restore(bool notify);

    FXMDIClient* getClient() const;
    // The child window after the buttons, or null.
    FXWindow* contentWindow() const;
    FXMDIChild* getNextChild() const { return nextChild_; }
    FXMDIChild* getPrevChild() const { return prevChild_; }
    void setTitle(const FXString& title);
    FXString getTitle() const { return title_; }
    void setDecorations(uint32_t options);
    // The window button's icon and popup (the window menu).
    void setIcon(FXIcon* icon);
    FXIcon* getIcon() const;
    void setMenu(FXPopup* menu);
    FXPopup* getMenu() const;
    // A null font is a misuse (fatal).
    void setFont(FXFont* font);
    FXFont* getFont() const { return font_; }
    void setBaseColour(FXColor c);
    void setHiliteColour(FXColor c);
    void setShadowColour(FXColor c);
    void setBorderColour(FXColor c);
    void setTitleTextColour(FXColor c);
    void setTitleBackColour(FXColor c);
    FXColor getBaseColour() const { return baseColour_.color(); }
    FXColor getHiliteColour() const { return hiliteColour_.color(); }
    FXColor getShadowColour() const { return shadowColour_.color(); }
    FXColor getBorderColour() const { return borderColour_.color(); }
    FXColor getTitleTextColour() const { return titleTextColour_.color(); }
    FXColor getTitleBackColour() const { return titleBackColour_.color(); }
    // Both cursors become the application's default cursor.
    void resetCursors();
    FXMDIWindowButton* getWindowButton() const { return windowButton_; }
    FXMDIMinimizeButton* getMinimizeButton() const { return minimizeButton_; }
    FXMDIRestoreButton* getRestoreButton() const { return restoreButton_; }
    FXMDIMaximizeButton* getMaximizeButton() const { return maximizeButton_; }
    FXMDIDeleteButton* getDeleteButton() const { return deleteButton_; }
    bool isMaximized(bool withCaption = true) const {
        return (options_ &
                (withCaption ? (MDI_MAXIMIZED | MDI_MAXIMIZED_CAPTION) : MDI_MAXIMIZED)) != 0;
    }
    bool isMinimized() const { return (options_ & MDI_MINIMIZED) != 0; }
    bool isMaximizedWithCaption() const { return (options_ & MDI_MAXIMIZED_CAPTION) != 0; }
    bool isResizable() const { return (options_ & MDI_RESIZABLE) != 0; }
    bool isActive() const { return (flags_ & WINFLAG_ACTIVE) != 0; }
    int32_t getBorderWidth() const { return borderWidth_; }

    // The remembered geometries of the normal and the minimised state.
    void getNormalGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const;
    void getIconGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const;
    // Sets the geometry the normal state comes back to.
    void setNormalFrame(int32_t x, int32_t y, int32_t width, int32_t height);

    // Content operations: place the child by its content area; nothing
    // while maximised without frame or minimised.
    void moveContent(int32_t x, int32_t y);
    void resizeContent(int32_t width, int32_t height);
    void positionContent(int32_t x, int32_t y, int32_t width, int32_t height);
    // A content rectangle grown by the border and (with a caption) the bar
    // to the frame's size; its place stays.
    void growToFrame(FXRectangle& rect);

    // The drag area under a point in the child's coordinates.
    uint8_t hitTest(int32_t x, int32_t y);
    // The title bar's height: the look's, or m (the tallest of the font and
    // the buttons, plus 4).
    int32_t titleBarHeight();
    // The plain title bar's height m.
    int32_t plainTitleHeight();
    // The bar of the size computations: the look's height less the border,
    // or m.
    int32_t barPrime();
    // The band being dragged, in the child's coordinates.
    void getBand(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const;
    uint8_t getDragMode() const { return dragMode_; }

    int32_t onCmdDelete(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetStringValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdMaximize(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdMaximize(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdMinimize(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdMinimize(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdRestore(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRestore(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdClose(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdClose(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdWindowMenu(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdBar(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusSelf(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPassToFocus(FXObject* sender, FXSelector sel, void* data);
    int32_t onMiddlePress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMiddleRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onSelected(FXObject* sender, FXSelector sel, void* data);
    int32_t onDeselected(FXObject* sender, FXSelector sel, void* data);
    int32_t onCloseQuery(FXObject* sender, FXSelector sel, void* data);
    int32_t onStateMessage(FXObject* sender, FXSelector sel, void* data);
    int32_t onDelete(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMDIChild() = default;

private:
    void answer(FXObject* sender, uint32_t id);
    void makeButtons(FXIcon* icon, FXPopup* menu);
    int32_t tellTarget(uint32_t type);
    // Stores a geometry in the record of the current state.
    void remember(int32_t x, int32_t y, int32_t width, int32_t height);
    void removeBand();
    void drawBand();
    // The band's outline, inverted on the client.
    void invertBand();
    // Flashes hatched frames from the current rectangle to the target.
    void animate(int32_t x, int32_t y, int32_t width, int32_t height);
    void buttonBackColours();
    void repaintTitle();

    FXString title_;
    FXMDIWindowButton* windowButton_ = nullptr;
    FXMDIMinimizeButton* minimizeButton_ = nullptr;
    FXMDIRestoreButton* restoreButton_ = nullptr;
    FXMDIMaximizeButton* maximizeButton_ = nullptr;
    FXMDIDeleteButton* deleteButton_ = nullptr;
    FXFont* font_ = nullptr;
    FXColorRef baseColour_, hiliteColour_, shadowColour_, borderColour_;
    FXColorRef titleTextColour_, titleBackColour_;
    int32_t iconX_ = 0, iconY_ = 0, iconWidth_ = 0, iconHeight_ = 0;
    int32_t normalX_ = 0, normalY_ = 0, normalWidth_ = 0, normalHeight_ = 0;
    int32_t grabOffsetX_ = 0, grabOffsetY_ = 0;
    int32_t bandX_ = 0, bandY_ = 0, bandWidth_ = 0, bandHeight_ = 0;
    uint8_t dragMode_ = 0;
    int32_t borderWidth_ = 5;
    FXMDIChild* nextChild_ = nullptr;
    FXMDIChild* prevChild_ = nullptr;
};
