// FXText: the multi-line text editor. A scroll area that holds its UTF-16
// text in a gap buffer (the gap moves to each edit, so typing and editing
// near one place costs no more on a text of megabytes than on a short one)
// and shows it in rows: lines, or with word wrap the pieces the line-break
// iterator allows within the wrap width. It keeps a selection with its
// anchor, a cursor with its row and column, exchanges text through the
// clipboard, the primary selection and drag and drop, finds brackets,
// blocks, words and collated text, re-indents and changes case.
//
// fx_text.cpp holds the text model (buffer, positions, rows, replacement,
// selection, exchange, brackets, search, indentation, streams);
// fx_text_view.cpp the view (measuring, painting, the caret, scrolling) and
// the input (keys, mouse, drag and drop, the command messages).
//
// A maximum length, when set, is kept on every insertion and replacement:
// length minus what is deleted plus what is inserted never passes it.
#pragma once

#include <cstdint>
#include <vector>

#include <unicode/unistr.h>

#include "toolkit/fx_app.h"
#include "toolkit/fx_scroll_area.h"
#include "toolkit/fx_string.h"

class FXFont;

constexpr uint32_t TEXT_READONLY = 0x100000;
constexpr uint32_t TEXT_WORDWRAP = 0x200000;
constexpr uint32_t TEXT_OVERSTRIKE = 0x400000;
constexpr uint32_t TEXT_FIXEDWRAP = 0x800000;
constexpr uint32_t TEXT_NO_TABS = 0x1000000;
constexpr uint32_t TEXT_AUTOINDENT = 0x2000000;
constexpr uint32_t TEXT_SHOWACTIVE = 0x4000000;  // control characters shown
constexpr uint32_t TEXT_SCROLLFOCUS = 0x8000000;
constexpr uint32_t TEXT_NO_SELECT = 0x10000000;
constexpr uint32_t TEXT_STYLE_MASK = 0x7F00000;

// Search flag: primary strength (case and accents ignored).
constexpr uint32_t SEARCH_IGNORECASE = 0x4;

class FXText : public FXScrollArea {
    FXDECLARE(FXText)
public:
    enum : uint32_t {
        AutoScrollTimer = 15,
        BlinkTimer = 16,
        CursorTop = 62,
        CursorBottom = 63,
        CursorHome = 64,
        CursorEnd = 65,
        CursorRight = 66,
        CursorLeft = 67,
        CursorUp = 68,
        CursorDown = 69,
        CursorWordLeft = 70,
        CursorWordRight = 71,
        CursorPageDown = 72,
        CursorPageUp = 73,
        CursorScreenTop = 74,
        CursorScreenBottom = 75,
        CursorScreenCenter = 76,
        CursorParHome = 77,
        CursorParEnd = 78,
        ScrollUp = 79,
        ScrollDown = 80,
        Mark = 81,
        Extend = 82,
        OverstrikeChar = 83,
        InsertString = 84,
        InsertNewline = 85,
        InsertTab = 86,
        CutSel = 87,
        CopySel = 88,
        PasteSel = 89,
        DeleteSel = 90,
        SelectChar = 91,
        SelectWord = 92,
        SelectLine = 93,
        SelectAll = 94,
        SelectMatching = 95,
        SelectBrace = 96,
        SelectBrack = 97,
        SelectParen = 98,
        SelectAng = 99,
        DeselectAll = 100,
        BackspaceChar = 101,
        BackspaceWord = 102,
        BackspaceBol = 103,
        DeleteChar = 104,
        DeleteWord = 105,
        DeleteEol = 106,
        DeleteLine = 107,
        ToggleEditable = 108,
        ToggleOverstrike = 109,
        CursorRow = 110,
        CursorColumn = 111,
        WrapColumns = 112,
        TabColumns = 113,
        TextColour = 114,
        BackColour = 115,
        SelTextColour = 116,
        SelBackColour = 117,
        CaretColour = 118,
        ToggleTabs = 119,
        ToggleAutoIndent = 120,
        ShiftLeft0 = 121,
        ShiftLeft = 122,
        ShiftRight = 123,
        ShiftTabLeft = 124,
        ShiftTabRight = 125,
        UpperCase = 126,
        LowerCase = 127,
        GotoMatching = 128,
        GotoSelected = 129,
        GotoLine = 130,
        SearchForwardSel = 131,
        SearchBackwardSel = 132,
        SearchForward = 133,
        SearchBackward = 134,
        LeftBrace = 135,
        LeftBrack = 136,
        LeftParen = 137,
        LeftAng = 138,
        RightBrace = 139,
        RightBrack = 140,
        RightParen = 141,
        RightAng = 142,
    };

    FXText(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0,
           int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXText() override;

    // Window operations.
    void create() override;
    void detach() override;
    void resize(int32_t width, int32_t height) override;
    void position(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void layout() override;
    void recalc() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool canFocus() const override;
    void setFocus() override;
    void killFocus() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void enable() override;
    void disable() override;
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    void shiftContents(int32_t x, int32_t y) override;

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    // Text.
    int32_t getLength() const { return length_; }
    char16_t getChar(int32_t pos) const { return at(pos); }
    FXString getText() const;
    FXString extractText(int32_t pos, int32_t n) const;
    void setText(const FXString& text);
    int32_t replaceText(int32_t pos, int32_t deleted, const FXString& text, bool notify = false);
    int32_t appendText(const FXString& text, bool notify = false);
    int32_t insertText(int32_t pos, const FXString& text, bool notify = false);
    int32_t removeText(int32_t pos, int32_t n, bool notify = false);
    // The owner's limit on the length (no limit unless set).
    void setMaxLength(bool limited, int32_t maximum) {
        maxLimited_ = limited ? 1 : 0;
        maxLength_ = maximum;
    }
    bool isModified() const { return modified_ != 0; }
    void setModified(bool m) { modified_ = m ? 1 : 0; }

    // Style.
    uint32_t getTextStyle() const { return options_ & TEXT_STYLE_MASK; }
    void setTextStyle(uint32_t style);
    bool isEditable() const { return !(options_ & TEXT_READONLY); }
    void setEditable(bool editable);
    void setFont(FXFont* font);
    FXFont* getFont() const { return font_; }
    void setTabColumns(int32_t columns);
    int32_t getTabColumns() const { return tabColumns_; }
    void setWrapColumns(int32_t columns);
    int32_t getWrapColumns() const { return wrapColumns_; }
    int32_t getWrapWidth() const { return wrapWidth_; }
    void setMarginTop(int32_t m);
    void setMarginBottom(int32_t m);
    void setMarginLeft(int32_t m);
    void setMarginRight(int32_t m);
    void setVisibleRows(int32_t rows);
    void setVisibleColumns(int32_t columns);
    void setHelpText(const FXString& s) { helpText_ = s; }
    void setTipText(const FXString& s) { tipText_ = s; }
    const FXString& getTipText() const { return tipText_; }
    void setTextColor(FXColor c);
    void setSelBackColor(FXColor c);
    void setSelTextColor(FXColor c);
    void setCursorColor(FXColor c);
    FXColor getTextColor() const { return textColor_.color(); }
    FXColor getSelBackColor() const { return selBackColor_.color(); }
    FXColor getSelTextColor() const { return selTextColor_.color(); }
    FXColor getCursorColor() const { return cursorColor_.color(); }
    // The word delimiters as a string of their unit values 1-255.
    FXString getDelimiters() const;
    void setDelimiters(const FXString& delimiters);
    void setMatchTime(uint32_t microseconds) { matchTime_ = microseconds; }

    // Positions, lines and rows.
    int32_t clampPosition(int32_t pos) const;
    int32_t lineStart(int32_t pos) const;
    int32_t lineEnd(int32_t pos) const;
    int32_t nextLine(int32_t pos, int32_t n = 1) const;
    int32_t prevLine(int32_t pos, int32_t n = 1) const;
    int32_t rowStart(int32_t pos) const;
    int32_t rowEnd(int32_t pos) const;
    int32_t nextRow(int32_t pos, int32_t n = 1) const;
    int32_t prevRow(int32_t pos, int32_t n = 1) const;
    // Rows that begin in [start, end); a row start gives exact counts.
    int32_t countRows(int32_t start, int32_t end) const;
    int32_t countLines(int32_t start, int32_t end) const;
    int32_t countColumns(int32_t start, int32_t end) const;
    int32_t wordStart(int32_t pos) const;
    int32_t wordEnd(int32_t pos) const;
    int32_t leftWord(int32_t pos) const;
    int32_t rightWord(int32_t pos) const;
    // Where the row that starts at start ends and the next one begins.
    int32_t findWrapEnd(int32_t start) const;

    int32_t getNumRows() const { return rowCount_; }
    int32_t getTopRow() const { return topRow_; }
    int32_t getTopPos() const { return topPos_; }
    int32_t getNumVisibleRows() const { return visibleRowCount_; }
    // The start of the visible row i (0 the top one).
    int32_t getVisibleRowStart(int32_t i) const;
    int32_t getCursorRow() const { return cursorRow_; }
    int32_t getCursorColumn() const { return cursorColumn_; }
    int32_t getTextWidth() const { return textWidth_; }
    int32_t getTextHeight() const { return textHeight_; }
    int32_t rowHeight() const;

    // Cursor, selection and view.
    int32_t getCursorPos() const { return cursor_; }
    int32_t getAnchorPos() const { return anchor_; }
    int32_t getSelStartPos() const { return selStart_; }
    int32_t getSelEndPos() const { return selEnd_; }
    virtual void moveCursorTo(int32_t pos, bool notify = false);
    void moveCursorToRow(int32_t row, bool notify = false);
    void moveCursorToColumn(int32_t column, bool notify = false);
    void setAnchor(int32_t pos);
    virtual bool extendSelectionTo(int32_t pos, uint32_t mode = 0, bool notify = false);
    virtual bool clearSelection(bool notify = false);
    bool selectRange(int32_t pos, int32_t n, bool notify = false);
    bool selectWholeText(bool notify = false);
    bool isPosSelected(int32_t pos) const;
    void bringIntoView(int32_t pos);
    void showAtTop(int32_t pos);
    void showAtCentre(int32_t pos);
    void showAtBottom(int32_t pos);
    int32_t positionAt(int32_t x, int32_t y) const;
    int32_t xOfPosition(int32_t pos) const;
    int32_t yOfPosition(int32_t pos) const;

    // Brackets, search, indentation.
    int32_t matchBracket(int32_t pos, int32_t begin, int32_t end, char16_t ch, int32_t level) const;
    int32_t searchForward(const FXString& pattern, int32_t start, uint32_t flags) const;
    int32_t reindentLines(int32_t start, int32_t end, int32_t amount, bool notify = false);

    int32_t onUpdate(FXObject*, FXSelector, void*);
    int32_t onMotion(FXObject*, FXSelector, void*);
    int32_t onBlink(FXObject*, FXSelector, void*);
    int32_t onAutoScroll(FXObject*, FXSelector, void*);
    int32_t onFocusIn(FXObject*, FXSelector, void*);
    int32_t onFocusOut(FXObject*, FXSelector, void*);
    int32_t onBeginDrag(FXObject*, FXSelector, void*);
    int32_t onEndDrag(FXObject*, FXSelector, void*);
    int32_t onDragged(FXObject*, FXSelector, void*);
    int32_t onLeftPress(FXObject*, FXSelector, void*);
    int32_t onLeftRelease(FXObject*, FXSelector, void*);
    int32_t onMiddlePress(FXObject*, FXSelector, void*);
    int32_t onMiddleRelease(FXObject*, FXSelector, void*);
    int32_t onRightPress(FXObject*, FXSelector, void*);
    int32_t onRightRelease(FXObject*, FXSelector, void*);
    int32_t onUngrabbed(FXObject*, FXSelector, void*);
    int32_t onDndEnter(FXObject*, FXSelector, void*);
    int32_t onDndLeave(FXObject*, FXSelector, void*);
    int32_t onDndDrop(FXObject*, FXSelector, void*);
    int32_t onDndMotion(FXObject*, FXSelector, void*);
    int32_t onDndRequest(FXObject*, FXSelector, void*);
    int32_t onSelectionLost(FXObject*, FXSelector, void*);
    int32_t onSelectionGained(FXObject*, FXSelector, void*);
    int32_t onSelectionRequest(FXObject*, FXSelector, void*);
    int32_t onClipboardLost(FXObject*, FXSelector, void*);
    int32_t onClipboardGained(FXObject*, FXSelector, void*);
    int32_t onClipboardRequest(FXObject*, FXSelector, void*);
    int32_t onKeyPress(FXObject*, FXSelector, void*);
    int32_t onKeyRelease(FXObject*, FXSelector, void*);
    int32_t onEnterLeave(FXObject*, FXSelector, void*);
    int32_t onQueryTip(FXObject*, FXSelector, void*);
    int32_t onQueryHelp(FXObject*, FXSelector, void*);
    int32_t onUpdQuery(FXObject*, FXSelector, void*);
    int32_t onCmdCursor(FXObject*, FXSelector, void*);
    int32_t onCmdScroll(FXObject*, FXSelector, void*);
    int32_t onCmdMark(FXObject*, FXSelector, void*);
    int32_t onCmdExtend(FXObject*, FXSelector, void*);
    int32_t onCmdEdit(FXObject*, FXSelector, void*);
    int32_t onCmdExchange(FXObject*, FXSelector, void*);
    int32_t onCmdSelect(FXObject*, FXSelector, void*);
    int32_t onCmdToggle(FXObject*, FXSelector, void*);
    int32_t onCmdAskInt(FXObject*, FXSelector, void*);
    int32_t onCmdColour(FXObject*, FXSelector, void*);
    int32_t onCmdShift(FXObject*, FXSelector, void*);
    int32_t onCmdCase(FXObject*, FXSelector, void*);
    int32_t onCmdMatching(FXObject*, FXSelector, void*);
    int32_t onCmdGotoSelected(FXObject*, FXSelector, void*);
    int32_t onCmdNothing(FXObject*, FXSelector, void*);
    int32_t onCmdSearchSel(FXObject*, FXSelector, void*);
    int32_t onCmdBlock(FXObject*, FXSelector, void*);
    int32_t onCmdSetStringValue(FXObject*, FXSelector, void*);
    int32_t onCmdGetStringValue(FXObject*, FXSelector, void*);

protected:
    FXText();

    // The raw replacement every edit goes through; answers the units put in.
    virtual int32_t replace(int32_t pos, int32_t deleted, const char16_t* text, int32_t n);

private:
    // Gap buffer.
    char16_t at(int32_t pos) const {
        return pos < gapStart_ ? buffer_[pos] : buffer_[pos - gapStart_ + gapEnd_];
    }
    void moveGap(int32_t pos);
    void sizeGap(int32_t n);
    void squeezeGap();
    void allocate(int32_t units, const char* operation);

    // Measuring.
    int32_t unitWidth(char16_t u) const;
    int32_t charWidth(char16_t u, int32_t x) const;
    bool printable(char16_t u) const;
    int32_t rowWidth(int32_t start, int32_t end) const;
    // Rows from start (a row start) that begin before end, their widest.
    int32_t measureRows(int32_t start, int32_t end, int32_t& widest) const;
    int32_t rowOf(int32_t pos) const;
    void remeasure();
    void fillRowTable();
    int32_t visibleRowsFor(int32_t height) const;
    void updateWrapWidth();

    // Painting and the caret.
    void drawRow(FXPaintDevice* d, int32_t i, int32_t left, int32_t right);
    void paintCaret(bool show);
    void repaintRange(int32_t from, int32_t to);
    void repaintView();

    // Commands and helpers.
    bool self(uint32_t id, void* data = nullptr);
    bool offer(uint32_t type, void* data);
    void commit();
    void bell();
    void flashMatching();
    void cursorCommand(int32_t pos, bool flash);
    void selectBlock(int32_t kind);
    void blockStart(int32_t kind);
    void blockEnd(int32_t kind);
    void shiftSelection(int32_t amount);
    void changeCase(bool upper);
    void insertAtCursor(const FXString& s);
    FXString selectedText() const;
    void dragAction(const FXEventRecord* ev);
    uint32_t stringType() const;
    uint32_t textType() const;
    uint32_t deleteType() const;
    void movePointer(const FXEventRecord* ev);
    int32_t findMatch(const FXString& pattern, int32_t start, uint32_t flags, int32_t before) const;

    char16_t* buffer_ = nullptr;
    int32_t bufferSize_ = 0;
    std::vector<int32_t> rowStarts_;
    int32_t length_ = 0;
    int32_t rowCount_ = 1;
    int32_t visibleRowCount_ = 20;
    int32_t gapStart_ = 0, gapEnd_ = 0;
    int32_t topPos_ = 0, keepPos_ = 0, topRow_ = 0;
    int32_t selStart_ = 0, selEnd_ = 0, anchor_ = 0;
    int32_t cursor_ = 0, cursorRow_ = 0, cursorColumn_ = 0, preferredColumn_ = -1;
    int32_t marginTop_ = 2, marginBottom_ = 2, marginLeft_ = 3, marginRight_ = 3;
    int32_t wrapWidth_ = 80, wrapColumns_ = 80;
    int32_t tabWidth_ = 8, tabColumns_ = 8;
    FXFont* font_ = nullptr;
    FXColorRef textColor_, selBackColor_, selTextColor_, cursorColor_;
    FXTimerHandle blinkTimer_ = nullptr;
    int32_t textWidth_ = 0, textHeight_ = 0;
    FXString clipped_;
    uint32_t delimiters_[8] = {};
    int32_t visibleRows_ = 0, visibleColumns_ = 0;
    FXString helpText_, tipText_;
    uint32_t matchTime_ = 0;
    uint8_t modified_ = 0;
    uint8_t mouseMode_ = 0;
    int32_t panX_ = 0, panY_ = 0;
    uint8_t maxLimited_ = 0;
    int32_t maxLength_ = 0;
    int32_t pressX_ = 0, pressY_ = 0;
    // Widths of the units below 256 in the font; -1 not measured yet.
    mutable int32_t widthCache_[256];
    mutable const FXFont* widthFont_ = nullptr;
    // The line the break iterators were last given, and the edit count
    // when they were (a later edit makes it stale).
    mutable icu::UnicodeString breakLine_;
    mutable int32_t breakStart_ = -1;
    mutable uint64_t breakEdits_ = ~uint64_t(0);
    mutable uint64_t wordEdits_ = ~uint64_t(0);
    mutable icu::UnicodeString wordText_;
    uint64_t edits_ = 0;
};
