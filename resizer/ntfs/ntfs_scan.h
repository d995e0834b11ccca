// The full check of an NTFS volume (every MFT record, every run list
// against every other, the cluster bitmap against the owned clusters and
// every directory index) and the walks it shares with the other NTFS
// operations: the extents of one attribute in VCN order, and the names of
// the root directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "file/bitmap.h"
#include "resizer/ntfs/ntfs_records.h"

namespace resizer {

class NTFSProcessor;

// Walks every extent of the attribute in VCN order: first is called with
// the first extent (it may accept a resident attribute, which then has no
// runs), run with every run (lcn kNoLcn for sparse). Each extent must
// start where the previous ended and walk exactly its VCN range; a missing
// extent before the allocated size is the given error. Counts of the runs
// are added to req (8 entries) when given. False when the attribute is
// absent.
bool WalkExtents(NTFSProcessor& p, AttributeEnumerator& en, uint32_t type, const char16_t* name,
                 uint32_t name_length, uint32_t error,
                 const std::function<void(const uint8_t*)>& first,
                 const std::function<void(uint32_t vcn, uint32_t lcn, uint32_t length)>& run,
                 uint32_t* req);

// An attribute's name (length UTF-16 units) as text.
std::u16string AttributeName(const uint8_t* name, uint32_t length);

// The (type, name) of every attribute of a base record whose first extent
// starts at VCN 0, sorted and each once: from its attribute list when it
// has one (each entry checked, "Attribute list corrupted"), else the
// non-resident attributes of the record itself.
std::vector<std::pair<uint32_t, std::u16string>> FirstExtentNames(AttributeEnumerator& en,
                                                                  FileRecord& r);

// Every keyed entry of the root directory's index (root node and every
// in-use block, each checked): its file reference and its name
// (null-terminated).
void CollectRootNames(NTFSProcessor& p,
                      const std::function<void(uint64_t reference, const char16_t* name)>& found);

// The nodes of a directory's file-name index ($I30), each checked: the
// root node first (node kIndexRootNode), then every in-use block that
// `wanted` asks for, read with its fixups applied. visit(node, header,
// space) gets the node header and the bytes from it, may change the node
// and answers whether it did; a changed root is saved with its record, a
// changed block written back with new fixups. False when the record is no
// directory in use with such an index (nothing is visited).
constexpr uint32_t kIndexRootNode = 0xFFFFFFFFu;
bool VisitDirectoryIndex(
    NTFSProcessor& p, uint32_t directory, const std::function<bool(uint32_t node)>& wanted,
    const std::function<bool(uint32_t node, uint8_t* header, uint32_t space)>& visit);

// The index node check: the number of sub-node references (their VCNs
// into subnodes when given); "Index corrupted" for any fault.
uint32_t CheckIndexNode(const uint8_t* node, uint32_t space, uint32_t step,
                        std::vector<uint64_t>* subnodes);

// The header and root node of a resident $INDEX_ROOT value; the number
// of sub-node references.
uint32_t CheckIndexRoot(const NTFSProcessor& p, const uint8_t* value, uint32_t length);

class NtfsScan {
public:
    explicit NtfsScan(NTFSProcessor& p);
    void Run();

private:
    struct Deferred {
        uint32_t vcn;
        uint64_t sector;
    };
    void Record(uint32_t n, const uint8_t* data);
    void Base(FileRecord& r);
    void Runs(FileRecord& r);
    void VerifyIndex(AttributeEnumerator& en, const std::vector<uint8_t>& root,
                     const std::vector<char16_t>& name);
    void FlushDeferred();
    void CountBlock(uint32_t sectors, bool counted);

    NTFSProcessor& p_;
    FileRecord record_;
    Bitmap owned_;
    std::vector<Deferred> deferred_;
};

}  // namespace resizer
