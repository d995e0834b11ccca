#include "fox_supp/fxq_password_page.h"

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/catalogue.h"
#include "toolkit/fx_combo_box.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_scroll_area.h"
#include "toolkit/fx_switcher.h"
#include "toolkit/fx_text_field.h"

namespace {

using P = FXQPasswordPage;
namespace Flag = FXQPasswordPageFlag;

const FXMapEntry kPasswordPageMap[] = {
    FXMAPFUNC(MsgCommand, P::ChoiceId, P, onCmdChoice),
    FXMAPFUNC(MsgLeftButtonPress, P::QuestionLink, P, onQuestionLink),
};

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

constexpr struct {
    uint32_t number;
    const char16_t* text;
} kQuestions[] = {
    {2771, u"What is your father's middle name?"},
    {2772, u"What was the name of your first school?"},
    {2773, u"Who was your childhood hero?"},
    {2774, u"What is your favorite pastime?"},
    {2775, u"What is your all-time favorite sports team?"},
    {2776, u"What was your high school mascot?"},
    {2777, u"What make was your first car or bike?"},
    {2778, u"Where did you first meet your spouse?"},
    {2779, u"What is your pet's name?"},
};

// Password fields show no text.
constexpr uint32_t kPasswordField = 0x801000;
constexpr uint32_t kLabel = 0x100000;

FXTextField* PasswordField(FXWindow* parent) {
    return new FXTextField(parent, 15, nullptr, 0, kPasswordField, 0, 0, 0, 0, 2, 2, 2, 2);
}

FXLabel* Label(FXWindow* parent, uint32_t number, const char16_t* fallback) {
    return new FXLabel(parent, Text(number, fallback), nullptr, kLabel, 0, 0, 0, 0, 2, 2, 2, 2);
}

void SelectAll(FXTextField* field) {
    if (field) field->selectWholeText();
}

}  // namespace

FXIMPLEMENT(FXQPasswordPage, FXQWizardPage, kPasswordPageMap,
            sizeof(kPasswordPageMap) / sizeof(kPasswordPageMap[0]))

FXQPasswordPage::FXQPasswordPage() = default;

FXQPasswordPage::~FXQPasswordPage() = default;

void FXQPasswordPage::describePage(FXQWizardPageDesc& node, FXQPasswordRecord* record,
                                   uint32_t flags, const FXMetaClass* pageClass) {
    node.kind = WIZKIND_CLASS;
    node.pageClass = pageClass ? pageClass : metaClassCell;
    node.userData = Processor::RefPtr<Processor::RefObject>(new UserData(record, flags));
}

void FXQPasswordPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    data_ = data;
    auto* d = dynamic_cast<UserData*>(data.Get());
    record_ = d ? d->record : nullptr;
    flags_ = d ? d->flags : 0;
}

FXString FXQPasswordPage::getNoUseText() {
    return Text(2783, u"&Do not use password protection");
}

FXString FXQPasswordPage::getUseText() {
    return Text(2784, u"&Use password protection");
}

bool FXQPasswordPage::checkAnswer(const FXString&) {
    return false;
}

FXString FXQPasswordPage::getQuestion() {
    return FXString();
}

FXString FXQPasswordPage::getDescription() {
    return FXString();
}

int32_t FXQPasswordPage::init(const FXQWizardPageInit& init) {
    if (!FXQWizardPage::init(init)) return 0;
    FXWindow* window = getPacker();
    const bool compact = flags_ & Flag::Compact;
    auto* packer = dynamic_cast<FXPacker*>(window);
    if (packer && compact) packer->setPaddingLeft(0);
    const int32_t pad = compact ? 0 : 4;
    auto* content = new FXVerticalFrame(window, 0xC00, 0, 0, 0, 0, pad, pad, pad, pad, 4, 4);
    auto* description = new FXQTextView(content, nullptr, 0, 0x100400);
    description->setText(getDescription());
    auto* scroll = new FXScrollWindow(content, 0x18C00);
    auto* inner = new FXVerticalFrame(scroll, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* body = new FXVerticalFrame(inner, 0x400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 14);
    if (flags_ & Flag::Existing) {
        buildExisting(body);
    } else {
        if (flags_ & Flag::Choice) {
            body->setPaddingLeft(40);
            noUseRadio_ = new FXRadioButton(body, getNoUseText(), this, ChoiceId, 0x100000, 0, 0, 0,
                                            0, 2, 2, 2, 2);
            useRadio_ = new FXRadioButton(body, getUseText(), this, ChoiceId, 0x100000, 0, 0, 0, 0,
                                          2, 2, 2, 2);
        }
        buildNew(body);
    }
    return 1;
}

void FXQPasswordPage::buildExisting(FXWindow* body) {
    auto* column = new FXVerticalFrame(body, 0x10400);
    auto* row = new FXHorizontalFrame(column, 0x400, 0, 0, 0, 0, 4, 4, 0, 0, 4, 4);
    Label(row, 2766, u"&Enter the password:");
    password_ = PasswordField(row);
    if (!(flags_ & Flag::Question)) return;
    const FXString question = getQuestion();
    if (question.empty()) return;
    switcher_ = new FXSwitcher(column, 0x400);
    auto* link = new FXHorizontalFrame(switcher_);
    auto* linkView = new FXQTextView(link, this, QuestionLink, 0x100004);
    linkView->setText(Text(2767,
                           u"<underline><textcolor value=\"0xC00000\">Did you forget your "
                           u"password?</textcolor></underline>"));
    auto* panel = new FXVerticalFrame(switcher_, 0x400, 0, 0, 0, 0, 1, 1, 20, 1);
    auto* questionView = new FXQTextView(panel, nullptr, 0, 1);
    questionView->setBackColor(FXColorRef::makeColor(panel->getBackColor()));
    // The question was read from an archive: it goes in as text, so that
    // a stored "<a href=...>" can never become a link or a verb.
    const AnyValue args[] = {AnyValue(question)};
    questionView->setText(AnyValue::formatMarkup(
        Text(2770, u"Or answer to the secret question:<endl/><endl/><bold>{0}</bold>"), args, 1));
    answer_ = new FXTextField(panel, 15, nullptr, 0, 0x1400, 0, 0, 0, 0, 2, 2, 2, 2);
}

void FXQPasswordPage::buildNew(FXWindow* body) {
    const bool compact = flags_ & Flag::Compact;
    matrix_ = new FXMatrix(body, compact ? 1 : 2, 0x20000, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    if (flags_ & Flag::Choice) matrix_->setPaddingLeft(40);
    if (flags_ & Flag::NewLabels)
        Label(matrix_, 2781, u"&Enter new password:");
    else
        Label(matrix_, 2766, u"&Enter the password:");
    password_ = PasswordField(matrix_);
    if (flags_ & Flag::NewLabels)
        Label(matrix_, 2782, u"Con&firm the password:");
    else
        Label(matrix_, 2785, u"Con&firm the password:");
    confirmation_ = PasswordField(matrix_);
    if (!(flags_ & Flag::Question)) return;
    Label(matrix_, 2769, u"&Secret question:");
    questionBox_ = new FXComboBox(matrix_, 30, 9, nullptr, 0, 0x1000);
    questionBox_->setNumVisible(9);
    for (const auto& q : kQuestions) questionBox_->appendItem(Text(q.number, q.text));
    Label(matrix_, 2768, u"&Answer:");
    answer_ = new FXTextField(matrix_, 15, nullptr, 0, 0x1400, 0, 0, 0, 0, 2, 2, 2, 2);
}

FXWindow* FXQPasswordPage::focusWindow() const {
    if (password_ && password_->isEnabled()) return password_;
    return nullptr;
}

void FXQPasswordPage::refresh() {
    if (!password_ || !record_) return;
    if ((flags_ & Flag::Existing) && (flags_ & Flag::Question)) record_->answer = FXString();
    password_->setText(record_->password);
    if (confirmation_) confirmation_->setText(record_->confirmation);
    if (questionBox_) questionBox_->setText(record_->question);
    if (answer_) answer_->setText(record_->answer);
    if (useRadio_ && noUseRadio_) choose(!record_->password.empty());
}

void FXQPasswordPage::onShow() {
    refresh();
}

bool FXQPasswordPage::apply() {
    if (!password_ || !record_) return true;
    record_->password = password_->getText();
    if (confirmation_) record_->confirmation = confirmation_->getText();
    if (questionBox_) record_->question = questionBox_->getText();
    if (answer_) record_->answer = answer_->getText();
    if (noUseRadio_ && noUseRadio_->getCheck() == 1) {
        record_->password = FXString();
        record_->confirmation = FXString();
        record_->question = FXString();
        record_->answer = FXString();
    }
    return true;
}

void FXQPasswordPage::onLeave() {
    apply();
}

bool FXQPasswordPage::checkConfirmation(const FXQPasswordRecord& record) {
    if ((flags_ & Flag::Existing) || !confirmation_) return true;
    if (confirmation_->getText() != record.password) {
        ShowMessageBox(getPacker(), FXQBoxStyle::Error, FXString(),
                       Text(1395,
                            u"The passwords you typed do not match. Type the same password in "
                            u"both text boxes."),
                       FXQBoxButton::Ok);
        return false;
    }
    return true;
}

int32_t FXQPasswordPage::allowNext() {
    if (!password_ || !record_) return 1;
    apply();
    if (noUseRadio_ && noUseRadio_->getCheck() == 1) return 1;
    if (!checkConfirmation(*record_)) {
        const bool byAnswer =
            (flags_ & Flag::Question) && (flags_ & Flag::Existing) && checkAnswer(record_->answer);
        if (!byAnswer) {
            SelectAll(confirmation_);
            SelectAll(password_);
            password_->setFocus();
            return 0;
        }
    }
    if (!(flags_ & Flag::Existing) && (flags_ & Flag::Question) && !record_->question.empty() &&
        record_->answer.empty()) {
        ShowMessageBox(
            getPacker(), FXQBoxStyle::Error, FXString(),
            Text(1397, u"The answer to secret question is empty. Please type the answer."),
            FXQBoxButton::Ok);
        if (answer_) answer_->setFocus();
        return 0;
    }
    return 1;
}

void FXQPasswordPage::choose(bool use) {
    useRadio_->setCheck(use ? 1 : 0);
    noUseRadio_->setCheck(use ? 0 : 1);
    if (!matrix_) return;
    if (use)
        matrix_->enable();
    else
        matrix_->disable();
    // The fields of the matrix follow it.
    for (FXWindow* c = matrix_->getFirst(); c; c = c->getNext()) {
        if (use)
            c->enable();
        else
            c->disable();
    }
}

int32_t FXQPasswordPage::onCmdChoice(FXObject* sender, FXSelector, void*) {
    auto* radio = dynamic_cast<FXRadioButton*>(sender);
    if (!radio || radio->getCheck() != 1) return 1;
    if (radio == useRadio_)
        choose(true);
    else if (radio == noUseRadio_)
        choose(false);
    return 1;
}

int32_t FXQPasswordPage::onQuestionLink(FXObject*, FXSelector, void*) {
    if (!switcher_) return 0;
    switcher_->setCurrent(1);
    switcher_->recalc();
    return 1;
}
