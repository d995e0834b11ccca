// FXTextField: the one-line text editor. A framed window that shows one line
// with a caret and a selection, scrolls it sideways when it is wider than the
// field, and edits it from the keys, the mouse, the clipboard and the primary
// selection. It can mask its text, accept only integer or real text, limit
// the length to its column count and overstrike. The target hears
// MsgChanged while the user edits and MsgCommand when an edit is committed
// (Return, focus loss, flushChange); setText sends nothing.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_frame.h"
#include "toolkit/fx_string.h"

// Pointers to the font are all this header needs, so a forward declaration is enough; a member or
// inline method that used the font itself would need the full class.
class FXFont;

// The style bits share the one options_ word with the options that the constructor takes for the
// frame, such as its default 0x3000. A new style bit therefore has to stay clear of the frame and
// window options as well as of its neighbours here.
constexpr uint32_t FIELD_PASSWORD = 0x800000;
constexpr uint32_t FIELD_INTEGER = 0x1000000;
constexpr uint32_t FIELD_REAL = 0x2000000;
constexpr uint32_t FIELD_READ_ONLY = 0x4000000;
constexpr uint32_t FIELD_NO_IMPLICIT_COMMAND = 0x8000000;
constexpr uint32_t FIELD_LIMITED = 0x10000000;
constexpr uint32_t FIELD_OVERSTRIKE = 0x20000000;
constexpr uint32_t FIELD_NO_FOCUS = 0x40000000;
// This takes bit 31, so the options have to be carried as uint32_t: in a signed 32-bit value the
// same bit would be the sign.
constexpr uint32_t FIELD_NO_CLICK_EDIT = 0x80000000;
// Covers the seven bits from FIELD_PASSWORD (0x800000) to FIELD_OVERSTRIKE (0x20000000), whose sum
// is 0x3f800000. FIELD_NO_FOCUS and FIELD_NO_CLICK_EDIT lie outside it, so code that goes through
// the mask neither reports nor touches those two.
constexpr uint32_t FIELD_STYLE_MASK = 0x3f800000;

// The same value as kCaretShown in the text view, where it is the bit of flags_ that says the
// caret is on.
constexpr uint32_t WINFLAG_CARET = 0x4000;

class FXTextField : public FXFrame {
    FXDECLARE(FXTextField)
public:
    // The underlying type is fixed to match the uint32_t ids that messages carry. The command ids
    // run without a gap from 62 to 79, and a message map may cover such a run with one range
    // entry, so a new id is best added at the end.
    enum : uint32_t {
        ScrollTimer = 15,
        BlinkTimer = 16,
        CursorHome = 62,
        CursorEnd = 63,
        CursorRight = 64,
        CursorLeft = 65,
        MarkAnchor = 66,
        ExtendSelection = 67,
        SelectAll = 68,
        DeselectAll = 69,
        CutSelection = 70,
        CopySelection = 71,
        PasteClipboard = 72,
        DeleteSelection = 73,
        OverstrikeString = 74,
        InsertString = 75,
        Backspace = 76,
        DeleteChar = 77,
        ToggleEditable = 78,
        ToggleOverstrike = 79,
    };

    // A parent and a column count are enough to build a field. Without a target it has nobody to
    // notify, and one can be set later.
    FXTextField(FXWindow* parent, int32_t columns, FXObject* target = nullptr, uint32_t id = 0,
                uint32_t options = 0x3000, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                int32_t height = 0, int32_t paddingLeft = 2, int32_t paddingRight = 2,
                int32_t paddingTop = 1, int32_t paddingBottom = 1);
    ~FXTextField() override;

    void create() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool canFocus() const override;
    void setFocus() override;
    void killFocus() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void enable() override;
    void disable() override;

    void setText(const FXString& text);
    // Hands out a copy, so the caller's string stays as it is when the user goes on editing.
    FXString getText() const { return contents_; }
    void setFont(FXFont* font);
    FXFont* getFont() const { return font_; }
    void setTextColor(FXColor c);
    void setSelBackColor(FXColor c);
    void setSelTextColor(FXColor c);
    // The colours are held as FXColorRef objects, while callers of the getters see the plain
    // FXColor value inside them.
    FXColor getTextColor() const { return textColor_.color(); }
    FXColor getSelBackColor() const { return selBackColor_.color(); }
    FXColor getSelTextColor() const { return selTextColor_.color(); }
    void setNumColumns(int32_t n);
    int32_t getNumColumns() const { return columns_; }
    void setHelpText(const FXString& s) { helpText_ = s; }
    // Returns a reference to the member, unlike getText: it lives as long as the field and shows
    // the new words after a later setHelpText. Copy it to keep the old ones. getTipText works the
    // same way.
    const FXString& getHelpText() const { return helpText_; }
    void setTipText(const FXString& s) { tipText_ = s; }
    const FXString& getTipText() const { return tipText_; }
    void setTextStyle(uint32_t style);
    // Reports just the bits under FIELD_STYLE_MASK. A field with FIELD_INTEGER and FIELD_NO_FOCUS
    // set yields 0x1000000, so saving this value and setting it again does not carry the focus
    // bit.
    uint32_t getTextStyle() const { return options_ & FIELD_STYLE_MASK; }
    void setJustify(uint32_t mode);
    uint32_t getJustify() const;
    void setEditable(bool editable);
    // Derived from the read-only bit at each call. There is no separate flag to keep in step when
    // the options change.
    bool isEditable() const { return !(options_ & FIELD_READ_ONLY); }

    int32_t getCursorPos() const { return cursor_; }
    int32_t getAnchorPos() const { return anchor_; }
    int32_t getShift() const { return shift_; }
    void moveCursor(int32_t pos);
    void setSelectionAnchor(int32_t pos);
    void extendSelectionTo(int32_t pos);
    void clearSelection();
    void selectRange(int32_t pos, int32_t n);
    void selectWholeText();
    void scrollToShow(int32_t pos);
    // Not const, unlike isPositionSelected below, so it cannot be called through a const field.
    // The same holds for positionAtX and xOfPosition.
    bool isPositionShown(int32_t pos);
    bool isPositionSelected(int32_t pos) const;
    int32_t positionAtX(int32_t x);
    int32_t xOfPosition(int32_t pos);
    void flushChange();
    // The timers this field holds now (blink and drag scrolling).
    bool scrollTimerRunning() const { return scrollTimer_ != nullptr; }

    // Verification of a proposed text against the style alone (length limit,
    // integer, real); true accepts.
    static bool acceptsText(const FXString& text, uint32_t style, int32_t columns);
    // The default locale's digit grouping separator.
    static char16_t groupingSeparator();

    // The handlers share this signature because the message map calls them through one member
    // pointer type. A nonzero result means that the message was handled; zero lets the sender try
    // something else.
    int32_t onChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onVerify(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onBlink(FXObject* sender, FXSelector sel, void* data);
    int32_t onAutoScroll(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onMiddlePress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMiddleRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onSelectionChange(FXObject* sender, FXSelector sel, void* data);
    int32_t onSelectionRequest(FXObject* sender, FXSelector sel, void* data);
    int32_t onClipboardLost(FXObject* sender, FXSelector sel, void* data);
    int32_t onClipboardGained(FXObject* sender, FXSelector sel, void* data);
    int32_t onClipboardRequest(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusSelf(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdToggleEditable(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdToggleOverstrike(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetRealValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetStringValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetRealValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetStringValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCursor(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdMark(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdExtend(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSelectAll(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdDeselectAll(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCut(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCopy(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPaste(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdDeleteSel(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdOverstrike(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdInsert(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdBackspace(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdDelete(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdToggleEditable(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdToggleOverstrike(FXObject* sender, FXSelector sel, void* data);

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

protected:
    // Leaves the members at the initial values given below: no font, no timers, zero columns,
    // cursor and anchor at 0. Being protected, it is open to this class and to derived classes;
    // other code has to name a parent and a column count.
    FXTextField() = default;

private:
    void takeTyped(const FXString& proposed, int32_t typed);
    bool rightAligned() const;
    // A plain bit test, so a change of the password style takes effect at the next call without
    // further bookkeeping.
    bool password() const { return (options_ & FIELD_PASSWORD) != 0; }
    int32_t circleWidth() const;
    int32_t textWidth(int32_t from, int32_t to) const;
    void paintCaret(bool show);
    void drawTextRange(FXPaintDevice* d, int32_t from, int32_t to);
    void drawRun(FXPaintDevice* d, int32_t x0, int32_t y, int32_t from, int32_t to);
    void repaintInside();
    void markChange();
    bool self(uint32_t id, void* data = nullptr);
    bool offer(uint32_t type, void* data);
    FXString shownSelection(int32_t s, int32_t e) const;
    void stopScrollTimer();
    void dropFont();
    void resetCursors();

    FXString contents_;
    // A raw pointer: assigning another font to it frees nothing by itself. The type does not tell
    // who owns the font, which is why ownsFont_ stands beside it.
    FXFont* font_ = nullptr;
    FXColorRef textColor_, selBackColor_, selTextColor_;
    // Both start at 0, so a new field has its cursor and its anchor together and nothing between
    // them.
    int32_t cursor_ = 0, anchor_ = 0;
    // Null stands for no timer. The handle has to be kept as long as the timer is pending, because
    // it is what a later removal needs.
    FXTimerHandle blinkTimer_ = nullptr;
    // The one drag scrolling timer; a further motion outside the field
    // while it runs adds none.
    FXTimerHandle scrollTimer_ = nullptr;
    int32_t columns_ = 0;
    int32_t shift_ = 0;
    FXString clipped_;
    FXString helpText_, tipText_;
    bool ownsFont_ = false;
};
