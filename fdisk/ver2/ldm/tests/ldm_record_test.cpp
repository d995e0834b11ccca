// Decoding, measuring and encoding of database records against bytes laid
// out by the tests' own encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_record.h"
#include "fdisk/ver2/ldm/tests/record_bytes.h"

namespace {

using Fdisk::LdmRecord;
using LdmTest::Fragments;
using LdmTest::RecordBytes;
namespace T = Fdisk::LdmRecordType;

// Wraps raw fragments in a record that is not decoded yet. The fragment count comes from the byte
// size, 128 bytes to a fragment, so the input must be whole fragments: 384 bytes give 3. Type,
// RID, name and the typed parts are only filled once the caller runs UnpackRecord on the result.
LdmRecord FromBytes(const std::vector<uint8_t>& frags) {
    LdmRecord r(uint32_t(frags.size() / 128));
    r.fragments = frags;
    return r;
}

// Repacks a decoded record and compares the record part (everything but
// the fragment headers, which the database writer fills) with the source.
void ExpectRepacksTo(LdmRecord& r, const std::vector<uint8_t>& frags) {
    // Measuring comes before the copying below because MeasureRecord can raise the record's
    // revision and flags, and the copy must carry the values that go with the measured size. That
    // is also why r is taken by non-const reference.
    uint32_t need = Fdisk::MeasureRecord(r);
    // The loop below reads both buffers by the length of frags, so a record measured smaller than
    // its source must stop here. An ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_EQ(need * 128u, frags.size());
    LdmRecord out(need);
    // Same record, fresh zero buffer.
    out.type = r.type, out.revision = r.revision, out.flags = r.flags;
    out.SetRid(r.packed_rid);
    out.SetName(r.packed_name);
    // All five typed parts are copied whatever the type is, so the helper serves volumes,
    // sub-disks and disks alike without a switch.
    out.volume = r.volume, out.plex = r.plex, out.subdisk = r.subdisk, out.disk = r.disk,
    out.group = r.group;
    ASSERT_FALSE(Fdisk::PackRecord(out).Failed());
    for (size_t f = 0; f < frags.size(); f += 128) {
        size_t from = f == 0 ? 0x10 : 0x10;
        // Compares 128 - 16 = 112 bytes of each fragment. In the first one this takes in the eight
        // bytes at 0x10 to 0x17 that stand before the record data, which starts at 0x18, so more
        // than the encoded fields has to match.
        EXPECT_EQ(0,
                  std::memcmp(out.fragments.data() + f + from, frags.data() + f + from, 128 - from))
            << "fragment " << f / 128 << " differs";
    }
}

// Decodes a sub-disk carrying both of its optional fields, then encodes it again. The data takes 3
// + 9 + 28 + 5 + 3 + 3 + 2 + 2 = 55 bytes, which fits the 104 data bytes of a single fragment.
TEST(LdmRecord, SubdiskDecodesAndRepacksByteForByte) {
    RecordBytes b;
    // The encoding has no field tags: a field is known only by its place. The calls must therefore
    // follow the record's order exactly, and an added or dropped one shifts everything behind it.
    b.Var(0x1234)
        .Str("Disk1-01")  // RID, name
        .Be(0x10, 4)
        .Be(0x99, 8)  // Flags, LogComId
        .Be(0x800, 8)
        .Be(0x400, 8)  // Start, VolOff
        .Var(0x12345678)
        .Var(0x1233)
        .Var(0x1200)  // Size, PlexRID, DiskRID
        .Var(2)       // PlexIdx (flag 0x08)
        .Var(0x77);   // HidSec (flag 0x02)
    // The flags byte tells the reader which optional fields follow the fixed ones, so it has to
    // agree with the last two calls above.
    auto frags = Fragments(T::kSubdisk, 3, 0x08 | 0x02, b.data);
    LdmRecord r = FromBytes(frags);
    ASSERT_FALSE(Fdisk::UnpackRecord(r).Failed());
    EXPECT_EQ(r.type, T::kSubdisk);
    EXPECT_EQ(r.rid, 0x1234u);
    EXPECT_EQ(r.name, "Disk1-01");
    EXPECT_EQ(r.subdisk.flags, 0x10u);
    EXPECT_EQ(r.subdisk.log_com_id, 0x99u);
    EXPECT_EQ(r.subdisk.start, 0x800u);
    EXPECT_EQ(r.subdisk.vol_off, 0x400u);
    EXPECT_EQ(r.subdisk.size, 0x12345678u);
    EXPECT_EQ(r.subdisk.plex_rid, 0x1233u);
    EXPECT_EQ(r.subdisk.disk_rid, 0x1200u);
    EXPECT_EQ(r.subdisk.plex_idx, 2u);
    EXPECT_EQ(r.subdisk.hid_sec, 0x77u);
    // The decoded length counts the record's own bytes, 55 here, without fragment headers or the
    // unused tail of the fragment.
    EXPECT_EQ(r.data_length, b.data.size());
    ExpectRepacksTo(r, frags);
}

TEST(LdmRecord, VolumeCrossingFragmentsDecodesAndRepacks) {
    uint8_t guid[16];
    for (int i = 0; i < 16; ++i) guid[i] = uint8_t(0xA0 + i);
    // The state is a fixed field of 14 bytes without a length byte. The six letters are followed
    // by zeros, and StateText is expected to return the text without that padding.
    uint8_t state[14] = {'A', 'C', 'T', 'I', 'V', 'E'};
    std::string hint(200, 'x');
    // A first character unlike the rest shows up a decode that starts one byte late, which a run
    // of equal characters would hide.
    hint[0] = 'E';
    RecordBytes b;
    b.Var(0x55)
        .Str("Volume1")
        .Str("gen")
        .Str("")
        .Raw(state, 14)
        .Be(3, 1)
        .Var(5)
        .Be(0x11, 4)
        .Var(1)
        .Be(0x42, 8)
        .Be(0x43, 8)
        .Var(0x200000)
        .Var(0)
        .Be(7, 4)
        .Raw(guid, 16)  // PartType, GUID (revision 5)
        .Var(0x1000)    // Checkpnt (flag 0x80)
        .Str(hint);     // NtMntName (flag 0x02)
    auto frags = Fragments(T::kVolume, 5, 0x80 | 0x02, b.data);
    // The data is 283 bytes: 82 before the hint and 201 for its length byte and characters. The
    // first fragment holds 104 and later ones 112, so two would end at 216 and a third is needed.
    // The hint runs over both boundaries, so the reader must leave out the headers in the middle
    // of a text.
    ASSERT_EQ(frags.size(), 3u * 128);
    LdmRecord r = FromBytes(frags);
    ASSERT_FALSE(Fdisk::UnpackRecord(r).Failed());
    EXPECT_EQ(r.volume.type_text, "gen");
    EXPECT_EQ(r.volume.StateText(), "ACTIVE");
    EXPECT_EQ(r.volume.type_code, 3);
    EXPECT_EQ(r.volume.vol_num, 5u);
    EXPECT_EQ(r.volume.vol_flags, 0x11u);
    EXPECT_EQ(r.volume.num_child, 1u);
    EXPECT_EQ(r.volume.vol_size, 0x200000u);
    EXPECT_EQ(r.volume.part_type, 7u);
    EXPECT_EQ(0, std::memcmp(r.volume.guid, guid, 16));
    EXPECT_EQ(r.volume.checkpnt, 0x1000u);
    EXPECT_EQ(r.volume.nt_mnt_name, hint);
    ExpectRepacksTo(r, frags);
}

TEST(LdmRecord, VariableNumberForms) {
    struct Case {
        // Value and stored length are given apart because the reader must take a number in more
        // bytes than it needs, such as 5 in 8 bytes, and zero both as a lone length byte and with
        // one data byte.
        uint64_t value;
        int length;  // as stored
    } cases[] = {
        {0, 0}, {0, 1}, {0xff, 1}, {0x100, 2}, {0xffffffffull, 4}, {0x0123456789abcdefull, 8},
        {5, 8}};
    for (const Case& c : cases) {
        RecordBytes b;
        // The RIDs 2 and 3 behind the tested size act as markers: if the number consumed a byte
        // too many or too few, they would decode wrongly even when the size itself came out right.
        b.Var(1).Str("d").Be(0, 4).Be(0, 8).Be(0, 8).Be(0, 8).VarN(c.value, c.length).Var(2).Var(3);
        LdmRecord r = FromBytes(Fragments(T::kSubdisk, 3, 0, b.data));
        ASSERT_FALSE(Fdisk::UnpackRecord(r).Failed()) << c.value;
        EXPECT_EQ(r.subdisk.size, c.value);
        EXPECT_EQ(r.subdisk.plex_rid, 2u);
        EXPECT_EQ(r.subdisk.disk_rid, 3u);
    }
    // The writer uses the fewest bytes: zero is a lone length byte.
    LdmRecord z(1);
    z.type = T::kSubdisk, z.revision = 3;
    z.SetRid(1);
    z.SetName("d");
    ASSERT_FALSE(Fdisk::PackRecord(z).Failed());
    // RID(2) name(2) flags(4) logcomid(8) start(8) voloff(8) -> size at 0x18+32
    EXPECT_EQ(z.fragments[0x18 + 32], 0);
    EXPECT_EQ(z.fragments[0x18 + 33], 0);  // PlexRID 0
    // The 32 bytes in front of the size plus one length byte each for the zero size, PlexRID and
    // DiskRID make 35.
    EXPECT_EQ(z.data_length, 35u);
}

// The stored length of 40 governs how far the reader moves on, while only 31 characters are kept.
// Advancing by the kept length would leave nine characters to be read as the GUID text, and the
// flags and log id checked below would be wrong.
TEST(LdmRecord, LongNameKeepsThirtyOneCharactersAndSkipsTheRest) {
    std::string longname(40, 'n');
    RecordBytes b;
    b.Var(9).Str(longname).Str("").Str("").Be(0x5, 4).Be(0x6, 8);
    LdmRecord r = FromBytes(Fragments(T::kDisk, 3, 0, b.data));
    ASSERT_FALSE(Fdisk::UnpackRecord(r).Failed());
    EXPECT_EQ(r.name, std::string(31, 'n'));
    EXPECT_EQ(r.disk.guid_text, "");
    EXPECT_EQ(r.disk.flags, 5u);
    EXPECT_EQ(r.disk.log_id, 6u);
}

// A record needs at least one byte of room beyond its data, so data that exactly fills its
// fragments is counted with one more.
TEST(LdmRecord, DataEndingAtFragmentEndGetsAnEmptyFragment) {
    LdmRecord r(1);
    r.type = T::kDisk, r.revision = 3;
    r.SetRid(1);
    r.SetName("d");
    // RID 2 + name 2 + GUID 1 + alternative name (1 + n) + 4 + 8 = 18 + n
    // bytes; the first fragment holds 104.
    r.disk.alt_name = std::string(104 - 18, 'a');
    // 18 + 86 = 104 bytes fill the first fragment exactly, which already calls for a second.
    EXPECT_EQ(Fdisk::MeasureRecord(r), 2u);
    // One character less gives 103 bytes, and a single fragment is enough.
    r.disk.alt_name = std::string(104 - 19, 'a');
    EXPECT_EQ(Fdisk::MeasureRecord(r), 1u);
    // The same rule holds at the next boundary: 18 + 198 = 216 = 104 + 112 fills two fragments, so
    // three are measured.
    r.disk.alt_name = std::string(104 - 18 + 112, 'a');
    EXPECT_EQ(Fdisk::MeasureRecord(r), 3u);
}

TEST(LdmRecord, DiskGroupVersionFieldsReadWhatTheWriterWrites) {
    LdmRecord g(1);
    g.type = T::kDiskGroup, g.revision = 3;
    g.SetRid(3);
    g.SetName("WinDg0");
    g.group.guid_text = "0b0a0908-0d0c-0f0e-1011-121314151617";
    g.group.ncopy1 = 1;
    g.group.ncopy2 = 2;
    g.group.dg_ver = 0x123456;
    g.group.dg_base_mn = 0x50;
    // The buffer must be resized to the measured count before packing, since PackRecord refuses a
    // record whose fields do not fit the fragments it has.
    g.ResizeFragments(Fdisk::MeasureRecord(g));
    ASSERT_FALSE(Fdisk::PackRecord(g).Failed());
    // The test never sets flags itself. They follow from the optional fields that hold a value:
    // 0x08 goes with the two ncopy numbers, 0x20 and 0x01 with the version and base number.
    EXPECT_EQ(g.flags, 0x08 | 0x20 | 0x01);

    LdmRecord back = FromBytes(g.fragments);
    ASSERT_FALSE(Fdisk::UnpackRecord(back).Failed());
    EXPECT_EQ(back.group.guid_text, g.group.guid_text);
    EXPECT_EQ(back.group.ncopy1, 1u);
    EXPECT_EQ(back.group.ncopy2, 2u);
    EXPECT_EQ(back.group.dg_ver, 0x123456u);
    EXPECT_EQ(back.group.dg_base_mn, 0x50u);

    // And the format's own form: variable numbers.
    RecordBytes b;
    b.Var(3).Str("WinDg0").Str(g.group.guid_text).Be(0, 4).Be(7, 8).Var(0x123456).Var(0x50);
    // Without 0x08 the reader expects no ncopy numbers, so the version directly follows the
    // eight-byte log id.
    LdmRecord hand = FromBytes(Fragments(T::kDiskGroup, 3, 0x20 | 0x01, b.data));
    ASSERT_FALSE(Fdisk::UnpackRecord(hand).Failed());
    EXPECT_EQ(hand.group.dg_ver, 0x123456u);
    EXPECT_EQ(hand.group.dg_base_mn, 0x50u);
}

// At revision 4 a disk stores its two GUIDs as 16 raw bytes each, where revision 3 has one as
// text. The first is decoded into guid_text and must be turned back into bytes on writing, while
// the second stays binary.
TEST(LdmRecord, RevisionFourDiskKeepsBothBinaryGuids) {
    uint8_t g1[16], g2[16];
    // The two GUIDs share no byte value, so swapping them cannot go unnoticed.
    for (int i = 0; i < 16; ++i) g1[i] = uint8_t(i), g2[i] = uint8_t(0xF0 | i);
    RecordBytes b;
    b.Var(0x20).Str("Disk1").Raw(g1, 16).Raw(g2, 16).Str("").Be(0, 4).Be(0x31, 8);
    auto frags = Fragments(T::kDisk, 4, 0, b.data);
    LdmRecord r = FromBytes(frags);
    ASSERT_FALSE(Fdisk::UnpackRecord(r).Failed());
    // The text follows the stored byte order. No group is byte-swapped: 00 01 02 03 becomes
    // 00010203.
    EXPECT_EQ(r.disk.guid_text, "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(0, std::memcmp(r.disk.guid2, g2, 16));
    EXPECT_EQ(r.disk.log_id, 0x31u);
    ExpectRepacksTo(r, frags);
}

TEST(LdmRecord, ColumnKeepsItsValueWithoutItsFlag) {
    RecordBytes b;
    b.Var(1).Str("d").Be(0, 4).Be(0, 8).Be(0, 8).Be(0, 8).Var(10).Var(2).Var(3);
    LdmRecord r = FromBytes(Fragments(T::kSubdisk, 3, 0, b.data));
    // Set before decoding on purpose: with flag 0x08 absent, UnpackRecord must leave the column as
    // it finds it instead of resetting it to 0.
    r.subdisk.plex_idx = 4;
    ASSERT_FALSE(Fdisk::UnpackRecord(r).Failed());
    EXPECT_EQ(r.subdisk.plex_idx, 4u);
}

TEST(LdmRecord, DamagedRecordsAreRefusedAndLeftUnchanged) {
    struct Case {
        const char* what;
        RecordBytes bytes;
        uint8_t flags;
    };
    std::vector<Case> cases;
    {
        RecordBytes b;
        // The value 1 would fit; it is the length of 9 that must be refused, as a number has at
        // most 8 bytes.
        b.Var(1).Str("d").Be(0, 4).Be(0, 8).Be(0, 8).Be(0, 8).VarN(1, 9).Var(2).Var(3);
        cases.push_back({"variable number of 9 bytes", b, 0});
    }
    {
        RecordBytes b;
        // 0x100000000 takes five bytes and is a valid variable number, but it is one more than a
        // 32-bit column can hold. It must be refused, not cut down to 0.
        b.Var(1).Str("d").Be(0, 4).Be(0, 8).Be(0, 8).Be(0, 8).Var(1).Var(2).Var(3).Var(
            0x100000000ull);
        cases.push_back({"column beyond 32 bits", b, 0x08});
    }
    {
        // The flag promises a drive hint whose length runs past the record.
        RecordBytes b;
        uint8_t state[14] = {};
        b.Var(0x55)
            .Str("V")
            .Str("gen")
            .Str("")
            .Raw(state, 14)
            .Be(3, 1)
            .Var(5)
            .Be(0, 4)
            .Var(1)
            .Be(0, 8)
            .Be(0, 8)
            .Var(8)
            .Var(0)
            .Be(7, 4);
        // 56 bytes are used up to and including this length byte, which leaves 48 in the fragment,
        // far fewer than the 250 promised.
        b.data.push_back(250);  // hint length, no characters follow
        cases.push_back({"text past the last fragment", b, 0x02});
    }
    for (Case& c : cases) {
        // The flags value also selects the record type: rows with 0x02 are built as revision 4
        // volumes, the others as revision 3 sub-disks. A new row has to fit that choice or it will
        // be decoded as the wrong type.
        auto frags =
            Fragments(c.bytes.data.size() > 0 && c.flags == 0x02 ? T::kVolume : T::kSubdisk,
                      c.flags == 0x02 ? 4 : 3, c.flags, c.bytes.data);
        LdmRecord r = FromBytes(frags);
        // The 77s are planted before decoding. Both damaged sub-disks hold a readable size or fail
        // at it, so a decoder that stored fields as it went could overwrite the mark before it met
        // the error.
        r.subdisk.size = 77;
        r.volume.vol_size = 77;
        Common::Error e = Fdisk::UnpackRecord(r);
        ASSERT_TRUE(e.Failed()) << c.what;
        EXPECT_EQ(e.Code(), Fdisk::LdmErr::kDatabaseCorrupted) << c.what;
        EXPECT_EQ(r.subdisk.size, 77u) << c.what;
        EXPECT_EQ(r.volume.vol_size, 77u) << c.what;
    }
}

// For a plex of revision 4 only the RID and name are decoded and the record is marked opaque. Its
// body has to survive as raw bytes, so measuring returns the existing fragment count and packing
// leaves the buffer alone. The last check compares whole fragments, headers included.
TEST(LdmRecord, UndecodedRevisionIsWrittenBackUnchanged) {
    RecordBytes b;
    b.Var(0x40).Str("Volume1-01").Zeros(30).Be(0xDEADBEEF, 4);
    auto frags = Fragments(T::kPlex, 4, 0x10, b.data);
    LdmRecord r = FromBytes(frags);
    ASSERT_FALSE(Fdisk::UnpackRecord(r).Failed());
    EXPECT_TRUE(r.opaque);
    EXPECT_EQ(r.rid, 0x40u);
    EXPECT_EQ(r.name, "Volume1-01");
    EXPECT_EQ(Fdisk::MeasureRecord(r), 1u);
    ASSERT_FALSE(Fdisk::PackRecord(r).Failed());
    EXPECT_EQ(r.fragments, frags);
}

TEST(LdmRecord, WriterRefusesTextsItsFieldsCannotHold) {
    LdmRecord r(1);
    r.type = T::kVolume, r.revision = 3;
    // One character more than the 31 a name may have. The buffer is given its measured size next,
    // so lack of room cannot be the cause of the refusal.
    r.SetName(std::string(32, 'v'));
    r.ResizeFragments(Fdisk::MeasureRecord(r));
    // The snapshot shows that the refusal comes before anything is written into the fragments.
    auto before = r.fragments;
    Common::Error e = Fdisk::PackRecord(r);
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(e.Code(), Fdisk::LdmErr::kParameter);
    EXPECT_EQ(r.fragments, before);

    LdmRecord small(1);
    small.type = T::kVolume, small.revision = 3;
    // 200 characters cannot fit the 104 data bytes of the one fragment. The record is deliberately
    // not resized, and PackRecord must report this instead of writing past the buffer.
    small.volume.nt_mnt_name = std::string(200, 'h');
    Common::Error too_small = Fdisk::PackRecord(small);
    ASSERT_TRUE(too_small.Failed());
    EXPECT_EQ(too_small.Code(), Fdisk::LdmErr::kParameter);
}

TEST(LdmRecord, MeasureRaisesRevisionAndFlagsOnly) {
    LdmRecord v(1);
    v.type = T::kVolume, v.revision = 3, v.flags = 0x04;
    v.volume.part_type = 7;
    // Called for its effect on the record, not for the count: a part type needs revision 4, so 3
    // is raised.
    Fdisk::MeasureRecord(v);
    EXPECT_EQ(v.revision, 4);
    v.volume.guid[3] = 1;
    v.volume.nt_mnt_name = "F:";
    // A non-zero GUID byte raises the revision again, to 5, and the mount name adds flag 0x02. The
    // 0x04 set at the start has nothing to do with either field and must be kept.
    Fdisk::MeasureRecord(v);
    EXPECT_EQ(v.revision, 5);
    EXPECT_EQ(v.flags, 0x04 | 0x02);
}

}  // namespace
