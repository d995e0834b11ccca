#include "migrend/impl/inf_cache.h"

#include "file/name_utils.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/text_compare.h"
#include "processor/trace_message.h"

namespace Migrend {

namespace {

void TraceFailure(const char16_t* what, std::u16string_view path) {
    Processor::String text(u"OpenInf: ");
    text.append(Processor::String(what));
    text.append(Processor::String(u" '"));
    text.append(Processor::String(path.data(), int32_t(path.size())));
    text.append(Processor::String(u"'."));
    Processor::TraceMessageText(4, kTraceModule, 0, text);
}

}  // namespace

bool SplitConfinedPath(std::u16string_view path, std::vector<std::u16string>& parts) {
    parts.clear();
    if (path.empty()) return false;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'/' && path[i] != u'\\') continue;
        std::u16string part(path.substr(start, i - start));
        if (part.empty() || !is_confined_entry_name(part.c_str())) {
            parts.clear();
            return false;
        }
        parts.push_back(std::move(part));
        start = i + 1;
    }
    return true;
}

bool InfCache::Less::operator()(const std::u16string& a, const std::u16string& b) const {
    return CompareIgnoringCase(a, b) < 0;
}

InfCache::InfCache(i_dir* folder, bool checksum)
    : folder_(folder), flags_(checksum ? InfFlag::Checksum : 0) {}

const std::u16string* InfCache::GetInfPath(const Inf* inf) const {
    if (!inf) return nullptr;
    for (const auto& [path, held] : infs_)
        if (held.get() == inf) return &path;
    return nullptr;
}

const Inf* InfCache::OpenInf(std::u16string_view path) {
    if (path.empty()) return nullptr;
    std::u16string key(path);
    if (auto found = infs_.find(key); found != infs_.end()) return found->second.get();
    std::vector<std::u16string> parts;
    if (!SplitConfinedPath(path, parts)) {
        TraceFailure(u"Refused the path leaving the folder", path);
        return nullptr;
    }
    // Down the folders of the path, then the file in the last.
    std::vector<std::unique_ptr<i_dir>> held;
    i_dir* at = folder_;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        i_dir* next = at->OpenDirectory(parts[i].c_str());
        if (!next) {
            Processor::TraceError(4, at->TakeError());
            return nullptr;
        }
        held.emplace_back(next);
        at = next;
    }
    std::unique_ptr<si_file> file(at->OpenFile(parts.back().c_str(), false));
    if (!file) {
        Processor::TraceError(4, at->TakeError());
        return nullptr;
    }
    auto* stream = dynamic_cast<ri_file*>(file.get());
    std::unique_ptr<Inf> inf = stream ? ParseInf(stream, nullptr, flags_) : nullptr;
    if (!inf) {
        TraceFailure(u"Failed to parse", path);
        return nullptr;
    }
    const Inf* given = inf.get();
    infs_.emplace(std::move(key), std::move(inf));
    return given;
}

std::unique_ptr<InfCache> CreateInfCache(i_dir* folder, bool checksum) {
    if (!folder) return nullptr;
    return std::make_unique<InfCache>(folder, checksum);
}

}  // namespace Migrend
