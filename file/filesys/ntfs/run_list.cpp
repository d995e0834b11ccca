/*
 * Turns the mapping pairs of an attribute piece into a vector of runs and back again. Decode
 * checks the pairs while it walks them, and Encode and EncodeRange write them out through the same
 * widths that EncodedSizeOf adds up. Both directions carry a preceding LCN that starts at 0 and
 * that sparse runs leave alone, so they must change together. The appending and splitting methods
 * keep VCNs consecutive, which FindRun relies on, and drop the cached size.
 */
#include "file/filesys/ntfs/run_list.h"

#include <algorithm>

#include "file/filesys/ntfs/errors.h"

namespace ntfs {

namespace {

// Reads an n-byte two's-complement field (n of 1 to 8).
int64_t ReadSigned(const uint8_t* p, unsigned n) {
    // The bytes are little-endian, and a set top bit fills everything above the field with ones:
    // the single byte 0xF0 gives -16. With n of 8 there is nothing to fill, and a shift by 64
    // would be undefined.
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    if (n < 8 && (p[n - 1] & 0x80)) v |= ~uint64_t(0) << (8 * n);
    return int64_t(v);
}

// Bytes of the shortest two's-complement field that holds v.
unsigned SignedWidth(int64_t v) {
    // 127 fits one byte, but 128 needs two, because a lone 0x80 would read back as -128. Stopping
    // at 8 keeps the shifts below 64.
    unsigned n = 1;
    while (n < 8) {
        const int64_t lo = -(int64_t(1) << (8 * n - 1));
        const int64_t hi = (int64_t(1) << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi) break;
        ++n;
    }
    return n;
}

// Keeps only the low n bytes, so n must come from SignedWidth for ReadSigned to give v back.
void WriteField(uint8_t* p, int64_t v, unsigned n) {
    const uint64_t u = uint64_t(v);
    for (unsigned i = 0; i < n; ++i) p[i] = uint8_t(u >> (8 * i));
}

// The size of one pair, and its header byte.
unsigned PairSize(const ClusterRun& r, int64_t preceding, unsigned& lw, unsigned& ow) {
    // Lengths are measured as signed too, since Decode reads them so and refuses negative ones. An
    // offset width of 0 is what marks a sparse run.
    lw = SignedWidth(int64_t(r.length));
    ow = r.Sparse() ? 0 : SignedWidth(r.lcn - preceding);
    return 1 + lw + ow;
}

}  // namespace

// Example from VCN 0: 11 08 64, 01 04, 11 02 F6, 00 gives 8 clusters at LCN 100, 4 sparse ones,
// then 2 at LCN 90 (100 - 10). The VCNs end at 14, so highest_vcn must be 13, and the encoded size
// is 9.
RunList RunList::Decode(const uint8_t* pairs, size_t available, uint64_t lowest_vcn,
                        uint64_t highest_vcn, uint64_t total_clusters) {
    RunList list;
    list.first_vcn_ = lowest_vcn;
    list.runs_.reserve(available / 5);
    size_t at = 0;
    int64_t preceding = 0;
    uint64_t vcn = lowest_vcn;
    while (at < available && pairs[at] != 0) {
        const unsigned lw = pairs[at] & 0x0f;
        const unsigned ow = pairs[at] >> 4;
        if (lw == 0 || lw > 8 || ow > 8) Corrupt(COMMON_HERE, "mapping-pair field width");
        // The loop condition keeps at below available, so the subtraction cannot wrap.
        if (1 + lw + ow > available - at) Corrupt(COMMON_HERE, "mapping pair past the header");
        const int64_t length = ReadSigned(pairs + at + 1, lw);
        if (length <= 0) Corrupt(COMMON_HERE, "run length");
        ClusterRun run;
        run.vcn = vcn;
        run.length = uint64_t(length);
        if (ow != 0) {
            const int64_t delta = ReadSigned(pairs + at + 1 + lw, ow);
            // Both are below 2^63, so the sum cannot overflow unnoticed.
            if (delta < 0 ? preceding < -delta : delta > INT64_MAX - preceding)
                Corrupt(COMMON_HERE, "run outside the volume");
            run.lcn = preceding + delta;
            if (uint64_t(run.lcn) >= total_clusters ||
                run.length > total_clusters - uint64_t(run.lcn))
                Corrupt(COMMON_HERE, "run beyond the volume's clusters");
            // Reached by real runs only: the next offset counts from the last real run, across
            // sparse ones in between.
            preceding = run.lcn;
        }
        if (run.length > UINT64_MAX - vcn) Corrupt(COMMON_HERE, "VCN overflow");
        vcn += run.length;
        list.runs_.push_back(run);
        at += 1 + lw + ow;
    }
    // The terminator must be there, inside the bytes available.
    if (at >= available || pairs[at] != 0) Corrupt(COMMON_HERE, "mapping pairs not terminated");
    ++at;
    // With no runs and lowest_vcn 0 the subtraction wraps to all ones, so such a list passes only
    // if highest_vcn is all ones as well.
    if (vcn - 1 != highest_vcn) Corrupt(COMMON_HERE, "mapping pairs disagree with the VCN range");
    // No cluster may belong to two runs.
    std::vector<const ClusterRun*> real;
    for (const auto& r : list.runs_)
        if (!r.Sparse()) real.push_back(&r);
    // Once sorted by LCN, comparing neighbours is enough to find an overlap. The pointers stay
    // valid because runs_ no longer grows.
    std::sort(real.begin(), real.end(),
              [](const ClusterRun* a, const ClusterRun* b) { return a->lcn < b->lcn; });
    for (size_t i = 1; i < real.size(); ++i)
        if (uint64_t(real[i - 1]->lcn) + real[i - 1]->length > uint64_t(real[i]->lcn))
            Corrupt(COMMON_HERE, "runs share clusters");
    // This is the size as read, which exceeds what EncodeRange would write if the pairs used wider
    // fields than needed.
    list.encoded_size_ = uint32_t(at);
    list.size_valid_ = true;
    return list;
}

RunList RunList::FromAllocation(const std::vector<BitRun>& runs, uint64_t first_vcn) {
    RunList list;
    list.first_vcn_ = first_vcn;
    uint64_t vcn = first_vcn;
    for (const auto& b : runs) {
        list.runs_.push_back(ClusterRun{int64_t(b.first), vcn, b.count});
        vcn += b.count;
    }
    return list;
}

uint32_t RunList::EncodedSizeOf(const ClusterRun* begin, const ClusterRun* end) {
    uint64_t size = 1;
    int64_t preceding = 0;
    unsigned lw = 0;
    unsigned ow = 0;
    for (const ClusterRun* r = begin; r != end; ++r) {
        size += PairSize(*r, preceding, lw, ow);
        if (!r->Sparse()) preceding = r->lcn;
    }
    if (size > UINT32_MAX) Raise(COMMON_HERE, Err::NotSupported, "run list too long");
    return uint32_t(size);
}

uint32_t RunList::EncodeRange(const ClusterRun* begin, const ClusterRun* end, uint8_t* out,
                              size_t room) {
    // Measured before the first byte is written, so out is untouched when the room is too small.
    if (EncodedSizeOf(begin, end) > room)
        Raise(COMMON_HERE, Err::DiskFull, "no room for mapping pairs");
    size_t at = 0;
    int64_t preceding = 0;
    for (const ClusterRun* r = begin; r != end; ++r) {
        unsigned lw = 0;
        unsigned ow = 0;
        PairSize(*r, preceding, lw, ow);
        out[at] = uint8_t(lw | (ow << 4));
        WriteField(out + at + 1, int64_t(r->length), lw);
        if (!r->Sparse()) {
            WriteField(out + at + 1 + lw, r->lcn - preceding, ow);
            preceding = r->lcn;
        }
        at += 1 + lw + ow;
    }
    out[at++] = 0;
    return uint32_t(at);
}

uint32_t RunList::EncodedSize() {
    if (!size_valid_) {
        encoded_size_ = EncodedSizeOf(runs_.data(), runs_.data() + runs_.size());
        size_valid_ = true;
    }
    return encoded_size_;
}

uint32_t RunList::Encode(uint8_t* out, size_t room) {
    return EncodeRange(runs_.data(), runs_.data() + runs_.size(), out, room);
}

void RunList::AppendRun(const ClusterRun& run) {
    size_valid_ = false;
    if (runs_.empty()) {
        ClusterRun r = run;
        r.vcn = first_vcn_;
        runs_.push_back(r);
        return;
    }
    ClusterRun& last = runs_.back();
    // The VCN of the run passed in is ignored. A run at LCN 108 after one of 8 clusters at LCN 100
    // only lengthens it.
    if ((!last.Sparse() && !run.Sparse() && last.lcn + int64_t(last.length) == run.lcn) ||
        (last.Sparse() && run.Sparse())) {
        last.length += run.length;
        return;
    }
    ClusterRun r = run;
    r.vcn = last.EndVcn();
    runs_.push_back(r);
}

void RunList::AppendRuns(const ClusterRun* begin, const ClusterRun* end) {
    if (begin == end) return;
    // Also makes sure runs_ is not empty, which the back() below needs.
    AppendRun(*begin);
    for (const ClusterRun* r = begin + 1; r != end; ++r) {
        ClusterRun c = *r;
        c.vcn = runs_.back().EndVcn();
        runs_.push_back(c);
    }
}

size_t RunList::FindRun(uint64_t vcn) const {
    if (runs_.empty() || vcn < runs_.front().vcn || vcn >= runs_.back().EndVcn())
        return runs_.size();
    for (size_t i = 0; i < runs_.size(); ++i)
        if (vcn < runs_[i].EndVcn()) return i;
    return runs_.size();
}

RunList RunList::Split(uint64_t vcn) {
    RunList tail;
    tail.first_vcn_ = vcn;
    size_t i = FindRun(vcn);
    // A VCN outside the list leaves it unchanged and answers an empty tail.
    if (i == runs_.size()) return tail;
    size_valid_ = false;
    ClusterRun& r = runs_[i];
    // The VCN falls inside a run, which is cut in two: 8 clusters at VCN 10, LCN 100, split at 13,
    // keep 3 here and put 5 at VCN 13, LCN 103 in the tail.
    if (vcn != r.vcn) {
        const uint64_t keep = vcn - r.vcn;
        tail.runs_.push_back(
            ClusterRun{r.Sparse() ? kSparseLcn : r.lcn + int64_t(keep), vcn, r.length - keep});
        r.length = keep;
        ++i;
    }
    tail.runs_.insert(tail.runs_.end(), runs_.begin() + std::ptrdiff_t(i), runs_.end());
    runs_.erase(runs_.begin() + std::ptrdiff_t(i), runs_.end());
    return tail;
}

}  // namespace ntfs
