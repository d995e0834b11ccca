// The frame of the dialogs that run or prepare an operation: an optional
// banner (mark-up text and a picture), the content frame the subclass
// fills, and a button row (accept, cancel, apply, help). Accept and cancel
// first ask the dialog whether it may close; while its operation still
// runs the dialog disables its buttons, shows the wait cursor and closes by
// itself with the recorded command once the operation is idle. It polls
// every 100 ms on a timer, so that the event loop sleeps between polls.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/fx_app.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_region.h"

class FXButton;
class FXComposite;
class FXHorizontalFrame;
class FXLabel;
class FXPacker;
class FXQTextView;
class FXVerticalFrame;

// Button bits of createButtons.
namespace FXQOperationButton {
constexpr uint32_t Accept = 0x1, Cancel = 0x2, Apply = 0x4, Help = 0x8;
}  // namespace FXQOperationButton

// The banner's frame: a gradient frame from the first colour at its left
// edge to the second at its right, its children drawn inside it.
FXPacker* FXQMakeBannerFrame(FXComposite* parent, FXColor first, FXColor second);

class FXQOperationDialog : public FXDialogBox {
    FXDECLARE(FXQOperationDialog)
public:
    enum : uint32_t { Help = 62, Cancel = 67, Accept = 68, Apply = 69, Pending = 70 };
    static constexpr uint32_t kPollMillis = 100;
    static constexpr int32_t kMinimumWidth = 350;

    FXQOperationDialog(FXWindow* owner, const FXString& title, const FXString& bannerText,
                       FXImage* bannerPicture, uint32_t options);
    FXQOperationDialog(FXApp* app, const FXString& title, const FXString& bannerText,
                       FXImage* bannerPicture, uint32_t options);
    ~FXQOperationDialog() override;

    void create() override;
    void destroy() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getMinimumWidth() override { return kMinimumWidth; }

    // May the dialog close with accept / cancel? Base: yes.
    virtual bool canAccept() { return true; }
    virtual bool canCancel() { return true; }
    // Applies the settings; true when done. Base: true.
    virtual bool apply() { return true; }
    // True when no operation of the dialog runs any more. Base: true.
    virtual bool isIdle() { return true; }

    // Builds the button row: mask bits of FXQOperationButton; the same bits
    // of defaults make a button the default one.
    void createButtons(uint32_t mask, uint32_t defaults);
    void enableAccept(bool on);
    void enableCancel(bool on);
    void enableApply(bool on);
    void setAcceptCaption(const FXString& text);
    void setCancelCaption(const FXString& text);
    void setBannerColors(FXColor first, FXColor second);
    void setBannerTextColor(FXColor colour);

    FXVerticalFrame* getContentFrame() const { return content_; }
    FXPacker* getBanner() const { return banner_; }
    FXQTextView* getBannerText() const { return bannerText_; }
    FXButton* getAcceptButton() const { return accept_; }
    FXButton* getCancelButton() const { return cancel_; }
    FXButton* getApplyButton() const { return apply_; }
    FXButton* getHelpButton() const { return help_; }
    FXHorizontalFrame* getButtonFrame() const { return buttonFrame_; }
    bool isWaiting() const { return pending_ != nullptr; }
    // The resize grip of a resizable dialog (32 x 17, the look's drag-corner
    // dots) and the bottom-right area it covers; none for a fixed dialog.
    FXImage* getGripPicture() const { return grip_.get(); }
    const FXRectangle& getGripRectangle() const { return gripArea_; }
    bool isResizable() const;

    int32_t onCmdAccept(FXObject*, FXSelector, void*);
    int32_t onCmdCancel(FXObject*, FXSelector, void*);
    int32_t onCmdApply(FXObject*, FXSelector, void*);
    int32_t onPending(FXObject*, FXSelector, void*);

protected:
    FXQOperationDialog() = default;

private:
    void build(const FXString& bannerText, FXImage* bannerPicture);
    int32_t close(bool withAccept);
    void setCaption(FXButton* button, const FXString& text);

    FXVerticalFrame* outer_ = nullptr;
    FXVerticalFrame* content_ = nullptr;
    FXPacker* banner_ = nullptr;
    FXLabel* bannerPicture_ = nullptr;
    FXButton* apply_ = nullptr;
    FXButton* accept_ = nullptr;
    FXButton* cancel_ = nullptr;
    FXButton* help_ = nullptr;
    FXTimerHandle pending_ = nullptr;
    bool closingWithAccept_ = false;
    FXQTextView* bannerText_ = nullptr;
    FXHorizontalFrame* buttonFrame_ = nullptr;
    std::unique_ptr<FXImage> grip_;
    std::unique_ptr<FXIcon> helpIcon_;
    FXRectangle gripArea_;
};
