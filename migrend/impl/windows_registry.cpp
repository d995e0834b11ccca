#include "migrend/impl/windows_registry.h"

#include <algorithm>
#include <cstring>

#include "file/dir.h"
#include "file/target_path.h"
#include "migrend/impl/text_compare.h"
#include "processor/binary.h"
#include "processor/byte_order.h"
#include "processor/variant.h"
#include "registry/file_reg.h"
#include "registry/file_reg_key.h"

namespace Migrend {

using Processor::AutoRef;
using Registry::file_reg;
using Registry::FileRegKey;

namespace {

Processor::String Text(std::u16string_view s) {
    return Processor::String(s.data(), int32_t(s.size()));
}

// The components of a key path at "\"; false when one is empty.
bool KeyComponents(std::u16string_view path, std::vector<std::u16string>& parts) {
    if (path.empty()) return false;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\') continue;
        if (i == start) return false;
        parts.emplace_back(path.substr(start, i - start));
        start = i + 1;
    }
    return true;
}

// The subkey's name as the hive spells it, matched ignoring case.
std::optional<std::u16string> SubkeyName(const file_reg& key, std::u16string_view name) {
    const uint32_t count = key.subkey_count();
    for (uint32_t i = 0; i < count; ++i) {
        std::u16string n = key.subkey_name(i);
        if (!n.empty() && EqualIgnoringCase(n, name)) return n;
    }
    return std::nullopt;
}

AutoRef<FileRegKey> Child(const AutoRef<FileRegKey>& parent, std::unique_ptr<file_reg> cursor) {
    if (!cursor) return {};
    return AutoRef<FileRegKey>(new FileRegKey(std::move(cursor), parent));
}

// The key of the components below `from`, each matched ignoring case.
AutoRef<FileRegKey> Walk(AutoRef<FileRegKey> from, const std::vector<std::u16string>& parts,
                         size_t count) {
    for (size_t i = 0; i < count && from; ++i) {
        file_reg* at = from->Cursor();
        if (!at) return {};
        std::optional<std::u16string> name = SubkeyName(*at, parts[i]);
        if (!name) return {};
        from = Child(from, at->open_key(*name));
    }
    return from;
}

std::u16string TextOfBytes(const std::vector<uint8_t>& data) {
    std::u16string out;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = char16_t(Processor::Bytes::GetLe16(data.data() + i));
        if (!c) break;
        out.push_back(c);
    }
    return out;
}

std::vector<uint8_t> BytesOfUnits(const std::u16string& units) {
    std::vector<uint8_t> out(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i)
        Processor::Bytes::PutLe16(out.data() + 2 * i, units[i]);
    return out;
}

bool SetTypedBytes(FileRegKey& key, std::u16string_view name, uint32_t kind,
                   const std::vector<uint8_t>& bytes) {
    AutoRef<Processor::TypedRegValue> value = key.TypedValue(Text(name));
    return value && value->SetTyped(kind, Processor::Variant::FromBinary(
                                              Processor::Binary::Copy(bytes.data(), bytes.size())));
}

}  // namespace

struct RegistryUndoList {
    struct Change {
        AutoRef<FileRegKey> key;
        std::u16string name;       // the value's name, or the created key's path
        bool created_key = false;  // else a value
        bool existed = false;
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };
    std::vector<Change> changes;
};

RegistryKey::RegistryKey(AutoRef<FileRegKey> key) : key_(std::move(key)) {}

RegistryKey::~RegistryKey() = default;

std::unique_ptr<RegistryKey> RegistryKey::Derived(AutoRef<FileRegKey> key) const {
    auto out = std::make_unique<RegistryKey>(std::move(key));
    out->undo_ = undo_;
    return out;
}

void RegistryKey::Remember(std::u16string_view name) {
    RegistryUndoList* list = undo_ ? *undo_ : nullptr;
    file_reg* at = key_->Cursor();
    if (!list || !at) return;
    RegistryUndoList::Change c;
    c.key = key_;
    c.name = name;
    c.existed = at->read_value(c.name, c.type, c.data);
    list->changes.push_back(std::move(c));
}

std::unique_ptr<RegistryKey> RegistryKey::OpenKey(std::u16string_view path) {
    std::vector<std::u16string> parts;
    if (!KeyComponents(path, parts)) return nullptr;
    AutoRef<FileRegKey> found = Walk(key_, parts, parts.size());
    if (!found) return nullptr;
    return Derived(std::move(found));
}

std::unique_ptr<RegistryKey> RegistryKey::CreateKey(std::u16string_view path) {
    std::vector<std::u16string> parts;
    if (!key_->Cursor() || !KeyComponents(path, parts)) return nullptr;
    // The first level that does not exist yet is what an undo removes.
    if (RegistryUndoList* list = undo_ ? *undo_ : nullptr) {
        for (size_t depth = 1; depth <= parts.size(); ++depth) {
            if (Walk(key_, parts, depth)) continue;
            RegistryUndoList::Change c;
            c.key = key_;
            c.created_key = true;
            for (size_t i = 0; i < depth; ++i) c.name += (i ? u"\\" : u"") + parts[i];
            list->changes.push_back(std::move(c));
            break;
        }
    }
    AutoRef<FileRegKey> made = Child(key_, key_->Cursor()->create_key(std::u16string(path)));
    if (!made) return nullptr;
    return Derived(std::move(made));
}

bool RegistryKey::DeleteKey(std::u16string_view path) {
    std::vector<std::u16string> parts;
    if (!KeyComponents(path, parts)) return false;
    // The named key goes from its real parent, whatever the path's length.
    AutoRef<FileRegKey> parent = Walk(key_, parts, parts.size() - 1);
    if (!parent || !parent->Cursor()) return false;
    std::optional<std::u16string> name = SubkeyName(*parent->Cursor(), parts.back());
    if (!name || name->find(u'\\') != std::u16string::npos) return false;

    // Leaves first, without recursion. The entries whose subkeys have been
    // put above them form the path from the named key down to the entry on
    // top, so the depth and the loop check look only at those.
    struct Entry {
        AutoRef<FileRegKey> parent;
        std::u16string name;
        AutoRef<FileRegKey> key;  // set once expanded
    };
    std::vector<Entry> work;
    work.push_back({parent, *name, {}});
    std::vector<uint32_t> path_offsets;
    while (!work.empty()) {
        Entry& top = work.back();
        if (!top.key) {
            top.key = Child(top.parent, top.parent->Cursor()->open_key(top.name));
            if (!top.key || !top.key->Cursor()) return false;
            const uint32_t offset = top.key->Cursor()->offset();
            if (std::find(path_offsets.begin(), path_offsets.end(), offset) != path_offsets.end())
                return false;  // a list that leads back to a key above
            const uint32_t count = top.key->Cursor()->subkey_count();
            if (count != 0) {
                if (path_offsets.size() >= kDeleteKeyDepthLimit) return false;
                path_offsets.push_back(offset);
                AutoRef<FileRegKey> key = top.key;
                // Reversed, so that the first listed is removed first.
                for (uint32_t i = count; i-- > 0;) {
                    std::u16string n = key->Cursor()->subkey_name(i);
                    // A name with a backslash would be opened as a path,
                    // which leads to another key than the one listed.
                    if (n.empty() || n.find(u'\\') != std::u16string::npos) return false;
                    work.push_back({key, n, {}});
                }
                continue;
            }
        } else {
            path_offsets.pop_back();
        }
        // No subkeys left below: the key itself goes, and must be gone.
        file_reg* from = top.parent->Cursor();
        const uint32_t before = from->subkey_count();
        top.key = {};
        if (!from->delete_key(top.name) || from->subkey_count() + 1 != before) return false;
        work.pop_back();
    }
    return true;
}

bool RegistryKey::DeleteValue(std::u16string_view name) {
    Remember(name);
    key_->DeleteValue(Text(name));
    return true;
}

bool RegistryKey::EnumKeys(EnumKeyCallback* callback) {
    file_reg* at = key_->Cursor();
    if (!callback || !at) return false;
    const uint32_t count = at->subkey_count();
    for (uint32_t i = 0; i < count; ++i) callback->OnKey(at->subkey_name(i));
    return true;
}

bool RegistryKey::SetDwordValue(std::u16string_view name, uint32_t value) {
    Remember(name);
    AutoRef<Processor::RegValue> v = key_->Value(Text(name));
    return v && v->Set(Processor::Variant::FromULong(value));
}

bool RegistryKey::SetStringValue(std::u16string_view name, std::u16string_view text,
                                 bool expandable) {
    Remember(name);
    if (!expandable) {
        AutoRef<Processor::RegValue> v = key_->Value(Text(name));
        return v && v->Set(Processor::Variant::FromString(Text(text)));
    }
    std::u16string units(text);
    units.push_back(0);
    return SetTypedBytes(*key_, name, 1, BytesOfUnits(units));
}

bool RegistryKey::SetMultiStringValue(std::u16string_view name,
                                      const std::vector<std::u16string>& texts) {
    Remember(name);
    std::u16string units;
    for (const std::u16string& t : texts) {
        if (t.empty()) continue;
        units += t;
        units.push_back(0);
    }
    units.push_back(0);
    return SetTypedBytes(*key_, name, 2, BytesOfUnits(units));
}

bool RegistryKey::SetBinaryValue(std::u16string_view name, const void* bytes, uint32_t length) {
    Remember(name);
    AutoRef<Processor::RegValue> v = key_->Value(Text(name));
    return v && v->Set(Processor::Variant::FromBinary(Processor::Binary::Copy(bytes, length)));
}

bool RegistryKey::QueryValue(std::u16string_view name, uint32_t& type, void* buffer,
                             uint32_t& size) {
    file_reg* at = key_->Cursor();
    if (!at) return false;
    const uint32_t count = at->value_count();
    for (uint32_t i = 0; i < count; ++i) {
        if (!EqualIgnoringCase(at->value_name(i), name)) continue;
        uint32_t hive_type = 0;
        std::vector<uint8_t> data;
        if (!at->value_data(i, hive_type, data)) return false;
        std::vector<uint8_t> out;
        switch (hive_type) {
            case Registry::ValueType::String: {
                std::u16string units = TextOfBytes(data);
                units.push_back(0);
                out = BytesOfUnits(units);
                type = RegType::String;
                break;
            }
            case Registry::ValueType::Dword:
                type = data.size() == 4 ? RegType::Dword : RegType::Binary;
                out = std::move(data);
                break;
            case Registry::ValueType::ExpandString:
                type = RegType::ExpandString;
                out = std::move(data);
                break;
            case Registry::ValueType::MultiString:
                type = RegType::MultiString;
                out = std::move(data);
                break;
            default:
                type = RegType::Binary;
                out = std::move(data);
                break;
        }
        if (out.size() > 0xFFFFFFFFu) return false;
        const uint32_t capacity = size;
        size = uint32_t(out.size());
        if (buffer && capacity >= size && size) std::memcpy(buffer, out.data(), size);
        return true;
    }
    return false;
}

std::optional<std::vector<std::u16string>> RegistryKey::QueryTexts(std::u16string_view name) {
    uint32_t type = 0, size = 0;
    if (!QueryValue(name, type, nullptr, size)) return std::nullopt;
    if (type != RegType::String && type != RegType::ExpandString && type != RegType::MultiString)
        return std::nullopt;
    std::vector<uint8_t> data(size);
    if (!QueryValue(name, type, data.data(), size) || size != data.size()) return std::nullopt;
    std::vector<std::u16string> texts;
    std::u16string current;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = char16_t(Processor::Bytes::GetLe16(data.data() + i));
        if (c) {
            current.push_back(c);
            continue;
        }
        if (current.empty()) break;
        texts.push_back(std::move(current));
        current.clear();
        if (type != RegType::MultiString) break;
    }
    // Text without its terminator still counts.
    if (!current.empty()) texts.push_back(std::move(current));
    return texts;
}

std::u16string ControlSetName(uint32_t number) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), char16_t(u'0' + number % 10));
        number /= 10;
    } while (number);
    while (digits.size() < 3) digits.insert(digits.begin(), u'0');
    return u"ControlSet" + digits;
}

std::unique_ptr<WindowsRegistry> WindowsRegistry::Create(rio_dir* windows, bool read_only) {
    if (!windows) return nullptr;
    std::unique_ptr<rio_dir> own(windows->OpenDirectory(u"."));
    windows->ResetError();
    if (!own || own->Failed()) return nullptr;
    return std::unique_ptr<WindowsRegistry>(new WindowsRegistry(std::move(own), read_only));
}

WindowsRegistry::WindowsRegistry(std::unique_ptr<rio_dir> windows, bool read_only)
    : windows_(std::move(windows)), read_only_(read_only) {}

WindowsRegistry::~WindowsRegistry() {
    class_.reset();
    enum_.reset();
    services_.reset();
    control_set_.reset();
    system_.reset();
    software_.reset();
}

RegistryKey* WindowsRegistry::OpenHive(std::unique_ptr<RegistryKey>& slot,
                                       std::u16string_view name) {
    if (slot) return slot.get();
    std::unique_ptr<rio_dir> config =
        TargetPath::OpenDirectory(windows_.get(), u"System32\\config");
    if (!config) return nullptr;
    std::optional<std::u16string> file = TargetPath::FindName(config.get(), name);
    if (!file) return nullptr;
    AutoRef<FileRegKey> root = read_only_ ? FileRegKey::OpenReadOnly(config.get(), *file)
                                          : FileRegKey::OpenWritable(config.get(), *file);
    if (!root || !root->Cursor()) return nullptr;
    slot = std::make_unique<RegistryKey>(std::move(root));
    slot->undo_ = &undo_;
    return slot.get();
}

void WindowsRegistry::BeginUndo() {
    undo_list_ = std::make_unique<RegistryUndoList>();
    undo_ = undo_list_.get();
}

void WindowsRegistry::EndUndo() {
    undo_ = nullptr;
    undo_list_.reset();
}

void WindowsRegistry::Undo() {
    std::unique_ptr<RegistryUndoList> list = std::move(undo_list_);
    undo_ = nullptr;
    if (!list) return;
    for (auto it = list->changes.rbegin(); it != list->changes.rend(); ++it) {
        file_reg* at = it->key->Cursor();
        if (!at) continue;
        if (it->created_key) {
            RegistryKey(it->key).DeleteKey(it->name);
        } else if (it->existed) {
            at->set_value(it->name, it->data.data(), uint32_t(it->data.size()), it->type);
        } else {
            at->delete_value(it->name);
        }
    }
}

RegistryKey* WindowsRegistry::GetSoftwareKey() {
    return OpenHive(software_, u"software");
}

RegistryKey* WindowsRegistry::GetSystemKey() {
    return OpenHive(system_, u"system");
}

RegistryKey* WindowsRegistry::GetCurrentControlSet() {
    if (control_set_) return control_set_.get();
    RegistryKey* system = GetSystemKey();
    if (!system) return nullptr;
    std::unique_ptr<RegistryKey> select = system->OpenKey(u"Select");
    if (!select) return nullptr;
    uint32_t number = 1;
    uint8_t bytes[4];
    uint32_t type = 0, size = sizeof(bytes);
    if (select->QueryValue(u"Current", type, bytes, size) && type == RegType::Dword && size == 4)
        number = Processor::Bytes::GetLe32(bytes);
    control_set_ = system->OpenKey(ControlSetName(number));
    return control_set_.get();
}

RegistryKey* WindowsRegistry::UnderControlSet(std::unique_ptr<RegistryKey>& slot,
                                              std::u16string_view path) {
    if (slot) return slot.get();
    RegistryKey* set = GetCurrentControlSet();
    if (!set) return nullptr;
    slot = set->OpenKey(path);
    return slot.get();
}

RegistryKey* WindowsRegistry::GetServicesKey() {
    return UnderControlSet(services_, u"Services");
}

RegistryKey* WindowsRegistry::GetEnumKey() {
    return UnderControlSet(enum_, u"Enum");
}

RegistryKey* WindowsRegistry::GetClassKey() {
    return UnderControlSet(class_, u"Control\\Class");
}

std::optional<std::u16string> WindowsRegistry::GetSystemRoot() {
    if (system_root_) return system_root_;
    RegistryKey* set = GetCurrentControlSet();
    if (!set) return std::nullopt;
    std::unique_ptr<RegistryKey> sfc = set->OpenKey(u"Control\\Session Manager\\SFC");
    if (!sfc) return std::nullopt;
    uint32_t type = 0, size = 0;
    if (!sfc->QueryValue(u"ProgramFilesDir", type, nullptr, size)) return std::nullopt;
    if (type != RegType::String && type != RegType::ExpandString) return std::nullopt;
    std::optional<std::vector<std::u16string>> texts = sfc->QueryTexts(u"ProgramFilesDir");
    if (!texts || texts->empty()) return std::nullopt;
    const std::u16string& dir = texts->front();
    const bool letter = dir.size() >= 2 &&
                        ((dir[0] >= u'A' && dir[0] <= u'Z') || (dir[0] >= u'a' && dir[0] <= u'z'));
    if (!letter || dir[1] != u':') return std::nullopt;

    std::u16string name = u"%systemroot%";
    if (const char16_t* native = windows_->GetNativePath(); native && *native) {
        // Windows folders and local folders: either separator.
        std::u16string path(native);
        if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
        const size_t last = path.find_last_of(u"\\/");
        name = last == std::u16string::npos ? path : path.substr(last + 1);
    }
    system_root_ = std::u16string(1, dir[0]) + u":\\" + name;
    return system_root_;
}

bool WindowsRegistry::Commit(std::string* why) {
    if (why) why->clear();
    if (read_only_) return true;  // it holds no changes
    bool ok = true;
    std::string reasons;
    for (auto* slot : {&software_, &system_}) {
        if (!*slot) continue;
        std::string reason;
        if (!(*slot)->HiveKey()->Commit(&reason)) {
            ok = false;
            if (!reasons.empty()) reasons += "; ";
            reasons += (slot == &software_ ? "SOFTWARE: " : "SYSTEM: ") + reason;
        }
    }
    if (why) *why = reasons;
    return ok;
}

}  // namespace Migrend
