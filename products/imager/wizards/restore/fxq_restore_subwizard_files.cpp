// The file-level part of the Restore Data wizard: its pages, the archive's
// tree in the contents browser, the destination folder's check, and the
// choices handed to the restore.
#include <memory>
#include <vector>

#include "file/dir.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/file_archive.h"
#include "processor/batch/batch.h"
#include "processor/string.h"
#include "products/imager/file_browsers/fxq_archive_restore_browser.h"
#include "products/imager/operations/fxq_imager_restore.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/fxq_restore_overwrite_page.h"
#include "products/imager/wizards/fxq_wizard_restore_other_options_page.h"
#include "products/imager/wizards/restore/fxq_restore_folder_page.h"
#include "products/imager/wizards/restore/fxq_restore_subwizard.h"
#include "products/imager/wizards/restore/fxq_wizard_merged_file_page.h"
#include "products/imager/wizards/restore/restore_additional_options.h"
#include "products/imager/wizards/restore/restore_file_flow.h"
#include "products/imager/wizards/wizard_texts.h"
#include "toolkit/fx_label.h"

namespace {

using Processor::String;
using WizardTexts::Text;

constexpr int32_t kDestinationHelpTopic = 100211;
constexpr int32_t kFolderHelpTopic = 100212;
constexpr int32_t kContentsHelpTopic = 100210;
constexpr int32_t kModeHelpTopic = 100199;
constexpr int32_t kOptionsHelpTopic = 100195;
// The folder selector: its tool row (a new folder can be made), no name
// row, folders only; the contents selector: folders and files ticked.
constexpr uint32_t kFolderSelectorOptions = 0x4d04;
constexpr uint32_t kContentsSelectorOptions = 0xd00;
// The file browser's kinds of e-mail items.
constexpr int32_t kMailItemKind = 143;
constexpr int32_t kMailFolderKind = 144;

std::u16string U16(const FXString& s) {
    return std::u16string(s.text(), size_t(s.length()));
}

// The deepest folder a chosen item of the archive's tree may lie in.
constexpr int32_t kMaxContentsDepth = 256;

// The path of an item of the archive's tree as the file restore takes it:
// its names from the tree's root joined by "/" (the volume's top "/" is
// not doubled). Empty when the item is not found under the root.
String ContentsPath(FXQBrowser* browser, const FXQBrowserItem* item) {
    std::unique_ptr<FXQBrowserItem> at(browser->getRoot() ? browser->getRoot()->clone() : nullptr);
    std::u16string path;
    for (int32_t depth = 0; at && depth < kMaxContentsDepth; ++depth) {
        std::unique_ptr<FXQBrowserItem> next;
        bool reached = false;
        std::unique_ptr<FXQBrowser::iterator> it(browser->createChildIterator(at.get(), 1));
        for (; it && it->hasMore() && !next; it->next()) {
            const FXQBrowserItem* child = it->current();
            reached = child->isSameItem(item);
            if (reached || child->getRelation(item) == 2) next.reset(child->clone());
        }
        if (!next) return String();
        const std::u16string name = U16(next->getName());
        if (path.empty() || path.back() == u'/')
            path += name;
        else
            path += u"/" + name;
        if (reached) return String(path.c_str());
        at = std::move(next);
    }
    return String();
}

// The archive paths of what is ticked: exactly what the browser's check
// iterator yields. The checked set alone is not that: a ticked folder
// whose contents were partly unticked stays a member (its unticked items
// are exclusions), so "/" stood for one folder and one file left ticked.
std::vector<String> TickedPaths(FXQBrowser* browser) {
    std::vector<String> out;
    std::unique_ptr<FXQBrowser::iterator> it(browser->createSetIterator(FXQBrowser::SetChecked));
    for (; it && it->hasMore(); it->next()) {
        String path = ContentsPath(browser, it->current());
        if (!path.isEmpty()) out.push_back(std::move(path));
    }
    return out;
}

// The archive paths of the unticked items inside a ticked one (none when
// the ticks come from the check iterator, which yields no folder with
// anything unticked inside; kept so that the restore never takes more).
std::vector<String> UntickedInside(FXQBrowser* browser) {
    std::vector<FXQBrowserItem*> ticked;
    {
        std::unique_ptr<FXQBrowser::iterator> it(
            browser->createSetIterator(FXQBrowser::SetChecked));
        for (; it && it->hasMore(); it->next()) ticked.push_back(it->current()->clone());
    }
    std::vector<String> out;
    for (FXQBrowserItem* item : browser->copySet(FXQBrowser::SetExcluded)) {
        bool inside = false;
        for (const FXQBrowserItem* t : ticked) inside = inside || t->getRelation(item) == 2;
        if (inside) {
            String path = ContentsPath(browser, item);
            if (!path.isEmpty()) out.push_back(std::move(path));
        }
        delete item;
    }
    for (FXQBrowserItem* t : ticked) delete t;
    return out;
}

}  // namespace

void FXQRestoreSubwizard::addFilePages() {
    namespace F = RestoreFileFlow;
    additionalOptions_ = std::make_unique<RestoreAdditionalOptions>();
    additionalOptions_->linkWords(&optionsNotFileLevel_, &optionsSecondValue_);
    folderBrowser_ = FXQBrowserRef(new FXQFileBrowser(LocationRootDirectory(), qapp()));
    contentsBrowser_ = FXQBrowserRef(
        new FXQArchiveRestoreFileBrowser(nullptr, qapp(), nullptr, 0, locationBrowser().get()));
    // Files and folders are ticked, a folder's box standing for what it
    // holds.
    contentsBrowser_->setOptions(contentsBrowser_->getOptions() | FXQBrowser::OptClickChecks |
                                 FXQBrowser::OptTriState);
    {
        FXQWizardPageDesc desc;
        desc.id = F::kDestination;
        desc.title = Text(3846, u"Restore Destination Selection");
        desc.subtitle = Text(918,
                             u"You can restore files and folder either to the same place where "
                             u"they were when backed up, or to a new place you specify.");
        desc.helpTopic = kDestinationHelpTopic;
        auto* choose = new FXQWizardChooseItem(nullptr, &destinationChoice_,
                                               Text(917, u"Please select restore mode:"));
        choose->setOptions(0x401);
        choose->appendSubitem(new FXQWizardRadio(
            int32_t(F::kOriginalPlace), FXString(u"&Original place"),
            Text(922,
                 u"Your files will be restored to their original location with the same folder "
                 u"structure.\n\nWarning: While restoring, files from archive replace those "
                 u"that already exist on your computer."),
            LABEL_ICON_LEFT, nullptr));
        choose->appendSubitem(new FXQWizardRadio(
            int32_t(F::kNewPlace), FXString(u"Restore to a ne&w place"),
            Text(920,
                 u"You can specify a new place where the files and folders from the backup will "
                 u"be restored. The structure of files and folders in the backup will be "
                 u"preserved after restoration in the new place you have specified."),
            LABEL_ICON_LEFT, nullptr));
        desc.items = choose;
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = F::kFolder;
        desc.title = Text(3846, u"Restore Destination Selection");
        desc.subtitle = Text(3845, u"Select folder to restore to.");
        desc.helpTopic = kFolderHelpTopic;
        FXQRestoreFolderPage::addToPage(desc, static_cast<FXQFileBrowser*>(folderBrowser_.get()),
                                        kFolderSelectorOptions);
        addPage(desc);
    }
    for (const int32_t id : {F::kNewPlaceContents, F::kOriginalPlaceContents}) {
        FXQWizardPageDesc desc;
        desc.id = id;
        desc.title = Text(3496, u"Contents Selection");
        desc.subtitle = Text(3495, u"Select files and folders to be restored.");
        desc.helpTopic = kContentsHelpTopic;
        FXQWizardMergedFilePage::addToPage(
            desc, static_cast<FXQFileBrowser*>(contentsBrowser_.get()), kContentsSelectorOptions);
        addPage(desc);
    }
    {
        // The option tree's "Additional settings" item as a page of its
        // own: the wizard offers no other restore option yet.
        FXQWizardPageDesc desc;
        desc.id = F::kOptions;
        desc.title = Text(3540, u"Restore operation options");
        desc.subtitle = Text(3541,
                             u"You can set up restore options. Choose the category in the tree "
                             u"and set the options in the right pane.");
        desc.helpTopic = kOptionsHelpTopic;
        FXQWizardRestoreOtherOptionsPage::describe(desc, additionalOptions_->pageRecord());
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = F::kMode;
        desc.title = Text(3552, u"Restoration Mode");
        desc.subtitle = Text(3551, u"You can choose how to restore existing files.");
        desc.helpTopic = kModeHelpTopic;
        FXQRestoreOverwritePage::describe(desc, &overwriteMode_);
        addPage(desc);
    }
}

bool FXQRestoreSubwizard::isFileArchive() {
    FXQImagerRestore* op = getOperationRef();
    return op && op->HasLocation() && op->ArchiveKind() == DaProcessor::kFileLevelArchive;
}

bool FXQRestoreSubwizard::prepareContents() {
    FXQBrowser* browser = contentsBrowser_.get();
    browser->setCurrentItem(nullptr, false);
    for (uint32_t set : {FXQBrowser::SetSelected, FXQBrowser::SetChecked, FXQBrowser::SetExcluded})
        browser->clearSet(set, false);
    FXQImagerRestore* op = getOperationRef();
    DaProcessor::FileBackupReader* reader = op ? op->CurrentFileReader() : nullptr;
    std::unique_ptr<i_dir> tree;
    uint32_t pits = 0;
    int64_t created = 0;
    if (reader) {
        reader->SelectPit(int(op->PitHandleValue()));
        tree.reset(reader->OpenSelectedPitContents());
        pits = reader->GetPitCount();
        created = int64_t(reader->GetPitTime(int(op->PitHandleValue())) / 1000);
    }
    if (!tree) {
        ShowMessageBox(this, FXQBoxStyle::Error, Text(3634, u"Error while opening archive file"),
                       Text(3635,
                            u"The selected file is not a Qorvane Tessarin archive or the file is "
                            u"corrupted. Please, select another file."),
                       0);
        return false;
    }
    FXQArchiveFacts facts;
    if (const auto* file = dynamic_cast<const FXQFileBrowserItem*>(currentItem()))
        facts.fileName = file->getName();
    facts.created = created;
    facts.severalPits = pits > 1;
    FXQArchiveRootFileBrowserItem root(tree.get(), facts);
    browser->setRoot(&root);
    const FXQBrowserItem* shown = browser->getRoot();
    browser->setCurrentItem(shown, false);
    // Every top-level file item starts ticked, e-mail items apart.
    std::unique_ptr<FXQBrowser::iterator> it(browser->createChildIterator(shown, 1));
    for (; it && it->hasMore(); it->next()) {
        const auto* child = dynamic_cast<const FXQFileBrowserItem*>(it->current());
        if (!child) continue;
        const int32_t kind = child->getKind();
        if (kind == kMailItemKind || kind == kMailFolderKind) continue;
        browser->setItemInSet(FXQBrowser::SetChecked, child, true, false);
    }
    contents_ = std::move(tree);
    return true;
}

bool FXQRestoreSubwizard::isMailOnlyArchive() {
    FXQBrowser* browser = contentsBrowser_.get();
    std::unique_ptr<FXQBrowser::iterator> it(browser->createChildIterator(browser->getRoot(), 1));
    bool any = false;
    for (; it && it->hasMore(); it->next()) {
        any = true;
        const auto* child = dynamic_cast<const FXQFileBrowserItem*>(it->current());
        if (!child || child->getKind() != kMailItemKind) return false;
    }
    return any;
}

bool FXQRestoreSubwizard::checkDestinationFolder() {
    destinationPath_ = FXString();
    const auto* item = dynamic_cast<const FXQFileBrowserItem*>(folderBrowser_->getCurrentItem());
    if (!item || !item->exists()) return false;
    i_dir* folder = item->getDirectory();
    if (!folder) return false;
    // The files are written through the mount root by this path: a folder
    // without one, or that does not open writable, cannot take them.
    const char16_t* path = folder->GetNativePath();
    std::unique_ptr<rio_dir> writable(folder->OpenWritable());
    folder->ResetError();
    if (!path || !*path || !writable) return false;
    destinationPath_ = FXString(path);
    return true;
}

bool FXQRestoreSubwizard::applyFileChoices() {
    FXQImagerRestore* op = getOperationRef();
    if (!op) return false;
    if (destinationChoice_ == int32_t(RestoreFileFlow::kNewPlace)) {
        if (destinationPath_.empty()) return false;
        op->SetDestination(String(destinationPath_.text()));
    } else {
        op->SetDestination(String());
    }
    std::vector<String> chosen = TickedPaths(contentsBrowser_.get());
    if (chosen.empty()) return false;
    op->SetIncludes(std::move(chosen));
    // The items land below the chosen folder as the tree showed them.
    op->SetFromChosenLevel(destinationChoice_ == int32_t(RestoreFileFlow::kNewPlace));
    op->SetExcludes(UntickedInside(contentsBrowser_.get()));
    return true;
}

bool FXQRestoreSubwizard::applyFileRestore() {
    Processor::AutoRef<Processor::BatchStatement> batch = currentBatch();
    if (!batch) return false;
    // Choices applied before are replaced, not repeated.
    batch->RollbackToMark(kCheckArchiveBeforeKey);
    batch->RollbackToMark(kRestoreImageKey);
    if (!applyFileChoices()) return false;
    FXQImagerRestore* op = getOperationRef();
    op->SetOverwriteMode(RestoreFileFlow::operationOverwriteMode(overwriteMode_));
    op->SetRenewTime(additionalOptions_->wantsCurrentTime());
    if (additionalOptions_->wantsValidation()) {
        // The archive is checked first in the same run: a damaged one
        // stops the batch before a file is written.
        if (!checkBefore_) {
            checkBefore_ = new FXQImagerCheckArchive(
                static_cast<FXQorvaneApp*>(FXQSubwizardDialog::getApp()), this);
            checkKeep_ = Processor::AutoRef<DaProcessor::Operation>(
                static_cast<DaProcessor::Operation*>(checkBefore_));
        }
        if (!setArchiveLocation(checkBefore_)) return false;
        checkBefore_->SetArchivePassword(String(passwordRecord().password.text()));
        batch->SetMark(kCheckArchiveBeforeKey);
        batch->AppendOperation(Processor::AutoRef<Processor::Operation>(checkKeep_));
    }
    batch->SetMark(kRestoreImageKey);
    batch->AppendOperation(Processor::AutoRef<Processor::Operation>(getDaOperation()));
    return true;
}

bool FXQRestoreSubwizard::prepareFileSummary() {
    // Plain text: the names of the archive, the folder and the files are
    // shown as they are, never read as mark-up.
    std::u16string text = u"Files and Folders Recovery from Archive";
    if (const auto* file = dynamic_cast<const FXQFileBrowserItem*>(currentItem()))
        text += u"\nFrom file: \"" + U16(file->getFullName()) + u"\"";
    text += destinationChoice_ == int32_t(RestoreFileFlow::kNewPlace)
                ? u"\nTo folder: " + U16(destinationPath_)
                : std::u16string(u"\nTo the original place");
    const std::vector<String> chosen = TickedPaths(contentsBrowser_.get());
    if (chosen.empty()) return false;
    for (const String& name : chosen) text += u"\n  " + name.ToU16();
    static const char16_t* const kModes[] = {u"\nExisting files are overwritten",
                                             u"\nExisting files are overwritten when older",
                                             u"\nExisting files are kept"};
    text += kModes[overwriteMode_ <= 2 ? overwriteMode_ : 2];
    if (additionalOptions_->wantsValidation()) text += u"\nThe archive is validated first";
    setSummaryText(FXString(text.c_str()));
    return true;
}
