// The visitor through which every part of the partition manager asks a
// portion's location what it is. The base visits do nothing, so a visitor
// overrides only the kinds it cares about. The order of the visits is fixed:
// MBR, GPT, LDM, SF, raw, Apple, MD, running MD, unsupported.
#pragma once

#include <cstdint>

namespace Fdisk {

class MbrLocation;
class GptLocation;
class LdmLocation;
class SFLocation;
class RawLocation;
class ApplePTLocation;
class MDLocation;
class MDLiveLocation;
class UnsupportedLocation;

class LocationVisitor {
public:
    virtual ~LocationVisitor() = default;
    virtual void Visit(MbrLocation&) {}
    virtual void Visit(GptLocation&) {}
    virtual void Visit(LdmLocation&) {}
    virtual void Visit(SFLocation&) {}
    virtual void Visit(RawLocation&) {}
    virtual void Visit(ApplePTLocation&) {}
    virtual void Visit(MDLocation&) {}
    virtual void Visit(MDLiveLocation&) {}
    virtual void Visit(UnsupportedLocation&) {}
};

// Tells a raw portion's disk id and size; the scheme drivers read them only
// when found is set.
class GetRawLocationVisitor final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(RawLocation& location) override;

    uint64_t size = 0;
    uint32_t disk_id = 0;
    bool found = false;
};

}  // namespace Fdisk
