/*
 * Ends object lifetimes together with the collector, and keeps the process-wide list of
 * meta-classes. A meta-class is built on first use, linked into the list and published in its slot
 * under the global mutex, until DeleteAll empties the list.
 */
#include "processor/object.h"

#include <new>

#include "processor/mutex.h"

namespace Processor {

void ThrowNullReference() {
    throw Processor::Error(Common::Location(0xa05c4c82, 0x7fd2d8f3), kErrNullReference,
                           "Attempt to use null reference.");
}

RefObject::~RefObject() {
    if (GC::Node* n = CollectorNode()) GC::CheckDestroy(n, 1);
}

// Release returns this result as the new count, hence 0. An object with a collector node is
// deleted only if CheckDestroy agrees.
int32_t RefObject::Destroy() {
    GC::Node* n = CollectorNode();
    if (!n || GC::CheckDestroy(n, 0)) delete this;
    return 0;
}

void* RefObject::operator new(std::size_t size) {
    return ::operator new(size);
}

void RefObject::operator delete(void* block) noexcept {
    if (block) GC::FreeObject(block);
}

namespace {
// Read only under the global mutex, and walked once at exit.
MetaClass* g_meta_classes = nullptr;
size_t g_meta_count = 0;

constinit AutoRef<Interface> g_empty;
}  // namespace

// CreateMetaClassOnce calls this with the global mutex already held, so that mutex must let its
// owner lock it again.
void MetaClass::Register(MetaClass* m) noexcept {
    ScopedLock lock(GlobalMutex::Get());
    m->next_ = g_meta_classes;
    g_meta_classes = m;
    ++g_meta_count;
}

MetaClass* MetaClass::First() noexcept {
    ScopedLock lock(GlobalMutex::Get());
    return g_meta_classes;
}

size_t MetaClass::Count() noexcept {
    ScopedLock lock(GlobalMutex::Get());
    return g_meta_count;
}

void MetaClass::DeleteAll() noexcept {
    MetaClass* m;
    {
        ScopedLock lock(GlobalMutex::Get());
        m = g_meta_classes;
        g_meta_classes = nullptr;
        g_meta_count = 0;
    }
    while (m) {
        MetaClass* next = m->next_;
        if (m->slot_) m->slot_->store(nullptr, std::memory_order_release);
        delete m;
        m = next;
    }
}

namespace detail {
MetaClass* CreateMetaClassOnce(std::atomic<MetaClass*>& slot, MetaClass* (*make)()) {
    ScopedLock lock(GlobalMutex::Get());
    // Checked again under the lock, since another thread may have built it after the caller's
    // unlocked read found null.
    MetaClass* m = slot.load(std::memory_order_acquire);
    if (!m) {
        m = make();
        m->SetSlot(&slot);
        MetaClass::Register(m);
        slot.store(m, std::memory_order_release);
    }
    return m;
}
}  // namespace detail

const AutoRef<Interface>& EmptyRef() noexcept {
    return g_empty;
}

// The default offers nothing, not even identifier 0; PROCESSOR_IMPLEMENTS overrides it with the
// real search.
AutoRef<Interface> Interface::QueryInterfaceExact(uint32_t, const MetaClass*) {
    return EmptyRef();
}

MetaClass* Interface::GetMetaClass() {
    return InterfaceMetaClass<Interface>::Instance();
}

}  // namespace Processor
