/*
 * Turns command ids into work on the log browser: onCommand runs a command, and onUpdate uses the
 * same helpers to decide whether its button is enabled. Deleting and saving work on clones of the
 * selected file items. The message steps walk the children of the current item's file and hand
 * back a clone of the neighbour, which onCommand selects; where the file's ids rise strictly they
 * start near the current message instead. The browser may be null, so the entry points check it
 * before calling the helpers that assume it is there.
 */
#include "products/imager/logview/fxq_log_processor.h"

#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/resources/xml_file.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/fxq_log_browser_item.h"
#include "products/imager/logview/fxq_log_texts.h"
#include "toolkit/fx_app.h"

FXIMPLEMENT_ABSTRACT(FXQLogProcessor, FXQProcessor, nullptr, 0)

namespace {

const char16_t kManyQuestion[] =
    u"You are about to delete the Qorvane Tessarin log entries. Are you sure?";
const char16_t kFileTypes[] = u"Log Files (*.log)\nAll Files (*)";

std::u16string Units(const FXString& s) {
    return std::u16string(s.text(), size_t(s.length()));
}

// The log files among the selected items, as clones the caller owns.
std::vector<std::unique_ptr<FXQBrowserItem>> SelectedFiles(FXQBrowser* browser) {
    std::vector<std::unique_ptr<FXQBrowserItem>> out;
    // copySet hands over its items, so each is held at once: those that are not files are freed at
    // the end of their turn.
    for (FXQBrowserItem* item : browser->copySet(FXQBrowser::SetSelected)) {
        std::unique_ptr<FXQBrowserItem> held(item);
        const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(item);
        if (log && log->getType() == FXQLogBrowserItem::TypeFile) out.push_back(std::move(held));
    }
    return out;
}

}  // namespace

FXQLogProcessor::FXQLogProcessor(FXQLogBrowser* browser, FXObject* target, uint32_t message)
    : FXQProcessor(browser ? static_cast<FXApp*>(browser->getApplication()) : nullptr, target,
                   message),
      browser_(browser) {}

// The cast holds because the constructor, which takes an FXQLogBrowser, is what fills browser_.
// The result can be null, so callers check it.
FXQLogBrowser* FXQLogProcessor::browser() const {
    return static_cast<FXQLogBrowser*>(browser_.get());
}

bool FXQLogProcessor::contains(uint32_t id) const {
    if (id == CmdDelete || id == CmdDeleteAll || id == CmdMore || id == CmdLess) return true;
    return FXQProcessor::contains(id);
}

bool FXQLogProcessor::askYes(const FXString& text) {
    FXApp* app = getApp();
    FXWindow* owner = app ? app->getActiveWindow(true) : nullptr;
    // Only Yes counts as consent; any other answer leaves the files alone.
    const int32_t answer = ShowMessageBox(owner, FXQBoxStyle::Confirmation, FXString(), text,
                                          FXQBoxButton::Yes | FXQBoxButton::No);
    return uint32_t(answer) == FXQBoxButton::Yes;
}

void FXQLogProcessor::deleteSelected() {
    FXQLogBrowser* b = browser();
    if (!b) return;
    // The clones are taken before the question is asked, so the deletion acts on the files that
    // were selected then, whatever happens to the selection while the box is open.
    std::vector<std::unique_ptr<FXQBrowserItem>> files = SelectedFiles(b);
    if (files.empty()) return;
    if (files.size() == 1) {
        // The name is outside text in a mark-up box.
        std::u16string text = u"You are about to delete the log entry \"";
        text += Units(FXQBrowser::plainInMarkup(
            LogFileDisplayName(*static_cast<const FXQLogBrowserFile*>(files[0].get()))));
        text += u"\". Are you sure?";
        if (askYes(FXString(text.c_str()))) deleteItem(files[0].get());
        return;
    }
    if (!askYes(FXString(kManyQuestion))) return;
    for (const auto& item : files) deleteItem(item.get());
}

bool FXQLogProcessor::deleteItem(const FXQBrowserItem* item) {
    FXQLogBrowser* b = browser();
    if (!b || !b->deleteFile(item)) return false;
    // Requested only after a file was really removed, so a refused or failed deletion causes no
    // rescan.
    b->requestUpdate(FXQLogBrowser::UpdFilesDeleted);
    return true;
}

// True says that the walk over the files ran, also when there were none; the results of the single
// deletions do not enter into it. The user's consent is asked for in onCommand, not here.
bool FXQLogProcessor::deleteAll() {
    FXQLogBrowser* b = browser();
    if (!b) return false;
    std::unique_ptr<FXQBrowser::iterator> it(
        b->createChildIterator(b->getRoot(), FXQLogBrowser::kIterateAll));
    if (!it) return false;
    // The cache changes only at the update chore the deletions request.
    for (it->first(); it->hasMore(); it->next()) deleteItem(it->current());
    return true;
}

bool FXQLogProcessor::saveItem(const FXQLogBrowserFile* item, o_file* stream) {
    return item && item->saveTo(stream);
}

void FXQLogProcessor::saveSelected() {
    FXQLogBrowser* b = browser();
    if (!b) return;
    FXApp* app = getApp();
    for (const auto& item : SelectedFiles(b)) {
        const auto* file = static_cast<const FXQLogBrowserFile*>(item.get());
        FXString name;
        file->getFieldText(LogField::FileNameText, name);
        name = FXString((Units(name) + u".log").c_str());
        FXWindow* owner = app ? app->getActiveWindow(true) : nullptr;
        // Each selected file gets its own dialog, and declining one goes on to the next file. name
        // carries the suggestion in and is the path used below.
        if (!askFileName(1, owner, name, FXString(kFileTypes))) continue;
        std::string path;
        name.unicode().toUTF8String(path);
        bool saved = false;
        const size_t slash = path.rfind('/');
        // "/tmp/a.log" splits into folder "/tmp" and leaf "a.log", and "/a.log" into "/" and
        // "a.log". A path without a slash, or ending in one, is not written and ends in the error
        // box. The folder is cut from the UTF-8 form and the leaf from the UTF-16 form; both cuts
        // fall at the same slash, since it is a single unit in either.
        if (slash != std::string::npos && slash + 1 < path.size()) {
            posix_dir folder(slash == 0 ? std::string("/") : path.substr(0, slash));
            std::u16string leaf = Units(name).substr(Units(name).rfind(u'/') + 1);
            file_attributes attributes;
            attributes.mode = 0644;
            std::unique_ptr<ro_file> out(folder.CreateFile(leaf.c_str(), false, &attributes));
            // The stream is asked as well after the write, so a failure it recorded also leads to
            // the error box.
            if (out) saved = saveItem(file, out.get()) && out->Succeeded();
        }
        if (!saved) {
            std::u16string text = u"Failed to save log entry to file \"";
            text += Units(FXQBrowser::plainInMarkup(name));
            text += u"\".";
            ShowMessageBox(app ? app->getActiveWindow(true) : nullptr, FXQBoxStyle::Error,
                           FXString(), FXString(text.c_str()), FXQBoxButton::Ok);
        }
    }
}

// A message gives its file, a file or the root gives itself, and no current item gives the root.
// The result is a clone the caller must free. The browser is not checked here; both message steps
// do so before they call.
FXQBrowserItem* FXQLogProcessor::container() {
    FXQLogBrowser* b = browser();
    const FXQLogBrowserItem* current = FXQLogBrowserItem::cast(b->getCurrentItem());
    if (!current) return b->getRoot()->clone();
    if (current->isMessage() && current->getParent()) return current->getParent()->clone();
    return current->clone();
}

namespace {

// The current item as a message whose number no other message of its file
// has (the file's ids rise strictly): the steps may then start at its own
// place instead of walking the file from its first message, with the same
// answer. Null for any other item.
const FXQLogBrowserMessage* UniqueMessage(const FXQBrowserItem* current) {
    const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(current);
    if (!log || !log->isMessage()) return nullptr;
    const auto* message = static_cast<const FXQLogBrowserMessage*>(log);
    const auto* file = static_cast<const FXQLogBrowserFile*>(message->getParent());
    // idsRise is false for a file that is not loaded or has no document, so such a file takes the
    // full walk.
    if (!file || !file->stub() || !file->stub()->idsRise()) return nullptr;
    return message;
}

}  // namespace

FXQBrowserItem* FXQLogProcessor::findNextMessage() {
    FXQLogBrowser* b = browser();
    if (!b) return nullptr;
    std::unique_ptr<FXQBrowserItem> box(container());
    const FXQBrowserItem* current = b->getCurrentItem();
    std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(box.get(), 1));
    if (!it) return nullptr;
    it->first();
    if (!current || current->isContainer()) {
        // The message view shows the first child already.
        if (!it->hasMore()) return nullptr;
        // Steps past that first child to the second. With a single child the answer is null.
        it->next();
        return it->hasMore() ? it->current()->clone() : nullptr;
    }
    if (const FXQLogBrowserMessage* message = UniqueMessage(current)) {
        const auto* file = static_cast<const FXQLogBrowserFile*>(message->getParent());
        // For ordinal 9000 the file is read from the checkpoint at 8192 instead of from event 0;
        // first stands at 9000 and next moves to the answer, 9001.
        FXQLogBrowserFileIterator near(file, message->getOrdinal());
        near.first();
        // Its place must still hold it; else the walk from the start answers.
        if (near.hasMore() && near.current()->isSameItem(current)) {
            near.next();
            return near.hasMore() ? near.current()->clone() : nullptr;
        }
    }
    for (; it->hasMore(); it->next()) {
        if (!it->current()->isSameItem(current)) continue;
        // The match is the current message itself, so the one after it is the answer; at the last
        // message there is none. It is cloned because the caller takes ownership.
        it->next();
        return it->hasMore() ? it->current()->clone() : nullptr;
    }
    return nullptr;
}

FXQBrowserItem* FXQLogProcessor::findPreviousMessage() {
    FXQLogBrowser* b = browser();
    if (!b) return nullptr;
    const FXQBrowserItem* current = b->getCurrentItem();
    if (!current) return nullptr;
    if (const FXQLogBrowserMessage* message = UniqueMessage(current)) {
        const auto* file = static_cast<const FXQLogBrowserFile*>(message->getParent());
        const uint64_t ordinal = message->getOrdinal();
        // Starts one event early, so the predecessor is met first. For ordinal 9000 the pass
        // begins at 8999, keeps a clone of it, and moves on to 9000 to confirm the place. Ordinal
        // 0 has no predecessor: kept stays empty and the answer is null.
        FXQLogBrowserFileIterator near(file, ordinal == 0 ? 0 : ordinal - 1);
        near.first();
        std::unique_ptr<FXQBrowserItem> kept;
        if (ordinal != 0 && near.hasMore()) {
            kept.reset(near.current()->clone());
            near.next();
        }
        // Its place must still hold it; else the walk from the start answers.
        if (near.hasMore() && near.current()->isSameItem(current)) return kept.release();
    }
    std::unique_ptr<FXQBrowserItem> box(container());
    std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(box.get(), 1));
    if (!it) return nullptr;
    std::unique_ptr<FXQBrowserItem> kept;
    // kept trails one item behind the walk, so at the match it holds the predecessor, or nothing
    // when the match is the first item. If the current item never turns up, kept is dropped and
    // the answer is null.
    for (it->first(); it->hasMore(); it->next()) {
        if (it->current()->isSameItem(current)) return kept.release();
        kept.reset(it->current()->clone());
    }
    return nullptr;
}

int32_t FXQLogProcessor::onCommand(uint32_t id, void* data) {
    FXQLogBrowser* b = browser();
    if (!b) return FXQProcessor::onCommand(id, data);
    switch (id) {
        case CmdDelete:
            deleteSelected();
            return 1;
        case CmdDeleteAll:
            if (askYes(FXString(kManyQuestion))) deleteAll();
            return 1;
        case CmdMore:
            b->nextPage(true);
            return 1;
        case CmdLess:
            b->previousPage(true);
            return 1;
        case CmdNextMessage:
        // The braces give answer its own scope; without them the later case labels would jump past
        // its initialisation, which C++ does not allow.
        case CmdPreviousMessage: {
            std::unique_ptr<FXQBrowserItem> answer(id == CmdNextMessage ? findNextMessage()
                                                                        : findPreviousMessage());
            // At either end of the file there is no answer and the selection stays, but the
            // command still counts as handled.
            if (answer) b->selectItem(answer.get(), 0, 0, true);
            return 1;
        }
        case CmdSave:
            saveSelected();
            return 1;
        default:
            return FXQProcessor::onCommand(id, data);
    }
}

int32_t FXQLogProcessor::onUpdate(uint32_t id, FXObject* sender, void* data) {
    FXQLogBrowser* b = browser();
    if (!b) return FXQProcessor::onUpdate(id, sender, data);
    bool on = false;
    switch (id) {
        case CmdDelete:
        case CmdSave:
            on = !SelectedFiles(b).empty();
            break;
        case CmdDeleteAll: {
            std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(b->getRoot(), 0));
            // Sets the button both ways itself, unlike the other cases, which leave the disabled
            // state to the base class. No iterator or an empty list disables it.
            FXQProcessorOperation::enable(sender, it && it->first());
            return 1;
        }
        case CmdMore:
            on = b->hasNextPage();
            break;
        case CmdLess:
            on = b->hasPreviousPage();
            break;
        case CmdNextMessage:
            // Runs the very search the command would run, so the button is enabled just when a
            // step has a target. In a file whose ids do not rise strictly, this can walk from the
            // first message at every update.
            on = std::unique_ptr<FXQBrowserItem>(findNextMessage()) != nullptr;
            break;
        case CmdPreviousMessage:
            on = std::unique_ptr<FXQBrowserItem>(findPreviousMessage()) != nullptr;
            break;
        default:
            return FXQProcessor::onUpdate(id, sender, data);
    }
    if (on) {
        FXQProcessorOperation::enable(sender, true);
        return 1;
    }
    // Reached when a command of this class cannot run now; the base class then decides the
    // sender's state and the return value.
    return FXQProcessor::onUpdate(id, sender, data);
}
