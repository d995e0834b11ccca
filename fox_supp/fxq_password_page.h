// The wizard page that asks for a password: a new one (password and
// confirmation, optionally a secret question with its answer, optionally
// behind a "use password protection" choice) or an existing one (one field
// and, when the page knows a stored question, a link that reveals it with a
// field for its answer). The page reads and writes a record of four texts
// that the wizard's owner keeps; subclasses supply the stored question and
// check the answer.
//
// The stored question comes from an archive: it is shown as text, never as
// mark-up. Nothing typed into the page goes to a trace or the log.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXComboBox;
class FXMatrix;
class FXRadioButton;
class FXSwitcher;
class FXTextField;

// What the page fills: password, confirmation, secret question, answer.
struct FXQPasswordRecord {
    FXString password;
    FXString confirmation;
    FXString question;
    FXString answer;
};

namespace FXQPasswordPageFlag {
constexpr uint32_t Existing = 0x1;  // one field for a password set before
constexpr uint32_t Compact = 0x4;
constexpr uint32_t NewLabels = 0x8;  // "Enter new password" and its confirmation
constexpr uint32_t Question = 0x10;  // the secret question and its answer
constexpr uint32_t Choice = 0x20;    // "do not use" or "use password protection"
}  // namespace FXQPasswordPageFlag

class FXQPasswordPage : public FXQWizardPage {
    FXDECLARE(FXQPasswordPage)
public:
    enum : uint32_t { ChoiceId = 0, QuestionLink = 1 };

    // Handed to the page through its description: the record (the caller
    // keeps it; it outlives the page) and the page flags.
    class UserData : public Processor::RefObject {
    public:
        UserData(FXQPasswordRecord* record, uint32_t flags) : record(record), flags(flags) {}
        FXQPasswordRecord* record;
        uint32_t flags;
    };

    FXQPasswordPage();
    ~FXQPasswordPage() override;

    // Prepares a wizard page node for a password page of the given class
    // (this one or a subclass): made by class, with the record and flags
    // as its user data.
    static void describePage(FXQWizardPageDesc& node, FXQPasswordRecord* record, uint32_t flags,
                             const FXMetaClass* pageClass = metaClassCell);

    int32_t init(const FXQWizardPageInit& record) override;
    // May the wizard go on: the confirmation agrees and a chosen question
    // has an answer.
    int32_t allowNext() override;
    // Fills the widgets from the record.
    void onShow() override;
    // Copies the widgets into the record.
    void onLeave() override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    FXWindow* focusWindow() const override;

    virtual bool checkConfirmation(const FXQPasswordRecord& record);
    virtual bool checkAnswer(const FXString& answer);
    virtual FXString getQuestion();
    // Mark-up shown at the top of the page.
    virtual FXString getDescription();
    // The captions of the choice.
    virtual FXString getNoUseText();
    virtual FXString getUseText();

    // The page's own apply and refresh, also run by allowNext and onShow.
    bool apply();
    void refresh();

    FXQPasswordRecord* getRecord() const { return record_; }
    uint32_t getFlags() const { return flags_; }
    FXTextField* passwordField() const { return password_; }
    FXTextField* confirmationField() const { return confirmation_; }
    FXComboBox* questionBox() const { return questionBox_; }
    FXTextField* answerField() const { return answer_; }
    FXMatrix* fieldMatrix() const { return matrix_; }
    FXSwitcher* questionSwitcher() const { return switcher_; }
    FXRadioButton* useRadio() const { return useRadio_; }
    FXRadioButton* noUseRadio() const { return noUseRadio_; }

    int32_t onCmdChoice(FXObject* sender, FXSelector sel, void* data);
    int32_t onQuestionLink(FXObject* sender, FXSelector sel, void* data);

private:
    void buildExisting(FXWindow* body);
    void buildNew(FXWindow* body);
    void choose(bool use);

    FXQPasswordRecord* record_ = nullptr;
    uint32_t flags_ = 0;
    Processor::RefPtr<Processor::RefObject> data_;
    FXTextField* password_ = nullptr;
    FXTextField* confirmation_ = nullptr;
    FXComboBox* questionBox_ = nullptr;
    FXTextField* answer_ = nullptr;
    FXMatrix* matrix_ = nullptr;
    FXSwitcher* switcher_ = nullptr;
    FXRadioButton* useRadio_ = nullptr;
    FXRadioButton* noUseRadio_ = nullptr;
};
