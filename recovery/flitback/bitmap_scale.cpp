#include "recovery/flitback/bitmap_scale.h"

#include "recovery/flitback/errors_flitback.h"

namespace Flitback {

Common::Error CoarsenBitmap(const Bitmap& bits, uint64_t k, Bitmap& out) {
    out.Release();
    if (k == 0)
        return Common::Error(COMMON_HERE, Err::BadScaleFactor, "A bitmap scaled by a factor of 0.");
    const uint64_t groups = bits.Size() / k;
    out.Init(groups);
    // Only groups whose first bit is set can be whole: jump from set bit to
    // set bit, then look for a clear one inside the group.
    for (uint64_t i = bits.FindSet(0, 0); i != Bitmap::kNone && i / k < groups;) {
        const uint64_t group = i / k;
        const uint64_t first = group * k;
        const uint64_t end = first + k;
        if (i == first) {
            const uint64_t clear = bits.FindClear(first, 0, end);
            if (clear == Bitmap::kNone) out.Assign(group, true);
        }
        i = bits.FindSet(end, 0);
    }
    return Common::Error();
}

Common::Error RefineBitmap(const Bitmap& bits, uint64_t k, Bitmap& out) {
    out.Release();
    if (k == 0)
        return Common::Error(COMMON_HERE, Err::BadScaleFactor, "A bitmap scaled by a factor of 0.");
    if (bits.Size() > UINT32_MAX / k)
        return Common::Error(COMMON_HERE, Err::BadScaleFactor,
                             "The refined bitmap would have more bits than a bitmap file counts.");
    out.Init(bits.Size() * k);
    for (uint64_t d = bits.FindSet(0, 0); d != Bitmap::kNone; d = bits.FindSet(d + 1, 0))
        out.SetRange(d * k, d * k + k, true);
    return Common::Error();
}

}  // namespace Flitback
