// The frame of the wizards that work on one image archive (backup, restore,
// check): a disk-administration sub-wizard that owns the operation its
// pages fill, turns the item chosen in the location browser into the
// operation's archive location, keeps the archive password and the
// network logon of the location, opens the archive on a worker while the
// application shows "Processing, please wait...", and runs the page flow
// around the location page (1001), the password page (2001), the network
// logon page (3001) and the summary page (10000).
//
// Rules:
// - The password and the logon live in the dialog; they reach the archive
//   only when a page is left (1001, 2001, 3001) or the location is made.
//   Going back to 1001 forgets the opened archive and the password.
// - Decision 3000 (before the logon page): the logon is asked when the
//   location says it needs one and either flag 0x40 is set or the location
//   cannot be reached as it is; otherwise the archive's user name and
//   share password are emptied and the page is skipped. With flag 0x400
//   the page is not there, but the decision still runs.
// - Leaving 1001 takes the location's logon data: the archive's own user
//   name (and password) win over the ones the location reports.
// - Leaving towards the end applies the choices once more, whatever that
//   answers.
// - Nothing here writes a password to a trace or a log.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_password_page.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/places.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_operation.h"
#include "processor/object.h"
#include "products/imager/wizards/fxq_archive_password_page.h"
#include "products/imager/wizards/fxq_backup_net_logon_page.h"
#include "products/imager/wizards/fxq_da_subwizard_dialog.h"

namespace FXQArchiveFlags {
constexpr uint32_t AlwaysAskLogon = 0x40;
constexpr uint32_t NoNetLogonPage = 0x400;
}  // namespace FXQArchiveFlags

namespace FXQArchivePageId {
constexpr int32_t Location = 1001;
constexpr int32_t PasswordDecision = 2000;
constexpr int32_t Password = 2001;
constexpr int32_t AfterPassword = 2002;
constexpr int32_t LogonDecision = 3000;
constexpr int32_t Logon = 3001;
constexpr int32_t AfterLogon = 3002;
}  // namespace FXQArchivePageId

// The logon data an archive location reports. The record stays in memory,
// so its words are pointer-sized; the texts are 8-bit and zero-ended and
// live in the buffer, which FreeLogonInfo releases.
struct LogonInfo {
    static constexpr uint32_t kTag = 0x494E474C;  // "LGNI"
    uint32_t tag = kTag;
    const char* kind = nullptr;
    const char* other = nullptr;
    uintptr_t reserved1 = 0;
    const char* userName = nullptr;
    const char* password = nullptr;
    uintptr_t reserved2 = 0;
    char* buffer = nullptr;
};
// Fills the record from the archive's location; false without a location.
bool QueryLogonInfo(Tessarin::TsImageArchive& archive, LogonInfo& info);
void FreeLogonInfo(LogonInfo& info);

class FXQArchiveSubwizardBase : public FXQDaSubwizardDialog, public FXQArchivePasswordHost {
    FXDECLARE(FXQArchiveSubwizardBase)
public:
    FXQArchiveSubwizardBase(FXWindow* owner, void* parent, uint32_t flags, uintptr_t extra);
    ~FXQArchiveSubwizardBase() override;

    // Page flow of the frame.
    int32_t nextPageId(int32_t id) override;
    int32_t validateMove(int32_t target) override;
    bool mayGoBack(int32_t target) override;
    bool prepareSummary() override;
    Processor::AutoRef<Processor::Operation> getOperation() override;

    // The operation's archive and the operation itself (per operation).
    virtual Tessarin::TsImageArchive* getImageArchive() = 0;
    virtual Processor::AutoRef<DaProcessor::Operation> getDaOperation() = 0;
    // Makes the archive's computer and point in time current in the layer.
    virtual bool selectArchivePoint();
    virtual bool needsNetworkLogon() { return logon_.needLogon != 0; }
    virtual FXString getUserName() { return logon_.userName; }

    // FXQArchivePasswordHost.
    bool checkPassword(const FXString& text) override;
    bool checkAnswer(const FXString& text) override;
    FXString getQuestion() override;

    virtual bool isPasswordRequired();
    // 0 opened, 1 password refused, 2 no archive or no location, else the
    // open's code; shows nothing.
    virtual int32_t openArchive(uint32_t flags);
    virtual void resetArchive();
    virtual bool applyChoices() { return true; }
    // The location from the selected item (none given: getImageArchive()).
    virtual bool setArchiveLocation(Tessarin::TsImageArchive* archive);

    // A place of the hidden zone is the current item.
    bool isBackupPlaceSelected() { return isPlaceSelected(); }
    // The processor's place of the current item (none for the root).
    Processor::AutoRef<DaProcessor::BackupPlaceItem> selectedPlace();

    FXQPasswordRecord& passwordRecord() { return password_; }
    FXQNetLogonRecord& logon() { return logon_; }
    bool alwaysAskLogon() const { return alwaysAskLogon_; }

protected:
    FXQArchiveSubwizardBase() = default;
    // The item that the main browser shows as current (null: none).
    const FXQBrowserItem* currentItem();

private:
    static int32_t openJob(void* self);
    // Leaving the logon page: the typed logon of a share is asked of the
    // server, which then serves the archive's share with it; false to stay
    // (the person was told, the password field has the focus).
    bool leaveLogonPage();

    FXQPasswordRecord password_;
    bool alwaysAskLogon_ = false;
    FXQNetLogonRecord logon_;
    int32_t openAnswer_ = 0;
};

// The frame bound to one operation class T (an operation that is its own
// archive, such as the check operation).
template <class T>
class FXQArchiveSubwizard : public FXQArchiveSubwizardBase {
public:
    FXQArchiveSubwizard(FXWindow* owner, void* parent, uint32_t flags, uintptr_t extra)
        : FXQArchiveSubwizardBase(owner, parent, flags, extra) {}
    ~FXQArchiveSubwizard() override { operation_ = nullptr; }

    // The operation, made on first use.
    T* getOperationRef() {
        if (!operation_) setOperation(createOperation());
        return operation_;
    }
    Tessarin::TsImageArchive* getImageArchive() override { return getOperationRef(); }
    Processor::AutoRef<DaProcessor::Operation> getDaOperation() override {
        getOperationRef();
        return keep_;
    }
    virtual T* createOperation() = 0;
    // Takes the new operation over (its reference counting from then).
    virtual bool setOperation(T* operation) {
        operation_ = operation;
        keep_ = Processor::AutoRef<DaProcessor::Operation>(
            static_cast<DaProcessor::Operation*>(operation));
        return true;
    }

protected:
    FXQArchiveSubwizard() = default;

private:
    T* operation_ = nullptr;
    Processor::AutoRef<DaProcessor::Operation> keep_;
};
