// The one modal message box of every GUI program. A caller fills a
// description (FXQMessageBoxParams, also known as MessageBoxRequest) and
// calls FXQMessageBox::run from the GUI thread or a worker; the box shows
// the picture of its kind, a mark-up text, optionally a countdown line and
// a "do not show this message again" check box, and a centred row of
// equally wide buttons, and answers the bit of the button that closed it
// (2 for a cancel or an expired countdown), plus 0x2000 when the check box
// was ticked. A ticked OK is remembered in section "DontShow" of the
// settings under the description's key, and a later run with the check-box
// style and that key answers 1 at once without showing anything.
//
// The text is mark-up and its links run verbs: text from outside goes in
// only through Processor::ProtectMarkup (formatMessage and
// AnyValue::formatMarkup do so for their arguments).
#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/fx_app.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_string.h"

class FXHorizontalFrame;
class FXIcon;
class FXImage;
class FXLabel;
class FXQTextView;
class zip_file;

namespace FXQBoxStyle {
constexpr uint32_t KindMask = 0x7;
constexpr uint32_t Error = 1, Information = 2, Confirmation = 3, Warning = 4;
constexpr uint32_t CheckBox = 0x08;
constexpr uint32_t Countdown = 0x10;
constexpr uint32_t NoButtons = 0x20;
constexpr uint32_t NoPicture = 0x40;
}  // namespace FXQBoxStyle

namespace FXQBoxButton {
constexpr uint32_t Ok = 0x001, Cancel = 0x002, Yes = 0x004, No = 0x008, Quit = 0x010,
                   Reboot = 0x020, Retry = 0x040, Ignore = 0x080, IgnoreAll = 0x100, Free1 = 0x200,
                   Free2 = 0x400, Free3 = 0x800, Free4 = 0x1000;
// Also turns the check box on; in a result, the box was ticked.
constexpr uint32_t Checked = 0x2000;
constexpr uint32_t DefaultShift = 28;
}  // namespace FXQBoxButton

struct FXQMessageBoxParams {
    // A hidden owner is replaced by its first shown ancestor, none by the
    // root window.
    FXWindow* owner = nullptr;
    uint32_t style = 0;
    FXString text;   // mark-up
    FXString title;  // empty: the kind's title
    // Button bits; bits 28-31 the index of the default button in the row.
    uint32_t buttons = 0;
    FXImage* icon = nullptr;  // null: the kind's picture
    FXString captions;        // the free buttons' captions, tab-separated
    FXString key;             // empty: the answer is never remembered
    FXString checkText;       // empty: "Do not show this message again."
    uint32_t countdown = 0;   // seconds; 0 with the countdown style is 15
    FXString countdownPattern;
};
using MessageBoxRequest = FXQMessageBoxParams;

class FXQMessageBox : public FXDialogBox {
    FXDECLARE(FXQMessageBox)
public:
    FXQMessageBox(FXWindow* owner, const FXString& title);
    ~FXQMessageBox() override;
    int32_t execute(uint32_t placement = PLACEMENT_OWNER) override;

    // Shows the box (any thread) and answers its result.
    static uint32_t run(const FXQMessageBoxParams& params);
    // The box of a description, with the kind's defaults applied; made, not
    // created or shown. The caller runs it (execute) and deletes it.
    static FXQMessageBox* make(const FXQMessageBoxParams& params);
    // The standard mark-up of an error or notice: the kind letter and the
    // code ((facility << 16) | code, 8 hexadecimal digits) when not 0, the
    // text (bold when there are details), and the details after a blank
    // line. Text and details are protected: they never become mark-up.
    static FXString formatMessage(uint32_t kind, uint32_t facility, uint32_t code,
                                  const FXString& text, const FXString& details);
    // The same with details that are already mark-up (the program's own
    // texts); the text is protected.
    static FXString formatMessageMarkup(uint32_t kind, uint32_t facility, uint32_t code,
                                        const FXString& text, const FXString& details);

protected:
    FXQMessageBox() = default;
};

class FXQMessageBoxImpl : public FXQMessageBox {
    FXDECLARE(FXQMessageBoxImpl)
public:
    enum : uint32_t { CheckBox = 69, CountdownTick = 71, FirstButton = 71, LastButton = 16454 };
    explicit FXQMessageBoxImpl(const FXQMessageBoxParams& params);
    ~FXQMessageBoxImpl() override;

    void layout() override;
    int32_t getDefaultWidth() override;
    // The base result, plus 0x2000 when the check box is ticked.
    int32_t execute(uint32_t placement = PLACEMENT_OWNER) override;
    virtual void equalizeButtons();

    FXHorizontalFrame* buttonRow() const { return buttonRow_; }
    FXQTextView* textView() const { return textView_; }
    FXLabel* countdownLabel() const { return countdownLabel_; }
    bool checked() const { return checked_; }
    uint32_t remainingSeconds() const { return remaining_; }

    int32_t onCmdCheck(FXObject*, FXSelector, void*);
    int32_t onCmdCancel(FXObject*, FXSelector, void*);
    int32_t onCmdButton(FXObject*, FXSelector, void*);
    int32_t onTick(FXObject*, FXSelector, void*);
    int32_t onMotion(FXObject*, FXSelector, void*);

protected:
    FXQMessageBoxImpl() = default;

private:
    int32_t finish(int32_t result);
    void updateCountdown();

    bool checked_ = false;
    FXHorizontalFrame* buttonRow_ = nullptr;
    FXQTextView* textView_ = nullptr;
    FXLabel* countdownLabel_ = nullptr;
    FXTimerHandle timer_ = nullptr;
    uint32_t remaining_ = 0;
    bool noButtons_ = false;
    FXString pattern_;
    std::unique_ptr<FXImage> ownedPicture_;
};

// One-call request: a box of that kind, title, text and buttons; captions
// of the free buttons and the check box's caption.
// Gives every button of a row the width of the widest one (at least the
// minimum) and fixes it there: the boxes' buttons stand in equal widths.
void FXQEqualizeButtonWidths(FXWindow* row, int32_t minimum = 80);

int32_t ShowMessageBox(FXWindow* owner, uint32_t kind, const FXString& title, const FXString& text,
                       uint32_t buttons, const FXString& captions = {},
                       const FXString& checkText = {});

// The file dialog's part of askFileName: the option word, the owner, the
// name (preset when asked), the patterns; true when a name was chosen.
using FXQFileNameSlot = bool (*)(uint32_t options, FXWindow* owner, FXString& name,
                                 const FXString& patterns, bool preset);
FXQFileNameSlot& FXQFileNameJoin();

// The file name through the file dialog (the slot's default); with the
// slot emptied it answers false and leaves the name as it was.
bool askFileName(uint32_t flags, FXWindow* owner, FXString& name, const FXString& patterns);

// The program's information box: the product text (protected), with
// flags bit 0 a registered mark, bit 1 the version "major.minor", bit 2 the
// build number, beside the banner column.
// The banner pictures ("banner.png", "qorvane.png") come from the archive
// given (null: the program's resource archive); a missing picture leaves
// its place empty.
void showProductInfo(FXWindow* owner, const FXString& product, uint32_t flags, int32_t first,
                     int32_t second, zip_file* pictures = nullptr);
// The mark-up showProductInfo shows.
FXString productInfoMarkup(const FXString& product, uint32_t flags, int32_t first, int32_t second);
