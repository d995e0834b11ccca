/*
 * Represents one directory entry as a browser item. An item keeps its own reopened directories:
 * container_ is the folder the entry sits in, own_ the contents of an entry that is itself a
 * container. Items built from an entry, an identifier or a directory are read at once, while one
 * built from a name waits until a query calls readEntry, and takeEntry turns what was found into
 * kind, identifier and flags. Name, path and directory queries go through getLinkTarget, so a link
 * answers for its target. Results are cached inside const methods, so even a getter may search a
 * directory and change the item.
 */
#include "fox_supp/fxq_file_browser_item.h"

#include <unicode/unistr.h>

#include <string>

#include "file/mount/volume/share_access.h"
#include "processor/errors_runtime.h"

FXIMPLEMENT_ABSTRACT(FXQFileBrowserItem, FXQBrowserItem, nullptr, 0)

namespace {

namespace Err = Processor::Err;

i_dir* Duplicate(i_dir* directory) {
    return ReopenDirectory(directory);
}

FXString Upper(const FXString& s) {
    FXString u(s);
    u.upperCase();
    return u;
}

// Deletes the held entry on every return path; copying is disabled because two holders would
// delete it twice. Entries passed in by a caller are not wrapped and stay the caller's.
struct EntryHolder {
    i_dir::iterator* it;
    explicit EntryHolder(i_dir::iterator* e) : it(e) {}
    EntryHolder(const EntryHolder&) = delete;
    EntryHolder& operator=(const EntryHolder&) = delete;
    ~EntryHolder() { delete it; }
};

}  // namespace

// Scopes must end in reverse order of their start: a nested one saves the null handler set by the
// outer one and puts that back, and only the outermost restores the real handler.
FXQNoLogonPrompt::FXQNoLogonPrompt(bool active) : active_(active) {
    if (active_) previous_ = reinterpret_cast<void*>(SetShareAccessHandler(nullptr, false));
}

FXQNoLogonPrompt::~FXQNoLogonPrompt() {
    if (active_) SetShareAccessHandler(reinterpret_cast<ShareAccessHandler>(previous_), false);
}

FXQFileBrowserItem::FXQFileBrowserItem(i_dir* directory) {
    // Preset so that an item whose own entry cannot be obtained still counts as a folder; with a
    // kind other than Unread, getKind does not start a lookup.
    kind_ = FXQFileKind::Folder;
    own_.reset(Duplicate(directory));
    if (!directory) return;
    container_.reset(directory->OpenDirectory(u".."));
    // Having no parent is no failure of the item, so the error is cleared from the caller's
    // directory, where a later ErrorCode check would otherwise find it.
    if (!container_) directory->ResetError();
    EntryHolder self(directory->GetOwnEntry());
    if (!self.it) {
        directory->ResetError();
        return;
    }
    kind_ = int32_t(self.it->GetType());
    if (const char16_t* n = self.it->GetName()) name_ = FXString(n);
    id_.reset(self.it->GetIdentifier());
    if (self.it->IsHidden()) flags_ |= Hidden;
    flags_ |= Read;
}

FXQFileBrowserItem::FXQFileBrowserItem(i_dir* container, const file_identifier* id) {
    container_.reset(Duplicate(container));
    if (id) id_.reset(id->Clone());
    // Without both a container and an identifier the item stays unread and nameless.
    if (!container_ || !id_) return;
    FXQNoLogonPrompt quiet;
    EntryHolder entry(container_->FindEntryById(id_.get()));
    if (!entry.it) {
        container_->ResetError();
        return;
    }
    if (const char16_t* n = entry.it->GetName()) name_ = FXString(n);
    takeEntry(entry.it, true);
}

FXQFileBrowserItem::FXQFileBrowserItem(i_dir* container, const FXString& name, bool needNotExist)
    : name_(name) {
    container_.reset(Duplicate(container));
    // Failed set in advance turns off the lazy lookup: getKind stays Unread and exists answers
    // false without searching, until reload clears the flag.
    flags_ = needNotExist ? uint32_t(Failed) : 0u;
    // Takes over an error already pending on the caller's container, which is why other methods
    // here reset errors they have dealt with.
    if (container && container->ErrorCode() == Err::NotFound) flags_ |= Failed | NotFound;
}

FXQFileBrowserItem::FXQFileBrowserItem(i_dir* container, i_dir::iterator* entry) {
    container_.reset(Duplicate(container));
    if (!entry) return;
    if (const char16_t* n = entry->GetName()) name_ = FXString(n);
    const char16_t* shown = entry->GetSecondaryName();
    // A secondary name that is missing, or is the same pointer as the name, means there is no
    // separate display text.
    listedDisplay_ = shown == entry->GetName() || !shown ? name_ : FXString(shown);
    takeEntry(entry, true);
}

// Directories are reopened and the identifier, link target and texts are copied deeply, so neither
// item depends on the other's lifetime. The flags come along, so a link already found broken is
// not resolved again by the copy.
FXQFileBrowserItem::FXQFileBrowserItem(const FXQFileBrowserItem& other)
    : FXQBrowserItem(other),
      kind_(other.kind_),
      container_(Duplicate(other.container_.get())),
      own_(Duplicate(other.own_.get())),
      name_(other.name_),
      flags_(other.flags_),
      spare_(other.spare_),
      id_(other.id_ ? other.id_->Clone() : nullptr),
      target_(other.target_ ? new FXQFileBrowserItem(*other.target_) : nullptr),
      texts_(other.texts_ ? new Texts(*other.texts_) : nullptr),
      listedDisplay_(other.listedDisplay_) {}

FXQFileBrowserItem::~FXQFileBrowserItem() = default;

// Kind, identifier and flags from an entry; a container that is not a link
// opens its own directory, and one that cannot be opened counts as a file.
void FXQFileBrowserItem::takeEntry(i_dir::iterator* entry, bool openOwn) const {
    kind_ = int32_t(entry->GetType());
    id_.reset(entry->GetIdentifier());
    if (FXQFileKind::IsContainer(kind_) && openOwn && container_) {
        own_.reset(container_->OpenDirectoryAt(entry));
        if (!own_) {
            container_->ResetError();
            kind_ = FXQFileKind::Regular;
        }
    }
    // Flags of an earlier attempt go first, so a successful read also ends a Failed or NotFound
    // state; the link and entry-count flags are kept.
    flags_ &= ~(Hidden | Read | Failed | NotFound);
    if (entry->IsHidden()) flags_ |= Hidden;
    flags_ |= Read;
}

// Looks the entry up in the container, by identifier if there is one and else by name; an item
// without a container asks its own directory. A missing entry sets only NotFound, so later queries
// search again, whereas another error sets Failed and stops them until reload.
bool FXQFileBrowserItem::readEntry() const {
    FXQNoLogonPrompt quiet;
    i_dir* asked = nullptr;
    i_dir::iterator* entry = nullptr;
    if (container_) {
        asked = container_.get();
        entry = id_ ? asked->FindEntryById(id_.get()) : asked->FindEntry(name_.text());
    } else if (own_) {
        asked = own_.get();
        entry = asked->GetOwnEntry();
    } else {
        return false;
    }
    EntryHolder hold(entry);
    // The code has to be saved before the reset, and the reset done before takeEntry, which uses
    // the same directory again.
    const uint32_t code = asked->ErrorCode();
    asked->ResetError();
    if (entry) {
        // Without a container there is nothing to reopen own_ from, so the existing one is kept.
        takeEntry(entry, container_ != nullptr);
        return true;
    }
    flags_ |= code == Err::NotFound ? NotFound : Failed;
    return false;
}

int32_t FXQFileBrowserItem::getKind() const {
    if (kind_ == FXQFileKind::Unread && !(flags_ & Failed)) readEntry();
    if (FXQFileKind::IsLink(kind_)) {
        // Only one level is followed: a link to a link yields the link kind, and a broken link
        // counts as a regular file.
        const FXQFileBrowserItem* t = getLinkTarget();
        return t ? t->kind_ : FXQFileKind::Regular;
    }
    return kind_;
}

bool FXQFileBrowserItem::exists() const {
    if (FXQFileKind::IsLink(kind_) && !getLinkTarget()) return false;
    if (flags_ & Read) return true;
    if (!(flags_ & Failed)) readEntry();
    return (flags_ & Read) != 0;
}

const file_identifier* FXQFileBrowserItem::getIdentifier() const {
    if (!id_ && !(flags_ & Failed) && !(flags_ & Read)) readEntry();
    return id_.get();
}

// The directory is borrowed from the item or its link target. A file, or a container without own_,
// gives the folder it sits in; a broken link gives null.
i_dir* FXQFileBrowserItem::getDirectory() const {
    const FXQFileBrowserItem* t = getLinkTarget();
    if (!t) return nullptr;
    if (FXQFileKind::IsContainer(t->kind_) && t->own_) return t->own_.get();
    return t->container_.get();
}

i_dir* FXQFileBrowserItem::getContainer() const {
    const FXQFileBrowserItem* t = getLinkTarget();
    return t ? t->container_.get() : nullptr;
}

// Returns the item itself unless it is a link. The target is owned by this item, and null means
// the link could not be resolved.
const FXQFileBrowserItem* FXQFileBrowserItem::getLinkTarget() const {
    if (kind_ == FXQFileKind::Unread && !(flags_ & Failed)) readEntry();
    if (!FXQFileKind::IsLink(kind_)) return this;
    if (flags_ & LinkResolved) return target_.get();
    target_.reset();
    // Set before the attempt, so a failure is remembered too and later calls return null without
    // searching again.
    flags_ |= LinkResolved;
    if (!container_) return nullptr;
    // The link's own text, one level: the target's entry as it is (a link
    // to a link stays a link).
    EntryHolder link(id_ ? container_->FindEntryById(id_.get())
                         : container_->FindEntry(name_.text()));
    const char16_t* text = link.it ? link.it->GetLinkTarget() : nullptr;
    if (!text || !*text) {
        container_->ResetError();
        return nullptr;
    }
    // Trailing slashes are dropped, so "docs//" becomes "docs", but a lone "/" is kept as the
    // root.
    std::u16string path(text);
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    const char16_t* rest = path.c_str();
    std::unique_ptr<i_dir> where(container_->OpenPathDirectory(&rest));
    if (!where) {
        container_->ResetError();
        return nullptr;
    }
    // An empty rest means the path named the opened directory itself, which is then looked up as
    // ".".
    EntryHolder entry(where->FindEntry(*rest ? rest : u"."));
    if (!entry.it) return nullptr;
    auto* made = new FXQFileBrowserItem(where.get(), entry.it);
    if (!*rest || std::u16string(rest) == u".") made->name_ = FXString(u".");
    // Needed because isSameEntry treats items with different owners as different.
    made->setOwner(getOwner());
    target_.reset(made);
    return target_.get();
}

// Discards the cached target and its resolved mark, so the next query resolves the link anew; a
// second call changes nothing.
void FXQFileBrowserItem::setLinkOption() {
    if (flags_ & LinkOption) return;
    target_.reset();
    flags_ = (flags_ & ~LinkResolved) | LinkOption;
}

// NotFound is sticky here: once the directory is gone, further calls return null at once until
// setNotFound(false), reload or a successful read clears it.
i_dir::iterator* FXQFileBrowserItem::openIterator() const {
    if (!own_ || (flags_ & NotFound)) return nullptr;
    i_dir::iterator* it = own_->Iterate();
    if (!it) {
        if (own_->ErrorCode() == Err::NotFound) flags_ |= NotFound;
        own_->ResetError();
    }
    return it;
}

// Does not read an unread item but returns the stored name; a link gives its target's name, and a
// broken one an empty string.
FXString FXQFileBrowserItem::getName() const {
    const FXQFileBrowserItem* t = FXQFileKind::IsLink(kind_) ? getLinkTarget() : this;
    return t ? t->name_ : FXString();
}

FXString FXQFileBrowserItem::getFullName() const {
    const FXQFileBrowserItem* t = getLinkTarget();
    if (!t) return FXString();
    if (FXQFileKind::IsContainer(t->kind_) && t->own_) {
        const char16_t* p = t->own_->GetNativePath();
        return p ? FXString(p) : FXString();
    }
    if (!t->container_) return t->name_;
    const char16_t* p = t->container_->GetNativePath();
    FXString full = p ? FXString(p) : FXString();
    // The name is appended without a separator, so the native path must end in one: "/a/" and
    // "b.txt" give "/a/b.txt".
    full += t->name_;
    return full;
}

i_dir* FXQFileBrowserItem::relationDirectory() const {
    if (FXQFileKind::IsContainer(kind_) && own_) return own_.get();
    return container_.get();
}

// Answers 0 for unrelated, 1 for the same entry and 2 for an entry inside this one.
int32_t FXQFileBrowserItem::getRelation(const FXQBrowserItem* otherItem) const {
    const FXQFileBrowserItem* other = AsFileItem(otherItem);
    if (!other) return 0;
    if (!own_) return other->own_ ? 0 : (isSameEntry(other) ? 1 : 0);
    i_dir* theirs = other->relationDirectory();
    if (!theirs) return 0;
    switch (own_->CompareDirectory(theirs)) {
        case 0:
            // Equal directories mean the same folder only if the other item is a container with
            // its own directory. For this folder /a and the file /a/x, both sides compare as /a,
            // and the answer is 2.
            return FXQFileKind::IsContainer(other->kind_) && other->own_ ? 1 : 2;
        case 1:
            return 2;
        default:
            return 0;
    }
}

bool FXQFileBrowserItem::isSameItem(const FXQBrowserItem* other) const {
    const FXQFileBrowserItem* o = AsFileItem(other);
    return o && isSameEntry(o);
}

// Compares owners, then own directories, then identifiers within the same container. Names,
// ignoring case, decide only if neither item has a container or an identifier is missing. Asking
// for identifiers may read either item.
bool FXQFileBrowserItem::isSameEntry(const FXQFileBrowserItem* other) const {
    if (!other || other->getOwner() != getOwner()) return false;
    if (own_ && other->own_ && own_->CompareDirectory(other->own_.get()) == 0) return true;
    if (!container_ && !other->container_) return Upper(name_) == Upper(other->name_);
    if (container_ && other->container_ &&
        container_->CompareDirectory(other->container_.get()) == 0) {
        const file_identifier* a = getIdentifier();
        const file_identifier* b = other->getIdentifier();
        if (a && b) return container_->CompareIdentifiers(a, b) == 0;
        return Upper(name_) == Upper(other->name_);
    }
    return false;
}

// Tells whether the character is a path separator in the item's directory.
bool FXQFileBrowserItem::testAttribute(int32_t c) const {
    i_dir* d = getDirectory();
    return d && d->IsSeparator(char16_t(c));
}

// 0 means no entries, 1 that there are some, 2 that it is not known; NoEntries wins if both flags
// are set.
int32_t FXQFileBrowserItem::getAvailability() const {
    if (flags_ & NoEntries) return 0;
    if (FXQFileKind::IsContainer(kind_) && (flags_ & HasEntries)) return 1;
    return 2;
}

void FXQFileBrowserItem::reload() {
    texts_.reset();
    listedDisplay_ = FXString();
    // Dropping the identifier makes the lookup go by name, so a file replaced under the same name
    // is found.
    id_.reset();
    flags_ &= ~(Read | Failed | NotFound);
    readEntry();
}

// A container entry that opens becomes a folder item built from its directory. Otherwise the item
// is built from the entry, and takeEntry marks a container that will not open as a regular file.
// The caller owns the result.
FXQFileBrowserItem* FXQFileBrowserItem::makeChild(i_dir::iterator* entry) const {
    i_dir* dir = getDirectory();
    FXQFileBrowserItem* made = nullptr;
    if (entry && FXQFileKind::IsContainer(int32_t(entry->GetType())) && dir) {
        std::unique_ptr<i_dir> sub(dir->OpenDirectoryAt(entry));
        if (sub) {
            made = makeFolderItem(sub.get());
        } else {
            dir->ResetError();
        }
    }
    if (!made) {
        made = new FXQFileBrowserItem(dir, entry);
        made->setOwner(getOwner());
    }
    return made;
}

FXQFileBrowserItem* FXQFileBrowserItem::makeFolderItem(i_dir* directory) const {
    auto* made = new FXQFileBrowserItem(directory);
    made->setOwner(getOwner());
    return made;
}

// The extension keeps its dot: "a.tar.gz" gives ".gz". A name without a dot gives "." unless
// NoExtension is set, and ".profile" gives an empty string because its only dot comes first.
FXString FXQFileBrowserItem::getExtension() const {
    const FXString name = getName();
    const int32_t dot = name.rfind(u'.');
    if (dot < 0) return (flags_ & NoExtension) ? FXString() : FXString(u".");
    if (dot == 0 || (flags_ & NoExtension)) return FXString();
    return name.mid(dot, name.length() - dot);
}

void FXQFileBrowserItem::setNotFound(bool on) {
    if (on)
        flags_ |= NotFound;
    else
        flags_ &= ~NotFound;
}

int32_t FXQFileBrowserItem::getDriveKind() const {
    i_dir* d = getDirectory();
    return d ? int32_t(d->GetDirectoryType()) : FXQFileKind::UnknownDrive;
}

// A file takes its drive kind from the folder holding it, so files on an optical disc count as
// well.
bool FXQFileBrowserItem::isOptical() const {
    const int32_t k = storedKind(), d = getDriveKind();
    return k == FXQFileKind::CdRom || k == FXQFileKind::Recorder || d == FXQFileKind::CdRom ||
           d == FXQFileKind::Recorder;
}

bool FXQFileBrowserItem::isRemovable() const {
    const int32_t d = getDriveKind();
    return d == FXQFileKind::Floppy || d == FXQFileKind::Removable || d == FXQFileKind::CdRom ||
           d == FXQFileKind::Recorder;
}

// Replaces earlier texts; the returned pointer is valid until the next call, reload or the item's
// end.
FXQFileBrowserItem::Texts* FXQFileBrowserItem::newTexts() const {
    texts_.reset(new Texts);
    return texts_.get();
}

rio_file* FXQFileBrowserItem::createFile() const {
    // This call also reads an unread item, which getName below relies on to recognise a link and
    // give the target's name.
    i_dir* in = getContainer();
    // A regular file, or a name without an entry yet (what a save makes).
    const int32_t kind = getKind();
    if (!in || (kind != FXQFileKind::Regular && kind != FXQFileKind::Unread)) return nullptr;
    std::unique_ptr<rio_dir> view(in->OpenWritable());
    if (!view) return nullptr;
    const FXString name = getName();
    rio_file* file = view->CreateFile(name.text(), false, nullptr);
    // The view is destroyed on return, so its error is passed to the container, where the caller
    // can still read it.
    if (!file) in->SetError(view->Error());
    return file;
}

rio_file* FXQFileBrowserItem::openForUpdate() const {
    i_dir* in = getContainer();
    if (!in || !isRegularFile()) return nullptr;
    std::unique_ptr<rio_dir> view(in->OpenWritable());
    if (!view) return nullptr;
    const FXString name = getName();
    rio_file* file = view->OpenFileReadWrite(name.text(), false);
    if (!file) in->SetError(view->Error());
    return file;
}
