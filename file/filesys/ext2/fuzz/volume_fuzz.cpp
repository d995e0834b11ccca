// Fuzz target of the superblock, group table, inode record and block-map
// checks: an input is a whole small volume image. Whatever the bytes, the
// volume answers an error or reads that stay inside the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "file/filesys/ext2/volume.h"
#include "processor/error.h"
#include "processor/errors_runtime.h"

namespace {

class MemoryDisk final : public Fdisk::SimpleDisk {
public:
    MemoryDisk(const uint8_t* data, size_t size) : bytes_(data, data + size / 512 * 512) {
        SetUp(512, bytes_.size() / 512 - 1, Fdisk::Geometry{});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (first > bytes_.size() / 512 || count > bytes_.size() / 512 - first)
            return Common::Error(COMMON_HERE, Processor::Err::ReadError);
        if (op == kRead) std::memcpy(buffer, bytes_.data() + first * 512, count * 512);
        return Common::Error();
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4096) return 0;
    MemoryDisk disk(data, size);
    try {
        ext2::Volume v(&disk, 0, disk.SectorCount());
        const uint32_t last = std::min<uint32_t>(v.Geo().inodes_count, 32);
        for (uint32_t n = 1; n <= last; ++n) {
            try {
                const ext2::Inode i = v.ReadInode(n);
                // The attributes of the record and of the block, merged.
                try {
                    (void)v.AllAttributes(i);
                } catch (const Common::Error&) {
                }
                const uint64_t length = std::min<uint64_t>(i.size, 1 << 16);
                std::vector<uint8_t> out(length);
                v.ReadFile(i, 0, out.data(), length);
                (void)v.AttributeBlock(i);
            } catch (const Common::Error&) {
            }
        }
    } catch (const Common::Error&) {
    }
    return 0;
}
