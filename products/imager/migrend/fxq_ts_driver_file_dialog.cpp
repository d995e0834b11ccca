/*
 * Asks the user for a folder when a driver's file is missing or a device has no driver;
 * deviceMode_ chooses between the two through all texts and checks. The path field and the Browse
 * button work on one shared file browser, and OK judges and takes that browser's selected item.
 * The result leaves through two pointers the caller supplies, a code and a newly opened folder,
 * both written before the modal loop is stopped. The caller must therefore keep them valid for the
 * whole run and read them after it.
 */
#include "products/imager/migrend/fxq_ts_driver_file_dialog.h"

#include <unicode/uchar.h>

#include "file/mount/mount_root_slot.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "products/imager/migrend/hardshift_text.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_separator.h"

namespace {

using D = FXQTSDriverFileDialog;
using Hardshift::Protect;
using Hardshift::Text;

// Both skip buttons lead to one handler, which tells them apart by the id. Ok has an update entry
// as well, so it is enabled and disabled as the selection changes.
const FXMapEntry kDriverFileDialogMap[] = {
    FXMAPFUNC(MsgCommand, D::HelpTopicQuery, D, onCmdHelpTopic),
    FXMAPFUNC(MsgCommand, D::Ok, D, onCmdOk),
    FXMAPFUNC(MsgUpdate, D::Ok, D, onUpdOk),
    FXMAPFUNC(MsgCommand, D::Browse, D, onCmdBrowse),
    FXMAPFUNC(MsgCommand, D::SkipDriver, D, onCmdSkip),
    FXMAPFUNC(MsgCommand, D::SkipAll, D, onCmdSkip),
};

constexpr uint32_t kDialogOptions = 0x2320000;
// Mark-up views: the base colour behind them, no selection, filling
// horizontally.
constexpr uint32_t kTextOptions = TEXTVIEW_BASE_BACK | TEXTVIEW_NO_SELECT | 0x400 | 0x80;
// The browser lists drives, folders and network places, not only files.
constexpr uint32_t kDeviceShowMode = 0x1BF;

// " for <b>name</b>" when the system has a name, nothing otherwise (the
// choice of the message's pattern on an empty name).
FXString ForSystem(const FXString& system) {
    // The leading space belongs to this part, so the sentence around it closes up without a double
    // space when the name is empty.
    if (system.empty()) return FXString();
    FXString out(u" for <b>");
    // The name goes into mark-up, so it is protected first; otherwise a bracket in it could be
    // read as a tag.
    out += Protect(system);
    out += FXString(u"</b>");
    return out;
}

// Removes all closing separators but never the first character: "/drv//" becomes "/drv", while "/"
// stays "/". An empty path comes back as it is.
FXString WithoutClosingSeparator(const FXString& path) {
    int32_t n = path.length();
    while (n > 1 && (path[n - 1] == u'/' || path[n - 1] == u'\\')) --n;
    return n == path.length() ? path : FXString::fromUtf16(path.text(), n);
}

// Gives mark-up text. In device mode the description and the identifier are not used here; the
// line with the device's name below the explanation shows the description.
FXString Explanation(bool device, const FXString& description, const FXString& identifier,
                     const FXString& system) {
    // Composed here rather than formatted from a pattern, so that every
    // outside text is a protected run of its own and the system's part is
    // left out when it has no name.
    FXString out;
    if (device) {
        (void)description;
        (void)identifier;
        out = FXString(u"During Qorvane Hardshift");
        out += ForSystem(system);
        out += FXString(
            u" operation, a new device was found that requires additional driver. Driver was "
            u"found neither in the custom drivers list nor in the specified shares. You can "
            u"provide place where to get driver files, skip driver installation for current "
            u"device or skip all devices that need additional drivers that can be found neither "
            u"in shares nor in custom list.");
        return out;
    }
    out = FXString(u"The error occurred during Qorvane Hardshift");
    out += ForSystem(system);
    out += FXString(u" operation performing. One of files of driver for device <b> ");
    // Description and identifier are protected one by one, so the brackets and the bold tags
    // around them stay the dialog's own.
    out += Protect(description);
    out += FXString(u" (");
    out += Protect(identifier);
    out += FXString(
        u")</b> was not found. You can provide a new path for the missing file, skip current "
        u"driver installation or skip installation of all drivers with missing files.");
    return out;
}

}  // namespace

// The entry count is computed from the map, so a new entry there needs no change here. Messages
// without an entry go on to the base class.
FXIMPLEMENT(FXQTSDriverFileDialog, FXQOperationDialog, kDriverFileDialogMap,
            sizeof(kDriverFileDialogMap) / sizeof(kDriverFileDialogMap[0]))

FXQTSDriverFileDialog::FXQTSDriverFileDialog(FXQorvaneApp* app, const FXString& /*source*/,
                                             const FXString& wantedFile,
                                             std::unique_ptr<i_dir>* answer,
                                             const FXString& description,
                                             const FXString& identifier, const FXString& systemName,
                                             bool deviceMode, uint32_t* code)
    : FXQOperationDialog(
          app, deviceMode ? Text(4291, u"Driver Not Found") : Text(4293, u"File Not Found"),
          deviceMode
              ? Text(4290, u"Driver required for device is not found in the specified locations.")
              : Text(4292,
                     u"File required for device driver is not found in the specified location."),
          Hardshift::Picture(u"icon_file_driver_find_dialog_32.png"), kDialogOptions),
      answer_(answer),
      wanted_(wantedFile),
      code_(code),
      deviceMode_(deviceMode) {
    setWidth(kWidth);
    // Without a mount root there is no browser. The dialog still opens, but selectionFits() is
    // then false for good, so OK stays disabled and the skip buttons are the way out.
    if (rio_dir* root = ProgramMountRoot()) {
        browser_ = FXQFileBrowser::create(root, app);
        if (deviceMode_) getBrowser()->setShowMode(kDeviceShowMode);
    }
    auto* column = new FXVerticalFrame(getContentFrame(), 0xC00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* warning = new FXHorizontalFrame(column, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    new FXLabel(warning, FXString(), Hardshift::Picture(u"fox_attention_ico_32.png"));
    auto* headline = new FXQTextView(warning, nullptr, 0, kTextOptions);
    headline->setText(Text(deviceMode_ ? 4284 : 4288,
                           u"<b>Warning! Recovery with Qorvane Hardshift was interrupted!</b> "
                           u"Please read possible reasons below."));
    explanation_ = new FXQTextView(column, nullptr, 0, kTextOptions);
    explanation_->setText(Explanation(deviceMode_, description, identifier, systemName));
    subject_ = new FXQTextView(column, nullptr, 0, kTextOptions);
    // Names what is being asked for: the device's description in one mode, the missing file's name
    // in the other, protected like the other outside texts.
    subject_->setText(FXString(deviceMode_ ? u"<b>Device: " : u"<b>File: ") +
                      Protect(deviceMode_ ? description : wantedFile) + FXString(u"</b>"));
    new FXLabel(column, deviceMode_ ? Text(4285,
                                           u"Provide a path where driver for the found device "
                                           u"is located.")
                                    : Text(4289, u"Provide a path for missing file"));
    auto* row = new FXHorizontalFrame(column, 0x400, 0, 0, 0, 0, 0, 0, 0, 36, 4, 4);
    new FXLabel(row, Text(4286, u"Path:"), nullptr, 0x800000);
    // The field works on the same browser that OK reads, which is how a typed path becomes the
    // selected item. The pointer is null when there is no mount root.
    field_ = new FXQFileNameField(row, getBrowser(), nullptr, 0, 0x3400);
    field_->setHelpText(deviceMode_ ? Text(3041, u"Enter a path that leads to the device driver.")
                                    : Text(3042, u"Enter a path that leads to the driver files."));
    browse_ = new FXButton(row, FXString(u"..."), nullptr, this, Browse, 0x106000, 0, 0, 0, 0, 8, 8,
                           2, 2);
    browse_->setStatusHelp(
        deviceMode_ ? Text(3034, u"Click this button to open a dialog for browsing for driver.")
                    : Text(3035, u"Click this button to open a dialog for browsing files."));
    // Done last, when the field is already attached, so the dialog starts with no current item
    // instead of a place the user did not name.
    if (FXQFileBrowser* b = getBrowser()) b->setCurrentItem(nullptr, true);
}

FXQTSDriverFileDialog::~FXQTSDriverFileDialog() = default;

// Null when the constructor found no mount root, so callers have to check. The cast is right
// because browser_ is filled from FXQFileBrowser::create alone.
FXQFileBrowser* FXQTSDriverFileDialog::getBrowser() const {
    return static_cast<FXQFileBrowser*>(browser_.get());
}

void FXQTSDriverFileDialog::create() {
    namespace B = FXQOperationButton;
    // ok_ also marks that the buttons exist, so a second call of create() does not add them again.
    if (!ok_) {
        createButtons(B::Help, B::Accept);
        FXHorizontalFrame* buttons = getButtonFrame();
        new FXHorizontalSeparator(getContentFrame(), 0x400 | RULE_GROOVE);
        skip_ = new FXButton(buttons, Text(4163, u"Skip Driver"), nullptr, this, SkipDriver,
                             0x106004, 0, 0, 0, 0, 20, 20, 2, 2);
        ok_ = new FXButton(buttons, Text(576, u"O&K"), nullptr, this, Ok, 0x4326004, 0, 0, 0, 0, 20,
                           20, 2, 2);
        skipAll_ = new FXButton(buttons, Text(4162, u"Skip All Drivers"), nullptr, this, SkipAll,
                                0x106000, 0, 0, 0, 0, 20, 20, 2, 2);
        skip_->setStatusHelp(
            deviceMode_ ? Text(3068,
                               u"Click this button to skip this device. This device will may not "
                               u"be installed or work properly. ")
                        : Text(3069,
                               u"Click this button to skip this driver. This driver will not be "
                               u"used during restoration. "));
        skipAll_->setStatusHelp(
            deviceMode_ ? Text(3067,
                               u"Click this button to skip all devices for which drivers are not "
                               u"found. These devices will may not be installed or work "
                               u"properly. ")
                        : Text(3066,
                               u"Click this button to skip all drivers for which files are not "
                               u"found. These drivers will not be used during restoration. "));
        // Comes after the last button, since a button added later would not take part in the
        // common width.
        FXQEqualizeButtonWidths(buttons);
    }
    // The base class runs after the buttons are added, so they are created together with the rest
    // of the window.
    FXQOperationDialog::create();
    // Measured with all buttons and texts in place. The height is only ever raised here, so a
    // taller window keeps its size.
    const int32_t least = getMinimumHeight();
    if (getHeight() < least) setHeight(least);
}

// The texts wrap, so the height they need depends on the width. The standard width is used as long
// as the window has none.
int32_t FXQTSDriverFileDialog::getMinimumHeight() {
    return getDefaultHeight(getWidth() > 0 ? getWidth() : kWidth);
}

// The one test for OK, used both to enable the button and to accept the press. In device mode the
// selected item must be the place the field shows, so "/drv/" typed for "/drv" fits, but a
// half-typed path does not.
bool FXQTSDriverFileDialog::selectionFits() const {
    FXQFileBrowser* b = getBrowser();
    const FXQFileBrowserItem* item = b ? b->getSelectedItem() : nullptr;
    // A typed name that names nothing answers nothing.
    if (!item || !item->exists()) return false;
    // The field may still show the typed form of the same folder, with a
    // closing separator.
    if (deviceMode_)
        return WithoutClosingSeparator(b->getFieldText(item)) ==
               WithoutClosingSeparator(field_->getText());
    // Case is folded, so "NET.SYS" on the disk answers a request for "net.sys"; a comparison of 0
    // means equal.
    return item->getName().str().caseCompare(wanted_.str(), U_FOLD_CASE_DEFAULT) == 0;
}

// Answers the button's regular update request, so OK follows typing and browsing without being
// told of a change. A sender that is no window is left unhandled with 0.
int32_t FXQTSDriverFileDialog::onUpdOk(FXObject* sender, FXSelector, void*) {
    auto* button = dynamic_cast<FXWindow*>(sender);
    if (!button) return 0;
    if (selectionFits())
        button->enable();
    else
        button->disable();
    return 1;
}

int32_t FXQTSDriverFileDialog::onCmdOk(FXObject*, FXSelector, void*) {
    // A press that reached the button before its update disabled it still
    // answers nothing that does not fit.
    if (!selectionFits()) return 1;
    if (code_) *code_ = AnswerPlace;
    const FXQFileBrowserItem* item = getBrowser()->getSelectedItem();
    // A folder answers with itself, a file with the folder that holds it: choosing net.sys in /drv
    // hands over /drv.
    i_dir* folder = item->isContainerKind() ? item->getDirectory() : item->getContainer();
    if (answer_ && folder) {
        // Opening "." gives the caller a handle of its own, which does not depend on the browser's
        // item after the dialog is gone. If that fails the answer is empty although the code says
        // AnswerPlace; EnumDriverCallback::locate treats this pair as a skip.
        answer_->reset(folder->OpenDirectory(u"."));
        // The folder object belongs to the browser, so an error left by the attempt is cleared and
        // does not turn up in its later use.
        folder->ResetError();
    }
    finish(AnswerPlace);
    return 1;
}

int32_t FXQTSDriverFileDialog::onCmdSkip(FXObject*, FXSelector sel, void*) {
    // Skip All silences this kind of question for the callback's whole life, so it is given for
    // its own id alone and everything else counts as a single skip.
    finish(FXSELID(sel) == SkipAll ? AnswerSkipAll : AnswerSkip);
    return 1;
}

// The code is written before the modal loop is stopped, because the caller reads it once execute()
// returns. A close that does not pass through here leaves the caller's value in place, which is
// why EnumDriverCallback::Ask sets a skip beforehand.
void FXQTSDriverFileDialog::finish(uint32_t code) {
    if (code_) *code_ = code;
    if (FXApp* app = getApp()) app->stopModal(this, 1);
    hide();
}

// The topic number is the handler's return value; nothing is written to the message's data.
int32_t FXQTSDriverFileDialog::onCmdHelpTopic(FXObject*, FXSelector, void*) {
    return int32_t(deviceMode_ ? kDeviceHelpTopic : kFileHelpTopic);
}

int32_t FXQTSDriverFileDialog::onCmdBrowse(FXObject*, FXSelector, void*) {
    FXString patterns;
    // Builds a filter with the wanted name as both label and pattern, as in "net.sys(net.sys)".
    // Device mode leaves it empty because a folder is wanted, not a certain file.
    if (!deviceMode_) patterns = wanted_ + FXString(u"(") + wanted_ + FXString(u")");
    FXString path;
    FXQFileBrowser* b = getBrowser();
    rio_dir* root = ProgramMountRoot();
    if (askFileName(2, this, path, patterns) && b && root) {
        const char16_t* rest = path.text();
        // The call moves rest past the part it could open, so for "/drv/net.sys" the folder is
        // /drv and "net.sys" is left. rest points into path, which must stay unchanged until it
        // has been used.
        std::unique_ptr<i_dir> holder(root->OpenPathDirectory(&rest));
        if (!holder) {
            // The root is shared by the whole program, so the error is cleared, and the browser
            // stays where it was.
            root->ResetError();
        } else {
            b->openDirectory(holder.get(), true);
            if (!deviceMode_ && *rest) {
                // In file mode the rest of the path is the chosen file's name. Making it the
                // current item lets selectionFits() compare it with the wanted one.
                FXQFileBrowserItem chosen(holder.get(), FXString(rest), false);
                b->setCurrentItem(&chosen, true);
            } else {
                // In device mode, or when nothing of the path is left over, the opened folder
                // itself becomes the current item.
                FXQFileBrowserItem own(holder.get());
                b->setCurrentItem(&own, true);
            }
        }
    }
    // Runs after a cancelled or failed choice too, so the field always ends up showing the
    // browser's present state.
    if (field_) field_->browserChanged(FXQBrowser::UpdCurrent);
    return 1;
}
