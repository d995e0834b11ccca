// The header structures against bytes laid out by hand from the format
// tables, GUID texts and checksums.
#include <gtest/gtest.h>

#include <cstring>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace {

using namespace Fdisk::Ldm;
using LdmTest::DiskBuilder;

// Checks the on-disk header codecs in both directions. Sectors laid out by DiskBuilder are
// decoded, the fields are compared with the values put in, and the structure is encoded again and
// compared over all 512 bytes, so a nonzero byte that the decoder drops shows up even where no
// field check names it. The later tests use small buffers of their own for the checksum, the KLOG
// commit update, GUID texts and the VBLK slot header. No state passes from one test to another.
TEST(LdmFormat, PrivHeadDecodesAndEncodesToTheSameBytes) {
    DiskBuilder b;
    uint8_t hand[512];
    b.WritePrivHead(hand);
    PrivHead p;
    ASSERT_FALSE(DecodePrivHead(hand, p).Failed());
    EXPECT_EQ(p.version_major, 2);
    EXPECT_EQ(p.version_minor, 12);
    EXPECT_TRUE(p.Compatible());
    EXPECT_EQ(p.timestamp, b.vmdb_timestamp);
    EXPECT_EQ(p.sequence, 7u);
    EXPECT_EQ(p.copy0_offset, 0x7FFu);
    EXPECT_EQ(p.copy1_offset, 0x740u);
    EXPECT_EQ(p.disk_guid, b.disk_guid);
    EXPECT_EQ(p.host_guid, b.host_guid);
    EXPECT_EQ(p.group_guid, b.group_guid);
    EXPECT_EQ(p.group_name, "TestDg0");
    EXPECT_EQ(p.public_start, 63u);
    // With the default 8192 sectors the private region starts at 8193 / 63 * 63 - 1 - 2048 = 6141,
    // which leaves 6078 public sectors.
    EXPECT_EQ(p.public_size, b.layout.priv - 63);
    EXPECT_EQ(p.private_start, b.layout.priv);
    EXPECT_EQ(p.private_size, 2048u);
    EXPECT_EQ(p.config_size, 0x5C9u);
    EXPECT_EQ(p.log_size, 0xE0u);
    EXPECT_EQ(p.checksum, HeaderChecksum(hand));
    uint8_t out[512] = {};
    ASSERT_FALSE(EncodePrivHead(p, out).Failed());
    EXPECT_EQ(0, std::memcmp(out, hand, 512));

    // The stored checksum no longer fits either, but the error expected is the one for the magic.
    hand[3] = 'X';
    EXPECT_EQ(DecodePrivHead(hand, p).Code(), Fdisk::LdmErr::kBadMagic);
    PrivHead bad;
    // The name field runs from 0xF0 to 0x10E, which is 31 bytes, so 32 characters are one too
    // many.
    bad.group_name = std::string(32, 'g');
    uint8_t untouched[512] = {};
    EXPECT_EQ(EncodePrivHead(bad, untouched).Code(), Fdisk::LdmErr::kParameter);
    // A refused encode must not have put down even the first byte of the magic.
    EXPECT_EQ(untouched[0], 0);
}

TEST(LdmFormat, TocAndVmdbDecodeAndEncodeToTheSameBytes) {
    DiskBuilder b;
    uint8_t toc[512];
    b.WriteToc(toc, 0x1234);
    TocBlock t;
    ASSERT_FALSE(DecodeTocBlock(toc, t).Failed());
    EXPECT_EQ(t.sequence, 0x1234u);
    EXPECT_TRUE(IsConfigEntry(t.entries[0]));
    EXPECT_TRUE(IsLogEntry(t.entries[1]));
    EXPECT_EQ(t.entries[0].start, 0x11u);
    EXPECT_EQ(t.entries[0].size, 0x5C9u);
    EXPECT_EQ(t.entries[1].start, 0x5DAu);
    EXPECT_EQ(t.entries[1].size, 0xE0u);
    uint8_t out[512] = {};
    ASSERT_FALSE(EncodeTocBlock(t, out).Failed());
    EXPECT_EQ(0, std::memcmp(out, toc, 512));

    uint8_t vm[512];
    b.WriteVmdb(vm);
    Vmdb v;
    ASSERT_FALSE(DecodeVmdb(vm, v).Failed());
    EXPECT_EQ(v.last_slot, 0x16B0u);
    EXPECT_EQ(v.block_size, 128u);
    EXPECT_EQ(v.consistency, 1);
    EXPECT_TRUE(v.VersionOk());
    EXPECT_EQ(v.group_name, "TestDg0");
    EXPECT_EQ(v.group_guid, b.group_guid);
    EXPECT_EQ(v.NextLogCommitId(), 0x20u);
    EXPECT_EQ(v.timestamp, b.vmdb_timestamp);
    uint8_t vout[512] = {};
    ASSERT_FALSE(EncodeVmdb(v, vout).Failed());
    EXPECT_EQ(0, std::memcmp(vout, vm, 512));
    vm[0] = 'v';
    // A wrong magic here counts as a corrupted database, unlike the kBadMagic of a PRIVHEAD.
    EXPECT_EQ(DecodeVmdb(vm, v).Code(), Fdisk::LdmErr::kDatabaseCorrupted);
}

TEST(LdmFormat, ChecksumLeavesOutItsOwnBytes) {
    uint8_t s[512] = {};
    s[0] = 0xFF;
    s[0x08] = 1;  // the high half is summed
    s[0x0A] = 0x77, s[0x0B] = 0x66;
    s[511] = 0x02;
    // 0xFF + 1 + 2 = 0x102; with the bytes at 0x0A and 0x0B counted it would be 0x1DF.
    EXPECT_EQ(HeaderChecksum(s), 0x102u);
    SealHeader(s);
    EXPECT_EQ(GetBe16(s + 0x0A), 0x102u);
    for (int i = 0; i < 512; ++i) s[i] = 0xFF;
    // The full sum is 0x1FC02, so this also checks that it is cut to 16 bits, 0xFC02.
    EXPECT_EQ(HeaderChecksum(s), uint16_t(510 * 0xFF));
}

TEST(LdmFormat, KlogCommitUpdate) {
    uint8_t k[512];
    // A nonzero fill tells the bytes that are kept from those that are cleared.
    std::memset(k, 0x5A, sizeof k);
    UpdateKlogSector(k, 0x100);
    EXPECT_EQ(k[0x03], 0x5A);
    for (int i = 0x04; i < 0x10; ++i) EXPECT_EQ(k[i], 0) << i;
    EXPECT_EQ(k[0x10], 0x5A);
    EXPECT_EQ(k[0x17], 0x5A);
    EXPECT_EQ(k[0x18], 3);
    // The two ids are the commit before the new one, 0x100 - 1, and the new one itself.
    EXPECT_EQ(GetBe64(k + 0x19), 0xFFu);
    EXPECT_EQ(GetBe64(k + 0x21), 0x100u);
    for (int i = 0x29; i < 512; ++i) EXPECT_EQ(k[i], 0) << i;
}

TEST(LdmFormat, GuidTexts) {
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = uint8_t(i * 0x11);
    // The first three fields are little-endian, so bytes 00 11 22 33 read as 33221100, while the
    // last two keep byte order.
    EXPECT_EQ(FormatGuidText(b), "33221100-5544-7766-8899-aabbccddeeff");
    uint8_t back[16];
    ASSERT_TRUE(ParseGuidText("33221100-5544-7766-8899-AABBCCDDEEFF", back));
    EXPECT_EQ(0, std::memcmp(b, back, 16));
    const char* bad[] = {"",
                         "33221100-5544-7766-8899-aabbccddeef",
                         "33221100-5544-7766-8899+aabbccddeeff",
                         "3322110g-5544-7766-8899-aabbccddeeff",
                         "33221100-5544-7766-8899-aabbccddeeff0",
                         "332211005-544-7766-8899-aabbccddeeff"};
    for (const char* t : bad) EXPECT_FALSE(ParseGuidText(t, back)) << t;
    Fdisk::Guid g = NewRandomGuid();
    // The version nibble is in byte 7 because the third field is stored little-endian; byte 8
    // holds the variant bits.
    EXPECT_EQ(g.bytes[7] >> 4, 4);
    EXPECT_EQ(g.bytes[8] >> 6, 2);
    EXPECT_FALSE(g == NewRandomGuid());
}

TEST(LdmFormat, VblkHeader) {
    uint8_t slot[128] = {};
    EncodeVblkHeader({true, 9, 3, 1, 2}, slot);
    // The expected text contains zero bytes, so it is compared by length: two 32-bit and two
    // 16-bit big-endian numbers after the magic.
    EXPECT_EQ(0, std::memcmp(slot, "VBLK\0\0\0\x09\0\0\0\x03\0\x01\0\x02", 16));
    VblkHeader h = DecodeVblkHeader(slot);
    EXPECT_TRUE(h.magic);
    EXPECT_EQ(h.sequence, 9u);
    EXPECT_EQ(h.group, 3u);
    EXPECT_EQ(h.fragment_index, 1);
    EXPECT_EQ(h.fragment_count, 2);
}

}  // namespace
