#include "products/imager/migrend/fxq_ts_migrend_drivers_frame.h"

#include "fox_supp/fxq_text_view.h"
#include "products/imager/migrend/hardshift_text.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_radio_button.h"

namespace {

using F = FXQTSMigrendDriversFrame;
using Hardshift::Text;

const FXMapEntry kDriversFrameMap[] = {
    FXMAPFUNCS(MsgCommand, F::InstallButton, F::SkipButton, F, onCmdRadio),
    FXMAPFUNCS(MsgUpdate, F::InstallButton, F::SkipButton, F, onUpdRadio),
};

// Icon before the text, justified left and top.
constexpr uint32_t kRadioOptions = 0x128000;

}  // namespace

FXIMPLEMENT(FXQTSMigrendDriversFrame, FXVerticalFrame, kDriversFrameMap,
            sizeof(kDriversFrameMap) / sizeof(kDriversFrameMap[0]))

FXQTSMigrendDriversFrame::FXQTSMigrendDriversFrame(FXComposite* parent,
                                                   MassStorageDriverSettings* settings)
    : FXVerticalFrame(parent, 0xC00, 0, 0, 0, 0, 14, 10, 8, 8, 10, 10),
      settings_(settings),
      working_(std::make_unique<FXQTSDriversListPacker::ListRef>(
          settings ? settings->drivers : FXQTSDriversListPacker::ListRef())) {
    auto* intro = new FXQTextView(this, nullptr, 0, 0x100400 | TEXTVIEW_NO_SELECT);
    intro->setMargins(0, 0, 0, 0);
    intro->setText(Text(3522,
                        u"If you have a mass storage controller (such as a SCSI, RAID, or Fibre "
                        u"Channel adapter) for your hard disk, you can install this driver "
                        u"manually, bypassing the automatic driver search-and-install "
                        u"procedure.\n\nUse this option only if the automatic search-and-install "
                        u"procedure was unsuccessful."));
    auto* choices = new FXVerticalFrame(this, 0xC00, 0, 0, 0, 0, 10, 10, 2, 2, 10, 10);
    skip_ = new FXRadioButton(choices, Text(419, u"&Do not install specified drivers"), this,
                              SkipButton, kRadioOptions, 0, 0, 0, 0, 2, 2, 2, 2);
    auto* install = new FXVerticalFrame(choices, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4);
    install_ = new FXRadioButton(install, Text(429, u"&Install the following drivers:"), this,
                                 InstallButton, kRadioOptions, 0, 0, 0, 0, 2, 2, 2, 2);
    list_ = new FXQTSDriversListPacker(
        install, working_.get(),
        settings ? settings->callback : Processor::AutoRef<Migrend::DriverCallback>());
    const bool force = settings_ && settings_->force;
    install_->setCheck(force ? 1 : 0);
    skip_->setCheck(settings_ && !force ? 1 : 0);
    enableList(force);
}

FXQTSMigrendDriversFrame::~FXQTSMigrendDriversFrame() = default;

void FXQTSMigrendDriversFrame::storeChoice() {
    if (settings_ && working_) settings_->drivers = *working_;
}

void FXQTSMigrendDriversFrame::enableList(bool on) {
    // The list and its rows go off with the buttons, whose updates follow
    // the list control.
    if (on) {
        list_->enable();
        list_->getList()->enable();
    } else {
        list_->disable();
        list_->getList()->disable();
    }
}

int32_t FXQTSMigrendDriversFrame::onCmdRadio(FXObject*, FXSelector sel, void* data) {
    if (!settings_) return 1;
    const bool chosen = reinterpret_cast<uintptr_t>(data) != 0;
    const bool force = (FXSELID(sel) == InstallButton) == chosen;
    settings_->force = force;
    enableList(force);
    return 1;
}

int32_t FXQTSMigrendDriversFrame::onUpdRadio(FXObject* sender, FXSelector sel, void*) {
    if (!settings_ || !sender) return 1;
    const bool on = (FXSELID(sel) == InstallButton) == settings_->force;
    sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Check : FXWindow::Uncheck),
                          nullptr);
    return 1;
}
