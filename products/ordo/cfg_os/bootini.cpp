/*
 * Edits boot.ini as plain text so that everything not touched keeps its bytes. The parser holds
 * the text together with line records, and entries and iterators refer to their lines by record
 * index. A change is made on a copy of that state, written to the file and adopted only if the
 * write succeeds. Edits move the records along with the text, so open entries and iterators still
 * find their lines. They point into the parser and must not outlive it.
 */
#include "products/ordo/cfg_os/bootini.h"

#include <deque>
#include <string>
#include <string_view>

#include "file/dir.h"
#include "products/ordo/cfg_os/arc_numbers.h"
#include "products/ordo/os_enum/boot_utils.h"
#include "products/ordo/os_enum/file_replace.h"
#include "products/ordo/os_enum/ini_text.h"
#include "products/ordo/os_enum/os_types.h"
#include "products/ordo/trace_scope.h"

namespace ordo {

namespace {

constexpr std::string_view kBootLoader = "boot loader";
constexpr std::string_view kOperatingSystems = "operating systems";
// Larger than any boot.ini or loader file.
constexpr int64_t kMaxRead = 16 << 20;

// Lowers ASCII letters only; other bytes, such as letters of a code page, stay as they are.
std::string lower_text(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_whole(i_dir* dir, const std::u16string& name) {
    std::unique_ptr<si_file> file(dir->OpenFile(name.c_str(), false));
    // Clears the error of a failed open, so that it does not show up in later calls on the
    // directory.
    dir->ResetError();
    if (!file || file->Failed()) return std::nullopt;
    int64_t size = file->GetSize();
    // The limit of 16 MiB (16777216 bytes) also keeps the remaining size within the 32-bit count
    // passed to Read.
    if (size < 0 || size > kMaxRead || file->Failed()) return std::nullopt;
    std::string out(size_t(size), '\0');
    size_t done = 0;
    // A read may deliver less than asked for, so reading goes on until the buffer is full or
    // nothing more comes.
    while (done < out.size()) {
        uint32_t got = 0;
        file->Read(out.data() + done, uint32_t(out.size() - done), got);
        if (file->Failed() || got == 0) break;
        done += got;
    }
    // A partly read file counts as unreadable: its text could otherwise be written back and cut
    // off the rest.
    if (file->Failed() || done != out.size()) return std::nullopt;
    return out;
}

// Byte offsets into the text: start is the line's first byte, next the first byte of the line
// after it.
struct line_record {
    size_t start = 0;
    size_t next = 0;
};

// A text being edited and the line records moving with it.
struct work {
    std::string text;
    // Records are added and never removed, so an index stays good for the parser's life. None may
    // be added between copying the state and committing the copy, or the commit would drop it.
    std::deque<line_record> records;

    // Replaces [pos, pos + old_length) by repl and moves the records behind.
    void splice(size_t pos, size_t old_length, std::string_view repl) {
        text.replace(pos, old_length, repl);
        // The difference is signed because the text may shrink. Replacing 10 bytes at 20 by 12
        // gives d = 2 and end = 30: a record starting at 30 moves to 32, one starting at 20 stays,
        // and its next moves from 30 to 32.
        const int64_t d = int64_t(repl.size()) - int64_t(old_length);
        const size_t end = pos + old_length;
        for (line_record& r : records) {
            if (r.start >= end) r.start = size_t(int64_t(r.start) + d);
            // With a pure insertion at a line's next, the new text belongs to the following line,
            // so this line's next stays.
            if (r.next > end || (r.next == end && old_length > 0))
                r.next = size_t(int64_t(r.next) + d);
        }
    }

    // Calls f(line, key line) for every key line of the section whose key
    // matches; f answers where to go on (a position in the edited text).
    template <class F>
    void each_key(std::string_view section, std::string_view key, F&& f) {
        auto at = find_section(text, section);
        if (!at) return;
        size_t pos = *at;
        while (pos < text.size()) {
            // The line is read afresh on each pass, as f may have changed the text. s is a view of
            // that text and must not be used after f has edited it.
            ini_line l = read_line(text, pos);
            std::string_view s = std::string_view(text).substr(l.start, l.length);
            if (is_comment_line(s)) {
                pos = l.next;
                continue;
            }
            // The next section header ends the search, so equal keys in other sections are left
            // alone.
            if (section_name(s)) break;
            auto k = key_line(s);
            if (k && text_equal(k->key, key))
                pos = f(l, *k);
            else
                pos = l.next;
        }
    }

    // Replaces the value of every (or the first) key line; lines with an
    // empty value are left. Answers how many were replaced.
    uint32_t replace_values(std::string_view section, std::string_view key, std::string_view value,
                            bool first_only) {
        uint32_t count = 0;
        bool done = false;
        each_key(section, key, [&](const ini_line& l, const ini_key_line& k) -> size_t {
            if (done || k.value.empty()) return l.next;
            const size_t line_end = l.start + l.length;
            // The value is searched for behind the equals sign, so a key containing the same
            // characters is not hit. Setting "timeout=30" to 5 finds the sign at 7 and "30" at 8,
            // and next moves back by one.
            size_t eq = text.find('=', l.start);
            if (eq == std::string::npos || eq >= line_end) return l.next;
            std::string old(k.value);
            size_t occ = text.find(old, eq + 1);
            // A match reaching past the line's end would belong to another line.
            if (occ == std::string::npos || occ + old.size() > line_end) return l.next;
            size_t next = l.next;
            splice(occ, old.size(), value);
            next = size_t(int64_t(next) + int64_t(value.size()) - int64_t(old.size()));
            ++count;
            if (first_only) done = true;
            return next;
        });
        // Zero tells the callers that nothing was changed, and they then do not write the file.
        return count;
    }

    uint32_t delete_lines(std::string_view section, std::string_view key) {
        uint32_t count = 0;
        each_key(section, key, [&](const ini_line& l, const ini_key_line&) -> size_t {
            // The line goes together with its line end. The following line now begins at l.start,
            // so the walk goes on there.
            splice(l.start, l.next - l.start, "");
            ++count;
            return l.start;
        });
        return count;
    }

    uint32_t rename_keys(std::string_view section, std::string_view key, std::string_view to) {
        uint32_t count = 0;
        each_key(section, key, [&](const ini_line& l, const ini_key_line&) -> size_t {
            std::string_view s = std::string_view(text).substr(l.start, l.length);
            int64_t at = find_text_nocase(s, key);
            if (at < 0) return l.next;
            // Only the key's own characters are replaced; the value and the spacing around it
            // stay.
            splice(l.start + size_t(at), key.size(), to);
            ++count;
            return size_t(int64_t(l.next) + int64_t(to.size()) - int64_t(key.size()));
        });
        return count;
    }

    // Inserts after the first key line a copy in which the key is replaced
    // by saved_key; false when the section has no such line.
    bool copy_first(std::string_view section, std::string_view key, std::string_view saved_key) {
        bool made = false;
        each_key(section, key, [&](const ini_line& l, const ini_key_line&) -> size_t {
            // Later lines with the same key are passed over, so at most one copy is made.
            if (made) return l.next;
            std::string copy = text.substr(l.start, l.next - l.start);
            int64_t at = find_text_nocase(copy, key);
            if (at < 0) return l.next;
            copy.replace(size_t(at), key.size(), saved_key);
            const bool has_end = l.next > l.start + l.length;
            // A last line without a line end would run into its copy, so the line end is put in
            // front of the copy instead of behind it.
            if (!has_end) copy.insert(0, line_end_of(text));
            splice(l.next, 0, copy);
            made = true;
            // Going on behind the copy keeps the walk from visiting it.
            return l.next + copy.size();
        });
        return made;
    }
};

class bootini_parser_impl;

class bootini_entry_impl : public nt_boot_entry {
public:
    bootini_entry_impl(bootini_parser_impl* parser, size_t record);
    std::u16string title() const override { return text_to_path(title_); }
    bool get_os_bios_disk(int32_t& out) const override {
        auto n = arc_value(path_, "rdisk");
        // rdisk counts from 0 and BIOS hard disks from 0x80, so rdisk(1) gives 0x81. Above 0x7F
        // the result would leave the BIOS range that ends at 0xFF.
        if (!n || *n > 0x7F) return false;
        out = int32_t(0x80 + *n);
        return true;
    }
    bool set_os_bios_disk(int32_t n) override {
        // Only BIOS hard-disk numbers: anything else would write a wrong
        // rdisk number that the loader takes for another disk.
        if (n < 0x80 || n > 0xFF) return false;
        return change("rdisk", std::to_string(n - 0x80));
    }
    // A boot.ini line names a single device, treated here as the OS device; all questions about a
    // loader device answer false.
    bool get_loader_bios_disk(int32_t&) const override { return false; }
    bool set_loader_bios_disk(int32_t) override { return false; }
    bool get_os_signature(uint32_t& out) const override {
        auto s = arc_value(path_, "signature");
        if (!s) return false;
        out = *s;
        return true;
    }
    bool set_os_signature(uint32_t s) override { return change("signature", signature_text(s)); }
    bool get_loader_signature(uint32_t&) const override { return false; }
    bool set_loader_signature(uint32_t) override { return false; }
    // The path holds no byte offset, so a moved partition is followed by its number and signature
    // only.
    bool get_os_offset(uint64_t&) const override { return false; }
    bool set_os_offset(uint64_t) override { return false; }
    bool get_loader_offset(uint64_t&) const override { return false; }
    bool set_loader_offset(uint64_t) override { return false; }
    bool get_os_partition(int32_t& out) const override {
        auto n = arc_value(path_, "partition");
        // A larger number would turn negative in the signed result.
        if (!n || *n > 0x7FFFFFFFu) return false;
        out = int32_t(*n);
        return true;
    }
    bool set_os_partition(int32_t n) override {
        if (n < 0) return false;
        return change("partition", std::to_string(n));
    }
    bool get_loader_partition(int32_t&) const override { return false; }
    bool set_loader_partition(int32_t) override { return false; }
    std::string device_text() const override { return path_; }
    std::u16string system_root() const override {
        // A path with the ARC components gives what follows its first backslash:
        // "multi(0)disk(0)rdisk(0)partition(1)\windows" gives "windows". Other paths are given
        // whole.
        if (!is_windows_loader()) return text_to_path(path_);
        size_t slash = path_.find('\\');
        if (slash == std::string::npos) return {};
        return text_to_path(std::string_view(path_).substr(slash + 1));
    }
    std::u16string boot_sector_file() const override {
        if (!is_boot_sector_entry()) return {};
        std::string p = path_;
        // A bare root such as "c:\" stands for the file "bootsect.dos" in it; a longer path names
        // its file itself.
        if (p.back() == '\\') p += "bootsect.dos";
        return text_to_path(p);
    }
    bool is_windows_loader() const override {
        return find_arc_component(path_, "multi") && find_arc_component(path_, "disk") &&
               find_arc_component(path_, "rdisk") && find_arc_component(path_, "partition");
    }
    bool is_ntldr_chain() const override { return false; }
    bool is_boot_sector_entry() const override {
        // The length is tested first, which keeps both index accesses inside the string.
        return path_.size() > 2 && path_[1] == ':' && path_[2] == '\\';
    }

private:
    bool change(std::string_view component, const std::string& number);

    bootini_parser_impl* parser_;
    // An index and not an offset, because edits made through other entries can move this line.
    size_t record_;
    // The key part of the line in lower case; empty when the line is no key line.
    std::string path_;
    std::string title_;  // the file's bytes
    // Counted from the line's start, so it holds when the line moves. What lies behind it, such as
    // "/fastdetect", is kept by a change.
    size_t title_end_ = 0;
};

class bootini_iterator_impl : public nt_boot_iterator {
public:
    explicit bootini_iterator_impl(bootini_parser_impl* parser);
    void next() override;
    bool valid() const override { return valid_; }
    std::unique_ptr<nt_boot_entry> entry() override;

private:
    // Positions on the first entry line at or after pos.
    void seek(size_t pos);
    bootini_parser_impl* parser_;
    // The iterator's own record, separate from those of the entries it hands out.
    size_t record_;
    bool valid_ = false;
};

// Owns the folder handle and the current state. Setters answer false both when the text has no
// line to change and when the write fails, and the state is then as before.
class bootini_parser_impl : public nt_boot_parser {
public:
    bootini_parser_impl(rio_dir* folder, std::u16string name, std::string text)
        : folder_(folder), name_(std::move(name)) {
        state_.text = std::move(text);
    }
    ~bootini_parser_impl() override { delete folder_; }

    bool set_default(const nt_boot_entry& entry) override {
        // An entry without a path (a blank line) is nothing to start.
        if (entry.device_text().empty()) return false;
        work w = state_;
        // All default lines with a value are replaced, and without one the file is not written.
        return w.replace_values(kBootLoader, "default", lower_text(entry.device_text()), false) &&
               commit(std::move(w));
    }
    bool set_default_keep(const nt_boot_entry& entry) override {
        if (entry.device_text().empty()) return false;
        return keep("default", "qorvanedefault", lower_text(entry.device_text()));
    }
    bool restore_default() override { return restore("default", "qorvanedefault"); }
    bool set_timeout(uint32_t seconds) override {
        work w = state_;
        return w.replace_values(kBootLoader, "timeout", std::to_string(seconds), false) &&
               commit(std::move(w));
    }
    bool set_timeout_keep(uint32_t seconds) override {
        return keep("timeout", "qorvanetimeout", std::to_string(seconds));
    }
    bool restore_timeout() override { return restore("timeout", "qorvanetimeout"); }
    std::unique_ptr<nt_boot_iterator> entries() override {
        return std::make_unique<bootini_iterator_impl>(this);
    }
    uint32_t loader_generation() override {
        auto ntldr = read_whole(folder_, u"ntldr");
        // Generation 3 is the answer whenever the loader file cannot be read, lacks the mark or
        // ends right after it. Otherwise the one character behind the mark decides.
        if (!ntldr) return 3;
        static constexpr std::string_view kMark = "OS Loader V";
        size_t at = ntldr->find(kMark);
        if (at == std::string::npos || at + kMark.size() >= ntldr->size()) return 3;
        return loader_generation_of((*ntldr)[at + kMark.size()]);
    }

    const std::string& text() const { return state_.text; }
    // The reference points into state_, which commit replaces; keep the index and ask again after
    // a change.
    line_record& record(size_t i) { return state_.records[i]; }
    size_t add_record(line_record r) {
        state_.records.push_back(r);
        return state_.records.size() - 1;
    }
    work snapshot() const { return state_; }
    bool is_default(std::string_view path) const {
        auto v = read_value(state_.text, kBootLoader, "default");
        return v && text_equal(*v, path);
    }
    // Writes the edited text; only once it is in the file does it become
    // the parser's.
    bool commit(work w) {
        if (!replace_file(folder_, name_, w.text)) return false;
        state_ = std::move(w);
        return true;
    }
    // Edits only the given copy; the caller commits it along with its own change.
    bool default_to(work& w, const std::string& path) {
        return w.replace_values(kBootLoader, "default", path, false) != 0;
    }

private:
    // The copy is made before the value is replaced, so it holds the old value: keeping with 5
    // turns "timeout=30" into "timeout=5" followed by "qorvanetimeout=30". An earlier saved line
    // is deleted first, so a second keep saves the value current at that time.
    bool keep(std::string_view key, std::string_view saved, const std::string& value) {
        work w = state_;
        w.delete_lines(kBootLoader, saved);
        if (!w.copy_first(kBootLoader, key, saved)) return false;
        if (!w.replace_values(kBootLoader, key, value, false)) return false;
        return commit(std::move(w));
    }
    bool restore(std::string_view key, std::string_view saved) {
        // Tested before anything is deleted: without a saved value the current line must stay.
        if (!read_value(state_.text, kBootLoader, saved)) return false;
        work w = state_;
        // The current lines go before the saved one takes their key, otherwise the section would
        // hold the key twice. All steps work on one copy and reach the file in a single write.
        w.delete_lines(kBootLoader, key);
        if (!w.rename_keys(kBootLoader, saved, key)) return false;
        return commit(std::move(w));
    }

    // Owned: open() hands over the handle and the destructor deletes it.
    rio_dir* folder_;
    std::u16string name_;
    work state_;
};

bootini_entry_impl::bootini_entry_impl(bootini_parser_impl* parser, size_t record)
    : parser_(parser), record_(record) {
    const std::string& text = parser->text();
    ini_line l = read_line(text, parser->record(record).start);
    std::string_view s = std::string_view(text).substr(l.start, l.length);
    // A blank or other non-key line still makes an entry, with empty path and title.
    if (auto k = key_line(s)) {
        path_ = lower_text(k->key);
        title_ = std::string(k->value);
        take_between(title_, '"');
    }
    // The last quote closes the title. Without a quote the whole line counts as title part.
    size_t quote = s.rfind('"');
    title_end_ = quote == std::string_view::npos ? s.size() : quote + 1;
}

// Rewrites the line's path and title and keeps its tail. If the entry was the default, the default
// line gets the new path in the same write, so the file never holds a default that lost its entry
// through this change.
bool bootini_entry_impl::change(std::string_view component, const std::string& number) {
    auto path = replace_arc_number(path_, component, number);
    if (!path) return false;
    // Must be asked with the old path, before the edit.
    const bool was_default = parser_->is_default(path_);
    work w = parser_->snapshot();
    const size_t start = w.records[record_].start;
    std::string head = *path + "=\"" + title_ + "\"";
    w.splice(start, title_end_, head);
    if (was_default) parser_->default_to(w, *path);
    if (!parser_->commit(std::move(w))) return false;
    // The entry's own fields follow only after the commit. The next change relies on them: path_
    // is what it edits, and title_end_ tells how much of the line it replaces.
    path_ = *path;
    title_end_ = head.size();
    return true;
}

// Registers an empty record first, which seek then fills. Without the section the iterator is not
// valid from the start.
bootini_iterator_impl::bootini_iterator_impl(bootini_parser_impl* parser)
    : parser_(parser), record_(parser->add_record({})) {
    auto at = find_section(parser->text(), kOperatingSystems);
    if (at) seek(*at);
}

void bootini_iterator_impl::seek(size_t pos) {
    const std::string& text = parser_->text();
    valid_ = false;
    while (pos < text.size()) {
        ini_line l = read_line(text, pos);
        std::string_view s = std::string_view(text).substr(l.start, l.length);
        if (is_comment_line(s)) {
            pos = l.next;
            continue;
        }
        // Reaching the next section leaves valid_ false, just as the end of the text does.
        if (section_name(s)) return;
        parser_->record(record_) = {l.start, l.next};
        valid_ = true;
        return;
    }
}

void bootini_iterator_impl::next() {
    if (!valid_) return;
    // The line's end as the text is now: an entry's edit may have moved it.
    ini_line l = read_line(parser_->text(), parser_->record(record_).start);
    // An iterator at the section's end becomes invalid here, and further calls of next() do
    // nothing.
    seek(l.next);
}

std::unique_ptr<nt_boot_entry> bootini_iterator_impl::entry() {
    if (!valid_) return nullptr;
    // The entry gets a record of its own, so it stays on its line when the iterator moves on.
    size_t r = parser_->add_record(parser_->record(record_));
    return std::make_unique<bootini_entry_impl>(parser_, r);
}

}  // namespace

namespace bootini_parser {

std::unique_ptr<nt_boot_parser> open(rio_dir* folder) {
    trace_scope scope("bootini_open");
    if (!folder) return nullptr;
    // A handle of its own, so the store does not depend on how long the caller keeps folder.
    i_dir* self = folder->OpenDirectory(u".");
    auto* dir = dynamic_cast<rio_dir*>(self);
    if (!dir) {
        delete self;
        folder->ResetError();
        return nullptr;
    }
    // A rewrite stopped between setting the old file aside and naming the
    // new one left the old one under its set-aside name.
    take_back_set_aside(dir, u"boot.ini");
    std::u16string name = u"boot.ini";
    {
        std::unique_ptr<i_dir::iterator> it(dir->FindEntry(name.c_str()));
        dir->ResetError();
        // Takes the name as the directory spells it, so that a rewrite uses the same spelling.
        if (it && it->Succeeded() && it->GetName() && *it->GetName()) name = it->GetName();
    }
    auto text = read_whole(dir, name);
    // An empty file passes and gives a store without entries; only an unreadable one gives null.
    // Until the parser takes dir over, each early return has to delete it.
    if (!text) {
        delete dir;
        return nullptr;
    }
    return std::make_unique<bootini_parser_impl>(dir, name, std::move(*text));
}

}  // namespace bootini_parser

}  // namespace ordo
