// Sector transfers of a block-device disk: direct transfers of aligned
// buffers, bounce-buffer runs for unaligned ones, page-granular transfers
// for raw devices, and the continuation of short transfers. The device is
// reached through a port so that the rules can be tested against a device
// that moves less than asked.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "processor/error.h"

namespace BlockTransfer {

class port {
public:
    virtual ~port() = default;
    // Positioned transfer; bytes moved (0 or short at the device's end) or
    // -1 with errno.
    virtual ssize_t read_at(void* buffer, size_t bytes, uint64_t offset) = 0;
    virtual ssize_t write_at(const void* buffer, size_t bytes, uint64_t offset) = 0;
    // The disk's final sector through the kernel's last-sector ioctls;
    // bytes moved, 0 when the kernel has none (every current kernel).
    virtual size_t last_sector(bool write, void* buffer) = 0;
};

// Page-aligned room for runs of kPages pages: large enough that an
// unaligned caller reads near the device's speed (short direct transfers
// cost a round trip to the device each).
class bounce_buffer {
public:
    static constexpr uint32_t kPages = 256;
    explicit bounce_buffer(uint32_t page_size);
    ~bounce_buffer();
    bounce_buffer(const bounce_buffer&) = delete;
    bounce_buffer& operator=(const bounce_buffer&) = delete;
    uint8_t* data() const { return aligned_; }
    size_t size() const { return block_ ? size_t(kPages) * page_ : 0; }
    uint32_t page() const { return page_; }

private:
    uint8_t* block_ = nullptr;
    uint8_t* aligned_ = nullptr;
    uint32_t page_;
};

struct geometry {
    uint32_t sector_size = 512;
    uint64_t last_sector = 0;  // index of the disk's final sector
    uint32_t page_size = 4096;
    bool page_granular = false;  // a raw device: whole pages only
};

// Moves count sectors from first. Needs the bounce buffer for unaligned
// buffers and raw devices (made by the caller on first need). Succeeds only
// when every byte moved; errors are 0x1003eb.
Common::Error Transfer(port& dev, const geometry& g, bool write, uint64_t first, void* buffer,
                       uint64_t count, bounce_buffer* (*bounce)(void* ctx), void* ctx);

}  // namespace BlockTransfer
