#include "processor/file/file_mask.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace Processor {

namespace {

std::u32string CodePoints(const String& text, bool fold) {
    std::u32string out;
    out.reserve(size_t(text.length()));
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        out.push_back(char32_t(fold ? u_foldCase(c, U_FOLD_CASE_DEFAULT) : c));
    }
    return out;
}

// Failed (pattern position, name position, period rule) states, so that a
// mask with many stars cannot make the match exponential.
class FailedStates {
public:
    FailedStates(size_t pattern_length, size_t name_length)
        : stride_(name_length + 1), size_((pattern_length + 1) * stride_ * 2) {
        if (size_ <= kDenseLimit) dense_.assign(size_, 0);
    }
    bool Contains(size_t p, size_t r, bool period) const {
        size_t key = Key(p, r, period);
        return dense_.empty() ? sparse_.count(key) != 0 : dense_[key] != 0;
    }
    void Add(size_t p, size_t r, bool period) {
        size_t key = Key(p, r, period);
        if (dense_.empty())
            sparse_.insert(key);
        else
            dense_[key] = 1;
    }

private:
    static constexpr size_t kDenseLimit = 1 << 16;
    size_t Key(size_t p, size_t r, bool period) const { return (p * stride_ + r) * 2 + period; }

    size_t stride_;
    size_t size_;
    std::vector<uint8_t> dense_;
    std::unordered_set<size_t> sparse_;
};

class Matcher {
public:
    Matcher(const String& name, const String& mask, uint32_t flags, i_dir* directory)
        : name_(CodePoints(name, flags & MaskFlag::FoldCase)),
          mask_(CodePoints(mask, flags & MaskFlag::FoldCase)),
          flags_(flags),
          directory_(directory),
          failed_(mask_.size(), name_.size()) {}

    bool Run() {
        size_t p = 0;
        for (;;) {
            if (Match(p, 0, flags_)) return true;
            p = NextAlternative(p);
            if (p == kNone) return false;
        }
    }

private:
    static constexpr size_t kNone = size_t(-1);

    size_t m() const { return mask_.size(); }
    size_t n() const { return name_.size(); }

    bool IsSeparator(char32_t c) const {
        return directory_ && c <= 0xffff && directory_->IsSeparator(char16_t(c));
    }
    // Whether the backslash at p makes the next character plain.
    bool Escapes(size_t p) const {
        return mask_[p] == U'\\' && p + 1 < m() && !(flags_ & MaskFlag::NoEscape) &&
               !IsSeparator(U'\\');
    }
    bool PeriodBlocked(size_t r, uint32_t f) const {
        return (f & MaskFlag::Period) && r < n() && name_[r] == U'.' &&
               (r == 0 || IsSeparator(name_[r - 1]));
    }

    // The first ',', '|' or ')' at p's own depth, from p on; the end of the
    // mask when there is none.
    size_t NextAtDepth(size_t p) const {
        int depth = 0;
        for (size_t s = p; s < m(); ++s) {
            if (Escapes(s)) {
                ++s;
                continue;
            }
            char32_t c = mask_[s];
            if (c == U'(') {
                ++depth;
            } else if (c == U')') {
                if (depth-- == 0) return s;
            } else if ((c == U',' || c == U'|') && depth == 0) {
                return s;
            }
        }
        return m();
    }

    // The start of the alternative after the one at p; kNone when the group
    // (or the mask) ends first.
    size_t NextAlternative(size_t p) const {
        size_t s = NextAtDepth(p);
        return s < m() && mask_[s] != U')' ? s + 1 : kNone;
    }

    // Past the ')' that closes the group p lies in (the end at top level).
    size_t PastGroup(size_t p) const {
        for (size_t s = NextAtDepth(p);; s = NextAtDepth(s + 1)) {
            if (s == m()) return m();
            if (mask_[s] == U')') return s + 1;
        }
    }

    bool Match(size_t p, size_t r, uint32_t f) {
        bool period = (f & MaskFlag::Period) != 0;
        if (failed_.Contains(p, r, period)) return false;
        bool ok = Walk(p, r, f);
        if (!ok) failed_.Add(p, r, period);
        return ok;
    }

    // Literal steps loop; only stars and groups branch.
    bool Walk(size_t p, size_t r, uint32_t f) {
        for (;;) {
            if (p == m())
                return r == n() || ((flags_ & MaskFlag::LeadingDir) && IsSeparator(name_[r]));
            char32_t c = mask_[p];
            switch (c) {
                case U'(':
                    for (size_t alt = p + 1; alt != kNone; alt = NextAlternative(alt))
                        if (Match(alt, r, f)) return true;
                    return false;
                case U')':
                    ++p;
                    continue;
                case U',':
                case U'|':
                    p = PastGroup(p + 1);
                    continue;
                case U'*':
                    return Star(p, r, f);
                case U'?':
                    if (r == n() || IsSeparator(name_[r]) || PeriodBlocked(r, f)) return false;
                    ++p;
                    ++r;
                    continue;
                case U'[': {
                    size_t after = Set(p, r, f);
                    if (after == kNone) return false;
                    p = after;
                    ++r;
                    continue;
                }
                case U'\\':
                    if (Escapes(p)) ++p;
                    [[fallthrough]];
                default:
                    if (r == n() || name_[r] != mask_[p]) return false;
                    ++p;
                    ++r;
                    continue;
            }
        }
    }

    bool Star(size_t p, size_t r, uint32_t f) {
        while (p < m() && mask_[p] == U'*') ++p;
        if (PeriodBlocked(r, f)) return false;
        if (p == m()) {
            // A final star takes the rest of the component; the rest of a
            // path only where the mask may match a leading part.
            for (size_t k = r; k < n(); ++k)
                if (IsSeparator(name_[k])) return (flags_ & MaskFlag::LeadingDir) != 0;
            return true;
        }
        uint32_t g = f & ~MaskFlag::Period;
        for (size_t k = r;; ++k) {
            if (Match(p, k, g)) return true;
            if (k == n() || IsSeparator(name_[k])) return false;
        }
    }

    // One character of a set item; false at a backslash that ends the mask.
    bool SetCharacter(size_t& q, char32_t& out) const {
        if (mask_[q] == U'\\' && !(flags_ & MaskFlag::NoEscape)) {
            if (++q == m()) return false;
        }
        out = mask_[q++];
        return true;
    }

    // Matches the set at p against name character r; the position after its
    // ']', or kNone.
    size_t Set(size_t p, size_t r, uint32_t f) const {
        if (r == n() || PeriodBlocked(r, f)) return kNone;
        size_t q = p + 1;
        bool negate = q < m() && (mask_[q] == U'!' || mask_[q] == U'^');
        if (negate) ++q;
        char32_t c = name_[r];
        bool matched = false;
        for (;;) {
            if (q == m()) return kNone;
            if (mask_[q] == U']') break;
            char32_t low, high;
            if (!SetCharacter(q, low)) return kNone;
            if (q < m() && IsSeparator(mask_[q])) return kNone;
            high = low;
            if (q + 1 < m() && mask_[q] == U'-' && mask_[q + 1] != U']') {
                ++q;
                if (!SetCharacter(q, high)) return kNone;
            }
            if (low <= c && c <= high) matched = true;
        }
        if (matched == negate) return kNone;
        return q + 1;
    }

    std::u32string name_;
    std::u32string mask_;
    uint32_t flags_;
    i_dir* directory_;
    FailedStates failed_;
};

}  // namespace

bool MatchFileMask(const String& name, const String& mask, uint32_t flags, i_dir* directory) {
    if (name.isBogus() || mask.isBogus()) return false;
    return Matcher(name, mask, flags, directory).Run();
}

}  // namespace Processor
