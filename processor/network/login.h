// The agent's login check. The peer presents a credential block of UTF-16LE
// units: the user name, a 0 unit, the password, a 0 unit (further units are
// ignored; a block of 0 bytes is an empty name and password). The configured
// password is kept only as a salted MD5-crypt digest over its UTF-8 bytes,
// in memory; the configured user name must match unit for unit.
//
// A check compares in constant time, wipes every copy of the presented
// credentials and of the record before it returns, and neither traces nor
// reports any part of them: an odd block, a missing final 0 unit, an empty
// name or password, a wrong name and a wrong password all give one answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "processor/md5.h"

namespace Network {

// Overwrites memory in a way the compiler keeps.
void WipeBytes(void* data, size_t size) noexcept;

// A UTF-16 text that wipes itself.
class SecretText {
public:
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { Wipe(); }

    void Assign(const char16_t* units, size_t count);
    void Wipe() noexcept;
    const std::u16string& Units() const noexcept { return text_; }
    bool Empty() const noexcept { return text_.empty(); }

private:
    std::u16string text_;
};

// Splits a credential block; false when the block is malformed (odd size,
// no final 0 unit). The block is read as little-endian units.
bool ParseCredentialBlock(const uint8_t* block, size_t size, SecretText& user,
                          SecretText& password);

// The digest of a password's UTF-8 bytes (a lone surrogate counts as
// U+FFFD) with the record's salt.
void PasswordDigest(PasswordDigestRecord& record, const char16_t* password, size_t units);

class LoginCheck {
public:
    // Draws a fresh salt and keeps the digest of the password, never the
    // password itself.
    LoginCheck(const std::u16string& user, const std::u16string& password);
    ~LoginCheck();
    LoginCheck(const LoginCheck&) = delete;
    LoginCheck& operator=(const LoginCheck&) = delete;

    // True only for a well-formed block whose non-empty name and password
    // match.
    bool Accepts(const uint8_t* block, size_t size) const;

    const PasswordDigestRecord& RecordForTests() const noexcept { return record_; }

private:
    std::u16string user_;
    PasswordDigestRecord record_{};
};

}  // namespace Network
