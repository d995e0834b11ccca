// Run lists: which clusters hold which part of a non-resident attribute
// piece, decoded from and encoded into the header's mapping pairs.
//
// Cluster numbers and lengths are 64-bit throughout and fields of up to 8
// bytes are read and written, so that volumes above 2^32 clusters keep
// pointing at the right clusters. A decoded list is refused (0x4000d) when a
// pair is malformed, when it does not cover exactly the piece's VCN range,
// when a run ends beyond the volume's clusters, or when two runs of the list
// share a cluster: a hostile list can neither reach outside the volume nor
// make one cluster be written twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ntfs {

constexpr int64_t kSparseLcn = -1;

struct ClusterRun {
    int64_t lcn = kSparseLcn;  // first cluster on the volume; -1 for a sparse run
    uint64_t vcn = 0;          // first cluster within the attribute
    uint64_t length = 0;       // clusters

    bool Sparse() const { return lcn == kSparseLcn; }
    uint64_t EndVcn() const { return vcn + length; }
    friend bool operator==(const ClusterRun&, const ClusterRun&) = default;
};

// One allocated run of a bitmap: first bit and count.
struct BitRun {
    uint64_t first = 0;
    uint64_t count = 0;
    friend bool operator==(const BitRun&, const BitRun&) = default;
};

class RunList {
public:
    // Decodes the pairs of one piece; `available` is the header length less
    // the mapping-pairs offset, `total_clusters` the volume's.
    static RunList Decode(const uint8_t* pairs, size_t available, uint64_t lowest_vcn,
                          uint64_t highest_vcn, uint64_t total_clusters);
    // One run per allocated run, VCNs consecutive from first_vcn; no merging.
    static RunList FromAllocation(const std::vector<BitRun>& runs, uint64_t first_vcn);

    const std::vector<ClusterRun>& Runs() const { return runs_; }
    bool Empty() const { return runs_.empty(); }
    // One past the last VCN covered (the first VCN when empty).
    uint64_t EndVcn() const { return runs_.empty() ? first_vcn_ : runs_.back().EndVcn(); }
    uint64_t FirstVcn() const { return runs_.empty() ? first_vcn_ : runs_.front().vcn; }

    // Bytes the mapping pairs take, terminating zero included.
    uint32_t EncodedSize();
    // Writes the pairs and the terminating zero; `room` must be at least
    // EncodedSize(). Answers the bytes written.
    uint32_t Encode(uint8_t* out, size_t room);
    // The same over runs [begin, end), preceding LCN starting from 0.
    static uint32_t EncodedSizeOf(const ClusterRun* begin, const ClusterRun* end);
    static uint32_t EncodeRange(const ClusterRun* begin, const ClusterRun* end, uint8_t* out,
                                size_t room);

    // Appends with merging: a run that continues the last one (both sparse,
    // or touching clusters) lengthens it.
    void AppendRun(const ClusterRun& run);
    // The first run through AppendRun, the others as they are.
    void AppendRuns(const ClusterRun* begin, const ClusterRun* end);
    // Index of the run holding the VCN, or Runs().size().
    size_t FindRun(uint64_t vcn) const;
    // Moves every cluster from vcn on into the list returned; vcn must lie
    // inside the list.
    RunList Split(uint64_t vcn);
    void Clear() {
        runs_.clear();
        size_valid_ = false;
    }

private:
    std::vector<ClusterRun> runs_;
    uint64_t first_vcn_ = 0;
    uint32_t encoded_size_ = 0;
    bool size_valid_ = false;
};

}  // namespace ntfs
