#include "products/ordo/os_enum/file_replace.h"

#include <memory>

#include "file/control_codes.h"
#include "file/dir.h"
#include "products/ordo/trace_scope.h"

namespace ordo {

namespace {

constexpr uint32_t kProtecting =
    FileAttribute::ReadOnly | FileAttribute::Hidden | FileAttribute::System;

// Short upper-case names (8.3, no long-name entries): a FAT driver then
// renames by rewriting one directory entry in place.
std::u16string short_stem(const std::u16string& name) {
    std::u16string stem;
    for (char16_t c : name) {
        if (c == u'.' || stem.size() == 8) break;
        stem.push_back((c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c);
    }
    return stem.empty() ? u"FILE" : stem;
}
std::u16string temporary_name(const std::u16string& name) {
    return short_stem(name) + u".~NW";
}
std::u16string aside_name(const std::u16string& name) {
    return short_stem(name) + u".~OL";
}

// Runs one folder operation and answers whether it succeeded; the folder's
// error is cleared either way.
template <class F>
bool folder_op(rio_dir* dir, F&& f) {
    dir->ResetError();
    f();
    bool ok = dir->Succeeded();
    dir->ResetError();
    return ok;
}

// Puts what the folder's file system still caches onto its volume ("DMNT"
// flushes a built-in driver), so that the new contents are on the disk
// before any name points at them. A folder that keeps no cache (a local
// one) answers "not supported", which is no failure.
bool flush_volume(rio_dir* dir) {
    dir->ResetError();
    control_message flush{ControlTag::ReleaseMedium};
    dir->Control(&flush);
    bool ok = dir->Succeeded() || dir->ErrorCode() == Processor::Err::NotSupported;
    dir->ResetError();
    return ok;
}

bool write_all(ro_file* file, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        size_t left = data.size() - done;
        uint32_t chunk = left > (1u << 20) ? (1u << 20) : uint32_t(left);
        uint32_t count = 0;
        file->Write(data.data() + done, chunk, count);
        if (file->Failed() || count == 0 || count > chunk) return false;
        done += count;
    }
    return true;
}

// The new contents under the temporary name, flushed and closed.
bool write_temporary(rio_dir* dir, const std::u16string& temporary, std::string_view data) {
    folder_op(dir, [&] { dir->RemoveFile(temporary.c_str()); });
    std::unique_ptr<ro_file> file(dir->CreateFile(temporary.c_str(), false, nullptr));
    if (!file || dir->Failed()) {
        dir->ResetError();
        return false;
    }
    bool ok = write_all(file.get(), data);
    if (ok) {
        file->Flush();
        ok = file->Succeeded();
    }
    file.reset();
    if (ok) {
        // What the folder now shows under the temporary name must be the
        // whole text: a driver that reports a short write late is caught
        // here, before the old file is touched.
        std::unique_ptr<ri_file> back(dir->OpenFile(temporary.c_str(), false));
        ok = back && back->GetSize() == int64_t(data.size()) && back->Succeeded();
    }
    dir->ResetError();
    return ok && flush_volume(dir);
}

bool has_entry(rio_dir* dir, const std::u16string& name) {
    std::unique_ptr<i_dir::iterator> it(dir->FindEntry(name.c_str()));
    dir->ResetError();
    return it && it->Succeeded();
}

// After a failed step the folder is judged by what it shows, not by the
// step that failed (a rename may have reached the cache and its flush not
// the disk): the name must hold a whole file, the old one set aside if
// nothing else. True when the name holds a file.
bool settle(rio_dir* dir, const std::u16string& name) {
    const std::u16string aside = aside_name(name);
    for (int attempt = 0; attempt < 2 && !has_entry(dir, name) && has_entry(dir, aside);
         ++attempt) {
        folder_op(dir, [&] { dir->Rename(aside.c_str(), name.c_str()); });
        flush_volume(dir);
    }
    return has_entry(dir, name);
}

// The temporary file goes only while the name holds a file: it may be the
// only copy of the contents when the old one could not be given back.
void discard_temporary(rio_dir* dir, const std::u16string& temporary, const std::u16string& name) {
    if (!settle(dir, name)) return;
    folder_op(dir, [&] { dir->RemoveFile(temporary.c_str()); });
    flush_volume(dir);
}

// Each step is flushed before the next: a driver that writes its cache in
// sector order would otherwise put the freeing of the old file's clusters
// on the disk before the directory entry that still names them.
bool put_in_place(rio_dir* dir, const std::u16string& temporary, const std::u16string& name) {
    if (folder_op(dir, [&] { dir->Rename(temporary.c_str(), name.c_str()); }))
        return flush_volume(dir);
    std::u16string aside = aside_name(name);
    if (!folder_op(dir, [&] { dir->Rename(name.c_str(), aside.c_str()); }) || !flush_volume(dir)) {
        settle(dir, name);
        return false;
    }
    if (!folder_op(dir, [&] { dir->Rename(temporary.c_str(), name.c_str()); }) ||
        !flush_volume(dir)) {
        settle(dir, name);
        return false;
    }
    folder_op(dir, [&] { dir->RemoveFile(aside.c_str()); });
    return flush_volume(dir);
}

}  // namespace

std::optional<uint32_t> entry_attributes(rio_dir* dir, const std::u16string& name) {
    if (!dir) return std::nullopt;
    std::unique_ptr<i_dir::iterator> it(dir->FindEntry(name.c_str()));
    dir->ResetError();
    if (!it || it->Failed()) return std::nullopt;
    return it->GetAttributes();
}

bool replace_file(rio_dir* dir, const std::u16string& name, std::string_view data) {
    trace_scope scope("replace_file");
    if (!dir) return false;
    std::optional<uint32_t> attributes = entry_attributes(dir, name);
    if (!attributes) return false;
    std::u16string temporary = temporary_name(name);
    std::u16string aside = aside_name(name);
    folder_op(dir, [&] { dir->RemoveFile(aside.c_str()); });
    if (!write_temporary(dir, temporary, data)) {
        folder_op(dir, [&] { dir->RemoveFile(temporary.c_str()); });
        return false;
    }
    const bool known = *attributes != FileAttribute::Unknown;
    const bool protecting = known && (*attributes & kProtecting) != 0;
    if (protecting &&
        !folder_op(dir, [&] { dir->SetAttributes(name.c_str(), *attributes & ~kProtecting); })) {
        folder_op(dir, [&] { dir->RemoveFile(temporary.c_str()); });
        return false;
    }
    if (!put_in_place(dir, temporary, name)) {
        if (protecting) folder_op(dir, [&] { dir->SetAttributes(name.c_str(), *attributes); });
        discard_temporary(dir, temporary, name);
        return false;
    }
    bool ok = !known || folder_op(dir, [&] { dir->SetAttributes(name.c_str(), *attributes); });
    return flush_volume(dir) && ok;
}

bool write_file(rio_dir* dir, const std::u16string& name, std::string_view data) {
    if (!dir) return false;
    if (entry_attributes(dir, name)) return replace_file(dir, name, data);
    std::u16string temporary = temporary_name(name);
    if (!write_temporary(dir, temporary, data) ||
        !folder_op(dir, [&] { dir->Rename(temporary.c_str(), name.c_str()); })) {
        folder_op(dir, [&] { dir->RemoveFile(temporary.c_str()); });
        return false;
    }
    return flush_volume(dir);
}

std::u16string set_aside_name(const std::u16string& name) {
    return aside_name(name);
}

bool flush_folder_volume(rio_dir* dir) {
    return dir && flush_volume(dir);
}

std::unique_ptr<replacing_writer> replacing_writer::open(rio_dir* dir,
                                                         std::unique_ptr<rio_dir> owned,
                                                         const std::u16string& name, mode m) {
    if (!dir || name.empty()) return nullptr;
    std::unique_ptr<replacing_writer> w(new replacing_writer);
    w->owned_ = std::move(owned);
    w->dir_ = dir;
    w->name_ = name;
    w->old_attributes_ = entry_attributes(dir, name);
    // Refused before anything is written: the folder stays untouched.
    w->done_ = true;
    if (w->old_attributes_ ? m == mode::create : m == mode::replace) return nullptr;
    // A name of its own that no other stream of the folder (nor the
    // whole-file rewrite) uses: an existing one may be another stream's
    // file being written, so none is removed; when all are taken the
    // stream is refused.
    const std::u16string stem = short_stem(name);
    for (char16_t n = u'0'; n <= u'9' && w->temporary_.empty(); ++n) {
        std::u16string candidate = stem + u".~W" + n;
        if (candidate != name && !entry_attributes(dir, candidate)) w->temporary_ = candidate;
    }
    if (w->temporary_.empty()) return nullptr;
    w->done_ = false;
    w->file_.reset(dir->CreateFile(w->temporary_.c_str(), false, nullptr));
    if (!w->file_ || dir->Failed()) {
        dir->ResetError();
        w->file_.reset();
        w->abandon();
        return nullptr;
    }
    return w;
}

replacing_writer::~replacing_writer() {
    if (!done_) abandon();
}

void replacing_writer::abandon() {
    file_.reset();
    if (old_attributes_) {
        discard_temporary(dir_, temporary_, name_);
    } else {
        folder_op(dir_, [&] { dir_->RemoveFile(temporary_.c_str()); });
        flush_volume(dir_);
    }
    done_ = true;
    failed_ = true;
}

bool replacing_writer::write(const void* data, size_t size) {
    if (failed_ || done_ || !file_) return false;
    if (size && !write_all(file_.get(), std::string_view(static_cast<const char*>(data), size))) {
        failed_ = true;
        return false;
    }
    written_ += size;
    return true;
}

bool replacing_writer::finish() {
    trace_scope scope("replacing_writer_finish");
    if (failed_ || done_ || !file_) {
        if (!done_) abandon();
        return false;
    }
    file_->Flush();
    bool ok = file_->Succeeded();
    file_.reset();
    if (ok) {
        // What the folder shows under the temporary name must be the whole
        // contents before any name points at them.
        std::unique_ptr<ri_file> back(dir_->OpenFile(temporary_.c_str(), false));
        ok = back && back->GetSize() >= 0 && uint64_t(back->GetSize()) == written_ &&
             back->Succeeded();
    }
    dir_->ResetError();
    ok = ok && flush_volume(dir_);
    if (!ok) {
        abandon();
        return false;
    }
    if (!old_attributes_) {
        if (!folder_op(dir_, [&] { dir_->Rename(temporary_.c_str(), name_.c_str()); })) {
            abandon();
            return false;
        }
        done_ = true;
        return flush_volume(dir_);
    }
    const uint32_t attributes = *old_attributes_;
    const bool known = attributes != FileAttribute::Unknown;
    const bool protecting = known && (attributes & kProtecting) != 0;
    folder_op(dir_, [&] { dir_->RemoveFile(aside_name(name_).c_str()); });
    if (protecting &&
        !folder_op(dir_, [&] { dir_->SetAttributes(name_.c_str(), attributes & ~kProtecting); })) {
        abandon();
        return false;
    }
    if (!put_in_place(dir_, temporary_, name_)) {
        if (protecting) folder_op(dir_, [&] { dir_->SetAttributes(name_.c_str(), attributes); });
        abandon();
        return false;
    }
    done_ = true;
    ok = !known || folder_op(dir_, [&] { dir_->SetAttributes(name_.c_str(), attributes); });
    return flush_volume(dir_) && ok;
}

bool take_back_set_aside(rio_dir* dir, const std::u16string& name) {
    if (!dir || entry_attributes(dir, name)) return false;
    std::u16string aside = aside_name(name);
    if (!entry_attributes(dir, aside)) return false;
    return folder_op(dir, [&] { dir->Rename(aside.c_str(), name.c_str()); }) && flush_volume(dir);
}

}  // namespace ordo
