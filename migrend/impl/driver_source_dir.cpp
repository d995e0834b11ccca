#include "migrend/impl/driver_source_dir.h"

#include <new>

#include "file/target_path.h"
#include "migrend/impl/driver_sources.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/text_compare.h"
#include "processor/errors_runtime.h"

namespace Migrend {

namespace {

class DriverSourceIdentifier : public file_identifier {
public:
    DriverSourceIdentifier(const DriverSourceDir* view, int64_t position, std::u16string name)
        : view_(view), position_(position), name_(std::move(name)) {}
    file_identifier* Clone() const override {
        return new (std::nothrow) DriverSourceIdentifier(*this);
    }
    const void* ClassTag() const noexcept override { return Tag(); }
    static const void* Tag() noexcept {
        static const char tag = 0;
        return &tag;
    }
    const DriverSourceDir* view_;
    int64_t position_;
    std::u16string name_;
};

class DriverSourceIterator : public i_dir::iterator {
public:
    DriverSourceIterator(DriverSourceDir* view, int64_t position)
        : view_(view), position_(position) {}
    void Next() override {
        auto next = view_->NextVisible(position_ + 1);
        if (next)
            position_ = *next;
        else
            RecordError(COMMON_HERE, Processor::Err::EndOfFile);
    }
    file_identifier* GetIdentifier() override {
        const SourceFileInfo* record = view_->Record(position_);
        if (!record) return nullptr;
        return new (std::nothrow) DriverSourceIdentifier(view_, position_, record->name);
    }
    const char16_t* GetName() override {
        if (const SourceFileInfo* record = view_->Record(position_)) return record->name.c_str();
        int64_t entry = position_ - view_->RecordCount();
        if (entry < 0 || entry >= int64_t(view_->Entries().size())) return nullptr;
        return view_->Entries()[size_t(entry)].c_str();
    }
    int64_t GetSize() override {
        const SourceFileInfo* record = view_->Record(position_);
        return record ? int64_t(record->size) : 0;
    }
    uint32_t GetType() override {
        return position_ < view_->RecordCount() ? FileType::Regular : FileType::Directory;
    }
    const void* ClassTag() const noexcept override { return Tag(); }
    static const void* Tag() noexcept {
        static const char tag = 0;
        return &tag;
    }
    DriverSourceDir* view_;
    int64_t position_;
};

bool IsRootLocation(const std::u16string& location) {
    return location.empty() || location == u"\\" || location == u"/";
}

}  // namespace

const void* DriverSourceDir::Tag() noexcept {
    static const char tag = 0;
    return &tag;
}

DriverSourceDir::DriverSourceDir(PrivateDriver* owner)
    : owner_(owner), sources_(owner ? owner->GetDriverSources() : nullptr) {
    if (owner_) base_ = owner_->GetInfFolder();
    entries_.reserve(5);
    CollectEntries();
}

DriverSourceDir::DriverSourceDir(const DriverSourceDir& other)
    : file_object(),
      ri_dir(),
      owner_(other.owner_),
      sources_(other.sources_),
      base_(other.base_),
      path_(other.path_),
      entries_(other.entries_) {}

DriverSourceDir::DriverSourceDir(const DriverSourceDir& parent, std::u16string component)
    : file_object(),
      ri_dir(),
      owner_(parent.owner_),
      sources_(parent.sources_),
      base_(parent.base_) {
    path_ = parent.path_.empty() ? std::move(component) : parent.path_ + GetSeparator() + component;
    entries_.reserve(5);
    CollectEntries();
}

DriverSourceDir::~DriverSourceDir() = default;

// The paths come from INF files, which separate with "\" whatever folder
// holds the driver.
bool DriverSourceDir::IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/' || (base_ && base_->IsSeparator(c));
}

char16_t DriverSourceDir::GetSeparator() {
    return base_ ? base_->GetSeparator() : u'\\';
}

std::u16string DriverSourceDir::Join(const std::u16string& a, const std::u16string& b) {
    if (a.empty()) return b;
    if (b.empty() || (b.size() == 1 && IsSeparator(b[0]))) return a;
    std::u16string out = a;
    if (!IsSeparator(out.back())) out += GetSeparator();
    out.append(b, IsSeparator(b[0]) ? 1 : 0);
    return out;
}

std::u16string DriverSourceDir::RelativeLocation(const SourceFileInfo& record) {
    return Join(record.disk.path, record.subdirectory);
}

std::u16string DriverSourceDir::WithoutLeadingSeparator(const std::u16string& text) {
    if (!text.empty() && IsSeparator(text[0])) return text.substr(1);
    return text;
}

int64_t DriverSourceDir::RecordCount() const {
    return sources_ ? sources_->GetCount() : 0;
}

const SourceFileInfo* DriverSourceDir::Record(int64_t position) const {
    if (!sources_ || position < 0 || position >= sources_->GetCount()) return nullptr;
    return sources_->GetAt(position);
}

bool DriverSourceDir::IsVisible(int64_t position) const {
    const SourceFileInfo* record = Record(position);
    auto* self = const_cast<DriverSourceDir*>(this);
    if (!record) {
        int64_t entry = position - RecordCount();
        return entry >= 0 && entry < int64_t(entries_.size());
    }
    std::u16string location = self->RelativeLocation(*record);
    if (path_.empty()) return IsRootLocation(location);
    return EqualIgnoringCase(self->WithoutLeadingSeparator(location), path_);
}

std::optional<int64_t> DriverSourceDir::NextVisible(int64_t position) const {
    const int64_t end = RecordCount() + int64_t(entries_.size());
    for (int64_t p = position < 0 ? 0 : position; p < end; ++p)
        if (IsVisible(p)) return p;
    return std::nullopt;
}

void DriverSourceDir::AddEntry(const std::u16string& entry) {
    // A component that is not a plain name never becomes a subfolder.
    if (!TargetPath::IsPlainComponent(entry)) return;
    for (const auto& e : entries_)
        if (EqualIgnoringCase(e, entry)) return;
    entries_.push_back(entry);
}

void DriverSourceDir::CollectEntries() {
    for (int64_t i = 0; i < RecordCount(); ++i) {
        const SourceFileInfo& record = *Record(i);
        if (path_.empty()) {
            const std::u16string& from =
                !record.disk.path.empty() ? record.disk.path : record.subdirectory;
            std::u16string text = WithoutLeadingSeparator(from);
            if (text.empty()) continue;
            size_t end = 0;
            while (end < text.size() && !IsSeparator(text[end])) ++end;
            AddEntry(text.substr(0, end));
            continue;
        }
        for (const std::u16string* candidate : {&record.disk.path, &record.subdirectory}) {
            // The subdirectory continues the disk's folder.
            std::u16string text = WithoutLeadingSeparator(
                candidate == &record.disk.path ? *candidate : RelativeLocation(record));
            if (text.size() <= path_.size() + 1) continue;
            if (!EqualIgnoringCase(std::u16string_view(text).substr(0, path_.size()), path_))
                continue;
            if (!IsSeparator(text[path_.size()])) continue;
            size_t start = path_.size() + 1, end = start;
            while (end < text.size() && !IsSeparator(text[end])) ++end;
            if (end == start) continue;
            AddEntry(text.substr(start, end - start));
            break;
        }
    }
}

i_dir* DriverSourceDir::OpenDirectory(const char16_t* name) {
    if (!name || !*name) return nullptr;
    std::u16string text(name);
    if (text == u".") return new (std::nothrow) DriverSourceDir(*this);
    std::vector<std::u16string> pieces;
    std::u16string current;
    for (char16_t c : text) {
        if (c == u'\\' || c == u'/') {
            pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    pieces.push_back(std::move(current));
    std::unique_ptr<DriverSourceDir> view;
    bool any = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::u16string& piece = pieces[i];
        if (piece.empty() && i > 0) continue;
        // Each piece is looked up among the entries of the view reached so
        // far: "i386\..\.." names no view.
        const DriverSourceDir& at = view ? *view : *this;
        const std::u16string* found = nullptr;
        if (TargetPath::IsPlainComponent(piece))
            for (const auto& e : at.entries_)
                if (EqualIgnoringCase(e, piece)) found = &e;
        if (!found) {
            RecordError(COMMON_HERE, Processor::Err::NotFound);
            return nullptr;
        }
        auto* next = new (std::nothrow) DriverSourceDir(at, *found);
        if (!next) {
            RecordError(COMMON_HERE, Processor::Err::OutOfMemory);
            return nullptr;
        }
        view.reset(next);
        any = true;
    }
    if (!any) return nullptr;
    return view.release();
}

i_dir* DriverSourceDir::OpenDirectoryAt(iterator* at) {
    if (!at) return nullptr;
    const char16_t* name = at->GetName();
    return name ? OpenDirectory(name) : nullptr;
}

ri_file* DriverSourceDir::TryOpen(i_dir* folder, const SourceFileInfo& record, bool flag) {
    (void)flag;
    std::unique_ptr<si_file> opened = TargetPath::OpenFile(folder, record.name);
    if (!opened) return nullptr;
    auto* file = dynamic_cast<ri_file*>(opened.get());
    if (!file) return nullptr;
    if (path_.empty() && owner_) {
        std::u16string inf_path;
        const uint32_t checksum = owner_->GetInfInfo(inf_path);
        size_t cut = inf_path.find_last_of(u"\\/");
        std::u16string inf_name = cut == std::u16string::npos ? inf_path : inf_path.substr(cut + 1);
        if (checksum != 0 && EqualIgnoringCase(inf_name, record.name)) {
            if (StreamChecksum(file) != checksum) return nullptr;
            file->Rewind();
            if (file->Failed()) return nullptr;
        }
    }
    opened.release();
    return file;
}

ri_file* DriverSourceDir::OpenFile(const char16_t* name, bool flag) {
    RecordError(COMMON_HERE, Processor::Err::NotFound);
    if (!name || !*name) return nullptr;
    const SourceFileInfo* record = nullptr;
    for (int64_t i = 0; i < RecordCount(); ++i)
        if (EqualIgnoringCase(Record(i)->name, name)) {
            record = Record(i);
            if (!IsRootLocation(RelativeLocation(*record)) && !IsVisible(i)) return nullptr;
            break;
        }
    if (!record || !base_) return nullptr;
    std::unique_ptr<i_dir> start;
    i_dir* folder = base_.get();
    if (!path_.empty()) {
        start = TargetPath::OpenDirectory(static_cast<i_dir*>(base_.get()), path_);
        folder = start.get();
    }
    std::unique_ptr<i_dir> asked;
    Processor::AutoRef<DriverCallback> callback;
    if (owner_) callback = owner_->GetDriverCallback();
    while (folder) {
        if (ri_file* file = TryOpen(folder, *record, flag)) {
            ResetError();
            return file;
        }
        if (!callback) return nullptr;
        asked = callback->LocateFile(u"", owner_, record->disk.description, record->name);
        folder = asked.get();
    }
    return nullptr;
}

ri_file* DriverSourceDir::OpenFileAt(iterator* at, bool flag) {
    if (!at || at->ClassTag() != DriverSourceIterator::Tag()) {
        RecordError(COMMON_HERE, Processor::Err::NotSupported);
        return nullptr;
    }
    return OpenFile(at->GetName(), flag);
}

ri_file* DriverSourceDir::OpenFileById(const file_identifier* id, bool flag) {
    if (!id || id->ClassTag() != DriverSourceIdentifier::Tag()) {
        RecordError(COMMON_HERE, Processor::Err::NotSupported);
        return nullptr;
    }
    const SourceFileInfo* record =
        Record(static_cast<const DriverSourceIdentifier*>(id)->position_);
    if (!record) {
        RecordError(COMMON_HERE, Processor::Err::NotFound);
        return nullptr;
    }
    return OpenFile(record->name.c_str(), flag);
}

i_dir::iterator* DriverSourceDir::Iterate() {
    auto first = NextVisible(0);
    if (!first) {
        RecordError(COMMON_HERE, Processor::Err::EndOfFile);
        return nullptr;
    }
    auto* it = new (std::nothrow) DriverSourceIterator(this, *first);
    if (!it) RecordError(COMMON_HERE, Processor::Err::OutOfMemory);
    return it;
}

i_dir::iterator* DriverSourceDir::FindEntry(const char16_t* name) {
    for (int64_t i = 0; name && i < RecordCount(); ++i)
        if (EqualIgnoringCase(Record(i)->name, name)) {
            auto* it = new (std::nothrow) DriverSourceIterator(this, i);
            if (!it) RecordError(COMMON_HERE, Processor::Err::OutOfMemory);
            return it;
        }
    RecordError(COMMON_HERE, Processor::Err::NotFound);
    return nullptr;
}

i_dir::iterator* DriverSourceDir::FindEntryById(const file_identifier* id) {
    if (!id || id->ClassTag() != DriverSourceIdentifier::Tag() ||
        static_cast<const DriverSourceIdentifier*>(id)->view_ != this) {
        RecordError(COMMON_HERE, Processor::Err::NotSupported);
        return nullptr;
    }
    auto* it = new (std::nothrow)
        DriverSourceIterator(this, static_cast<const DriverSourceIdentifier*>(id)->position_);
    if (!it) RecordError(COMMON_HERE, Processor::Err::OutOfMemory);
    return it;
}

i_dir::iterator* DriverSourceDir::GetOwnEntry() {
    return base_ ? base_->GetOwnEntry() : nullptr;
}

const char16_t* DriverSourceDir::GetNativePath() {
    if (!native_) {
        const char16_t* base = base_ ? base_->GetNativePath() : nullptr;
        std::u16string text = base ? base : u"";
        if (!path_.empty()) text += GetSeparator() + path_;
        native_ = std::move(text);
    }
    return native_->c_str();
}

int32_t DriverSourceDir::CompareDirectory(i_dir* other) {
    if (!other || other->ClassTag() != Tag()) return 2;
    auto* view = static_cast<DriverSourceDir*>(other);
    bool same_base = (base_ && view->base_)
                         ? (base_ == view->base_ || base_->CompareDirectory(view->base_.get()) == 0)
                         : sources_ == view->sources_;
    if (!same_base) return 2;
    return path_ == view->path_ ? 0 : 2;
}

int32_t DriverSourceDir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    if (a == b) return 0;
    if (!a || !b || a->ClassTag() != DriverSourceIdentifier::Tag() ||
        b->ClassTag() != DriverSourceIdentifier::Tag())
        return -1;
    return CompareIgnoringCase(static_cast<const DriverSourceIdentifier*>(a)->name_,
                               static_cast<const DriverSourceIdentifier*>(b)->name_);
}

}  // namespace Migrend
