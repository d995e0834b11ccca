// Objects for the collector tests: each holds any number of strong and weak
// member references and reports its death in a table.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "processor/gc/collector.h"
#include "processor/gc/member_ref.h"
#include "processor/interface_ids.h"
#include "processor/object.h"

namespace gc_test {

using namespace Processor;

struct Thing : virtual Interface {
    PROCESSOR_INTERFACE(Thing, IID::BrowserItem)
    virtual int Id() const = 0;
};

constexpr int kMaxThings = 64;
inline std::atomic<bool> g_alive[kMaxThings];
inline std::atomic<int> g_live_count{0};

struct ThingImpl : Thing {
    PROCESSOR_IMPLEMENTS(Thing)

    explicit ThingImpl(int id) : id_(id) {
        if (id_ >= 0 && id_ < kMaxThings) g_alive[id_] = true;
        ++g_live_count;
    }
    ~ThingImpl() override {
        strong.clear();
        weak.clear();
        if (id_ >= 0 && id_ < kMaxThings) g_alive[id_] = false;
        --g_live_count;
    }
    int Id() const override { return id_; }

    MemberRefPtr<Thing>& AddStrong(Thing* target) {
        strong.emplace_back(new MemberRefPtr<Thing>(this, target));
        return *strong.back();
    }
    MemberRefPtr<Thing, 7>& AddWeak(Thing* target) {
        weak.emplace_back(new MemberRefPtr<Thing, 7>(this, target));
        return *weak.back();
    }

    std::vector<std::unique_ptr<MemberRefPtr<Thing>>> strong;
    std::vector<std::unique_ptr<MemberRefPtr<Thing, 7>>> weak;

private:
    int id_;
};

inline AutoRef<Thing> NewThing(int id) {
    return AutoRef<Thing>(new ThingImpl(id));
}
inline ThingImpl* Impl(const AutoRef<Thing>& t) {
    return static_cast<ThingImpl*>(t.Get());
}

// Two sweeps: the second begins after the first has ended, so all of it
// sees every change made before this call.
inline void CollectAll() {
    GC::Collect();
    GC::Collect();
}

}  // namespace gc_test
