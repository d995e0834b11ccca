// The dialog that accompanies a running operation (a commit of pending
// disk operations, a backup, a restore): an optional banner column, a
// mark-up message, the current step's text and bar, the overall bar with
// an estimate of the remaining time, and Cancel (and optionally Close).
//
// The operation runs on a worker and feeds the dialog through the setters,
// which take the GUI lock, set the widget and wake the event loop. Cancel
// asks for confirmation in a message box that is made modal without a
// nested loop, so the worker keeps running; a confirmed cancel sets
// cancelRequested, which the operation's callback polls.
//
// Positions and totals are 64-bit (sector and byte counts of large disks);
// the bars get them scaled together into their 32-bit range. Timing reads
// the application's monotonic clock in milliseconds, so a clock change
// never makes the estimate jump (a test program may put a clock of its own
// in its place). Where the operation says how many bytes its running step
// moved, a line under the step bar shows them with the step's rate
// (fxq_progress_estimate.h gives the rules of both figures).
#pragma once

#include <atomic>
#include <cstdint>

#include "fox_supp/fxq_progress_estimate.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_dialog_box.h"

class AnyValue;
class FXButton;
class FXIcon;
class FXLabel;
class FXProgressBar;
class FXQMessageBox;
class FXQTextView;
class FXSwitcher;
class FXVerticalFrame;

// Option bits of the pending dialog.
namespace FXQPendingOption {
constexpr uint32_t Cancel = 0x100000;       // always added: the Cancel button
constexpr uint32_t Close = 0x4000000;       // a Close button; close ends the modal loop with 0
constexpr uint32_t NoEstimate = 0x8000000;  // no remaining-time estimate
}  // namespace FXQPendingOption

class FXQPendingDialog : public FXDialogBox {
    FXDECLARE(FXQPendingDialog)
public:
    // Command ids. The data of the value commands points to a uint64_t
    // (an int64_t for the elapsed seconds), of the text commands to an
    // FXString; of EnableCancel it is a word, non-zero to enable.
    enum : uint32_t {
        CancelPressed = 67,
        Message = 69,
        StepProgress = 70,
        StepTotal = 71,
        StepText = 72,
        Nothing = 73,
        TotalProgress = 74,
        Total = 75,
        Elapsed = 76,
        EnableCancel = 77,
        Answer = 78,
        ClosePressed = 79,
        // The data points to two uint64_t: the step's bytes done and its
        // total (0 when not known).
        StepBytes = 80,
    };
    // The answer of the confirmation that cancels (its Yes).
    static constexpr uintptr_t kYes = 4;

    FXQPendingDialog(FXWindow* owner, const FXString& title, uint32_t options, int32_t x = 0,
                     int32_t y = 0, int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 10,
                     int32_t paddingRight = 10, int32_t paddingTop = 10, int32_t paddingBottom = 10,
                     int32_t spacingX = 4, int32_t spacingY = 4);
    ~FXQPendingDialog() override;

    void create() override;
    void destroy() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;

    // New operations.
    virtual void requestCancel() { cancelRequested_.store(true); }
    virtual void closeQuestion();
    virtual void setTotalProgress(uint64_t position);
    virtual void estimateFromElapsed(int64_t seconds);
    virtual void showRemaining(uint32_t seconds);

    // Thread-safe setters (any thread).
    void setMessage(const FXString& markup);
    // The message from a mark-up pattern; text arguments go in protected.
    void setMessage(const FXString& pattern, const AnyValue* args, int32_t count);
    void setStepProgress(uint64_t value);
    void setStepTotal(uint64_t value);
    void setStepText(const FXString& text);
    void setProgress(uint64_t value);
    void setTotal(uint64_t value);
    void setElapsed(int64_t seconds);
    // The bytes the running step moved of its total (0: not known).
    void setStepBytes(uint64_t done, uint64_t total);
    void enableCancel(bool on);
    // Safe from any thread too: the toolkit's own repaint under the GUI lock.
    void refresh() override;

    // Timing (not with NoEstimate).
    void startTiming();
    void pauseTiming();
    void resumeTiming();

    // The clock of every progress window: monotonic milliseconds. Null
    // gives the application's clock back; answers the clock before.
    using Clock = int64_t (*)();
    static Clock setClock(Clock clock);

    void setBannerColor(FXColor colour);
    bool cancelRequested() const { return cancelRequested_.load(); }

    FXQTextView* messageView() const { return messageView_; }
    FXLabel* remainingLabel() const { return remainingLabel_; }
    FXLabel* stepLabel() const { return stepLabel_; }
    // The step's bytes and rate; hidden until the operation gives bytes.
    FXLabel* bytesLabel() const { return bytesLabel_; }
    FXProgressBar* stepBar() const { return stepBar_; }
    FXProgressBar* totalBar() const { return totalBar_; }
    FXButton* cancelButton() const { return cancelButton_; }
    FXButton* closeButton() const { return closeButton_; }
    FXQMessageBox* question() const { return question_; }
    using FXDialogBox::position;
    uint64_t position() const { return position_; }
    uint64_t total() const { return total_; }
    int64_t pausedMillis() const { return pausedMillis_; }
    int64_t startMillis() const { return startTime_; }

    int32_t onKeyPress(FXObject*, FXSelector, void*);
    int32_t onClose(FXObject*, FXSelector, void*);
    int32_t onCmdCancel(FXObject*, FXSelector, void*);
    int32_t onCmdMessage(FXObject*, FXSelector, void*);
    int32_t onCmdValue(FXObject*, FXSelector, void*);
    int32_t onCmdStepText(FXObject*, FXSelector, void*);
    int32_t onCmdStepBytes(FXObject*, FXSelector, void*);
    int32_t onRateTimer(FXObject*, FXSelector, void*);
    int32_t onCmdNothing(FXObject*, FXSelector, void*) { return 1; }
    int32_t onCmdEnableCancel(FXObject*, FXSelector, void*);
    int32_t onCmdAnswer(FXObject*, FXSelector, void*);
    int32_t onChoreAnswer(FXObject*, FXSelector, void*);

    // The bar value of a 64-bit position against a 64-bit total: both are
    // shifted right together until the total fits 31 bits.
    static void scaleForBar(uint64_t position, uint64_t total, uint32_t& barPosition,
                            uint32_t& barTotal);

protected:
    FXQPendingDialog() = default;

private:
    void build();
    void send(uint32_t id, void* data);
    static int64_t nowMillis();
    void applyTotalBar();
    void applyStepBar();
    void showStepBytes();

    FXQTextView* messageView_ = nullptr;
    FXLabel* remainingLabel_ = nullptr;
    FXLabel* stepLabel_ = nullptr;
    FXLabel* bytesLabel_ = nullptr;
    FXLabel* remainingCaption_ = nullptr;
    FXSwitcher* stepSwitcher_ = nullptr;
    FXProgressBar* stepBar_ = nullptr;
    FXLabel* stepTextA_ = nullptr;
    FXLabel* stepTextB_ = nullptr;
    FXProgressBar* totalBar_ = nullptr;
    FXButton* cancelButton_ = nullptr;
    FXButton* closeButton_ = nullptr;
    FXVerticalFrame* bannerPanel_ = nullptr;
    FXIcon* bannerIcon_ = nullptr;
    FXIcon* logoIcon_ = nullptr;
    // Milliseconds of the monotonic clock.
    bool timing_ = false;
    int64_t startTime_ = 0;
    int64_t lastEstimateTime_ = 0;
    int64_t pausedMillis_ = 0;
    int64_t pauseStart_ = 0;
    bool paused_ = false;
    double lastRemaining_ = 0;
    std::atomic<bool> cancelRequested_{false};
    FXQMessageBox* question_ = nullptr;
    FXColor bannerColor_ = 0xff00ff00;
    uint64_t position_ = 0, total_ = 0;
    uint64_t stepPosition_ = 0, stepTotal_ = 0;
    FXQStepRate stepRate_;
    uint64_t stepBytesDone_ = 0, stepBytesTotal_ = 0;
    bool stepBytesKnown_ = false;  // the running step gave bytes
    // Looks at the rate again while no bytes come: a step that stopped
    // shows no rate.
    FXTimerHandle rateTimer_ = nullptr;
    bool built_ = false;
};
