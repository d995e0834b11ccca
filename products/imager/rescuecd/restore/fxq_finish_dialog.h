// The full-screen dialog at the end of a restore: a side column with the
// banner and the maker's mark, the congratulation picture, the text as
// mark-up and one button ("&Exit") that accepts the dialog.
#pragma once

#include "toolkit/fx_dialog_box.h"

class FXHorizontalFrame;
class FXQTextView;
class FXVerticalFrame;

class FXQFinishDialog : public FXDialogBox {
    FXDECLARE(FXQFinishDialog)
public:
    FXQFinishDialog(FXWindow* owner, const FXString& title, const FXString& text);
    ~FXQFinishDialog() override;

    // The side column's background and that of each of its direct children.
    void setBannerColor(FXColor colour);

    FXVerticalFrame* sideColumn() const { return side_; }
    FXHorizontalFrame* buttonRow() const { return buttons_; }
    FXQTextView* textView() const { return text_; }

protected:
    FXQFinishDialog() = default;

private:
    FXVerticalFrame* side_ = nullptr;
    FXHorizontalFrame* buttons_ = nullptr;
    FXQTextView* text_ = nullptr;
};
