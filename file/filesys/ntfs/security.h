// The shared security descriptors of an NTFS 3.x volume: the records of
// "$SDS" in $Secure (record 9), found by id through "$SII" and by hash
// through "$SDH". Equal descriptors share one id; the store never removes
// one.
//
// What comes from disk is checked before use: a record length outside 20 to
// 0x40000 or a record past the end of "$SDS" is 0x4000d, and so is a stored
// record whose header differs from the index's copy. "$SDS" sizes stay
// 64-bit. A descriptor that does not fit one 256 KiB block with its header
// and the 20 bytes kept free (length + 40 > 0x40000) is refused (0x4000e),
// and so is one that is not a sound self-relative descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/filesys/ntfs/index.h"
#include "file/filesys/ntfs/mft.h"

namespace ntfs {

constexpr uint64_t kRecordSecure = 9;
constexpr uint32_t kSdsBlock = 0x40000;
constexpr uint32_t kFirstSecurityId = 0x100;
// Descriptors larger than this are not taken from outside.
constexpr uint32_t kMaxDescriptorBytes = 65536;

// h = rotl(h, 3) + word over the whole little-endian words.
uint32_t DescriptorHash(const uint8_t* bytes, uint32_t length);

// A self-relative descriptor: revision 1, the self-relative control bit,
// and owner, group, SACL and DACL (each when present) inside the bytes with
// their own lengths inside too; 0x4000d otherwise.
void CheckSelfRelativeDescriptor(const uint8_t* bytes, uint32_t length);

class NTFSDriver;

class SecurityStore {
public:
    // Opens $Secure, "$SDS" and both indexes (0x4000d when one is missing
    // or damaged).
    explicit SecurityStore(NTFSDriver& driver);
    ~SecurityStore();
    SecurityStore(const SecurityStore&) = delete;
    SecurityStore& operator=(const SecurityStore&) = delete;

    // 0x40011 when the id is not stored.
    std::vector<uint8_t> GetDescriptor(uint32_t id);
    // The id of an equal stored descriptor, or of this one stored anew; 0
    // for an empty descriptor.
    uint32_t AddDescriptor(const uint8_t* bytes, uint32_t length);
    uint32_t NextId() const { return next_id_; }

private:
    std::vector<uint8_t> ReadRecord(const uint8_t* header);

    NTFSDriver& driver_;
    FileRecordHandle record_;
    AttributeHandle data_;
    std::unique_ptr<Index> ids_;
    std::unique_ptr<Index> hashes_;
    uint32_t next_id_ = kFirstSecurityId;
};

}  // namespace ntfs
