// The mark-up renderer of an icon-list cell: the cell's text is mark-up,
// laid out and painted by a text layout of its own. A cell is mark-up by
// contract: whoever fills it puts outside text (a name, a label) in through
// the protection function, so it can never become a tag, a link or a verb.
#pragma once

#include <memory>

#include "fox_supp/fxq_icon_text.h"

class FXQTextLayout;
class FXWindow;

class FXQIconItemFormatted : public FXQIconItemText {
public:
    // The owner is the list: the parent of the document's embedded
    // controls and the source of its fonts and colours.
    explicit FXQIconItemFormatted(FXWindow* owner);
    ~FXQIconItemFormatted() override;

    void setText(const FXString& markup) override;
    // A mark-up cell has no plain text of its own.
    FXString getText() const override { return FXString(); }
    FXString sortText() const override;
    int32_t heightForWidth(FXFont* font, int32_t width) override;
    int32_t contentHeight(FXFont* font) override;
    int32_t textWidth(FXFont* font) override;
    void paint(FXPaintDevice* dc, FXFont* font, int32_t x, int32_t y, int32_t w, int32_t h,
               bool expanded, bool transparent, bool underline, int32_t mode) override;
    int32_t wrap(FXFont* font, int32_t maxWidth, int32_t maxLines, bool oneWithEllipsis) override;
    bool isEmpty() const override;
    int32_t lineCount() const override;
    void createResources() override;
    bool isFormatted() const override { return true; }

    const FXString& markup() const { return markup_; }
    FXQTextLayout& layout() { return *layout_; }

private:
    void layOut(int32_t width);

    std::unique_ptr<FXQTextLayout> layout_;
    FXString markup_;
    int32_t laidWidth_ = -1;
};
