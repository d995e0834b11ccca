/*
 * Splits a base name once, at construction, into the parts before and after the place of the
 * number, and then joins them around any volume number. Strip works the other way for a name that
 * already carries one.
 */
#include "backup/names.h"

namespace backupmedia {

namespace {
std::u16string Decimal(uint32_t n) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), char16_t(u'0' + n % 10));
        n /= 10;
    } while (n);
    return digits;
}
}  // namespace

ArchiveNameGenerator::ArchiveNameGenerator(const std::u16string& name) {
    // Cuts at an embedded zero, since Name hands out a zero-terminated string.
    std::u16string text = name.substr(0, name.find(u'\0'));
    size_t split = text.size();
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] == u'/' || text[i] == u'\\') break;
        if (text[i] == u'.') {
            split = i;
            break;
        }
    }
    prefix_ = text.substr(0, split);
    suffix_ = text.substr(split);
}

const char16_t* ArchiveNameGenerator::Name(uint32_t n) {
    number_ = n ? Decimal(n) : std::u16string();
    buffer_ = prefix_ + number_ + suffix_;
    return buffer_.c_str();
}

// With the prefix "backup12", Strip(12) leaves "backup", but Strip(2) also succeeds and leaves
// "backup1". The prefix "12" is refused for 12, as nothing would remain.
bool ArchiveNameGenerator::Strip(uint32_t n) {
    if (n == 0) return false;
    std::u16string digits = Decimal(n);
    if (digits.size() >= prefix_.size()) return false;
    if (prefix_.compare(prefix_.size() - digits.size(), digits.size(), digits) != 0) return false;
    prefix_.resize(prefix_.size() - digits.size());
    number_ = digits;
    return true;
}

}  // namespace backupmedia
