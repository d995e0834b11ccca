/*
 * Finds free names, creates folders and deletes entries for the file selector, and brings the
 * browser in line after each change on disk. The browser supplies the place to work in: its
 * location for new names and folders, its current item for deletion. Changes go through a writable
 * reopening of the directory concerned, and deletion then works down recursively. Failures come
 * back as a message number, false or null, so what to show is left to the caller.
 */
#include "fox_supp/fxq_file_selector_ops.h"

#include <string>
#include <vector>

namespace FXQFileSelectorOps {

namespace {

// Folds the two ways an open can fail, a null result and a directory in the failed state, into
// null, so that callers need only one test. The caller owns the result.
std::unique_ptr<rio_dir> WritableOf(i_dir* d) {
    if (!d) return nullptr;
    std::unique_ptr<rio_dir> w(d->OpenWritable());
    if (w && w->Failed()) w.reset();
    return w;
}

}  // namespace

// Only the two exact dot names are special: ".." is refused but "..a" passes. Both kinds of slash
// are refused, so "a/b" and "a\b" fail alike.
bool isPlainName(const FXString& name) {
    const std::u16string s(name.text() ? name.text() : u"");
    if (s.empty() || s == u"." || s == u"..") return false;
    for (char16_t c : s)
        if (c == u'/' || c == u'\\' || c == 0) return false;
    return true;
}

std::unique_ptr<FXQFileBrowserItem> makeNewItem(FXQFileBrowser* browser, const FXString& base,
                                                const FXString& suffix) {
    if (!browser) return nullptr;
    const FXQBrowserItem* location = browser->getLocation();
    const FXQFileBrowserItem* f = AsFileItem(location);
    if (!f) return nullptr;
    const int32_t kind = f->getKind();
    if (kind >= FXQFileKind::Computer && kind <= FXQFileKind::NetComputer) return nullptr;
    // A location without children gets base+suffix at once, with no test whether the name exists.
    if (!browser->hasChildren(location)) {
        FXString name = base;
        name += suffix;
        return std::unique_ptr<FXQFileBrowserItem>(browser->makeFileItem(location, name, false));
    }
    if (!f->getDirectory()) return nullptr;
    // With base "New" and suffix ".txt" the tries run New.txt, New(1).txt and so on up to
    // New(9999).txt.
    for (uint32_t n = 0; n < kMaxNameTries; ++n) {
        FXString name = base;
        if (n) {
            const std::string counter = "(" + std::to_string(n) + ")";
            name += FXString(std::u16string(counter.begin(), counter.end()).c_str());
        }
        name += suffix;
        std::unique_ptr<FXQFileBrowserItem> item(browser->makeFileItem(location, name, false));
        if (!item) return nullptr;
        if (!item->exists()) return item;
    }
    return nullptr;
}

uint32_t createFolder(FXQFileBrowser* browser, const FXString& name) {
    const FXQFileBrowserItem* f = browser ? AsFileItem(browser->getLocation()) : nullptr;
    std::unique_ptr<rio_dir> dir = WritableOf(f ? f->getDirectory() : nullptr);
    if (!dir) return MsgCannotCreateHere;
    if (!isPlainName(name)) return MsgCreateFailed;
    dir->MakeDirectory(name.text(), nullptr);
    if (dir->Failed()) return MsgCreateFailed;
    // Opening the new folder is part of the test: the browser moves into it only once it has
    // really been opened.
    std::unique_ptr<i_dir> made(dir->OpenDirectory(name.text()));
    if (!made || made->Failed()) return MsgCreateFailed;
    browser->openDirectory(made.get(), false);
    browser->selectItem(browser->getLocation(), 0, 0, true);
    browser->requestUpdate(0x11);
    return 0;
}

bool removeEntry(rio_dir* directory, const char16_t* name) {
    if (!directory || !name) return false;
    uint32_t type = FileType::Unknown;
    {
        std::unique_ptr<i_dir::iterator> entry(directory->FindEntry(name));
        if (!entry || entry->Failed()) return false;
        type = entry->GetType();
    }
    // Only a real folder is entered; a link to one is an entry of its own.
    if (type < FileType::Directory || type == FileType::Unknown) {
        directory->RemoveFile(name);
        return directory->Succeeded();
    }
    {
        std::unique_ptr<rio_dir> sub(directory->OpenDirectory(name));
        if (!sub || sub->Failed()) return false;
        // The names are collected before anything is removed, so the listing is not changed while
        // it is being walked.
        std::vector<std::u16string> names;
        {
            std::unique_ptr<i_dir::iterator> it(sub->Iterate());
            for (; it && it->Succeeded(); it->Next()) {
                const char16_t* n = it->GetName();
                if (!n) continue;
                const std::u16string s(n);
                if (s != u"." && s != u"..") names.push_back(s);
            }
        }
        for (const std::u16string& n : names)
            if (!removeEntry(sub.get(), n.c_str())) return false;
    }
    // The block above has ended, so sub is closed before its folder is removed. A failure below
    // returns earlier, and what was removed until then stays removed.
    directory->RemoveDirectory(name);
    return directory->Succeeded();
}

uint32_t deleteCurrent(FXQFileBrowser* browser) {
    const FXQFileBrowserItem* item = browser ? AsFileItem(browser->getCurrentItem()) : nullptr;
    if (!item) return MsgCannotDeleteFileHere;
    // Only chooses between the file and folder messages; a link counts as a file even when it
    // leads to a folder.
    const bool isFile = FXQFileKind::IsLink(item->storedKind()) || item->isRegularFile();
    std::unique_ptr<rio_dir> dir = WritableOf(item->getContainer());
    if (!dir) return isFile ? MsgCannotDeleteFileHere : MsgCannotDeleteFolderHere;
    const FXString name = item->getName();
    if (!isPlainName(name) || !removeEntry(dir.get(), name.text()))
        return isFile ? MsgDeleteFileFailed : MsgDeleteFolderFailed;
    // The browser's own item is const here, so a copy is reloaded after the removal and handed
    // over as the new state.
    std::unique_ptr<FXQFileBrowserItem> gone(static_cast<FXQFileBrowserItem*>(item->clone()));
    gone->reload();
    browser->refreshCurrentItem(gone.get(), true);
    browser->requestUpdate(0x11);
    return 0;
}

}  // namespace FXQFileSelectorOps
