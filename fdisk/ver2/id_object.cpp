#include "fdisk/ver2/id_object.h"

#include <atomic>

namespace Fdisk {

namespace {
// Atomic so that objects made on an I/O thread (plexes built by a driver
// while another volume is read) never share an id.
std::atomic<uint32_t> g_last_id{0};
}  // namespace

IdObject::IdObject() : id_(g_last_id.fetch_add(1, std::memory_order_relaxed) + 1) {}

uint32_t IdObject::PeekNextId() {
    return g_last_id.load(std::memory_order_relaxed) + 1;
}

}  // namespace Fdisk
