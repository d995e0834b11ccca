// The program's operator new and delete: the C library's allocator, with
// the wipe of WipedFrees on delete. They replace the standard library's in
// every program that links this file, which a use of WipedFrees brings in.
// ICU allocates for itself (a text's characters past the few kept in the
// text object, a converter's buffers) through functions of its own; those
// are set to the same allocator while the program loads, before any ICU
// use.
#include "products/remora/wiped_frees.h"

#include <malloc.h>
#include <unicode/uclean.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Remora {

namespace {

thread_local unsigned scopes = 0;

void Wipe(void* block) noexcept {
    if (!block || scopes == 0) return;
    // The whole block as the allocator gave it, not only what was asked.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
    for (size_t n = malloc_usable_size(block); n > 0; --n) *p++ = 0;
}

// The frames the scope's calls left below the caller's hold copies too
// (texts kept in place on the stack): overwritten by one frame that spans
// them.
constexpr size_t kScrubbedStack = 64 * 1024;

[[gnu::noinline]] void ScrubStack() noexcept {
    unsigned char area[kScrubbedStack];
    volatile unsigned char* p = area;
    for (size_t i = 0; i < kScrubbedStack; ++i) p[i] = 0;
    // The writes are kept: the area counts as read.
    asm volatile("" : : "r"(area) : "memory");
}

void* Allocate(size_t size) {
    for (;;) {
        if (void* p = std::malloc(size ? size : 1)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// ICU's allocator: the C library's, as ICU's default is, so that a block
// ICU allocated before the functions were set is freed here alike.
void* U_CALLCONV IcuAllocate(const void*, size_t size) {
    return std::malloc(size ? size : 1);
}

void U_CALLCONV IcuFree(const void*, void* block) {
    Wipe(block);
    std::free(block);
}

// A block that moves leaves its old place wiped.
void* U_CALLCONV IcuReallocate(const void*, void* block, size_t size) {
    if (!block || scopes == 0) return std::realloc(block, size ? size : 1);
    const size_t held = malloc_usable_size(block);
    if (size && size <= held) return block;
    void* moved = std::malloc(size ? size : 1);
    if (!moved) return nullptr;
    std::memcpy(moved, block, held < size ? held : size);
    Wipe(block);
    std::free(block);
    return moved;
}

// Before every constructor of the program's own (priority 101 comes
// first), so before any of them can use ICU.
[[gnu::constructor(101)]] void RouteIcuAllocations() {
    UErrorCode status = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, &IcuAllocate, &IcuReallocate, &IcuFree, &status);
}

}  // namespace

WipedFrees::WipedFrees() noexcept {
    ++scopes;
}

WipedFrees::~WipedFrees() {
    --scopes;
    ScrubStack();
}

}  // namespace Remora

void* operator new(size_t size) {
    return Remora::Allocate(size);
}
void* operator new[](size_t size) {
    return Remora::Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Remora::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return Remora::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    Remora::Wipe(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    Remora::Wipe(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    Remora::Wipe(p);
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    Remora::Wipe(p);
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Remora::Wipe(p);
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Remora::Wipe(p);
    std::free(p);
}
