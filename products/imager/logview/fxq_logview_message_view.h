// The detail pane of the log viewer's current message: number, level and
// date, the message text laid out as mark-up (display only: the text comes
// from a log file, and its view has no link target, so no link runs a
// verb), and the buttons that step to the previous and next message.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "toolkit/fx_packer.h"

class FXButton;
class FXLabel;
class FXQLogBrowser;
class FXQTextView;

class FXQLogviewMessageView : public FXVerticalFrame {
    FXDECLARE(FXQLogviewMessageView)
public:
    // The buttons send their commands to the browser's command target.
    FXQLogviewMessageView(FXWindow* parent, FXQLogBrowser* browser, uint32_t options = 0,
                          int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXQLogviewMessageView() override;

    void create() override;
    void destroy() override;
    // Shows the browser's current message (the first message of a current
    // file or of the root).
    void showCurrent();

    int32_t onBrowserUpdate(FXObject*, FXSelector, void* data);

    FXLabel* numberLabel() const { return number_; }
    FXLabel* levelLabel() const { return level_; }
    FXLabel* dateLabel() const { return date_; }
    FXQTextView* textView() const { return text_; }
    FXButton* previousButton() const { return previous_; }
    FXButton* nextButton() const { return next_; }

protected:
    FXQLogviewMessageView() = default;

private:
    FXQBrowserRef browser_;
    FXButton* previous_ = nullptr;
    FXButton* next_ = nullptr;
    FXLabel* number_ = nullptr;
    FXLabel* level_ = nullptr;
    FXLabel* date_ = nullptr;
    FXQTextView* text_ = nullptr;
    bool attached_ = false;
};
