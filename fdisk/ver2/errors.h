// Error numbers of the partition manager (facility 0x10: 0x100000 plus a
// decimal code), by the names the manager uses, and the error classes that
// tell a catcher where an error came from. The numbers themselves stand in
// storage/errors_disk.h, the facility's one header.
#pragma once

#include <cstdint>

#include "storage/errors_disk.h"
#include "storage/simple_disk.h"

namespace Fdisk {

namespace Err {

// The numbers are the facility's, named once in storage/errors_disk.h.
using namespace ::Storage::Err;

constexpr uint32_t Number(uint32_t decimal_code) {
    return 0x100000u + decimal_code;
}

// The partition manager's names for numbers the disk layer names otherwise:
// the default answer of every virtual operation, a stage the master does not
// hold, and a disk or object that is not there.
constexpr uint32_t NotSupported = Storage::Err::NotOffered;
constexpr uint32_t NoSuchStage = Storage::Err::NoCurrentStage;
constexpr uint32_t ObjectNotFound = Storage::Err::NoInnerDisk;

static_assert(NotSupported == Number(1001) && AccessRefused == Number(1009) &&
              NoSuchStage == Number(7001) && ObjectNotFound == Number(7004));

// The plain result of a read that every mirror failed (not a facility
// number; callers compare with it).
constexpr uint32_t MirrorReadFailed = 1;

}  // namespace Err

// Each class only tells a catcher where the error came from.
template <class Base, class Tag>
class TaggedError : public Base {
public:
    using Base::Base;
    TaggedError() = default;
    explicit TaggedError(const Common::Error& e) : Base(e) {}
};

namespace NamedVars {
using Error = TaggedError<::Fdisk::Error, struct NamedVarsTag>;
}
namespace DM {
using Error = TaggedError<::Fdisk::Error, struct DMTag>;
}
namespace Mbr {
using Error = TaggedError<::Fdisk::Error, struct MbrTag>;
}
namespace Gpt {
using Error = TaggedError<::Fdisk::Error, struct GptTag>;
}
namespace ApplePT {
using Error = TaggedError<::Fdisk::Error, struct ApplePTTag>;
}
// The master's and the stages' errors: the classes Master and Stage name
// these as their nested Error. A stage error is deliberately not an
// Fdisk::Error: it is the result of a stage, not broken structure.
using MasterError = TaggedError<::Fdisk::Error, struct MasterTag>;
using StageError = TaggedError<::Common::Error, struct StageTag>;

}  // namespace Fdisk
