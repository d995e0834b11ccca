// Non-resident attributes: data in clusters, mapped through the run list of
// each piece. Reads and writes go cluster by cluster through the driver's
// sector cache; ReadDirect reads whole run segments straight from sectors.
//
// Bytes at or beyond the initialized size read as zeros. A write that
// starts past the initialized size zero-fills the gap first, and every
// write raises the initialized size to its end, so written data always
// reads back. Shrinking keeps min(initialized, new size), so stale cluster
// bytes never show. Sparse runs read as zeros. Writes of compressed and
// encrypted attributes are refused (0x4000c), and so is any size for them
// but 0. Cut to 0, a compressed or sparse
// attribute frees its clusters and loses those flags, and is written as a
// plain one from then on (which is how a restored file replaces it); an
// encrypted one frees its clusters and stays encrypted.
//
// Sparse data (MakeSparse, or so on disk) keeps its holes: it grows by hole
// runs (SetSize), a write that starts clusters past the allocation gets a
// hole up to its own cluster first, and shrinking frees only real clusters.
// A write into a hole gives the clusters it touches real, zeroed clusters
// first; where a piece's runs would then outgrow a record, the write is
// refused (0x40004) with that piece unchanged (holes filled before it read
// as zeros all the same).
// Its headers, every piece's, have the wider form with the stored size at
// 0x40 (the bytes its real clusters hold), kept current in the first piece;
// new pieces take the flags and form of the first.
//
// Compressed attributes are read a compression unit at a time: a unit
// whose first run is sparse is a hole, one with fewer data clusters than
// the unit holds LZNT1 chunks, one with all its clusters is stored as it
// is. The unit size comes from disk and is refused above 16 clusters
// (0x4000d), the largest unit NTFS makes, before anything is allocated.
// Compressed data has no sectors of its own (MapToSector: 0x4000e).
//
// Encrypted data is never decrypted here: Read and ReadDirect fail with
// 0x40014 (no key), after 0x4000d when the file lacks its "$EFS"
// attribute or that attribute is damaged (efs_data.h); ReadSectors gives the ciphertext as stored,
// in whole sectors, which is how a file-level backup keeps such a file. Writes are refused
// (0x4000e).
//
// Pieces are found through the record (and its attribute list); growing
// places runs in the last piece as far as the record can make room and the
// rest in new pieces of extension records; where no record can be had the
// clusters go back, so the size reached may be short (SetSize answers it,
// Write writes less). Shrinking removes the pieces it empties.
#pragma once

#include <cstdint>
#include <vector>

#include "file/filesys/ntfs/attribute.h"
#include "file/filesys/ntfs/run_list.h"

namespace ntfs {

class NonresAttribute final : public Attribute {
public:
    NonresAttribute(NTFSDriver& driver, BaseFileRecord& record, uint8_t* header);
    ~NonresAttribute() override;

    uint64_t MapToSector(uint64_t offset) override;
    uint32_t Read(uint64_t offset, uint32_t count, uint8_t* buffer) override;
    uint32_t ReadDirect(uint64_t offset, uint32_t count, uint8_t* buffer) override;
    uint32_t ReadSectors(uint64_t offset, uint32_t count, uint8_t* buffer, bool direct) override;
    uint32_t Write(uint64_t offset, uint32_t count, const uint8_t* bytes) override;
    uint64_t SetSize(uint64_t size, bool may_move) override;
    uint64_t GetSize() override;
    uint64_t GetAllocatedSize() override;
    // Ranges holding data, without the holes: sparse runs, and compression
    // units whose first run is sparse.
    uint64_t GetDataRanges(uint64_t offset, uint64_t count, DataRanges& ranges) override;
    uint8_t* GetHeader() override { return header_; }
    void SetIndexed() override {}
    // 0x4000c for compressed or encrypted data.
    void MakeSparse() override;
    void SetHeader(uint8_t* header) override;

    // The following piece, or none.
    NonresAttribute* NextPiece();
    uint64_t GetInitializedSize();
    const RunList& Runs() const { return runs_; }

    // Writes into clusters of this chain: from `offset`, `count` bytes (null
    // bytes: zeros); bytes of a cluster at or beyond `initialized` are
    // zeroed rather than read. Answers the bytes written.
    uint32_t WriteClusters(uint64_t offset, uint32_t count, const uint8_t* bytes,
                           uint64_t initialized);

private:
    uint32_t PlainRead(uint64_t offset, uint32_t count, uint8_t* buffer);
    uint32_t PlainReadDirect(uint64_t offset, uint32_t count, uint8_t* buffer);
    [[noreturn]] void DecryptingRead();
    bool Encrypted();
    uint32_t CompressedRead(uint64_t offset, uint32_t count, uint8_t* buffer);
    bool Compressed();
    // Sparse and neither compressed nor encrypted.
    bool Sparse();
    NonresAttribute* FirstPiece();
    NonresAttribute* LastPiece();
    uint64_t HighestVcn() const;
    void SetSizes(uint64_t allocated, uint64_t data, uint64_t initialized);
    void RefuseChange(bool headers_change) const;
    void Truncate(uint64_t bytes);
    // SetSize (0) of a compressed, sparse or encrypted attribute.
    uint64_t CutToZero();
    void Grow(uint64_t bytes);
    // Growth to `size` by new clusters, or by a hole; answers the size reached.
    uint64_t Extend(uint64_t size, bool hole);
    // A sparse run from the end of the runs up to `allocated` bytes.
    void AddHole(uint64_t allocated);
    // Runs that go on where the last piece ends: into its header as far as
    // the record makes room, the rest into new pieces.
    void PlaceRuns(const std::vector<ClusterRun>& runs);
    uint64_t StoredClusters();
    void UpdateStoredSize();
    // This piece's header in the wider form.
    void WidenHeader();
    // Clusters for the holes among VCNs [from, to), zeroed: in every piece,
    // and in this one.
    void FillHoles(uint64_t from, uint64_t to);
    void FillHolesInPiece(uint64_t from, uint64_t to);

    uint8_t* header_;
    RunList runs_;
    Attribute* next_ = nullptr;  // one use held
    NonresAttribute* next_piece_ = nullptr;
    NonresAttribute* first_link_ = nullptr;
};

}  // namespace ntfs
