/*
 * Presents the item tree of a pit as folders, iterators and readable files. An iterator pairs a
 * shared list of item pointers with a position and the path of the listed folder. A PitDir holds
 * an iterator at its own entry, whose path already ends with its name, plus the list of its
 * children. OpenDirectory and its variants answer a folder they cannot find with a DummyDir, which
 * remembers where it was opened from so that ".." leads back. The tree owns the items, so the pit
 * must outlive these objects.
 */
#include "archive/pit_dir.h"

#include "archive/depository.h"
#include "file/volume_identity.h"
#include "processor/errors_runtime.h"

namespace Archive {

namespace PErr = Processor::Err;

namespace {

// Only the addresses of these three count: each class returns its own as its tag, and the equal
// values play no part.
const char kIdTag = 0;
const char kIteratorTag = 0;
const char kDirTag = 0;

// Iterators pass over entries in these two states, but lookups by name or identifier still see
// them and must deal with them on their own.
bool Hidden(const Header::Item* item) {
    return item->state == 3 || item->state == 4;
}

bool IsSep(char16_t c) {
    return c == u'/' || c == u'\\';
}

// A stored file offered as a sized stream; Rewind opens it again.
class PitFile final : public si_file {
public:
    PitFile(Depository* depository, const Header::Item* item)
        : depository_(depository), item_(item) {
        Open();
    }
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed() || !inner_) return;
        inner_->Read(buffer, size, count);
        if (inner_->Failed()) SetError(inner_->Error());
    }
    // The error has to go first, since Read does nothing while one is set; the item is then opened
    // anew in place of the old stream.
    void Rewind() override {
        ResetError();
        Open();
    }
    int64_t GetSize() override { return int64_t(item_->size); }
    bool Open() {
        Common::Error e;
        inner_ = depository_->OpenItem(*item_, e);
        if (!inner_) SetError(e);
        return bool(inner_);
    }

private:
    Depository* depository_;
    const Header::Item* item_;
    std::unique_ptr<i_file> inner_;
};

}  // namespace

// A snapshot of plain pointers, hidden entries included: it keeps the list alive but not the
// items, and children added later do not show in it.
SharedList ChildList(const Header::Slot& slot) {
    auto list = std::make_shared<ItemList>();
    for (const auto& c : slot.Children()) list->push_back(c.get());
    return list;
}

// A separator ends a part, and each further one directly behind it joins that part, so a name
// ending in a separator can be written: "a//b" gives "a/" and "b", "//etc" gives "/" and "etc". A
// null path gives no parts, and "a/" gives just "a".
std::vector<std::u16string> SplitArchivePath(const char16_t* path) {
    std::vector<std::u16string> parts;
    std::u16string current;
    bool after_separator = false;
    for (const char16_t* p = path; p && *p; ++p) {
        if (IsSep(*p)) {
            if (after_separator && !parts.empty()) {
                parts.back() += *p;
            } else {
                parts.push_back(current);
                current.clear();
            }
            after_separator = true;
            continue;
        }
        after_separator = false;
        current += *p;
    }
    if (!current.empty()) parts.push_back(current);
    // Turns a part such as "C:" into "C:\", so "C:/docs" splits into "C:\" and "docs".
    for (auto& part : parts)
        if (part.size() == 2 && part[1] == u':') part += u'\\';
    return parts;
}

const void* PitDirFileIdentifier::ClassTag() const noexcept {
    return &kIdTag;
}

PitDirIterator::PitDirIterator(std::u16string path, SharedList list, size_t at)
    : path_(std::move(path)), list_(std::move(list)), at_(at) {
    // A position at or behind the end is recorded as EndOfFile, the same state that running off
    // the end produces, so an iterator over an empty folder starts out finished.
    if (!list_ || at_ >= list_->size()) {
        RecordError(COMMON_HERE, PErr::EndOfFile);
        return;
    }
    SkipHidden();
}

// The base is built afresh, not copied from the other iterator. With append_name the path moves
// from the listed folder to the entry itself: at "docs" in a folder with path "a/" it becomes
// "a/docs/".
PitDirIterator::PitDirIterator(const PitDirIterator& other, bool append_name)
    : i_dir::iterator(), path_(other.path_), list_(other.list_), at_(other.at_) {
    if (!list_ || at_ >= list_->size()) {
        RecordError(COMMON_HERE, PErr::EndOfFile);
        return;
    }
    SkipHidden();
    if (append_name && Item()) path_ += Item()->name + u'/';
}

void PitDirIterator::SkipHidden() {
    while (at_ < list_->size() && Hidden((*list_)[at_])) ++at_;
    if (at_ >= list_->size()) RecordError(COMMON_HERE, PErr::EndOfFile);
}

void PitDirIterator::Next() {
    if (!list_ || at_ >= list_->size()) return;
    ++at_;
    SkipHidden();
}

file_identifier* PitDirIterator::GetIdentifier() {
    return Item() ? new PitDirFileIdentifier(Item()->name) : nullptr;
}
const char16_t* PitDirIterator::GetName() {
    return Item() ? Item()->name.c_str() : nullptr;
}
const char16_t* PitDirIterator::GetSecondaryName() {
    return Item() ? Item()->display_name.c_str() : nullptr;
}
int64_t PitDirIterator::GetSize() {
    return Item() ? int64_t(Item()->size) : 0;
}
uint32_t PitDirIterator::GetType() {
    return Item() ? Item()->file_type : 0;
}
int64_t PitDirIterator::GetModificationTime() {
    return Item() ? int64_t(Item()->modification_time) : 0;
}
bool PitDirIterator::HasChildren() {
    return Item() && !Item()->Children().empty();
}
const void* PitDirIterator::ClassTag() const noexcept {
    return &kIteratorTag;
}

// Opening the top folder goes through Root and so loads the item tree on first use. Without an
// item the list is empty but not null, because Walk and the iterators' users read it unchecked.
PitDir::PitDir(std::unique_ptr<PitDirIterator> self, PitImpl* pit)
    : self_(std::move(self)), pit_(pit) {
    Header::Item* item = self_->Item();
    // The top folder's children are the pit's root slot.
    if (item && item->Parent() == nullptr && self_->Path().empty())
        children_ = ChildList(pit_->Root());
    else if (item)
        children_ = ChildList(*item);
    else
        children_ = std::make_shared<ItemList>();
}

const void* PitDir::Tag() noexcept {
    return &kDirTag;
}
const void* PitDir::ClassTag() const noexcept {
    return &kDirTag;
}

// Resolves the path level by level against exact names, taking the first match, hidden or not. For
// "a/b/c" it returns c's item and gives the list of b's children, c's index there and "a/b/" as
// between. Each out parameter may be null and is set only on success.
Header::Item* PitDir::Walk(const char16_t* path, SharedList* list, size_t* index,
                           std::u16string* between) {
    const std::vector<std::u16string> parts = SplitArchivePath(path);
    if (parts.empty()) return nullptr;
    SharedList current = children_;
    std::u16string walked;
    Header::Item* found = nullptr;
    for (size_t i = 0; i < parts.size(); ++i) {
        found = nullptr;
        for (size_t k = 0; k < current->size(); ++k) {
            if ((*current)[k]->name == parts[i]) {
                found = (*current)[k];
                if (i + 1 == parts.size()) {
                    if (list) *list = current;
                    if (index) *index = k;
                }
                break;
            }
        }
        if (!found) return nullptr;
        if (i + 1 < parts.size()) {
            walked += parts[i] + u'/';
            current = ChildList(*found);
        }
    }
    if (between) *between = walked;
    return found;
}

// The caller owns the file. On failure its error is copied to this directory before the delete; on
// success an older error is cleared.
si_file* PitDir::OpenItem(Header::Item* item) {
    auto* file = new PitFile(pit_->GetDepository(), item);
    if (file->Failed()) {
        SetError(file->Error());
        delete file;
        return nullptr;
    }
    ResetError();
    return file;
}

si_file* PitDir::OpenFile(const char16_t* name, bool) {
    Header::Item* item = Walk(name, nullptr, nullptr, nullptr);
    if (!item) {
        RecordError(COMMON_HERE, PErr::NotFound);
        return nullptr;
    }
    return OpenItem(item);
}

si_file* PitDir::OpenFileAt(iterator* at, bool) {
    auto* it = dynamic_cast<PitDirIterator*>(at);
    if (!it || !it->Item()) {
        RecordError(COMMON_HERE, PErr::NotFound);
        return nullptr;
    }
    return OpenItem(it->Item());
}

// An identifier names one entry of this folder, never a path: a volume's
// top ("/") or a name holding a separator is found as it is.
size_t PitDir::IndexOf(const file_identifier* id) const {
    auto* p = dynamic_cast<const PitDirFileIdentifier*>(id);
    if (p && children_)
        for (size_t k = 0; k < children_->size(); ++k)
            if ((*children_)[k]->name == p->name) return k;
    return SIZE_MAX;
}

si_file* PitDir::OpenFileById(const file_identifier* id, bool) {
    const size_t k = IndexOf(id);
    if (k == SIZE_MAX) {
        RecordError(COMMON_HERE, PErr::NotFound);
        return nullptr;
    }
    return OpenItem((*children_)[k]);
}

i_dir* PitDir::OpenDirectory(const char16_t* name) {
    const std::u16string n = name ? name : u"";
    if (n == u".") return new PitDir(std::make_unique<PitDirIterator>(*self_, false), pit_);
    if (n == u"..") {
        Header::Item* item = self_->Item();
        Header::Slot* parent = item ? item->Parent() : nullptr;
        Header::Item* parent_item = parent ? parent->AsItem() : nullptr;
        if (!parent_item || !parent_item->Parent()) return new DummyDir(*this);
        // The parent's own position among its siblings, and its path.
        SharedList siblings = ChildList(*parent_item->Parent());
        size_t at = 0;
        while (at < siblings->size() && (*siblings)[at] != parent_item) ++at;
        std::vector<std::u16string> parts = SplitArchivePath(self_->Path().c_str());
        // The own path "a/b/" loses its last part and leaves "a/" for the parent. That already
        // holds the parent's name, so the iterator below is used without appending.
        if (!parts.empty()) parts.pop_back();
        std::u16string path;
        for (const auto& p : parts) path += p + u'/';
        return new PitDir(std::make_unique<PitDirIterator>(path, siblings, at), pit_);
    }
    SharedList list;
    size_t index = 0;
    std::u16string between;
    Header::Item* item = Walk(name, &list, &index, &between);
    if (!item || item->file_type < 7 || item->file_type > 151) return new DummyDir(*this);
    auto self = std::make_unique<PitDirIterator>(self_->Path() + between, list, index);
    return new PitDir(std::make_unique<PitDirIterator>(*self, true), pit_);
}

i_dir* PitDir::OpenDirectoryAt(iterator* at) {
    auto* it = dynamic_cast<PitDirIterator*>(at);
    if (!it || !it->Item()) return new DummyDir(*this);
    return new PitDir(std::make_unique<PitDirIterator>(*it, true), pit_);
}

i_dir* PitDir::OpenDirectoryById(const file_identifier* id) {
    const size_t k = IndexOf(id);
    if (k == SIZE_MAX) return new DummyDir(*this);
    const Header::Item* item = (*children_)[k];
    if (item->file_type < 7 || item->file_type > 151) return new DummyDir(*this);
    PitDirIterator at(self_->Path(), children_, k);
    // The iterator moves past a hidden entry while it is being built; without this check the next
    // visible entry would be opened instead.
    if (at.Item() != item) return new DummyDir(*this);
    return new PitDir(std::make_unique<PitDirIterator>(at, true), pit_);
}

// Matches whole entry names against the text instead of splitting it. For "docs/a/x.txt" the
// directory part is "docs/a/": "docs" matches at 0, the position moves to 5, "a" matches there and
// the position reaches the end at 7. The caller's pointer then moves on to "x.txt"; on failure the
// result is null and the pointer stays as it was.
i_dir* PitDir::OpenPathDirectory(const char16_t** path) {
    if (!path || !*path) return nullptr;
    const char16_t* text = *path;
    const char16_t* last = text;
    for (const char16_t* p = text; *p; ++p)
        if (IsSeparator(*p)) last = p + 1;
    // Only the directory part is walked.
    std::u16string part(text, size_t(last - text));
    SharedList current = children_;
    std::u16string dir_path = self_->Path();
    size_t at = 0;
    while (at < part.size() || at == 0) {
        SharedList found_list;
        size_t found_index = 0;
        Header::Item* taken = nullptr;
        for (size_t k = 0; k < current->size(); ++k) {
            const std::u16string& n = (*current)[k]->name;
            if (part.compare(at, n.size(), n) != 0) continue;
            const size_t behind = at + n.size();
            // A separator or the end of the text must follow the name, so "doc" does not match in
            // "docs/".
            if (behind < part.size() && !IsSeparator(part[behind])) continue;
            taken = (*current)[k];
            found_list = current;
            found_index = k;
            at = behind;
            break;
        }
        if (!taken) return nullptr;
        dir_path += taken->name + u'/';
        while (at < part.size() && IsSeparator(part[at])) ++at;
        if (at >= part.size()) {
            *path = last;
            return new PitDir(std::make_unique<PitDirIterator>(dir_path, found_list, found_index),
                              pit_);
        }
        current = ChildList(*taken);
    }
    return nullptr;
}

i_dir::iterator* PitDir::Iterate() {
    return new PitDirIterator(self_->Path(), children_, 0);
}

i_dir::iterator* PitDir::FindEntry(const char16_t* name) {
    SharedList list;
    size_t index = 0;
    std::u16string between;
    if (!Walk(name, &list, &index, &between)) {
        RecordError(COMMON_HERE, PErr::NotFound);
        return nullptr;
    }
    // An iterator cannot stand on an entry that listings hide: it would
    // move on to the next one, and the caller would take that for the
    // entry it asked for.
    auto* it = new PitDirIterator(self_->Path() + between, list, index);
    if (it->Index() != index) {
        delete it;
        RecordError(COMMON_HERE, PErr::NotFound);
        return nullptr;
    }
    return it;
}

i_dir::iterator* PitDir::FindEntryById(const file_identifier* id) {
    const size_t k = IndexOf(id);
    if (k != SIZE_MAX) {
        // As FindEntry: never the next entry in place of a hidden one.
        auto* it = new PitDirIterator(self_->Path(), children_, k);
        if (it->Index() == k) return it;
        delete it;
    }
    RecordError(COMMON_HERE, PErr::NotFound);
    return nullptr;
}

i_dir::iterator* PitDir::GetOwnEntry() {
    return new PitDirIterator(*self_, false);
}

// Gives 0 for the same folder, 1 when the other lies below this one and 2 otherwise: "docs/"
// against "docs/a/" gives 1, the reverse 2. Two openings of one folder hold separate lists, so the
// contents are compared; the paths must agree too, as two empty folders have equal lists.
int32_t PitDir::CompareDirectory(i_dir* other) {
    auto* o = dynamic_cast<PitDir*>(other);
    if (!o) return 2;
    if (o->children_ == children_ ||
        (o->children_ && children_ && *o->children_ == *children_ && o->Path() == Path()))
        return 0;
    const std::u16string& mine = Path();
    const std::u16string& theirs = o->Path();
    // A path that is not empty ends with '/', so "doc/" is no prefix of "docs/".
    if (mine.size() < theirs.size() && theirs.compare(0, mine.size(), mine) == 0) return 1;
    return 2;
}

// Orders by the first differing UTF-16 unit, then by length: "ab" against "abc" gives -1. Two
// identifiers that are both null or of another class count as equal; if just one is, the result is
// 1 whichever side it is on.
int32_t PitDir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    auto* pa = dynamic_cast<const PitDirFileIdentifier*>(a);
    auto* pb = dynamic_cast<const PitDirFileIdentifier*>(b);
    if (!pa || !pb) return pa == pb ? 0 : 1;
    const size_t n = std::min(pa->name.size(), pb->name.size());
    for (size_t i = 0; i < n; ++i)
        if (pa->name[i] != pb->name[i]) return int32_t(pa->name[i]) - int32_t(pb->name[i]);
    return int32_t(pa->name.size()) - int32_t(pb->name.size());
}

void PitDir::Control(control_message* message) {
    // A folder answers the identity of the volume it was the top of.
    const Header::Item* item = self_ ? self_->Item() : nullptr;
    // The tag must be checked before the static_cast, which relies on it. A failed decode ends in
    // NotSupported like an unknown message.
    if (message && message->tag == ControlTag::VolumeIdentity && item &&
        item->file_type == FileType::Directory &&
        DecodeVolumeIdentity(item->text, static_cast<VolumeIdentityMessage*>(message)->identity))
        return ResetError();
    RecordError(COMMON_HERE, PErr::NotSupported);
}

// Copies the entry instead of keeping the directory, so the source may be deleted right
// afterwards, as the temporaries passed in below are.
DummyDir::DummyDir(const PitDir& from)
    : self_(std::make_unique<PitDirIterator>(from.Self(), false)), pit_(from.GetPit()) {}

PitDir* DummyDir::Remembered() const {
    return new PitDir(std::make_unique<PitDirIterator>(*self_, false), pit_);
}

si_file* DummyDir::OpenFile(const char16_t*, bool) {
    RecordError(COMMON_HERE, PErr::NotFound);
    return nullptr;
}
si_file* DummyDir::OpenFileAt(iterator*, bool) {
    RecordError(COMMON_HERE, PErr::NotFound);
    return nullptr;
}
si_file* DummyDir::OpenFileById(const file_identifier*, bool) {
    RecordError(COMMON_HERE, PErr::NotFound);
    return nullptr;
}
i_dir* DummyDir::OpenDirectory(const char16_t* name) {
    const std::u16string n = name ? name : u"";
    if (n == u"..") return Remembered();
    if (n.size() > 2 && n[0] == u'.' && n[1] == u'.' && IsSep(n[2])) {
        std::unique_ptr<PitDir> back(Remembered());
        return back->OpenDirectory(name + 1);
    }
    // The temporary PitDir lives until the end of the full expression, long enough for the
    // constructor to copy from it. The new DummyDir remembers the same folder, so a single ".."
    // leads back however many unknown names were opened in a row.
    return new DummyDir(*std::unique_ptr<PitDir>(Remembered()));
}
i_dir* DummyDir::OpenDirectoryAt(iterator*) {
    return new DummyDir(*std::unique_ptr<PitDir>(Remembered()));
}
i_dir* DummyDir::OpenDirectoryById(const file_identifier*) {
    return new DummyDir(*std::unique_ptr<PitDir>(Remembered()));
}
i_dir* DummyDir::OpenPathDirectory(const char16_t**) {
    return new DummyDir(*std::unique_ptr<PitDir>(Remembered()));
}
// There is no listing here, not even an empty one: the caller gets null and must check for it.
i_dir::iterator* DummyDir::Iterate() {
    RecordError(COMMON_HERE, PErr::NotFound);
    return nullptr;
}
i_dir::iterator* DummyDir::FindEntry(const char16_t*) {
    RecordError(COMMON_HERE, PErr::NotFound);
    return nullptr;
}
i_dir::iterator* DummyDir::FindEntryById(const file_identifier*) {
    RecordError(COMMON_HERE, PErr::NotFound);
    return nullptr;
}
i_dir::iterator* DummyDir::GetOwnEntry() {
    RecordError(COMMON_HERE, PErr::NotFound);
    return nullptr;
}
int32_t DummyDir::CompareDirectory(i_dir* other) {
    std::unique_ptr<PitDir> real(Remembered());
    const int32_t r = real->CompareDirectory(other);
    // A result of 0 becomes 1: a folder that was not found never counts as equal, not even to the
    // folder it remembers.
    return r == 2 ? 2 : 1;
}
int32_t DummyDir::CompareIdentifiers(const file_identifier*, const file_identifier*) {
    RecordError(COMMON_HERE, PErr::NotSupported);
    return -1;
}

}  // namespace Archive
