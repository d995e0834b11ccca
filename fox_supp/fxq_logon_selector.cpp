#include "fox_supp/fxq_logon_selector.h"

#include <iterator>
#include <memory>

#include "fox_supp/fxq_computer_browse.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

using L = FXQLogonSelector;

namespace {

const FXMapEntry kLogonMap[] = {
    FXMAPFUNC(MsgCommand, L::RestoreId, L, onCmdRestore),
    FXMAPFUNC(MsgCommand, L::RebootId, L, onCmdReboot),
    FXMAPFUNC(MsgUpdate, L::RestoreId, L, onUpdRestore),
    FXMAPFUNC(MsgUpdate, L::RebootId, L, onUpdReboot),
    FXMAPFUNC(MsgCommand, L::OptionsId, L, onCmdOptions),
    FXMAPFUNC(MsgUpdate, L::OptionsId, L, onUpdOptions),
    FXMAPFUNC(MsgCommand, L::SavePasswordId, L, onCmdSavePassword),
    FXMAPFUNC(MsgUpdate, L::SavePasswordId, L, onUpdSavePassword),
    FXMAPFUNC(MsgCommand, L::BrowseId, L, onCmdBrowse),
    FXMAPFUNC(MsgCommand, L::NothingId, L, onCmdNothing),
    FXMAPFUNC(MsgCommand, L::OkId, L, onCmdOk),
    FXMAPFUNC(MsgCommand, L::CancelId, L, onCmdCancel),
    FXMAPFUNC(MsgChanged, L::ComputerChanged, L, onComputerChanged),
    FXMAPFUNC(MsgChanged, L::UserChanged, L, onUserChanged),
};

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

void Tell(FXObject* sender, FXObject* self, uint32_t command) {
    if (sender) sender->handleMessage(self, FXSEL(MsgCommand, command), nullptr);
}

FXString FromString(const Processor::String& s) {
    return FXString(s);
}

}  // namespace

FXIMPLEMENT(FXQComputerField, FXQHistoryField, nullptr, 0)
FXIMPLEMENT(FXQLogonSelector, FXComposite, kLogonMap, std::size(kLogonMap))

FXQComputerField::FXQComputerField(FXWindow* parent, FXObject* target, uint32_t id,
                                   uint32_t options)
    : FXQHistoryField(parent, 0, target, id, options, 0, 0, 0, 0, 2, 2, 2, 2) {}

FXQLogonSelector::FXQLogonSelector(FXComposite* parent, FXQFileBrowser* browser, FXObject* target,
                                   uint32_t id, uint32_t options)
    : FXComposite(parent, options), browser_(browser) {
    setTarget(target);
    setSelector(id);
    auto* column = new FXVerticalFrame(this, 0xC00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    if (!(options & NoComputerRow)) {
        auto* row = new FXHorizontalFrame(column, 0x400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
        new FXLabel(row, Text(740, u"C&omputer:"));
        computer_ = new FXQComputerField(row, this, ComputerChanged, 0x80001401);
        computer_->setWindowText(FXString(u"ComputerField"));
        new FXButton(row, Text(733, u"&Browse..."), nullptr, this, BrowseId, 0x106000, 0, 0, 0, 0,
                     2, 2, 2, 2);
    } else {
        computer_ = new FXQHistoryField(column, 0, this, ComputerChanged, 0x80001000);
        computer_->hide();
    }
    panel_ = new FXVerticalFrame(column, 0x400, 0, 0, 0, 0, 1, 1, 1, 1, 4, 4);
    auto* logon =
        new FXGroupBox(panel_, Text(744, u"Logon settings"), 0x3400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* matrix = new FXMatrix(logon, 2, 0x20400);
    new FXLabel(matrix, Text(746, u"&User name:"));
    user_ = new FXQHistoryField(matrix, 0, this, UserChanged, 0x1401);
    user_->setWindowText(FXString(u"UserField"));
    new FXLabel(matrix, Text(745, u"&Password:"));
    password_ = new FXTextField(matrix, 0, this, PasswordField, 0x801401);
    if (options & (RestoreCheck | RebootCheck)) {
        auto* other = new FXGroupBox(panel_, Text(741, u"Other settings"), 0x3400, 0, 0, 0, 0, 4, 4,
                                     4, 4, 4, 4);
        if (options & RestoreCheck)
            new FXCheckButton(other, Text(738, u"&Restore this connection automatically"), this,
                              RestoreId, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
        if (options & RebootCheck)
            new FXCheckButton(other, Text(739, u"&Reboot the remote computer"), this, RebootId,
                              0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    }
    if (options & OkCancel) {
        auto* buttons = new FXHorizontalFrame(column, 0x10004, 0, 0, 0, 0, 1, 1, 10, 1, 4, 4);
        new FXButton(buttons, Text(576, u"O&K"), nullptr, this, OkId, 0x4106000, 0, 0, 0, 0, 20, 20,
                     2, 2);
        cancel_ = new FXButton(buttons, Text(534, u"&Cancel"), nullptr, this, CancelId, 0x106000, 0,
                               0, 0, 0, 20, 20, 2, 2);
        if (options & OptionsToggle) {
            auto* more = new FXButton(buttons, Text(735, u"&Options>>"), nullptr, this, OptionsId,
                                      0x1106000, 0, 0, 0, 0, 2, 2, 2, 2);
            more->setUserData(nullptr);
            auto* less = new FXButton(buttons, Text(734, u"&Options<<"), nullptr, this, OptionsId,
                                      0x1106000, 0, 0, 0, 0, 2, 2, 2, 2);
            less->setUserData(reinterpret_cast<void*>(intptr_t(1)));
        }
    }
    // Without the toggle the panel is active from the start, and so it is
    // enabled: a disabled panel marked active would take no user name.
    if (options & OptionsToggle)
        panel_->hide();
    else
        logonFlags_ |= PanelActive;
    flags_ |= WINFLAG_SHOWN;
}

FXQLogonSelector::~FXQLogonSelector() {
    // The fields go while the browser reference still holds.
    while (FXWindow* c = getFirst()) delete c;
}

void FXQLogonSelector::getLogon(FXQLogonRecord& record) const {
    record.computer = computer_->getText().str();
    record.user = user_->getText().str();
    record.password = password_->getText().str();
    record.flags = logonFlags_;
}

void FXQLogonSelector::setLogon(const FXQLogonRecord& record, bool notify) {
    computer_->setText(FromString(record.computer));
    user_->setText(FromString(record.user));
    password_->setText(FromString(record.password));
    logonFlags_ = record.flags;
    if (getOptions() & OptionsToggle) {
        if (logonFlags_ & PanelActive)
            panel_->show();
        else
            panel_->hide();
    }
    if (record.computer.isEmpty()) return;
    if (record.user.isEmpty())
        user_->setInitial(true);
    else
        password_->setInitial(true);
    if (notify) handleMessage(this, FXSEL(MsgChanged, ComputerChanged), nullptr);
}

void FXQLogonSelector::layout() {
    if (FXWindow* first = getFirst()) first->position(0, 0, getWidth(), getHeight());
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQLogonSelector::getDefaultWidth() {
    FXWindow* first = getFirst();
    return first ? first->getDefaultWidth() : 1;
}

int32_t FXQLogonSelector::getDefaultHeight(int32_t width) {
    FXWindow* first = getFirst();
    return first ? first->getDefaultHeight(width) : 1;
}

void FXQLogonSelector::enable() {
    FXComposite::enable();
    computer_->enable();
    user_->enable();
    password_->enable();
    panel_->enable();
}

void FXQLogonSelector::disable() {
    FXComposite::disable();
    computer_->disable();
    user_->disable();
    password_->disable();
    panel_->disable();
}

void FXQLogonSelector::showPanel(bool on) {
    if (on)
        logonFlags_ |= PanelActive;
    else
        logonFlags_ &= ~uint32_t(PanelActive);
    const bool toggled = (getOptions() & OptionsToggle) != 0;
    if (toggled) {
        if (on)
            panel_->show();
        else
            panel_->hide();
        if (FXWindow* shell = findShell()) {
            const int32_t width = shell->getWidth();
            shell->resize(width, shell->getHeightForWidth(width));
        }
    } else if (on) {
        panel_->enable();
    } else {
        panel_->disable();
    }
}

int32_t FXQLogonSelector::onCmdRestore(FXObject*, FXSelector, void* data) {
    if (data)
        logonFlags_ |= Reconnect;
    else
        logonFlags_ &= ~uint32_t(Reconnect);
    return 1;
}

int32_t FXQLogonSelector::onCmdReboot(FXObject*, FXSelector, void* data) {
    reboot_ = data != nullptr;
    return 1;
}

int32_t FXQLogonSelector::onUpdRestore(FXObject* sender, FXSelector, void*) {
    Tell(sender, this, (logonFlags_ & Reconnect) ? FXWindow::Check : FXWindow::Uncheck);
    return 1;
}

int32_t FXQLogonSelector::onUpdReboot(FXObject* sender, FXSelector, void*) {
    Tell(sender, this, reboot_ ? FXWindow::Check : FXWindow::Uncheck);
    return 1;
}

int32_t FXQLogonSelector::onCmdOptions(FXObject*, FXSelector, void* data) {
    // Data 0 (the ">>" button sends its user data 0) turns the panel on,
    // anything else ("<<" sends 1) off.
    showPanel(data == nullptr);
    return 1;
}

int32_t FXQLogonSelector::onUpdOptions(FXObject* sender, FXSelector, void*) {
    auto* button = dynamic_cast<FXId*>(sender);
    const bool isMore = !button || button->getUserData() == nullptr;
    const bool active = (logonFlags_ & PanelActive) != 0;
    Tell(sender, this, active != isMore ? FXWindow::Show : FXWindow::Hide);
    return 1;
}

int32_t FXQLogonSelector::onCmdSavePassword(FXObject*, FXSelector, void* data) {
    if (data)
        logonFlags_ |= SavePassword;
    else
        logonFlags_ &= ~uint32_t(SavePassword);
    return 1;
}

int32_t FXQLogonSelector::onUpdSavePassword(FXObject* sender, FXSelector, void*) {
    Tell(sender, this, (logonFlags_ & PanelActive) ? FXWindow::Enable : FXWindow::Disable);
    Tell(sender, this, (logonFlags_ & SavePassword) ? FXWindow::Check : FXWindow::Uncheck);
    return 1;
}

int32_t FXQLogonSelector::onCmdBrowse(FXObject*, FXSelector, void*) {
    auto dialog = std::make_unique<FXQComputerBrowseDialog>(this, getBrowser());
    if (dialog->execute(PLACEMENT_OWNER)) {
        const FXQFileBrowserItem* item = dialog->getSelection();
        if (item && item->getKind() == FXQFileKind::NetComputer)
            computer_->setText(item->getName());
    }
    return 1;
}

int32_t FXQLogonSelector::onCmdNothing(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXQLogonSelector::onCmdOk(FXObject*, FXSelector, void*) {
    if (!(getOptions() & NoComputerRow) && computer_->getText().empty()) {
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       Text(MsgNoComputer,
                            u"Computer name must be specified.\nPlease provide computer\u2019s "
                            u"name or its full IP address, such as 192.168.0.2"),
                       FXQBoxButton::Ok);
        return 0;
    }
    if (FXObject* t = getTarget()) {
        if (!t->handleMessage(this, FXSEL(MsgCommand, getSelector()),
                              reinterpret_cast<void*>(intptr_t(1)))) {
            enable();
            return 0;
        }
    }
    computer_->addToHistory();
    user_->addToHistory();
    return 1;
}

int32_t FXQLogonSelector::onCmdCancel(FXObject*, FXSelector, void*) {
    if (FXObject* t = getTarget())
        t->handleMessage(this, FXSEL(MsgCommand, getSelector()), nullptr);
    return 1;
}

// Without a logon store there is nothing to fill in when a name changes.
int32_t FXQLogonSelector::onComputerChanged(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXQLogonSelector::onUserChanged(FXObject*, FXSelector, void*) {
    return 1;
}
