/*
 * Reaches the VGA controller through x86 port instructions and volatile memory accesses, and keeps
 * one atomic pointer that selects the back end. While that pointer is null, current() falls back
 * to the kernel object, built on first use.
 */
#include "graphics/vga.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#endif

namespace {

class KernelVga final : public GrVga {
public:
    bool requestPorts() override {
#if defined(__i386__) || defined(__x86_64__)
        // A 16-bit write at 0x3CE also reaches 0x3CF, hence two ports.
        return ioperm(0x3CE, 2, 1) == 0;
#else
        return false;
#endif
    }
    void writeRegister(uint16_t word) override {
#if defined(__i386__) || defined(__x86_64__)
        outw(word, 0x3CE);
#else
        (void)word;
#endif
    }
    uint8_t read(const uint8_t* address) override {
        // The read itself loads the latches, so volatile keeps it even when the result is unused.
        return *static_cast<const volatile uint8_t*>(address);
    }
    void write(uint8_t* address, uint8_t value) override {
        *static_cast<volatile uint8_t*>(address) = value;
    }
    void fill(uint8_t* address, uint8_t value, size_t n) override {
        volatile uint8_t* p = address;
        for (size_t i = 0; i < n; ++i) p[i] = value;
    }
};

KernelVga& Kernel() {
    static KernelVga vga;
    return vga;
}

std::atomic<GrVga*> installed{nullptr};

}  // namespace

GrVga& GrVga::current() {
    GrVga* v = installed.load();
    return v ? *v : Kernel();
}

void GrVga::install(GrVga* vga) {
    installed.store(vga);
}
