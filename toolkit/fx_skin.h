// The skinned look: light window colours and widgets drawn from small PNG
// pictures (skins) built into the program and stretched into the widgets'
// rectangles. Every skinned theme shares one table of the 34 pictures; the
// first theme made loads it, the last one deleted frees it.
//
// Widgets of any layer draw skinned parts with the class-scope routines
// here; they need no theme instance:
//  - FXThemeXP::drawSkinRect stretches a picture's frame into a rectangle
//    (corners kept, the middle row and column stretched, the centre one
//    colour);
//  - FXThemeXP::drawIndicator draws the 16-pixel check-box or radio
//    indicator. Check and radio buttons keep drawing their text, focus and
//    border themselves and call it for the indicator only: it answers false
//    while no skinned theme lives, and the button then draws its plain
//    13-pixel indicator. getIndicatorSize of the skinned look answers 16.
//
// Pictures (number: size, frames, use): see kSkinTable in fx_skin.cpp; the
// frames of a picture are stacked top to bottom, frame n at n x the frame
// height. The script toolkit/skins/make_skins.py draws them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/fx_region.h"
#include "toolkit/fx_string.h"
#include "toolkit/fx_theme.h"
#include "toolkit/fx_utils.h"

class FXApp;
class FXFont;
class FXIcon;
class FXImage;
class FXPaintDevice;
class FXWindow;

// One picture compiled into the program.
struct FXSkinPictureData {
    const char* name;
    const uint8_t* data;
    size_t size;
};

// What the skinned look reads of a progress bar besides its window: the
// bar widget derives from it.
class FXProgressView {
public:
    virtual ~FXProgressView() = default;
    virtual uint32_t progressValue() const = 0;
    virtual uint32_t progressTotal() const = 0;
};

// What the skinned look reads of a header besides its window: the header
// widget derives from it. Items are laid left to right from the offset.
class FXHeaderView {
public:
    virtual ~FXHeaderView() = default;
    virtual int32_t headerItemCount() const = 0;
    // Where the first item starts.
    virtual int32_t headerItemOffset() const = 0;
    virtual bool headerItemVisible(int32_t index) const = 0;
    virtual int32_t headerItemWidth(int32_t index) const = 0;
    // The item's content (text, icon, sort arrow) in the given rectangle.
    virtual void headerItemDraw(int32_t index, FXPaintDevice* device, int32_t x, int32_t y,
                                int32_t w, int32_t h) = 0;
    virtual int32_t headerPressedItem() const = 0;
    virtual bool headerPressed() const = 0;
};

// What the skinned look reads of a menu title besides its window: the
// menu-bar title widget derives from it.
class FXMenuTitleView {
public:
    virtual ~FXMenuTitleView() = default;
    virtual FXFont* titleFont() const = 0;
    virtual FXIcon* titleIcon() const = 0;
    virtual FXString titleText() const = 0;
    // The unit index of the hot-key letter; -1 for none.
    virtual int32_t titleHotKeyOffset() const = 0;
    virtual FXColor titleShadowColour() const = 0;
    virtual FXColor titleTextColour() const = 0;
    // The title's pane is shown or the pointer is over it.
    virtual bool titleActive() const = 0;
};

class FXThemeXP : public FXTheme {
public:
    static constexpr int32_t kPictureCount = 34;
    // Picture numbers used outside the look itself.
    enum : int32_t {
        RadioPicture = 7,
        CheckPicture = 8,
        LogoPicture = 17,
    };
    // drawSkinRect flags.
    enum : uint32_t {
        SkinLeft = 0x01,
        SkinTop = 0x02,
        SkinRight = 0x04,
        SkinBottom = 0x08,
        SkinCentre = 0x10,
        SkinDither = 0x20,
        SkinBlend = 0x40,
        SkinAll = 0x1F,
    };
    // Part states of the skins' frames.
    enum : int32_t { StateNormal = 0, StateHot = 1, StatePressed = 2, StateDisabled = 3 };

    explicit FXThemeXP(FXApp* app);
    ~FXThemeXP() override;

    void create() override;
    void destroy() override;
    bool getColor(FXColor& out, uint32_t index) override;
    bool getTitleHeight(FXWindow* child, int32_t& out) override;
    bool getBorderWidth(FXWindow* child, int32_t& out) override;
    bool paintMDIChild(FXPaintDevice* device, FXWindow* child) override;
    // A captioned child in the normal state has its top corners rounded
    // (five rows); any other window keeps its own rectangle (false).
    bool getShape(FXWindow* child, FXRegion& out) override;
    bool layoutMDIChild(FXWindow* child) override;
    bool paintMDIWindowButton(FXPaintDevice* device, FXWindow* button) override;
    bool paintMenuButton(FXPaintDevice* device, FXWindow* button) override;
    bool getMDIButtonWidth(FXWindow* button, int32_t& out) override;
    bool getMDIButtonHeight(FXWindow* button, int32_t& out) override;
    bool paintMDIButton(FXPaintDevice* device, FXWindow* button, int32_t kind) override;
    bool getIndicatorSize(int32_t& out, int32_t isCheck) override;
    bool getScrollbarSize(int32_t& out) override;
    bool paintScrollbar(FXPaintDevice* device, FXWindow* bar, uint32_t pressed, int32_t thumbSize,
                        int32_t thumbPos) override;
    bool paintRootMDIClient(FXPaintDevice* device, FXWindow* client) override;
    bool paintDragCorner(FXPaintDevice* device, FXWindow* corner) override;
    bool paintProgressBar(FXPaintDevice* device, FXWindow* bar) override;
    bool progressChanged(FXWindow* bar, uint32_t newValue, uint32_t oldValue) override;
    // The right edge (from the bar's inner left) of the k-th of n chunks
    // over an inner width i: k x i / n in 64 bits; and how many of n chunks
    // a value of total fills (none for a total of 0, all above the total).
    static int32_t chunkEdge(int32_t k, int32_t inner, int32_t n);
    static int32_t filledChunks(int32_t n, uint32_t value, uint32_t total);
    bool paintFieldBorder(FXPaintDevice* device, int16_t x, int16_t y, int16_t w,
                          int16_t h) override;
    bool paintFieldFrame(FXPaintDevice* device, FXWindow* window) override;
    bool paintSlider(FXPaintDevice* device, int16_t x, int16_t y, int16_t w, int16_t h,
                     FXWindow* slider) override;
    bool repaintOnHover(int32_t kind) override;
    bool paintMenuTitle(FXPaintDevice* device, FXWindow* title) override;
    bool paintHeader(FXPaintDevice* device, FXWindow* header) override;
    void loadImages() override;
    void releaseImages() override;

    // Stretches the part S of picture P into D on the device (flags above).
    // Nothing with flags 0 or when a corner would be less than one pixel.
    static void drawSkinRect(FXPaintDevice* device, const FXRectangle& d, const FXImage* picture,
                             const FXRectangle& s, uint32_t flags);
    // Fills the rectangle with rows as high as the picture, each the source
    // part S repeated across; a source one pixel wide is drawn line by line
    // in the colours of its column.
    static void drawTiled(FXPaintDevice* device, const FXRectangle& area, const FXImage* picture,
                          const FXRectangle& s);
    // Picture n of the shared table; null while no skinned theme lives.
    static FXImage* picture(int32_t n);
    // How many skinned themes share the table.
    static int32_t useCount();
    // The part state of a window, the pressed condition first: pressed;
    // else disabled when not enabled and shown; else hot under the pointer.
    static int32_t partStatePressedFirst(FXWindow* window, bool pressed);
    // The same, the disabled condition first (scroll-bar parts): disabled;
    // else pressed; else hot under the pointer or in an active parent.
    static int32_t partStateDisabledFirst(FXWindow* window, bool pressed);

    // The check-box (isCheck) or radio indicator with its top-left corner
    // at (x, y): frame = part state of the button (pressed = its held flag),
    // plus 4 when checkState is not 0 (the third state of a check box shows
    // the checked frames too). Transparent pixels show the destination for
    // a windowless button and the button's back colour otherwise. Answers
    // false, drawing nothing, while no skinned theme lives.
    static bool drawIndicator(FXPaintDevice* device, FXWindow* button, int32_t x, int32_t y,
                              bool isCheck, int32_t checkState, bool pressed);
    // The indicator's side: 16.
    static constexpr int32_t kIndicatorSize = 16;

    // The logo's PNG bytes (the caller keeps them alive); read when the
    // table is loaded. The built-in logo serves until one is given.
    static void setLogoData(const uint8_t* data, size_t size);

    // The pictures compiled into the program, by file stem ("skin07",
    // "menu_close", ...); null when there is none of that name.
    static const FXSkinPictureData* builtInPicture(const char* name);

private:
    FXApp* app_;
};
