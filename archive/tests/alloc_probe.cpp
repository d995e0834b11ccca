#include "archive/tests/alloc_probe.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool g_watching = false;
thread_local size_t g_largest = 0;

void* Allocate(size_t size) {
    if (g_watching && size > g_largest) g_largest = size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

// The replaced global forms cover every plain and array allocation of the
// test binary; they hand the request on to malloc, so the sanitizers still
// see each block.
void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (g_watching && size > g_largest) g_largest = size;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    if (g_watching && size > g_largest) g_largest = size;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace ArchiveTest {

AllocationProbe::AllocationProbe() {
    g_largest = 0;
    g_watching = true;
}

AllocationProbe::~AllocationProbe() {
    g_watching = false;
}

size_t AllocationProbe::Largest() const {
    return g_largest;
}

}  // namespace ArchiveTest
