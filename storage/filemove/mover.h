// What a mover list and a mover object share, so that both are driven
// alike: prepare, then step until nothing remains, with counted work.
#pragma once

#include <cstdint>

namespace quarta_operation {

class Mover {
public:
    virtual ~Mover() = default;
    // Margin in percent added to a data size when free space is checked.
    virtual double GetReservePercent() = 0;
    virtual void SetReservePercent(double percent) = 0;
    virtual bool Prepare() = 0;
    // One unit of work; true while more remains.
    virtual bool Step() = 0;
    // Bytes for a mover object, 512-byte units for a list.
    virtual uint64_t GetTotalWork() = 0;
    virtual uint64_t GetDoneWork() = 0;
};

}  // namespace quarta_operation
