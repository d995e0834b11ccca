// The text of one icon-list cell: how it is measured, wrapped into lines
// and painted. The plain renderer breaks at the application's line
// boundaries and cuts with "..."; the progress renderer paints a black bar
// where the text would stand.
//
// A line always takes at least one character, however narrow the cell (a
// column dragged to width 0): otherwise the wrap would never advance.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_string.h"

class FXApp;
class FXFont;
class FXPaintDevice;

struct FXQTextLine {
    int32_t start = 0, end = 0, width = 0;
};

class FXQIconItemText {
public:
    virtual ~FXQIconItemText() = default;
    virtual void setText(const FXString& text) = 0;
    virtual FXString getText() const = 0;
    // What the cell sorts and groups by: its text, or the plain text of
    // its mark-up.
    virtual FXString sortText() const { return getText(); }
    virtual int32_t heightForWidth(FXFont* font, int32_t) { return contentHeight(font); }
    virtual int32_t contentHeight(FXFont* font) = 0;
    virtual int32_t textWidth(FXFont* font) = 0;
    // Paints into the rectangle with the device's colours; `mode` is the
    // list's view mode (3: icons, each line centred).
    virtual void paint(FXPaintDevice* dc, FXFont* font, int32_t x, int32_t y, int32_t w, int32_t h,
                       bool expanded, bool transparent, bool underline, int32_t mode) = 0;
    // Lays the text out; answers the widest line.
    virtual int32_t wrap(FXFont* font, int32_t maxWidth, int32_t maxLines,
                         bool oneWithEllipsis) = 0;
    virtual bool isEmpty() const = 0;
    virtual int32_t lineCount() const = 0;
    virtual void createResources() {}
    virtual bool isFormatted() const { return false; }
};

class FXQIconItemTextSimple : public FXQIconItemText {
public:
    static constexpr uint32_t kCut = 0x1;
    static constexpr uint32_t kLaidOut = 0x2;

    // The application gives the line boundaries; without one the text
    // breaks after blanks and line feeds.
    explicit FXQIconItemTextSimple(FXApp* app = nullptr) : app_(app) {}
    void setText(const FXString& text) override;
    FXString getText() const override { return text_; }
    int32_t contentHeight(FXFont* font) override;
    int32_t textWidth(FXFont* font) override;
    void paint(FXPaintDevice* dc, FXFont* font, int32_t x, int32_t y, int32_t w, int32_t h,
               bool expanded, bool transparent, bool underline, int32_t mode) override;
    int32_t wrap(FXFont* font, int32_t maxWidth, int32_t maxLines, bool oneWithEllipsis) override;
    bool isEmpty() const override { return text_.empty(); }
    int32_t lineCount() const override { return int32_t(lines_.size()); }

    const std::vector<FXQTextLine>& lines() const { return lines_; }
    uint32_t textFlags() const { return flags_; }
    int32_t cutLine() const { return cutLine_; }
    int32_t cutEnd() const { return cutEnd_; }
    // The largest count of characters of [start, start + n) narrower than
    // the limit, at least one; its width in `width`.
    static int32_t fitCharacters(FXFont* font, const char16_t* text, int32_t n, int32_t limit,
                                 int32_t& width);

protected:
    FXApp* app_;
    FXString text_;
    std::vector<FXQTextLine> lines_;
    uint32_t flags_ = 0;
    // The line shown cut with "..." unless the label is expanded, and
    // where its cut text ends.
    int32_t cutLine_ = -1;
    int32_t cutEnd_ = 0;
};

class FXQIconItemProgress : public FXQIconItemTextSimple {
public:
    using FXQIconItemTextSimple::FXQIconItemTextSimple;
    int32_t textWidth(FXFont* font) override { return FXQIconItemTextSimple::textWidth(font) + 20; }
    void paint(FXPaintDevice* dc, FXFont* font, int32_t x, int32_t y, int32_t w, int32_t h,
               bool expanded, bool transparent, bool underline, int32_t mode) override;
    int32_t wrap(FXFont* font, int32_t maxWidth, int32_t maxLines, bool oneWithEllipsis) override {
        return FXQIconItemTextSimple::wrap(font, maxWidth - 20, maxLines, oneWithEllipsis);
    }
};
