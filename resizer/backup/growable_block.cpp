/*
 * Grows a byte buffer on demand through reallocate_, with Append reserving room before it copies.
 */
#include "resizer/backup/growable_block.h"

#include <cstring>
#include <limits>

#include "resizer/backup/errors.h"

namespace resizer {

// Grows to at least twice the used size, so repeated small appends rarely reallocate: used 100,
// wanted 101 gives 200. Members change only after reallocate_ succeeds.
void GrowableBlock::Reserve(size_t used, size_t wanted) {
    // A wanted size below the used one is a sum that wrapped.
    if (wanted < used) throw NotEnoughMemory();
    if (wanted <= capacity_) return;
    size_t doubled = used > std::numeric_limits<size_t>::max() / 2
                         ? std::numeric_limits<size_t>::max()
                         : used * 2;
    size_t capacity = wanted >= doubled ? wanted : doubled;
    void* grown = reallocate_(data_, capacity);
    if (!grown) throw NotEnoughMemory();
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
}

size_t GrowableBlock::Append(size_t used, const void* bytes, size_t n) {
    // Checked before the addition, so used + n cannot wrap.
    if (n > std::numeric_limits<size_t>::max() - used) throw NotEnoughMemory();
    Reserve(used, used + n);
    if (n) std::memcpy(data_ + used, bytes, n);
    return used + n;
}

}  // namespace resizer
