/*
 * Builds the pages of a wizard that picks a backup archive, takes its password when one is needed,
 * and puts one check operation into a batch. The constructor registers the pages; nextPageId then
 * steers between them, and validateMove refuses to leave the location page until the selection
 * opens as an archive. On a move to the summary page validateMove has composeSummary fill
 * summaryText_, which prepareSummary reads, so the text must be composed first. applyChoices
 * places the operation in the batch, and resultText words the outcome. Files and backup places
 * have separate password pages, error boxes and result messages.
 */
#include "products/imager/wizards/check/fxq_check_subwizard.h"

#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/fxq_wizard_text.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/backup/places.h"
#include "processor/batch/batch.h"
#include "processor/catalogue.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/wizards/fxq_archive_password_page.h"
#include "products/imager/wizards/fxq_backup_file_page.h"
#include "products/imager/wizards/fxq_wizard_markup.h"
#include "products/imager/wizards/wizard_texts.h"

// The null map and the count 0 mean that neither class handles FOX messages itself; they are left
// to the handlers of the base named in the second argument.
FXIMPLEMENT(FXQCheckSubwizard, FXQArchiveSubwizardBase, nullptr, 0)
FXIMPLEMENT(FXQCheckImageWizard, FXQCheckSubwizard, nullptr, 0)

namespace {

namespace Id = FXQArchivePageId;
namespace CheckId = FXQCheckPageId;

using WizardTexts::PlainText;
using WizardTexts::Text;

constexpr uint32_t kArchivePageOptions = 0x609;
constexpr int32_t kWizardHelpTopic = 100500;
constexpr int32_t kArchiveHelpTopic = 100501;
constexpr int32_t kPasswordHelpTopic = 100020;

FXString WelcomeText() {
    return Text(
        4177,
        u"<bold>Welcome to the Backup Archive Validation Wizard!</bold>\n\nThis wizard will "
        u"help you to check the archive integrity to be sure that your backed-up data is "
        u"not corrupted.");
}

// A welcome page: the greeting above a closing line.
void AddWelcome(FXQWizardDialog* w, uint32_t flags, const FXString& closing) {
    // Both wizards share this greeting; only the page flags and the closing line differ between
    // callers.
    FXQWizardPageDesc desc;
    desc.id = CheckId::Welcome;
    desc.flags = flags;
    auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
    column->setOptions(0x400);
    column->appendSubitem(new FXQWizardMarkup(WelcomeText(), 0x100C00));
    // The row is tied to the column only through this constructor argument; desc.items below
    // receives the column alone.
    auto* bottom = new FXQWizardHorizontalItem(column, nullptr, FXString());
    bottom->setOptions(0x400);
    bottom->appendSubitem(new FXQWizardMarkup(closing, 0x100400));
    desc.items = column;
    w->addPage(desc);
}

}  // namespace

// The location page and both password pages are registered whatever the flags say, while the
// welcome and summary pages depend on them. Registration order is not visiting order: the summary
// is added before the location page, yet it is reached last.
FXQCheckSubwizard::FXQCheckSubwizard(FXWindow* owner, void* parent, uint32_t flags, uintptr_t extra)
    : FXQArchiveSubwizard<FXQImagerCheckArchive>(owner, parent, flags, extra) {
    setTitle(Text(4176, u"Backup Archive Validation Wizard"));
    setWindowText(FXString(u"CheckImageWizard"));
    // One condition is enough to drop the greeting: being nested, being embedded, or the NoWelcome
    // flag.
    if (!isNested() && !isEmbedded() && !(flags & FXQCheckFlags::NoWelcome))
        AddWelcome(this, 0x20001, Text(4109, u"\nClick <bold>Next</bold> to start."));
    if (!(flags & FXQCheckFlags::NoSummary)) {
        FXQWizardPageDesc desc;
        desc.id = kSummaryPageId;
        desc.flags = 0x20011;
        auto* column =
            new FXQWizardVerticalItem(nullptr, nullptr, Text(4175, u"Checking the archive:"));
        column->setOptions(0x3C00);
        // The item gets the address of summaryText_, which is still empty here; composeSummary
        // assigns the member later, so the member has to stay in place as long as the page uses
        // it.
        column->appendSubitem(new FXQWizardText(&summaryText_, 0x3C00 | QWIZTEXT_READONLY));
        auto* bottom = new FXQWizardHorizontalItem(column, nullptr, FXString());
        bottom->setOptions(0x400);
        bottom->appendSubitem(new FXQWizardMarkup(
            Text(3097, u"Please click <bold>Proceed</bold> to start."), 0x100400));
        desc.items = column;
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = Id::Location;
        desc.flags = 0x80000;
        desc.title = Text(4020, u"Archive Selection");
        // This subtitle is the only one here whose text carries mark-up, so it goes through
        // PlainText; the other subtitles are passed as they are.
        desc.subtitle =
            PlainText(Text(4019,
                           u"Please select an archive in the tree below and click "
                           u"<bold>Next</bold> to check data that this archive contains. "));
        desc.helpTopic = kArchiveHelpTopic;
        // The cast gives null when the location browser is of another class, and describe then
        // receives that null.
        auto* files = dynamic_cast<FXQFileBrowser*>(locationBrowser().get());
        FXQBackupFilePage::describe(desc, files, kArchivePageOptions,
                                    FXQBackupFilePage::metaClassCell, &backupKind_, nullptr);
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = Id::Password;
        desc.flags = 0x80000;
        desc.title = Text(4023, u"Archive protection");
        desc.subtitle = Text(4021,
                             u"The backup archive is password-protected. You must enter the "
                             u"password.");
        desc.helpTopic = kPasswordHelpTopic;
        // This page and the zone page below write to the same password record. nextPageId lets at
        // most one of them through for a given selection, so they do not compete for it.
        FXQArchivePasswordPage::addToPage(desc, &passwordRecord(),
                                          FXQArchivePasswordMode::Existing);
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = CheckId::ZonePassword;
        desc.flags = 0x80000;
        desc.title = Text(222, u"Qorvane Lockzone Protection");
        desc.subtitle = Text(220, u"Qorvane Lockzone is password-protected.");
        desc.helpTopic = kPasswordHelpTopic;
        FXQArchivePasswordPage::addToPage(
            desc, &passwordRecord(),
            FXQArchivePasswordMode::Existing | FXQArchivePasswordMode::Question,
            FXQArchiveQLZPasswordPage::metaClassCell);
        addPage(desc);
    }
    (void)kWizardHelpTopic;
}

FXQCheckSubwizard::~FXQCheckSubwizard() {
    summaryText_ = FXString();
}

// The cast is unchecked, so the running application object must be an FXQorvaneApp. The operation
// also keeps to this wizard, which is passed as its second argument.
FXQImagerCheckArchive* FXQCheckSubwizard::createOperation() {
    return new FXQImagerCheckArchive(static_cast<FXQorvaneApp*>(FXQSubwizardDialog::getApp()),
                                     this);
}

// Decision ids are answered here only to skip a password page; other cases fall through to the
// base class. With a protected file, PasswordDecision falls through and ZoneDecision returns
// AfterZonePassword; with a protected backup place it is the reverse; with no password required,
// both pages are skipped.
int32_t FXQCheckSubwizard::nextPageId(int32_t id) {
    if (id == Id::PasswordDecision) {
        if (isBackupPlaceSelected() || !isPasswordRequired()) return Id::AfterPassword;
    } else if (id == CheckId::ZoneDecision) {
        if (!isBackupPlaceSelected() || !isPasswordRequired()) return CheckId::AfterZonePassword;
    } else if (id == kWizardNoPage && (flags() & FXQCheckFlags::StartAtArchive)) {
        return Id::Location;
    }
    return FXQArchiveSubwizard<FXQImagerCheckArchive>::nextPageId(id);
}

// Returns 1 to let the wizard leave the location page and 0 to keep it there, after a box has told
// the user why.
int32_t FXQCheckSubwizard::leaveArchivePage() {
    FXWindow* owner = this;
    if (isBackupPlaceSelected()) {
        Tessarin::TsImageArchive* archive = getImageArchive();
        // An archive object alone is not enough: an empty one counts as having no backups and goes
        // on to the messages below.
        if (archive && !archive->IsEmpty()) return 1;
        Processor::AutoRef<DaProcessor::BackupPlaceItem> place = selectedPlace();
        // With no place, or one that has a local directory, the box reports missing backups; a
        // place without that directory is reported as not opened for exclusive access.
        if (!place || place->GetLocalDir())
            ShowMessageBox(owner, FXQBoxStyle::Error, FXString(),
                           Text(1157, u"Qorvane Lockzone has no backups."), 0);
        else
            ShowMessageBox(owner, FXQBoxStyle::Error, FXString(),
                           Text(1386, u"Failed to open Qorvane Lockzone for exclusive access."), 0);
        return 0;
    }
    // Results of openArchive below kNoLocation count as success; kNoLocation itself and anything
    // above it bring up the error box.
    if (openArchive(0) < DaProcessor::kNoLocation) return 1;
    ShowMessageBox(owner, FXQBoxStyle::Error, FXString(),
                   Text(3635,
                        u"The selected file is not a Qorvane Tessarin archive or the file is "
                        u"corrupted. Please, select another file."),
                   0);
    return 0;
}

// A file item gives its bare name, any other item the text the browser shows for it. The result is
// empty when there is no browser or no current item.
FXString FXQCheckSubwizard::currentItemText() {
    FXQBrowserRef location = locationBrowser();
    const FXQBrowserItem* item = location ? location->getCurrentItem() : nullptr;
    if (!item) return FXString();
    if (const auto* file = dynamic_cast<const FXQFileBrowserItem*>(item)) return file->getName();
    return location->getItemText(item);
}

void FXQCheckSubwizard::composeSummary() {
    FXQBrowserRef location = locationBrowser();
    // With nothing selected, summaryText_ keeps whatever it held before.
    if (!location || !location->getCurrentItem()) return;
    // The values fill {0} to {3} in order, giving "Operation 1 of 1"; the 0 for {2} selects the
    // choice's empty branch, so no reboot note appears. The count 4 passed below must match this
    // array.
    const AnyValue header[] = {AnyValue(1), AnyValue(1), AnyValue(0),
                               AnyValue(Text(2549, u"Verifying backup archive"))};
    FXString text = AnyValue::formatMarkup(
        Text(1664,
             u"Operation {0} of {1}{2,choice,0#|0< (<bold><textcolor value=0xff0000>Reboot "
             u"required</textcolor></bold>)}<endl/><tabpoint value=30><bold>{3}<endl/></bold>"),
        header, 4);
    // The item's text comes from the disk: it goes in protected.
    const AnyValue place[] = {AnyValue(currentItemText())};
    text += AnyValue::formatMarkup(Text(2550,
                                        u"<indent value=4>Archive Location:\t<indent "
                                        u"value=10>{0}</indent><indent value=4><endl/></indent>"),
                                   place, 1);
    summaryText_ = text;
}

FXString FXQCheckSubwizard::plainSummary() const {
    // The frame's summary page shows plain text: the laid-out text of the
    // mark-up, in which the archive's name stays the name it is.
    FXQTextLayout layout;
    layout.setText(summaryText_);
    return FXString(layout.text().c_str());
}

// The checks for the page being left come first, so a refused archive returns 0 before a summary
// is composed for it. The base class has the last word on the move.
int32_t FXQCheckSubwizard::validateMove(int32_t target) {
    const int32_t current = getCurrentPageId();
    if (current == CheckId::Welcome) {
        // The browsers have to exist before the location page needs them, so they are created on
        // leaving the welcome page, or on entry when the wizard is not standalone. The qualified
        // calls run each base's own version, without virtual dispatch.
        FXQSubwizardDialog::createBrowsers();
        FXQDaSubwizardDialog::createBrowsers();
    } else if (current == Id::Location) {
        if (!leaveArchivePage()) return 0;
    } else if (current == kWizardNoPage && !isStandalone()) {
        FXQSubwizardDialog::createBrowsers();
        FXQDaSubwizardDialog::createBrowsers();
    }
    if (target == kSummaryPageId) composeSummary();
    return FXQArchiveSubwizard<FXQImagerCheckArchive>::validateMove(target);
}

bool FXQCheckSubwizard::prepareSummary() {
    if (!FXQArchiveSubwizard<FXQImagerCheckArchive>::prepareSummary()) return false;
    // The batch does not describe the check; the summary names it.
    if (FXQSubwizardDialog::summaryText().empty()) setSummaryText(plainSummary());
    return true;
}

// Runs the base class first and stops with false if it fails or there is no batch, leaving the
// batch untouched by this method in both cases.
bool FXQCheckSubwizard::applyChoices() {
    if (!FXQArchiveSubwizard<FXQImagerCheckArchive>::applyChoices()) return false;
    Processor::AutoRef<Processor::BatchStatement> batch = currentBatch();
    if (!batch) return false;
    // Choices applied before are replaced, not repeated.
    batch->RollbackToMark(kCheckImageKey);
    // The mark goes in before the operation so that a later rollback takes the operation out too.
    // Going back and applying again thus leaves one check; with the mark set after the append, the
    // first would remain and there would be two.
    batch->SetMark(kCheckImageKey);
    batch->AppendOperation(Processor::AutoRef<Processor::Operation>(getDaOperation()));
    return true;
}

// The wording depends on the selection at the time of the call: Finished with a file gives "The
// archive was successfully checked." Results not listed give an empty string.
FXString FXQCheckSubwizard::resultText(int32_t result) {
    switch (result) {
        case FXQSubwizardResult::Finished:
            return isBackupPlaceSelected()
                       ? Text(3669, u"The backup archive was successfully checked.")
                       : Text(213, u"The archive was successfully checked.");
        case FXQSubwizardResult::Cancelled:
            return Text(1338, u"Operation has been cancelled.");
        case FXQSubwizardResult::Failed:
            return isBackupPlaceSelected()
                       ? Text(3670, u"Failed to open the backup archive in Qorvane Lockzone.")
                       : Text(3339, u"The archive is corrupted");
        default:
            return FXString();
    }
}

// The last two parameters are not in the base class's order: flags come fourth here but third
// there. The third argument is ignored, and the base receives 0 as its extra value.
FXQCheckImageWizard::FXQCheckImageWizard(FXWindow* owner, void* parent, uintptr_t /*unused*/,
                                         uint32_t flags)
    : FXQCheckSubwizard(owner, parent, flags, 0) {
    setWindowText(FXString(u"CheckImageWizard"));
    setTitle(Text(4176, u"Backup Archive Validation Wizard"));
    AddWelcome(this, 0x20003, Text(4105, u"Please click <bold>Next</bold> to continue."));
    addSummaryPage(FXString(), false);
}

FXQCheckImageWizard::~FXQCheckImageWizard() = default;
