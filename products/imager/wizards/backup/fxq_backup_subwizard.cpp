#include "products/imager/wizards/backup/fxq_backup_subwizard.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_select_drive_browser.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/fxq_wizard_property_item.h"
#include "fox_supp/fxq_wizard_property_view.h"
#include "fox_supp/fxq_wizard_text.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/batch/batch.h"
#include "processor/batch/script.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/nls/date_format.h"
#include "processor/nls/message_format.h"
#include "processor/nls/text_services.h"
#include "processor/resources/storage_folder.h"
#include "processor/secret_file.h"
#include "processor/trace_message.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"
#include "products/imager/bsource_browser/bsource_browser.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/operations/fxq_imager_restore.h"
#include "products/imager/wizards/backup/fxq_backup_password_page.h"
#include "products/imager/wizards/fxq_backup_compress_page.h"
#include "products/imager/wizards/fxq_backup_file_page.h"
#include "products/imager/wizards/fxq_backup_place_browser.h"
#include "products/imager/wizards/fxq_backup_select_page.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/fxq_option_property_items.h"
#include "products/imager/wizards/fxq_ts_filter_page.h"
#include "products/imager/wizards/fxq_ts_wizard_source_file_page.h"
#include "products/imager/wizards/fxq_wizard_markup.h"
#include "products/imager/wizards/wizard_texts.h"
#include "toolkit/fx_label.h"

FXIMPLEMENT(FXQBackupSubwizard, FXQArchiveSubwizardBase, nullptr, 0)
FXIMPLEMENT(FXQCreateImageWizard, FXQBackupSubwizard, nullptr, 0)

namespace {

namespace Id = FXQArchivePageId;
namespace BackupId = FXQBackupPageId;
using Processor::String;

using WizardTexts::Text;

// The create-image wizard's location page: a new file may be named, a name
// is proposed. (The page's same-partition check is left off: for a folder
// on no disk of the layer it leaves a failed selection in the plan, and the
// commit stops there.)
constexpr uint32_t kLocationOptions = 0x604 | 0x40;
constexpr uint32_t kCommentLimit = 16384;
// The source tree's selector: its tree and list, the tool row emptied.
constexpr uint32_t kSourceSelectorOptions = 0x60C;

// The ticked (or, with set SetExcluded, the unticked inside a ticked
// folder) items' full names, in the browser's order.
std::vector<FXString> NamesInSet(FXQBrowser* browser, uint32_t set) {
    std::vector<FXString> out;
    for (FXQBrowserItem* item : browser->copySet(set)) {
        if (!item->getFullName().empty()) out.push_back(item->getFullName());
        delete item;
    }
    return out;
}

// Whether path is folder or lies below it.
bool IsInside(const FXString& path, const FXString& folder) {
    const std::u16string p(path.text(), size_t(path.length()));
    std::u16string f(folder.text(), size_t(folder.length()));
    while (f.size() > 1 && f.back() == u'/') f.pop_back();
    if (f.empty()) return false;
    if (p.compare(0, f.size(), f) != 0) return false;
    return p.size() == f.size() || p[f.size()] == u'/' || f.back() == u'/';
}

// The chosen disks and partitions in the browser's order: a disk chosen
// whole stands for its partitions.
struct Choice {
    Processor::AutoRef<DaProcessor::Disk> disk;
    Processor::AutoRef<DaProcessor::Partition> partition;
};

std::vector<Choice> ChosenItems(FXQDaBrowser* browser) {
    std::vector<Choice> out;
    std::vector<FXQBrowserItem*> items = browser->copySet(FXQBrowser::SetChecked);
    std::vector<uint32_t> wholeDisks;
    for (FXQBrowserItem* item : items) {
        Choice c;
        c.disk = Processor::QueryFrom<DaProcessor::Disk>(FXQDaBrowser::objectOf(item));
        if (c.disk) {
            wholeDisks.push_back(c.disk->DiskId());
            out.push_back(c);
        }
    }
    for (FXQBrowserItem* item : items) {
        Choice c;
        c.partition = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item));
        if (!c.partition) continue;
        bool inWhole = false;
        for (uint32_t d : wholeDisks) inWhole = inWhole || c.partition->DiskId() == d;
        if (!inWhole) out.push_back(c);
    }
    for (FXQBrowserItem* item : items) delete item;
    return out;
}

// A stored task larger than this is no task the wizard wrote.
constexpr off_t kTaskLimit = 1 << 20;

// The file's bytes, at most the limit; false when it cannot be read.
bool ReadTaskFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 || off_t(out.size()) + n > kTaskLimit) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

// Written whole under a new name, then renamed over the task: a failed
// write never leaves half a task. The task holds the encoded password:
// only its owner may read it, and a save never widens its mode.
bool WriteTaskFile(const std::string& path, const std::string& text) {
    return Processor::WriteSecretFile(path, text);
}

// The first child of the element with the name (null: none).
const Processor::XmlElement* ChildNamed(const Processor::XmlElement& e, const char* name) {
    for (const auto& c : e.children)
        if (c && c->name == name) return c.get();
    return nullptr;
}

// The text of an element (its text children joined).
FXString TextOf(const Processor::XmlElement& e) {
    std::u16string out;
    for (const std::u16string& t : e.texts) out += t;
    return FXString(out.c_str());
}

// The element anywhere below e with the name (null: none).
const Processor::XmlElement* FindBelow(const Processor::XmlElement& e, const char* name) {
    for (const auto& c : e.children) {
        if (!c) continue;
        if (c->name == name) return c.get();
        if (const Processor::XmlElement* f = FindBelow(*c, name)) return f;
    }
    return nullptr;
}

// The name the agent's task list shows for a stored task.
constexpr char16_t kTaskDisplayName[] = u"Create Backup Archive";

// The backup element of a stored task: the root itself (a bare backup
// script), or in the agent's batch the first backup of a stage (or, in
// the older form, of the batch); checked tells whether a check follows it
// in its stage. Null: the task holds no backup.
Processor::XmlElement* TaskBackup(Processor::XmlElement& root, bool& checked) {
    checked = false;
    if (root.name == "backup") return &root;
    if (root.name != "batch") return nullptr;
    for (const auto& c : root.children) {
        if (!c) continue;
        if (c->name == "backup") return c.get();
        if (c->name != "stage") continue;
        Processor::XmlElement* found = nullptr;
        for (const auto& op : c->children) {
            if (!op) continue;
            if (!found && op->name == "backup")
                found = op.get();
            else if (found && op->name == "check")
                checked = true;
        }
        if (found) return found;
    }
    return nullptr;
}

}  // namespace

FXQBackupSubwizard::FXQBackupSubwizard(FXWindow* owner, void* parent, uint32_t flags,
                                       uintptr_t extra)
    : FXQArchiveSubwizard<FXQImagerBackup>(owner, parent, flags | 0x2, extra) {
    FXQDaBrowser* disks = getDaBrowser();
    if (disks) {
        // Neither whole MBR tables, GPT disks as such nor dynamic disks are
        // offered as sources.
        for (uint32_t kind : {14u, 6u, 4u}) disks->setKindInSetA(kind, false, false);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = BackupId::Partitions;
        desc.flags = 0x80000;
        desc.title = Text(3645, u"Partitions Selection");
        desc.subtitle = Text(3643,
                             u"You can create an image of selected partitions or an entire hard "
                             u"disk drive. ");
        desc.helpTopic = 100010;
        FXQBackupSelectPage::describe(
            desc, disks, 0,
            Text(3644, u"Please select the partitions or entire hard disk drives:"));
        addPage(desc);
    }
    addFilePages();
    {
        FXQWizardPageDesc desc;
        desc.id = Id::Location;
        desc.flags = 0x80000;
        desc.title = Text(301, u"Backup Archive Location");
        desc.subtitle = Text(300,
                             u"Select a place where you want to save the backup file being "
                             u"created and specify the file's name.");
        desc.helpTopic = 100029;
        auto* files = dynamic_cast<FXQFileBrowser*>(locationBrowser().get());
        FXQBackupFilePage::describe(desc, files, kLocationOptions, FXQBackupFilePage::metaClassCell,
                                    &backupKind_, disks);
        addPage(desc);
    }
    {
        // The hidden-zone subwizard, made when the page is first entered.
        FXQWizardPageDesc desc;
        desc.id = BackupId::HiddenZone;
        desc.kind = WIZKIND_NESTED;
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = BackupId::Protection;
        desc.flags = 0x80000;
        desc.title = Text(3474, u"Archive protection");
        desc.helpTopic = 100020;
        FXQBackupPasswordPage::addToPage(desc, &passwordRecord(), 0);
        addPage(desc);
    }
    addOptionsPage(flags);
    {
        FXQWizardPageDesc desc;
        desc.id = BackupId::Comment;
        desc.flags = 0x80000;
        desc.title = Text(700, u"Archive Comments");
        desc.subtitle = Text(699, u"Add comments for the archive.");
        desc.helpTopic = 100022;
        auto* column = new FXQWizardVerticalItem(
            nullptr, nullptr,
            Text(701, u"Enter a comment for the backup archive being created (optional):"));
        column->setOptions(0x3C00);
        auto* field = new FXQWizardText(&comment_, 0x3C00);
        field->setMaxLength(true, int32_t(kCommentLimit));
        column->appendSubitem(field);
        desc.items = column;
        addPage(desc);
    }
    if (disks) disks->Release();
}

FXQBackupSubwizard::~FXQBackupSubwizard() {
    summaryText_ = FXString();
    // The plan of a run that never came leaves the journal.
    if (zoneWizard_) zoneWizard_->takeBack();
}

FXQWizardBaseItem* FXQBackupSubwizard::addKindChoice(FXQWizardBaseItem* previous) {
    auto* choose = new FXQWizardChooseItem(previous, &kindChoice_,
                                           FXString(u"Please select what you want to back up:"));
    choose->setOptions(0x401);
    choose->appendSubitem(new FXQWizardRadio(
        int32_t(Files), FXString(u"Files and folders"),
        FXString(u"The chosen files and folders only, less the files the exclusion masks name."),
        LABEL_ICON_LEFT, nullptr));
    choose->appendSubitem(new FXQWizardRadio(
        int32_t(Disks), FXString(u"Disks and partitions"),
        FXString(u"An image of whole disks or of chosen partitions, sector by sector."),
        LABEL_ICON_LEFT, nullptr));
    return choose;
}

void FXQBackupSubwizard::addFilePages() {
    // The tree starts at the folder the wizards show as the computer's
    // files (none: the drives and the network).
    sourceFiles_ =
        CreateBackupSourceBrowser(static_cast<FXQorvaneApp*>(FXQSubwizardDialog::getApp()), nullptr,
                                  0, 0, LocationRootDirectory());
    // Sources are ticked, a folder's box standing for what it holds.
    sourceFiles_->setOptions(sourceFiles_->getOptions() | FXQBrowser::OptClickChecks |
                             FXQBrowser::OptTriState);
    excludeMasks_ = FXQTSFilterPage::startingMasks(Text(4193, u"*.bak\t*.~\t*.tmp\t"));
    {
        FXQWizardPageDesc desc;
        desc.id = BackupId::SourceFiles;
        desc.flags = 0x80000;
        desc.title = Text(3728, u"Source Files Selection");
        desc.subtitle = Text(3727, u"Select the files and folders to be included in the backup.");
        desc.helpTopic = 100012;
        FXQTSWizardSourceFilePage::describe(desc, dynamic_cast<FXQFileBrowser*>(sourceFiles_.get()),
                                            kSourceSelectorOptions);
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = BackupId::Exclusion;
        desc.flags = 0x80000;
        desc.title = Text(1528, u"Source Files Exclusion");
        desc.subtitle =
            Text(1527, u"You can specify files you do not want to include in the backup archive.");
        desc.helpTopic = 100025;
        FXQTSFilterPage::describe(desc, &excludeFlags_, &excludeMasks_,
                                  FXQTSFilterPage::kBackupFlags);
        addPage(desc);
    }
}

void FXQBackupSubwizard::addOptionsPage(uint32_t flags) {
    FXQWizardPageDesc desc;
    desc.id = BackupId::Options;
    desc.flags = 0x80000 | WIZPAGE_VERTICAL;
    desc.title = Text(438, u"Backup creation options");
    desc.subtitle = Text(439, u"Choose the options of the backup archive being created.");
    desc.helpTopic = 100028;
    // The password has a page of its own right after the location: the
    // list holds only what follows it.
    FXQPropertyPageDesc categories(this, FXQPropertyPageDesc::kBackup);
    auto* files = dynamic_cast<FXQFileBrowser*>(locationBrowser().get());
    FXQDaBrowser* disks = getDaBrowser();
    optionItems_.push_back(
        FXQOptionCategory::CompressionLevel(categories, [&](FXQWizardPageDesc& page) {
            FXQBackupCompressPage::addToPage(page, files, disks, &compression_, &noEstimate_);
        }));
    if (disks) disks->Release();
    optionItems_.push_back(FXQOptionCategory::ArchiveSplitting(categories, &splitSize_));
    if (!(flags & FXQBackupFlags::NoAdditionalSettings))
        optionItems_.push_back(FXQOptionCategory::BackupAdditional(categories, &otherSettings_));
    optionsList_ = new FXQWizardPropertyViewItem(0);
    for (FXQWizardPropertyItem* item : optionItems_) optionsList_->appendItem(item);
    auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
    column->setOptions(0xC00);
    column->appendSubitem(optionsList_);
    desc.items = column;
    addPage(desc);
}

FXQImagerBackup* FXQBackupSubwizard::createOperation() {
    return new FXQImagerBackup(static_cast<FXQorvaneApp*>(FXQSubwizardDialog::getApp()), this,
                               [this] { return FXQDaSubwizardDialog::createBrowsers() ? 1 : 0; });
}

int32_t FXQBackupSubwizard::nextPageId(int32_t id) {
    // Finish on a later task's summary stores the task.
    if (id == kSummaryPageId && (flags() & FXQBackupFlags::LaterTask)) return storeLaterTask();
    const int32_t next = nextInFlow(id);
    // A place of the hidden zone is protected by the zone.
    if (next == BackupId::Protection && isBackupPlaceSelected()) return BackupId::Options;
    return next;
}

int32_t FXQBackupSubwizard::nextInFlow(int32_t id) {
    switch (id) {
        case BackupId::KindDecision:
            backupKind_ = kindChoice_ == int32_t(Files) ? Files : Disks;
            return backupKind_ == Files ? BackupId::SourceFiles : BackupId::Partitions;
        case BackupId::Partitions:
        case BackupId::Exclusion:
            return Id::Location;
        case BackupId::LocationDecision:
            return afterLocation();
        case Id::PasswordDecision:
            // A new archive's password comes with the options; an existing
            // one (appending) is asked for only when it has one.
            if (backupMode_ == 0 || isBackupPlaceSelected() || !isPasswordRequired())
                return Id::AfterPassword;
            break;
        default:
            if (id == kWizardNoPage && (flags() & FXQBackupFlags::NoWelcome))
                return backupKind_ == Files ? BackupId::SourceFiles : BackupId::Partitions;
            break;
    }
    return FXQArchiveSubwizard<FXQImagerBackup>::nextPageId(id);
}

bool FXQBackupSubwizard::missingZoneChosen() {
    const FXQBrowserItem* item = currentItem();
    if (!item || !FXQBackupPlaceBrowser::isPlaceItem(item)) return false;
    if (static_cast<const FXQBackupPlaceItem*>(item)->getPlace()) return false;
    // The zones' root with a zone behind it: the backup finds that zone.
    return !DaProcessor::BackupPlaceItem::GetFirstPlace(0);
}

int32_t FXQBackupSubwizard::afterLocation() {
    if (!missingZoneChosen()) return BackupId::AfterHiddenZone;
    if (flags() & FXQBackupFlags::LaterTask) {
        ShowMessageBox(this, FXQBoxStyle::Warning, FXString(),
                       Text(4083,
                            u"Qorvane Lockzone is not available.\n\nDo not forget to create "
                            u"Qorvane Lockzone before executing the task you are creating now."),
                       0);
        return BackupId::AfterHiddenZone;
    }
    const int32_t answer = ShowMessageBox(
        this, FXQBoxStyle::Confirmation, FXString(),
        Text(219,
             u"Qorvane Lockzone is not available. You can create it for storing your archives in "
             u"a secure place inaccessible for the operating system.\n\nDo you want to create "
             u"Qorvane Lockzone now?"),
        FXQBoxButton::Yes | FXQBoxButton::No);
    if (answer != int32_t(FXQBoxButton::Yes)) return kWizardRefuse;
    if (!zoneWizard_) {
        zoneWizard_ = MakeEmbeddedZoneWizard(this);
        if (!zoneWizard_) {
            ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                           FXString(u"Qorvane Lockzone cannot be created from this wizard."), 0);
            return kWizardRefuse;
        }
        if (Node* node = findPage(BackupId::HiddenZone)) node->desc.nested = zoneWizard_->dialog();
    }
    return BackupId::HiddenZone;
}

bool FXQBackupSubwizard::enterZonePage() {
    if (!zoneWizard_) return false;
    if (!embeddedActive_) savedTitle_ = getTitle();
    embeddedActive_ = true;
    setTitle(zoneWizard_->title());
    return true;
}

void FXQBackupSubwizard::leaveZonePage() {
    if (!embeddedActive_) return;
    embeddedActive_ = false;
    setTitle(savedTitle_);
}

bool FXQBackupSubwizard::mayGoBack(int32_t target) {
    const int32_t current = getCurrentPageId();
    // Behind the page: no zone is made. Into it again: its pages plan anew
    // when it is left forwards.
    if (current == BackupId::HiddenZone && target < current) leaveZonePage();
    if (target == BackupId::HiddenZone && zoneWizard_) {
        zoneWizard_->takeBack();
        enterZonePage();
    }
    return FXQArchiveSubwizard<FXQImagerBackup>::mayGoBack(target);
}

int32_t FXQBackupSubwizard::validateMove(int32_t target) {
    const int32_t current = getCurrentPageId();
    if (current == BackupId::HiddenZone && target > current) {
        if (!zoneWizard_ || !zoneWizard_->proceed()) return 0;
        leaveZonePage();
    }
    if (target == BackupId::HiddenZone && !enterZonePage()) return 0;
    if (current == BackupId::Welcome || (current == kWizardNoPage && !isStandalone()) ||
        target == BackupId::Partitions || target == BackupId::SourceFiles) {
        FXQSubwizardDialog::createBrowsers();
        if (!FXQDaSubwizardDialog::createBrowsers()) return 0;
    }
    if ((current == BackupId::Partitions || current == BackupId::SourceFiles) && target > current &&
        !storeSources())
        return 0;
    if (current == Id::Location && target > current && backupKind_ == Files &&
        !locationOutsideSources())
        return 0;
    if (current == Id::Location && target > current && !confirmExistingFile()) return 0;
    if (current == BackupId::Protection && target > current && !confirmUnprotectedReplacement())
        return 0;
    if (target == BackupId::Options)
        noEstimate_ = (backupKind_ == Disks && !(flags() & FXQBackupFlags::NoEstimate)) ? 0 : 1;
    return FXQArchiveSubwizard<FXQImagerBackup>::validateMove(target);
}

namespace {

// The probe of the file at the location, run on a worker: a network
// folder may take its time to answer.
struct ExistingFileProbe {
    std::unique_ptr<rio_dir> folder;
    String name, user, password;
    ExistingArchive found;
    static int32_t Run(void* self) {
        auto* p = static_cast<ExistingFileProbe*>(self);
        p->found = ProbeExistingArchive(*p->folder, p->name, p->user, p->password);
        return 0;
    }
};

// The program's date and time of a stored time (empty when none can be
// made).
FXString DateText(int64_t ms) {
    std::unique_ptr<Processor::DateFormat> format(Processor::DateFormat::create(1));
    if (!format || ms <= 0) return FXString();
    String out;
    const double value = double(ms);
    if (format->Format(out, &value) == 0) return FXString();
    return FXString(out.Buffer());
}

}  // namespace

FXString FXQBackupSubwizard::describeExisting() const {
    const FXString size(Processor::FormatSize(double(replaced_.size), 5, -1).Buffer());
    const FXString date = DateText(replaced_.modifiedMs);
    if (replaced_.kind == ExistingArchive::NoArchive) {
        const AnyValue args[] = {AnyValue(replacedName_), AnyValue(size)};
        return AnyValue::formatMarkup(
            FXString(u"The file <bold>{0}</bold> ({1}) is there already and does not read as a "
                     u"backup archive."),
            args, 2);
    }
    const AnyValue args[] = {AnyValue(replacedName_), AnyValue(date), AnyValue(size),
                             AnyValue(replaced_.isProtected ? 1 : 0)};
    return AnyValue::formatMarkup(
        FXString(u"The backup archive <bold>{0}</bold> is there already: last written {1}, {2}, "
                 u"{3,choice,0#not protected by a password|0<protected by a password}."),
        args, 4);
}

bool FXQBackupSubwizard::confirmExistingFile() {
    replaced_ = ExistingArchive();
    replacedName_ = FXString();
    const auto* file = dynamic_cast<const FXQFileBrowserItem*>(currentItem());
    auto* folder = file ? dynamic_cast<rio_dir*>(file->getContainer()) : nullptr;
    if (!folder || file->isContainer()) return true;
    // The name may be a path below the folder: its own folder is opened
    // here, on the GUI thread that owns the browser's folder.
    const String path(file->getName().text());
    const char16_t* rest = path.Buffer();
    ExistingFileProbe probe;
    probe.folder.reset(folder->OpenPathDirectory(&rest));
    folder->ResetError();
    if (!probe.folder || !rest || !*rest) return true;
    probe.name = String(rest);
    if (logon().needLogon && isShareLocation()) {
        probe.user = String(logon().userName.text());
        probe.password = String(logon().userPassword.text());
    }
    {
        AppBusyGuard busy(qapp());
        qapp()->executeAsync(&ExistingFileProbe::Run, &probe);
    }
    // The share's password copy goes as soon as the probe is done.
    if (const int32_t n = probe.password.length()) {
        char16_t* units = probe.password.getBuffer(n);
        for (int32_t i = 0; i < n; ++i) *const_cast<volatile char16_t*>(units + i) = 0;
        probe.password.releaseBuffer(0);
    }
    if (probe.found.kind == ExistingArchive::Absent) return true;
    replaced_ = probe.found;
    replacedName_ = file->getName();
    FXString question = describeExisting() + FXString(u"\n\n");
    if (backupMode_ != 0 && replaced_.kind == ExistingArchive::Archive) {
        const AnyValue mode[] = {AnyValue(backupMode_ == 2 ? 1 : 0)};
        question += AnyValue::formatMarkup(
            FXString(u"Do you want to add {0,choice,0#an incremental|0<a differential} backup to "
                     u"it? What it holds is kept."),
            mode, 1);
    } else {
        question += FXString(
            u"Do you want to replace it with the new backup archive? Everything it holds will be "
            u"lost.");
    }
    // No is the default: Return alone never gives an archive away.
    const int32_t answer =
        ShowMessageBox(this, FXQBoxStyle::Confirmation, FXString(), question,
                       FXQBoxButton::Yes | FXQBoxButton::No | (1u << FXQBoxButton::DefaultShift));
    if (answer == int32_t(FXQBoxButton::Yes)) return true;
    replaced_ = ExistingArchive();
    replacedName_ = FXString();
    return false;
}

bool FXQBackupSubwizard::confirmUnprotectedReplacement() {
    if (replaced_.kind != ExistingArchive::Archive || !replaced_.isProtected || backupMode_ != 0)
        return true;
    if (!passwordRecord().password.empty()) return true;
    const FXString question =
        describeExisting() +
        FXString(
            u"\n\nThe new backup archive that replaces it will not be protected by a "
            u"password. Do you want to go on without a password?");
    const int32_t answer =
        ShowMessageBox(this, FXQBoxStyle::Warning, FXString(), question,
                       FXQBoxButton::Yes | FXQBoxButton::No | (1u << FXQBoxButton::DefaultShift));
    return answer == int32_t(FXQBoxButton::Yes);
}

void FXQBackupSubwizard::resetArchive() {
    if (Tessarin::TsImageArchive* archive = getImageArchive()) archive->Close();
}

bool FXQBackupSubwizard::storeSources() {
    FXQImagerBackup* op = getOperationRef();
    if (!op) return false;
    op->ResetSources();
    op->ClearFileSelection();
    if (backupKind_ == Files) return storeFileSources(*op);
    FXQDaBrowser* disks = getDaBrowser();
    if (!disks) return false;
    const std::vector<Choice> chosen = ChosenItems(disks);
    disks->Release();
    if (chosen.empty()) return false;
    // The resolution only reads: it stays out of the journal the commit
    // replays.
    DaProcessor::BrowseScope browsing;
    DaProcessor::SelectionSaver saved;
    for (const Choice& c : chosen) {
        const uint32_t id = c.disk ? c.disk->DiskId() : c.partition->PartitionId();
        // The layer must still know the holder by its identifier: a choice
        // that is gone is refused, not passed over.
        da_set_param(c.disk ? DaParam::kCurDisk : DaParam::kId, id);
        if (id == 0 || da_get_param(DaParam::kError) != 0) {
            const AnyValue args[] = {AnyValue(c.disk ? 1 : 0), AnyValue(id)};
            ShowMessageBox(
                this, FXQBoxStyle::Error, FXString(),
                AnyValue::formatMessage(Text(1171,
                                             u"Source {0, choice, 0#partition|0<disk} with ID {1} "
                                             u"is not found."),
                                        args, 2),
                0);
            op->ResetSources();
            return false;
        }
        if (c.disk)
            op->AddSourceDisk(id);
        else
            op->AddSources({Tessarin::BackupSource{Tessarin::BackupSource::kPartition, id}});
    }
    return true;
}

bool FXQBackupSubwizard::storeFileSources(FXQImagerBackup& op) {
    if (!sourceFiles_) return false;
    const std::vector<FXString> included = NamesInSet(sourceFiles_.get(), FXQBrowser::SetChecked);
    if (included.empty()) return false;
    Tessarin::FileList include, exclude;
    for (const FXString& name : included) include.push_back({String(name.text()), {}});
    for (const FXString& name : NamesInSet(sourceFiles_.get(), FXQBrowser::SetExcluded))
        exclude.push_back({String(name.text()), {}});
    op.SetFileSelection(Tessarin::FileSelection::FromLists(std::move(include), std::move(exclude)));
    return true;
}

bool FXQBackupSubwizard::locationOutsideSources() {
    const auto* item = dynamic_cast<const FXQFileBrowserItem*>(currentItem());
    if (!item || !sourceFiles_) return true;
    const FXString where = item->getFullName();
    for (const FXString& folder : NamesInSet(sourceFiles_.get(), FXQBrowser::SetChecked)) {
        if (!IsInside(where, folder)) continue;
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       Text(1191,
                            u"Cannot create the backup archive in the folder that is being "
                            u"backed up."),
                       0);
        return false;
    }
    return true;
}

bool FXQBackupSubwizard::applyChoices() {
    if (!FXQArchiveSubwizard<FXQImagerBackup>::applyChoices()) return false;
    if (!storeSources()) return false;
    FXQImagerBackup* op = getOperationRef();
    // A place of the hidden zone is protected by the zone, not by a
    // password of its own.
    op->SetArchivePassword(isBackupPlaceSelected() ? String()
                                                   : String(passwordRecord().password.text()));
    op->SetCompression(compression_);
    op->SetSplitSize(splitSize_);
    op->SetDescription(String(comment_.text()));
    // A files backup leaves out what the exclusion page names; an image
    // of disks has no files to leave out.
    const bool files = backupKind_ == Files;
    for (uint32_t bit :
         {Tessarin::kExcludeHidden, Tessarin::kExcludeSystem, Tessarin::kExcludeByMask})
        op->SetExclusionFlag(bit, files && (excludeFlags_ & bit) != 0);
    std::vector<String> masks;
    if (files)
        for (const FXString& m : excludeMasks_) masks.push_back(String(m.text()));
    op->SetExclusionMasks(std::move(masks));
    Processor::AutoRef<Processor::BatchStatement> batch = currentBatch();
    if (!batch) return false;
    // Choices applied before are replaced, not repeated.
    batch->RollbackToMark(kCreateImageKey);
    batch->SetMark(kCreateImageKey);
    // The zone the backup goes into is written first.
    if (zoneWizard_ && zoneWizard_->prepared()) {
        Processor::AutoRef<Processor::Operation> zone = zoneWizard_->runStep();
        if (!zone) return false;
        batch->AppendOperation(zone);
    }
    batch->AppendOperation(Processor::AutoRef<Processor::Operation>(getDaOperation()));
    return otherSettings_.validate != 1 || appendCheck(*batch);
}

bool FXQBackupSubwizard::appendCheck(Processor::BatchStatement& batch) {
    if (!check_) {
        check_ = new FXQImagerCheckArchive(static_cast<FXQorvaneApp*>(FXQSubwizardDialog::getApp()),
                                           this);
        checkKeep_ = Processor::AutoRef<DaProcessor::Operation>(
            static_cast<DaProcessor::Operation*>(check_));
    }
    // The new archive where the backup writes it, opened with the password
    // it is written with.
    if (!setArchiveLocation(check_)) return false;
    check_->SetArchivePassword(isBackupPlaceSelected() ? String()
                                                       : String(passwordRecord().password.text()));
    batch.AppendOperation(Processor::AutoRef<Processor::Operation>(checkKeep_));
    return true;
}

void FXQBackupSubwizard::composeSummary() {
    FXQImagerBackup* op = getOperationRef();
    String sources;
    op->DescribeSources(sources);
    String where;
    if (op->Location()) op->Location()->GetDisplayName(where);
    const FXString pattern =
        Text(1664,
             u"Operation {0} of {1}{2,choice,0#|0< (<bold><textcolor value=0xff0000>Reboot "
             u"required</textcolor></bold>)}<endl/><tabpoint value=30><bold>{3}<endl/></bold>");
    // The zone made on the way and the check behind the backup are
    // operations of the batch as well.
    const std::vector<FXString> zone =
        zoneWizard_ ? zoneWizard_->summary() : std::vector<FXString>();
    const int32_t first = zone.empty() ? 1 : 2;
    const int32_t count = first + (checkOperation() ? 1 : 0);
    FXString text;
    if (!zone.empty()) {
        const AnyValue zoneHead[] = {AnyValue(1), AnyValue(count), AnyValue(0), AnyValue(zone[0])};
        text += AnyValue::formatMarkup(pattern, zoneHead, 4);
        for (size_t i = 1; i < zone.size(); ++i) {
            const AnyValue line[] = {AnyValue(zone[i])};
            text +=
                AnyValue::formatMarkup(FXString(u"<indent value=4>{0}<endl/></indent>"), line, 1);
        }
    }
    // Names, labels, the location and the comment come from outside: each
    // goes in protected.
    const AnyValue head[] = {AnyValue(first), AnyValue(count), AnyValue(0),
                             AnyValue(FXString(u"Create Full Backup Archive"))};
    text += AnyValue::formatMarkup(pattern, head, 4);
    // The paths of a files backup and the labels and models of disks are
    // outside text as they are: never read as mark-up (a name like
    // "a <bold>b" is shown so).
    const AnyValue body[] = {AnyValue(FXString(sources.Buffer())),
                             AnyValue(FXString(where.Buffer())), AnyValue(comment_)};
    text +=
        AnyValue::formatMarkup(FXString(u"<indent value=4>{0}<endl/>{1}<endl/></indent>"), body, 2);
    if (!comment_.empty()) {
        text +=
            AnyValue::formatMarkup(FXString(u"<indent value=4>{0}<endl/></indent>"), body + 2, 1);
    }
    // How the archive is written, and what it takes the place of. An
    // archive in the Lockzone is kept behind the zone's password; of a zone
    // made on the way nothing is said here (its own lines tell).
    const bool inZone = isBackupPlaceSelected();
    const char16_t* const levels[] = {u"none", u"normal", u"high", u"maximum"};
    const AnyValue level[] = {AnyValue(FXString(levels[compression_ < 4 ? compression_ : 3]))};
    text += AnyValue::formatMarkup(FXString(u"<indent value=4>Compression: {0}<endl/></indent>"),
                                   level, 1);
    if (!inZone || selectedPlace()) {
        // An image added to an existing archive takes that archive's
        // protection.
        const bool protectedArchive =
            inZone || backupMode_ != 0 ? isPasswordRequired() : !passwordRecord().password.empty();
        const AnyValue how[] = {AnyValue(protectedArchive ? (inZone ? 2 : 1) : 0)};
        text += AnyValue::formatMarkup(
            FXString(u"<indent value=4>{0,choice,0#Not protected by a password|1#Protected by a "
                     u"password|2#Protected by the password of Qorvane Lockzone}<endl/>"
                     u"</indent>"),
            how, 1);
    }
    if (replaced_.kind != ExistingArchive::Absent) {
        const FXString size(Processor::FormatSize(double(replaced_.size), 5, -1).Buffer());
        const FXString verb = backupMode_ != 0 ? FXString(u"Adds to") : FXString(u"Replaces");
        if (replaced_.kind == ExistingArchive::Archive) {
            const AnyValue what[] = {AnyValue(verb), AnyValue(DateText(replaced_.modifiedMs)),
                                     AnyValue(size), AnyValue(replaced_.isProtected ? 1 : 0)};
            text += AnyValue::formatMarkup(
                FXString(u"<indent value=4><bold>{0} the backup archive there (last written {1}, "
                         u"{2}, {3,choice,0#not protected|0<protected by a password})</bold>"
                         u"<endl/></indent>"),
                what, 4);
        } else {
            const AnyValue what[] = {AnyValue(verb), AnyValue(size)};
            text += AnyValue::formatMarkup(
                FXString(u"<indent value=4><bold>{0} the file there, which is no backup archive "
                         u"({1})</bold><endl/></indent>"),
                what, 2);
        }
    }
    if (checkOperation()) {
        const AnyValue checkHead[] = {AnyValue(count), AnyValue(count), AnyValue(0),
                                      AnyValue(Text(2549, u"Verifying backup archive"))};
        text += AnyValue::formatMarkup(pattern, checkHead, 4);
        const AnyValue place[] = {AnyValue(FXString(where.Buffer()))};
        text +=
            AnyValue::formatMarkup(Text(2550,
                                        u"<indent value=4>Archive Location:\t<indent "
                                        u"value=10>{0}</indent><indent value=4><endl/></indent>"),
                                   place, 1);
    }
    summaryText_ = text;
}

bool FXQBackupSubwizard::prepareSummary() {
    if (!applyChoices()) return false;
    composeSummary();
    FXQTextLayout layout;
    layout.setText(summaryText_);
    setSummaryText(FXString(layout.text().c_str()));
    return true;
}

FXString FXQBackupSubwizard::resultText(int32_t result) {
    switch (result) {
        case FXQSubwizardResult::Finished:
            return Text(3689, u"Backup archive creation has been completed successfully.");
        case FXQSubwizardResult::Cancelled:
            // The writer takes back what it made of a new archive; an
            // archive added to keeps what it held.
            return backupMode_ != 0
                       ? FXString(u"The backup was cancelled. The archive was left as it was.")
                       : FXString(u"The backup was cancelled. No archive was made.");
        case FXQSubwizardResult::Failed: {
            // The run's own report names the cause and what became of the
            // archive; the result says the same, not a bare "completed
            // with errors" beside it.
            if (reports_ && reports_->hasReport()) {
                const Processor::DaTextRecord report = reports_->lastReport();
                const FXString cause = Processor::ProtectMarkup(report.text).Buffer();
                FXString more;
                if (!report.details.isEmpty()) {
                    more = report.detailsMarkup
                               ? FXString(report.details.Buffer())
                               : FXString(Processor::ProtectMarkup(report.details).Buffer());
                }
                FXString text = cause;
                if (!more.empty()) {
                    text += u"<endl/>";
                    text += more;
                }
                return text;
            }
            return Text(3685, u"Backup archive creation has been completed with errors.");
        }
        default:
            return FXString();
    }
}

bool FXQBackupSubwizard::storeTask(const FXString& path) {
    if (!applyChoices()) return false;
    FXQImagerBackup* op = getOperationRef();
    // The agent's task: one stage that runs the backup and then, when it
    // was asked for, the check of the archive it wrote.
    Processor::XmlDocument doc;
    Processor::XmlElement* root = doc.SetRoot(std::make_unique<Processor::XmlElement>("batch"));
    root->SetAttributeNarrow("version", "2.0");
    auto* display = root->AppendChild(std::make_unique<Processor::XmlElement>("display"));
    display->SetAttribute("name", std::u16string(kTaskDisplayName));
    auto* stage = root->AppendChild(std::make_unique<Processor::XmlElement>("stage"));
    auto* backup = stage->AppendChild(std::make_unique<Processor::XmlElement>("backup"));
    bool written = false;
    {
        DaProcessor::BackupScript script(*op);
        Processor::XMLScript writer(&script);
        written = writer.Write(*backup);
    }
    if (written && checkOperation()) {
        auto* check = stage->AppendChild(std::make_unique<Processor::XmlElement>("check"));
        DaProcessor::ArchiveOperaionScript script(*check_, *check_);
        Processor::XMLScript writer(&script);
        written = writer.Write(*check);
    }
    Processor::StringByteSink sink;
    if (written && Processor::XmlToText(doc, sink, Processor::XmlFlags::Indent) &&
        WriteTaskFile(Processor::String(path.text()).ToUtf8(), sink.Bytes())) {
        taskPath_ = path;
        return true;
    }
    const AnyValue args[] = {AnyValue(path)};
    ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                   AnyValue::formatMarkup(FXString(u"Cannot save the task to {0}."), args, 1), 0);
    return false;
}

int32_t FXQBackupSubwizard::storeLaterTask() {
    FXString path = taskPath_;
    if (path.empty()) {
        path = FXString(u"backup_task.xml");
        // Stored tasks are the agent's: the dialog starts in its folder.
        std::unique_ptr<rio_dir> scripts(Processor::OpenScriptsFolder());
        const char16_t* folder = scripts ? scripts->GetNativePath() : nullptr;
        if (folder && folder[0] == u'/') {
            FXString inside(folder);
            if (inside.text()[inside.length() - 1] != u'/') inside += u"/";
            path = inside + path;
        }
        if (!askFileName(1, this, path, FXString(u"Backup Tasks (*.xml)\nAll Files (*)")))
            return kWizardRefuse;
        // A name chosen with no folder open (the computer's own level)
        // would land wherever the program was started.
        if (path.empty() || path.text()[0] != u'/') {
            ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                           FXString(u"Open the folder the task is to be stored in, then name the "
                                    u"task."),
                           0);
            return kWizardRefuse;
        }
    }
    return storeTask(path) ? kWizardEnd : kWizardRefuse;
}

int32_t FXQBackupSubwizard::executeOperation() {
    if (!(flags() & FXQBackupFlags::LaterTask)) {
        // The run's messages go through a messenger that keeps its report
        // for the result; the operation takes the batch's messenger when it
        // is prepared, inside the run.
        reports_ = new RunReportMessenger(qapp()->getMessenger());
        reportRef_ = Processor::AutoRef<Processor::Messenger>(reports_);
        if (Processor::AutoRef<Processor::Batch> batch = currentBatch().Query<Processor::Batch>())
            batch->SetMessenger(reportRef_);
        return FXQArchiveSubwizard<FXQImagerBackup>::executeOperation();
    }
    // Stored when the summary was left: nothing runs now.
    hide();
    setLastResult(FXQSubwizardResult::Finished);
    const AnyValue args[] = {AnyValue(taskPath_)};
    ShowMessageBox(
        getOwner(), FXQBoxStyle::Information, FXString(),
        AnyValue::formatMarkup(FXString(u"The backup task has been saved to {0}."), args, 1), 0);
    return FXQSubwizardResult::Finished;
}

bool FXQBackupSubwizard::loadTask(const FXString& path) {
    // The layer and the browsers the task's sources are found in.
    FXQSubwizardDialog::createBrowsers();
    if (!FXQDaSubwizardDialog::createBrowsers()) return false;
    std::string bytes;
    Processor::XmlDocument doc;
    int32_t line = 0, column = 0;
    bool read = ReadTaskFile(Processor::String(path.text()).ToUtf8(), bytes);
    if (read) {
        Processor::MemoryByteSource source(bytes);
        read = Processor::ParseXmlStream(doc, source, line, column) && doc.Root();
    }
    taskChecks_ = false;
    // The backup's script: the task itself, or the first backup of the
    // agent's task with the check that follows it.
    Processor::XmlElement* backup = read ? TaskBackup(*doc.Root(), taskChecks_) : nullptr;
    read = backup != nullptr;
    // Only a backup task is stored back where it came from: another task
    // in that file is never overwritten.
    if (read) taskPath_ = path;
    // What the task named as its destination, for the message when it
    // does not resolve.
    taskDestination_ = FXString();
    Processor::XmlElement* archive =
        read ? const_cast<Processor::XmlElement*>(FindBelow(*backup, "archive")) : nullptr;
    if (archive)
        if (const Processor::XmlElement* file = ChildNamed(*archive, "file"))
            taskDestination_ = TextOf(*file);
    FXQImagerBackup* op = nullptr;
    Processor::AutoRef<DaProcessor::Operation> keep;
    // The logon of a file left out (below) still belongs to the task.
    std::u16string user, secret;
    for (int attempt = 0; read && attempt < 2; ++attempt) {
        op = createOperation();
        keep = Processor::AutoRef<DaProcessor::Operation>(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        if (script.Parse(*backup) != Processor::ParseResult::Reported) break;
        // A file in a folder that is gone fails the whole read: the rest
        // of the task is read without it, and the destination is told.
        read = false;
        if (attempt == 0 && archive && !taskDestination_.empty()) {
            auto& children = archive->children;
            for (auto it = children.begin(); it != children.end(); ++it)
                if (*it && (*it)->name == "file") {
                    user = (*it)->GetAttribute("username");
                    secret = (*it)->GetAttribute("password");
                    children.erase(it);
                    read = true;
                    break;
                }
        }
    }
    if (read && !user.empty()) {
        op->SetUserName(DaProcessor::DecodeCredential(String(user.c_str())));
        op->SetUserPassword(DaProcessor::DecodeCredential(String(secret.c_str())));
    }
    if (!read) {
        const AnyValue args[] = {AnyValue(path)};
        ShowMessageBox(
            this, FXQBoxStyle::Error, FXString(),
            AnyValue::formatMarkup(FXString(u"The file {0} is not a backup task."), args, 1), 0);
        return false;
    }
    // How many files and folders the task included.
    taskIncludes_ = 0;
    if (const Processor::XmlElement* files = ChildNamed(*backup, "files"))
        for (const auto& c : files->children) taskIncludes_ += c && c->name == "include";
    loadingTask_ = true;
    const bool loaded = setOperation(op);
    loadingTask_ = false;
    return loaded;
}

bool FXQBackupSubwizard::setOperation(FXQImagerBackup* operation) {
    if (!FXQArchiveSubwizard<FXQImagerBackup>::setOperation(operation)) return false;
    if (!loadingTask_ || !operation) return true;
    bool loaded = true;
    // As far as the task resolves: each part is loaded even after one
    // failed.
    if (!loadSources(*operation)) {
        Processor::TraceMessage(4, 100, 1, String(u"Source of the task is not found."),
                                static_cast<const Processor::Variant*>(nullptr), 0);
        loaded = false;
    }
    if (!loadDestination(*operation)) {
        const Processor::Variant arg =
            Processor::Variant::FromString(String(taskDestination_.text()));
        Processor::TraceMessage(4, 100, 2, String(u"Target file path {0} is invalid."), &arg, 1);
        loaded = false;
    }
    if (!loadModeAndOptions(*operation)) loaded = false;
    return loaded;
}

void FXQBackupSubwizard::tellUnresolved(uint32_t caption, const char16_t* captionText,
                                        uint32_t kind, const FXString& text) {
    ShowMessageBox(this, kind, Text(caption, captionText), text, 0);
}

bool FXQBackupSubwizard::loadSources(FXQImagerBackup& op) {
    const bool files = op.GetFileSelection() != nullptr;
    backupKind_ = files ? Files : Disks;
    kindChoice_ = int32_t(backupKind_);
    if (files ? tickFiles(op) : tickDisks(op)) return true;
    tellUnresolved(2331, u"Error", FXQBoxStyle::Error,
                   Text(1189, u"Cannot resolve the source path.") + FXString(u"\n\n") +
                       Text(1188,
                            u"Cannot resolve the path to the source. You should edit this "
                            u"task."));
    return false;
}

bool FXQBackupSubwizard::tickDisks(FXQImagerBackup& op) {
    FXQDaBrowser* disks = getDaBrowser();
    // A partition named by its identifier text is found in the layer now
    // (only read: nothing goes into the journal); one that is not there is
    // dropped by the operation with its trace, and told here.
    const size_t named = op.Sources().size() + op.PendingSources().size();
    {
        DaProcessor::BrowseScope browsing;
        DaProcessor::SelectionSaver saved;
        op.ResolvePendingSources();
    }
    if (!disks) return false;
    bool all = op.Sources().size() == named && named != 0;
    for (const Tessarin::BackupSource& source : op.Sources()) {
        bool found = false;
        FXQBrowser::iterator* it = disks->createChildIterator(disks->getRoot(), 1);
        for (; it && it->hasMore() && !found; it->next()) {
            const FXQBrowserItem* disk = it->current();
            auto d = Processor::QueryFrom<DaProcessor::Disk>(FXQDaBrowser::objectOf(disk));
            if (source.kind == Tessarin::BackupSource::kDisk) {
                if (d && d->DiskId() == source.id) {
                    disks->setItemInSet(FXQBrowser::SetChecked, disk, true, true);
                    found = true;
                }
                continue;
            }
            FXQBrowser::iterator* parts = disks->createChildIterator(disk, 1);
            for (; parts && parts->hasMore() && !found; parts->next()) {
                const FXQBrowserItem* item = parts->current();
                auto p = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item));
                if (!p || p->PartitionId() != source.id) continue;
                const bool diskChosenBefore = disks->isInSet(FXQBrowser::SetChecked, disk);
                disks->setItemInSet(FXQBrowser::SetChecked, item, true, true);
                // The page marks a disk with its only partition: the task
                // chose the partition alone.
                if (!diskChosenBefore)
                    disks->setItemInSet(FXQBrowser::SetChecked, disk, false, false);
                found = true;
            }
            delete parts;
        }
        delete it;
        all = all && found;
    }
    disks->Release();
    return all;
}

bool FXQBackupSubwizard::tickFiles(FXQImagerBackup& op) {
    auto* tree = dynamic_cast<FXQFileBrowser*>(sourceFiles_.get());
    const std::shared_ptr<Tessarin::FileSelection> selection = op.GetFileSelection();
    if (!tree || !selection) return false;
    // A path of the task that is gone was left out when the task was read.
    bool all = selection->include.size() == taskIncludes_ && !selection->include.empty();
    for (const String& path : selection->include) {
        const FXQBrowserItem* item = tree->selectNewItem(FXString(path.Buffer()), false);
        if (item)
            tree->setItemInSet(FXQBrowser::SetChecked, item, true, true);
        else
            all = false;
    }
    for (const String& path : selection->exclude) {
        const FXQBrowserItem* item = tree->selectNewItem(FXString(path.Buffer()), false);
        if (item) tree->setItemInSet(FXQBrowser::SetChecked, item, false, true);
    }
    return all;
}

bool FXQBackupSubwizard::loadDestination(FXQImagerBackup& op) {
    String where;
    auto* files = dynamic_cast<FXQFileBrowser*>(locationBrowser().get());
    const bool named = op.Location() && op.GetLocationName(where) && !where.isEmpty();
    // A device the task names (a tape drive, a recorder) becomes the
    // current row of the tree, which then shows the devices: taken as a
    // file name, its name would send the archive into a file of the
    // location folder instead.
    if (const backupmedia::DeviceRecord* device = op.Location() && op.Location()->IsDevice()
                                                      ? op.Location()->GetDeviceRecord()
                                                      : nullptr) {
        auto* drives = dynamic_cast<FXQSelectDriveBrowser*>(files);
        if (drives) {
            drives->setShowMode(drives->getShowMode() | FXQFileBrowser::kShowRecorders);
            if (const FXQSelectDriveItem* item = drives->findRecorderItem(*device)) {
                drives->setCurrentItem(item, true);
                return true;
            }
        }
    } else if (named && files && files->selectNewItem(FXString(where.Buffer()), true)) {
        return true;
    }
    // A share's file the script could not open: the share is reached
    // through the location tree (with the task's logon), which is asked.
    const bool share = taskDestination_.length() > 2 && taskDestination_.text()[0] == u'\\' &&
                       taskDestination_.text()[1] == u'\\';
    if (!named && share && files && files->selectNewItem(taskDestination_, true)) return true;
    const FXString path = named ? FXString(where.Buffer()) : taskDestination_;
    // The path is outside text: it goes into the message protected.
    const AnyValue args[] = {AnyValue(path)};
    tellUnresolved(
        2333, u"Warning!", FXQBoxStyle::Warning,
        Text(1187, u"Cannot resolve the destination path for the backup archive.") +
            FXString(u"\n\n") +
            AnyValue::formatMarkup(Text(1186,
                                        u"Cannot resolve the destination path: {0}. You should "
                                        u"edit this task."),
                                   args, 1));
    return false;
}

bool FXQBackupSubwizard::loadModeAndOptions(FXQImagerBackup& op) {
    backupMode_ = op.AppendMode() <= 2 ? op.AppendMode() : 0;
    // Editing the task takes its comment and its check after the backup
    // (a task only run keeps the pages' own).
    const bool editing = (flags() & FXQBackupFlags::EditTask) != 0;
    if (editing) {
        comment_ = FXString(op.Description().Buffer());
        otherSettings_.validate = taskChecks_ ? 1 : 0;
    }
    compression_ = op.Compression();
    splitSize_ = op.SplitSize();
    String password;
    if (op.GetPassword(password)) {
        passwordRecord().password = FXString(password.Buffer());
        passwordRecord().confirmation = passwordRecord().password;
    }
    // The share's logon, for the logon page (the location decides later
    // whether it is asked).
    String user, secret;
    op.GetUserName(user);
    op.GetUserPassword(secret);
    if (!user.isEmpty()) {
        logon().userName = FXString(user.Buffer());
        logon().userPassword = FXString(secret.Buffer());
    }
    excludeFlags_ = 0;
    for (uint32_t bit :
         {Tessarin::kExcludeHidden, Tessarin::kExcludeSystem, Tessarin::kExcludeByMask})
        if (op.HasExclusionFlag(bit)) excludeFlags_ |= bit;
    if (backupKind_ == Files) {
        excludeMasks_.clear();
        for (const String& m : op.ExclusionMasks()) excludeMasks_.push_back(FXString(m.Buffer()));
    }
    return true;
}

FXQCreateImageWizard::FXQCreateImageWizard(FXWindow* owner, void* parent, uintptr_t /*unused*/,
                                           uint32_t flags)
    : FXQBackupSubwizard(owner, parent, flags, 0) {
    setWindowText(FXString(u"CreateImageWizard"));
    setTitle(Text(4185, u"Create Backup Wizard"));
    if (!(flags & FXQBackupFlags::NoWelcome)) {
        FXQWizardPageDesc desc;
        desc.id = FXQBackupPageId::Welcome;
        // Made anew each time it is shown, not kept: the items of a kept
        // page lose their widgets when it is left, and the branch's radio
        // buttons would no longer answer after Back.
        desc.flags = 0x20003 & ~WIZPAGE_KEEP;
        auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
        column->setOptions(0x400);
        column->appendSubitem(new FXQWizardMarkup(
            Text(4186,
                 u"<bold>Welcome to the Create Backup Wizard!</bold>\n\nThis wizard will help you "
                 u"to create a backup archive of disks and partitions, or of files and folders."),
            0x100C00));
        // The branch is chosen here: disks and partitions unless the
        // person picks files and folders.
        auto* bottom = new FXQWizardHorizontalItem(addKindChoice(column), nullptr, FXString());
        bottom->setOptions(0x400);
        bottom->appendSubitem(new FXQWizardMarkup(
            Text(4105, u"Please click <bold>Next</bold> to continue."), 0x100400));
        desc.items = column;
        addPage(desc);
    }
    addSummaryPage(Text(2060,
                        u"Qorvane Tessarin is ready to proceed with physical data archiving. "
                        u"Here is a complete list of operations to be performed."),
                   (flags & FXQBackupFlags::LaterTask) != 0);
}

FXQCreateImageWizard::~FXQCreateImageWizard() = default;

FXQCreateImageWizard* OpenStoredBackupTask(FXWindow* owner, uint32_t flags) {
    FXString path;
    if (!askFileName(2, owner, path, FXString(u"Backup Tasks (*.xml)\nAll Files (*)")))
        return nullptr;
    auto* wizard = new FXQCreateImageWizard(owner, nullptr, 0, flags | FXQBackupFlags::EditTask);
    // Made first: the boxes of the load are owned by it.
    wizard->create();
    // A part that no longer resolves has been told; the person edits the
    // task from what did load. A file that holds no backup task (told as
    // well) opens nothing.
    if (!wizard->loadTask(path) && wizard->taskPath().empty()) {
        delete wizard;
        return nullptr;
    }
    return wizard;
}
