// Word layout of a multi-line text: split once at the word boundaries of the
// application's word-boundary iterator (a run of blanks joins the word before
// it), every word measured once; wrapping
// for any width, aligning and the size queries then only add and compare the
// stored widths.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_string.h"

class FXApp;
class FXFont;

class FXWordLayout {
public:
    struct Word {
        int32_t start = 0;
        int32_t end = 0;  // a line feed ending the segment is left out
        int32_t width = 0;
        int32_t trailingWidth = 0;  // the blanks (code 32) that end the word
        uint8_t flags = 0;          // bit 0: a hard line break follows
    };
    struct Line {
        int32_t start = 0;
        int32_t end = 0;
        int32_t width = 0;  // without the trailing blanks of its last word
        int32_t offset = 0;
    };
    static constexpr uint8_t kHardBreak = 1;

    FXWordLayout(FXApp* app, FXFont* font);
    virtual ~FXWordLayout() = default;

    virtual int32_t getNaturalWidth() const { return naturalWidth_; }
    virtual int32_t getWidestWord() const { return widestWord_; }
    virtual int32_t getNaturalHeight() const;
    virtual int32_t getHeightForWidth(int32_t width);

    // The caller keeps the text unchanged while it uses the layout.
    void layout(const FXString& text);
    void wrap(int32_t width);
    // Mode 1 centres, mode 2 aligns right, others 0.
    void align(int32_t totalWidth, int32_t mode);
    int32_t widestLine() const;
    int32_t wrappedHeight() const;

    const std::vector<Word>& words() const { return words_; }
    const std::vector<Line>& lines() const { return lines_; }
    int32_t hardLineCount() const { return hardLineCount_; }

private:
    void measure(const FXString& text);

    FXApp* app_;
    FXFont* font_;
    std::vector<Word> words_;
    std::vector<Line> lines_;
    int32_t hardLineCount_ = 0;
    int32_t naturalWidth_ = 0;
    int32_t widestWord_ = 0;
};
