#include "migrend/impl/addreg.h"

#include <memory>
#include <optional>
#include <vector>

#include "migrend/impl/inf.h"
#include "migrend/impl/text_compare.h"
#include "migrend/impl/windows_registry.h"
#include "processor/catalogue.h"
#include "processor/trace_message.h"
#include "processor/utilities_number_text.h"

namespace Migrend {

namespace {

namespace Flag {
constexpr uint64_t Binary = 0x1;
constexpr uint64_t NoClobber = 0x2;
constexpr uint64_t Delete = 0x4;
constexpr uint64_t Append = 0x8;
constexpr uint64_t KeyOnly = 0x10;
constexpr uint64_t OverwriteOnly = 0x20;
constexpr uint64_t MultiString = 0x10000;
constexpr uint64_t Dword = 0x10001;
constexpr uint64_t ExpandString = 0x20000;
}  // namespace Flag

Processor::String Text(std::u16string_view s) {
    return Processor::String(s.data(), int32_t(s.size()));
}

// A catalogue message, or its own text when the catalogue lacks it.
Processor::String Pattern(uint32_t message, const char16_t* fallback) {
    const char16_t* text = message ? Processor::MessageText(message) : u"";
    return Processor::String(text && *text ? text : fallback);
}

void Trace(int32_t level, const Processor::String& pattern,
           std::initializer_list<std::u16string_view> args) {
    std::vector<Processor::Variant> values;
    for (std::u16string_view a : args) values.push_back(Processor::Variant::FromString(Text(a)));
    Processor::TraceMessage(level, kAddRegTraceModule, 0, pattern, values.data(),
                            uint32_t(values.size()));
}

// The directory numbers as Windows paths of the target; every token stays
// as it is without a known system root.
class MapWindowsDirectoy final : public ExternalVariables {
public:
    explicit MapWindowsDirectoy(WindowsRegistry& registry) {
        std::optional<std::u16string> root = registry.GetSystemRoot();
        if (!root) return;
        const std::u16string base = root->empty() || root->back() == u'\\' ? *root : *root + u'\\';
        windows_ = *root;
        system_ = base + u"system32";
        drivers_ = *system_ + u"\\drivers";
        inf_ = base + u"inf";
    }
    std::u16string Resolve(std::u16string_view token) const override {
        const std::pair<std::u16string_view, const std::optional<std::u16string>*> map[] = {
            {u"%11%", &system_}, {u"%10%", &windows_}, {u"%12%", &drivers_}, {u"%17%", &inf_}};
        for (const auto& [name, text] : map)
            if (EqualIgnoringCase(token, name))
                return text->has_value() ? **text : std::u16string(token);
        return std::u16string(token);
    }

private:
    std::optional<std::u16string> windows_, system_, drivers_, inf_;
};

class Line {
public:
    Line(const Inf& inf, const SectionEntry& entry, std::u16string_view section)
        : inf_(inf), entry_(entry), section_(section) {}

    const std::u16string* Raw(int64_t i) const { return entry_.GetValueAt(i); }
    std::u16string Substituted(int64_t i, const ExternalVariables* resolver = nullptr) const {
        const std::u16string* v = Raw(i);
        if (!v) return {};
        return inf_.Substitute(*v, resolver).value_or(std::u16string());
    }
    bool Fail(uint32_t message, const char16_t* fallback,
              std::initializer_list<std::u16string_view> more = {}) const {
        std::vector<std::u16string_view> args{section_};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<Processor::Variant> values;
        for (std::u16string_view a : args)
            values.push_back(Processor::Variant::FromString(Text(a)));
        Processor::TraceMessage(4, kAddRegTraceModule, 0, Pattern(message, fallback), values.data(),
                                uint32_t(values.size()));
        return false;
    }

private:
    const Inf& inf_;
    const SectionEntry& entry_;
    std::u16string_view section_;
};

// The key a line changes, owned or one of the registry's.
struct Target {
    std::unique_ptr<RegistryKey> owned;
    RegistryKey* key = nullptr;
    void Own(std::unique_ptr<RegistryKey> k) {
        owned = std::move(k);
        key = owned.get();
    }
};

// The text after a prefix of whole names, compared ignoring case; none when
// the text does not begin with it.
std::optional<std::u16string_view> After(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size() || !EqualIgnoringCase(text.substr(0, prefix.size()), prefix))
        return std::nullopt;
    return text.substr(prefix.size());
}

bool FindTarget(const Line& line, const std::u16string* context, WindowsRegistry& registry,
                Target& target) {
    const std::u16string root = line.Raw(0) ? *line.Raw(0) : std::u16string();
    const std::u16string subkey = line.Substituted(1);
    if (EqualIgnoringCase(root, u"HKR")) {
        if (!context) return line.Fail(0, u"AddReg('{0}'): Invalid argument, no context");
        RegistryKey* services = registry.GetServicesKey();
        if (!services)
            return line.Fail(184,
                             u"Cannot modify registry as it specified by AddReg('{0}'): Failed to "
                             u"get 'Services' subkey.");
        std::unique_ptr<RegistryKey> key = services->CreateKey(*context);
        if (!key) return line.Fail(0, u"AddReg('{0}'): Context subkey not created");
        if (!subkey.empty()) {
            key = key->CreateKey(subkey);
            if (!key) return line.Fail(0, u"AddReg('{0}'): Subkey '{1}' not created", {subkey});
        }
        target.Own(std::move(key));
    } else if (EqualIgnoringCase(root, u"HKLM")) {
        if (subkey.empty()) {
            target.key = registry.GetSystemKey();
        } else if (std::optional<std::u16string_view> rest =
                       After(subkey, u"System\\CurrentControlSet");
                   rest && (rest->empty() || rest->front() == u'\\')) {
            RegistryKey* set = registry.GetCurrentControlSet();
            if (!set)
                return line.Fail(180,
                                 u"Cannot modify registry as it specified by AddReg('{0}'): Failed "
                                 u"to get 'CurrentControlSet' subkey.");
            if (!rest->empty()) rest->remove_prefix(1);
            if (rest->empty())
                target.key = set;
            else
                target.Own(set->CreateKey(*rest));
        } else if (std::optional<std::u16string_view> system = After(subkey, u"System\\")) {
            RegistryKey* key = registry.GetSystemKey();
            if (!key)
                return line.Fail(189,
                                 u"Cannot modify registry as it specified by AddReg('{0}'): Failed "
                                 u"to get 'System' subkey.");
            target.Own(key->CreateKey(*system));
        } else if (std::optional<std::u16string_view> software = After(subkey, u"Software\\")) {
            RegistryKey* key = registry.GetSoftwareKey();
            if (!key)
                return line.Fail(188,
                                 u"Cannot modify registry as it specified by AddReg('{0}'): Failed "
                                 u"to get 'Software' subkey.");
            target.Own(key->CreateKey(*software));
        } else {
            return line.Fail(0, u"AddReg('{0}'): Unsuported subkey of HKLM");
        }
    } else if (EqualIgnoringCase(root, u"HKCR")) {
        RegistryKey* software = registry.GetSoftwareKey();
        if (!software)
            return line.Fail(188,
                             u"Cannot modify registry as it specified by AddReg('{0}'): Failed to "
                             u"get 'Software' subkey.");
        std::unique_ptr<RegistryKey> classes = software->OpenKey(u"Classes");
        if (!classes)
            return line.Fail(190,
                             u"Cannot modify registry as it specified by AddReg('{0}'): Unable to "
                             u"create '{1}/{2}'.",
                             {u"Software", u"Classes"});
        if (subkey.empty())
            target.Own(std::move(classes));
        else
            target.Own(classes->CreateKey(subkey));
    } else {
        return line.Fail(0, u"AddReg('{0}'): Unsuported HKCU");
    }
    if (!target.key) return line.Fail(0, u"AddReg('{0}'): Key to change not created");
    return true;
}

bool Exists(RegistryKey& key, std::u16string_view name) {
    uint32_t type = 0, size = 0;
    return key.QueryValue(name, type, nullptr, size);
}

bool ApplyLine(const Line& line, int64_t value_count, const std::u16string* context,
               WindowsRegistry& registry, const MapWindowsDirectoy& directories) {
    Target target;
    if (!FindTarget(line, context, registry, target)) return false;
    RegistryKey& key = *target.key;

    uint64_t flags = 0;
    const std::u16string flag_text = line.Substituted(3);
    if (!flag_text.empty() && !ParseNumberText(flags, flag_text, 10))
        return line.Fail(0, u"AddReg('{0}'): Convert failed");
    if (flags & Flag::KeyOnly) return true;

    const std::u16string name = line.Raw(2) ? *line.Raw(2) : std::u16string();
    if (flags & Flag::Delete) {
        if (!name.empty()) return key.DeleteValue(name);
        if (!key.SetStringValue(u"", u"", false))
            return line.Fail(0, u"AddReg('{0}'): Unable to change registry");
        return true;
    }
    if (name.empty() && flags != 0)
        return line.Fail(0, u"AddReg('{0}'): Invalid flags if value name empty");
    if ((flags & Flag::NoClobber) && Exists(key, name)) return true;
    if ((flags & Flag::OverwriteOnly) && !Exists(key, name)) return true;

    constexpr const char16_t* kSetFailed =
        u"Cannot modify registry as it specified by AddReg('{0}'): Failed to set value '{1}'.";
    if ((flags & Flag::Dword) == Flag::Dword) {
        const std::u16string text = line.Substituted(4);
        uint64_t number = 0;
        // A number of more than 32 bits is not a DWORD: cut to its low bits
        // it would write another value (0x100000000 a start type of 0).
        if (text.empty() || !ParseNumberText(number, text, 10) || number > 0xFFFFFFFFu)
            return line.Fail(0, u"AddReg('{0}'): Invalid format in '{1}', for {2}",
                             {name, line.Raw(4) ? *line.Raw(4) : std::u16string()});
        if (!key.SetDwordValue(name, uint32_t(number)))
            return line.Fail(0, u"AddReg('{0}'): Unable to change value named '{1}'", {name});
        return true;
    }
    if (flags & Flag::MultiString) {
        std::vector<std::u16string> texts;
        if (flags & Flag::Append) {
            uint32_t type = 0, size = 0;
            if (key.QueryValue(name, type, nullptr, size)) {
                if (type == RegType::MultiString) {
                    std::optional<std::vector<std::u16string>> old = key.QueryTexts(name);
                    if (!old) return line.Fail(0, u"AddReg('{0}'): Failed to get '{1}'", {name});
                    texts = std::move(*old);
                } else {
                    key.DeleteValue(name);
                }
            }
        }
        for (int64_t i = 4; i < value_count; ++i)
            texts.push_back(line.Substituted(i, &directories));
        if (!key.SetMultiStringValue(name, texts)) return line.Fail(181, kSetFailed, {name});
        return true;
    }
    if (flags & Flag::Binary) {
        std::vector<uint8_t> bytes;
        for (int64_t i = 4; i < value_count; ++i) {
            const std::u16string& text = *line.Raw(i);
            uint64_t byte = 0;
            if (!ParseNumberText(byte, text, 16))
                return line.Fail(0, u"AddReg('{0}'): Invalid format '{1}', number expected",
                                 {text});
            bytes.push_back(uint8_t(byte & 0xFF));
        }
        if (!key.SetBinaryValue(name, bytes.data(), uint32_t(bytes.size())))
            return line.Fail(181, kSetFailed, {name});
        return true;
    }
    const bool expandable = (flags & Flag::ExpandString) != 0;
    if (!key.SetStringValue(name, line.Substituted(4, &directories), expandable))
        return line.Fail(181, kSetFailed, {name});
    return true;
}

}  // namespace

bool AddReg(const Inf& inf, std::u16string_view section_name, const std::u16string* hkr_context,
            WindowsRegistry& registry) {
    const Section* section = inf.GetSection(section_name);
    if (!section) {
        Trace(
            4,
            Pattern(187,
                    u"Cannot modify registry as it specified by AddReg('{0}'): Section not found."),
            {section_name});
        return false;
    }
    Trace(1, Processor::String(u"AddReg('{0}')"), {section_name});
    const MapWindowsDirectoy directories(registry);
    for (int64_t i = 0; i < section->GetEntryCount(); ++i) {
        const SectionEntry& entry = *section->GetEntryAt(i);
        const Line line(inf, entry, section_name);
        const int64_t count = entry.GetValueCount();
        if (count == 0 || (count == 1 && entry.GetValueAt(0)->empty()))
            return line.Fail(185,
                             u"Cannot modify registry as it specified by AddReg('{0}'): Invalid "
                             u"entry format.");
        if (!ApplyLine(line, count, hkr_context, registry, directories)) return false;
    }
    return true;
}

}  // namespace Migrend
