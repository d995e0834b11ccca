/*
 * Lets the user pick a storage folder and type its logon, working on copies until OK. The
 * constructor puts the caller's logon into the ShareLinkList and fills the two fields from there;
 * each later change in a field goes straight back to the list, so browsing uses what is typed. OK
 * arrives from the button or from the selector, and both ways end in onCmdOk, the one place that
 * writes the caller's texts. The list exists only when there is a mount root, so its users test
 * getBrowser() for null.
 */
#include "products/imager/wizards/shares_list_packer/fxq_ts_share_link_dialog.h"

#include "file/mount/mount_root_slot.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_selector.h"
#include "products/imager/migrend/hardshift_text.h"
#include "products/imager/wizards/shares_list_packer/share_link_list.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

namespace {

using D = FXQTSShareLinkDialog;
using Hardshift::Text;

// Both fields share one handler, which reads the two texts afresh and so need not know which of
// them changed.
const FXMapEntry kShareLinkDialogMap[] = {
    FXMAPFUNC(MsgCommand, D::Ok, D, onCmdOk),
    FXMAPFUNC(MsgUpdate, D::Ok, D, onUpdOk),
    FXMAPFUNC(MsgCommand, D::HelpTopicQuery, D, onCmdHelpTopic),
    FXMAPFUNC(MsgChanged, D::UserField, D, onFieldChanged),
    FXMAPFUNC(MsgChanged, D::PasswordField, D, onFieldChanged),
    FXMAPFUNC(MsgCommand, D::Selector, D, onSelector),
};

constexpr uint32_t kDialogOptions = 0x2720000;
// The selector lists folders and has a preview; it fills the dialog.
constexpr uint32_t kSelectorFlags = FXQFileSelector::FolderMode | FXQFileSelector::Preview;
constexpr uint32_t kFieldOptions = 0x3400;

// The markup is added around the results of Text, so the texts themselves stay free of it.
FXString Banner() {
    return FXString(u"<bold>") + Text(3516, u"Specifying Mass Storage Drivers") +
           FXString(u"</bold>\n\n<indent value=3>") +
           Text(3682,
                u"Enter path to the driver storage, and provide credentials required for "
                u"accessing the storage.") +
           FXString(u"</indent>");
}

}  // namespace

// The entry count is computed from the table, so a handler added there needs no change here.
FXIMPLEMENT(FXQTSShareLinkDialog, FXQOperationDialog, kShareLinkDialogMap,
            sizeof(kShareLinkDialogMap) / sizeof(kShareLinkDialogMap[0]))

FXQTSShareLinkDialog::FXQTSShareLinkDialog(FXWindow* owner, FXString* path, FXString* user,
                                           FXString* password, FXImage* icon)
    : FXQOperationDialog(owner, Text(3680, u"Edit Drivers Storage Settings"), Banner(), icon,
                         kDialogOptions),
      pathText_(path),
      passwordText_(password),
      userText_(user) {
    namespace B = FXQOperationButton;
    root_ = ProgramMountRoot();
    auto* app = dynamic_cast<FXQorvaneApp*>(getApp());
    // Must come before the selector is made, which takes the browser in its constructor.
    if (root_) browser_ = FXQBrowserRef(new ShareLinkList(root_, app));
    auto* row = new FXHorizontalFrame(getContentFrame(), 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 8, 4);
    selector_ = new FXQFileSelector(row, getBrowser(), this, Selector, kSelectorFlags, 0xC00);
    selector_->setWindowText(FXString(u"ShareDialogShareLinkFieldSection"));
    auto* logon = new FXVerticalFrame(row, 0x800, 0, 0, 0, 0, 8, 8, 4, 0, 4, 4);
    new FXLabel(logon, Text(4008, u"&User name:"));
    user_ = new FXTextField(logon, 20, this, UserField, kFieldOptions);
    user_->setHelpText(Text(3060,
                            u"Enter the name of user, which has permissions to get access to the "
                            u"folder."));
    new FXLabel(logon, Text(2780, u"&Password:"));
    password_ = new FXTextField(logon, 20, this, PasswordField, kFieldOptions | FIELD_PASSWORD);
    password_->setHelpText(Text(3057, u"Provide password in this filed."));
    // Null texts count as empty. This runs before selectPath below, so the list already has the
    // logon when the stored path is selected.
    if (ShareLinkList* list = getBrowser()) {
        list->setUserName(userText_ ? *userText_ : FXString());
        list->setPassword(passwordText_ ? *passwordText_ : FXString());
        user_->setText(list->getUserName());
        password_->setText(list->getPassword());
    }
    createButtons(B::Accept | B::Cancel | B::Help, B::Accept);
    // A null path is treated like an empty one: the dialog opens for adding, with OK off until
    // onUpdOk finds a path.
    if (!pathText_ || pathText_->empty()) {
        setTitle(Text(3679, u"Add Drivers Storage"));
        enableAccept(false);
    } else {
        // A path the mount root does not know is still shown and accepted.
        selector_->selectPath(*pathText_);
    }
}

FXQTSShareLinkDialog::~FXQTSShareLinkDialog() = default;

// The constructor puts nothing but a ShareLinkList into browser_, which makes the static cast
// valid.
ShareLinkList* FXQTSShareLinkDialog::getBrowser() const {
    return static_cast<ShareLinkList*>(browser_.get());
}

void FXQTSShareLinkDialog::create() {
    FXQOperationDialog::create();
}

// The caller's texts are left alone here, so that Cancel drops whatever was typed.
int32_t FXQTSShareLinkDialog::onFieldChanged(FXObject*, FXSelector, void*) {
    if (ShareLinkList* list = getBrowser()) {
        list->setUserName(user_->getText());
        list->setPassword(password_->getText());
    }
    return 1;
}

// Runs on the toolkit's update messages, so OK follows the selector's path without the selector
// having to report changes. A sender that is no window is left unhandled with 0.
int32_t FXQTSShareLinkDialog::onUpdOk(FXObject* sender, FXSelector, void*) {
    auto* button = dynamic_cast<FXWindow*>(sender);
    if (!button) return 0;
    if (!selector_->getPath().empty())
        button->enable();
    else
        button->disable();
    return 1;
}

int32_t FXQTSShareLinkDialog::onCmdOk(FXObject* sender, FXSelector sel, void* data) {
    // OK right after typing takes the typed folder, not the one chosen before.
    selector_->commitTypedName();
    // Read only after the commit, or a freshly typed folder would be missed. The test for empty is
    // needed despite the disabled button, because onSelector calls this handler directly;
    // returning 1 leaves the dialog open.
    const FXString path = selector_->getPath();
    // The dialog cannot be accepted without a path.
    if (path.empty()) return 1;
    // Each text is optional. They have to be filled before the base accepts, since the caller
    // reads them once execute returns.
    if (pathText_) *pathText_ = path;
    if (userText_) *userText_ = user_->getText();
    if (passwordText_) *passwordText_ = password_->getText();
    // The recently used paths are kept; the logon never is.
    if (ShareLinkList* list = getBrowser()) {
        list->addHistoryPath(path);
        list->saveHistory();
    }
    return FXQOperationDialog::onCmdAccept(sender, sel, data);
}

// Here data carries a number, not an address: 1 means OK, and anything else cancels the dialog.
int32_t FXQTSShareLinkDialog::onSelector(FXObject* sender, FXSelector sel, void* data) {
    // The selector's own OK (a name committed in its field) is the dialog's.
    if (reinterpret_cast<uintptr_t>(data) == 1) return onCmdOk(sender, sel, data);
    return FXQOperationDialog::onCmdCancel(sender, sel, data);
}

// The topic number itself is the answer to the query, not the usual 1 for handled.
int32_t FXQTSShareLinkDialog::onCmdHelpTopic(FXObject*, FXSelector, void*) {
    return int32_t(kHelpTopic);
}
