// The numeric id of every partition-manager object. Ids come from one
// process-wide counter, so the first id is 1 and 0 never names an object;
// every map of the partition manager is keyed by them.
#pragma once

#include <cstdint>

namespace Fdisk {

class IdObject {
public:
    IdObject();
    explicit IdObject(uint32_t id) : id_(id) {}
    IdObject(const IdObject&) = default;
    IdObject& operator=(const IdObject&) = default;
    virtual ~IdObject() = default;

    uint32_t GetId() const { return id_; }
    void SetId(uint32_t id) { id_ = id; }

    friend bool operator==(const IdObject& a, const IdObject& b) { return a.id_ == b.id_; }

    // The id the next object made without one will get (tests).
    static uint32_t PeekNextId();

private:
    uint32_t id_;
};

}  // namespace Fdisk
