// The wizard page that asks for the user name and password of a shared
// folder: "No" (try to log in without them) or "Yes" with the two fields,
// which are enabled only while "Yes" is chosen. The page edits a record the
// wizard keeps: the fields are filled from it each time the page is shown
// and written back on Next, so the record holds what was typed last. The
// page checks nothing; the wizard decides what an empty name means.
//
// The password field draws its characters masked; nothing typed here goes
// to a trace or a log.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXDataTarget;
class FXRadioButton;
class FXTextField;

// The network logon of an archive location, kept by the wizard.
struct FXQNetLogonRecord {
    uint32_t needLogon = 0;  // 0 or 1
    FXString userName;
    FXString userPassword;
};

class FXQBackupNetLogonPage : public FXQWizardPage {
    FXDECLARE(FXQBackupNetLogonPage)
public:
    enum : uint32_t { ChoiceChanged = 0 };

    class UserData : public Processor::RefObject {
    public:
        UserData(FXQNetLogonRecord* record, uintptr_t extra) : record(record), extra(extra) {}
        FXQNetLogonRecord* record;
        uintptr_t extra;  // a word this page does not read
    };

    // Makes the description one of this page over the record.
    static void addToPage(FXQWizardPageDesc& desc, FXQNetLogonRecord* record, uintptr_t extra);

    FXQBackupNetLogonPage();
    ~FXQBackupNetLogonPage() override;

    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    int32_t init(const FXQWizardPageInit& record) override;
    void onShow() override;
    int32_t allowNext() override;

    FXTextField* userField() const { return user_; }
    FXTextField* passwordField() const { return password_; }
    FXRadioButton* noRadio() const { return no_; }
    FXRadioButton* yesRadio() const { return yes_; }

    int32_t onChoiceChanged(FXObject* sender, FXSelector sel, void* data);

private:
    Processor::RefPtr<Processor::RefObject> data_;
    uintptr_t extra_ = 0;
    FXTextField* user_ = nullptr;
    FXTextField* password_ = nullptr;
    FXQNetLogonRecord* record_ = nullptr;
    FXDataTarget* choice_ = nullptr;
    FXRadioButton* no_ = nullptr;
    FXRadioButton* yes_ = nullptr;
};
