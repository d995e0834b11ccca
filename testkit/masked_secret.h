// Secrets a test holds masked (every byte XORed with kSecretMask), so that
// the test's own copies never match when it searches a process's memory or
// a log for them in the clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

using MaskedBytes = std::vector<uint8_t>;

constexpr uint8_t kSecretMask = 0xA5;

// One secret of random lowercase letters, as UTF-8 bytes and as UTF-16LE
// units, both masked.
struct MaskedSecret {
    MaskedBytes utf8;
    MaskedBytes utf16;
};

MaskedSecret DrawMaskedSecret(size_t letters);

// Whether the clear form of `masked` occurs in the bytes.
bool HoldsMasked(const uint8_t* data, size_t size, const MaskedBytes& masked);

// The line of /proc/self/maps of the writable mapping (heap, stacks,
// anonymous and data pages) that holds the clear form of `masked`; empty
// when none does, a reason when the memory cannot be read.
std::string FindInProcessMemory(const MaskedBytes& masked);

// Appends the clear form.
void AppendUnmasked(std::string& out, const MaskedBytes& masked);

// Overwrites bytes so that the compiler keeps the writes.
void WipeTestBytes(void* data, size_t size);

}  // namespace TestSupport
