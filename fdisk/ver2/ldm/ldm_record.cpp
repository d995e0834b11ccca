/*
 * Converts database records between the bytes of their fragments and the fields of LdmRecord.
 * UnpackRecord reads the header and runs a Cursor over the field list of the record's type;
 * MeasureRecord runs the same lists to count slots, and PackRecord runs them again to write. Flags
 * and revision decide which optional fields exist, so RaiseFlagsAndRevision has to come before
 * measuring and writing. A record of unknown type or revision is opaque: its bytes are kept as
 * they came. To write, measure, size the buffer with ResizeFragments, fill in the fragment
 * headers, then pack.
 */
#include "fdisk/ver2/ldm/ldm_record.h"

#include <cstring>

#include "fdisk/ver2/id_object.h"
#include "fdisk/ver2/ldm/ldm_bytes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace Fdisk {
namespace {

using Ldm::kSlotSize;

// Data starts behind the first slot's 16-byte fragment header and the 8 bytes from 0x10 to 0x17,
// which hold status, flags, type with revision, and length.
constexpr size_t kDataStart = 0x18;
constexpr size_t kFragmentHeader = 16;

// Measuring only moves the position and never touches the buffer, so a Cursor in that mode may be
// given a null one.
enum class Mode { kRead, kMeasure, kWrite };

// Walks the record data in one of three directions. Every field goes
// through the same calls whichever the direction, so encoder, measurer and
// decoder cannot disagree on a field's form.
class Cursor {
public:
    Cursor(Mode mode, uint8_t* buffer, size_t size) : mode_(mode), buf_(buffer), size_(size) {}

    // The first failure sticks and turns every later call into a no-op, so a field list can run to
    // its end unchecked and the caller tests once.
    bool Ok() const { return failure_ == nullptr; }
    const char* Failure() const { return failure_; }
    size_t Position() const { return pos_; }
    bool Reading() const { return mode_ == Mode::kRead; }

    void Byte(uint8_t& b) {
        if (!Ok()) return;
        if (mode_ != Mode::kMeasure) {
            // Checked for every single byte, so a length byte in a damaged record cannot lead the
            // cursor outside the buffer.
            if (pos_ >= size_) return Fail("record field runs past the record's fragments");
            if (mode_ == Mode::kRead)
                b = buf_[pos_];
            else
                buf_[pos_] = b;
        }
        ++pos_;
        // Keeps the position on a data byte by jumping over the header of the next slot. With
        // slots of 128 bytes, the byte after 127 is 144. This is what lets a field, even a single
        // number, continue across fragments.
        if (pos_ % kSlotSize < kFragmentHeader) pos_ += kFragmentHeader;
    }

    void Raw(uint8_t* p, size_t n) {
        for (size_t i = 0; i < n && Ok(); ++i) Byte(p[i]);
    }

    // k bytes, most significant first.
    void Fixed(uint64_t& v, int k) {
        // The buffer limits k to 8. A read that fails leaves v as it was, and a read with k 0
        // gives 0.
        uint8_t b[8] = {};
        if (!Reading())
            for (int i = 0; i < k; ++i) b[i] = uint8_t(v >> (8 * (k - 1 - i)));
        Raw(b, size_t(k));
        if (Reading() && Ok()) {
            v = 0;
            for (int i = 0; i < k; ++i) v = v << 8 | b[i];
        }
    }
    void Fixed8(uint8_t& v) { Byte(v); }
    void Fixed32(uint32_t& v) {
        uint64_t w = v;
        Fixed(w, 4);
        if (Reading()) v = uint32_t(w);
    }
    void Fixed64(uint64_t& v) { Fixed(v, 8); }

    // One length byte, then that many bytes most significant first; the
    // writer uses the fewest bytes (none for 0).
    void VarNumber(uint64_t& v) {
        // 0x1234 is stored as 02 12 34, and 0 as the single byte 00. The reader also takes longer
        // forms such as 03 00 12 34, which the writer would shorten.
        uint8_t n = 0;
        if (!Reading())
            for (uint64_t t = v; t; t >>= 8) ++n;
        Byte(n);
        if (!Ok()) return;
        // Fixed has room for 8 bytes, so a larger count has to be refused before it is passed on.
        if (Reading() && n > 8) return Fail("variable number longer than 8 bytes");
        uint64_t w = v;
        Fixed(w, n);
        if (Reading() && Ok()) v = n ? w : 0;
    }
    void VarNumber32(uint32_t& v) {
        uint64_t w = v;
        VarNumber(w);
        if (!Ok() || !Reading()) return;
        // Refused rather than cut, since a truncated RID or count would look like a valid one.
        if (w > 0xffffffffu) return Fail("variable number too large for a 32-bit field");
        v = uint32_t(w);
    }

    // One length byte, then the characters. The reader keeps at most limit
    // characters and skips the rest; the writer refuses a longer text.
    void VarString(std::string& s, size_t limit) {
        uint8_t n = 0;
        if (!Reading()) {
            if (s.size() > limit || s.size() > 255) {
                if (mode_ == Mode::kWrite) return Fail("text longer than its record field allows");
                // Measuring does not fail: a text that is too long is counted with the largest
                // length, and refusing it is left to the write pass.
                n = 255;
            } else {
                n = uint8_t(s.size());
            }
        }
        Byte(n);
        if (!Ok()) return;
        if (Reading()) {
            std::string text;
            // All n bytes are consumed even when fewer are kept, or the next field would start in
            // the middle of this text. With limit 8 and n 10, 8 characters are kept and the
            // position moves past 10.
            for (size_t i = 0; i < n && Ok(); ++i) {
                uint8_t c = 0;
                Byte(c);
                if (i < limit) text.push_back(char(c));
            }
            if (Ok()) s = std::move(text);
        } else {
            for (size_t i = 0; i < n && Ok(); ++i) {
                uint8_t c = i < s.size() ? uint8_t(s[i]) : 0;
                Byte(c);
            }
        }
    }

    // Revision-4 disk and group records hold their GUID in binary, bytes
    // in text order; the text form is the one kept.
    void BinaryGuid(std::string& text) {
        uint8_t raw[16] = {};
        // While measuring, a text that does not parse is let through with zero bytes, since the
        // binary form takes 16 bytes whatever it holds.
        if (!Reading() && !Ldm::ParseStoredOrderGuidText(text, raw))
            if (mode_ == Mode::kWrite)
                return Fail("GUID text of a revision-4 record is not a GUID");
        Raw(raw, 16);
        if (Reading() && Ok()) text = Ldm::FormatStoredOrderGuidText(raw);
    }

private:
    void Fail(const char* why) {
        // Keeps the earliest reason, the one nearest to the cause.
        if (!failure_) failure_ = why;
    }

    Mode mode_;
    uint8_t* buf_;
    size_t size_;
    size_t pos_ = kDataStart;
    const char* failure_ = nullptr;
};

// ---- The field lists, in on-disk order.

void VolumeFields(Cursor& c, LdmRecord& r) {
    // The order of the calls is the record format: moving one shifts every field after it. The
    // optional fields follow their order on disk, not that of their flag bits, and r.flags and
    // r.revision must be final before this runs.
    LdmVolumeFields& v = r.volume;
    c.VarString(v.type_text, LdmTextLimit::kVolumeType);
    c.VarString(v.comment, LdmTextLimit::kComment);
    c.Raw(v.state, sizeof v.state);
    c.Fixed8(v.type_code);
    c.VarNumber32(v.vol_num);
    c.Fixed32(v.vol_flags);
    c.VarNumber32(v.num_child);
    c.Fixed64(v.log_com_id);
    c.Fixed64(v.id);
    c.VarNumber(v.vol_size);
    c.VarNumber(v.drl_size);
    // Revision 3 has neither of these fields, revision 4 has part_type, and revision 5 has both.
    if (r.revision >= 4) c.Fixed32(v.part_type);
    if (r.revision >= 5) c.Raw(v.guid, sizeof v.guid);
    if (r.flags & 0x08) c.VarNumber(v.prefer);
    if (r.flags & 0x20) c.VarNumber(v.log_rid);
    if (r.flags & 0x40) c.VarNumber(v.sub_vol_siz);
    if (r.flags & 0x80) c.VarNumber(v.checkpnt);
    if (r.flags & 0x10) c.Fixed32(v.recver_seq);
    if (r.flags & 0x02) c.VarString(v.nt_mnt_name, LdmTextLimit::kLongText);
    if (r.flags & 0x01) c.Raw(v.extra_id, sizeof v.extra_id);
}

void PlexFields(Cursor& c, LdmRecord& r) {
    LdmPlexFields& p = r.plex;
    c.VarString(p.state, LdmTextLimit::kPlexState);
    c.Fixed8(p.layout);
    c.Fixed32(p.plx_flags);
    c.VarNumber32(p.num_child);
    c.Fixed64(p.log_com_id);
    c.Fixed64(p.unknown);
    c.VarNumber(p.parent);
    c.VarNumber(p.log_part);
    // One flag covers stripe size and column count, so both are stored even if one of them is 0.
    if (r.flags & 0x10) {
        c.VarNumber(p.stripe_siz);
        c.VarNumber32(p.num_col);
    }
    if (r.flags & 0x20) c.VarNumber(p.snap_id);
    if (r.flags & 0x40) c.Raw(p.extra_id, sizeof p.extra_id);
    if (r.flags & 0x80) c.VarNumber(p.dco_plex);
}

void SubdiskFields(Cursor& c, LdmRecord& r) {
    LdmSubdiskFields& s = r.subdisk;
    // This is a stored field of the sub-disk. The tests below use r.flags from the record header,
    // which only says which optional fields follow.
    c.Fixed32(s.flags);
    c.Fixed64(s.log_com_id);
    c.Fixed64(s.start);
    c.Fixed64(s.vol_off);
    c.VarNumber(s.size);
    c.VarNumber(s.plex_rid);
    c.VarNumber(s.disk_rid);
    // Without the flag the column keeps the value it had.
    if (r.flags & 0x08) c.VarNumber32(s.plex_idx);
    if (r.flags & 0x10) c.Fixed64(s.deatach);
    if (r.flags & 0x20) c.Fixed64(s.detach);
    if (r.flags & 0x40) c.VarNumber32(s.minor);
    if (r.flags & 0x02) c.VarNumber(s.hid_sec);
    if (r.flags & 0x80) {
        c.VarNumber(s.orig_rid);
        c.Fixed64(s.orig_par);
    }
}

void DiskFields(Cursor& c, LdmRecord& r) {
    LdmDiskFields& d = r.disk;
    // Revision 4 stores 16 binary bytes and a second GUID, while the other form is a text with a
    // length byte. The same revision must therefore hold for measuring and writing.
    if (r.revision == 4) {
        c.BinaryGuid(d.guid_text);
        c.Raw(d.guid2, sizeof d.guid2);
    } else {
        c.VarString(d.guid_text, LdmTextLimit::kGuidText);
    }
    c.VarString(d.alt_name, LdmTextLimit::kLongText);
    c.Fixed32(d.flags);
    c.Fixed64(d.log_id);
}

void DiskGroupFields(Cursor& c, LdmRecord& r) {
    LdmDiskGroupFields& g = r.group;
    if (r.revision == 4) {
        c.BinaryGuid(g.guid_text);
        c.Raw(g.guid2, sizeof g.guid2);
    } else {
        c.VarString(g.guid_text, LdmTextLimit::kGuidText);
    }
    c.Fixed32(g.dg_flags);
    c.Fixed64(g.log_id);
    // The two counts share a flag and are stored or left out together.
    if (r.flags & 0x08) {
        c.VarNumber32(g.ncopy1);
        c.VarNumber32(g.ncopy2);
    }
    // Both are variable numbers in either direction, like every other
    // optional number of the record.
    if (r.flags & 0x20) c.VarNumber32(g.dg_ver);
    if (r.flags & 0x01) c.VarNumber32(g.dg_base_mn);
}

// Whether this code decodes records of the type and revision.
bool Decodable(const LdmRecord& r) {
    // Widen a range here only together with the matching field list. A revision accepted but not
    // understood would be read wrongly and rewritten, whereas an opaque record keeps its bytes.
    switch (r.type) {
        case LdmRecordType::kVolume:
            return r.revision >= 3 && r.revision <= 5;
        case LdmRecordType::kPlex:
        case LdmRecordType::kSubdisk:
            return r.revision == 3;
        case LdmRecordType::kDisk:
        case LdmRecordType::kDiskGroup:
            return r.revision == 3 || r.revision == 4;
        default:
            return false;
    }
}

void AllFields(Cursor& c, LdmRecord& r) {
    // It is packed_rid and packed_name that get written, so a change to rid or name alone does not
    // reach the stored record.
    c.VarNumber(r.packed_rid);
    c.VarString(r.packed_name, LdmTextLimit::kName);
    if (r.opaque) return;
    // UnpackRecord has a switch of its own over the same types, so a new type has to be added in
    // both, and in Decodable, RaiseFlagsAndRevision and CommitId as well.
    switch (r.type) {
        case LdmRecordType::kVolume:
            VolumeFields(c, r);
            break;
        case LdmRecordType::kPlex:
            PlexFields(c, r);
            break;
        case LdmRecordType::kSubdisk:
            SubdiskFields(c, r);
            break;
        case LdmRecordType::kDisk:
            DiskFields(c, r);
            break;
        case LdmRecordType::kDiskGroup:
            DiskGroupFields(c, r);
            break;
    }
}

bool AnyByte(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return true;
    return false;
}

// Makes sure that no non-zero optional field is dropped when writing. It only raises: a record
// read with flag 0x08 and a prefer of 0 keeps the flag and stores the 0 again, so its layout does
// not shrink.
void RaiseFlagsAndRevision(LdmRecord& r) {
    switch (r.type) {
        case LdmRecordType::kVolume: {
            const LdmVolumeFields& v = r.volume;
            if (v.part_type && r.revision < 4) r.revision = 4;
            // A GUID lifts a revision 3 volume straight to 5, which makes VolumeFields store
            // part_type too, even when that is 0.
            if (AnyByte(v.guid, 16) && r.revision < 5) r.revision = 5;
            if (v.prefer) r.flags |= 0x08;
            if (v.log_rid) r.flags |= 0x20;
            if (v.sub_vol_siz) r.flags |= 0x40;
            if (v.checkpnt) r.flags |= 0x80;
            if (v.recver_seq) r.flags |= 0x10;
            if (!v.nt_mnt_name.empty()) r.flags |= 0x02;
            if (AnyByte(v.extra_id, 16)) r.flags |= 0x01;
            break;
        }
        case LdmRecordType::kPlex: {
            const LdmPlexFields& p = r.plex;
            if (p.stripe_siz || p.num_col) r.flags |= 0x10;
            if (p.snap_id) r.flags |= 0x20;
            if (AnyByte(p.extra_id, 16)) r.flags |= 0x40;
            if (p.dco_plex) r.flags |= 0x80;
            break;
        }
        case LdmRecordType::kSubdisk: {
            const LdmSubdiskFields& s = r.subdisk;
            if (s.plex_idx) r.flags |= 0x08;
            if (s.deatach) r.flags |= 0x10;
            if (s.detach) r.flags |= 0x20;
            if (s.minor) r.flags |= 0x40;
            if (s.hid_sec) r.flags |= 0x02;
            // Either value is enough, because the flag stores the pair.
            if (s.orig_rid || s.orig_par) r.flags |= 0x80;
            break;
        }
        case LdmRecordType::kDiskGroup: {
            const LdmDiskGroupFields& g = r.group;
            if (g.ncopy1 || g.ncopy2) r.flags |= 0x08;
            if (g.dg_ver) r.flags |= 0x20;
            if (g.dg_base_mn) r.flags |= 0x01;
            break;
        }
        // Disk records land here: their field list has no optional fields that depend on flags.
        default:
            break;
    }
}

const char* TypeText(uint8_t type) {
    switch (type) {
        case LdmRecordType::kVolume:
            return "  Unpack Volume";
        case LdmRecordType::kPlex:
            return "  Unpack Plex";
        case LdmRecordType::kSubdisk:
            return "  Unpack Subdisk";
        case LdmRecordType::kDisk:
            return "  Unpack Disk";
        case LdmRecordType::kDiskGroup:
            return "  Unpack Dg";
        default:
            return nullptr;
    }
}

void LogSubdisk(const LdmRecord& r) {
    const LdmSubdiskFields& s = r.subdisk;
    // 64-bit values are logged by their low 32 bits only, so a start of 0x100000800 shows as 800.
    Ldm::Log("    Unpack: sd flags       = %x", s.flags);
    Ldm::Log("    Unpack: log commit id  = %x", uint32_t(s.log_com_id));
    Ldm::Log("    Unpack: subdisk start  = %x", uint32_t(s.start));
    Ldm::Log("    Unpack: volume offset  = %x", uint32_t(s.vol_off));
    Ldm::Log("    Unpack: size           = %x", uint32_t(s.size));
    Ldm::Log("    Unpack: parent RID     = %x", uint32_t(s.plex_rid));
    Ldm::Log("    Unpack: disk   RID     = %x", uint32_t(s.disk_rid));
    // The two wordings tell a column that was read from one that kept its earlier value because
    // the record does not store it.
    if (r.flags & 0x08)
        Ldm::Log("    Unpack:   plex index    = %x", s.plex_idx);
    else
        Ldm::Log("    NoUnpack: plex index    = %x", s.plex_idx);
}

}  // namespace

std::string LdmVolumeFields::StateText() const {
    return Ldm::GetText(state, sizeof state);
}

void LdmVolumeFields::SetStateText(const std::string& text) {
    // Cut to the size of the field first, so a longer text loses its end instead of being refused.
    Ldm::PutText(state, sizeof state, text.substr(0, sizeof state));
}

// Every record built this way gets an id of its own, which becomes the portion id when the record
// is a volume.
LdmRecord::LdmRecord(uint32_t count) : object_id(IdObject().GetId()) {
    ResizeFragments(count);
}

// The copy keeps object_id, so it stands for the same record rather than a new one. The parent and
// children links are not taken over. Transaction relies on this list being complete: a member
// added to the record has to be added here and in RestoreFrom.
LdmRecord::LdmRecord(const LdmRecord& o)
    : rid(o.rid),
      name(o.name),
      packed_rid(o.packed_rid),
      packed_name(o.packed_name),
      type(o.type),
      revision(o.revision),
      flags(o.flags),
      status(o.status),
      data_length(o.data_length),
      fragment_count(o.fragment_count),
      fragments(o.fragments),
      opaque(o.opaque),
      volume(o.volume),
      plex(o.plex),
      subdisk(o.subdisk),
      disk(o.disk),
      group(o.group),
      object_id(o.object_id),
      changed(o.changed),
      marked_for_deletion(o.marked_for_deletion) {}

// Overwrites the fields inside the existing object, so pointers to it stay valid. Its parent and
// children links stay as they are, and the caller has to relink the group.
void LdmRecord::RestoreFrom(const LdmRecord& o) {
    if (&o == this) return;
    rid = o.rid;
    name = o.name;
    packed_rid = o.packed_rid;
    packed_name = o.packed_name;
    type = o.type;
    revision = o.revision;
    flags = o.flags;
    status = o.status;
    data_length = o.data_length;
    fragment_count = o.fragment_count;
    fragments = o.fragments;
    opaque = o.opaque;
    volume = o.volume;
    plex = o.plex;
    subdisk = o.subdisk;
    disk = o.disk;
    group = o.group;
    object_id = o.object_id;
    changed = o.changed;
    marked_for_deletion = o.marked_for_deletion;
}

void LdmRecord::ResizeFragments(uint32_t count) {
    fragment_count = count;
    // Drops all former contents, fragment headers included, so these have to be filled in after
    // the call.
    fragments.assign(size_t(count) * kSlotSize, 0);
}

// The commit id lies in a different field for each type; an unknown type gives 0.
uint64_t LdmRecord::CommitId() const {
    switch (type) {
        case LdmRecordType::kVolume:
            return volume.log_com_id;
        case LdmRecordType::kPlex:
            return plex.log_com_id;
        case LdmRecordType::kSubdisk:
            return subdisk.log_com_id;
        case LdmRecordType::kDisk:
            return disk.log_id;
        case LdmRecordType::kDiskGroup:
            return group.log_id;
        default:
            return 0;
    }
}

Common::Error UnpackRecord(LdmRecord& r) {
    Ldm::Log("  Unpack Record");
    // The header reads below need one whole slot, and the size must agree with fragment_count.
    if (r.fragments.size() < kSlotSize ||
        r.fragments.size() != size_t(r.fragment_count) * kSlotSize)
        return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted,
                             "record has no complete fragment buffer");
    const uint8_t* f = r.fragments.data();
    // The header goes into r before anything else, because Decodable looks at type and revision,
    // and the copy below hands them to the field lists along with the flags.
    r.status = GetBe16(f + 0x10);
    r.flags = f[0x12];
    // Type and revision share a byte: 0x53 means type 3, revision 5.
    r.type = f[0x13] & 0x0f;
    r.revision = f[0x13] >> 4;
    r.data_length = GetBe32(f + 0x14);
    Ldm::Log("  Record type = %d", r.type);
    r.opaque = !Decodable(r);

    // Decode into a copy, so that a record that fails keeps its old values.
    LdmRecord work(r);
    // The cursor is bounded by the fragment buffer; data_length plays no part in the decoding.
    Cursor c(Mode::kRead, work.fragments.data(), work.fragments.size());
    c.VarNumber(work.packed_rid);
    c.VarString(work.packed_name, LdmTextLimit::kName);
    // RID and name are decoded for opaque records too, so these can still be found and linked by
    // them; their remaining bytes stay uninterpreted.
    if (c.Ok() && !work.opaque) {
        if (const char* text = TypeText(work.type)) Ldm::Log("%s", text);
        if ((work.type == LdmRecordType::kDisk || work.type == LdmRecordType::kDiskGroup) &&
            work.revision == 4)
            Ldm::Log("Version 4 structure unpack");
        switch (work.type) {
            case LdmRecordType::kVolume:
                VolumeFields(c, work);
                break;
            case LdmRecordType::kPlex:
                PlexFields(c, work);
                break;
            case LdmRecordType::kSubdisk:
                SubdiskFields(c, work);
                break;
            case LdmRecordType::kDisk:
                DiskFields(c, work);
                break;
            case LdmRecordType::kDiskGroup:
                DiskGroupFields(c, work);
                break;
        }
    }
    if (!c.Ok()) {
        Ldm::Log("  Unpack failed: %s", c.Failure());
        return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted, c.Failure());
    }
    // Reached only after a complete decode. The working and the packed copy of RID and name start
    // out equal.
    r.rid = work.packed_rid;
    r.packed_rid = work.packed_rid;
    r.name = work.packed_name;
    r.packed_name = work.packed_name;
    r.volume = work.volume;
    r.plex = work.plex;
    r.subdisk = work.subdisk;
    r.disk = work.disk;
    r.group = work.group;
    if (r.IsSubdisk() && !r.opaque) LogSubdisk(r);
    return Common::Error();
}

// Also changes the record: flags and revision may be raised, since they decide how many bytes the
// fields take.
uint32_t MeasureRecord(LdmRecord& r) {
    if (r.opaque) return r.fragment_count;
    RaiseFlagsAndRevision(r);
    Cursor c(Mode::kMeasure, nullptr, 0);
    AllFields(c, r);
    // Rounds the position up to whole slots. With slots of 128 bytes, position 127 gives 253 / 128
    // = 1 and position 145 gives 271 / 128 = 2.
    return uint32_t((c.Position() - 1 + kSlotSize - 1) / kSlotSize);
}

Common::Error PackRecord(LdmRecord& r) {
    // A record this code could not decode goes back exactly as it came.
    if (r.opaque) return Common::Error();
    // Has to run before the write pass, which takes its optional fields from the flags raised
    // here.
    uint32_t need = MeasureRecord(r);
    // The buffer is not grown here, because the caller owns the fragment headers in it. A larger
    // buffer is accepted, and its unused data bytes become zero.
    if (r.fragments.size() < size_t(need) * kSlotSize)
        return Common::Error(COMMON_HERE, LdmErr::kParameter,
                             "record buffer smaller than the record needs");
    if (r.IsDisk() || r.IsDiskGroup())
        if (r.revision == 4) Ldm::Log("Version 4 structure pack");

    // Written into a copy, so that a field that fails leaves the record's fragments as they were.
    std::vector<uint8_t> out = r.fragments;
    // Clear every data byte; the fragment headers are the caller's.
    for (size_t f = 0; f < out.size(); f += kSlotSize) {
        size_t from = f == 0 ? 0x10 : kFragmentHeader;
        std::memset(out.data() + f + from, 0, kSlotSize - from);
    }
    Cursor c(Mode::kWrite, out.data(), out.size());
    AllFields(c, r);
    if (!c.Ok()) return Common::Error(COMMON_HERE, LdmErr::kParameter, c.Failure());
    size_t end = c.Position();
    // Counts data bytes only, without the fragment headers passed on the way and the fixed start.
    // With slots of 128 bytes and end at 145 this is 145 - 16 - 24 = 105: 104 bytes in the first
    // slot and one in the second.
    uint32_t length = uint32_t(end - kFragmentHeader * (end / kSlotSize) - kDataStart);
    PutBe16(out.data() + 0x10, 0);
    out[0x12] = r.flags;
    // The reverse of the split in UnpackRecord: revision 5 and type 3 give 0x53.
    out[0x13] = uint8_t(r.revision << 4 | (r.type & 0x0f));
    PutBe32(out.data() + 0x14, length);
    r.fragments = std::move(out);
    r.data_length = length;
    r.status = 0;
    return Common::Error();
}

}  // namespace Fdisk
