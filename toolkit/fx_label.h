// FXLabel: a text, an icon or both inside a frame's border and paddings.
// The constructor's text holds the label, the tooltip and the status help
// separated by tabs; in the label "&&" shows one '&' and a single '&' marks
// the next letter as the hot key, which is underlined and, pressed with
// Alt, moves the focus to the first focusable window after the label. The
// label places text and icon by its alignment and icon-position options,
// shortens one-line text that does not fit (cut, with "...", or as a path)
// and wraps text with line breaks through a word layout.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/fx_frame.h"
#include "toolkit/fx_string.h"
#include "toolkit/fx_wordlayout.h"

class FXFont;
class FXImage;

constexpr uint32_t LABEL_ALIGN_LEFT = 0x8000;
constexpr uint32_t LABEL_ALIGN_RIGHT = 0x10000;
constexpr uint32_t LABEL_ALIGN_TOP = 0x20000;
constexpr uint32_t LABEL_ALIGN_BOTTOM = 0x40000;
constexpr uint32_t LABEL_ALIGN_MASK = 0x78000;
constexpr uint32_t LABEL_ICON_RIGHT = 0x80000;
constexpr uint32_t LABEL_ICON_LEFT = 0x100000;
constexpr uint32_t LABEL_ICON_ABOVE = 0x200000;
constexpr uint32_t LABEL_ICON_BELOW = 0x400000;
constexpr uint32_t LABEL_ICON_MASK = 0x780000;

constexpr uint32_t LABEL_TEXT_CLIP = 0x1;
constexpr uint32_t LABEL_TEXT_ELLIPSIS = 0x2;
constexpr uint32_t LABEL_TEXT_PATH = 0x4;

class FXLabel : public FXFrame {
    FXDECLARE(FXLabel)
public:
    FXLabel(FXWindow* parent, const FXString& text, FXImage* icon = nullptr, uint32_t options = 0,
            int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
            int32_t paddingLeft = 2, int32_t paddingRight = 2, int32_t paddingTop = 2,
            int32_t paddingBottom = 2);
    ~FXLabel() override;

    // The shown text of a marked label text (field 0 up to a tab): "&&"
    // becomes one '&', a single '&' goes and marks the next unit, whose
    // index in the shown text is stored (-1 when none).
    static FXString stripMarks(const FXString& marked, int32_t& hotIndex);

    void create() override;
    void detach() override;
    void destroy() override;
    void resize(int32_t width, int32_t height) override;
    void position(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void layout() override;
    void recalc() override;
    void enable() override;
    void disable() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override;
    int32_t getHeightForWidth(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    virtual int32_t textAreaWidth(int32_t width);
    virtual int32_t altIconWidth();
    virtual void measureText(int32_t width);
    virtual void layoutContent(int32_t width);
    virtual void setTextStyle(uint32_t style);
    virtual int32_t maxWidth();
    virtual int32_t maxHeight();
    virtual int32_t iconWidth();
    virtual int32_t iconHeight();

    void setText(const FXString& text);
    FXString getText() const { return labelText_; }
    void setIcon(FXImage* icon);
    FXImage* getIcon() const { return icon_; }
    void setFont(FXFont* font);
    FXFont* getFont() const { return font_; }
    void setTextColour(FXColor c);
    FXColor getTextColour() const { return textColour_.color(); }
    void setAlignment(uint32_t mode);
    uint32_t getAlignment() const { return options_ & LABEL_ALIGN_MASK; }
    void setIconPlacement(uint32_t mode);
    uint32_t getIconPlacement() const { return options_ & LABEL_ICON_MASK; }
    void setTipText(const FXString& text);
    const FXString& getTipText() const { return tipText_; }
    void setStatusHelp(const FXString& text);
    const FXString& getStatusHelp() const { return helpText_; }
    uint32_t getTextStyle() const { return textStyle_; }
    uint32_t getHotKeyCode() const { return hotKeyCode_; }
    int32_t getHotKeyIndex() const { return hotKeyIndex_; }

    // Layout results: text and icon rectangles, the units shown in one-line
    // mode and the label state bits (0x1 "..." appended, 0x2 whole text
    // underlined, 0x4 multi-line).
    FXRectangle textRect() const { return FXRectangle{tx_, ty_, tw_, th_}; }
    FXRectangle iconRect() const { return FXRectangle{ix_, iy_, iw_, ih_}; }
    int32_t shownCount() const { return shownCount_; }
    uint32_t labelState() const { return labelState_; }

    // The longest path form "head/.../tail" that fits; width gets its width.
    static FXString shortenPath(const FXString& path, const FXFont* font, int32_t maxWidth,
                                int32_t& width);

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetStringValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetStringValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);

protected:
    FXLabel() = default;
    void applyText(const FXString& text);
    // The label's text at (tx, ty): one line or the word layout's lines,
    // with the hot-key or whole-text underline.
    void drawText(FXPaintDevice* device, const FXRectangle& area, bool transparent);
    // The icon at (ix, iy): sunken (its dark pixels embossed) while the
    // label is disabled and the picture is an icon with its masks, else the
    // picture itself.
    void drawIconOf(FXPaintDevice* device);
    // Whether the icon is drawn as its whole picture (not sunken).
    bool iconDrawnWhole() const;
    void parseHotKey(const FXString& marked);

    FXString labelText_;
    FXImage* icon_ = nullptr;
    FXFont* font_ = nullptr;
    uint32_t hotKeyCode_ = 0;
    int32_t hotKeyIndex_ = -1;
    FXColorRef textColour_;
    FXString tipText_;
    FXString helpText_;
    int16_t tx_ = 0, ty_ = 0, tw_ = 0, th_ = 0;
    int16_t ix_ = 0, iy_ = 0, iw_ = 0, ih_ = 0;
    int32_t shownCount_ = 0;
    std::unique_ptr<FXWordLayout> words_;
    uint32_t textStyle_ = 0;
    uint32_t labelState_ = 0;
};
