/*
 * Builds the controls in init() and routes their messages through one map. A command from a radio,
 * check or spinner writes straight into a variable reached through data_. It leaves the other
 * controls alone, because the update handlers read the same variables and answer each control with
 * a check, enable or show command. init() reads the flags and counts only once, so a record that
 * setUserData() stores after it would not reach the checks and spinners already built.
 */
#include "products/imager/wizards/fxq_ts_backup_mode_page.h"

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/catalogue.h"
#include "products/imager/wizards/fxq_option_page_kit.h"
#include "products/imager/wizards/wizard_texts.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_spinner.h"

namespace {

using P = FXQTSBackupModePage;

// The entries with two ids cover a whole range, so the numbering of the control ids matters.
// Counts and labels, 5 to 8, share onUpdCount(), while only the counts, 5 and 6, send commands to
// onCmdCount(). A new id placed inside a range would land in that range's handler.
const FXMapEntry kBackupModeMap[] = {
    FXMAPFUNCS(MsgCommand, P::FullButton, P::DifferentialButton, P, onCmdMode),
    FXMAPFUNCS(MsgUpdate, P::FullButton, P::DifferentialButton, P, onUpdMode),
    FXMAPFUNCS(MsgCommand, P::IncrementalCheck, P::DifferentialCheck, P, onCmdLimitCheck),
    FXMAPFUNCS(MsgUpdate, P::IncrementalCheck, P::DifferentialCheck, P, onUpdLimitCheck),
    FXMAPFUNCS(MsgUpdate, P::IncrementalCount, P::DifferentialLabel, P, onUpdCount),
    FXMAPFUNCS(MsgUpdate, P::FullText, P::DifferentialText, P, onUpdText),
    FXMAPFUNCS(MsgCommand, P::IncrementalCount, P::DifferentialCount, P, onCmdCount),
};

using WizardTexts::Text;

constexpr uint32_t kFill = 0xC00;
constexpr uint32_t kFillX = 0x400;
constexpr uint32_t kSunken = 0x1000;
constexpr uint32_t kCenterY = 0x20000;

// Sends a command back to the control that is asking, with the page as sender. A null control is
// ignored, so handlers may pass their sender on unchecked.
void Answer(FXObject* sender, FXObject* self, uint32_t command) {
    if (sender) sender->handleMessage(self, FXSEL(MsgCommand, command), nullptr);
}

}  // namespace

FXIMPLEMENT(FXQTSBackupModePage, FXQWizardPage, kBackupModeMap,
            sizeof(kBackupModeMap) / sizeof(kBackupModeMap[0]))

void FXQTSBackupModePage::addToPage(FXQWizardPageDesc& desc, const BackupModeData& data) {
    // The description gets a heap record of its own, so the caller's may be a local. Only the
    // pointers are copied: the variables behind them must outlive the page, whose handlers write
    // through them.
    OptionPageKit::Describe(
        desc, metaClassCell,
        new BackupModeData(data.backupMode, data.incrementalLimit, data.hasIncrementalLimit,
                           data.differentialLimit, data.hasDifferentialLimit));
}

void FXQTSBackupModePage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    // A record of another type, or none at all, leaves data_ empty; the page can still be built,
    // and its handlers change nothing.
    data_ = Processor::RefPtr<BackupModeData>(dynamic_cast<BackupModeData*>(data.Get()));
}

int32_t FXQTSBackupModePage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    BackupModeData none;
    // Without a record the empty one stands in: its null pointers give unchecked boxes and
    // spinners that keep their own starting value.
    const BackupModeData& d = data_ ? *data_.Get() : none;
    auto* body = new FXVerticalFrame(getPacker(), kFill, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* modes =
        new FXGroupBox(body, Text(248, u"Define backup mode that will be used during backing up:"),
                       0x3400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    // Makes one mode button. Its check mark is not set here; onUpdMode() supplies it on the update
    // pass.
    auto radio = [&](uint32_t id, uint32_t message, const char16_t* text, int32_t top) {
        controls_[id] = new FXRadioButton(modes, Text(message, text), this, id, 0x128000, 0, 0, 0,
                                          0, 35, 2, top, 2);
    };
    // One limit row: its check, its count and the word after the count.
    auto row = [&](uint32_t check, uint32_t count, uint32_t label, uint8_t* has, uint32_t* limit,
                   uint32_t message, const char16_t* text) {
        auto* line = new FXHorizontalFrame(modes, kFillX, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0);
        // The left padding of 70, against 35 for the radios, sets the row in beneath its mode
        // button.
        auto* box = new FXCheckButton(line, Text(231, u"Create a new full backup after"), this,
                                      check, 0x128000 | kCenterY, 0, 0, 0, 0, 70, 2, 2, 2);
        box->setCheck(has && *has ? 1 : 0);
        controls_[check] = box;
        auto* spinner = new FXSpinner(line, 1, this, count, kSunken | kCenterY);
        if (limit) spinner->setValue(int32_t(*limit));
        controls_[count] = spinner;
        auto* word = new FXLabel(line, Text(message, text), nullptr, kCenterY);
        // With the page as target and a selector of its own, the label also asks onUpdCount() and
        // is greyed together with the count beside it.
        word->setTarget(this);
        word->setSelector(label);
        controls_[label] = word;
    };
    radio(FullButton, 236, u"Create full backups", 14);
    radio(IncrementalButton, 239, u"Create incremental backups", 4);
    row(IncrementalCheck, IncrementalCount, IncrementalLabel, d.hasIncrementalLimit,
        d.incrementalLimit, 240, u"incremental backups");
    radio(DifferentialButton, 232, u"Create differential backups (recommended)", 4);
    row(DifferentialCheck, DifferentialCount, DifferentialLabel, d.hasDifferentialLimit,
        d.differentialLimit, 235, u"differential backups");

    auto* about =
        new FXGroupBox(body, Text(913, u"Description"), 0x3C10, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    const struct {
        uint32_t id, message;
        const char16_t* text;
    } texts[] = {
        {FullText, 237,
         u"Full backups only will be created until the set backup location limitations are "
         u"reached. Then a backup will be overwritten by a new one and so on.<br/>This is the most "
         u"reliable way to store backups since only one file is required to restore data.<br/>"
         u"However, this is the most resource-intensive mode."},
        {IncrementalText, 241,
         u"When backed up for the first time, the full backup will be created. After that, the "
         u"incremental backups are created. An incremental backup contains data changed since the "
         u"last full or incremental backup creation. When the specified number of incremental "
         u"backups is reached, a new full backup is created, and so on until the set backup "
         u"location limits are reached. Then a previously created backup will be overwritten by a "
         u"new one and so on.<br/>This is less reliable way to store backups since the base full "
         u"backup and all preceding files are required to restore data. Nevertheless, this is the "
         u"less resource-intensive mode."},
        {DifferentialText, 233,
         u"When backed up for the first time, the full backup will be created. After that, the "
         u"differential backups are created. A differential backup contains all changes against "
         u"the initial full backup. When the specified number of differential backups is reached, "
         u"a new full backup is created, and so on until the set backup location limits are "
         u"reached. Then a previously created backup will be overwritten by a new one and so on."
         u"<br/>This is less reliable way to store backups than full backups because two files "
         u"are required to restore data. However, it is not so resource-intensive mode."},
    };
    // All three descriptions are created in the same box; onUpdText() then hides the two that do
    // not belong to the mode.
    for (const auto& t : texts) {
        auto* view = new FXQTextView(about, this, t.id, 0x118C00);
        view->setText(Text(t.message, t.text));
        controls_[t.id] = view;
    }
    return 1;
}

int32_t FXQTSBackupModePage::onCmdMode(FXObject*, FXSelector sel, void*) {
    // The radio ids 0, 1 and 2 equal Full, Incremental and Differential, so the id is stored as it
    // stands. Renumbering either enum alone would store the wrong mode.
    if (data_ && data_->backupMode) *data_->backupMode = FXSELID(sel);
    return 1;
}

int32_t FXQTSBackupModePage::onUpdMode(FXObject* sender, FXSelector sel, void*) {
    if (!data_ || !data_->backupMode) return 0;
    // Each radio compares its own id with the mode. After a change from 0 to 2, button 2 gets
    // Check and button 0 gets Uncheck, which keeps a single mark without any grouping.
    Answer(sender, this, *data_->backupMode == FXSELID(sel) ? FXWindow::Check : FXWindow::Uncheck);
    return 1;
}

int32_t FXQTSBackupModePage::onCmdLimitCheck(FXObject* sender, FXSelector sel, void*) {
    if (!data_) return 0;
    uint8_t* flag =
        FXSELID(sel) == IncrementalCheck ? data_->hasIncrementalLimit : data_->hasDifferentialLimit;
    if (!flag) return 0;
    *flag = *flag ? 0 : 1;
    // The box is told the new flag at once, since no update handler sets its mark:
    // onUpdLimitCheck() only enables or disables it.
    Answer(sender, this, *flag ? FXWindow::Check : FXWindow::Uncheck);
    return 1;
}

int32_t FXQTSBackupModePage::onUpdLimitCheck(FXObject* sender, FXSelector sel, void*) {
    if (!data_ || !data_->backupMode) return 0;
    // The check depends on the mode alone, not on its own flag; otherwise an unchecked box could
    // never be checked again.
    const uint32_t mode = FXSELID(sel) == IncrementalCheck ? Incremental : Differential;
    Answer(sender, this, *data_->backupMode == mode ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

int32_t FXQTSBackupModePage::onUpdCount(FXObject* sender, FXSelector sel, void*) {
    if (!data_ || !data_->backupMode) return 0;
    const uint32_t id = FXSELID(sel);
    // Ids 5 and 7 belong to the incremental row, 6 and 8 to the differential one.
    const bool incremental = id == IncrementalCount || id == IncrementalLabel;
    const uint8_t* flag = incremental ? data_->hasIncrementalLimit : data_->hasDifferentialLimit;
    if (!flag) return 0;
    // With mode 1 and the incremental flag 1, ids 5 and 7 are enabled; ids 6 and 8 are disabled
    // whatever their flag, because their row needs mode 2.
    const bool on = *flag == 1 && *data_->backupMode == (incremental ? Incremental : Differential);
    Answer(sender, this, on ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

int32_t FXQTSBackupModePage::onUpdText(FXObject* sender, FXSelector sel, void*) {
    if (!data_ || !data_->backupMode) return 0;
    // The text ids run in mode order from FullText: DifferentialText gives 11 - 9 = 2, the value
    // of Differential.
    const bool shown = *data_->backupMode == FXSELID(sel) - FullText;
    // Update messages keep coming, so the view is answered only when its visibility has to change;
    // otherwise the parent would be laid out again on every pass. The recalc lets the box fit the
    // description that is now visible.
    if (auto* w = dynamic_cast<FXWindow*>(sender); w && w->shown() != shown) {
        Answer(sender, this, shown ? FXWindow::Show : FXWindow::Hide);
        if (w->getParent()) w->getParent()->recalc();
    }
    return 1;
}

int32_t FXQTSBackupModePage::onCmdCount(FXObject* sender, FXSelector sel, void*) {
    if (!data_ || !sender) return 0;
    uint32_t* limit =
        FXSELID(sel) == IncrementalCount ? data_->incrementalLimit : data_->differentialLimit;
    if (!limit) return 0;
    int32_t value = 0;
    // The spinner writes its count into value through the message's data pointer, so the sender
    // need not be cast to a spinner.
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::GetIntValue), &value);
    *limit = uint32_t(value);
    return 1;
}
