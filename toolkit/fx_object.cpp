/*
 * Keeps the toolkit's run-time class records and routes each message to a handler through them.
 * Static initialisers enter the records in a registry ordered by name; the first message to a
 * class merges its own map over its base's table, and later messages only search the result.
 * Records point to their base through the base's cell, so a class may register before its base
 * does. A separate set of addresses tells whether a target object still exists.
 */
#include "toolkit/fx_object.h"

#include <cstring>
#include <set>

namespace {

struct ByName {
    bool operator()(const FXMetaClass* a, const FXMetaClass* b) const {
        return std::strcmp(a->getClassName(), b->getClassName()) < 0;
    }
};
using Registry = std::set<const FXMetaClass*, ByName>;

// A plain null pointer is set before any static initialiser runs, so registrations from other
// files can come first.
Registry* registry = nullptr;

// Created by the first registration; its exit handler is registered before
// any class's, so it runs after all of them.
Registry& theRegistry() {
    if (!registry) {
        registry = new Registry;
        std::atexit([] {
            delete registry;
            registry = nullptr;
        });
    }
    return *registry;
}

}  // namespace

void FXMetaClass::registerClass(FXMetaClass** cell, const char* name, uint32_t nameLength,
                                Factory factory, FXMetaClass** base, const FXMapEntry* map,
                                uint32_t entryCount) {
    Registry& reg = theRegistry();
    auto* meta = new FXMetaClass;
    meta->name_ = name;
    meta->nameLength_ = nameLength;
    meta->base_ = base;
    meta->factory_ = factory;
    meta->map_ = map;
    meta->entryCount_ = entryCount;
    *cell = meta;
    reg.insert(meta);
}

// Emptying the cell matters as much as freeing the record: derived classes still registered read
// their base through it and then see null instead of freed memory.
void FXMetaClass::unregisterClass(FXMetaClass** cell) {
    if (!*cell) return;
    if (registry) registry->erase(*cell);
    delete *cell;
    *cell = nullptr;
}

const FXMetaClass* FXMetaClass::findClass(const char* name) {
    if (!name || !registry) return nullptr;
    // The set compares names only, so a bare record holding just the name serves as the search
    // key.
    FXMetaClass probe;
    probe.name_ = name;
    auto it = registry->find(&probe);
    return it == registry->end() ? nullptr : *it;
}

FXObject* FXMetaClass::makeInstance() const {
    return factory_ ? factory_() : nullptr;
}

bool FXMetaClass::isDerivedFrom(const FXMetaClass* base) const {
    for (const FXMetaClass* m = this; m; m = m->getBaseClass())
        if (m == base) return true;
    return false;
}

// Lays each own range over the inherited ones, cutting away what it overlaps, so ranges stay
// disjoint. With 10..20 inherited and 12..15 added, 10..11 is split off, the old entry shrinks to
// 16..20 and 12..15 goes between them. A later row of the same map likewise wins over an earlier
// one.
void FXMetaClass::build() {
    if (base_ && *base_) {
        FXMetaClass* base = *base_;
        if (!base->built_) base->build();
        table_ = base->table_;
    }
    for (uint32_t i = 0; i < entryCount_; ++i) {
        const FXMapEntry& e = map_[i];
        if (e.first > e.last) continue;  // an empty range covers nothing
        auto it = table_.lower_bound(e.first);
        while (it != table_.end() && it->second.first <= e.last) {
            Range r = it->second;
            if (r.first < e.first)
                table_.emplace(e.first - 1, Range{r.first, e.first - 1, r.handler});
            if (r.last > e.last) {
                // The entry may be shortened in place because its key is its last selector, which
                // does not change.
                it->second.first = e.last + 1;
                break;
            }
            it = table_.erase(it);
        }
        table_.emplace(e.last, Range{e.first, e.last, e.handler});
    }
    built_ = true;
}

FXHandler FXMetaClass::lookup(FXSelector sel) {
    if (!built_) build();
    // The first range ending at or after the selector is the only candidate, since ranges do not
    // overlap; it may still start beyond it.
    auto it = table_.lower_bound(sel);
    if (it != table_.end() && it->second.first <= sel) return it->second.handler;
    return nullptr;
}

FXMetaClass* FXObject::metaClassCell = nullptr;

FXObject* FXObject::manufacture() {
    return new FXObject;
}

namespace {
const int FXObject_registered = [] {
    FXMetaClass::registerClass(&FXObject::metaClassCell, "FXObject", sizeof("FXObject"),
                               &FXObject::manufacture, nullptr, nullptr, 0);
    std::atexit([] { FXMetaClass::unregisterClass(&FXObject::metaClassCell); });
    return 1;
}();
}  // namespace

int32_t FXObject::onDefault(FXObject*, FXSelector, void*) {
    return 0;
}

void FXObject::save(FXStream&) const {}

void FXObject::load(FXStream&) {}

const char* FXObject::getClassName() const {
    return getMetaClass()->getClassName();
}

bool FXObject::isMemberOf(const FXMetaClass* metaClass) const {
    return getMetaClass()->isDerivedFrom(metaClass);
}

int32_t FXObject::handleMessage(FXObject* sender, FXSelector sel, void* data) {
    // The class's record is reached through its cell; the record itself is
    // only changed while its table is built.
    FXMetaClass* meta = const_cast<FXMetaClass*>(getMetaClass());
    // A null record, as before registration or after the cell was emptied at exit, falls through
    // to onDefault.
    if (FXHandler handler = meta ? meta->lookup(sel) : nullptr)
        return handler(this, sender, sel, data);
    return onDefault(sender, sel, data);
}

namespace {
// Never freed: objects may be destroyed from static destructors at exit.
std::set<const FXObject*>& LiveTargets() {
    static auto* set = new std::set<const FXObject*>;
    return *set;
}
}  // namespace

FXObject::~FXObject() {
    std::set<const FXObject*>& live = LiveTargets();
    if (!live.empty()) live.erase(this);
}

void FXObject::markLiveTarget(const FXObject* object) {
    if (object) LiveTargets().insert(object);
}

// Compares the address without reading the object, so a pointer to a deleted one may be passed.
bool FXObject::isLiveTarget(const FXObject* object) {
    return LiveTargets().count(object) != 0;
}
