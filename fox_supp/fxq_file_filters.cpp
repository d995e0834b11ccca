// The file browser's services to the file dialogs: name filters with one
// current filter that linked browsers share, file types, the pop-up of file
// commands, the history of paths in the settings file and the write check
// of a save dialog.
#include <unicode/unistr.h>

#include <memory>
#include <set>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_command_pictures.h"
#include "fox_supp/fxq_file_icons.h"
#include "processor/errors_runtime.h"
#include "toolkit/fx_files.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_settings.h"

namespace {

namespace K = FXQFileKind;
namespace Err = Processor::Err;

// Travels as the data pointer of NotifyUpdate: a number in pointer form, not an address, so a
// receiver must not dereference it.
constexpr uint32_t kFiltersChanged = 0x10;

FXString Upper(const FXString& s) {
    FXString u(s);
    u.upperCase();
    return u;
}

FXString Lower(const FXString& s) {
    icu::UnicodeString u(s.str());
    u.toLower();
    return FXString(u);
}

// Replaces the first {0} alone and does not search the value, so a path that itself contains {0}
// comes out unchanged. A pattern without {0} is returned as it is.
FXString Fill(const char16_t* pattern, const FXString& value) {
    FXString out;
    const FXString p(pattern);
    const int32_t at = p.find(FXString(u"{0}"));
    if (at < 0) return p;
    out = p.left(at);
    out += value;
    out += p.mid(at + 3, p.length() - at - 3);
    return out;
}

// The file commands of the pop-up, in their order.
struct PopupCommand {
    // Used twice by fillPopup: as the question to the processor's acceptsCommand and as the
    // message the menu entry sends to it.
    uint32_t id;
    // Label, accelerator and help text, parted by tabs; two tabs in a row mean that there is no
    // accelerator.
    const char16_t* text;
    uint32_t picture;
};
namespace P = FXQFileCommandPictures;
const PopupCommand kPopupCommands[] = {
    {68, u"Create new folder\t\tCreate new folder in the selected location", P::NewFolder},
    {69, u"Delete file\t\tDelete the selected file", P::DeleteFile},
    {72, u"Delete\t\tDelete selected file or folder", P::Delete},
    {73, u"Edit\t\tEdit specified file", P::Edit},
    {74, u"Rename\t\tRename specified file or folder", P::Rename},
    {75, u"Create new text file\t\tCreate new text document in the selected location",
     P::NewTextFile},
    {70, u"&Copy\tCtrl-C", P::Clipboard},
    {71, u"&Paste\tCtrl-V", P::Clipboard},
};

}  // namespace

// --- filters ---

FXQFileFilter FXQFileFilter::fromLine(const FXString& line) {
    // Example: "Text (*.txt;*.log)" gives the patterns *.TXT and *.LOG and the extension txt. A
    // line without an opening bracket keeps its text but gets no patterns.
    FXQFileFilter f;
    f.line = line;
    const int32_t open = line.find(u'(');
    if (open < 0) return f;
    int32_t close = line.find(u')', open + 1);
    // Without a closing bracket the rest of the line counts as the pattern list.
    if (close < 0) close = line.length();
    const FXString inside = line.mid(open + 1, close - open - 1);
    int32_t start = 0;
    while (start <= inside.length()) {
        int32_t end = inside.find(u';', start);
        if (end < 0) end = inside.length();
        // Empty parts are skipped, so "*.c;;*.h" gives two patterns.
        if (end > start) f.patterns.push_back(inside.mid(start, end - start));
        start = end + 1;
    }
    // The first pattern with a dot supplies the extension, the part behind its last dot: *.tar.gz
    // gives gz. This runs before the upper-casing below, so the extension keeps the case it was
    // written in.
    for (const FXString& p : f.patterns) {
        const int32_t dot = p.rfind(u'.');
        if (dot >= 0) {
            f.extension = p.mid(dot + 1, p.length() - dot - 1);
            break;
        }
    }
    // matchFilter upper-cases the name as well, which makes the comparison ignore case.
    for (FXString& p : f.patterns) p.upperCase();
    return f;
}

// Appends one filter for each line that is not empty; to replace the list, call clearFilters
// first. The current index stays as it is while it still fits.
bool FXQFileBrowser::setFilters(const FXString& text) {
    int32_t start = 0;
    while (start < text.length()) {
        int32_t end = text.find(u'\n', start);
        if (end < 0) end = text.length();
        if (end > start) filters_.push_back(FXQFileFilter::fromLine(text.mid(start, end - start)));
        start = end + 1;
    }
    // An index left over from a longer list would read past the filters.
    if (currentFilter_ >= filters_.size()) currentFilter_ = 0;
    notifyViews(NotifyUpdate, reinterpret_cast<void*>(uintptr_t(kFiltersChanged)));
    return true;
}

void FXQFileBrowser::clearFilters() {
    currentFilter_ = 0;
    // The index is reset in any case, but views hear of it only when filters were really removed.
    if (filters_.empty()) return;
    filters_.clear();
    notifyViews(NotifyUpdate, reinterpret_cast<void*>(uintptr_t(kFiltersChanged)));
}

const FXQFileFilter* FXQFileBrowser::getCurrentFilter() const {
    // Points into the filter list, so the result must not be kept across clearFilters or
    // setFilters.
    return currentFilter_ < filters_.size() ? &filters_[currentFilter_] : nullptr;
}

bool FXQFileBrowser::setCurrentFilter(uint32_t index) {
    if (index == currentFilter_ || index >= filters_.size()) return false;
    // Set before the linked browsers are told: one that is linked back calls here with the same
    // index, gets false at once, and the round ends.
    currentFilter_ = index;
    // A copy of the set, so that a listener may change the views while the loop runs. A linked
    // browser whose list is too short for the index refuses it and keeps its own filter.
    const std::set<FXObject*> listeners = views();
    for (FXObject* listener : listeners)
        if (auto* linked = dynamic_cast<FXQFileBrowser*>(listener); linked && linked != this)
            linked->setCurrentFilter(index);
    notifyViews(NotifyUpdate, reinterpret_cast<void*>(uintptr_t(kFiltersChanged)));
    return true;
}

bool FXQFileBrowser::matchFilter(const FXString& name) const {
    if (filters_.empty()) return true;
    const FXQFileFilter* f = getCurrentFilter();
    if (!f) return true;
    const FXString upper = Upper(name);
    // One matching pattern is enough; a current filter without patterns matches no name.
    // FILEMATCH_NOESCAPE makes a backslash an ordinary character.
    for (const FXString& p : f->patterns)
        if (fxmatchfile(p, upper, FILEMATCH_FILE_NAME | FILEMATCH_NOESCAPE)) return true;
    return false;
}

bool FXQFileBrowser::passesFilter(FXQBrowser::iterator* it) {
    const FXQFileBrowserItem* f = it ? AsFileItem(it->currentItem()) : nullptr;
    if (!f) return true;
    const int32_t kind = f->getKind();
    if (!isKindShown(kind)) return false;
    // Names are tested for regular files alone, so folders stay open to browsing whatever the
    // filter says.
    if (kind != K::Regular) return true;
    return filters_.empty() || matchFilter(f->getName());
}

bool FXQFileBrowser::isCheckable(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!f) return FXQBrowser::isCheckable(item);
    // The stored kind is preferred because it still tells a link from its target; an item not read
    // yet is read through getKind.
    const int32_t stored = f->storedKind() == K::Unread ? f->getKind() : f->storedKind();
    if (!isKindShown(stored)) return false;
    // A link is judged twice: its own kind must be shown, and if getKind on a copy answers
    // Regular, regular files must be shown too and the name must pass the filter.
    if (K::IsLink(stored)) {
        std::unique_ptr<FXQFileBrowserItem> copy(static_cast<FXQFileBrowserItem*>(f->clone()));
        const int32_t target = copy->getKind();
        if (target != K::Regular) return true;
        if (!isKindShown(K::Regular)) return false;
        return filters_.empty() || matchFilter(copy->getName());
    }
    if (stored == K::Regular) return filters_.empty() || matchFilter(f->getName());
    return true;
}

// --- file types ---

void FXQFileBrowser::addFileType(const FXQFileType& type) {
    // In front, because findFileType takes the first match: a type added later wins over an
    // earlier one with an overlapping pattern.
    types_.push_front(type);
}

void FXQFileBrowser::removeFileType(const FXString& pattern) {
    types_.remove_if([&](const FXQFileType& t) { return t.pattern == pattern; });
}

const FXQFileType* FXQFileBrowser::findFileType(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!f) return nullptr;
    const int32_t kind = f->getKind();
    // Turns the kind into one bit to test against a type's kinds: 0 is a file, 128 a folder,
    // anything above 128 a drive or network container. Other kinds, such as devices, leave 0 and
    // have no type.
    uint32_t need = 0;
    if (kind == K::Regular)
        need = FXQFileType::Files;
    else if (kind == K::Folder)
        need = FXQFileType::Folders;
    else if (kind > K::Folder)
        need = FXQFileType::Containers;
    if (!need) return nullptr;
    // The name is lowered but the pattern is used as given, so patterns must be registered in
    // lower case: *.TXT would not match a.txt.
    const FXString name = Lower(f->getName());
    for (const FXQFileType& t : types_)
        if ((t.kinds & need) && fxmatchfile(t.pattern, name, FILEMATCH_NOESCAPE)) return &t;
    return nullptr;
}

// --- pop-up ---

int32_t FXQFileBrowser::fillPopup(FXWindow* window, void* data) {
    FXQBrowserProcessor* processor = getProcessor();
    if (!window || !processor) return 0;
    for (const PopupCommand& c : kPopupCommands) {
        // Commands the processor does not accept are left out rather than greyed; the result is 1
        // even if none was added.
        if (!processor->acceptsCommand(c.id)) continue;
        auto* command = new FXMenuCommand(
            window, FXString(c.text), FXQFileIcons::command(c.picture), processor, c.id, 0x4000000);
        command->setUserData(data);
        // Creating a window creates the children it has at that time, so an entry added afterwards
        // must be created here.
        if (window->isCreated()) command->create();
    }
    return 1;
}

// --- history ---

void FXQFileBrowser::addHistoryPath(const FXString& path) {
    // Removing first moves a known path to the front instead of listing it twice; the newest path
    // stands first.
    history_.remove(path);
    history_.push_front(path);
}

void FXQFileBrowser::addCurrentToHistory() {
    if (const FXQFileBrowserItem* f = getSelectedItem()) addHistoryPath(f->getFullName());
}

void FXQFileBrowser::loadHistory() {
    if (historySection_.empty() || !app_) return;
    FXSettings* settings = app_->getRegistry();
    if (!settings) return;
    // Keys count up from 0 and the first gap ends the list.
    for (int32_t i = 0;; ++i) {
        const FXString key = FXString::fromInt(i);
        if (!settings->existingEntry(historySection_, key)) break;
        const FXString value = settings->readStringEntry(historySection_, key, FXString());
        // A path already known moves behind the others: with B, A in memory and B, C in the file,
        // the result is A, B, C.
        history_.remove(value);
        history_.push_back(value);
    }
}

void FXQFileBrowser::saveHistory() {
    if (historySection_.empty() || !app_) return;
    FXSettings* settings = app_->getRegistry();
    if (!settings) return;
    // Old keys must go first: after a longer list they would follow the new ones without a gap,
    // and loadHistory would read them again.
    settings->deleteSection(historySection_);
    int32_t i = 0;
    for (const FXString& path : history_) {
        // Limits the file to keys 0 to 19; the list in memory keeps its length.
        if (i == 20) break;
        settings->writeStringEntry(historySection_, FXString::fromInt(i++), path);
    }
}

// --- the write check ---

uint32_t FXQFileBrowser::showMessage(const FXQMessageBoxParams& params) {
    return FXQMessageBox::run(params);
}

// Tells whether a save to the selected item may go on. The checks run from cheap to costly: a
// name, a writable view of the folder, an entry already there, and last a trial creation. Options
// can ask before overwriting or leave out the trial.
bool FXQFileBrowser::checkWritable(FXWindow* owner, uint32_t options) {
    const FXQFileBrowserItem* current = getSelectedItem();
    if (!current) return false;
    if (!owner && app_) owner = app_->getMainWindow();
    FXQMessageBoxParams box;
    box.owner = owner;
    box.style = FXQBoxStyle::Error;
    // For the message boxes alone, as it is prepared for markup; file operations use the stored
    // name.
    const FXString path = plainInMarkup(current->getFullName());
    const char16_t* const kInvalid =
        u"The file name, location or format \"{0}\" is not valid.\nPlease type the file name or "
        u"location in the correct format.";
    if (current->getName().empty()) {
        box.text = Fill(kInvalid, path);
        showMessage(box);
        return false;
    }
    // Works on a copy, so that the reload below leaves the selected item alone.
    std::unique_ptr<FXQFileBrowserItem> item(static_cast<FXQFileBrowserItem*>(current->clone()));
    i_dir* directory = item->getContainer() ? item->getContainer() : item->getDirectory();
    std::unique_ptr<rio_dir> view(directory ? directory->OpenWritable() : nullptr);
    if (!view) {
        if (directory) directory->ResetError();
        FXQFileBrowserItem folder(directory);
        box.text = Fill(
            u"You cannot create files in the folder \"{0}\". Please choose another "
            u"location.",
            plainInMarkup(getDisplayText(&folder)));
        showMessage(box);
        return false;
    }
    // Drops what was read earlier, so that exists answers for the entry as it is now.
    item->reload();
    if (item->exists()) {
        // Another kind of entry under this name, such as a folder, is refused without a box.
        if (item->getKind() != K::Regular) return false;
        if (!(options & AskOverwrite)) return true;
        box.style = FXQBoxStyle::Confirmation;
        box.text = FXString(u"File already exists.\nDo you want to overwrite it?");
        return showMessage(box) == FXQBoxButton::Yes;
    }
    if (options & SkipCreateTest) return true;
    // On removable and optical drives the trial is left out and the answer is yes, so the save
    // itself must still handle a failure.
    const int32_t drive = int32_t(directory->GetDirectoryType());
    if (drive == K::Floppy || drive == K::Removable || drive == K::CdRom || drive == K::Recorder)
        return true;
    const FXString name = item->storedName();
    beforeCreateTest(view.get(), name);
    // Creates the file only if the name is still free; one that appeared since the check above is
    // reported as AlreadyExists and keeps its content.
    std::unique_ptr<rio_file> probe(view->CreateNewFile(name.text(), nullptr));
    if (probe) {
        // Closed before the removal, since an open file cannot be deleted on every system.
        probe.reset();
        // Only the file this check created goes again.
        view->RemoveFile(name.text());
        view->ResetError();
        return true;
    }
    // Read before ResetError, which would wipe the code that the branches below depend on.
    const uint32_t code = view->ErrorCode();
    view->ResetError();
    if (code == Err::NotSupported) return true;  // no safe test on this kind
    if (code == Err::AlreadyExists) {
        // Made meanwhile by someone else: kept, and treated as a file that
        // was there.
        if (!(options & AskOverwrite)) return true;
        box.style = FXQBoxStyle::Confirmation;
        box.text = FXString(u"File already exists.\nDo you want to overwrite it?");
        return showMessage(box) == FXQBoxButton::Yes;
    }
    if (code == Err::ReadOnly)
        box.text = Fill(
            u"File \"{0}\" cannot be created because the logical drive is read-only. "
            u"Please choose another drive.",
            path);
    else if (code == Err::AccessDenied)
        box.text = Fill(
            u"You do not have enough privileges to create the file \"{0}\". Please "
            u"choose another location.",
            path);
    else
        box.text = Fill(kInvalid, path);
    showMessage(box);
    return false;
}
