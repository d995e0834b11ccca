/*
 * Shows three exclusion check boxes and a mask list, all working directly on an options word and a
 * mask vector owned by the caller. The word is the reference state: the constructor draws the
 * boxes from it, and a click changes the word first and then sets the box to match. Both therefore
 * have to outlive the use of the control.
 */
#include "products/imager/wizards/fxq_file_filter_selector.h"

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_page.h"
#include "products/imager/wizards/fxq_ts_filter_mask_frame.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_list.h"

namespace {

using S = FXQFileFilterSelector;

// The range relies on the three box ids being consecutive, 0x3E to 0x40, which brings SystemBox in
// without naming it. A new box id must extend the range and also get a case in Bit.
const FXMapEntry kSelectorMap[] = {
    FXMAPFUNCS(MsgCommand, S::HiddenBox, S::MasksBox, S, onCmdCheck),
};

constexpr uint32_t kCheckOptions = 0x128000;

// The word's masked bit arrives as a bool, so a set Masks bit, 0x4, becomes true and the box gets
// 1 and not 4.
FXCheckButton* MakeCheck(FXWindow* parent, S* self, uint32_t id, const char16_t* text, bool on) {
    auto* box =
        new FXCheckButton(parent, FXString(text), self, id, kCheckOptions, 0, 0, 0, 0, 2, 2, 2, 2);
    box->setCheck(on ? 1 : 0);
    return box;
}

// Ids other than HiddenBox and SystemBox fall to the masks bit; the message map lets only MasksBox
// through to that case.
uint32_t Bit(uint32_t id) {
    switch (id) {
        case S::HiddenBox:
            return FXQFilterOption::Hidden;
        case S::SystemBox:
            return FXQFilterOption::System;
        default:
            return FXQFilterOption::Masks;
    }
}

}  // namespace

FXIMPLEMENT(FXQFileFilterSelector, FXPacker, kSelectorMap,
            sizeof(kSelectorMap) / sizeof(kSelectorMap[0]))

FXQFileFilterSelector::FXQFileFilterSelector(FXWindow* parent, uint32_t options,
                                             uint32_t* filterOptions, std::vector<FXString>* masks)
    : FXPacker(parent, options), options_(filterOptions) {
    // Without an options word the boxes start unchecked and the mask frame starts disabled.
    const uint32_t word = options_ ? *options_ : 0;
    auto* heading = new FXQTextView(this, nullptr, 0, 0x100400);
    heading->setMargins(2, 2, 0, 0);
    heading->setText(FXString(u"Specify files you do not want to include in the backup archives."));
    auto* column = new FXVerticalFrame(this, 0xC00, 0, 0, 0, 0, 10, 10, 10, 10, 8, 8);
    hidden_ = MakeCheck(column, this, HiddenBox, u"Exclude all hi&dden files and folders",
                        word & FXQFilterOption::Hidden);
    system_ = MakeCheck(column, this, SystemBox, u"Exclude all &system files and folders",
                        word & FXQFilterOption::System);
    auto* maskColumn = new FXVerticalFrame(column, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    masksBox_ =
        MakeCheck(maskColumn, this, MasksBox, u"Exclude files &matching the following criteria:",
                  word & FXQFilterOption::Masks);
    frame_ = new FXQTSFilterMaskFrame(maskColumn, masks, 0xC00);
    // Sets the same rule that onCmdCheck keeps later: the frame is usable only while the masks bit
    // is on.
    if (!(word & FXQFilterOption::Masks)) frame_->disable();
}

// Called separately from the constructor because it needs the page; the controls it refers to
// already exist by then.
void FXQFileFilterSelector::registerHints(FXQWizardPage* page) {
    if (!page) return;
    const struct {
        uint32_t id;
        FXWindow* window;
        const char16_t* text;
    } hints[] = {
        {10000, hidden_,
         u"When you select a folder to back up, you can set not to back up hidden files "
         u"(folders) that are within this folder."},
        {10001, system_,
         u"When you select a folder to back up, you can set not to back up system files "
         u"(folders) that are within this folder."},
        {10002, masksBox_,
         u"When you select a folder to back up, you can set not to back up specified files "
         u"(folders) that are within this folder. You can enter the full name of file you want "
         u"to exclude, or enter a mask using wildcard characters."},
        {10104, frame_->list(),
         u"Lists criteria (file names and masks) that to be used for file exclusion from the "
         u"scope of files for backing up."},
        {10100, frame_->addButton(), u"Add a criterion (file name or mask) for file exclusion."},
        {10103, frame_->editButton(), u"Edit the selected criterion."},
        {10102, frame_->removeButton(),
         u"Remove a selected criterion (file name or mask) from the list."},
        {10101, frame_->removeAllButton(),
         u"Clear the list from all criteria (file names, masks)."},
    };
    for (const auto& h : hints) page->addHelpText(h.id, h.window, FXString(h.text));
}

// Flips the bit instead of reading the box: with the word at 0x5, a click on the system box gives
// 0x7 and a second click gives 0x5 again. Hidden and masks keep their bits throughout.
int32_t FXQFileFilterSelector::onCmdCheck(FXObject* sender, FXSelector sel, void*) {
    if (!options_) return 1;
    const uint32_t bit = Bit(FXSELID(sel));
    *options_ ^= bit;
    const bool on = (*options_ & bit) != 0;
    // The box is set from the new word, so the two agree whatever the widget did on the click. A
    // sender that is not a check button still toggles the bit.
    if (auto* box = dynamic_cast<FXCheckButton*>(sender)) box->setCheck(on ? 1 : 0);
    // Only the masks bit affects the frame; the other two boxes leave it as it is.
    if (bit == FXQFilterOption::Masks) {
        if (on)
            frame_->enable();
        else
            frame_->disable();
    }
    return 1;
}
