#include <map>
#include <string>
#include <vector>

#include "migrend/impl/inf.h"
#include "migrend/impl/inf_processor.h"
#include "migrend/impl/text_compare.h"
#include "migrend/impl/win_sources.h"
#include "processor/string.h"
#include "processor/utf8.h"
#include "processor/utilities_number_text.h"

namespace Migrend {
namespace {

bool Decimal(std::u16string_view text, int32_t& out) {
    uint64_t v = 0;
    if (text.empty() || !ParseNumberText(v, text, 10)) return false;
    out = int32_t(uint32_t(v));
    return true;
}

const char16_t* DecorationToken(int32_t platform) {
    switch (platform) {
        case PlatformCode::X86:
            return u"ntx86";
        case PlatformCode::Itanium:
            return u"ntia64";
        case PlatformCode::X64:
            return u"ntamd64";
        default:
            return nullptr;
    }
}

// Whether the section's name is the base name alone or continues with '.'.
bool NamesVariant(std::u16string_view name, std::u16string_view base) {
    if (name.size() < base.size() || !StartsIgnoringCase(name, base)) return false;
    return name.size() == base.size() || name[base.size()] == u'.';
}

}  // namespace

const Section* SelectDecoratedSection(const TargetPlatform& target, const Inf& inf,
                                      std::u16string_view base, SectionMode mode, int32_t* level) {
    const char16_t* token = DecorationToken(target.code);
    std::map<size_t, const Section*> by_count;
    bool nt_variant = false;
    uint32_t highest_minor = 0;
    for (int64_t i = 0; i < inf.GetSectionCount(); ++i) {
        const Section* s = inf.GetSectionAt(i);
        if (!s || !NamesVariant(s->GetName(), base)) continue;
        std::vector<std::u16string> tokens{std::u16string(base)};
        std::u16string_view rest = std::u16string_view(s->GetName()).substr(base.size());
        if (rest.size() > 1) {
            std::vector<std::u16string> pieces;
            SplitText(rest.substr(1), u".", pieces);
            for (auto& p : pieces) tokens.push_back(std::move(p));
        }
        bool ok = true;
        for (size_t t = 1; t < tokens.size() && ok; ++t) {
            const std::u16string& k = tokens[t];
            if (t == 1) {
                if (mode == SectionMode::Install && k.size() >= 2 && StartsIgnoringCase(k, u"nt"))
                    nt_variant = true;
                if (!token) {
                    ok = false;
                } else if (mode == SectionMode::Models64) {
                    ok = EqualIgnoringCase(k, token);
                } else {
                    ok = EqualIgnoringCase(k, token) || EqualIgnoringCase(k, u"nt");
                }
            } else if (t == 2) {
                int32_t v = 0;
                ok = Decimal(k, v) && uint32_t(v) == target.major;
            } else if (t == 3) {
                int32_t v = 0;
                ok = Decimal(k, v) && uint32_t(v) <= target.minor && uint32_t(v) >= highest_minor;
                if (ok) highest_minor = uint32_t(v);
            }
        }
        if (ok) by_count[tokens.size()] = s;
    }
    auto pick = [&](size_t count, int32_t l) -> const Section* {
        auto it = by_count.find(count);
        if (it == by_count.end()) return nullptr;
        if (level) *level = l;
        return it->second;
    };
    if (const Section* s = pick(4, 0)) return s;
    if (const Section* s = pick(3, 1)) return s;
    if (const Section* s = pick(2, 2)) return s;
    if (mode == SectionMode::X86Models || (mode == SectionMode::Install && !nt_variant))
        return pick(1, 3);
    return nullptr;
}

bool HasInstallSection(const Inf& inf, std::u16string_view base) {
    if (base.empty()) return false;
    for (int64_t i = 0; i < inf.GetSectionCount(); ++i) {
        const Section* s = inf.GetSectionAt(i);
        if (s && NamesVariant(s->GetName(), base) && s->GetEntryCount() > 0) return true;
    }
    return false;
}

bool ParseDriverDate(std::u16string_view text, int32_t& month, int32_t& day, int32_t& year) {
    month = day = year = 0;
    if (text.empty()) return false;
    std::vector<std::u16string> pieces;
    SplitText(text, u"/", pieces);
    if (pieces.size() > 3) return false;
    int32_t* slots[3] = {&month, &day, &year};
    for (size_t i = 0; i < pieces.size(); ++i)
        if (!Decimal(pieces[i], *slots[i])) return false;
    return true;
}

bool ParseVersionList(std::u16string_view text, std::vector<int32_t>& numbers) {
    numbers.clear();
    if (text.empty()) return false;
    std::vector<std::u16string> pieces;
    SplitText(text, u".", pieces);
    for (const auto& p : pieces) {
        int32_t v = 0;
        if (!Decimal(p, v)) return false;
        numbers.push_back(v);
    }
    return true;
}

int CompareDriverVersions(const Inf& a, const Inf& b) {
    const Section* va = a.GetSection(u"version");
    const Section* vb = b.GetSection(u"version");
    if (!va) return vb ? -1 : 0;
    if (!vb) return 1;
    const SectionEntry* da = va->FindEntry(u"DriverVer");
    const SectionEntry* db = vb->FindEntry(u"DriverVer");
    if (!da) return db ? -1 : 0;
    if (!db) return 1;
    auto value = [](const SectionEntry* e, int64_t i) {
        const std::u16string* v = e->GetValueAt(i);
        return v ? std::u16string_view(*v) : std::u16string_view();
    };
    int32_t am, ad, ay, bm, bd, by;
    const bool pa = ParseDriverDate(value(da, 0), am, ad, ay);
    const bool pb = ParseDriverDate(value(db, 0), bm, bd, by);
    if (!pa && !pb) return 0;
    if (!pa) return 1;
    if (!pb) return -1;
    if (ay != by) return ay > by ? 1 : -1;
    if (am != bm) return am > bm ? 1 : -1;
    if (ad != bd) return ad > bd ? 1 : -1;
    std::vector<int32_t> la, lb;
    if (!ParseVersionList(value(da, 1), la) || !ParseVersionList(value(db, 1), lb)) return 0;
    for (size_t i = 0; i < la.size() && i < lb.size(); ++i)
        if (la[i] != lb[i]) return la[i] > lb[i] ? 1 : -1;
    return 0;
}

bool RankInf(ProcessorContext& processor, const Inf& inf, DeviceCandidates& record, bool forced) {
    if (!record.ids || record.ids->empty()) return false;
    const HardwareIdList& ids = *record.ids;
    const int32_t n = int32_t(ids.size());
    if (const Section* version = inf.GetSection(u"version")) {
        const SectionEntry* sig = version->FindEntry(u"signature");
        if (sig && sig->GetValueCount() > 0 &&
            EqualIgnoringCase(*sig->GetValueAt(0), u"$Windows 95$"))
            return false;
    }
    const Section* manufacturer = inf.GetSection(u"Manufacturer");
    if (!manufacturer) return false;
    const TargetPlatform& target = processor.Target();
    std::vector<std::u16string> wide;
    for (const std::string& id : ids) wide.push_back(Processor::String::FromUtf8(id).ToU16());
    bool changed = false;
    for (int64_t m = 0; m < manufacturer->GetEntryCount(); ++m) {
        const SectionEntry* me = manufacturer->GetEntryAt(m);
        if (!me || me->GetValueCount() < 1) continue;
        const std::u16string& models_base = *me->GetValueAt(0);
        std::u16string maker = me->GetKey().empty()
                                   ? models_base
                                   : inf.Substitute(me->GetKey()).value_or(me->GetKey());
        int32_t level = 0;
        const Section* models = nullptr;
        if (target.code == PlatformCode::X86)
            models =
                SelectDecoratedSection(target, inf, models_base, SectionMode::X86Models, &level);
        else if (target.code == PlatformCode::Itanium || target.code == PlatformCode::X64)
            models =
                SelectDecoratedSection(target, inf, models_base, SectionMode::Models64, &level);
        else
            models = inf.GetSection(models_base, true);
        if (!models) continue;
        for (int64_t l = 0; l < models->GetEntryCount(); ++l) {
            const SectionEntry* line = models->GetEntryAt(l);
            if (!line || line->GetValueCount() < 2) continue;
            const std::u16string& install_base = *line->GetValueAt(0);
            if (!HasInstallSection(inf, install_base)) continue;
            for (int64_t k = 1; k < line->GetValueCount(); ++k) {
                const std::u16string* id = line->GetValueAt(k);
                if (!id) continue;
                for (int32_t j = 0; j < n; ++j) {
                    if (wide[size_t(j)].empty() || !EqualIgnoringCase(*id, wide[size_t(j)]))
                        continue;
                    const int32_t rank = level * n + j + (k >= 2 ? n : 0);
                    auto have = record.candidates.find(rank);
                    if (have != record.candidates.end()) {
                        const Inf* x = have->second->GetInf();
                        auto loc = record.locations.find(x);
                        bool wins;
                        if (loc != record.locations.end() && loc->second &&
                            processor.IsLocationForced(loc->second) != forced)
                            wins = forced;
                        else
                            wins = x && CompareDriverVersions(inf, *x) > 0;
                        if (!wins) continue;
                    }
                    const Section* install = SelectDecoratedSection(target, inf, install_base,
                                                                    SectionMode::Install, nullptr);
                    if (!install) continue;
                    record.candidates[rank] = install;
                    record.descriptions[rank] = {
                        maker, inf.Substitute(line->GetKey()).value_or(line->GetKey())};
                    changed = true;
                }
            }
        }
    }
    return changed;
}

}  // namespace Migrend
