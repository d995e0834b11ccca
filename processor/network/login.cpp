/*
 * Checks a peer's name and password against the configured pair without keeping the password
 * itself. The LoginCheck constructor draws a salt and stores the digest made with it. Accepts
 * splits the block into two SecretText values, digests the presented password with the same salt
 * through PasswordDigest, and compares digest and name. Intermediate buffers that held credentials
 * are overwritten on the way.
 */
#include "processor/network/login.h"

#include <vector>

#include "processor/random.h"

namespace Network {

void WipeBytes(void* data, size_t size) noexcept {
    // Writes through a volatile pointer must be carried out, whereas a plain fill of memory about
    // to be freed could be dropped as useless.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (size--) *p++ = 0;
}

void SecretText::Assign(const char16_t* units, size_t count) {
    // The old text is overwritten before reserve, which may free its buffer and put the new text
    // elsewhere.
    Wipe();
    // Reserved once, so that growing leaves no copy behind.
    text_.reserve(count);
    text_.assign(units, count);
}

void SecretText::Wipe() noexcept {
    WipeBytes(text_.data(), text_.capacity() * sizeof(char16_t));
    text_.clear();
}

namespace {

// Reads count units from little-endian bytes into a text reserved up front.
void UnitsFrom(const uint8_t* bytes, size_t count, SecretText& out) {
    std::vector<char16_t> units(count);
    for (size_t i = 0; i < count; ++i)
        units[i] = char16_t(bytes[2 * i] | (uint16_t(bytes[2 * i + 1]) << 8));
    out.Assign(units.data(), count);
    WipeBytes(units.data(), units.size() * sizeof(char16_t));
}

// Units to UTF-8 into a buffer reserved for the worst case.
void ToUtf8(const char16_t* u, size_t n, std::vector<uint8_t>& out) {
    out.clear();
    // Three bytes per unit is enough, as a surrogate pair needs 4 bytes for its 2 units. The
    // vector therefore never grows while filling and leaves no partial password in a freed block.
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // written below as F0 9F 98 80. The extra increment skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(u[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(uint8_t(c));
        } else if (c < 0x800) {
            out.push_back(uint8_t(0xC0 | c >> 6));
            out.push_back(uint8_t(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(uint8_t(0xE0 | c >> 12));
            out.push_back(uint8_t(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(uint8_t(0x80 | (c & 0x3F)));
        } else {
            out.push_back(uint8_t(0xF0 | c >> 18));
            out.push_back(uint8_t(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(uint8_t(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(uint8_t(0x80 | (c & 0x3F)));
        }
    }
}

// Equal in time that depends only on the lengths.
bool SameBytes(const void* a, const void* b, size_t n) noexcept {
    const auto* x = static_cast<const volatile uint8_t*>(a);
    const auto* y = static_cast<const volatile uint8_t*>(b);
    uint8_t diff = 0;
    // Differences are gathered with no early exit, so the position of the first unequal byte does
    // not show in the time.
    for (size_t i = 0; i < n; ++i) diff |= uint8_t(x[i] ^ y[i]);
    return diff == 0;
}

// Compares every unit of the configured name whatever the presented one
// holds, so that the time tells nothing of where they differ.
bool SameUnits(const std::u16string& expected, const std::u16string& presented) noexcept {
    uint32_t diff = expected.size() == presented.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        const char16_t other = i < presented.size() ? presented[i] : char16_t(0);
        diff |= uint32_t(expected[i] ^ other);
    }
    return diff == 0;
}

}  // namespace

bool ParseCredentialBlock(const uint8_t* block, size_t size, SecretText& user,
                          SecretText& password) {
    user.Wipe();
    password.Wipe();
    if (size % 2 != 0) return false;
    if (size == 0) return true;
    const size_t units = size / 2;
    auto unit = [&](size_t i) {
        return uint16_t(block[2 * i] | (uint16_t(block[2 * i + 1]) << 8));
    };
    // This final 0 unit is also what stops the search for the end of the name, which has no bounds
    // check of its own.
    if (unit(units - 1) != 0) return false;
    size_t end_user = 0;
    while (unit(end_user) != 0) ++end_user;
    UnitsFrom(block, end_user, user);
    // For the units a b 0 p q 0 the name ends at 2 and the password runs from 3 to 5. For a b 0
    // the search starts at the end of the block, and the password stays empty.
    size_t end_password = end_user + 1;
    while (end_password < units && unit(end_password) != 0) ++end_password;
    const size_t start = end_user + 1;
    if (end_password > start) UnitsFrom(block + 2 * start, end_password - start, password);
    return true;
}

void PasswordDigest(PasswordDigestRecord& record, const char16_t* password, size_t units) {
    std::vector<uint8_t> bytes;
    ToUtf8(password, units, bytes);
    Md5::KeyedDigest(record, bytes.data(), bytes.size());
    WipeBytes(bytes.data(), bytes.capacity());
}

LoginCheck::LoginCheck(const std::u16string& user, const std::u16string& password) : user_(user) {
    // The salt has to be in the record before the digest is made, since the digest depends on it.
    Processor::RandomBytes(record_.salt, sizeof record_.salt);
    PasswordDigest(record_, password.data(), password.size());
}

LoginCheck::~LoginCheck() {
    WipeBytes(user_.data(), user_.capacity() * sizeof(char16_t));
    WipeBytes(&record_, sizeof record_);
}

bool LoginCheck::Accepts(const uint8_t* block, size_t size) const {
    SecretText user;
    SecretText password;
    if (!ParseCredentialBlock(block, size, user, password)) return false;
    // A configured empty password admits nobody.
    if (user.Empty() || password.Empty()) return false;
    // The copy brings the stored salt along, so an equal password produces an equal record; a
    // fresh salt would never match.
    PasswordDigestRecord copy = record_;
    PasswordDigest(copy, password.Units().data(), password.Units().size());
    password.Wipe();
    const bool same_digest = SameBytes(&copy, &record_, sizeof copy);
    WipeBytes(&copy, sizeof copy);
    const bool same_user = SameUnits(user_, user.Units());
    user.Wipe();
    // Both comparisons have already run, and & joins them without the short cut of &&, so a wrong
    // name does not skip the password work.
    return same_user & same_digest;
}

}  // namespace Network
