#include "products/ordo/os_enum/partition_files.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "file/dir.h"
#include "file/filesys/messages.h"
#include "file/filesys/probe/driver_probe.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/ordo/os_enum/boot_utils.h"
#include "products/ordo/os_enum/file_replace.h"
#include "products/ordo/os_enum/ini_text.h"
#include "products/ordo/trace_scope.h"
#include "storage/volume_local_dir.h"

namespace ordo {

namespace P = DaParam;

namespace {

// Files larger than this are not copied through memory.
constexpr uint64_t kMaxCopy = 256ull << 20;

// The live objects, so that one partition's objects share its volume.
std::mutex g_mounted_lock;
std::vector<partition_files*>& mounted_volumes() {
    static std::vector<partition_files*> list;
    return list;
}

template <class T>
std::unique_ptr<T> own(T* p) {
    return std::unique_ptr<T>(p);
}

}  // namespace

partition_files::partition_files(uint32_t holder_id) : holder_(holder_id) {
    std::lock_guard<std::mutex> lock(g_mounted_lock);
    mounted_volumes().push_back(this);
}

partition_files::partition_files(const partition_files& other)
    : holder_(other.holder_), root_(other.root_) {
    std::lock_guard<std::mutex> lock(g_mounted_lock);
    mounted_volumes().push_back(this);
}

partition_files::~partition_files() {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(g_mounted_lock);
        auto& list = mounted_volumes();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        last = root_ && std::none_of(list.begin(), list.end(), [&](partition_files* p) {
                   return p->holder_ == holder_ && p->root_;
               });
    }
    if (!last) return;
    root_.reset();
    // The volume's driver is written back and closed once nobody uses it.
    ReleaseVolumeLocalDriver(holder_);
}

rio_dir* partition_files::root_folder() {
    if (root_) return root_.get();
    trace_scope scope("partition_root_folder");
    da_set_param(P::kId, holder_);
    const da_value fs = da_get_param(P::kFs);
    if (fs != 7 && fs != 9 && fs != 10) return nullptr;
    std::lock_guard<std::mutex> lock(g_mounted_lock);
    for (partition_files* p : mounted_volumes())
        if (p != this && p->holder_ == holder_ && p->root_) {
            root_ = p->root_;
            return root_.get();
        }
    i_dir* opened = GetVolumeLocalDir(FileSys::kAnyDriverOpener, holder_, false);
    auto* writable = dynamic_cast<rio_dir*>(opened);
    if (!writable) {
        delete opened;
        return nullptr;
    }
    root_ = std::shared_ptr<rio_dir>(writable);
    for (partition_files* p : mounted_volumes())
        if (p->holder_ == holder_ && !p->root_) p->root_ = root_;
    return root_.get();
}

rio_dir* partition_files::folder_of(const std::u16string& path, std::u16string& leaf) {
    rio_dir* root = root_folder();
    if (!root || path.empty()) return nullptr;
    const char16_t* rest = path.c_str();
    rio_dir* dir = root->OpenPathDirectory(&rest);
    root->ResetError();
    if (!dir || dir->Failed() || !rest || !*rest) {
        delete dir;
        return nullptr;
    }
    leaf = rest;
    return dir;
}

namespace {
struct entry_facts {
    int64_t size = 0;
    uint32_t type = 0;
    uint32_t attributes = 0;
    int64_t time = 0;
};
std::optional<entry_facts> facts(rio_dir* dir, const std::u16string& leaf) {
    auto it = own(dir->FindEntry(leaf.c_str()));
    dir->ResetError();
    if (!it || it->Failed()) return std::nullopt;
    return entry_facts{it->GetSize(), it->GetType(), it->GetAttributes(),
                       it->GetModificationTime()};
}
}  // namespace

bool partition_files::exists(const std::u16string& path) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    if (!dir) return false;
    auto f = facts(dir.get(), leaf);
    return f && f->type < FileType::Directory && f->size > 0;
}

uint64_t partition_files::size(const std::u16string& path) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    if (!dir) return 0;
    auto f = facts(dir.get(), leaf);
    return f && f->size > 0 ? uint64_t(f->size) : 0;
}

bool partition_files::is_folder(const std::u16string& path) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    if (!dir) return false;
    auto f = facts(dir.get(), leaf);
    return f && f->type >= FileType::Directory;
}

bool partition_files::file_version(const std::u16string& path, uint32_t& major, uint32_t& minor) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    return dir && read_file_version(dir.get(), leaf, major, minor);
}

std::optional<uint32_t> partition_files::attributes(const std::u16string& path) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    if (!dir) return std::nullopt;
    auto f = facts(dir.get(), leaf);
    if (!f) return std::nullopt;
    return f->attributes;
}

std::optional<std::vector<uint8_t>> partition_files::read_file(const std::u16string& path,
                                                               uint64_t max) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    if (!dir) return std::nullopt;
    auto file = own(dir->OpenFile(leaf.c_str(), false));
    dir->ResetError();
    if (!file || file->Failed()) return std::nullopt;
    const int64_t size = file->GetSize();
    if (size <= 0 || file->Failed()) return std::nullopt;
    const uint64_t want = std::min<uint64_t>(uint64_t(size), max);
    if (want > kMaxCopy) return std::nullopt;
    std::vector<uint8_t> out(size_t(want), 0);
    size_t done = 0;
    while (done < out.size()) {
        uint32_t got = 0;
        uint32_t chunk = uint32_t(std::min<size_t>(out.size() - done, 1u << 20));
        file->Read(out.data() + done, chunk, got);
        if (file->Failed() || got == 0 || got > chunk) return std::nullopt;
        done += got;
    }
    return out;
}

template <class F>
static bool on_folder(partition_files& pf, rio_dir* dir, F&& f) {
    (void)pf;
    if (!dir) return false;
    dir->ResetError();
    f(dir);
    bool ok = dir->Succeeded();
    dir->ResetError();
    return ok;
}

bool partition_files::set_attributes(const std::u16string& path, uint32_t word) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    return on_folder(*this, dir.get(), [&](rio_dir* d) { d->SetAttributes(leaf.c_str(), word); });
}

bool partition_files::delete_file(const std::u16string& path) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    return on_folder(*this, dir.get(), [&](rio_dir* d) { d->RemoveFile(leaf.c_str()); });
}

bool partition_files::make_folder(const std::u16string& path) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    return on_folder(*this, dir.get(),
                     [&](rio_dir* d) { d->MakeDirectory(leaf.c_str(), nullptr); });
}

bool partition_files::make_folders(const std::u16string& path) {
    if (!root_folder() || path.empty()) return false;
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find_first_of(u"\\/", at);
        if (slash == std::u16string::npos) slash = path.size();
        const std::u16string head = path.substr(0, slash);
        if (slash > at && !is_folder(head) && !make_folder(head)) return false;
        at = slash + 1;
    }
    return is_folder(path);
}

bool partition_files::rename(const std::u16string& from, const std::u16string& to) {
    std::u16string leaf;
    auto dir = own(folder_of(from, leaf));
    return on_folder(*this, dir.get(), [&](rio_dir* d) { d->Rename(leaf.c_str(), to.c_str()); });
}

int64_t partition_files::time(const std::u16string& path) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    if (!dir) return 0;
    auto f = facts(dir.get(), leaf);
    return f ? f->time : 0;
}

bool partition_files::folder_has_entries(const std::u16string& path) {
    rio_dir* root = root_folder();
    if (!root) return false;
    std::unique_ptr<i_dir> folder(path.empty() ? root->OpenDirectory(u".")
                                               : root->OpenDirectory(path.c_str()));
    root->ResetError();
    if (!folder || folder->Failed()) return false;
    auto it = own(folder->Iterate());
    for (int guard = 0; it && it->Succeeded() && guard < 4; ++guard, it->Next()) {
        const char16_t* name = it->GetName();
        if (!name || !*name) return false;
        if (std::u16string(name) != u"." && std::u16string(name) != u"..") return true;
    }
    return false;
}

std::optional<std::vector<std::pair<std::u16string, bool>>> partition_files::list(
    const std::u16string& path) {
    rio_dir* root = root_folder();
    if (!root) return std::nullopt;
    std::unique_ptr<i_dir> folder(path.empty() ? root->OpenDirectory(u".")
                                               : root->OpenDirectory(path.c_str()));
    root->ResetError();
    if (!folder || folder->Failed()) return std::nullopt;
    std::vector<std::pair<std::u16string, bool>> out;
    auto it = own(folder->Iterate());
    if (!it) return std::nullopt;
    for (uint32_t guard = 0; it->Succeeded() && guard < 1000000; ++guard, it->Next()) {
        const char16_t* name = it->GetName();
        if (!name || !*name) break;
        std::u16string n(name);
        if (n == u"." || n == u"..") continue;
        out.emplace_back(n, it->GetType() >= FileType::Directory);
    }
    return out;
}

bool partition_files::delete_empty_folder(const std::u16string& path) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    return on_folder(*this, dir.get(), [&](rio_dir* d) { d->RemoveDirectory(leaf.c_str()); });
}

bool partition_files::copy_tree(const std::u16string& from, partition_files& other,
                                const std::u16string& to) {
    auto entries = list(from);
    if (!entries || !other.make_folders(to)) return false;
    for (const auto& [name, folder] : *entries) {
        const std::u16string a = from.empty() ? name : from + u"\\" + name;
        const std::u16string b = to + u"\\" + name;
        if (!(folder ? copy_tree(a, other, b) : copy_file(a, other, b))) return false;
    }
    return true;
}

bool partition_files::delete_tree(const std::u16string& path) {
    auto entries = list(path);
    if (!entries || path.empty()) return false;
    for (const auto& [name, folder] : *entries) {
        const std::u16string p = path + u"\\" + name;
        if (!(folder ? delete_tree(p) : delete_file(p))) return false;
    }
    return delete_empty_folder(path);
}

void partition_files::partitions_of_bios_disks(std::vector<partition_files>& list) {
    da_set_param(P::kHolder, 0);
    for (int guard = 0; guard < 1000000; ++guard) {
        da_set_param(P::kNextFull, 0);
        if (!da_get_param(P::kHolder)) return;
        const da_value id = da_get_param(P::kId);
        if (id && id <= 0xFFFFFFFFu && da_get_param(P::kDiskHasBiosNum))
            list.emplace_back(uint32_t(id));
    }
}

namespace {

// The folder part of a path ("" for the root) and its last component.
std::u16string parent_of(const std::u16string& path) {
    size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}
std::u16string leaf_of(const std::u16string& path) {
    size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}
std::u16string join(const std::u16string& folder, const std::u16string& name) {
    return folder.empty() ? name : folder + u"\\" + name;
}
// The name a folder copy is built under before it takes its own.
std::u16string staged_name(const std::u16string& name) {
    std::u16string aside = set_aside_name(name);
    return aside.substr(0, aside.size() - 2) + u"NT";
}

// Reads up to `want` bytes (fewer only at the end of the file).
bool read_block(ri_file* file, uint8_t* out, uint32_t want, uint32_t& got) {
    got = 0;
    while (got < want) {
        uint32_t n = 0;
        file->Read(out + got, want - got, n);
        if (file->Failed() || n > want - got) return false;
        if (n == 0) break;
        got += n;
    }
    return true;
}

}  // namespace

partition_files::read_stream::~read_stream() = default;

std::unique_ptr<partition_files::read_stream> partition_files::open_read(
    const std::u16string& path) {
    auto s = std::make_unique<read_stream>();
    std::u16string leaf;
    s->folder.reset(folder_of(path, leaf));
    if (!s->folder) return nullptr;
    s->file.reset(s->folder->OpenFile(leaf.c_str(), false));
    s->folder->ResetError();
    if (!s->file || s->file->Failed()) return nullptr;
    return s;
}

std::unique_ptr<replacing_writer> partition_files::writer(const std::u16string& path,
                                                          replacing_writer::mode m) {
    std::u16string leaf;
    const std::u16string parent = parent_of(path);
    // A driver may open a folder of the path that is not there: the
    // folders are looked at by name first.
    const bool there = parent.empty() || is_folder(parent);
    if (!there && !(m == replacing_writer::mode::either && make_folders(parent))) return nullptr;
    std::unique_ptr<rio_dir> dir(folder_of(path, leaf));
    if (leaf.find_first_of(u"\\/") != std::u16string::npos) return nullptr;
    if (!dir) return nullptr;
    rio_dir* d = dir.get();
    return replacing_writer::open(d, std::move(dir), leaf, m);
}

std::unique_ptr<replacing_writer> partition_files::open_write(const std::u16string& path) {
    return writer(path, replacing_writer::mode::replace);
}
std::unique_ptr<replacing_writer> partition_files::open_write_new(const std::u16string& path) {
    return writer(path, replacing_writer::mode::create);
}
std::unique_ptr<replacing_writer> partition_files::create_file(const std::u16string& path) {
    return writer(path, replacing_writer::mode::either);
}

bool partition_files::same_file(const std::u16string& a, partition_files& other,
                                const std::u16string& b, bool compare_contents, bool compare_time) {
    std::u16string la, lb;
    auto da = own(folder_of(a, la));
    auto db = own(other.folder_of(b, lb));
    if (!da || !db) return false;
    auto fa = facts(da.get(), la), fb = facts(db.get(), lb);
    if (!fa || !fb || fa->size <= 0 || fa->size != fb->size) return false;
    if (compare_time && fa->time != fb->time) return false;
    if (!compare_contents) return true;
    auto ra = open_read(a), rb = other.open_read(b);
    if (!ra || !rb) return false;
    constexpr uint32_t kBlock = 64 * 1024;
    std::vector<uint8_t> x(kBlock), y(kBlock);
    for (uint64_t done = 0; done < uint64_t(fa->size);) {
        const uint32_t want = uint32_t(std::min<uint64_t>(kBlock, uint64_t(fa->size) - done));
        uint32_t gx = 0, gy = 0;
        if (!read_block(ra->file.get(), x.data(), want, gx) ||
            !read_block(rb->file.get(), y.data(), want, gy) || gx != want || gy != want ||
            std::memcmp(x.data(), y.data(), want) != 0)
            return false;
        done += want;
    }
    return true;
}

bool partition_files::copy_file(const std::u16string& from, partition_files& other,
                                const std::u16string& to) {
    trace_scope scope("copy_file");
    auto source_stream = open_read(from);
    if (!source_stream) return false;
    ri_file* in = source_stream->file.get();
    const int64_t length = in->GetSize();
    if (length < 0 || in->Failed()) return false;
    // The source's entry: its times, short name and attribute word go to
    // the copy.
    std::u16string source_leaf, short_name;
    std::optional<entry_facts> source;
    int64_t accessed = 0;
    if (auto sd = own(folder_of(from, source_leaf))) {
        source = facts(sd.get(), source_leaf);
        auto it = own(sd->FindEntry(source_leaf.c_str()));
        sd->ResetError();
        if (it && it->Succeeded()) {
            if (const char16_t* n = it->GetShortName()) short_name = n;
            accessed = it->GetAccessTime();
        }
    }
    auto out = other.create_file(to);
    if (!out) return false;
    // A buffer of this copy's own, never larger than one block.
    std::vector<uint8_t> buffer(
        size_t(std::max<uint64_t>(1, std::min<uint64_t>(uint64_t(length), kCopyBlock))));
    for (uint64_t done = 0; done < uint64_t(length);) {
        const uint32_t want = uint32_t(std::min<uint64_t>(buffer.size(), uint64_t(length) - done));
        uint32_t got = 0;
        // A source shorter than its entry said is a failed copy.
        if (!read_block(in, buffer.data(), want, got) || got != want ||
            !out->write(buffer.data(), got))
            return false;
        done += got;
    }
    if (!out->finish()) return false;
    rio_dir* dir = out->folder();
    const std::u16string leaf = out->name();
    if (!source) return true;
    bool ok = true;
    if (source->time)
        ok = on_folder(*this, dir,
                       [&](rio_dir* d) { d->SetTimes(leaf.c_str(), source->time, accessed); });
    if (!short_name.empty() && short_name != leaf) {
        // Best effort: a folder without short names does not offer it.
        FileSys::SetShortNameMessage m;
        m.name = leaf.c_str();
        m.short_name = short_name.c_str();
        dir->Control(&m);
        dir->ResetError();
    }
    if (source->attributes != FileAttribute::Unknown)
        ok = on_folder(*this, dir,
                       [&](rio_dir* d) { d->SetAttributes(leaf.c_str(), source->attributes); }) &&
             ok;
    return ok;
}

bool partition_files::take_back_folder(const std::u16string& to) {
    const std::u16string aside = join(parent_of(to), set_aside_name(leaf_of(to)));
    if (is_folder(to) || !is_folder(aside)) return false;
    return rename(aside, leaf_of(to));
}

bool partition_files::switch_folder(const std::u16string& from, const std::u16string& to,
                                    bool remake_from) {
    trace_scope scope("replace_folder");
    if (parent_of(from) != parent_of(to) || leaf_of(from).empty() || leaf_of(to).empty() ||
        !is_folder(from))
        return false;
    const std::u16string aside_leaf = set_aside_name(leaf_of(to));
    const std::u16string aside = join(parent_of(to), aside_leaf);
    if (aside == from || aside == to) return false;
    // What an earlier stop left: the old tree set aside and no folder of
    // the name gets its name back; beside a folder of the name it is the
    // old tree of a finished switch.
    take_back_folder(to);
    if (is_folder(aside) && !delete_tree(aside)) return false;
    std::u16string leaf;
    auto parent = own(folder_of(to, leaf));
    if (!parent) return false;
    const bool had = is_folder(to);
    if (had && (!rename(to, aside_leaf) || !flush_folder_volume(parent.get()))) return false;
    if (!rename(from, leaf_of(to)) || !flush_folder_volume(parent.get())) {
        if (had) {
            rename(aside, leaf_of(to));
            flush_folder_volume(parent.get());
        }
        return false;
    }
    // The new tree has its name: the old one may go. A failure here leaves
    // a set-aside tree that the next switch removes.
    if (had) delete_tree(aside);
    if (remake_from) make_folder(from);
    return flush_folder_volume(parent.get());
}

bool partition_files::replace_folder(const std::u16string& from, const std::u16string& to) {
    return switch_folder(from, to, true);
}

bool partition_files::copy_into_folder(const std::u16string& from, partition_files& other,
                                       const std::u16string& to) {
    trace_scope scope("copy_into_folder");
    const std::u16string name = leaf_of(from);
    if (name.empty() || (!to.empty() && !other.make_folders(to))) return false;
    const std::u16string target = join(to, name);
    if (!is_folder(from)) return copy_file(from, other, target);
    const std::u16string staged = join(to, staged_name(name));
    if (staged == target) return false;
    if (other.is_folder(staged) && !other.delete_tree(staged)) return false;
    if (!copy_tree(from, other, staged) || !other.switch_folder(staged, target, false)) {
        if (other.is_folder(staged)) other.delete_tree(staged);
        return false;
    }
    return true;
}

bool partition_files::copy_if_different(const std::u16string& from, partition_files& other,
                                        const std::u16string& to) {
    if (!exists(from)) return other.delete_file(to);
    if (same_file(from, other, to, false, true)) return true;
    return copy_file(from, other, to);
}

std::optional<std::string> partition_files::read_text(const std::u16string& path) {
    if (!exists(path)) {
        // An empty file is a text of its own, not an absent one.
        if (attributes(path)) return std::string();
        return std::nullopt;
    }
    auto data = read_file(path, kMaxCopy);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

bool partition_files::write_text(const std::u16string& path, const std::string& text) {
    std::u16string leaf;
    auto dir = own(folder_of(path, leaf));
    return dir && replace_file(dir.get(), leaf, text);
}

bool partition_files::file_contains(const std::u16string& path, const std::string& text) {
    auto t = read_text(path);
    return t && t->find(text) != std::string::npos;
}

bool partition_files::prepend_line(const std::u16string& path, const std::string& line) {
    auto t = read_text(path);
    return t && write_text(path, line + "\r\n" + *t);
}

bool partition_files::append_to_section(const std::u16string& path, const std::string& section,
                                        const std::string& line) {
    auto t = read_text(path);
    if (!t) return false;
    auto at = find_section(*t, section);
    size_t insert = t->size();
    if (at) {
        for (size_t p = *at; p < t->size();) {
            ini_line l = read_line(*t, p);
            std::string_view s = std::string_view(*t).substr(l.start, l.length);
            if (!is_comment_line(s) && section_name(s)) {
                insert = l.start;
                break;
            }
            p = l.next;
        }
    }
    std::string add = line + "\r\n";
    if (insert == t->size() && !t->empty() && t->back() != '\n') add.insert(0, "\r\n");
    t->insert(insert, add);
    return write_text(path, *t);
}

bool partition_files::set_value(const std::u16string& path, const std::string& section,
                                const std::string& key, const std::string& value) {
    auto t = read_text(path);
    if (!t) return false;
    auto at = find_section(*t, section);
    if (!at) return false;
    for (size_t p = *at; p < t->size();) {
        ini_line l = read_line(*t, p);
        std::string_view s = std::string_view(*t).substr(l.start, l.length);
        p = l.next;
        if (is_comment_line(s)) continue;
        if (section_name(s)) break;
        auto k = key_line(s);
        if (!k || !text_equal(k->key, key)) continue;
        std::string old(k->value);
        if (old.empty()) return false;
        size_t occ = s.rfind(old);
        if (occ == std::string_view::npos) return false;
        t->replace(l.start + occ, old.size(), value);
        return write_text(path, *t);
    }
    return false;
}

bool partition_files::comment_lines(const std::u16string& path, const std::string& section,
                                    const std::string& key, bool matching) {
    auto t = read_text(path);
    if (!t) return false;
    auto at = find_section(*t, section);
    if (!at) return false;
    bool changed = false;
    for (size_t p = *at; p < t->size();) {
        ini_line l = read_line(*t, p);
        std::string_view s = std::string_view(*t).substr(l.start, l.length);
        p = l.next;
        if (is_comment_line(s)) continue;
        if (section_name(s)) break;
        auto k = key_line(s);
        if (!k || text_equal(k->key, key) != matching) continue;
        t->insert(l.start, ";");
        ++p;
        changed = true;
    }
    return changed ? write_text(path, *t) : true;
}

bool partition_files::remove_line(const std::u16string& path, const std::string& text) {
    auto t = read_text(path);
    if (!t) return false;
    for (size_t p = 0; p < t->size();) {
        ini_line l = read_line(*t, p);
        std::string_view s = std::string_view(*t).substr(l.start, l.length);
        if (s.find(text) != std::string_view::npos) {
            if (l.start == 0 && l.next == t->size()) return delete_file(path);
            t->erase(l.start, l.next - l.start);
            return write_text(path, *t);
        }
        p = l.next;
    }
    return false;
}

std::string partition_files::token(const std::string& text, uint32_t n) {
    size_t i = 0;
    for (uint32_t k = 0;; ++k) {
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i >= text.size()) return {};
        std::string word;
        if (text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string::npos) close = text.size();
            word = text.substr(i + 1, close - i - 1);
            i = close < text.size() ? close + 1 : close;
        } else {
            size_t end = i;
            while (end < text.size() && !is_blank(text[end])) ++end;
            word = text.substr(i, end - i);
            i = end;
        }
        if (k == n) return word;
    }
}

}  // namespace ordo
