#include "products/imager/wizards/fxq_archive_subwizard.h"

#include <cstring>
#include <memory>
#include <string>

#include "file/control_codes.h"
#include "file/dir.h"
#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_select_drive_browser.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/backup/archive_location.h"
#include "processor/backup/places.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/errors_runtime.h"
#include "processor/string.h"
#include "products/imager/wizards/fxq_backup_net_logon_page.h"
#include "products/imager/wizards/fxq_backup_place_browser.h"
#include "products/imager/wizards/wizard_texts.h"
#include "toolkit/fx_text_field.h"

FXIMPLEMENT_ABSTRACT(FXQArchiveSubwizardBase, FXQDaSubwizardDialog, nullptr, 0)

namespace {

using Processor::String;
namespace Id = FXQArchivePageId;

using WizardTexts::Text;

String Str(const FXString& s) {
    return String(s.text());
}

FXString Fx(const String& s) {
    return FXString(s.Buffer());
}

}  // namespace

bool QueryLogonInfo(Tessarin::TsImageArchive& archive, LogonInfo& info) {
    FreeLogonInfo(info);
    DaProcessor::ImageStream* location = archive.Location();
    if (!location) return false;
    String user, password;
    location->GetDefaultUserName(user);
    location->GetDefaultPassword(password);
    const std::string kind = "file", u = user.ToUtf8(), p = password.ToUtf8();
    // One buffer holds the three texts, each ending in a zero byte.
    info.buffer = new char[kind.size() + u.size() + p.size() + 3];
    char* at = info.buffer;
    auto put = [&at](const std::string& text) {
        std::memcpy(at, text.c_str(), text.size() + 1);
        const char* start = at;
        at += text.size() + 1;
        return start;
    };
    info.kind = put(kind);
    info.userName = put(u);
    info.password = put(p);
    return true;
}

void FreeLogonInfo(LogonInfo& info) {
    if (info.buffer) {
        // The copied password does not stay behind in freed memory.
        if (info.password)
            std::memset(const_cast<char*>(info.password), 0, std::strlen(info.password));
    }
    delete[] info.buffer;
    info = LogonInfo();
}

FXQArchiveSubwizardBase::FXQArchiveSubwizardBase(FXWindow* owner, void* parent, uint32_t flags,
                                                 uintptr_t /*extra*/)
    : FXQDaSubwizardDialog(owner, parent, flags, {}),
      alwaysAskLogon_((flags & FXQArchiveFlags::AlwaysAskLogon) != 0) {
    if (flags & FXQArchiveFlags::NoNetLogonPage) return;
    FXQWizardPageDesc desc;
    desc.id = Id::Logon;
    desc.flags = 0x80000;
    desc.title = Text(330, u"Network Logon");
    desc.subtitle = Text(329, u"Enter user name and password for accessing the shared folders");
    FXQBackupNetLogonPage::addToPage(desc, &logon_, 0);
    addPage(desc);
}

FXQArchiveSubwizardBase::~FXQArchiveSubwizardBase() = default;

const FXQBrowserItem* FXQArchiveSubwizardBase::currentItem() {
    FXQBrowserRef location = locationBrowser();
    return location ? location->getCurrentItem() : nullptr;
}

Processor::AutoRef<DaProcessor::BackupPlaceItem> FXQArchiveSubwizardBase::selectedPlace() {
    const FXQBrowserItem* item = currentItem();
    if (!FXQBackupPlaceBrowser::isPlaceItem(item)) return {};
    return static_cast<const FXQBackupPlaceItem*>(item)->getPlace();
}

bool FXQArchiveSubwizardBase::setArchiveLocation(Tessarin::TsImageArchive* archive) {
    const FXQBrowserItem* item = currentItem();
    if (!item) return false;
    if (!archive) archive = getImageArchive();
    if (!archive) return false;
    if (const auto* drive = dynamic_cast<const FXQSelectDriveItem*>(item))
        return archive->OpenDevice(drive->record(), Str(drive->getName()));
    if (const auto* file = dynamic_cast<const FXQFileBrowserItem*>(item)) {
        auto* folder = dynamic_cast<rio_dir*>(file->getContainer());
        if (!folder) return false;
        // A share is reached with the logon typed for it: the credentials
        // must be there before the path is resolved on the share.
        const bool share = isShareLocation() && logon_.needLogon != 0;
        if (share) {
            archive->SetUserName(Str(logon_.userName));
            archive->SetUserPassword(Str(logon_.userPassword));
        }
        return archive->OpenArchiveFile(Str(file->getName()), folder);
    }
    if (FXQBackupPlaceBrowser::isPlaceItem(item)) {
        Processor::AutoRef<DaProcessor::BackupPlaceItem> place =
            static_cast<const FXQBackupPlaceItem*>(item)->getPlace();
        if (!place) return archive->OpenHiddenZone();
        // The location shares the place; the reference keeps it alive.
        auto holder = std::make_shared<Processor::AutoRef<DaProcessor::BackupPlaceItem>>(place);
        return archive->OpenHiddenZone(
            std::shared_ptr<DaProcessor::BackupPlace>(holder, place.Get()));
    }
    return false;
}

int32_t FXQArchiveSubwizardBase::nextPageId(int32_t id) {
    if (id == Id::Location) {
        setArchiveLocation(nullptr);
    } else if (id == Id::LogonDecision) {
        Tessarin::TsImageArchive* archive = getImageArchive();
        DaProcessor::ImageStream* location = archive ? archive->Location() : nullptr;
        const bool asks = location && location->IsNetwork();
        if (asks && (alwaysAskLogon_ || !archive->ConnectLocation()))
            return FXQDaSubwizardDialog::nextPageId(id);
        if (archive) {
            archive->SetUserName(String());
            archive->SetUserPassword(String());
        }
        return Id::AfterLogon;
    }
    return FXQDaSubwizardDialog::nextPageId(id);
}

int32_t FXQArchiveSubwizardBase::validateMove(int32_t target) {
    Tessarin::TsImageArchive* archive = getImageArchive();
    const int32_t current = getCurrentPageId();
    if (current == Id::Logon && !leaveLogonPage()) return 0;
    if (current == Id::Location && archive) {
        LogonInfo info;
        if (QueryLogonInfo(*archive, info)) {
            String own;
            archive->GetUserName(own);
            const FXString user =
                own.isEmpty() ? FXString(String::FromUtf8(info.userName).Buffer()) : Fx(own);
            if (!user.empty()) {
                logon_.needLogon = 1;
                logon_.userName = user;
            }
            String ownPassword;
            archive->GetUserPassword(ownPassword);
            const FXString password = ownPassword.isEmpty()
                                          ? FXString(String::FromUtf8(info.password).Buffer())
                                          : Fx(ownPassword);
            if (!password.empty()) logon_.userPassword = password;
        }
        FreeLogonInfo(info);
    } else if (current == Id::Password && archive && !isBackupPlaceSelected()) {
        archive->SetArchivePassword(Str(password_.password));
    } else if (current == Id::Logon && archive) {
        if (logon_.needLogon) {
            archive->SetUserName(Str(logon_.userName));
            archive->SetUserPassword(Str(logon_.userPassword));
        } else {
            archive->SetUserName(String());
        }
    }
    if (target == kWizardEnd) applyChoices();
    return FXQDaSubwizardDialog::validateMove(target);
}

bool FXQArchiveSubwizardBase::leaveLogonPage() {
    if (!logon().needLogon || !isShareLocation()) return true;
    const auto* file = dynamic_cast<const FXQFileBrowserItem*>(currentItem());
    auto* folder = file ? dynamic_cast<rio_dir*>(file->getContainer()) : nullptr;
    if (!folder) return true;
    const std::u16string user(logon().userName.text());
    std::u16string password(logon().userPassword.text());
    const std::u16string name(file->getName().text());
    ShareCredentialsMessage m;
    m.user = user.c_str();
    m.password = password.c_str();
    m.path = name.c_str();
    folder->ResetError();
    folder->Control(&m);
    const uint32_t code = folder->ErrorCode();
    folder->ResetError();
    for (char16_t& c : password) *const_cast<volatile char16_t*>(&c) = 0;
    // A taken logon serves the share from now on, for the archive's folder
    // too; a folder that keeps no logon has nothing to check.
    if (code == 0 || code == Processor::Err::NotSupported) return true;
    ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                   code == Processor::Err::AccessDenied
                       ? FXString(u"The shared folder did not accept the user name and password. "
                                  u"Please type them again.")
                       : FXString(u"The shared folder could not be reached to check the user "
                                  u"name and password."),
                   0);
    if (auto* page = dynamic_cast<FXQBackupNetLogonPage*>(getCurrentPage()))
        page->passwordField()->setFocus();
    return false;
}

bool FXQArchiveSubwizardBase::mayGoBack(int32_t target) {
    if (target == Id::Location) {
        resetArchive();
    } else if (target == Id::Password && !isBackupPlaceSelected()) {
        if (Tessarin::TsImageArchive* archive = getImageArchive())
            archive->SetArchivePassword(String());
    }
    return true;
}

bool FXQArchiveSubwizardBase::prepareSummary() {
    if (!applyChoices()) return false;
    String text;
    if (currentBatch()->Describe(text) > 0) setSummaryText(Fx(text));
    return true;
}

Processor::AutoRef<Processor::Operation> FXQArchiveSubwizardBase::getOperation() {
    return Processor::AutoRef<Processor::Operation>(getDaOperation());
}

bool FXQArchiveSubwizardBase::checkPassword(const FXString& text) {
    if (!isBackupPlaceSelected()) {
        Tessarin::TsImageArchive* archive = getImageArchive();
        if (!archive) return false;
        // An archive already open took its password when it was opened.
        if (archive->GetOpenState() == 0) return true;
        password_.password = text;
        return openArchive(0) != DaProcessor::kPasswordRefused;
    }
    Processor::AutoRef<DaProcessor::BackupPlaceItem> place = selectedPlace();
    return !place || place->CheckPlacePassword(Str(text));
}

bool FXQArchiveSubwizardBase::checkAnswer(const FXString& text) {
    if (!isBackupPlaceSelected()) return true;
    Processor::AutoRef<DaProcessor::BackupPlaceItem> place = selectedPlace();
    return !place || place->CheckPasswordAnswer(Str(text));
}

FXString FXQArchiveSubwizardBase::getQuestion() {
    if (!isBackupPlaceSelected()) return FXString();
    Processor::AutoRef<DaProcessor::BackupPlaceItem> place = selectedPlace();
    return place ? Fx(place->GetPasswordQuestion()) : FXString();
}

bool FXQArchiveSubwizardBase::isPasswordRequired() {
    if (isBackupPlaceSelected()) return !checkPassword(FXString());
    Tessarin::TsImageArchive* archive = getImageArchive();
    if (!archive) return false;
    if (archive->GetOpenState() == 6) openArchive(0);
    return archive->IsPasswordProtected();
}

int32_t FXQArchiveSubwizardBase::openJob(void* self) {
    auto* w = static_cast<FXQArchiveSubwizardBase*>(self);
    w->openAnswer_ = w->getImageArchive()->OpenForReading();
    return 0;
}

int32_t FXQArchiveSubwizardBase::openArchive(uint32_t /*flags*/) {
    Tessarin::TsImageArchive* archive = getImageArchive();
    if (!archive) return DaProcessor::kNoLocation;
    const int state = archive->GetOpenState();
    if (state == 6 && !setArchiveLocation(nullptr)) return DaProcessor::kNoLocation;
    if (state != 6 && state != 1) return state;
    if (!isBackupPlaceSelected()) archive->SetArchivePassword(Str(password_.password));
    openAnswer_ = DaProcessor::kOpenFailed;
    {
        AppBusyGuard busy(qapp());
        FXQStatus status;
        status.flags = FXQStatusFlag::Text | FXQStatusFlag::Keep;
        status.second = Str(Text(653, u"Processing, please wait..."));
        qapp()->setStatus(status);
        qapp()->executeAsync(&FXQArchiveSubwizardBase::openJob, this);
        // The busy status ends with the open (its timer with it).
        qapp()->setStatus(FXQStatus());
    }
    return openAnswer_;
}

void FXQArchiveSubwizardBase::resetArchive() {
    password_.password = FXString();
    if (Tessarin::TsImageArchive* archive = getImageArchive()) archive->Close();
}

bool FXQArchiveSubwizardBase::selectArchivePoint() {
    Tessarin::TsImageArchive* archive = getImageArchive();
    if (!archive) return false;
    const int state = archive->GetOpenState();
    if ((state == 6 || state == 1) && openArchive(0) != DaProcessor::kOpened) return false;
    static const uint8_t kNone[16] = {};
    if (std::memcmp(archive->PitId(), kNone, sizeof kNone) != 0) {
        da_set_param(DaParam::kComputer, archive->ArchiveComputer());
        da_set_param(DaParam::kArchivePitCur, da_value(archive->PitHandleValue()));
    }
    return true;
}
