// The JFS journal replay: the inline log is walked backwards from its end
// to the newest sync point; the records of committed transactions give
// each part of a metadata page its newest logged content. Marking mode
// keeps those contents as log positions (laid over later reads) and only
// rebuilds the inode map in memory; writing mode redoes the pages in a
// cache, rebuilds both allocation maps and writes the cache back.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/jfs/jfs_format.h"
#include "resizer/jfs/jfs_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using namespace Jfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

// Page types of REDOPAGE and NOREDOPAGE records.
constexpr uint16_t kPageInode = 0x1, kPageXtree = 0x2, kPageDtree = 0x4, kPageRoot = 0x10,
                   kPageData = 0x80, kPageNew = 0x100, kPageExtended = 0x200, kPageIndex = 0x800;
// A page state's kind once nothing more may be written to the page.
constexpr uint16_t kKindClosed = 0x1000;
// UPDATEMAP types.
constexpr uint16_t kFreeXadList = 0x8, kFreePxdList = 0x4, kFreePxd = 0x1, kAllocPxd = 0x10;

// Records what newer records have already given a page, so that older ones fill only the gaps. On
// an inode page, bytes 0 to 3, 28 and 29 of area hold one bit per 512-byte inode slot, bytes 4 to
// 11 the lowest xtree root entry taken in each slot, and bytes 12 to 27 a nine-bit line mask per
// slot. On an xtree page, byte 0 marks the header as taken and byte 1 is the lowest entry taken.
// On dtree and data pages the 32 bytes are 256 line bits.
struct PageState {
    uint64_t block = 0;
    uint16_t kind = 0;
    uint8_t area[32] = {};
    // The line size (log2) of the newest redone record of a dtree or data
    // page: the line bits in area count lines of that size.
    uint8_t l2 = 0xFF;
};

// Bits count from the top of each byte: bit 10 is mask 0x20 of byte 1. SetBit uses the same order.
bool BitSet(const uint8_t* area, uint32_t i) {
    return (area[i / 8] >> (7 - i % 8)) & 1;
}
void SetBit(uint8_t* area, uint32_t i) {
    area[i / 8] |= uint8_t(0x80 >> (i % 8));
}

}  // namespace

// One replay: its page cache, the transaction and page states of the walk.
class JFSProcessor::LogReplay {
public:
    LogReplay(JFSProcessor& p, bool marking, uint32_t log_pages)
        : p_(p), marking_(marking), logPages_(log_pages), bpp_(kPage / p.BlockSize()) {
        // A record's length is checked against kLongestRecord and only then rounded up to a
        // multiple of 4, so the buffer must be slightly longer than the longest record.
        data_.resize(kLongestRecord + 8);
    }

    // The order matters: the block map file's page count and the IAG count are checked against
    // during the walk and the rebuilds, so both are settled first. The walk changes cached pages
    // only, and CommitPages at the end is the step that writes them, so a check that stops the
    // replay before it leaves the volume as it was.
    void Run() {
        p_.replayInfo_.clear();
        CheckBlockMapFile();
        if (p_.inodeMapPages_.empty()) p_.LoadInodeMapPages();
        // The first page of the inode map file is its control page; the IAGs follow, so IAG n is
        // entry n + 1.
        iags_ = uint32_t(p_.inodeMapPages_.size() - 1);
        if (!marking_) PrepareLastDmap();
        Walk();
        if (!marking_)
            for (const uint64_t block : dtreeRebuilds_) {
                uint8_t* page = Page(block);
                RebuildDtreeFreeList(page, false, DtreePageSize(page));
            }
        // A map marked dirty stays as the redone records left it; the
        // processor's own inode state is rebuilt from the replayed map in
        // any case, since the walk needs it.
        const bool rebuild = !(p_.fsState_ & kStateDirty);
        if (rebuild || marking_) RebuildInodeMap();
        if (marking_) return;
        if (rebuild) {
            // This must follow RebuildInodeMap, which can free the blocks of inode extents without
            // inodes; the free counts and trees built here have to include those changes.
            RebuildBlockMap();
            uint8_t* super = Page(kSuperblockAt / p_.BlockSize());
            PutLe32(super + 40, 0);
            uint8_t* second = Page(kSecondSuperblockAt / p_.BlockSize());
            // The copy is taken after the field at 40 is cleared, so both superblocks leave the
            // replay in the same state.
            std::memcpy(second, super, kPage);
            uint8_t* log = Page(uint64_t(p_.logAddress_) + bpp_);
            // Page 1 of the log records where the log ended and that it has been redone. ReplayLog
            // tests the same flag and returns without replaying when it is set.
            PutLe32(log + 32, uint32_t(end_));
            std::memset(log + 68, 0, 2048);
            PutLe32(log + 28, kLogRedone);
        } else {
            // The working maps held which bits a newer record decided; on
            // the volume they stay the persistent maps' copies.
            for (const auto& [block, wmap] : workingMaps_) {
                uint8_t* page = Page(block);
                // The persistent map lies directly behind the working map: 1024 bytes for the 8192
                // blocks of a dmap, 512 bytes for the 4096 inodes of an IAG.
                std::memcpy(page + wmap, page + wmap + (wmap == kDmapWmap ? 1024 : 512),
                            wmap == kDmapWmap ? 1024 : 512);
            }
        }
        CommitPages();
    }

private:
    struct Cached {
        uint64_t block;
        uint32_t blocks;
        // Held through a pointer so that a page keeps its address while cache_ grows. RedoPage
        // relies on this: it holds one page while marking extents brings map pages into the cache.
        std::unique_ptr<std::array<uint8_t, kPage>> bytes;
    };

    // The cached page of a block; read from the volume unless the caller
    // rebuilds it whole. added tells whether it was new to the cache.
    uint8_t* GetPage(uint64_t block, bool& added, bool read = true) {
        // Pages may lie anywhere up to the end of the log extent. A page that starts close to that
        // limit is cut to the blocks left, for instance to 2 blocks when it starts 2 before the
        // limit, and the remainder of its 4 KiB stays zero.
        const uint64_t limit = uint64_t(p_.logAddress_) + p_.logLength_;
        if (block >= limit) Fail(COMMON_HERE, "Log replay: invalid block in GetPage");
        const auto found = index_.find(block);
        if (found != index_.end()) {
            added = false;
            return cache_[found->second].bytes->data();
        }
        Cached c{block, uint32_t(std::min<uint64_t>(bpp_, limit - block)),
                 std::make_unique<std::array<uint8_t, kPage>>()};
        c.bytes->fill(0);
        if (read) p_.ReadBlocks(block, c.blocks, c.bytes->data());
        index_[block] = cache_.size();
        cache_.push_back(std::move(c));
        added = true;
        return cache_.back().bytes->data();
    }
    uint8_t* Page(uint64_t block) {
        bool added;
        return GetPage(block, added);
    }
    // A dtree page smaller than 4 KiB writes back only its own blocks.
    void LimitPage(uint64_t block, uint32_t blocks) {
        const auto found = index_.find(block);
        if (found != index_.end() && blocks > 0)
            cache_[found->second].blocks = std::min(cache_[found->second].blocks, blocks);
    }

    // Map pages hold in their wmap which bits a newer record decided.
    uint8_t* DmapPage(uint64_t k) {
        bool added;
        uint8_t* page = GetPage(DmapBlock(k), added);
        // Cleared only on entry to the cache. Clearing it again later would forget which bits
        // newer records decided and let older records overwrite them.
        if (added) std::memset(page + kDmapWmap, 0, 1024);
        if (added) workingMaps_.insert({DmapBlock(k), kDmapWmap});
        return page;
    }
    // An IAG number comes straight from log data, so it is checked before it indexes the page
    // list.
    uint8_t* IagPage(uint32_t iag) {
        if (iag >= iags_) Fail(COMMON_HERE, "Log replay: invalid log record");
        bool added;
        uint8_t* page = GetPage(p_.inodeMapPages_[iag + 1], added);
        if (added) std::memset(page + kIagWmap, 0, 512);
        if (added) workingMaps_.insert({p_.inodeMapPages_[iag + 1], kIagWmap});
        return page;
    }
    uint64_t DmapBlock(uint64_t k) const {
        // The first dmap is page 4 of the map file, and each 1024 dmaps are followed by one
        // further level-0 page. Dmap 1023 is page 1027 and dmap 1024 is page 1029; page 1028 is
        // the second level-0 page, which RebuildBlockMap finds as 3 + 1025 * 1.
        return kBlockMapFileAt / p_.BlockSize() + (k + k / 1024 + 4) * bpp_;
    }
    // Each dmap covers 8192 blocks, and a partly used last one counts as well: 10000 blocks need 2
    // dmaps.
    uint64_t Dmaps() const { return (p_.blockCount_ + 8191) / 8192; }

    uint32_t DtreePageSize(const uint8_t* page) const {
        return uint32_t(std::min<uint64_t>(uint64_t(PxdLength(page + 24)) * p_.BlockSize(), kPage));
    }

    // The block map file lies contiguously from 0x10000, as the fixed
    // positions of its pages require.
    void CheckBlockMapFile() {
        uint8_t inode[kPage];
        p_.ReadBlocks(kBlockMapInodeAt / p_.BlockSize(),
                      std::max<uint32_t>(1, 512 / p_.BlockSize()), inode);
        // With blocks larger than the inode, the inode may start inside its block, so the
        // remainder of the division gives its place in the buffer.
        const uint8_t* in = inode + kBlockMapInodeAt % p_.BlockSize();
        if ((GetLe32(in + kDiMode) & 0x18000) != 0x18000 || GetLe32(in + kDiFileset) != 1 ||
            GetLe32(in + kDiNlink) != 1 || GetLe32(in + kDiGen) != 1 ||
            !(in[kDiXtree + kXtFlag] & kBtRoot))
            Raise(COMMON_HERE, Err::InodeCorrupted);
        std::vector<uint8_t> node(in + kDiXtree, in + kDiXtree + kRootEntries * kXadSize);
        uint32_t max_entries = kRootEntries;
        // Down the leftmost entries to the first leaf.
        for (uint32_t depth = 0; !(node[kXtFlag] & kBtLeaf); ++depth) {
            // Entries are numbered from 2, because the node's header takes the room of the first
            // two. A next index below 3 therefore means an internal node without a child. The
            // depth limit ends the descent on a tree that loops.
            if (!(node[kXtFlag] & kBtInternal) || depth > 4 || GetLe16(&node[kXtNextIndex]) < 3)
                Fail(COMMON_HERE, "Log replay: corrupt block map");
            const uint64_t child = PxdAddress(&node[kXtEntries + 8]);
            node.assign(kPage, 0);
            p_.ReadBlocks(child, bpp_, node.data());
            max_entries = kPageEntries;
        }
        uint64_t page = kBlockMapFileAt / kPage;
        // Follows the leaves through their next pointers at offset 0. The leaf limit ends a chain
        // that runs in a circle.
        for (uint32_t leaves = 0;; ++leaves) {
            const uint32_t entries = GetLe16(&node[kXtNextIndex]);
            if (entries > max_entries || leaves > 1u << 20)
                Fail(COMMON_HERE, "Log replay: corrupt block map");
            for (uint32_t e = 2; e < entries; ++e) {
                const uint8_t* xad = &node[e * kXadSize];
                const uint64_t address = PxdAddress(xad + 8), length = PxdLength(xad + 8);
                // The expected page runs on from extent to extent, so a gap, a wrong order or an
                // extent that is not whole pages is rejected. The first extent has to start at
                // page 16, since 0x10000 / 4096 is 16.
                if (address * p_.sectorsPerBlock_ != page * p_.pageSectors_ ||
                    (length * p_.BlockSize()) % kPage != 0)
                    Fail(COMMON_HERE, "Log replay: corrupt block map");
                page += length * p_.BlockSize() / kPage;
            }
            const uint64_t next = GetLe64(&node[0]);
            // While max_entries still has the root's value, the inode's own root was the leaf, and
            // that leaf has no sibling to follow.
            if (next == 0 || max_entries == kRootEntries) break;
            node.assign(kPage, 0);
            p_.ReadBlocks(next, bpp_, node.data());
        }
        mapPages_ = page - kBlockMapFileAt / kPage;
    }

    // The last dmap's blocks past the aggregate's end stay allocated.
    void PrepareLastDmap() {
        const uint64_t dmaps = Dmaps();
        // Computes the page of the last dmap from the sizes of the levels above it. One dmap gives
        // 0 + 1 + 0 + 3 = page 4, so the file must have 6 pages: that dmap and one page behind it.
        // For 1025 dmaps the result is 1 + 1025 + 0 + 3 = 1029, which agrees with DmapBlock(1024).
        const uint64_t l0 = (dmaps - 1) / 1024, l1 = ((dmaps + 0xFFFFF) >> 20) - 1;
        const uint64_t last = l0 + dmaps + l1 + 3;
        if (mapPages_ < 2 || last != mapPages_ - 2)
            Fail(COMMON_HERE, "Log replay: corrupt block map");
        // Read rather than taken as new: its bits of real blocks are the
        // map's own state until a record decides them.
        uint8_t* page = DmapPage(dmaps - 1);
        // With 10000 blocks, bits 1808 to 8191 of the second dmap are set. Setting them in the
        // working map too counts them as decided, so no log record can free them. When the count
        // is a multiple of 8192 the loop does not run.
        for (uint32_t b = uint32_t(p_.blockCount_ % 8192); b != 0 && b < 8192; ++b) {
            SetMapBit(page + kDmapPmap, b, true);
            SetMapBit(page + kDmapWmap, b, true);
        }
    }

    // --- Reading the log -------------------------------------------------

    void ReadLogPage(uint32_t p) {
        if (p == current_) return;
        if (p >= logPages_) Fail(COMMON_HERE, "Log replay: invalid log record");
        const uint64_t block = uint64_t(p_.logAddress_) + uint64_t(p) * bpp_;
        p_.ReadBlocks(block, bpp_, logPage_);
        current_ = p;
        uint32_t head = GetLe32(logPage_), tail = GetLe32(logPage_ + kLogTrailer);
        uint16_t eor = GetLe16(logPage_ + 6), eor2 = GetLe16(logPage_ + kLogTrailer + 6);
        bool repaired = false;
        // Different page numbers at head and tail mean the page was only partly written. It is
        // taken as the older page and as empty: head 57 and tail 56 give number 56 with its
        // records ending at the header. If only the two end offsets differ, the smaller one is
        // used.
        if (head != tail) {
            head = tail = std::min(head, tail);
            eor = eor2 = kLogHeader;
            repaired = true;
        }
        if (eor != eor2) {
            eor = eor2 = std::min(eor, eor2);
            repaired = true;
        }
        number_ = head;
        eor_ = eor;
        if (eor_ < kLogHeader || eor_ > kLogTrailer)
            Fail(COMMON_HERE, "Log replay: invalid log record");
        if (repaired && !marking_) {
            // The repaired page goes back to the log with the rest.
            uint8_t* cached = Page(block);
            for (const uint32_t at : {0u, kLogTrailer}) {
                PutLe32(cached + at, head);
                Processor::Bytes::PutLe16(cached + at + 6, eor);
            }
        }
    }

    // A record may end right at the last page's trailer: the highest
    // place is there, not a descriptor's length before the log's end.
    bool InRange(uint64_t position) const {
        return position >= kFirstRecord &&
               position <= uint64_t(logPages_ - 1) * kPage + kLogTrailer;
    }

    // Finds the place behind the newest record. Page numbers rise from page 2 up to the newest
    // page and then drop to older ones, so a binary search finds the drop. With numbers 20 21 22
    // 23 16 17 18 19 in pages 2 to 9, the probes are page 5 (23, lo moves), page 7 (17, hi moves)
    // and page 6 (16, hi moves), which leaves page 5 as the newest.
    uint64_t FindEnd() {
        ReadLogPage(2);
        uint32_t best = number_, best_eor = eor_;
        uint32_t lo = 2, hi = logPages_ - 1;
        while (hi > lo + 1) {
            const uint32_t mid = (lo + hi) / 2;
            ReadLogPage(mid);
            if (number_ > best) {
                best = number_;
                best_eor = eor_;
                lo = mid;
            } else {
                hi = mid;
            }
        }
        uint64_t end;
        // The search never probes the starting value of hi, so the page at hi is compared
        // separately. This finds the newest page when it is the last page of the log.
        ReadLogPage(hi);
        if (number_ > best) {
            // A newest page whose end offset is still the header holds no records yet; the log
            // then ends where the page before it ends. Before page 2 comes the last page of the
            // log.
            if (eor_ != kLogHeader) {
                end = uint64_t(hi) * kPage + eor_;
            } else {
                ReadLogPage(hi - 1);
                end = uint64_t(hi - 1) * kPage + eor_;
            }
        } else if (best_eor == kLogHeader) {
            const uint32_t back = lo == 2 ? logPages_ - 1 : lo - 1;
            ReadLogPage(back);
            end = uint64_t(back) * kPage + eor_;
        } else {
            end = uint64_t(lo) * kPage + best_eor;
        }
        if (!InRange(end)) Raise(COMMON_HERE, Err::UnfinishedTransactions);
        return end;
    }

    // The bytes that end at position, moving position back over them; a
    // run may reach into the previous page (page 2 follows the last).
    void ReadBack(uint32_t bytes, uint8_t* out, uint64_t& position) {
        uint32_t p = uint32_t(position / kPage), offset = uint32_t(position % kPage);
        if (offset < kLogHeader || offset > kLogTrailer ||
            bytes > offset - kLogHeader + (kLogTrailer - kLogHeader))
            Fail(COMMON_HERE, "Log replay: invalid log record");
        ReadLogPage(p);
        const uint32_t here = std::min(bytes, offset - kLogHeader);
        std::memcpy(out + (bytes - here), logPage_ + offset - here, here);
        offset -= here;
        if (here < bytes) {
            p = p == 2 ? logPages_ - 1 : p - 1;
            ReadLogPage(p);
            const uint32_t rest = bytes - here;
            std::memcpy(out, logPage_ + kLogTrailer - rest, rest);
            offset = kLogTrailer - rest;
            // Counts page crossings, so that Walk can tell when it has gone through the whole ring
            // of record pages.
            ++pagesEntered_;
        }
        position = uint64_t(p) * kPage + offset;
    }

    // A position moved back by bytes of record data, skipping page headers
    // and trailers.
    uint64_t LogBack(uint64_t position, uint64_t bytes) const {
        uint32_t p = uint32_t(position / kPage), offset = uint32_t(position % kPage);
        while (bytes > offset - kLogHeader) {
            bytes -= offset - kLogHeader;
            p = p == 2 ? logPages_ - 1 : p - 1;
            offset = kLogTrailer;
        }
        return uint64_t(p) * kPage + offset - bytes;
    }

    // Positions at the start of a page's records and at the end of the
    // previous page's are the same place.
    uint64_t Normal(uint64_t position) const {
        if (position % kPage != kLogHeader) return position;
        const uint32_t p = uint32_t(position / kPage);
        return uint64_t(p == 2 ? logPages_ - 1 : p - 1) * kPage + kLogTrailer;
    }

    // --- The walk ---------------------------------------------------------

    struct Record {
        // A backchain of 0 marks the oldest record of its transaction.
        uint32_t tid, backchain;
        uint16_t type;
        uint32_t length;
        // This and data point into buffers of the current step of the walk, so a Record must not
        // be kept beyond it.
        const uint8_t* lrd;
        uint8_t* data;     // record data
        uint32_t size;     // bytes of record data
        uint64_t dataEnd;  // log position just after the data
    };

    // Reads records from newest to oldest. A descriptor lies behind its data, so the descriptor is
    // read first and its length tells how much data to read before it. A transaction's commit
    // record is met before its other records, so committed_ already holds its number when they
    // arrive; records of other transactions are skipped.
    void Walk() {
        end_ = FindEnd();
        uint64_t position = end_;
        uint64_t sync = 0;
        bool sync_seen = false;
        uint32_t wraps = 0;
        pagesEntered_ = 0;
        while (true) {
            const uint64_t previous = position;
            uint8_t lrd[kLrdBytes];
            ReadBack(kLrdBytes, lrd, position);
            Record r{GetLe32(lrd),
                     GetLe32(lrd + 4),
                     GetLe16(lrd + 8),
                     GetLe16(lrd + 10),
                     lrd,
                     data_.data(),
                     0,
                     position};
            if (r.length > kLongestRecord) Fail(COMMON_HERE, "Log replay: invalid log record");
            // Record data is padded to a multiple of 4 in the log: a length of 5 takes 8 bytes.
            r.size = (r.length + 3) / 4 * 4;
            if (r.size > 0) ReadBack(r.size, r.data, position);
            // The ring has logPages_ - 2 record pages. Entering more than that, or moving forward
            // to a higher position more than once, means the walk has passed its own start without
            // reaching the sync point.
            if (pagesEntered_ > logPages_ - 2) Fail(COMMON_HERE, "Log replay: log wrapped");
            if (!InRange(position)) Raise(COMMON_HERE, Err::UnfinishedTransactions);
            if (position == previous) Fail(COMMON_HERE, "Log replay: block number out of range");
            if (position > previous && ++wraps > 1) Fail(COMMON_HERE, "Log replay: log wrapped");
            switch (r.type) {
                case kLogCommit:
                    committed_.insert(r.tid);
                    break;
                case kLogSyncPoint:
                    // Only the newest sync point counts. It names the position back to which
                    // records must still be redone; zero means nothing older is needed, and the
                    // walk stops at once.
                    if (!sync_seen) {
                        sync_seen = true;
                        sync = GetLe32(lrd + 16);
                        if (sync == 0) return;
                    }
                    break;
                case kLogMount:
                    break;
                case kLogRedoPage:
                case kLogNoRedoPage:
                case kLogNoRedoExtent:
                case kLogUpdateMap:
                    if (!committed_.count(r.tid)) break;
                    Handle(r);
                    // With its oldest record handled, the transaction is complete. Its number is
                    // dropped, so that an older transaction using the same number is not taken as
                    // committed unless its own commit record is found.
                    if (r.backchain == 0) committed_.erase(r.tid);
                    break;
                default:
                    Fail(COMMON_HERE, "Log replay: invalid log record");
            }
            if (sync_seen && Normal(position) == Normal(sync)) return;
        }
    }

    // Applies one record of a committed transaction. Besides redoing pages, records can close a
    // page or a part of it, so that older records no longer reach it, and can allocate or free
    // blocks. Since the walk runs backwards, whatever is decided first stands.
    void Handle(Record& r) {
        const uint32_t inode = GetLe32(r.lrd + 20);
        const uint16_t ptype = GetLe16(r.lrd + 24);
        const uint8_t* pxd = r.lrd + 28;
        switch (r.type) {
            case kLogRedoPage: {
                // Pages of an inode that a newer record freed are of no more use. Records of inode
                // pages are still taken, because such a page holds other inodes as well.
                if (!(ptype & kPageInode) && freedInodes_.count(inode)) return;
                PageState& state = State(PxdAddress(pxd));
                if (PageNeedsRedo(r, state)) RedoPage(r, state);
                if (ptype == (kPageNew | kPageDtree) || ptype == (kPageExtended | kPageDtree) ||
                    ptype == (kPageNew | kPageXtree))
                    MarkExtent(PxdAddress(pxd), PxdLength(pxd), true);
                return;
            }
            case kLogNoRedoPage: {
                if (!freedInodes_.count(inode)) {
                    PageState& state = State(PxdAddress(pxd));
                    const uint16_t dtroot = kPageRoot | kPageDtree, xtroot = kPageRoot | kPageXtree;
                    if ((ptype & dtroot) == dtroot || (ptype & xtroot) == xtroot) {
                        const uint32_t t = inode % 8;
                        // Only the root in one inode slot is closed, since the other seven inodes
                        // of the page may still need their records. The header bit, the full line
                        // mask and a lowest entry of 2 leave nothing that an older dtree or xtree
                        // root record could still write. Inode 21, for instance, uses slot 5.
                        state.area[3] |= uint8_t(0x80 >> t);
                        SetLineMask(state, t, 0x1FF);
                        state.area[4 + t] = 2;
                    } else if (ptype & (kPageData | kPageDtree | kPageXtree)) {
                        state.kind = kKindClosed;
                    }
                }
                if (ptype == kPageDtree) MarkExtent(PxdAddress(pxd), PxdLength(pxd), false);
                return;
            }
            case kLogNoRedoExtent: {
                const uint32_t iag = GetLe32(r.lrd + 20), j = GetLe32(r.lrd + 24);
                // An inode extent has 32 inodes of 512 bytes, which makes four pages. Closing them
                // stops older inode records from bringing the freed inodes back.
                for (uint32_t k = 0; k < 4; ++k)
                    State(PxdAddress(pxd) + k * bpp_).kind = kKindClosed;
                MarkExtent(PxdAddress(pxd), PxdLength(pxd), false);
                if (iag >= iags_ || j >= 128) Fail(COMMON_HERE, "Log replay: invalid log record");
                uint8_t* page = IagPage(iag);
                // A word of zero means that no newer record has decided any of the extent's 32
                // inodes. Otherwise the extent was used again later, and its newer state must
                // stay.
                if (GetLe32(page + kIagWmap + 4 * j) == 0) {
                    PutLe32(page + kIagWmap + 4 * j, 0xFFFFFFFF);
                    PutLe32(page + kIagPmap + 4 * j, 0);
                    PutLe64(page + kIagInoExt + 8 * j, 0);
                }
                return;
            }
            default: {
                const int16_t nxd = int16_t(GetLe16(r.lrd + 26));
                if (ptype == kFreeXadList || ptype == kFreePxdList) {
                    const uint32_t each = ptype == kFreeXadList ? 16 : 8;
                    if (nxd < 0 || uint64_t(nxd) * each > r.size)
                        Fail(COMMON_HERE, "Log replay: invalid log record");
                    for (int32_t i = 0; i < nxd; ++i) {
                        // A 16-byte list entry has its address and length in its second half, an
                        // 8-byte entry consists of them alone.
                        const uint8_t* x = r.data + i * each + (each == 16 ? 8 : 0);
                        if (each == 16) State(PxdAddress(x));
                        MarkExtent(PxdAddress(x), PxdLength(x), false);
                    }
                } else if (ptype == kFreePxd || ptype == kAllocPxd) {
                    if (nxd >= 2) Fail(COMMON_HERE, "Log replay: incorrect nxd");
                    MarkExtent(PxdAddress(pxd), PxdLength(pxd), ptype == kAllocPxd);
                }
                return;
            }
        }
    }

    // Creates an empty state the first time a block is asked for. Map elements do not move when
    // others are added, so the returned reference stays valid.
    PageState& State(uint64_t block) {
        PageState& s = states_[block];
        s.block = block;
        return s;
    }
    // The masks of the eight slots lie in bytes 12 to 27, low byte first, directly below the slot
    // bits in byte 28. Line k is bit 0x100 >> k, and 0x1FF means all nine lines are taken.
    static uint16_t LineMask(const PageState& s, uint32_t t) {
        return uint16_t(s.area[12 + 2 * t] | (s.area[13 + 2 * t] << 8));
    }
    static void SetLineMask(PageState& s, uint32_t t, uint16_t mask) {
        s.area[12 + 2 * t] = uint8_t(mask);
        s.area[13 + 2 * t] = uint8_t(mask >> 8);
    }
    // The first record to reach a page is its newest, so it fixes what the page is now. Older
    // records of another kind describe an earlier use of the block and are refused, as are all
    // kinds once the page is closed.
    static bool Kind(PageState& s, uint16_t c) {
        if (s.kind == 0) {
            s.kind = c;
            return true;
        }
        return (s.kind & c) != 0;
    }
    uint32_t PageBytes(const uint8_t* pxd) const {
        return uint32_t(std::min<uint64_t>(uint64_t(PxdLength(pxd)) * p_.BlockSize(), kPage));
    }
    static bool AnyClear(const PageState& s, uint32_t lines) {
        for (uint32_t i = 0; i < lines && i < 256; ++i)
            if (!BitSet(s.area, i)) return true;
        return false;
    }

    // Tells whether a record can still add something to its page. It also changes the state, so it
    // belongs directly before RedoPage and is not a plain query: it claims the page's kind, notes
    // which sort of root an inode slot has and starts the lowest entry at 0xFF.
    bool PageNeedsRedo(const Record& r, PageState& s) {
        if (r.length == 0) return false;
        const uint16_t ptype = GetLe16(r.lrd + 24);
        const uint32_t t = GetLe32(r.lrd + 20) % 8;
        const uint8_t bit = uint8_t(0x80 >> t);
        uint8_t* a = s.area;
        // The mask keeps the inode, xtree, dtree, root and data bits. The new, extended and index
        // flags do not change which case applies.
        switch (ptype & 0x97) {
            case kPageInode:
                if (!Kind(s, kPageInode)) return false;
                return a[0] != 0xFF || a[2] != 0xFF || a[1] != 0xFF || a[28] != 0xFF;
            case kPageXtree:
                if (!Kind(s, kPageXtree)) return false;
                // A lowest entry of 2 means that the entries are complete, so only a missing
                // header can still be of use.
                if (a[1] == 2) return a[0] == 0;
                if (a[1] == 0) a[1] = 0xFF;
                return true;
            case kPageDtree:
                if (!Kind(s, kPageDtree)) return false;
                return AnyClear(s, PageBytes(r.lrd + 28) / 32);
            case kPageRoot | kPageXtree: {
                if (!Kind(s, kPageInode) || (a[28] & bit)) return false;
                // An index root marks the slot's second quarter as taken, and the next older index
                // root record is then refused. A plain xtree root fills the line mask instead,
                // which shuts out older dtree roots in the same slot, and is itself refused when a
                // newer dtree or index root has set byte 29.
                if (ptype & kPageIndex) {
                    a[29] |= bit;
                    if (a[2] & bit) return false;
                    a[2] |= bit;
                } else {
                    SetLineMask(s, t, 0x1FF);
                    if (a[29] & bit) return false;
                }
                uint8_t& x = a[4 + t];
                if (x == 2) return !(a[3] & bit);
                if (x == 0) x = 0xFF;
                return true;
            }
            case kPageRoot | kPageDtree:
                if (!Kind(s, kPageInode) || (a[28] & bit) || LineMask(s, t) == 0x1FF) return false;
                a[29] |= bit;
                return true;
            case kPageData:
                if (!Kind(s, kPageData)) return false;
                return AnyClear(s, PageBytes(r.lrd + 28) / 16);
            default:
                return false;
        }
    }

    // One range of a segment reaches the page: its bytes (writing) or its
    // place in the log (marking).
    struct Writer {
        LogReplay& replay;
        const Record& r;
        uint8_t* scratch;
        uint64_t block;
        void operator()(uint32_t page_offset, uint32_t data_offset, uint32_t length) const {
            if (length == 0) return;
            // Both ranges come from log data, so they are checked against the page and the record
            // before anything is copied or noted.
            if (uint64_t(page_offset) + length > kPage || uint64_t(data_offset) + length > r.size)
                Fail(COMMON_HERE, "Log replay: invalid log record");
            if (!replay.marking_) {
                std::memcpy(scratch + page_offset, r.data + data_offset, length);
                return;
            }
            replay.AddReplayInfo(block, GetLe16(r.lrd + 24),
                                 replay.LogBack(r.dataEnd, r.size - (data_offset + length)),
                                 page_offset, length);
        }
    };

    void AddReplayInfo(uint64_t block, uint16_t type, uint64_t log_end, uint32_t offset,
                       uint32_t length) {
        auto& info = p_.replayInfo_;
        // A newer record already gave these bytes their content.
        const auto from = info.lower_bound({block, uint16_t(offset)});
        if (from != info.end() && from->first.first == block &&
            from->first.second < offset + length)
            Fail(COMMON_HERE, "Log replay: invalid new replay_info");
        ReplayEntry e;
        e.block = block;
        e.type = type;
        e.logEnd = log_end;
        e.offset = uint16_t(offset);
        e.length = uint16_t(length);
        // An existing key is refused above, so the map grows with each entry and its size is a
        // running number. A higher number means an older record, and ReadMetaBlocks sorts by it.
        e.order = info.size();
        info[{block, uint16_t(offset)}] = e;
    }

    // Applies the part of a record that no newer record has covered. The data is a row of
    // segments, each with its bytes first and then a first line and a line count of 2 bytes each,
    // so it is read from its end. With 32-byte lines and 136 bytes of data, a last segment of 2
    // lines starts at 136 - 4 - 64 = 68, and the next one ends there.
    void RedoPage(Record& r, PageState& s) {
        const uint16_t ptype = GetLe16(r.lrd + 24);
        const uint32_t inode = GetLe32(r.lrd + 20);
        const uint32_t l2 = GetLe16(r.lrd + 26);
        const uint64_t block = PxdAddress(r.lrd + 28);
        if (l2 > 12) Fail(COMMON_HERE, "Log replay: invalid log record");
        // An older record of a dtree or data page in other lines than a
        // newer one's would have its bytes land over the newer bytes: the
        // log is not one the file system writes.
        if ((ptype & 0x97) == kPageDtree || (ptype & 0x97) == kPageData) {
            if (s.l2 != 0xFF && s.l2 != l2)
                Fail(COMMON_HERE, "Log replay: invalid new replay_info");
            s.l2 = uint8_t(l2);
        }
        const uint32_t v = 1u << l2;
        uint8_t* page = Page(block);
        if ((ptype & 0x97) == kPageDtree) LimitPage(block, PxdLength(r.lrd + 28));
        uint8_t scratch[kPage];
        // Segments are written to a copy, which replaces the cached page once the record has
        // passed its checks and any free list due now is built.
        std::memcpy(scratch, page, kPage);
        const Writer write{*this, r, scratch, block};
        const uint32_t t = inode % 8;
        const uint8_t bit = uint8_t(0x80 >> t);
        uint8_t* a = s.area;
        // The last live inode met in the segment loop supplies the inode extent that is marked
        // allocated after the loop.
        bool live_seen = false;
        uint8_t live_ixpxd[8] = {};
        uint32_t live_number = 0;
        uint32_t at = r.size;
        while (at > 0) {
            if (at < 4) Fail(COMMON_HERE, "Log replay: invalid log record");
            const uint32_t first = GetLe16(r.data + at - 4), n = GetLe16(r.data + at - 2);
            const uint64_t bytes = uint64_t(n) * v;
            if (bytes + 4 > at) Fail(COMMON_HERE, "Log replay: invalid log record");
            const uint32_t start = at - 4 - uint32_t(bytes);
            at = start;
            switch (ptype & 0x97) {
                case kPageDtree:
                case kPageData: {
                    // One bit per line of the page.
                    for (uint32_t k = 0; k < n; ++k) {
                        const uint32_t index = first + k;
                        if (index >= 256) Fail(COMMON_HERE, "Log replay: invalid log record");
                        if (BitSet(a, index)) continue;
                        SetBit(a, index);
                        write(index * v, start + k * v, v);
                    }
                    break;
                }
                case kPageRoot | kPageDtree: {
                    uint16_t mask = LineMask(s, t);
                    for (uint32_t k = first; k < first + n; ++k) {
                        if (k >= 9) Fail(COMMON_HERE, "Log replay: invalid log record");
                        if (mask & (0x100 >> k)) continue;
                        mask = uint16_t(mask | (0x100 >> k));
                        write(t * 512 + (k + 7) * v, start + (k - first) * v, v);
                    }
                    SetLineMask(s, t, mask);
                    break;
                }
                case kPageRoot | kPageXtree:
                case kPageXtree: {
                    const bool root = (ptype & kPageRoot) != 0;
                    // With 16-byte entries, an index root starts at byte 128 of the inode and a
                    // file's xtree root at byte 224. An xtree page starts at byte 0.
                    const uint32_t base = root ? t * 512 + ((ptype & kPageIndex) ? 8 : 14) * v : 0;
                    uint8_t& header = root ? a[3] : a[0];
                    const uint8_t header_bit = root ? bit : 1;
                    uint8_t& lowest = root ? a[4 + t] : a[1];
                    if (first == 0) {
                        if (header & header_bit) break;
                        header |= header_bit;
                        write(base, start, uint32_t(bytes));
                    } else {
                        // Entries are tracked by one bound: those from lowest upward are already
                        // taken. If newer records took entries from 10 on, an older record of
                        // entries 6 to 12 adds only 6 to 9 and moves the bound to 6, while one
                        // starting at 11 adds nothing. A bound of 0xFF means none are taken yet.
                        const uint32_t x = lowest == 0 ? 0xFF : lowest;
                        if (first >= x) break;
                        const uint32_t upto = x == 0xFF ? first + n : std::min(first + n, x);
                        for (uint32_t k = first; k < upto; ++k) {
                            // This has to come before the write, which in writing mode copies
                            // these entries with the two low bits already cleared. Blocks of
                            // entries that a newer record replaced are left out.
                            uint8_t* xad = r.data + start + (k - first) * v;
                            MarkExtent(PxdAddress(xad + 8), PxdLength(xad + 8), true);
                            xad[0] &= 0xFC;
                        }
                        write(base + first * v, start, (upto - first) * v);
                        lowest = uint8_t(first);
                    }
                    // Entry 10 of a file's root starts at 224 + 10 * 16 = 384, the start of the
                    // inode's last quarter. A root that reaches it owns that quarter, so older
                    // records may no longer write there.
                    if (root && !(ptype & kPageIndex) && first + n >= 11) a[1] |= bit;
                    break;
                }
                case kPageInode: {
                    const uint32_t slot = first / 4, quarter = first % 4;
                    if (slot >= 8 || n == 0) Fail(COMMON_HERE, "Log replay: invalid log record");
                    const uint8_t sb = uint8_t(0x80 >> slot);
                    const uint32_t offset = slot * 512 + quarter * 128;
                    if (quarter == 1) {
                        if (!(a[2] & sb)) a[2] |= sb, write(offset, start, uint32_t(bytes));
                    } else if (quarter == 2) {
                        // The third quarter overlaps the root, so it is written only if no newer
                        // record has touched a root in this slot.
                        if (!((a[28] | a[29] | a[3]) & sb) && a[4 + slot] == 0)
                            a[28] |= sb, write(offset, start, uint32_t(bytes));
                    } else if (quarter == 3) {
                        if (!(a[1] & sb)) a[1] |= sb, write(offset, start, uint32_t(bytes));
                    } else {
                        bool written = false;
                        if (n == 1) {
                            if (!(a[0] & sb)) a[0] |= sb, write(offset, start, 128), written = true;
                        } else {
                            const bool in0 = a[0] & sb, in2 = a[2] & sb;
                            // The last 32 bytes are left out because the root starts inside the
                            // second quarter: two lines give 256 - 32 = 224 bytes, which end just
                            // where the root begins. Depending on what newer records covered, only
                            // the first 128 bytes, only the part behind them, or both are written.
                            const uint32_t whole = uint32_t(bytes) - 32;
                            if (in0 && !in2) {
                                a[2] |= sb;
                                write(offset + 128, start + 128, whole - 128);
                                written = true;
                            } else if (!in0 && in2) {
                                a[0] |= sb;
                                write(offset, start, 128);
                                written = true;
                            } else if (!in0 && !in2) {
                                a[0] |= sb;
                                a[2] |= sb;
                                write(offset, start, whole);
                                written = true;
                            }
                        }
                        // Link count and inode number are used only when this record still added
                        // content. An inode without links enters freedInodes_, which makes Handle
                        // skip older records of its other pages.
                        if (written) {
                            const uint8_t* di = r.data + start;
                            const uint32_t number = GetLe32(di + kDiNumber);
                            const uint32_t nlink = GetLe32(di + kDiNlink);
                            if (inode == 16) InodeMapUpdate(number, nlink, di + kDiIxpxd);
                            if (nlink == 0) {
                                if (committed_.count(r.tid)) freedInodes_.insert(number);
                            } else {
                                live_seen = true;
                                live_number = number;
                                std::memcpy(live_ixpxd, di + kDiIxpxd, 8);
                            }
                        }
                    }
                    break;
                }
                default:
                    break;
            }
        }
        if (live_seen) {
            if (inode == 16) {
                uint8_t* iag = IagPage(live_number / 4096);
                std::memcpy(iag + kIagInoExt + 8 * ((live_number % 4096) / 32), live_ixpxd, 8);
            }
            MarkExtent(PxdAddress(live_ixpxd), PxdLength(live_ixpxd), true);
        }
        // An extended page is only noted here, as older records may still fill it. A new page gets
        // its list at once below: the walk has already passed the newer records, so their lines
        // are in place.
        if (ptype == (kPageExtended | kPageDtree)) dtreeRebuilds_.insert(block);
        if (marking_) return;
        if (ptype == (kPageNew | kPageRoot | kPageDtree)) {
            if (t * 512 + 224 >= kPage)
                Fail(COMMON_HERE, "Log replay: invalid offset in dtree root");
            RebuildDtreeFreeList(scratch + t * 512 + 224, true, 288);
        } else if (ptype == (kPageNew | kPageDtree)) {
            RebuildDtreeFreeList(scratch, false, PageBytes(r.lrd + 28));
        }
        std::memcpy(page, scratch, kPage);
    }

    // The inode map follows the newest record of each inode.
    void InodeMapUpdate(uint32_t number, uint32_t nlink, const uint8_t* ixpxd) {
        if (number / 4096 >= iags_) Fail(COMMON_HERE, "Log replay: invalid log record");
        uint8_t* iag = IagPage(number / 4096);
        const uint32_t i = number % 4096;
        if (MapBit(iag + kIagWmap, i)) return;
        SetMapBit(iag + kIagWmap, i, true);
        SetMapBit(iag + kIagPmap, i, nlink != 0);
        if (nlink != 0) std::memcpy(iag + kIagInoExt + 8 * (i / 32), ixpxd, 8);
    }

    // --- Maps -------------------------------------------------------------

    void MarkExtent(uint64_t address, uint64_t length, bool allocate) {
        // Marking mode leaves the block map alone; it needs the page contents and the inode map
        // only.
        if (marking_) return;
        UpdatePmap(address, length, allocate);
    }

    // Sets or frees those blocks of an extent that no newer record has decided. An extent that
    // crosses a dmap boundary is split: 4 blocks from 8190 are bits 8190 and 8191 of dmap 0 and
    // bits 0 and 1 of dmap 1. A length of zero changes nothing.
    void UpdatePmap(uint64_t first, uint64_t length, bool allocate) {
        if (first + length > p_.blockCount_)
            Fail(COMMON_HERE, "Log replay: block number out of range");
        for (uint64_t b = first; b < first + length;) {
            uint8_t* page = DmapPage(b / 8192);
            const uint64_t stop = std::min(first + length, (b / 8192 + 1) * 8192);
            for (; b < stop; ++b) {
                const uint32_t i = uint32_t(b % 8192);
                if (MapBit(page + kDmapWmap, i)) continue;
                SetMapBit(page + kDmapPmap, i, allocate);
                SetMapBit(page + kDmapWmap, i, true);
            }
        }
    }

    // The page of a block: cached when it is, otherwise read into scratch.
    const uint8_t* Peek(uint64_t block, uint8_t* scratch) {
        const auto found = index_.find(block);
        if (found != index_.end()) return cache_[found->second].bytes->data();
        std::memset(scratch, 0, kPage);
        p_.ReadBlocks(block, bpp_, scratch);
        return scratch;
    }
    // Enters a rebuilt page into the cache when it differs from the volume.
    void Store(uint64_t block, const uint8_t* rebuilt) {
        uint8_t scratch[kPage];
        const uint8_t* now = Peek(block, scratch);
        if (std::memcmp(now, rebuilt, kPage) == 0) return;
        bool added;
        // The page is replaced whole, so reading it first would be wasted. Pages that are
        // unchanged and not cached stay out of the cache and are not written back.
        std::memcpy(GetPage(block, added, false), rebuilt, kPage);
    }

    // Derives the counts, summary maps and free lists of the inode map from the persistent maps
    // that the walk left. The IAGs are held in memory together, because linking one into a list
    // also changes the IAG that was the list's head before.
    void RebuildInodeMap() {
        auto corrupt = [] { Fail(COMMON_HERE, "Log replay: corrupt inode map"); };
        uint8_t control[kPage];
        {
            uint8_t scratch[kPage];
            std::memcpy(control, Peek(p_.inodeMapPages_[0], scratch), kPage);
        }
        PutLe32(control + 0, 0xFFFFFFFF);  // in_freeiag
        uint32_t numinos = 0, numfree = 0;
        for (uint32_t g = 0; g < 128; ++g) {
            uint8_t* ag = control + 2048 + 16 * g;
            PutLe32(ag, 0xFFFFFFFF);
            PutLe32(ag + 4, 0xFFFFFFFF);
            PutLe32(ag + 8, 0);
            PutLe32(ag + 12, 0);
        }
        std::vector<std::array<uint8_t, kPage>> iags(iags_);
        for (uint32_t k = 0; k < iags_; ++k) {
            uint8_t scratch[kPage];
            std::memcpy(iags[k].data(), Peek(p_.inodeMapPages_[k + 1], scratch), kPage);
        }
        for (uint32_t k = 0; k < iags_; ++k) {
            uint8_t* iag = iags[k].data();
            if (GetLe32(iag + kIagNumber) != k) corrupt();
            const uint64_t group = GetLe64(iag + kIagAgStart) / p_.agSize_;
            if (group >= 128) corrupt();
            uint8_t* ag = control + 2048 + 16 * group;
            uint32_t free_inodes = 0, free_extents = 0;
            for (uint32_t j = 0; j < 128; ++j) {
                const uint32_t pmap = GetLe32(iag + kIagPmap + 4 * j);
                PutLe32(iag + kIagWmap + 4 * j, pmap);
                uint8_t* ext = iag + kIagInoExt + 8 * j;
                // A zero word means that none of the extent's 32 inodes is in use. An extent that
                // is still recorded there is given back and its address cleared. With 5 bits set,
                // the word adds 27 free inodes and 32 to the total.
                if (pmap != 0) {
                    if (PxdAddress(ext) == 0) corrupt();
                    SetMapBit(iag + kIagExtSmap, j, true);
                    // The inode summary bit means there is no free inode to be had: either the
                    // extent is full or, as below, there is no extent. The extent summary bit
                    // means that the extent exists.
                    SetMapBit(iag + kIagInoSmap, j, pmap == 0xFFFFFFFF);
                    free_inodes += 32 - uint32_t(__builtin_popcount(pmap));
                    numinos += 32;
                    PutLe32(ag + 8, GetLe32(ag + 8) + 32);
                } else {
                    if (PxdAddress(ext) != 0) {
                        MarkExtent(PxdAddress(ext), PxdLength(ext), false);
                        PutLe64(ext, 0);
                    }
                    SetMapBit(iag + kIagExtSmap, j, false);
                    SetMapBit(iag + kIagInoSmap, j, true);
                    ++free_extents;
                }
            }
            PutLe32(iag + kIagFreeInos, free_inodes);
            PutLe32(iag + kIagFreeExts, free_extents);
            // The links are reset before this IAG enters a list. Its back links can be filled in
            // later, when a following IAG becomes the head, and resetting them then would break
            // the list.
            for (const uint32_t at :
                 {kIagInoFreeFwd, kIagInoFreeBack, kIagExtFreeFwd, kIagExtFreeBack, kIagFree})
                PutLe32(iag + at, 0xFFFFFFFF);
            if (free_extents == 128) {
                PutLe32(control + 0, k);
                continue;
            }
            if (free_inodes > 0) {
                // Each IAG is put in front of its group's list, so the list runs from high to low
                // numbers. The former head gets this IAG as its back link; it has a lower number,
                // so its own links are already reset.
                const uint32_t head = GetLe32(ag);
                PutLe32(iag + kIagInoFreeFwd, head);
                if (head != 0xFFFFFFFF) {
                    if (head >= iags_) corrupt();
                    PutLe32(iags[head].data() + kIagInoFreeBack, k);
                }
                PutLe32(ag, k);
                PutLe32(ag + 12, GetLe32(ag + 12) + free_inodes);
                numfree += free_inodes;
            }
            if (free_extents > 0) {
                const uint32_t head = GetLe32(ag + 4);
                PutLe32(iag + kIagExtFreeFwd, head);
                if (head != 0xFFFFFFFF) {
                    if (head >= iags_) corrupt();
                    PutLe32(iags[head].data() + kIagExtFreeBack, k);
                }
                PutLe32(ag + 4, k);
            }
        }
        PutLe32(control + 8, numinos);
        PutLe32(control + 12, numfree);
        if (marking_) {
            // The processor takes the map over in this order: the totals, each IAG in turn, then
            // the finish. Nothing is stored, so the volume keeps its old map pages.
            p_.StartInodeMap(numinos, numfree);
            for (uint32_t k = 0; k < iags_; ++k) p_.LoadIag(k, iags[k].data());
            p_.FinishInodeMap();
            return;
        }
        Store(p_.inodeMapPages_[0], control);
        for (uint32_t k = 0; k < iags_; ++k) Store(p_.inodeMapPages_[k + 1], iags[k].data());
    }

    // Rebuilds the block map from the bottom up, since each level's tree takes the roots of the
    // level below as its leaves. The persistent maps of the dmaps are the only input for which
    // blocks are free.
    void RebuildBlockMap() {
        auto corrupt = [] { Fail(COMMON_HERE, "Log replay: corrupt block map"); };
        const uint64_t dmaps = Dmaps();
        const uint64_t l0_pages = (dmaps + 1023) / 1024;
        // The control page, the level-2 and level-1 pages, the level-0
        // pages, the dmaps and one page behind them, as mkfs lays it out.
        if (mapPages_ < dmaps + l0_pages + 4) corrupt();
        const uint64_t ags = (p_.blockCount_ + p_.agSize_ - 1) / p_.agSize_;
        std::vector<uint64_t> ag_free(128, 0);
        std::vector<int8_t> roots(dmaps);
        uint64_t total_free = 0;
        const uint64_t first = kBlockMapFileAt / p_.BlockSize();
        for (uint64_t k = 0; k < dmaps; ++k) {
            uint8_t page[kPage], scratch[kPage];
            std::memcpy(page, Peek(DmapBlock(k), scratch), kPage);
            std::memcpy(page + kDmapWmap, page + kDmapPmap, 1024);
            uint32_t used = 0;
            int8_t* tree = reinterpret_cast<int8_t*>(page + kDmapTree + 17);
            if (GetLe32(page + kDmapTree + 8) != 85) corrupt();
            for (uint32_t w = 0; w < 256; ++w) {
                const uint32_t word = GetLe32(page + kDmapPmap + 4 * w);
                used += uint32_t(__builtin_popcount(word));
                // The leaves start at index 85, after the 1 + 4 + 16 + 64 nodes above them. In the
                // larger trees of the control pages they start at 341, which is 85 + 256.
                tree[85 + w] = WordBuddy(word);
            }
            const uint32_t nfree = 8192 - used;
            PutLe32(page + kDmapNfree, nfree);
            // The last two arguments are logarithms to base 2: 256 leaves are 8, and the 32 blocks
            // of a leaf are 5. For level 0 they are 10 and 13 (1024 dmaps of 8192 blocks), for
            // level 1 they are 10 and 23.
            roots[k] = BuildTree(tree, 85, 256, 8, 5);
            total_free += nfree;
            const uint64_t group = GetLe64(page + kDmapStart) / p_.agSize_;
            if (group >= 128) corrupt();
            ag_free[group] += nfree;
            Store(DmapBlock(k), page);
        }
        // The control pages above the dmaps: level 0 from the dmap roots,
        // level 1 from the level-0 roots when the map needs it.
        std::vector<int8_t> l0_roots(l0_pages);
        for (uint64_t j = 0; j < l0_pages; ++j) {
            const uint64_t block = first + (3 + 1025 * j) * bpp_;
            uint8_t page[kPage], scratch[kPage];
            std::memcpy(page, Peek(block, scratch), kPage);
            if (GetLe32(page + 8) != 341) corrupt();
            int8_t* tree = reinterpret_cast<int8_t*>(page + 17);
            for (uint32_t i = 0; i < 1024; ++i) {
                const uint64_t k = j * 1024 + i;
                // Places behind the last dmap get -1, which keeps them from being taken as free
                // space.
                tree[341 + i] = k < dmaps ? roots[k] : int8_t(-1);
            }
            l0_roots[j] = BuildTree(tree, 341, 1024, 10, 13);
            Store(block, page);
        }
        int8_t top = l0_roots[0];
        // One level-0 page covers 1024 dmaps of 8192 blocks, which is 2^23 blocks. Up to that size
        // its root is already the top of the map.
        if (p_.blockCount_ > (1ull << 23)) {
            const uint64_t block = first + 2 * bpp_;
            uint8_t page[kPage], scratch[kPage];
            std::memcpy(page, Peek(block, scratch), kPage);
            if (GetLe32(page + 8) != 341) corrupt();
            int8_t* tree = reinterpret_cast<int8_t*>(page + 17);
            for (uint32_t i = 0; i < 1024; ++i)
                tree[341 + i] = i < l0_pages ? l0_roots[i] : int8_t(-1);
            top = BuildTree(tree, 341, 1024, 10, 23);
            Store(block, page);
        }
        uint8_t control[kPage], scratch[kPage];
        std::memcpy(control, Peek(first, scratch), kPage);
        PutLe64(control + 8, total_free);
        for (uint32_t g = 0; g < 128; ++g) PutLe64(control + 56 + 8 * g, g < ags ? ag_free[g] : 0);
        uint32_t maxag = 0;
        // Searches from the end for the last group that has a block in use. The last group may be
        // shorter than the others, so it is compared with its real size. If no group is in use,
        // the result stays 0.
        for (uint64_t g = ags; g-- > 0;) {
            const uint64_t size =
                g + 1 == ags ? p_.blockCount_ - g * p_.agSize_ : uint64_t(p_.agSize_);
            if (ag_free[g] < size) {
                maxag = uint32_t(g);
                break;
            }
        }
        PutLe32(control + 28, maxag);
        // The preferred group: one that holds at least the average free
        // count of the groups in use.
        const uint64_t inactive = ags - maxag - 1;
        const uint64_t remainder = p_.blockCount_ % p_.agSize_;
        // The groups behind maxag are entirely free and must not raise the average. With 10000
        // blocks, groups of 8192 and maxag 0, there is one such group of 1808 blocks, so 1808 is
        // subtracted.
        const uint64_t inactive_free =
            inactive && remainder ? (inactive - 1) * p_.agSize_ + remainder : inactive * p_.agSize_;
        const uint64_t average =
            total_free >= inactive_free ? (total_free - inactive_free) / (maxag + 1) : 0;
        uint32_t pref = GetLe32(control + 32);
        // The old preference is kept while it still has enough free blocks; otherwise the first
        // group in use that reaches the average replaces it.
        if (pref >= ags || ag_free[pref] < average) {
            for (pref = 0; pref <= maxag && ag_free[pref] < average; ++pref) {
            }
            if (pref >= ags) corrupt();
        }
        PutLe32(control + 32, pref);
        // Finds where the trees hold the nodes for one group. A group of 2^13 blocks is one leaf
        // of level 0: height 0, width 1, start 341. A group of 2^15 blocks is one node a step
        // higher: height 1, width 1, start 1 + 4 + 16 + 64 = 85. For 2^16 blocks the width becomes
        // 2. Groups above 2^23 blocks are found in the level-1 tree.
        const int32_t l2size = Log2Exact(p_.agSize_);
        const uint32_t level = p_.agSize_ <= (1u << 23) ? 0 : 1;
        const int32_t l2nl = l2size - int32_t(13 + level * 10);
        if (l2size < 13 || l2nl < 0) corrupt();
        const uint32_t height = uint32_t(l2nl) >> 1;
        const uint32_t width = 1u << (uint32_t(l2nl) - height * 2);
        uint32_t start = 0;
        for (uint32_t i = 5 - height, n = 1; i > 0; --i, n <<= 2) start += n;
        PutLe32(control + 36, level);
        PutLe32(control + 40, height);
        PutLe32(control + 44, width);
        PutLe32(control + 48, start);
        control[1088] = uint8_t(top);
        Store(first, control);
    }

    void CommitPages() {
        // Sorting moves the entries, so index_ no longer matches cache_ from here on, and no page
        // may be looked up after this.
        std::sort(cache_.begin(), cache_.end(),
                  [](const Cached& a, const Cached& b) { return a.block < b.block; });
        // Two cached pages that share blocks would overwrite each other, and the check comes
        // before the first write. With 8 blocks to a page, pages at 100 and 104 collide, unless
        // LimitPage has cut the first one to 4 blocks or fewer.
        for (size_t i = 0; i + 1 < cache_.size(); ++i)
            if (cache_[i].block + cache_[i].blocks > cache_[i + 1].block)
                Fail(COMMON_HERE, "Log replay: commit failed");
        const uint32_t block_size = p_.BlockSize();
        for (size_t i = 0; i < cache_.size();) {
            size_t j = i + 1;
            uint64_t blocks = cache_[i].blocks;
            // Neighbouring pages are joined into one write. A page that was cut short ends its
            // run, and whatever follows starts a new one.
            while (j < cache_.size() && cache_[j].block == cache_[i].block + blocks &&
                   cache_[j - 1].blocks == bpp_) {
                blocks += cache_[j].blocks;
                ++j;
            }
            SectorBuffer run(size_t(blocks) * block_size, p_.sectorSize_);
            uint64_t at = 0;
            for (size_t k = i; k < j; ++k) {
                std::memcpy(run.Data() + at, cache_[k].bytes->data(),
                            size_t(cache_[k].blocks) * block_size);
                at += uint64_t(cache_[k].blocks) * block_size;
            }
            p_.WriteSectors(cache_[i].block * p_.sectorsPerBlock_, blocks * p_.sectorsPerBlock_,
                            run.Data());
            i = j;
        }
    }

    JFSProcessor& p_;
    bool marking_;
    uint32_t logPages_;
    uint32_t bpp_;
    uint32_t iags_ = 0;
    uint64_t mapPages_ = 0;
    uint64_t end_ = 0;
    // index_ gives the place of a block's page in this vector, so entries are only appended until
    // CommitPages sorts them.
    std::vector<Cached> cache_;
    std::map<uint64_t, size_t> index_;
    std::vector<uint8_t> data_;
    std::set<uint32_t> committed_;
    std::set<uint32_t> freedInodes_;
    std::map<uint64_t, PageState> states_;
    std::set<uint64_t> dtreeRebuilds_;
    // Cached dmaps and IAGs with where their working map lies.
    std::map<uint64_t, uint32_t> workingMaps_;
    uint8_t logPage_[kPage] = {};
    // No log page has this number, so the first call of ReadLogPage does read.
    uint32_t current_ = 0xFFFFFFFF;
    uint32_t number_ = 0;
    uint32_t eor_ = 0;
    uint32_t pagesEntered_ = 0;
};

// Returns true if a replay ran, and false if there is nothing to redo: the log is already marked
// as redone, or the superblock does not have the mounted state. The superblock is read first,
// because it gives the block size and the log's address.
bool JFSProcessor::ReplayLog(bool marking) {
    ReadSuperblock();
    uint8_t log[kPage];
    ReadBlocks(uint64_t(logAddress_) + kPage / BlockSize(), kPage / BlockSize(), log);
    if (GetLe32(log) != kLogMagic) throw InvalidFileSystem();
    if (GetLe32(log + 4) >= 2) throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    if ((GetLe32(log + 28) & kLogRedone) || !(fsState_ & kStateMounted)) return false;
    // The walk's bounds come from the log's own size in pages, which must
    // fit in the extent the aggregate gives it.
    const uint32_t pages = GetLe32(log + 12);
    // Records start at page 2, and FindEnd needs at least two record pages, 2 and 3, which makes
    // four pages the minimum.
    if (pages < 4 || uint64_t(pages) * kPage > uint64_t(logLength_) * BlockSize())
        Fail(COMMON_HERE, "Log replay: invalid log record");
    // ReadJournalled uses this count to step from page 2 back to the last page, long after the
    // replay object is gone.
    logPages_ = pages;
    if (!marking) {
        // The replay's own checks of the maps it rebuilds need the owner
        // bits of the inode map file's pages.
        referenced_.Init(uint64_t(blockCount_) + fsckLength_ + logLength_);
        referenced_.SetRange(0, filesetInodeBlock_, true);
        // An empty list makes Run load the inode map's pages again rather than use what an earlier
        // pass found.
        inodeMapPages_.clear();
        inodeMapTreePages_.clear();
    }
    LogReplay replay(*this, marking, pages);
    replay.Run();
    return true;
}

void JFSProcessor::FinishRestore(const FormatParameters&) {
    ReplayLog(false);
}

// Copies length bytes that end at a log position, filling out from its end, and may cross several
// pages. For 40 bytes ending 10 past a header, out + 30 gets those 10, and the other 30 come from
// before the previous page's trailer. A position exactly at a header copies nothing on that page
// and moves on.
void JFSProcessor::ReadJournalled(uint64_t end, uint32_t length, uint8_t* out) {
    const uint32_t per_page = kPage / BlockSize();
    uint8_t page[kPage];
    uint32_t p = uint32_t(end / kPage), offset = uint32_t(end % kPage);
    while (length > 0) {
        if (p < 2 || p >= logPages_ || offset < kLogHeader || offset > kLogTrailer)
            Fail(COMMON_HERE, "Log replay: invalid log record");
        ReadBlocks(uint64_t(logAddress_) + uint64_t(p) * per_page, per_page, page);
        const uint32_t here = std::min(length, offset - kLogHeader);
        std::memcpy(out + length - here, page + offset - here, here);
        length -= here;
        p = p == 2 ? logPages_ - 1 : p - 1;
        offset = kLogTrailer;
    }
}

void JFSProcessor::ReadMetaBlocks(uint64_t block, uint32_t blocks, uint8_t* buffer) {
    ReadBlocks(block, blocks, buffer);
    if (replayInfo_.empty()) return;
    const uint32_t b = BlockSize();
    const uint64_t per_page = kPage / b;
    // A replayed page can start before the requested block and still reach it. With 1024-byte
    // blocks and block 100, the search starts at 97, because a page there covers 97 to 100.
    const uint64_t from = block >= per_page ? block - per_page + 1 : 0;
    const uint64_t first_byte = block * b, last_byte = (block + blocks) * b;
    std::vector<const ReplayEntry*> hits;
    for (auto it = replayInfo_.lower_bound({from, 0});
         it != replayInfo_.end() && it->first.first < block + blocks; ++it)
        hits.push_back(&it->second);
    // Older records first, so that a newer one's bytes stand.
    std::sort(hits.begin(), hits.end(),
              [](const ReplayEntry* x, const ReplayEntry* y) { return x->order > y->order; });
    std::vector<uint8_t> bytes;
    for (const ReplayEntry* e : hits) {
        const uint64_t at = e->block * b + e->offset;
        if (at + e->length <= first_byte || at >= last_byte) continue;
        bytes.resize(e->length);
        ReadJournalled(e->logEnd, e->length, bytes.data());
        // Only the part of the entry that lies inside the request is copied, as either end may
        // stick out.
        const uint64_t lo = std::max(at, first_byte), hi = std::min(at + e->length, last_byte);
        std::memcpy(buffer + (lo - first_byte), bytes.data() + (lo - at), size_t(hi - lo));
    }
    // A page a record created or extended gets its free-slot list from
    // its entries.
    for (const ReplayEntry* e : hits) {
        if (e->block < block || (e->block - block) * b >= uint64_t(blocks) * b) continue;
        uint8_t* page = buffer + (e->block - block) * b;
        const uint64_t room = uint64_t(blocks - (e->block - block)) * b;
        if (e->type == 0x114) {
            // The entry may cover any line of the root, so its inode slot is found first: offset
            // 1824 is in slot 3, whose root starts at 1536 + 224 = 1760. A root or page that does
            // not fit into the buffer is left without a rebuild.
            const uint32_t root = e->offset / 512 * 512 + 224;
            if (root + 288 <= room) RebuildDtreeFreeList(page + root, true, 288);
        } else if (e->type == 0x104 || e->type == 0x204) {
            const uint64_t size = uint64_t(PxdLength(page + 24)) * b;
            if (size <= room) RebuildDtreeFreeList(page, false, uint32_t(size));
        }
    }
}

// Builds the free list from what the entries leave unused: it marks the header, the sorted table
// and the slots of each entry's chain, then links the remaining slots in rising order. In a root
// with slots 0, 1 and 4 in use, the list starts at 2, runs 2, 3, 5, 6, 7, 8 and ends with 0xFF;
// its count is 6.
void JFSProcessor::RebuildDtreeFreeList(uint8_t* node, bool root, uint32_t size) {
    const uint32_t slots = root ? 9 : size / 32;
    if (!root && size != 512 && size != 1024 && size != 2048 && size != 4096)
        Fail(COMMON_HERE, "invalid dir entry");
    if (node[17] == 0xFF) {
        node[18] = 0;
        node[19] = 0xFF;
        return;
    }
    bool used[128] = {};
    used[0] = true;
    const uint8_t* table = root ? node + 24 : node + uint32_t(node[21]) * 32;
    if (!root) {
        // The sorted table has one byte per slot and so takes one 32-byte slot for each 32 slots:
        // 4 slots in a page of 4096 bytes, 1 in a page of 512.
        const uint32_t first = node[21], count = (slots + 31) / 32;
        if (first == 0 || first + count > slots) Fail(COMMON_HERE, "invalid dir entry");
        for (uint32_t i = 0; i < count; ++i) used[first + i] = true;
    }
    const uint32_t entries = node[17];
    if (entries > (root ? 8 : slots)) Fail(COMMON_HERE, "invalid dir entry");
    const bool leaf = (node[16] & kBtLeaf) != 0;
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t s = table[i];
        bool head = true;
        while (s != 0xFF) {
            // A slot that is already marked belongs to another entry or closes a circle. The check
            // therefore also guarantees that the loop ends.
            if (s >= slots || used[s]) Fail(COMMON_HERE, "invalid dir entry");
            used[s] = true;
            // The link to the next slot is at byte 4 in the first slot of a leaf entry, at byte 8
            // in the first slot of an internal entry, and at byte 0 in the slots that continue
            // either.
            s = node[s * 32 + (head ? (leaf ? 4 : 8) : 0)];
            head = false;
        }
    }
    int32_t head = -1, last = -1;
    uint32_t count = 0;
    for (uint32_t s = 1; s < slots; ++s) {
        if (used[s]) continue;
        if (last < 0)
            head = int32_t(s);
        else
            node[uint32_t(last) * 32] = uint8_t(s);
        last = int32_t(s);
        ++count;
    }
    if (last >= 0) node[uint32_t(last) * 32] = 0xFF;
    node[18] = uint8_t(count);
    node[19] = uint8_t(head < 0 ? 0xFF : head);
}

}  // namespace resizer
