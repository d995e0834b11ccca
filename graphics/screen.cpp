#include "graphics/screen.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "graphics/cursor.h"
#include "graphics/event_queue.h"
#include "graphics/fb_device.h"
#include "graphics/font_registry.h"
#include "graphics/region.h"
#include "graphics/screen_context.h"
#include "graphics/screen_lock.h"
#include "graphics/vga.h"
#include "graphics/window.h"
#include "processor/platform.h"

GrConsoleHooks& GrConsoleHooks::get() {
    static GrConsoleHooks hooks;
    return hooks;
}

namespace {

void SystemError(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, strerror(errno));
}

void Say(const char* text) {
    std::fputs(text, stderr);
}

// The 8-bit palette: black, the 6x6x6 cube at 20..235 that GrColors8 maps to
// (red fastest), and 255 a dark grey.
void LoadPalette(int32_t fd) {
    auto red = std::make_unique<uint16_t[]>(256);
    auto green = std::make_unique<uint16_t[]>(256);
    auto blue = std::make_unique<uint16_t[]>(256);
    for (int32_t i = 0; i < 256; ++i) red[i] = green[i] = blue[i] = 0;
    for (int32_t b = 0; b < 6; ++b)
        for (int32_t g = 0; g < 6; ++g)
            for (int32_t r = 0; r < 6; ++r) {
                const int32_t i = 20 + 36 * b + 6 * g + r;
                red[i] = uint16_t(r * 0x3300);
                green[i] = uint16_t(g * 0x3300);
                blue[i] = uint16_t(b * 0x3300);
            }
    red[255] = green[255] = blue[255] = 0x003F;
    GrFbColourMap map;
    map.start = 0;
    map.length = 256;
    map.red = red.get();
    map.green = green.get();
    map.blue = blue.get();
    map.transp = nullptr;
    GrFbDevice::current().putColourMap(fd, map);  // not checked: the picture only looks wrong
}

void ClearScreen() {
    if (!GrScreen::screenContext) return;
    GrScreen::screenContext->setForeground(0);
    GrScreen::screenContext->fillRegion(GrRegion(GrRect{0, 0, GrScreen::width, GrScreen::height}));
}

// --- the crash handler: async-signal-safe calls only ---

int probePipe[2] = {-1, -1};

struct Text {
    char buf[4096];
    size_t n = 0;
    void put(const char* s) {
        while (*s && n < sizeof buf) buf[n++] = *s++;
    }
    void hex(uint64_t v, int digits) {
        char tmp[16];
        for (int i = digits - 1; i >= 0; --i) {
            tmp[i] = "0123456789ABCDEF"[v & 15];
            v >>= 4;
        }
        for (int i = 0; i < digits && n < sizeof buf; ++i) buf[n++] = tmp[i];
    }
    void reg(const char* name, uint64_t v, int digits, const char* after) {
        put(name);
        put("=0x");
        hex(v, digits);
        put(after);
    }
    void flush() {
        size_t done = 0;
        while (done < n) {
            const ssize_t w = write(2, buf + done, n - done);
            if (w <= 0) break;
            done += size_t(w);
        }
        n = 0;
    }
};

// Reads memory that may not be mapped: the kernel answers EFAULT to a write
// from a bad address instead of raising another fault.
bool SafeRead(uintptr_t addr, void* out, size_t n) {
    if (probePipe[1] < 0) return false;
    if (write(probePipe[1], reinterpret_cast<const void*>(addr), n) != ssize_t(n)) return false;
    return read(probePipe[0], out, n) == ssize_t(n);
}

#if defined(__x86_64__)
constexpr int kWord = 16;
constexpr uintptr_t kUserTop = uintptr_t(0x800000000000ull);
#else
// A 32-bit program on a 64-bit kernel has the whole 4 GiB, its stack near
// the top; the reads through the pipe keep any address safe to try.
constexpr int kWord = 8;
constexpr uintptr_t kUserTop = uintptr_t(0xFFFFF000u);
#endif

void CrashHandler(int, siginfo_t* info, void* context) {
    // The console first, with the descriptors kept for it, so that whatever
    // follows is readable.
    if (GrConsoleHooks::get().restoreConsoleInSignal)
        GrConsoleHooks::get().restoreConsoleInSignal();
    Text t;
    t.put("\033[H\033[2J");
    t.reg("Segmentation fault, addr", uint64_t(uintptr_t(info ? info->si_addr : nullptr)), kWord,
          "\n");
    uintptr_t ip = 0, sp = 0, fp = 0;
#if defined(__x86_64__)
    const greg_t* g = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    ip = uintptr_t(g[REG_RIP]);
    sp = uintptr_t(g[REG_RSP]);
    fp = uintptr_t(g[REG_RBP]);
    t.reg("RIP", uint64_t(g[REG_RIP]), 16, "\n");
    t.reg("RAX", uint64_t(g[REG_RAX]), 16, " ");
    t.reg("RBX", uint64_t(g[REG_RBX]), 16, " ");
    t.reg("RCX", uint64_t(g[REG_RCX]), 16, " ");
    t.reg("RDX", uint64_t(g[REG_RDX]), 16, "\n");
    t.reg("RDI", uint64_t(g[REG_RDI]), 16, " ");
    t.reg("RSI", uint64_t(g[REG_RSI]), 16, " ");
    t.reg("RBP", uint64_t(g[REG_RBP]), 16, " ");
    t.reg("RSP", uint64_t(g[REG_RSP]), 16, "\n");
    t.reg("R8", uint64_t(g[REG_R8]), 16, " ");
    t.reg("R9", uint64_t(g[REG_R9]), 16, " ");
    t.reg("R10", uint64_t(g[REG_R10]), 16, " ");
    t.reg("R11", uint64_t(g[REG_R11]), 16, "\n");
    t.reg("R12", uint64_t(g[REG_R12]), 16, " ");
    t.reg("R13", uint64_t(g[REG_R13]), 16, " ");
    t.reg("R14", uint64_t(g[REG_R14]), 16, " ");
    t.reg("R15", uint64_t(g[REG_R15]), 16, "\n");
    const uint64_t segs = uint64_t(g[REG_CSGSFS]);
    t.reg("CS", segs & 0xFFFF, 4, " ");
    t.reg("GS", (segs >> 16) & 0xFFFF, 4, " ");
    t.reg("FS", (segs >> 32) & 0xFFFF, 4, "\n");
    t.reg("EFLAGS", uint64_t(g[REG_EFL]), 8, "\n");
#elif defined(__i386__)
    const greg_t* g = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    ip = uintptr_t(g[REG_EIP]);
    sp = uintptr_t(g[REG_ESP]);
    fp = uintptr_t(g[REG_EBP]);
    t.reg("EIP", uint32_t(g[REG_EIP]), 8, "\n");
    t.reg("EAX", uint32_t(g[REG_EAX]), 8, " ");
    t.reg("EBX", uint32_t(g[REG_EBX]), 8, " ");
    t.reg("ECX", uint32_t(g[REG_ECX]), 8, " ");
    t.reg("EDX", uint32_t(g[REG_EDX]), 8, "\n");
    t.reg("EDI", uint32_t(g[REG_EDI]), 8, " ");
    t.reg("ESI", uint32_t(g[REG_ESI]), 8, " ");
    t.reg("EBP", uint32_t(g[REG_EBP]), 8, " ");
    t.reg("ESP", uint32_t(g[REG_ESP]), 8, "\n");
    t.reg("CS", uint32_t(g[REG_CS]) & 0xFFFF, 4, " ");
    t.reg("SS", uint32_t(g[REG_SS]) & 0xFFFF, 4, "\n");
    t.reg("EFLAGS", uint32_t(g[REG_EFL]), 8, "\n");
#else
    (void)context;
#endif
    t.put("Code:");
    for (int i = 0; i < 20; ++i) {
        uint8_t b;
        if (!SafeRead(ip + uintptr_t(i), &b, 1)) break;
        t.put(" ");
        t.hex(b, 2);
    }
    t.put("\nBacktrace:");
    const uintptr_t start = fp;
    for (int i = 0; i < 32 && fp >= start && fp < kUserTop && fp != 0; ++i) {
        uintptr_t frame[2];
        if (!SafeRead(fp, frame, sizeof frame)) break;
        if (i % 5 == 0) t.put("\n");
        t.put(" [ 0x");
        t.hex(frame[1], kWord);
        t.put(" ]");
        if (frame[0] <= fp) break;
        fp = frame[0];
    }
    t.put("\nStack:");
    for (int i = 0; i < 32; ++i) {
        const uintptr_t at = sp + uintptr_t(i) * sizeof(uintptr_t);
        uintptr_t word;
        if (at >= kUserTop || !SafeRead(at, &word, sizeof word)) break;
        if (i % 8 == 0) t.put("\n");
        t.put(" ");
        t.hex(word, kWord);
    }
    t.put("\n");
    t.flush();
    abort();
}

void NoOp(int) {}

void InstallSignals() {
    if (probePipe[0] < 0 && pipe2(probePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        probePipe[0] = probePipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = NoOp;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    struct sigaction crash {};
    crash.sa_sigaction = CrashHandler;
    sigemptyset(&crash.sa_mask);
    // A fault inside the handler ends the process instead of looping.
    crash.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigaction(SIGSEGV, &crash, nullptr);
}

void CloseKeyboard() {
    if (GrConsoleHooks::get().closeKeyboard) GrConsoleHooks::get().closeKeyboard();
}

}  // namespace

bool GrScreen::setupFramebuffer(int32_t& w, int32_t& h, int32_t& d) {
    GrScreenLock scope(GrRect{0, 0, width, height});
    GrFbDevice& dev = GrFbDevice::current();
    GrFbFixedInfo fix;
    if (!dev.readFixed(deviceFd, fix)) {
        SystemError("reading /dev/fb0");
        Say("DARARURA: Error reading fixed information\n");
        return false;
    }
    GrFbVariableInfo var;
    if (!dev.readVariable(deviceFd, var)) {
        SystemError("reading /dev/fb0 ");
        Say("DARARURA: Error reading variable information\n");
        return false;
    }
    const int32_t bpp = int32_t(var.bitsPerPixel);
    const int32_t colourDepth = int32_t(var.redLength + var.greenLength + var.blueLength);
    const int32_t newWidth = int32_t(var.xres), newHeight = int32_t(var.yres);
    GrScreenContextFactory factory = GrScreenContextFactoryFor(bpp, colourDepth);
    const bool planar = bpp == 4;
    const int32_t storedDepth = planar ? 4 : bpp == 8 ? 8 : colourDepth;
    const int32_t bytes = (planar || bpp == 8) ? 1 : bpp / 8;
    if (!factory) {
        std::fprintf(stderr, "DARARURA: unsupported video mode %dx%dx%d(%d).\n", int(newWidth),
                     int(newHeight), int(bpp), int(colourDepth));
        return false;
    }
    // The planar mode has one byte per eight pixels in each plane, whatever
    // line length the device gives; a width that is no multiple of 8 would
    // run each line into the next.
    const uint64_t line = planar ? uint64_t(newWidth > 0 ? newWidth / 8 : 0) : fix.lineLength;
    const uint64_t rowBytes = planar ? line : uint64_t(newWidth) * uint64_t(bytes);
    // The mapping must hold every visible line: a device answering less
    // would have the drawing run past the mapping.
    const uint64_t needed = newHeight > 0 ? line * uint64_t(newHeight - 1) + rowBytes : 0;
    if (newWidth <= 0 || newHeight <= 0 || line > 0x7FFFFFFFu || line < rowBytes ||
        (planar && newWidth % 8 != 0) || needed > fix.smemLength) {
        std::fprintf(stderr, "DARARURA: unsupported video mode %dx%dx%d(%d).\n", int(newWidth),
                     int(newHeight), int(bpp), int(colourDepth));
        return false;
    }
    // Every write of the planar mode goes through the controller's ports:
    // without them the first drawing would fault.
    if (planar && !GrVga::current().requestPorts()) {
        SystemError("ioperm 0x3CE");
        Say("DARARURA: no access to the VGA ports for the 16-colour mode.\n");
        return false;
    }
    uint8_t* memory = dev.map(deviceFd, fix.smemLength);
    if (!memory) {
        // Drawing into an unmapped frame buffer would crash at the first pixel.
        SystemError("mapping /dev/fb0");
        Say("DARARURA: filed to map frambuffer device to memory.\n");
        return false;
    }
    // The new mode is good: only now is the old one replaced, so a failed
    // second set-up leaves the screen as it was.
    if (isOpen) {
        delete screenContext;
        screenContext = nullptr;
        delete[] rowBuffer;
        rowBuffer = nullptr;
        dev.unmap(frameBuffer, mappedLength);
    }
    frameBuffer = memory;
    mappedLength = fix.smemLength;
    lineLength = int32_t(line);
    bytesPerPixel = bytes;
    width = newWidth;
    height = newHeight;
    depth = storedDepth;
    screenContextFactory = factory;
    imageContextFactory = GrScreenFormat::factoryFor(depth, bytesPerPixel);
    GrScreenFormat::set(depth, bytesPerPixel);
    if (bpp == 8) LoadPalette(deviceFd);
    screenContext = screenContextFactory(GrRegion(GrRect{0, 0, width, height}), 0, 0);
    if (planar) {
        GrVga& vga = GrVga::current();
        vga.writeRegister(GrVgaWord::EnableSetResetAll);
        vga.writeRegister(GrVgaWord::FunctionReplace);
        vga.writeRegister(GrVgaWord::WriteMode0);
    }
    if (bytesPerPixel < 3) rowBuffer = new uint8_t[size_t(width) * 12]();
    w = width;
    h = height;
    d = depth;
    GrWindow::syncRoot();
    GrCursor::resetPointer(width, height);
    return true;
}

bool GrScreen::open(int32_t& w, int32_t& h, int32_t& d, int32_t) {
    if (isOpen) return false;
    static const char* const kNames[] = {"/dev/fb0", "/dev/fb/0", "/devfs/fb/0"};
    for (const char* name : kNames) {
        if (deviceFd >= 0) break;
        deviceFd = GrFbDevice::current().open(Platform::Path(name));
    }
    if (deviceFd < 0) return false;
    GrEventQueue::initWake();
    const GrConsoleHooks& console = GrConsoleHooks::get();
    if (console.openKeyboard) console.openKeyboard();  // without a terminal: no keys
    if (!setupFramebuffer(w, h, d)) {
        // The keyboard switched the console to raw keys and graphics: give
        // it back, or the next attempt (and the program's exit) leaves a
        // console without text.
        CloseKeyboard();
        GrEventQueue::destroyWake();
        return false;
    }
    // The rules of "fonts.xml" belong to the open screen: a program that
    // closes and reopens it reads them again.
    GrFontRegistry::load();
    displayActive = true;
    const GrInputHooks& input = GrInputHooks::get();
    if (input.mouseOpen) input.mouseOpen();
    GrWindow::openRoot();
    InstallSignals();
    GrEventQueue::lockGui();
    isOpen = true;
    ClearScreen();
    return true;
}

void GrScreen::close() {
    if (!isOpen) return;
    // The cursor off first: the clearing scope would otherwise put it back.
    GrCursor::resumePointer(false);
    GrCursor::stopPointer();
    ClearScreen();
    const GrInputHooks& input = GrInputHooks::get();
    if (input.mouseClose) input.mouseClose();
    CloseKeyboard();
    GrWindow::closeRoot();
    {
        // The cursor's pictures live in this screen's memory.
        Processor::ScopedLock lock(GrScreenLock::mutex());
        GrCursorState::get().current = nullptr;
        GrCursorState::get().shown = false;
    }
    delete screenContext;
    screenContext = nullptr;
    delete[] rowBuffer;
    rowBuffer = nullptr;
    GrFontRegistry::unload();
    GrFbDevice& dev = GrFbDevice::current();
    dev.unmap(frameBuffer, mappedLength);
    frameBuffer = nullptr;
    mappedLength = 0;
    dev.close(deviceFd);
    deviceFd = -1;
    // The crash handler would otherwise draw on a closed screen's state.
    signal(SIGSEGV, SIG_DFL);
    GrEventQueue::unlockGui();
    GrEventQueue::destroyWake();
    displayActive = false;
    isOpen = false;
}

void GrScreen::closeDevice() {
    if (isOpen || deviceFd < 0) return;
    GrFbDevice::current().close(deviceFd);
    deviceFd = -1;
}
