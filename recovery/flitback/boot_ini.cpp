#include "recovery/flitback/boot_ini.h"

#include <memory>

#include "file/dir.h"

namespace Flitback {

const char kFlitbackSection[] = "qorvane flitback";

namespace {

constexpr char kBootLoader[] = "boot loader";
constexpr char kOperatingSystems[] = "operating systems";
constexpr char kDefault[] = "default";
// A boot.ini is a few hundred bytes; anything near this is not one.
constexpr int64_t kLargestFile = 1 << 20;

BootIniResult Map(BootIni::Result r) {
    switch (r) {
        case BootIni::kOk:
            return BootIniResult::kOk;
        case BootIni::kNoMemory:
            return BootIniResult::kNoMemory;
        case BootIni::kReadError:
            return BootIniResult::kReadError;
        case BootIni::kWriteError:
            return BootIniResult::kWriteError;
        default:
            return BootIniResult::kFormat;
    }
}

std::u16string TemporaryName(const std::u16string& name) {
    return name + u".new";
}
std::u16string SetAsideName(const std::u16string& name) {
    return name + u".old";
}

}  // namespace

bool BootIni::IsHeader(const std::string& line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

std::string BootIni::KeyOf(const std::string& line) {
    std::string key = line.substr(0, line.find('='));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return key;
}

std::string BootIni::ValueOf(const std::string& line) {
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

BootIni::Result BootIni::Parse(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string::npos ? text.size() : lf;
        size_t cut = lf != std::string::npos && end > at && text[end - 1] == '\r' ? end - 1 : end;
        std::string line = text.substr(at, cut - at);
        // A NUL would end the text for Windows' loader and everything after
        // it would be lost on the way back.
        if (line.find('\0') != std::string::npos || (!IsHeader(line) && !IsEntry(line)))
            return kBadLine;
        lines.push_back(std::move(line));
        at = lf == std::string::npos ? text.size() : lf + 1;
    }
    lines_ = std::move(lines);
    return kOk;
}

BootIni::Result BootIni::Read(ri_file* file) {
    if (!file) return kReadError;
    int64_t size = file->GetSize();
    if (file->Failed() || size < 0) return kReadError;
    if (size > kLargestFile) return kNoMemory;
    std::string text(size_t(size), '\0');
    file->SeekSet(0);
    if (file->Failed()) return kReadError;
    if (size) i_file::ReadExact(file, text.data(), uint32_t(size));
    if (file->Failed()) return kReadError;
    return Parse(text);
}

std::string BootIni::Text() const {
    std::string out;
    for (const std::string& line : lines_) out += line + "\r\n";
    return out;
}

BootIni::Result BootIni::Save(rio_dir* dir, const std::u16string& name) const {
    if (!dir) return kWriteError;
    const std::string text = Text();
    const std::u16string temporary = TemporaryName(name);
    dir->RemoveFile(temporary.c_str());
    dir->ResetError();
    bool ok = false;
    {
        std::unique_ptr<rio_file> file(dir->CreateFile(temporary.c_str(), false, nullptr));
        if (file) {
            if (!text.empty()) o_file::WriteExact(file.get(), text.data(), uint32_t(text.size()));
            if (file->Succeeded()) file->SetSize(int64_t(text.size()));
            if (file->Succeeded()) file->Flush();
            ok = file->Succeeded();
        }
    }
    dir->ResetError();
    if (ok) {
        dir->Rename(temporary.c_str(), name.c_str());
        ok = dir->Succeeded();
        dir->ResetError();
        if (!ok) {
            // A file system that renames nothing over an existing name: the
            // old file is set aside and removed once the new one has its name.
            const std::u16string aside = SetAsideName(name);
            dir->RemoveFile(aside.c_str());
            dir->ResetError();
            dir->Rename(name.c_str(), aside.c_str());
            bool aside_ok = dir->Succeeded();
            dir->ResetError();
            if (aside_ok) {
                dir->Rename(temporary.c_str(), name.c_str());
                ok = dir->Succeeded();
                dir->ResetError();
                if (!ok)
                    dir->Rename(aside.c_str(), name.c_str());
                else
                    dir->RemoveFile(aside.c_str());
                dir->ResetError();
            }
        }
    }
    if (!ok) {
        dir->RemoveFile(temporary.c_str());
        dir->ResetError();
        return kWriteError;
    }
    return kOk;
}

std::optional<size_t> BootIni::FindSection(const std::string& name) const {
    const std::string header = "[" + name + "]";
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i] == header) return i;
    return std::nullopt;
}

size_t BootIni::SectionEnd(size_t header) const {
    size_t end = header + 1;
    while (end < lines_.size() && !IsHeader(lines_[end])) ++end;
    return end;
}

std::optional<std::vector<size_t>> BootIni::Entries(const std::string& section) const {
    std::optional<size_t> header = FindSection(section);
    if (!header) return std::nullopt;
    std::vector<size_t> out;
    for (size_t i = *header + 1; i < SectionEnd(*header); ++i) out.push_back(i);
    return out;
}

BootIni::Result BootIni::GetValue(const std::string& section, const std::string& key,
                                  std::string& value) const {
    auto entries = Entries(section);
    if (!entries) return kMissing;
    for (size_t i : *entries)
        if (KeyOf(lines_[i]) == key) {
            value = ValueOf(lines_[i]);
            return kOk;
        }
    return kMissing;
}

void BootIni::SetValue(const std::string& section, const std::string& key,
                       const std::string& value) {
    if (auto entries = Entries(section))
        for (size_t i : *entries)
            if (KeyOf(lines_[i]) == key) {
                lines_[i] = lines_[i].substr(0, lines_[i].find('=') + 1) + value;
                return;
            }
    AppendLine(section, key + "=" + value);
}

void BootIni::AppendLine(const std::string& section, const std::string& line) {
    std::optional<size_t> header = FindSection(section);
    if (!header) {
        lines_.push_back("[" + section + "]");
        header = lines_.size() - 1;
    }
    InsertLine(SectionEnd(*header), line);
}

BootIni::Result BootIni::DeleteSection(const std::string& section) {
    std::optional<size_t> header = FindSection(section);
    if (!header) return kMissing;
    lines_.erase(lines_.begin() + ptrdiff_t(*header),
                 lines_.begin() + ptrdiff_t(SectionEnd(*header)));
    return kOk;
}

BootIniResult ModifyBootIniLines(BootIni& ini, bool& changed) {
    changed = false;
    std::string saved_default;
    if (BootIni::Result r = ini.GetValue(kBootLoader, kDefault, saved_default)) return Map(r);
    auto os = ini.Entries(kOperatingSystems);
    if (!os) return BootIniResult::kFormat;
    if (os->empty()) return BootIniResult::kOk;

    const std::vector<std::string> before = ini.Lines();
    const std::string first_line = ini.Lines()[os->front()];
    std::vector<std::string> removed;
    for (size_t i = 1; i < os->size(); ++i) removed.push_back(ini.Lines()[(*os)[i]]);
    for (size_t i = os->size(); i-- > 1;) ini.RemoveLine((*os)[i]);
    if (!ini.FindSection(kFlitbackSection)) {
        // First edit: the replaced default, then every entry as it was.
        ini.AppendLine(kFlitbackSection, std::string(kDefault) + "=" + saved_default);
        ini.AppendLine(kFlitbackSection, first_line);
    }
    // (An edited file keeps its saved section; entries added since are
    // saved after it.)
    for (const std::string& line : removed) ini.AppendLine(kFlitbackSection, line);
    ini.SetValue(kBootLoader, kDefault, BootIni::KeyOf(first_line));
    changed = ini.Lines() != before;
    return BootIniResult::kOk;
}

BootIniResult RestoreBootIniLines(BootIni& ini, bool& changed) {
    changed = false;
    auto saved_at = ini.Entries(kFlitbackSection);
    if (!saved_at) return BootIniResult::kFormat;
    if (saved_at->empty()) return BootIniResult::kOk;
    std::vector<std::string> saved;
    for (size_t i : *saved_at) saved.push_back(ini.Lines()[i]);
    if (BootIni::Result r = ini.DeleteSection(kFlitbackSection)) return Map(r);

    ini.SetValue(kBootLoader, BootIni::KeyOf(saved[0]), BootIni::ValueOf(saved[0]));
    // saved[1] is the entry the edit kept: it is still there, as it is now;
    // the removed ones follow it again in their order.
    auto os = ini.Entries(kOperatingSystems);
    size_t from = 1;
    size_t at = 0;
    if (os && !os->empty()) {
        from = 2;
        at = os->front() + 1;
    }
    for (size_t i = from; i < saved.size(); ++i) {
        if (at == 0) {
            ini.AppendLine(kOperatingSystems, saved[i]);
        } else {
            ini.InsertLine(at++, saved[i]);
        }
    }
    changed = true;
    return BootIniResult::kOk;
}

namespace {

// Reads name of dir, taking back a file left set aside by a stop between
// the two renames of a save.
BootIni::Result Load(rio_dir* dir, const std::u16string& name, BootIni& ini) {
    if (!dir) return BootIni::kReadError;
    std::unique_ptr<ri_file> file(dir->OpenFile(name.c_str(), false));
    dir->ResetError();
    if (!file) {
        const std::u16string aside = SetAsideName(name);
        dir->Rename(aside.c_str(), name.c_str());
        dir->ResetError();
        file.reset(dir->OpenFile(name.c_str(), false));
        dir->ResetError();
    }
    return ini.Read(file.get());
}

BootIniResult Edit(rio_dir* dir, const std::u16string& name,
                   BootIniResult (*edit)(BootIni&, bool&)) {
    BootIni ini;
    if (BootIni::Result r = Load(dir, name, ini)) return Map(r);
    bool changed = false;
    BootIniResult result = edit(ini, changed);
    if (result != BootIniResult::kOk || !changed) return result;
    return Map(ini.Save(dir, name));
}

}  // namespace

BootIniResult ModifyBootIniForFlitback(rio_dir* dir, const std::u16string& name) {
    return Edit(dir, name, ModifyBootIniLines);
}

BootIniResult RestoreBootIniAfterFlitback(rio_dir* dir, const std::u16string& name) {
    return Edit(dir, name, RestoreBootIniLines);
}

}  // namespace Flitback
