/*
 * Edits a speed-limit record in place, as a percent set by a slider or as kilobytes per second set
 * by a spinner. The record's unit decides which control counts: command handlers write to the
 * record, while update handlers read it to check the buttons and enable the matching control.
 * init() loads the controls from the record, so setUserData() must come before it. allowNext()
 * copies the active control's value into the record once more before the page is left.
 */
#include "products/imager/wizards/fxq_ts_wizard_speed_limit_page.h"

#include "products/imager/wizards/fxq_option_page_kit.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_slider.h"
#include "toolkit/fx_spinner.h"

namespace {

using P = FXQTSWizardSpeedLimitPage;

// The two radio buttons share handlers through an id range, so their ids must stay adjacent. The
// spinner's changed and command messages both store its value.
const FXMapEntry kSpeedMap[] = {
    FXMAPFUNCS(MsgCommand, P::PercentButton, P::KilobyteButton, P, onCmdRadio),
    FXMAPFUNCS(MsgUpdate, P::PercentButton, P::KilobyteButton, P, onUpdRadio),
    FXMAPFUNC(MsgCommand, P::Slider, P, onCmdSlider),
    FXMAPFUNC(MsgUpdate, P::Slider, P, onUpdSlider),
    FXMAPFUNC(MsgCommand, P::Spinner, P, onCmdSpinner),
    FXMAPFUNC(MsgChanged, P::Spinner, P, onCmdSpinner),
    FXMAPFUNC(MsgUpdate, P::Spinner, P, onUpdSpinner),
};

// Texts by mode: disk writing, network transfer.
struct Texts {
    const char16_t* intro;
    const char16_t* percent;
    const char16_t* kilobytes;
    const char16_t* percentHint;
    const char16_t* kilobytesHint;
    const char16_t* sliderHint;
};
constexpr Texts kTexts[2] = {
    {u"You can set the speed of writing the data being backed up to hard disks.",
     u"Writing speed stated as a percent of the highest possible speed",
     u"Writing speed stated in kilobytes per second",
     u"Select to set disk writing speed in percents of the highest possible speed.",
     u"Select to set disk writing speed in kilobytes per second.",
     u"Drag the slider to set disk writing speed in percents of the highest possible speed."},
    {u"You can set the speed of transferring the data being backed up through network.",
     u"Transferring speed stated as a percent of the highest possible speed",
     u"Transferring speed stated in kilobytes per second",
     u"Select to set data transferring speed in percents of the highest possible speed.",
     u"Select to set data transferring speed in kilobytes per second.",
     u"Drag the slider to set data transferring speed in percents of the highest possible "
     u"speed."},
};

}  // namespace

FXIMPLEMENT(FXQTSWizardSpeedLimitPage, FXQWizardPage, kSpeedMap,
            sizeof(kSpeedMap) / sizeof(kSpeedMap[0]))

void FXQTSWizardSpeedLimitPage::describe(FXQWizardPageDesc& desc, FXQSpeedLimit* limit,
                                         uint32_t mode) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(limit, mode));
}

void FXQTSWizardSpeedLimitPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    limit_ = d ? d->limit : nullptr;
    mode_ = d ? d->mode : 0;
}

int32_t FXQTSWizardSpeedLimitPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    // Tests one bit, so other bits in the mode do not affect the choice of texts.
    const Texts& t = kTexts[(mode_ & kNetwork) ? 1 : 0];
    FXVerticalFrame* body = OptionPageKit::Body(this, FXString(t.intro));
    percent_ = new FXRadioButton(body, FXString(t.percent), this, PercentButton);
    // The row spans the page: a slider keeps only its head's width unless
    // it is given room to fill.
    auto* sliderRow = new FXHorizontalFrame(body, HINT_FILL_X, 0, 0, 0, 0, 20, 0, 0, 0, 4, 4);
    new FXLabel(sliderRow, FXString(u"Minimum"));
    slider_ = new FXSlider(sliderRow, this, Slider, 0x90400);
    new FXLabel(sliderRow, FXString(u"Maximum"));
    kilobytes_ = new FXRadioButton(body, FXString(t.kilobytes), this, KilobyteButton);
    auto* spinnerRow = new FXHorizontalFrame(body, 0, 0, 0, 0, 0, 20, 0, 0, 0, 4, 4);
    spinner_ = new FXSpinner(spinnerRow, 6, this, Spinner, 0x201000);
    new FXLabel(spinnerRow, FXString(u"KB/second"));
    addHelpText(1, percent_, FXString(t.percentHint));
    addHelpText(2, kilobytes_, FXString(t.kilobytesHint));
    addHelpText(3, slider_, FXString(t.sliderHint));
    addHelpText(4, spinner_, FXString(u"Choose the value."));
    // Ranges are set before values, because a control holds a value to the range in force.
    slider_->setRange(1, 10);
    slider_->setSlotSize(5);
    slider_->setIncrement(1);
    spinner_->setRange(10, kMostKilobytes);
    spinner_->setIncrement(1);
    // Both controls start at their largest setting. The one matching the stored unit is
    // overwritten below; the other keeps this value, ready for a change of unit.
    slider_->setValue(10);
    spinner_->setValue(kMostKilobytes);
    if (limit_ && limit_->unit == kPercent) {
        // Whole-number division: 70 shows as 7, and so does 75, which allowNext() then stores as
        // 70.
        slider_->setValue(int32_t(limit_->value / 10));
        percent_->setCheck(1);
    } else if (limit_ && limit_->unit == kKilobytes) {
        // The comparison is made unsigned, before the cast, so a stored 4000000000 becomes 999999
        // and not a negative number.
        spinner_->setValue(
            int32_t(limit_->value > uint32_t(kMostKilobytes) ? kMostKilobytes : limit_->value));
        kilobytes_->setCheck(1);
    }
    return 1;
}

// Shared by all code that stores kilobytes, so the record and the box get the same upper limit:
// 1000000 is returned as 999999 and the box is corrected too.
uint32_t FXQTSWizardSpeedLimitPage::spinnerValue() {
    int32_t v = spinner_->getValue();
    if (v > kMostKilobytes) {
        v = kMostKilobytes;
        spinner_->setValue(v);
    }
    // A negative number becomes 0, as the unsigned cast would otherwise turn it into a huge one.
    return uint32_t(v < 0 ? 0 : v);
}

// Changes the unit and leaves the value alone. For kilobytes the next onUpdRadio() brings in the
// spinner's value; for percent the value follows when the slider moves or allowNext() runs. The
// message from a button being switched off is ignored.
int32_t FXQTSWizardSpeedLimitPage::onCmdRadio(FXObject*, FXSelector sel, void* data) {
    if (limit_ && OptionPageKit::Checked(data))
        limit_->unit = FXSELID(sel) == KilobyteButton ? kKilobytes : kPercent;
    return 1;
}

int32_t FXQTSWizardSpeedLimitPage::onUpdRadio(FXObject* sender, FXSelector sel, void*) {
    if (!limit_) return 1;
    const uint32_t unit = FXSELID(sel) == KilobyteButton ? kKilobytes : kPercent;
    // While kilobytes are chosen, the update pass also refreshes the record from the spinner.
    if (unit == kKilobytes && limit_->unit == kKilobytes) limit_->value = spinnerValue();
    // The buttons follow the record, and since it holds a single unit, at most one of them is
    // shown checked.
    OptionPageKit::AnswerCheck(sender, this, limit_->unit == unit);
    return 1;
}

int32_t FXQTSWizardSpeedLimitPage::onCmdSlider(FXObject*, FXSelector, void*) {
    if (limit_) limit_->value = uint32_t(slider_->getValue()) * 10;
    return 1;
}

int32_t FXQTSWizardSpeedLimitPage::onUpdSlider(FXObject* sender, FXSelector, void*) {
    OptionPageKit::AnswerEnable(sender, this, limit_ && limit_->unit == kPercent);
    return 1;
}

int32_t FXQTSWizardSpeedLimitPage::onCmdSpinner(FXObject*, FXSelector, void*) {
    // Read before the record is tested, so the box is held to its limit even when there is no
    // record.
    const uint32_t v = spinnerValue();
    if (limit_) limit_->value = v;
    return 1;
}

int32_t FXQTSWizardSpeedLimitPage::onUpdSpinner(FXObject* sender, FXSelector, void*) {
    OptionPageKit::AnswerEnable(sender, this, limit_ && limit_->unit == kKilobytes);
    return 1;
}

// The controls are null until init() has run, hence the tests. A unit other than kilobytes is
// taken as percent, so slider position 7 stores 70. The record is settled before the base class
// gives its answer.
int32_t FXQTSWizardSpeedLimitPage::allowNext() {
    if (limit_ && slider_ && spinner_)
        limit_->value =
            limit_->unit == kKilobytes ? spinnerValue() : uint32_t(slider_->getValue()) * 10;
    return FXQWizardPage::allowNext();
}
