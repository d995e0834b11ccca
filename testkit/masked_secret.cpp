/*
 * Draws random test secrets that exist in memory only in masked form, and looks for their clear
 * form in a buffer or in the process's own writable memory. The memory search reads each mapping
 * in chunks and hands them to the buffer search, which unmasks one byte at a time and so builds no
 * clear copy. Only the append step writes the clear form out, into a string its caller owns.
 */
#include "testkit/masked_secret.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace TestSupport {

void WipeTestBytes(void* data, size_t size) {
    // Volatile writes count as observable, so the loop stays even when the buffer is freed right
    // after.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

MaskedSecret DrawMaskedSecret(size_t letters) {
    std::random_device device;
    MaskedSecret m;
    for (size_t i = 0; i < letters; ++i) {
        const uint8_t c = uint8_t('a' + device() % 26);
        m.utf8.push_back(uint8_t(c ^ kSecretMask));
        m.utf16.push_back(uint8_t(c ^ kSecretMask));
        // The high byte of a lowercase letter's UTF-16LE unit is 0, so it is stored as 0xA5; 'a'
        // gives C4 A5.
        m.utf16.push_back(uint8_t(0 ^ kSecretMask));
    }
    return m;
}

bool HoldsMasked(const uint8_t* data, size_t size, const MaskedBytes& masked) {
    const size_t n = masked.size();
    if (n == 0 || size < n) return false;
    // One clear byte finds the candidates; the rest is compared masked.
    const int first = masked[0] ^ kSecretMask;
    // One past the last possible start: 10 bytes and a 4-byte secret leave starts 0 to 6.
    const uint8_t* end = data + size - n + 1;
    for (const uint8_t* p = data; p < end; ++p) {
        p = static_cast<const uint8_t*>(std::memchr(p, first, size_t(end - p)));
        if (!p) return false;
        size_t k = 1;
        while (k < n && uint8_t(p[k] ^ kSecretMask) == masked[k]) ++k;
        if (k == n) return true;
    }
    return false;
}

std::string FindInProcessMemory(const MaskedBytes& masked) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return "cannot open /proc/self/mem";
    std::vector<uint8_t> chunk(1 << 20);
    std::string line, found;
    while (found.empty() && std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &from, &to, perms) != 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w') continue;
        if (line.find("[vvar") != std::string::npos) continue;
        // A sanitizer's shadow reserves terabytes that hold no copy of ours.
        if (to - from > (1ull << 30)) continue;
        // Overlapping reads so that a match across chunks is seen.
        for (unsigned long long at = from; at < to && found.empty();) {
            const size_t want = size_t(std::min<unsigned long long>(chunk.size(), to - at));
            const ssize_t got = ::pread(mem, chunk.data(), want, off_t(at));
            if (got <= 0) break;
            if (HoldsMasked(chunk.data(), size_t(got), masked)) found = line;
            if (size_t(got) < want || at + size_t(got) >= to) break;
            // Steps back by the secret's length: a full 1 MiB chunk and a 16-byte secret advance
            // 1048560 bytes.
            at += size_t(got) - std::min(size_t(got), masked.size());
        }
    }
    ::close(mem);
    // The chunk held clear memory, which a later search could otherwise find in the freed heap.
    WipeTestBytes(chunk.data(), chunk.size());
    return found;
}

void AppendUnmasked(std::string& out, const MaskedBytes& masked) {
    for (uint8_t m : masked) out.push_back(char(m ^ kSecretMask));
}

}  // namespace TestSupport
