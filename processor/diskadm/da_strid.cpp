// Holder id texts: a computer part ("\local"), then optionally a disk part
// ("\hd_..."), then optionally a partition part ("\part_..." or "\vol_...").
// A text without a computer part names a disk of the current computer (only
// the local computer has a text of its own).
//
// Texts come from scripts and batches: they are parsed with bounds on every
// number and on the count of serial words, and a part that does not parse
// names nothing.
#include <cstdio>
#include <cstring>

#include "processor/byte_order.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_state.h"
#include "storage/da_computer.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"

namespace DaProcessor {

namespace {

std::u16string Ascii(const std::string& s) {
    std::u16string out;
    for (char c : s) out.push_back(char16_t(uint8_t(c)));
    return out;
}

std::string Hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", unsigned(v));
    return b;
}

// The words of a partition's file-system serial (empty when it has none).
std::vector<uint32_t> SerialOf(const holder* h) {
    std::vector<uint32_t> out;
    const virt_fs* fs = FsStateOf(h);
    const FsProcessorRegistry* r = FsRegistry();
    if (!fs || !r) return out;
    uint32_t n = r->SerialWords(fs->current.type);
    if (n > 4) n = 4;
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        out.push_back(fs->current.serialWord(i));
        any = any || fs->current.serialWord(i) != 0;
    }
    if (!any) out.clear();
    return out;
}

bool TypesCompatible(uint8_t a, uint8_t b) {
    if (a == b) return true;
    const FsProcessorRegistry* r = FsRegistry();
    if (!r) return false;
    const uint32_t fa = r->CodeForType(a), fb = r->CodeForType(b);
    return fa && fb && da_fs_types_compatible(fa, fb);
}

std::vector<holder*> Partitions(stddisk* d) {
    std::vector<holder*> out;
    for (holder* h : HoldersOf(d))
        if (h->is_partition()) out.push_back(h);
    return out;
}

uint32_t CompatibleCount(stddisk* d, const holder* upto) {
    uint32_t n = 0;
    for (holder* h : Partitions(d)) {
        if (TypesCompatible(h->type(), upto->type())) ++n;
        if (h == upto) break;
    }
    return n;
}

std::array<uint32_t, 4> GuidWords(const std::array<uint8_t, 16>& g) {
    std::array<uint32_t, 4> w{};
    for (int i = 0; i < 4; ++i) w[i] = Processor::Bytes::GetLe32(g.data() + 4 * i);
    return w;
}

// The NT signature read from sector 0 now (false when it cannot be read).
bool ReadSignature(stddisk* d, uint32_t* out) {
    if (!d || d->is_easy_volumes() || d->SectorSize() < 512 || d->SectorCount() == 0) return false;
    std::vector<uint8_t> s(d->SectorSize());
    if (d->Read(0, s.data(), 1)) return false;
    *out = Processor::Bytes::GetLe32(s.data() + 440);
    return true;
}

// ---- parsing ---------------------------------------------------------------

class Cursor {
public:
    explicit Cursor(const std::u16string& t) : t_(t) {}
    bool Take(const char* word) {
        size_t n = std::strlen(word);
        if (t_.size() - at_ < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (t_[at_ + i] != char16_t(uint8_t(word[i]))) return false;
        at_ += n;
        return true;
    }
    bool AtEnd() const { return at_ >= t_.size(); }
    bool AtBackslash() const { return !AtEnd() && t_[at_] == u'\\'; }
    // Hex words of exactly eight digits up to ")": 1 to `max` of them.
    bool HexWords(std::vector<uint32_t>* out, size_t max) {
        out->clear();
        while (!AtEnd() && t_[at_] != u')') {
            if (out->size() == max || t_.size() - at_ < 8) return false;
            uint32_t v = 0;
            for (int i = 0; i < 8; ++i) {
                int d = HexDigit(t_[at_ + i]);
                if (d < 0) return false;
                v = (v << 4) | uint32_t(d);
            }
            at_ += 8;
            out->push_back(v);
        }
        return !out->empty() && Take(")");
    }
    // Hex number of 1 to `digits` digits, then ")".
    bool Hex(uint32_t* out, int digits) {
        uint32_t v = 0;
        int n = 0;
        while (!AtEnd() && HexDigit(t_[at_]) >= 0) {
            if (++n > digits) return false;
            v = (v << 4) | uint32_t(HexDigit(t_[at_++]));
        }
        *out = v;
        return n > 0 && Take(")");
    }
    // Decimal number that fits 64 bits, then ")".
    bool Dec(uint64_t* out) {
        uint64_t v = 0;
        int n = 0;
        while (!AtEnd() && t_[at_] >= u'0' && t_[at_] <= u'9') {
            const uint64_t d = uint64_t(t_[at_++] - u'0');
            if (v > (UINT64_MAX - d) / 10) return false;
            v = v * 10 + d;
            ++n;
        }
        *out = v;
        return n > 0 && Take(")");
    }
    // Skips to the next backslash (the rest of a part that did not parse).
    void SkipPart() {
        while (!AtEnd() && t_[at_] != u'\\') ++at_;
    }

private:
    static int HexDigit(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        return -1;
    }
    const std::u16string& t_;
    size_t at_ = 0;
};

struct Match {
    stddisk* disk = nullptr;
    holder* holder_ = nullptr;
    bool weak = false;
};

// The disk the disk part names; false when it does not parse.
bool MatchDisk(Cursor& c, da_computer* comp, Match* m) {
    std::vector<stddisk*> hits;
    if (c.Take("ev")) {
        if (comp->easy_volumes) hits.push_back(comp->easy_volumes);
    } else if (c.Take("sign(")) {
        uint32_t sig = 0;
        if (!c.Hex(&sig, 8)) return false;
        for (stddisk* d = comp->disks.first; d; d = d->next) {
            uint32_t s = 0;
            if (ReadSignature(d, &s) && s != 0 && s == sig) hits.push_back(d);
        }
    } else if (c.Take("partsn(")) {
        std::vector<uint32_t> words;
        if (!c.HexWords(&words, 4)) return false;
        for (stddisk* d = comp->disks.first; d; d = d->next)
            for (holder* h : Partitions(d)) {
                std::vector<uint32_t> sn = SerialOf(h);
                if (sn.empty()) continue;
                if (sn == words) hits.push_back(d);
                break;  // the first partition with a serial names the disk
            }
    } else if (c.Take("num(")) {
        uint64_t n = 0;
        if (!c.Dec(&n)) return false;
        for (stddisk* d = comp->disks.first; d; d = d->next)
            if (d != comp->easy_volumes && d->position() == n) hits.push_back(d);
        m->weak = true;  // a number does not survive a change of the disks
    } else {
        return false;
    }
    if (hits.empty()) return true;
    m->disk = hits.front();
    if (hits.size() > 1) m->weak = true;
    return true;
}

bool MatchHolder(Cursor& c, Match* m) {
    std::vector<holder*> hits;
    stddisk* d = m->disk;
    if (c.Take("vol_guid(")) {
        std::vector<uint32_t> words;
        if (!c.HexWords(&words, 4) || words.size() != 4) return false;
        for (holder* h : Partitions(d)) {
            const std::array<uint8_t, 16>* g = h->guid();
            if (!g) continue;
            std::array<uint32_t, 4> w = GuidWords(*g);
            if (std::equal(w.begin(), w.end(), words.begin())) hits.push_back(h);
        }
    } else if (c.Take("part_sn(")) {
        std::vector<uint32_t> words;
        uint64_t start = 0;
        if (!c.HexWords(&words, 4) || !c.Take("start(") || !c.Dec(&start)) return false;
        for (holder* h : Partitions(d))
            if (h->start == start && SerialOf(h) == words) hits.push_back(h);
    } else if (c.Take("part_type(")) {
        uint32_t type = 0;
        uint64_t n = 0;
        if (!c.Hex(&type, 2) || !c.Take("num(") || !c.Dec(&n)) return false;
        uint64_t count = 0;
        for (holder* h : Partitions(d)) {
            if (!TypesCompatible(h->type(), uint8_t(type))) continue;
            if (++count == n) {
                hits.push_back(h);
                break;
            }
        }
    } else {
        return false;
    }
    if (hits.empty()) return true;
    m->holder_ = hits.front();
    if (hits.size() > 1) m->weak = true;
    return true;
}

}  // namespace

std::u16string ComputerText(da_computer* c) {
    return c && is_local_computer(c) ? u"\\local" : u"";
}

std::u16string DiskText(stddisk* d) {
    if (!d) return u"";
    std::u16string t = ComputerText(d->computer()) + u"\\hd_";
    if (d->is_easy_volumes()) return t + u"ev";
    uint32_t sig = 0;
    if (ReadSignature(d, &sig) && sig != 0) return t + Ascii("sign(" + Hex8(sig) + ")");
    for (holder* h : Partitions(d)) {
        std::vector<uint32_t> sn = SerialOf(h);
        if (sn.empty()) continue;
        std::string s = "partsn(";
        for (uint32_t w : sn) s += Hex8(w);
        return t + Ascii(s + ")");
    }
    return t + Ascii("num(" + std::to_string(d->position()) + ")");
}

std::u16string HolderText(holder* h) {
    if (!h) return u"";
    stddisk* d = h->disk();
    std::u16string t = DiskText(d);
    if (d && d->is_easy_volumes() && h->guid()) {
        std::string s = "\\vol_guid(";
        for (uint32_t w : GuidWords(*h->guid())) s += Hex8(w);
        return t + Ascii(s + ")");
    }
    std::vector<uint32_t> sn = SerialOf(h);
    if (!sn.empty()) {
        std::string s = "\\part_sn(";
        for (uint32_t w : sn) s += Hex8(w);
        return t + Ascii(s + ")start(" + std::to_string(h->start) + ")");
    }
    char b[64];
    std::snprintf(b, sizeof b, "\\part_type(%02X)num(%u)", unsigned(h->type()),
                  unsigned(CompatibleCount(d, h)));
    return t + Ascii(b);
}

bool SelectByText(const std::u16string& text, uint32_t depth, uint32_t* id_out,
                  da_value* value_out) {
    da_state& s = State();
    Cursor c(text);
    da_computer* comp = nullptr;
    if (c.Take("\\local")) {
        comp = local_computer_instance();
    } else if (c.AtEnd()) {
        comp = CurrentComputer();
    } else {
        // Only a disk part may follow without a computer part.
        Cursor probe(text);
        if (probe.Take("\\hd_")) comp = CurrentComputer();
    }
    if (!comp || (!c.AtEnd() && !c.AtBackslash())) {
        SetError(DaErr::kNoComputer);
        return false;
    }
    s.computer_id = comp->computer_number;
    s.disk_id = 0;
    SetCurrentHolder(nullptr);
    *id_out = DaParam::kComputer;
    *value_out = da_value(uint32_t(comp->computer_number));
    const bool deep = depth == 0;
    Match m;
    bool beyond = false;
    if (!c.AtEnd()) {
        if (!deep && depth < 2) {
            beyond = true;
        } else {
            if (!c.Take("\\hd_") || !MatchDisk(c, comp, &m) || !m.disk ||
                (!c.AtEnd() && !c.AtBackslash())) {
                SetError(DaErr::kNoDisk);
                return false;
            }
            s.disk_id = DiskId(m.disk);
            *id_out = DaParam::kCurDisk;
            *value_out = s.disk_id;
            if (!c.AtEnd()) {
                if (!deep && depth < 3) {
                    beyond = true;
                } else {
                    if (!c.Take("\\") || !MatchHolder(c, &m) || !m.holder_ || !c.AtEnd()) {
                        SetError(DaErr::kNoHolder);
                        return false;
                    }
                    SetCurrentHolder(m.holder_);
                    *id_out = DaParam::kId;
                    *value_out = s.holder_id;
                }
            }
        }
    }
    if (beyond && m.weak)
        SetError(DaErr::kTextTooDeepAndWeak);
    else if (beyond)
        SetError(DaErr::kTextTooDeep);
    else if (m.weak)
        SetError(DaErr::kTextWeakMatch);
    return true;
}

}  // namespace DaProcessor
