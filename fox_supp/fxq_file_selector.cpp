#include "fox_supp/fxq_file_selector.h"

#include <iterator>
#include <memory>

#include "file/mount/volume/linux_mount_manager.h"
#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_arrow_frame.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_file_name_filter.h"
#include "fox_supp/fxq_file_preview.h"
#include "fox_supp/fxq_file_selector_ops.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_operation_dialog.h"
#include "fox_supp/fxq_selector_pictures.h"
#include "processor/catalogue.h"
#include "processor/nls/message_format.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_splitter.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_window_settings.h"

using S = FXQFileSelector;

namespace {
const FXMapEntry FXQFileSelectorMap[] = {
    FXMAPFUNC(MsgChanged, S::BrowserChanged, S, onBrowserChanged),
    FXMAPFUNC(MsgCommand, S::Ok, S, onCmdOk),
    FXMAPFUNC(MsgCommand, S::Cancel, S, onCmdCancel),
    FXMAPFUNC(MsgCommand, S::CreateFolder, S, onCmdCreateFolder),
    FXMAPFUNC(MsgUpdate, S::CreateFolder, S, onUpdCreateFolder),
    FXMAPFUNC(MsgCommand, S::DeleteItem, S, onCmdDelete),
    FXMAPFUNC(MsgUpdate, S::DeleteItem, S, onUpdDelete),
    FXMAPFUNC(MsgCommand, S::GenerateName, S, onCmdGenerate),
    FXMAPFUNC(MsgUpdate, S::GenerateName, S, onUpdGenerate),
};
}  // namespace
FXIMPLEMENT(FXQFileSelector, FXComposite, FXQFileSelectorMap, std::size(FXQFileSelectorMap))

namespace {

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

FXString Protect(const FXString& s) {
    return FXString(Processor::String(Processor::ProtectMarkup(Processor::String(s.str()))));
}

// The third tab-separated part of a button text: its tip.
FXString TipOf(const FXString& text) {
    const int32_t first = text.find(u'\t');
    const int32_t second = first < 0 ? -1 : text.find(u'\t', first + 1);
    return second < 0 ? FXString() : text.mid(second + 1, text.length() - second - 1);
}

i_dir*& DefaultRoot() {
    static i_dir* root = nullptr;
    return root;
}

void EnableSender(FXObject* sender, FXObject* self, bool on) {
    if (sender)
        sender->handleMessage(self, FXSEL(MsgCommand, on ? FXWindow::Enable : FXWindow::Disable),
                              nullptr);
}

constexpr const char16_t* kWorkDirectory = u"WorkDirectory";

}  // namespace

i_dir* FXQFileSelector::setDefaultRoot(i_dir* root) {
    i_dir* old = DefaultRoot();
    DefaultRoot() = root;
    return old;
}

FXQFileSelector::FXQFileSelector(FXComposite* parent, FXQFileBrowser* browser, FXObject* target,
                                 uint32_t id, uint32_t flags, uint32_t options)
    : FXComposite(parent, options),
      browser_(browser),
      selectorFlags_(flags),
      fileName_(u"untitled") {
    setTarget(target);
    setSelector(id);
    if (!browser_) {
        i_dir* root = DefaultRoot() ? DefaultRoot() : GetMountRootDirectory();
        browser_ = FXQFileBrowser::create(root, FXQorvaneApp::instance());
        getBrowser()->setHistorySection(FXString(u"FileHistory"));
        getBrowser()->loadHistory();
        getBrowser()->setFilters(FXString(u"All files (*)"));
        // A new browser has no folder yet: it starts at its root, so that
        // names can be made there before anything is clicked.
        getBrowser()->openDirectory(root, false);
    }
    FXQFileBrowser* b = getBrowser();

    auto* column = new FXVerticalFrame(this, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    if ((flags & NoNameRow) && (flags & AddressRow)) {
        auto* arrow = new FXQArrowFrame(column);
        new FXLabel(arrow, Text(191, u"Address"), nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
        name_ = new FXQFileNameField(arrow, b, nullptr, 0, 0x80000420, 0, 0, 0, 0);
    }
    auto* splitter = new FXSplitter(column, 0xC00);
    splitter->setWindowText(FXString(u"Splitter"));
    treeFrame_ = new FXVerticalFrame(splitter, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    treeFrame_->setWindowText(FXString(u"TreeListFrame"));
    if (flags & Toolbar) {
        const bool large = (flags & LargeToolbar) != 0;
        toolbarFrame_ = new FXHorizontalFrame(treeFrame_, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        auto* panel = new FXQExplorerToolbarPanel(toolbarFrame_, 0x800004);
        panel->setPanelMode(large ? 17 : 1);
        toolbar_ = new FXQExplorerToolbar(panel, b, 0x2000000);
        const uint32_t options = large ? 0x2108020 : 0x2000020;
        const int32_t pad = large ? 5 : 6;
        // Buttons draw an icon whole: the normal state alone.
        FXIcon* file = b->getSingleIcon(FXQFileBrowser::iconIndex(FXQFileKind::Regular, false));
        FXIcon* folder = b->getSingleIcon(FXQFileBrowser::iconIndex(FXQFileKind::Folder, false));
        new FXQExplorerButton(toolbar_, Text(546, u"Delete file\t\tDelete the selected file"), file,
                              file, file, this, DeleteItem, options, 0, 0, 0, 0, pad, pad, pad,
                              pad);
        new FXQExplorerButton(
            toolbar_, Text(541, u"Create new folder\t\tCreate new folder in the selected location"),
            folder, folder, folder, this, CreateFolder, options, 0, 0, 0, 0, pad, pad, pad, pad);
    }
    auto* treeRow = new FXHorizontalFrame(treeFrame_, 0x3C00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    new FXQDirTreeList(treeRow, b, (flags & TreeShowHidden) ? 0xB2300C00u : 0x32300C00u);
    if (flags & Preview) {
        previewFrame_ = new FXHorizontalFrame(splitter, 0x3C00);
        previewFrame_->setWindowText(FXString(u"PreviewFrame"));
        new FXQFilePreviewPanel(previewFrame_, b, 0xC00, 0, 0, 270, 400);
    }
    auto* bottom = new FXHorizontalFrame(column, 0x400, 0, 0, 0, 0, 1, 1, 1, 1, 4, 4);
    if (!(flags & NoNameRow)) {
        auto* matrix = new FXMatrix(bottom, 2, 0x20420, 0, 0, 0, 0, 1, 1, 1, 1, 1, 4);
        new FXLabel(matrix,
                    (flags & FolderMode) ? Text(510, u"Folder:") : Text(508, u"&File name:"),
                    nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
        FXComposite* nameParent = matrix;
        if (flags & GenerateButton) {
            auto* row = new FXHorizontalFrame(matrix, 0x401, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
            auto* generate = new FXButton(
                row, FXString(),
                b->getSingleIcon(FXQFileBrowser::iconIndex(FXQFileKind::Regular, false)), this,
                GenerateName, 0x2202004, 0, 0, 0, 0, 2, 2, 2, 2);
            generate->setTipText(
                TipOf(Text(544, u"Generate Name\t\tGenerate name for a new file")));
            nameParent = row;
        }
        name_ = new FXQFileNameField(nameParent, b, nullptr, 0, 0x80001421, 0, 0, 0, 0);
        name_->setDefault(1);
        if (flags & TypeRow) {
            new FXLabel(matrix, Text(509, u"Files of &type:"), nullptr, 0x100000, 0, 0, 0, 0, 2, 2,
                        2, 2);
            new FXQFileNameFilter(matrix, b, 0x101401);
        }
    }
    if (options & kOwnButtons) {
        auto* buttons = new FXVerticalFrame(bottom, 0x18800, 0, 0, 0, 0, 10, 0, 0, 0, 4, 4);
        ok_ = new FXButton(buttons, Text(576, u"O&K"), nullptr, this, Ok, 0x4106400, 0, 0, 0, 0, 10,
                           10, 2, 2);
        new FXButton(buttons, Text(534, u"&Cancel"), nullptr, this, Cancel, 0x106400, 0, 0, 0, 0,
                     10, 10, 2, 2);
    }
    flags_ |= WINFLAG_SHOWN;
}

FXQFileSelector::~FXQFileSelector() {
    // The views below talk to the browser as they go: they go first, while
    // this selector's reference still holds the browser.
    while (FXWindow* c = getFirst()) delete c;
    if (attached_) {
        FXQFileBrowser* b = getBrowser();
        if (savedTarget_ != this) b->setTarget(savedTarget_, savedId_);
        b->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    }
}

void FXQFileSelector::create() {
    FXComposite::create();
    FXQFileBrowser* b = getBrowser();
    if (!attached_) {
        b->handleMessage(this, FXSEL(MsgCreated, 0), this);
        attached_ = true;
        savedTarget_ = b->getTarget();
        savedId_ = b->getTargetId();
        b->setTarget(this, BrowserChanged);
    }
    readWorkDirectory();
    if (const FXQBrowserItem* current = b->getCurrentItem()) {
        const_cast<FXQBrowserItem*>(current)->reload();
    } else if (selectorFlags_ & GenerateOnCreate) {
        handleMessage(this, FXSEL(MsgCommand, GenerateName), nullptr);
    } else if (const FXQBrowserItem* location = b->getLocation()) {
        b->setCurrentItem(location, true);
    }
    applyChanges(~0u);
    refreshToolbar();
}

// The toolbar's buttons are refreshed by their owner rather than by the
// update walk: they follow the browser's choice from here.
void FXQFileSelector::refreshToolbar() {
    if (!toolbar_) return;
    for (FXWindow* c = toolbar_->getFirst(); c; c = c->getNext())
        if (auto* button = dynamic_cast<FXQExplorerButton*>(c)) button->refresh();
}

void FXQFileSelector::destroy() {
    FXComposite::destroy();
    FXQFileBrowser* b = getBrowser();
    if (!attached_) return;
    attached_ = false;
    if (savedTarget_ != this) b->setTarget(savedTarget_, savedId_);
    b->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    writeWorkDirectory();
}

void FXQFileSelector::layout() {
    if (FXWindow* first = getFirst()) first->position(0, 0, getWidth(), getHeight());
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQFileSelector::getDefaultWidth() {
    FXWindow* first = getFirst();
    return first ? first->getDefaultWidth() : 1;
}

int32_t FXQFileSelector::getDefaultHeight(int32_t width) {
    FXWindow* first = getFirst();
    return first ? first->getDefaultHeight(width) : 1;
}

void FXQFileSelector::readWorkDirectory() {
    FXQFileBrowser* b = getBrowser();
    FXString path;
    FXWindowSettings own(this);
    if (own.isValid()) {
        path = own.readStringEntry(kWorkDirectory, FXString());
    } else if (FXRegistry* reg = getApp() ? getApp()->getRegistry() : nullptr) {
        path = reg->readStringEntry(FXString(u"SETTINGS"), FXString(kWorkDirectory), FXString());
    }
    if (path.empty()) return;
    std::unique_ptr<FXQBrowserItem> folder(b->findItemByPathString(b->getRoot(), path));
    const FXQFileBrowserItem* f = AsFileItem(folder.get());
    if (!f || !f->getDirectory()) return;
    b->openDirectory(f->getDirectory(), true);
    if (const FXQFileBrowserItem* location = AsFileItem(b->getLocation()))
        const_cast<FXQFileBrowserItem*>(location)->setFlags(location->getFlags() |
                                                            FXQFileBrowserItem::SelectorMark);
}

void FXQFileSelector::writeWorkDirectory() {
    const FXQFileBrowserItem* location = AsFileItem(getBrowser()->getLocation());
    if (!location) return;
    const FXString path = location->getFullName();
    FXWindowSettings own(this);
    if (own.isValid()) {
        own.writeStringEntry(kWorkDirectory, path);
    } else if (FXRegistry* reg = getApp() ? getApp()->getRegistry() : nullptr) {
        reg->writeStringEntry(FXString(u"SETTINGS"), FXString(kWorkDirectory), path);
    }
}

void FXQFileSelector::applyChanges(uint32_t) {
    if (!ok_) return;
    FXQFileBrowser* b = getBrowser();
    bool on = false;
    if (b->getOptions() & 0x10)
        on = !b->isSetEmpty(1);
    else if (const FXQBrowserItem* current = b->getCurrentItem())
        on = isAcceptable(current);
    if (on)
        ok_->enable();
    else
        ok_->disable();
}

bool FXQFileSelector::isAcceptable(const FXQBrowserItem* item) {
    if (!item) return false;
    if (!(selectorFlags_ & FolderMode) && item->isContainer()) return false;
    if (const FXQFileBrowserItem* f = AsFileItem(item)) {
        if ((selectorFlags_ & MustExist) && !f->exists()) return false;
    }
    return getBrowser()->acceptsItem(item);
}

bool FXQFileSelector::confirmItem(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!(selectorFlags_ & CheckOnOk) || !f) return true;
    if (f->exists() && !f->isRegularFile()) {
        showError(MsgFullPathNeeded, FXString());
        return false;
    }
    const uint32_t ask =
        (selectorFlags_ & AskOverwrite) ? uint32_t(FXQFileBrowser::AskOverwrite) : 0u;
    return getBrowser()->checkWritable(this, ask);
}

FXQFileBrowserItem* FXQFileSelector::makeNewItem(FXQFileBrowserItem* item) {
    if (item && (item->isRegularFile() || !item->exists())) {
        delete item;
        return nullptr;
    }
    std::unique_ptr<FXQFileBrowserItem> start(item);
    if (start && start->isContainerKind()) enterLocation(start.get());
    start.reset();
    return FXQFileSelectorOps::makeNewItem(getBrowser(), fileName_, FXString()).release();
}

void FXQFileSelector::enterLocation(const FXQFileBrowserItem* item) {
    // The worker reads a copy of its own: the views read the browser's
    // items meanwhile.
    std::unique_ptr<FXQBrowserItem> copy(item->clone());
    auto* own = static_cast<FXQFileBrowserItem*>(copy.get());
    FXQCall(FXQorvaneApp::instance(), &FXQorvaneApp::executeAsync, this,
            &FXQFileSelector::resolveOnWorker, static_cast<const FXQFileBrowserItem*>(own));
}

int32_t FXQFileSelector::resolveOnWorker(const FXQFileBrowserItem* item) {
    item->getDirectory();
    FXQCall(FXQorvaneApp::instance(), &FXQorvaneApp::callLocked, this,
            &FXQFileSelector::storeLocationLocked, item);
    return 1;
}

void FXQFileSelector::storeLocationLocked(const FXQFileBrowserItem* item) {
    getBrowser()->setLocation(item, true);
}

void FXQFileSelector::enableNameField(bool on) {
    if (!name_) return;
    if (on)
        name_->enable();
    else
        name_->disable();
}

bool FXQFileSelector::setNameText(const FXString& text, bool select) {
    if (!name_) return select;
    applyChanges(0x20);
    name_->setText(text);
    if (select) name_->selectWholeText();
    return true;
}

FXString FXQFileSelector::getPath() const {
    const FXQFileBrowserItem* f = getBrowser()->getSelectedItem();
    return f ? f->getFullName() : FXString();
}

void FXQFileSelector::commitTypedName() {
    if (name_ && name_->isTyped()) name_->browserChanged(FXQBrowser::UpdNow);
}

void FXQFileSelector::selectPath(const FXString& path) {
    getBrowser()->selectNewItem(path, true);
}

void FXQFileSelector::showError(uint32_t message, const FXString& first, const FXString& second) {
    const char16_t* fallback = u"";
    switch (message) {
        case MsgFullPathNeeded:
            fallback =
                u"You must enter the full file path (c:\\My Documents\\My File.txt for example) or "
                u"select file location in tree and input file name.";
            break;
        case FXQFileSelectorOps::MsgCreateFailed:
            fallback =
                u"Failed to create folder \"{0}\" in \"{1}\".\nPlease make sure that the name and "
                u"the location are valid.";
            break;
        case FXQFileSelectorOps::MsgCannotCreateHere:
            fallback = u"You cannot create a folder in \"{0}\".\nPlease select another location.";
            break;
        case FXQFileSelectorOps::MsgDeleteFolderFailed:
            fallback =
                u"Failed to delete folder \"{0}\".\nPlease make sure that the folder is not "
                u"opened by another application.";
            break;
        case FXQFileSelectorOps::MsgCannotDeleteFolderHere:
            fallback = u"You cannot delete the folder from \"{0}\".\n";
            break;
        case FXQFileSelectorOps::MsgDeleteFileFailed:
            fallback =
                u"Failed to delete file \"{0}\".\nPlease make sure that the file is not opened "
                u"by another application.";
            break;
        case FXQFileSelectorOps::MsgCannotDeleteFileHere:
            fallback = u"You cannot delete this file from \"{0}\".\n";
            break;
    }
    const AnyValue args[] = {AnyValue(Protect(first)), AnyValue(Protect(second))};
    const FXString text = AnyValue::formatMessage(Text(message, fallback), args, 2);
    ShowMessageBox(this, FXQBoxStyle::Error, FXString(), text, FXQBoxButton::Ok);
}

// ---- messages ----

int32_t FXQFileSelector::onBrowserChanged(FXObject*, FXSelector, void* data) {
    return browserChanged(data);
}

int32_t FXQFileSelector::browserChanged(void* data) {
    applyChanges(~0u);
    refreshToolbar();
    if (savedTarget_ && savedTarget_ != this)
        return savedTarget_->handleMessage(this, FXSEL(MsgChanged, savedId_), data);
    return 1;
}

int32_t FXQFileSelector::onCmdOk(FXObject*, FXSelector, void*) {
    FXQFileBrowser* b = getBrowser();
    b->refreshNow();
    if (!(b->getOptions() & 0x10)) {
        const FXQBrowserItem* current = b->getCurrentItem();
        if (!current || !isAcceptable(current) || !confirmItem(current)) return 0;
        b->addCurrentToHistory();
    } else if (b->isSetEmpty(1)) {
        return 0;
    }
    if (FXObject* t = getTarget())
        return t->handleMessage(this, FXSEL(MsgCommand, getSelector()),
                                reinterpret_cast<void*>(intptr_t(1)));
    return 1;
}

int32_t FXQFileSelector::onCmdCancel(FXObject*, FXSelector, void*) {
    if (FXObject* t = getTarget())
        return t->handleMessage(this, FXSEL(MsgCommand, getSelector()), nullptr);
    return 1;
}

int32_t FXQFileSelector::onCmdCreateFolder(FXObject*, FXSelector, void*) {
    FXQFileBrowser* b = getBrowser();
    const FXQFileBrowserItem* location = AsFileItem(b->getLocation());
    const FXString where = location ? b->getDisplayText(location) : FXString();
    FXString proposed = Text(2476, u"New Folder");
    if (std::unique_ptr<FXQFileBrowserItem> item =
            FXQFileSelectorOps::makeNewItem(b, proposed, FXString()))
        proposed = item->getName();
    std::unique_ptr<rio_dir> writable(
        location && location->getDirectory() ? location->getDirectory()->OpenWritable() : nullptr);
    if (!writable || writable->Failed()) {
        showError(FXQFileSelectorOps::MsgCannotCreateHere, where);
        return 1;
    }
    writable.reset();
    FXString typed;
    {
        // The picture outlives the dialog that shows it.
        std::unique_ptr<FXIcon> picture(FXQSelectorPictures::createFolder(getApp()));
        FXQOperationDialog dialog(this, Text(943, u"Create New Folder"),
                                  Text(942, u"Please specify the name for the new folder."),
                                  picture.get(), 0x320000);
        auto* row =
            new FXHorizontalFrame(dialog.getContentFrame(), 0x400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
        new FXLabel(row, Text(759, u"Folder Name:"));
        auto* field = new FXTextField(row, 20, nullptr, 0, 0x1000);
        field->setText(proposed);
        field->setInitial(true);
        dialog.createButtons(FXQOperationButton::Accept | FXQOperationButton::Cancel,
                             FXQOperationButton::Accept);
        if (!dialog.execute(PLACEMENT_OWNER)) return 1;
        typed = field->getText();
    }
    if (const uint32_t failed = FXQFileSelectorOps::createFolder(b, typed))
        showError(failed, typed, where);
    return 1;
}

int32_t FXQFileSelector::onUpdCreateFolder(FXObject* sender, FXSelector, void*) {
    const FXQFileBrowserItem* f = getBrowser()->getSelectedItem();
    EnableSender(sender, this, f && f->isContainer() && f->getKind() > 127);
    return 1;
}

int32_t FXQFileSelector::onCmdDelete(FXObject*, FXSelector, void*) {
    FXQFileBrowser* b = getBrowser();
    const FXQFileBrowserItem* item = b->getSelectedItem();
    if (!item) return 0;
    const FXString name = b->getDisplayText(item);
    const bool isFile = FXQFileKind::IsLink(item->storedKind()) || item->isRegularFile();
    std::unique_ptr<rio_dir> parent(item->getContainer() ? item->getContainer()->OpenWritable()
                                                         : nullptr);
    if (!parent || parent->Failed()) {
        FXString where;
        if (item->getContainer()) {
            FXQFileBrowserItem folder(item->getContainer());
            where = b->getDisplayText(&folder);
        }
        showError(isFile ? FXQFileSelectorOps::MsgCannotDeleteFileHere
                         : FXQFileSelectorOps::MsgCannotDeleteFolderHere,
                  where);
        return 0;
    }
    parent.reset();
    {
        std::unique_ptr<FXIcon> picture(FXQSelectorPictures::deleteItem(getApp(), isFile));
        FXQOperationDialog dialog(
            this, isFile ? Text(950, u"Delete File") : Text(947, u"Delete Folder"),
            isFile ? Text(948,
                          u"You are about to delete the file. Please make sure that you want to "
                          u"delete it.")
                   : Text(945, u"You are about to delete the folder and all its subfolders. "),
            picture.get(), 0x320000);
        const AnyValue args[] = {AnyValue(name)};
        const FXString question = AnyValue::formatMessage(
            isFile ? Text(949, u"Please make sure that you really want to delete file \"{0}\".")
                   : Text(946,
                          u"Are you sure that you want to delete folder \"{0}\" and all "
                          u"subfolders."),
            args, 1);
        new FXLabel(dialog.getContentFrame(), question, nullptr, 0x8480);
        dialog.createButtons(FXQOperationButton::Accept | FXQOperationButton::Cancel,
                             FXQOperationButton::Accept);
        if (!dialog.execute(PLACEMENT_OWNER)) return 1;
    }
    if (const uint32_t failed = FXQFileSelectorOps::deleteCurrent(b)) {
        showError(failed, name);
        return 0;
    }
    return 1;
}

int32_t FXQFileSelector::onUpdDelete(FXObject* sender, FXSelector, void*) {
    const FXQFileBrowserItem* f = getBrowser()->getSelectedItem();
    const bool on = f && f->exists() &&
                    (f->getKind() == FXQFileKind::Regular || f->getKind() == FXQFileKind::Folder);
    EnableSender(sender, this, on);
    return on ? 1 : 0;
}

int32_t FXQFileSelector::onCmdGenerate(FXObject*, FXSelector, void*) {
    FXQFileBrowser* b = getBrowser();
    if (const FXQFileBrowserItem* f = b->getSelectedItem()) {
        if (FXQFileKind::IsLink(f->storedKind())) {
            const FXQFileBrowserItem* target = f->getLinkTarget();
            if (target && target->getKind() > 127) enterLocation(f);
        }
    }
    if (FXQFileBrowserItem* made = makeNewItem(nullptr)) {
        std::unique_ptr<FXQFileBrowserItem> hold(made);
        b->selectItem(made, 0, 0, true);
    }
    return 1;
}

int32_t FXQFileSelector::onUpdGenerate(FXObject* sender, FXSelector, void*) {
    const FXQFileBrowserItem* f = AsFileItem(getBrowser()->getLocation());
    EnableSender(sender, this, f && f->getKind() > 127);
    return 1;
}
