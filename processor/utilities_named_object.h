// Process-wide objects looked up by name. No such objects are registered in
// this system, so every name gives the empty reference; the CD recorder asks
// for "cdrecord" and keeps the answer.
#pragma once

#include "processor/object.h"

namespace Processor {

inline AutoRef<Interface> GetNamedObject(const char* /*name*/) {
    return EmptyRef();
}

}  // namespace Processor
