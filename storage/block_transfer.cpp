/*
 * Moves sectors between a caller's buffer and a device port, picking the route by device kind and
 * buffer alignment. Transfer checks the range, asks the callback for a bounce buffer when one is
 * needed, then hands over to PageGranular or Direct. Direct relies on Positioned, which continues
 * short transfers, while PageGranular takes a short transfer as a failure. A failure midway leaves
 * the parts already moved in place.
 */
#include "storage/block_transfer.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "storage/errors_disk.h"

namespace BlockTransfer {

bounce_buffer::bounce_buffer(uint32_t page_size) : page_(page_size) {
    // The extra page_ - 1 bytes let the start be rounded up to a page boundary and still leave
    // kPages full pages. With 4096-byte pages, a block at 0x1010 is used from 0x2000. If the
    // allocation fails, data() is null and size() is 0.
    block_ = static_cast<uint8_t*>(std::malloc(size_t(kPages) * page_ + page_ - 1));
    if (block_) {
        uintptr_t p = uintptr_t(block_);
        aligned_ = reinterpret_cast<uint8_t*>((p + page_ - 1) / page_ * page_);
    }
}

bounce_buffer::~bounce_buffer() {
    // Frees the pointer malloc gave, not the rounded one.
    std::free(block_);
}

namespace {

// The single error for bad arguments and device failures alike; errno is not passed on.
Common::Error Failed() {
    return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
}

// Moves whole sectors with positioned transfers. A transfer that stops
// short without an error is continued at the next sector after what moved,
// one sector at a time; only the disk's final sector, when it is that next
// sector, may come through the last-sector ioctl. Answers the bytes moved.
size_t Positioned(port& dev, const geometry& g, bool write, uint64_t first, uint8_t* buffer,
                  size_t bytes) {
    const size_t ss = g.sector_size;
    size_t moved = 0;
    bool single = false;  // continuing one sector at a time
    while (moved < bytes) {
        const size_t want = single ? ss : bytes - moved;
        const uint64_t offset = first * ss + moved;
        ssize_t r = write ? dev.write_at(buffer + moved, want, offset)
                          : dev.read_at(buffer + moved, want, offset);
        // An interrupted call moved nothing, so the same request is simply repeated.
        if (r < 0 && errno == EINTR) continue;
        // With 512-byte sectors, 1300 bytes moved out of 4096 count as 1024; the odd 276 bytes are
        // moved again with the next sector.
        if (r > 0) {
            // Whole sectors count; after a short transfer the rest goes
            // one sector at a time.
            moved += size_t(r) / ss * ss;
            if (size_t(r) < want) single = true;
            continue;
        }
        // Reached when nothing moved, by an error or at the device's end. The ioctl moves one
        // sector, so it is tried only when exactly the final sector is left.
        const uint64_t next = first + moved / ss;
        if (next == g.last_sector && bytes - moved == ss) {
            if (dev.last_sector(write, buffer + moved) == ss) moved += ss;
            return moved;
        }
        // Gives up on an error, or when a lone sector also moved nothing. The caller sees the
        // failure by comparing the answer with the bytes it asked for.
        if (r < 0 || single) return moved;
        single = true;  // a short transfer at 0 bytes: try the next sector alone
    }
    return moved;
}

Common::Error Direct(port& dev, const geometry& g, bool write, uint64_t first, uint8_t* buffer,
                     uint64_t count, bounce_buffer* b) {
    const size_t ss = g.sector_size;
    const bool aligned = (uintptr_t(buffer) % ss) == 0;
    // An aligned buffer goes to the device in one request. An unaligned one takes the same way
    // when there is no bounce buffer.
    if (aligned || !b) {
        const size_t bytes = size_t(count) * ss;
        return Positioned(dev, g, write, first, buffer, bytes) == bytes ? Common::Error()
                                                                        : Failed();
    }
    // With 4096-byte pages and 512-byte sectors a run is 2048 sectors, so 5000 sectors go as 2048,
    // 2048 and 904.
    const uint64_t run = std::max<uint64_t>(1, b->size() / ss);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(run, count - done);
        const size_t bytes = size_t(n) * ss;
        uint8_t* at = buffer + done * ss;
        if (write) std::memcpy(b->data(), at, bytes);
        // For a read, the caller's buffer receives a run only after all of it has arrived.
        if (Positioned(dev, g, write, first + done, b->data(), bytes) != bytes) return Failed();
        if (!write) std::memcpy(at, b->data(), bytes);
        done += n;
    }
    return Common::Error();
}

// Raw devices move whole pages: partial pages are read (and for a write
// modified and written back) whole.
Common::Error PageGranular(port& dev, const geometry& g, bool write, uint64_t first,
                           uint8_t* buffer, uint64_t count, bounce_buffer* b) {
    if (!b) return Failed();
    const size_t ss = g.sector_size;
    // Example with 8 sectors to a page: 20 sectors from sector 5 go as 3 to finish the first page,
    // 16 as two whole pages, and 1 from the start of the last page.
    const uint64_t per_page = std::max<uint64_t>(1, g.page_size / ss);
    // Anything but the full length is a failure here; only an interrupted call is repeated.
    auto exact = [&](bool w, uint64_t sector, size_t bytes) {
        ssize_t r;
        do {
            r = w ? dev.write_at(b->data(), bytes, sector * ss)
                  : dev.read_at(b->data(), bytes, sector * ss);
        } while (r < 0 && errno == EINTR);
        return r == ssize_t(bytes);
    };
    uint64_t done = 0;
    while (done < count) {
        const uint64_t sector = first + done;
        const uint64_t in_page = sector % per_page;
        const uint64_t left = count - done;
        if (in_page != 0 || left < per_page) {
            const uint64_t page_start = sector - in_page;
            const uint64_t n = std::min(per_page - in_page, left);
            // The page is read even for a write, because it goes back whole and the sectors
            // outside the request must keep their contents.
            if (!exact(false, page_start, g.page_size)) return Failed();
            if (write) {
                std::memcpy(b->data() + in_page * ss, buffer + done * ss, size_t(n) * ss);
                if (!exact(true, page_start, g.page_size)) return Failed();
            } else {
                std::memcpy(buffer + done * ss, b->data() + in_page * ss, size_t(n) * ss);
            }
            done += n;
            continue;
        }
        // Whole pages need no read first; one step takes as many as the bounce buffer holds.
        const uint64_t pages = std::max<uint64_t>(1, b->size() / g.page_size);
        const uint64_t n = std::min<uint64_t>(left / per_page, pages) * per_page;
        const size_t bytes = size_t(n) * ss;
        if (write) std::memcpy(b->data(), buffer + done * ss, bytes);
        if (!exact(write, sector, bytes)) return Failed();
        if (!write) std::memcpy(buffer + done * ss, b->data(), bytes);
        done += n;
    }
    return Common::Error();
}

}  // namespace

Common::Error Transfer(port& dev, const geometry& g, bool write, uint64_t first, void* buffer,
                       uint64_t count, bounce_buffer* (*bounce)(void* ctx), void* ctx) {
    // An empty request succeeds before any other check, even with a null buffer.
    if (count == 0) return Common::Error();
    // The range test subtracts rather than adds, so a huge count cannot wrap past it. It needs
    // first <= last_sector, tested just before. With last_sector 99 and first 98, count 2 passes
    // and 3 fails.
    if (!buffer || g.sector_size == 0 || first > g.last_sector || count - 1 > g.last_sector - first)
        return Failed();
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    const bool aligned = (uintptr_t(bytes) % g.sector_size) == 0;
    // An aligned buffer on an ordinary device does not call the callback, so no bounce buffer is
    // made for it.
    bounce_buffer* b = (g.page_granular || !aligned) && bounce ? bounce(ctx) : nullptr;
    if (g.page_granular) return PageGranular(dev, g, write, first, bytes, count, b);
    return Direct(dev, g, write, first, bytes, count, b);
}

}  // namespace BlockTransfer
