/*
 * Parses the texts of pending delete and rename operations and carries them out on a VolumeFiles.
 * PlainComponents decides which paths are acceptable, and SplitRename, FileOperationAcceptable and
 * CarryOutFileOperation all go through it, so a text is judged alike when queued and when run. The
 * opener slot is process-wide state, separate from the parsing.
 */
#include "processor/diskadm/da_file_ops.h"

#include <atomic>
#include <memory>

#include "processor/diskadm/da_param_ids.h"

namespace DaProcessor {

namespace {
// Not owned: whoever sets an opener keeps it alive while it can still be fetched.
std::atomic<VolumeFilesOpener*> g_opener{nullptr};

// Joins the first n components, or all of them when n is larger.
std::u16string Join(const std::vector<std::u16string>& parts, size_t n) {
    std::u16string out;
    for (size_t i = 0; i < n && i < parts.size(); ++i) {
        if (i) out += u'/';
        out += parts[i];
    }
    return out;
}
}  // namespace

VolumeFilesOpener* FilesOpener() {
    return g_opener.load(std::memory_order_acquire);
}

// Answers the opener just set, not the one it replaced.
VolumeFilesOpener* SetFilesOpener(VolumeFilesOpener* opener) {
    g_opener.store(opener, std::memory_order_release);
    return opener;
}

std::vector<std::u16string> PlainComponents(const std::u16string& path) {
    std::vector<std::u16string> out;
    if (path.empty()) return out;
    std::u16string part;
    // Closes the current component; false makes the whole path refused, not just this part.
    auto finish = [&]() -> bool {
        if (part.empty() || part == u"." || part == u"..") return false;
        out.push_back(part);
        part.clear();
        return true;
    };
    for (char16_t c : path) {
        if (c == 0 || c == u':') return {};
        if (c == u'/' || c == u'\\') {
            // A leading separator (absolute) or a doubled one is an empty
            // component.
            if (!finish()) return {};
            continue;
        }
        part += c;
    }
    // The last component has no separator after it, so it is closed here; "a/b/" fails at this
    // point because nothing follows the slash.
    if (!finish()) return {};
    return out;
}

bool SplitRename(const std::u16string& text, std::vector<std::u16string>* path,
                 std::u16string* new_name) {
    // The first bar divides the text: "d/x|y" gives path d, x and name y, while "d/x|y|z" is
    // refused for the bar left in the name. Outputs are untouched on refusal.
    const size_t bar = text.find(u'|');
    if (bar == std::u16string::npos) return false;
    std::vector<std::u16string> p = PlainComponents(text.substr(0, bar));
    std::vector<std::u16string> n = PlainComponents(text.substr(bar + 1));
    if (p.empty() || n.size() != 1 || n[0].find(u'|') != std::u16string::npos) return false;
    *path = std::move(p);
    *new_name = std::move(n[0]);
    return true;
}

bool FileOperationAcceptable(uint32_t kind, const std::u16string& text) {
    if (kind == DaParam::kFileRename) {
        std::vector<std::u16string> p;
        std::u16string n;
        return SplitRename(text, &p, &n);
    }
    return kind == DaParam::kFileDelete && !PlainComponents(text).empty();
}

bool CarryOutFileOperation(VolumeFiles& files, uint32_t kind, const std::u16string& text) {
    std::vector<std::u16string> parts;
    std::u16string new_name;
    if (kind == DaParam::kFileRename) {
        if (!SplitRename(text, &parts, &new_name)) return false;
    } else if (kind == DaParam::kFileDelete) {
        parts = PlainComponents(text);
        if (parts.empty()) return false;
    } else {
        return false;
    }
    // The longest existing directory prefix; a link or device on the way is
    // never walked through, so nothing outside the volume is reached.
    size_t n = 0;
    // Checks the parents only: for "a/b/c" it asks about "a", then "a/b". A missing parent means a
    // delete has nothing left to do, which counts as success, but a rename has lost its source and
    // fails.
    while (n + 1 < parts.size()) {
        const VolumeFiles::Kind k = files.KindOf(Join(parts, n + 1));
        if (k == VolumeFiles::Kind::kMissing) return kind == DaParam::kFileDelete;
        if (k != VolumeFiles::Kind::kDirectory) return false;
        ++n;
    }
    const std::u16string full = Join(parts, parts.size());
    const VolumeFiles::Kind k = files.KindOf(full);
    if (k == VolumeFiles::Kind::kMissing) return kind == DaParam::kFileDelete;
    if (kind == DaParam::kFileDelete) {
        // A link itself may go; what it points at stays.
        return files.Remove(full);
    }
    return files.Rename(full, new_name);
}

}  // namespace DaProcessor
