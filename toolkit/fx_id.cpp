/*
 * Ties objects to their application, gives drawables a core and a visual, and manages the colour
 * cells that widgets keep. A drawable's core registers itself on construction and is deleted with
 * the drawable, which passes create() and detach() on to the visual held there. A colour value
 * either owns its cell or points at one held elsewhere; the kOwned flag tells which and decides
 * who frees it.
 */
#include "toolkit/fx_id.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_visual.h"

namespace {
// Marks an object made by a factory and not loaded yet, or one already destroyed. It may be
// compared but never followed.
FXApp* const kPoison = reinterpret_cast<FXApp*>(~uintptr_t(0));
const FXColor kDefaultCell = 0xFF000000u;
}  // namespace

FXIMPLEMENT_ABSTRACT(FXId, FXObject, nullptr, 0)
FXIMPLEMENT_ABSTRACT(FXDrawable, FXId, nullptr, 0)

FXId::FXId(FXApp* app) : app_(app) {}

FXId::FXId() : app_(kPoison) {}

FXId::~FXId() {
    app_ = kPoison;
}

void FXId::save(FXStream& stream) const {
    FXObject::save(stream);
    // The poison value is no object: it is saved as none.
    stream.saveObject(app_ == kPoison ? nullptr : static_cast<const FXObject*>(app_));
}

void FXId::load(FXStream& stream) {
    FXObject::load(stream);
    FXObject* object = nullptr;
    stream.loadObject(object);
    app_ = dynamic_cast<FXApp*>(object);
}

FXDrawableCore::FXDrawableCore(FXDrawable* owner) : owner_(owner) {
    if (owner_) owner_->core_ = this;
}

// The copy does not register: the owner keeps pointing at the core it had, and still deletes just
// that one.
FXDrawableCore::FXDrawableCore(const FXDrawableCore& other)
    : owner_(other.owner_), visual_(other.visual_) {}

FXDrawable::FXDrawable(FXApp* app, int32_t width, int32_t height)
    : FXId(app), width_(width > 0 ? width : 1), height_(height > 0 ? height : 1) {}

FXDrawable::FXDrawable() = default;

FXDrawable::~FXDrawable() {
    delete core_;
    core_ = nullptr;
}

void FXDrawable::setVisual(FXVisual* visual) {
    if (isCreated())
        fxfatalerror("%s::setVisual: visual should be set before calling create()\n",
                     getClassName());
    if (!core_) fxfatalerror("%s::setVisual: no drawable core.\n", getClassName());
    if (!visual && core_->visual()) delete core_->visual();
    core_->setVisualField(visual);
}

void FXDrawable::save(FXStream& stream) const {
    FXId::save(stream);
    stream.saveInt32(width_).saveInt32(height_);
}

void FXDrawable::load(FXStream& stream) {
    FXId::load(stream);
    stream.loadInt32(width_).loadInt32(height_);
}

void FXDrawable::create() {
    if (FXVisual* v = getVisual()) v->create();
}

void FXDrawable::detach() {
    if (FXVisual* v = getVisual()) v->detach();
}

void FXDrawable::resize(int32_t width, int32_t height) {
    width_ = width > 1 ? width : 1;
    height_ = height > 1 ? height : 1;
}

const FXColor* FXColorRef::defaultCell() {
    return &kDefaultCell;
}

// The default value points at the read-only cell; every write goes to a
// private cell first (setColor, assign), so the cast never leads to a store.
FXColorRef::FXColorRef() : cell_(const_cast<FXColor*>(&kDefaultCell)), flags_(kDefault | kSet) {}

// Default construction comes first because assign() asks owns(), which needs valid flags.
FXColorRef::FXColorRef(const FXColorRef& other) : FXColorRef() {
    assign(other);
}

FXColorRef::~FXColorRef() {
    if (owns()) delete cell_;
}

FXColorRef FXColorRef::makeColor(FXColor colour) {
    FXColorRef v;
    v.flags_ = kDefault;
    v.cell_ = new FXColor(colour);
    // Ends as 0x10000010, kOwned with kMade; unlike setColor() it leaves kSet out.
    v.flags_ = (v.flags_ & ~kDefault) | kOwned | kMade;
    return v;
}

FXColorRef FXColorRef::sharing(FXColor* cell, uint32_t flags) {
    FXColorRef v;
    v.cell_ = cell;
    // kOwned is stripped so that the destructor never frees a cell of the shared table.
    v.flags_ = flags & ~kOwned;
    return v;
}

FXColorRef& FXColorRef::setColor(FXColor colour) {
    if (!owns()) {
        cell_ = new FXColor(colour);
        flags_ |= kOwned;
    }
    *cell_ = colour;
    flags_ = (flags_ & ~kDefault) | kOwned | kSet;
    return *this;
}

FXColorRef& FXColorRef::assign(const FXColorRef& other) {
    if (&other == this) return *this;
    // A private cell is copied by value, as two owners of one cell would free it twice; a shared
    // cell is taken by pointer and so follows later changes.
    if (other.owns()) {
        if (!owns()) cell_ = new FXColor(0);
        *cell_ = *other.cell_;
    } else {
        if (owns()) delete cell_;
        cell_ = other.cell_;
    }
    // Comes last: owns() above must still see the old flags.
    flags_ = other.flags_;
    return *this;
}
