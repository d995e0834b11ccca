// What a call throws, for tests that compare error numbers.
#pragma once

#include <cstdint>

#include "processor/error.h"

namespace TestSupport {

// The Common::Error the call throws, or the empty error.
template <class Fn>
Common::Error Thrown(Fn fn) {
    try {
        fn();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

// Its number, 0 when nothing was thrown.
template <class Fn>
uint32_t ThrownCode(Fn fn) {
    return Thrown(fn).Code();
}

}  // namespace TestSupport
