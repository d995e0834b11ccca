// Copying a FAT volume onto a planned target: another partition or disk, or
// the same one grown, shrunk or moved; with another cluster size or the
// other FAT type.
//
// How it goes:
// - Every chain the source's full load reached (files with data,
//   directories, the root) becomes a chain of target-sized pieces: a piece
//   is one target cluster's worth of the chain. A smaller target cluster
//   takes part of a source cluster (only what the file uses), a larger one
//   takes several clusters of one chain.
// - On an overlapping copy a piece whose source sectors already are a
//   target cluster stays where it is: neither read nor written.
// - Everything is planned before the first write: where each piece goes,
//   and an order of batches in which no write lands on source data not yet
//   read (a piece's write waits for the reads of every piece under its new
//   place, which on a move up yields top-down order; pieces that wait on
//   each other in a ring share one batch). When no such order exists, or
//   the target lacks room, the copy fails before anything is written.
// - Directories are read whole before the first write, renumbered in
//   memory and written like data; the FAT16 fixed root, the FATs and the
//   boot area are written last, when every read is done.
// - Boot-sector copies kept in files ("BOOTSECTDOS", "BOOTSECTDAT" and the
//   first marked sector) follow their cluster and get the new BPB.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "processor/byte_order.h"
#include "resizer/fat/fs_fat.h"
#include "storage/simple_disk.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kBatchBytes = uint64_t(4) << 20;
// A ring of pieces that wait on each other is read whole; beyond this the
// copy is refused.
constexpr uint64_t kRingBytes = uint64_t(64) << 20;

[[noreturn]] void NoRoom() {
    RaiseInternal(COMMON_HERE, "Internal error: not enough blocks on destination");
}

}  // namespace

bool FATProcessor::HasBadClusters(uint64_t absolute, uint64_t count) const {
    if (!loaded_ || count == 0 || badBlocks_ == 0) return false;
    const uint64_t base = firstSector_ + firstDataSector_;
    const uint64_t end = absolute + count;
    if (end <= base) return false;
    const uint64_t from = absolute > base ? (absolute - base) / sectorsPerBlock_ : 0;
    const uint64_t to =
        std::min<uint64_t>(blockCount_, (end - base + sectorsPerBlock_ - 1) / sectorsPerBlock_);
    for (uint64_t c = from; c < to; ++c)
        if (used_.Test(c) && Link(OrdinalOf(c)) == kBad) return true;
    return false;
}

class FatCopy {
public:
    // One source, or the two volumes of a merge (the second under a new
    // folder of the first's root).
    FatCopy(FATProcessor& target, FATProcessor& source, FATMergeProcessor* merge = nullptr)
        : t_(target), merge_(merge) {
        sides_.emplace_back().s = &source;
        if (merge) sides_.emplace_back().s = merge->second_.get();
    }
    void Run();

private:
    struct Side {
        FATProcessor* s;
        uint64_t S = 1, base = 0;  // cluster size, absolute first data sector
        bool overlap = false;
        std::vector<uint32_t> readerOf;  // by ordinal: the first piece reading it
        int64_t rootObject = -1;
    };
    struct Item {
        uint32_t side;
        FATProcessor::Object o;
    };
    struct Piece {
        uint32_t object;
        uint32_t index;
        uint32_t src;  // first source cluster index, kNone for none
        uint32_t target;
    };
    struct Segment {
        uint64_t sector;  // relative to the source
        uint64_t count;
        uint64_t offset;  // in the batch buffer
    };

    void CheckChains();
    void MakePieces();
    void MarkBadAndExact();
    void AssignPlaces();
    void AddEdges();
    void Order();
    void ReadDirectories();
    void CopyBatches();
    void BuildChains();
    uint64_t SourceStart(uint32_t piece) const;
    bool IsDirectory(uint32_t piece) const { return objects_[pieces_[piece].object].o.directory; }
    const Side& SideOf(uint32_t piece) const {
        return sides_[objects_[pieces_[piece].object].side];
    }
    uint64_t RemapSector(uint64_t absolute) const;
    bool PatchBootSectorCopy(uint64_t absolute);
    uint32_t MapCluster(uint32_t side, uint32_t number) const;
    uint32_t TargetFirst(int64_t object) const;
    void AddFolderEntry(uint8_t* root, uint64_t room);

    FATProcessor& t_;
    FATMergeProcessor* merge_;
    std::vector<Side> sides_;
    uint64_t T_ = 1;           // target cluster size in sectors
    uint64_t targetBase_ = 0;  // absolute first data sector
    bool overlap_ = false;
    std::vector<Item> objects_;
    std::vector<uint64_t> objectStart_;          // first piece of each object
    std::vector<std::vector<uint32_t>> chains_;  // directory chains (cluster indexes)
    std::vector<Piece> pieces_;
    Bitmap exact_;
    Bitmap taken_;
    Bitmap bad_;
    uint64_t badCount_ = 0;
    std::vector<uint32_t> moving_;  // non-exact pieces in placing order
    std::vector<uint32_t> edgeStart_, edges_;
    std::vector<uint32_t> order_;       // pieces in copy order
    std::vector<uint32_t> batchStart_;  // index into order_ of each batch, and the end
    uint64_t largestBatch_ = 0;
    // Per side: source first cluster -> target first cluster.
    std::vector<std::pair<uint32_t, uint32_t>> firstClusters_[2];
    std::unordered_map<uint32_t, SectorBuffer> directories_;  // object -> converted bytes
};

uint64_t FatCopy::SourceStart(uint32_t i) const {
    const Piece& p = pieces_[i];
    if (p.src == kNone) return 0;
    const Side& side = SideOf(i);
    const uint64_t in = T_ < side.S ? (uint64_t(p.index) * T_) % side.S : 0;
    return side.base + uint64_t(p.src) * side.S + in;
}

void FatCopy::CheckChains() {
    for (const Side& side : sides_) {
        const FATProcessor& s = *side.s;
        if (!s.loaded_ || s.loadKind_ != FATProcessor::kFullLoad)
            RaiseInternal(COMMON_HERE, "Internal error: FAT source not fully loaded");
        // A cluster two chains lead to cannot be given two places.
        Bitmap linked(s.usedCount_);
        for (uint64_t o = 0; o < s.usedCount_; ++o) {
            const int64_t l = s.Link(o);
            if (l < 0) continue;
            if (linked.Test(uint64_t(l)))
                RaiseInternal(COMMON_HERE, "Internal error: unable to invert FAT");
            linked.Assign(uint64_t(l), true);
        }
    }
}

void FatCopy::MakePieces() {
    T_ = t_.sectorsPerBlock_;
    targetBase_ = t_.firstSector_ + t_.firstDataSector_;
    const uint64_t target_bytes = T_ * Fat::kSectorBytes;
    for (uint32_t k = 0; k < sides_.size(); ++k) {
        Side& side = sides_[k];
        side.S = side.s->sectorsPerBlock_;
        if (side.S % T_ != 0 && T_ % side.S != 0) Raise(COMMON_HERE, Err::ResizeImpossible);
        side.base = side.s->firstSector_ + side.s->firstDataSector_;
        side.overlap = Overlaps(*side.s, t_);
        overlap_ = overlap_ || side.overlap;
        for (const FATProcessor::Object& o : side.s->objects_) objects_.push_back(Item{k, o});
    }
    objectStart_.reserve(objects_.size() + 1);
    chains_.resize(objects_.size());
    for (size_t o = 0; o < objects_.size(); ++o) {
        objectStart_.push_back(pieces_.size());
        Side& side = sides_[objects_[o].side];
        const FATProcessor& s = *side.s;
        const FATProcessor::Object& ob = objects_[o].o;
        const uint64_t split = side.S > T_ ? side.S / T_ : 1, group = T_ > side.S ? T_ / side.S : 1;
        const bool root = ob.directory && s.IsRootIndex(ob.first);
        if (root) side.rootObject = int64_t(o);
        std::vector<uint32_t> chain;
        if (ob.first >= 0)
            for (uint64_t k : s.ChainOrdinals(ob.first)) chain.push_back(uint32_t(s.ClusterOf(k)));
        // The FAT16 target keeps its root apart from the data area; the
        // second volume's root becomes a folder of the first's.
        if (root && objects_[o].side == 0 && !t_.IsFat32()) {
            chains_[o] = std::move(chain);
            continue;
        }
        uint64_t size = ob.size;
        if (root && objects_[o].side == 1) size += 64;  // "." and ".."
        if (root && objects_[o].side == 0 && merge_) size += uint64_t(merge_->FolderEntries()) * 32;
        uint64_t n = (size + target_bytes - 1) / target_bytes;
        if (ob.directory) n = std::max<uint64_t>(n, 1);
        if (!ob.directory && n > chain.size() * split)
            RaiseInternal(COMMON_HERE, "Internal error: invalid directory FAT chain");
        if (pieces_.size() + n > t_.blockCount_) NoRoom();
        for (uint64_t j = 0; j < n; ++j) {
            const uint64_t c = split > 1 ? j / split : j * group;
            pieces_.push_back(
                Piece{uint32_t(o), uint32_t(j), c < chain.size() ? chain[c] : kNone, kNone});
        }
        if (ob.directory) chains_[o] = std::move(chain);
    }
    objectStart_.push_back(pieces_.size());
    // Every source cluster to the piece that starts reading it.
    for (Side& side : sides_) side.readerOf.assign(size_t(side.s->usedCount_), kNone);
    for (uint32_t i = 0; i < pieces_.size(); ++i) {
        const Piece& p = pieces_[i];
        if (p.src == kNone) continue;
        Side& side = sides_[objects_[p.object].side];
        const FATProcessor& s = *side.s;
        const uint64_t group = T_ > side.S ? T_ / side.S : 1;
        if (group == 1) {
            uint32_t& r = side.readerOf[size_t(s.OrdinalOf(p.src))];
            if (r == kNone) r = i;
            continue;
        }
        uint64_t o = s.OrdinalOf(p.src);
        for (uint64_t g = 0; g < group; ++g) {
            side.readerOf[size_t(o)] = i;
            const int64_t l = s.Link(o);
            if (l < 0) break;
            o = uint64_t(l);
        }
    }
}

void FatCopy::MarkBadAndExact() {
    const uint64_t n = t_.blockCount_;
    taken_.Init(n);
    bad_.Init(n);
    exact_.Init(pieces_.size());
    if (!overlap_) return;
    // Target clusters on the source's bad clusters stay unused, marked bad.
    for (const Side& side : sides_) {
        if (!side.overlap) continue;
        const FATProcessor& s = *side.s;
        for (uint64_t o = 0; o < s.usedCount_; ++o) {
            if (s.Link(o) != FATProcessor::kBad) continue;
            const uint64_t a = side.base + s.ClusterOf(o) * side.S, b = a + side.S;
            if (b <= targetBase_) continue;
            const uint64_t from = a > targetBase_ ? (a - targetBase_) / T_ : 0;
            const uint64_t to = std::min<uint64_t>(n, (b - targetBase_ + T_ - 1) / T_);
            for (uint64_t c = from; c < to; ++c)
                if (!bad_.Test(c)) {
                    bad_.Assign(c, true);
                    taken_.Assign(c, true);
                    ++badCount_;
                }
        }
    }
    // File pieces lying exactly on a target cluster stay there.
    for (uint32_t i = 0; i < pieces_.size(); ++i) {
        Piece& p = pieces_[i];
        const Side& side = SideOf(i);
        if (!side.overlap || p.src == kNone || IsDirectory(i)) continue;
        const uint64_t group = T_ > side.S ? T_ / side.S : 1;
        const uint64_t a = SourceStart(i);
        if (a < targetBase_ || (a - targetBase_) % T_ != 0) continue;
        const uint64_t c = (a - targetBase_) / T_;
        if (c >= n || taken_.Test(c)) continue;
        if (group > 1) {
            // The clusters of the group must follow one another on disk.
            bool contiguous = true;
            uint64_t o = side.s->OrdinalOf(p.src), at = p.src;
            for (uint64_t g = 1; g < group && contiguous; ++g) {
                const int64_t l = side.s->Link(o);
                if (l < 0) break;
                o = uint64_t(l);
                contiguous = side.s->ClusterOf(o) == ++at;
            }
            if (!contiguous) continue;
        }
        p.target = uint32_t(c);
        exact_.Assign(i, true);
        taken_.Assign(c, true);
    }
}

void FatCopy::AssignPlaces() {
    for (uint32_t i = 0; i < pieces_.size(); ++i)
        if (!exact_.Test(i)) moving_.push_back(i);
    const uint64_t free = t_.blockCount_ - taken_.CountSet(0);
    if (free < moving_.size()) {
        if (badCount_ > 0) Raise(COMMON_HERE, Err::BadBlocksPreventResize);
        NoRoom();
    }
    // Overlapping: pieces keep their order on disk, so that nothing has to
    // pass over another; elsewhere each chain is laid out in one run.
    if (overlap_)
        std::stable_sort(moving_.begin(), moving_.end(),
                         [&](uint32_t a, uint32_t b) { return SourceStart(a) < SourceStart(b); });
    uint64_t c = 0;
    for (uint32_t i : moving_) {
        c = taken_.FindClear(c, 0);
        if (c == Bitmap::kNone || c >= t_.blockCount_) NoRoom();
        pieces_[i].target = uint32_t(c);
        taken_.Assign(c, true);
    }
}

void FatCopy::AddEdges() {
    // An edge p -> q: q reads source sectors under p's new place, so q must
    // be read no later than p's batch.
    auto each = [&](uint32_t p, auto&& emit) {
        const uint64_t d0 = targetBase_ + uint64_t(pieces_[p].target) * T_, d1 = d0 + T_;
        for (const Side& side : sides_) {
            if (!side.overlap || d1 <= side.base) continue;
            const FATProcessor& s = *side.s;
            const uint64_t S = side.S, group = T_ > S ? T_ / S : 1;
            const uint64_t from = d0 > side.base ? (d0 - side.base) / S : 0;
            const uint64_t to = std::min<uint64_t>(s.blockCount_, (d1 - side.base + S - 1) / S);
            for (uint64_t c = from; c < to; ++c) {
                if (!s.used_.Test(c)) continue;
                uint32_t r = side.readerOf[size_t(s.OrdinalOf(c))];
                if (r == kNone) continue;
                for (; r < pieces_.size(); ++r) {
                    const Piece& q = pieces_[r];
                    if (group == 1 && (q.src != c || &SideOf(r) != &side)) break;
                    if (r != p && !exact_.Test(r) && !IsDirectory(r)) {
                        const uint64_t a = group == 1 ? SourceStart(r) : side.base + c * S;
                        const uint64_t b = a + (group == 1 ? T_ : S);
                        if (a < d1 && d0 < b) emit(r);
                    }
                    if (group > 1) break;
                }
            }
        }
    };
    edgeStart_.assign(pieces_.size() + 1, 0);
    for (uint32_t p : moving_) each(p, [&](uint32_t) { ++edgeStart_[p + 1]; });
    for (size_t i = 1; i < edgeStart_.size(); ++i) edgeStart_[i] += edgeStart_[i - 1];
    edges_.resize(edgeStart_.back());
    std::vector<uint32_t> fill(edgeStart_.begin(), edgeStart_.end() - 1);
    for (uint32_t p : moving_) each(p, [&](uint32_t q) { edges_[fill[p]++] = q; });
}
void FatCopy::Order() {
    const uint64_t per_batch = std::max<uint64_t>(1, kBatchBytes / (T_ * Fat::kSectorBytes));
    const uint64_t ring_limit =
        std::max<uint64_t>(per_batch, kRingBytes / (T_ * Fat::kSectorBytes));
    uint64_t in_batch = 0;
    auto add_group = [&](const uint32_t* first, size_t count) {
        if (count > ring_limit) NoRoom();
        if (batchStart_.empty() || in_batch + count > per_batch) {
            batchStart_.push_back(uint32_t(order_.size()));
            in_batch = 0;
        }
        order_.insert(order_.end(), first, first + count);
        in_batch += count;
        largestBatch_ = std::max(largestBatch_, in_batch);
    };
    if (!overlap_) {
        for (size_t i = 0; i < moving_.size(); ++i) add_group(&moving_[i], 1);
        batchStart_.push_back(uint32_t(order_.size()));
        return;
    }
    // Strongly connected groups (Tarjan, without recursion) come out with
    // every group they wait for before them.
    const size_t n = pieces_.size();
    std::vector<uint32_t> index(n, kNone), low(n, 0);
    Bitmap on_stack(n);
    std::vector<uint32_t> stack;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // node, next edge
    uint32_t counter = 0;
    for (uint32_t root : moving_) {
        if (index[root] != kNone) continue;
        calls.push_back({root, edgeStart_[root]});
        index[root] = low[root] = counter++;
        stack.push_back(root);
        on_stack.Assign(root, true);
        while (!calls.empty()) {
            auto& [v, e] = calls.back();
            if (e < edgeStart_[v + 1]) {
                const uint32_t w = edges_[e++];
                if (index[w] == kNone) {
                    index[w] = low[w] = counter++;
                    stack.push_back(w);
                    on_stack.Assign(w, true);
                    calls.push_back({w, edgeStart_[w]});
                } else if (on_stack.Test(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            const uint32_t done = v;
            calls.pop_back();
            if (!calls.empty())
                low[calls.back().first] = std::min(low[calls.back().first], low[done]);
            if (low[done] != index[done]) continue;
            size_t at = stack.size();
            do {
                --at;
                on_stack.Assign(stack[at], false);
            } while (stack[at] != done);
            add_group(stack.data() + at, stack.size() - at);
            stack.resize(at);
        }
    }
    batchStart_.push_back(uint32_t(order_.size()));
}

uint32_t FatCopy::TargetFirst(int64_t object) const {
    if (object < 0 || objectStart_[size_t(object)] == objectStart_[size_t(object) + 1]) return 0;
    return pieces_[objectStart_[size_t(object)]].target + 2;
}

uint32_t FatCopy::MapCluster(uint32_t k, uint32_t number) const {
    const Side& side = sides_[k];
    // The first volume's root is written as 0; the second's is the merge
    // folder, which ".." entries below it name.
    const uint32_t root = k == 0 ? 0 : TargetFirst(side.rootObject);
    if (number == 0) return root;
    const int64_t index = int64_t(number) - 2;
    if (side.s->IsFat32() && index == side.s->rootCluster_) return root;
    const auto& map = firstClusters_[k];
    auto it =
        std::lower_bound(map.begin(), map.end(), std::make_pair(uint32_t(index), uint32_t(0)));
    if (index < 0 || it == map.end() || it->first != uint32_t(index))
        RaiseInternal(COMMON_HERE, "Internal error: FAT directory became corrupted");
    if (it->second >= t_.blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid value in block map");
    return it->second + 2;
}

void FatCopy::ReadDirectories() {
    for (size_t o = 0; o < objects_.size(); ++o) {
        const FATProcessor::Object& ob = objects_[o].o;
        if (ob.first < 0 || objectStart_[o] == objectStart_[o + 1]) continue;
        firstClusters_[objects_[o].side].push_back(
            {uint32_t(ob.first), pieces_[objectStart_[o]].target});
    }
    for (auto& map : firstClusters_) std::sort(map.begin(), map.end());
    const uint64_t target_bytes = T_ * Fat::kSectorBytes;
    for (size_t o = 0; o < objects_.size(); ++o) {
        const FATProcessor::Object& ob = objects_[o].o;
        if (!ob.directory) continue;
        const uint32_t k = objects_[o].side;
        const FATProcessor& s = *sides_[k].s;
        FATProcessor::Renumber renumber{&s, [this, k](uint32_t c) { return MapCluster(k, c); },
                                        s.IsFat32() || t_.IsFat32()};
        SectorBuffer raw;
        uint64_t entries = 0;
        const bool root = int64_t(o) == sides_[k].rootObject;
        // The merged root gets room for "." and "..".
        const uint64_t extra = root && k == 1 ? 2 : 0;
        if (ob.first == -2) {
            const uint64_t sectors = s.FixedRootSectors();
            SectorBuffer fixed(size_t(sectors * Fat::kSectorBytes), s.sectorSize_);
            sides_[k].s->ReadFixedRoot(fixed.Data());
            entries = sectors * 16;
            raw.Allocate(size_t(entries * 32 + extra * 32), s.sectorSize_);
            std::memcpy(raw.Data() + extra * 32, fixed.Data(), size_t(entries * 32));
        } else {
            std::vector<uint64_t> sectors;
            SectorBuffer chain;
            sides_[k].s->ReadChain(ob.first, chains_[o].size(), chain, sectors);
            entries = uint64_t(chains_[o].size()) * sides_[k].S * 16;
            raw.Allocate(size_t(entries * 32 + extra * 32), s.sectorSize_);
            std::memcpy(raw.Data() + extra * 32, chain.Data(), size_t(entries * 32));
        }
        if (root && k == 0 && !t_.IsFat32()) {
            const uint64_t room = uint64_t(t_.FixedRootSectors()) * 16;
            t_.CopyDirectory(raw.Data(), entries, t_.FixedRootImage(), room, true, &renumber);
            if (merge_) AddFolderEntry(t_.FixedRootImage(), room);
            continue;
        }
        const uint64_t n = objectStart_[o + 1] - objectStart_[o];
        SectorBuffer out(size_t(n * target_bytes), t_.sectorSize_);
        const uint64_t room = n * target_bytes / 32;
        if (extra) {
            // The second volume's root as a folder: its label goes, "." and
            // ".." come first.
            uint8_t* e = raw.Data();
            for (uint64_t i = 0; i < entries; ++i) {
                uint8_t* x = e + (extra + i) * 32;
                if (x[0] == 0) break;
                if (x[0] != 0xE5 && x[11] != 0x0F && (x[11] & 0x08)) x[0] = 0xE5;
            }
            for (int d = 0; d < 2; ++d) {
                std::memset(e + d * 32, ' ', 11);
                std::memset(e + d * 32 + 11, 0, 21);
                e[d * 32] = '.';
                if (d == 1) e[33] = '.';
                e[d * 32 + 11] = 0x10;
                Fat::DosNow(e + d * 32 + 22, e + d * 32 + 24);
            }
            t_.CopyDirectory(raw.Data(), entries + extra, out.Data(), room, false, &renumber);
            // "." is the folder itself; ".." the root.
            const uint32_t self = TargetFirst(int64_t(o));
            B::PutLe16(out.Data() + 26, uint16_t(self));
            B::PutLe16(out.Data() + 20, t_.IsFat32() ? uint16_t(self >> 16) : 0);
            B::PutLe16(out.Data() + 32 + 26, 0);
            B::PutLe16(out.Data() + 32 + 20, 0);
        } else {
            t_.CopyDirectory(raw.Data(), entries, out.Data(), room, root, &renumber);
            if (root && merge_) AddFolderEntry(out.Data(), room);
        }
        directories_.emplace(uint32_t(o), std::move(out));
    }
}

void FatCopy::AddFolderEntry(uint8_t* root, uint64_t room) {
    merge_->WriteFolderEntry(root, room, TargetFirst(sides_[1].rootObject), t_.IsFat32());
}

void FatCopy::CopyBatches() {
    const uint64_t target_bytes = T_ * Fat::kSectorBytes;
    if (largestBatch_ == 0) return;
    SectorBuffer buffer(size_t(largestBatch_ * target_bytes), t_.sectorSize_);
    std::vector<uint32_t> batch;
    struct Read {
        FATProcessor* s;
        Segment segment;
    };
    std::vector<Read> reads;
    for (size_t b = 0; b + 1 < batchStart_.size(); ++b) {
        batch.assign(order_.begin() + batchStart_[b], order_.begin() + batchStart_[b + 1]);
        // Every read of a batch comes before its writes, so within it the
        // pieces may go in disk order.
        std::stable_sort(batch.begin(), batch.end(), [&](uint32_t x, uint32_t y) {
            return std::make_pair(objects_[pieces_[x].object].side, SourceStart(x)) <
                   std::make_pair(objects_[pieces_[y].object].side, SourceStart(y));
        });
        reads.clear();
        for (size_t k = 0; k < batch.size(); ++k) {
            const uint32_t i = batch[k];
            const Piece& p = pieces_[i];
            uint8_t* slot = buffer.Data() + k * target_bytes;
            if (IsDirectory(i)) {
                const SectorBuffer& d = directories_.at(p.object);
                std::memcpy(slot, d.Data() + uint64_t(p.index) * target_bytes,
                            size_t(target_bytes));
                continue;
            }
            const Side& side = SideOf(i);
            FATProcessor* s = side.s;
            auto add = [&](uint64_t sector, uint64_t count, uint64_t offset) {
                if (!reads.empty()) {
                    Read& last = reads.back();
                    if (last.s == s && last.segment.sector + last.segment.count == sector &&
                        last.segment.offset + last.segment.count * Fat::kSectorBytes == offset) {
                        last.segment.count += count;
                        return;
                    }
                }
                reads.push_back(Read{s, Segment{sector, count, offset}});
            };
            const uint64_t offset = k * target_bytes;
            const uint64_t group = T_ > side.S ? T_ / side.S : 1;
            if (group == 1) {
                add(SourceStart(i) - s->firstSector_, T_, offset);
                continue;
            }
            std::memset(slot, 0, size_t(target_bytes));
            uint64_t o = s->OrdinalOf(p.src);
            for (uint64_t g = 0; g < group; ++g) {
                add(s->firstDataSector_ + s->ClusterOf(o) * side.S, side.S,
                    offset + g * side.S * Fat::kSectorBytes);
                const int64_t l = s->Link(o);
                if (l < 0) break;
                o = uint64_t(l);
            }
        }
        for (const Read& r : reads)
            r.s->ReadSectors(r.segment.sector, r.segment.count, buffer.Data() + r.segment.offset);
        for (size_t k = 0; k < batch.size();) {
            size_t run = 1;
            while (k + run < batch.size() &&
                   pieces_[batch[k + run]].target == pieces_[batch[k]].target + run)
                ++run;
            t_.WriteSectors(t_.firstDataSector_ + uint64_t(pieces_[batch[k]].target) * T_, run * T_,
                            buffer.Data() + k * target_bytes);
            k += run;
        }
        t_.ReportProgress();
    }
}

void FatCopy::BuildChains() {
    Bitmap& used = t_.used_;
    for (const Piece& p : pieces_) used.Assign(p.target, true);
    for (uint64_t c = bad_.FindSet(0, 0); c != Bitmap::kNone && c < bad_.Size();
         c = bad_.FindSet(c + 1, 0))
        used.Assign(c, true);
    t_.counted_.Release();
    t_.counted_.Build(used);
    t_.usedCount_ = used.CountSet(0);
    if (t_.usedCount_ != pieces_.size() + badCount_)
        RaiseInternal(COMMON_HERE, "Internal error: used block count precalculated incorrectly");
    t_.links_.Init(t_.usedCount_, t_.usedCount_ + 2);
    for (size_t o = 0; o + 1 < objectStart_.size(); ++o) {
        for (uint64_t i = objectStart_[o]; i < objectStart_[o + 1]; ++i) {
            const uint64_t at = t_.OrdinalOf(pieces_[i].target);
            if (i + 1 < objectStart_[o + 1])
                t_.SetLink(at, int64_t(t_.OrdinalOf(pieces_[i + 1].target)));
            else
                t_.SetLink(at, FATProcessor::kEnd);
        }
    }
    for (uint64_t c = bad_.FindSet(0, 0); c != Bitmap::kNone && c < bad_.Size();
         c = bad_.FindSet(c + 1, 0))
        t_.SetLink(t_.OrdinalOf(c), FATProcessor::kBad);
    if (t_.IsFat32()) {
        const uint32_t root = TargetFirst(sides_[0].rootObject);
        if (root == 0) RaiseInternal(COMMON_HERE, "Internal error: no root block");
        t_.rootCluster_ = int64_t(root) - 2;
    }
    t_.badBlocks_ = badCount_;
    t_.freeBlocks_ = t_.blockCount_ - t_.usedCount_;
    t_.loaded_ = true;
}

uint64_t FatCopy::RemapSector(uint64_t a) const {
    const Side& side = sides_[0];
    const FATProcessor& s = *side.s;
    if (a == 0) return 0;
    if (a == s.firstSector_) return t_.firstSector_;
    if (a < side.base || (a - side.base) % side.S != 0) return 0;
    const uint64_t c = (a - side.base) / side.S;
    if (!s.IsUsed(int64_t(c))) return 0;
    const uint32_t r = side.readerOf[size_t(s.OrdinalOf(c))];
    // Only a cluster that starts its target cluster has a place of its own.
    if (r == kNone || pieces_[r].src != c || SourceStart(r) != a) return 0;
    return targetBase_ + uint64_t(pieces_[r].target) * T_;
}

bool FatCopy::PatchBootSectorCopy(uint64_t a) {
    if (a == 0) return false;
    if (a == t_.firstSector_) return true;
    if (a < targetBase_ || a >= t_.firstSector_ + t_.fsSectors_) return false;
    SectorBuffer s(Fat::kSectorBytes, t_.sectorSize_);
    t_.ReadSectors(a - t_.firstSector_, 1, s.Data());
    uint8_t* b = s.Data();
    if (!Fat::IsBootSector(b)) return false;
    const bool from32 = sides_[0].s->IsFat32();
    if (from32 != t_.IsFat32()) {
        const uint32_t kind = Fat::DetectBootCode(b, from32);
        if (kind == Fat::kBootUnknown) return false;
        uint8_t name[11];
        const bool named = kind == Fat::kBootManager1 || kind == Fat::kBootManager2;
        const uint32_t at =
            kind == Fat::kBootManager2 ? Fat::kLoaderNameLong : Fat::kLoaderNameShort;
        if (named) std::memcpy(name, b + at, 11);
        Fat::CopyBootTemplate(b, kind, t_.IsFat32());
        if (named) std::memcpy(b + at, name, 11);
    }
    std::memcpy(b + 0x0B, t_.reservedArea_.Data() + 0x0B, t_.IsFat32() ? 0x4F : 0x33);
    if (t_.firstSector_ > UINT32_MAX) return false;
    B::PutLe32(b + 0x1C, uint32_t(t_.firstSector_));
    t_.WriteSectors(a - t_.firstSector_, 1, b);
    return true;
}

void FatCopy::Run() {
    // Planning: nothing is written until every check has passed.
    CheckChains();
    MakePieces();
    MarkBadAndExact();
    AssignPlaces();
    if (overlap_) AddEdges();
    Order();
    // An overlapping copy, once started, runs to its end.
    if (overlap_) {
        t_.DisableCancel();
        for (Side& side : sides_) side.s->DisableCancel();
    }
    FATProcessor& first = *sides_[0].s;
    t_.PrepareReservedArea();
    // The same type keeps the source's boot code and extra boot sectors;
    // WriteMetadata puts the new BPB in.
    if (first.GetType() == t_.GetType()) {
        const uint64_t n = std::min<uint64_t>(first.reserved_, t_.reserved_);
        SectorBuffer area(size_t(n * Fat::kSectorBytes), first.sectorSize_);
        first.ReadSectors(0, n, area.Data());
        std::memcpy(t_.reservedArea_.Data(), area.Data(), size_t(n * Fat::kSectorBytes));
    }
    ReadDirectories();
    uint64_t new_marked[4];
    for (int k = 0; k < 4; ++k) new_marked[k] = RemapSector(first.markedSectors_[k]);
    uint64_t new_boot[2] = {RemapSector(first.bootSectDos_), RemapSector(first.bootSectDat_)};

    t_.countedSectors_ = t_.firstDataSector_ + uint64_t(moving_.size()) * T_;
    t_.StartProgress(t_.countedSectors_);
    CopyBatches();
    BuildChains();
    t_.WriteMetadata();
    for (int k = 0; k < 4; ++k) t_.markedSectors_[k] = new_marked[k];
    if (!PatchBootSectorCopy(t_.markedSectors_[0])) t_.markedSectors_[0] = 0;
    for (uint64_t& at : new_boot)
        if (at != 0 && !PatchBootSectorCopy(at)) at = 0;
    t_.bootSectDos_ = new_boot[0];
    t_.bootSectDat_ = new_boot[1];
}

void FATProcessor::Resize(FSProcessor& source) {
    if (auto* merge = dynamic_cast<FATMergeProcessor*>(&source)) {
        if (!geometryLoaded_) Raise(COMMON_HERE, Err::ResizeImpossible);
        FatCopy(*this, *merge->first_, merge).Run();
        return;
    }
    auto* fat = dynamic_cast<FATProcessor*>(&source);
    if (!fat || !geometryLoaded_ || fat == this) Raise(COMMON_HERE, Err::ResizeImpossible);
    FatCopy(*this, *fat).Run();
}

}  // namespace resizer
