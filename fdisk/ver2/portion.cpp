#include "fdisk/ver2/portion.h"

#include <utility>

#include "fdisk/ver2/errors.h"

namespace Fdisk {

namespace {

std::unique_ptr<SimpleDisk> MakeView(PSPortion::Location& location, uint32_t mode) {
    return std::make_unique<SimpleDiskRestricted>(location.GetDisk(), mode);
}

}  // namespace

void DummyLocation::Accept(LocationVisitor&) {
    throw Fdisk::Error(COMMON_HERE, Err::NotSupported);
}

SimpleDisk* DummyLocation::GetDisk() {
    throw Fdisk::Error(COMMON_HERE, Err::NotSupported);
}

PSPortion::PSPortion() : location_(std::make_unique<DummyLocation>()) {
    view_ = MakeView(*location_, access_mode_);
}

PSPortion::PSPortion(uint32_t driver_id, std::unique_ptr<Location> location, bool empty,
                     uint32_t access_mode)
    : driver_id_(driver_id),
      empty_(empty),
      access_mode_(access_mode),
      location_(location ? std::move(location) : std::make_unique<DummyLocation>()) {
    view_ = MakeView(*location_, access_mode_);
}

PSPortion::PSPortion(const PSPortion& other)
    : IdObject(other),
      driver_id_(other.driver_id_),
      empty_(other.empty_),
      access_mode_(other.access_mode_),
      location_(other.location_->Clone()) {
    view_ = MakeView(*location_, access_mode_);
}

PSPortion& PSPortion::operator=(const PSPortion& other) {
    // Everything new is made before anything old is let go, so a failing
    // clone leaves this portion as it was (and self-assignment is safe).
    std::unique_ptr<Location> location = other.location_->Clone();
    std::unique_ptr<SimpleDisk> view = MakeView(*location, other.access_mode_);
    IdObject::operator=(other);
    driver_id_ = other.driver_id_;
    empty_ = other.empty_;
    access_mode_ = other.access_mode_;
    view_ = std::move(view);
    location_ = std::move(location);
    return *this;
}

PSPortion::PSPortion(PSPortion&& other) noexcept
    : IdObject(other),
      driver_id_(other.driver_id_),
      empty_(other.empty_),
      access_mode_(other.access_mode_),
      location_(std::move(other.location_)),
      view_(std::move(other.view_)) {}

PSPortion& PSPortion::operator=(PSPortion&& other) noexcept {
    if (this == &other) return *this;
    IdObject::operator=(other);
    driver_id_ = other.driver_id_;
    empty_ = other.empty_;
    access_mode_ = other.access_mode_;
    view_ = std::move(other.view_);
    location_ = std::move(other.location_);
    return *this;
}

PSPortion::~PSPortion() {
    view_.reset();
    location_.reset();
}

uint32_t InsertPortion(PortionMap& map, const PSPortion& portion) {
    map.try_emplace(portion.GetId(), portion);
    return portion.GetId();
}

}  // namespace Fdisk
