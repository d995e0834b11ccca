// The "$EFS" key search: every sound layout ends in "no key", every layout
// that leaves its data is damaged, and hostile counts and lengths end the
// walk without reading past the bytes.
#include <gtest/gtest.h>

#include <vector>

#include "file/filesys/ntfs/efs_data.h"
#include "file/filesys/ntfs/errors.h"
#include "processor/byte_order.h"

namespace ntfs {
namespace {

using Processor::Bytes::PutLe32;

uint32_t CodeOf(const std::vector<uint8_t>& v) {
    try {
        FindEfsKey(v.data(), v.size());
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

// Header, then a DDF array at 0x50 with one thumbprint entry of 0x40 bytes
// (credential at 0x10 of type 3, thumbprint header 0x14 into it, a
// 16-byte thumbprint 8 bytes further; key of 8 bytes at 0x38), then a DRF
// array at 0x94 with one entry of 16 bytes whose credential type is 1 and
// key is empty.
std::vector<uint8_t> Sound() {
    std::vector<uint8_t> v(0xa8, 0);
    PutLe32(v.data(), uint32_t(v.size()));
    PutLe32(v.data() + 0x40, 0x50);
    PutLe32(v.data() + 0x44, 0x94);
    uint8_t* ddf = v.data() + 0x50;
    PutLe32(ddf, 1);
    uint8_t* e = ddf + 4;
    PutLe32(e, 0x40);
    PutLe32(e + 4, 0x10);
    PutLe32(e + 8, 8);
    PutLe32(e + 12, 0x38);
    PutLe32(e + 0x10 + 8, 3);
    PutLe32(e + 0x10 + 0x10, 0x14);  // thumbprint header at entry + 0x24
    PutLe32(e + 0x24, 8);            // thumbprint at entry + 0x2c
    PutLe32(e + 0x28, 16);
    uint8_t* drf = v.data() + 0x94;
    PutLe32(drf, 1);
    PutLe32(drf + 4, 16);
    PutLe32(drf + 8, 0);
    PutLe32(drf + 12, 0);
    PutLe32(drf + 16, 16);
    return v;
}

TEST(EfsData, SoundLayoutsHaveNoKey) {
    EXPECT_EQ(CodeOf(Sound()), Err::AccessDenied);
    std::vector<uint8_t> drf_only = Sound();
    PutLe32(drf_only.data() + 0x40, 0);
    EXPECT_EQ(CodeOf(drf_only), Err::AccessDenied);
    std::vector<uint8_t> empty_arrays = Sound();
    PutLe32(empty_arrays.data() + 0x50, 0);
    PutLe32(empty_arrays.data() + 0x94, 0);
    EXPECT_EQ(CodeOf(empty_arrays), Err::AccessDenied);
}

TEST(EfsData, DamagedLayoutsAreCorrupt) {
    struct Case {
        const char* what;
        uint32_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"length one byte more than the data", 0x00, 0xa9},
        {"length one byte less than the data", 0x00, 0xa7},
        {"DDF array beyond the data", 0x40, 0xa8},
        {"DRF array far beyond the data", 0x44, 0xfffffff0},
        {"DRF array with its count cut off", 0x44, 0xa6},
        {"huge entry count", 0x50, 0xffffffff},
        {"entry of length 0", 0x54, 0},
        {"entry reaching past the data", 0x54, 0x1000},
        {"key past its entry", 0x54 + 12, 0x3c},
        {"key size wrapping", 0x54 + 8, 0xfffffff8},
        {"credential past its entry", 0x54 + 4, 0x3c},
        {"thumbprint header past its entry", 0x54 + 0x20, 0xfffffff0},
        {"thumbprint past its entry", 0x54 + 0x28, 0x30},
        {"DRF credential past its entry", 0x94 + 8, 8},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v = Sound();
        PutLe32(v.data() + c.at, c.value);
        EXPECT_EQ(CodeOf(v), Err::Corrupted) << c.what;
    }
    std::vector<uint8_t> no_arrays = Sound();
    PutLe32(no_arrays.data() + 0x40, 0);
    PutLe32(no_arrays.data() + 0x44, 0);
    EXPECT_EQ(CodeOf(no_arrays), Err::Corrupted);
    for (size_t n : {size_t(0), size_t(4), size_t(0x47)}) {
        std::vector<uint8_t> cut(n, 0);
        if (n >= 4) PutLe32(cut.data(), uint32_t(n));
        EXPECT_EQ(CodeOf(cut), Err::Corrupted) << n;
    }
}

}  // namespace
}  // namespace ntfs
