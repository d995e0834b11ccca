/*
 * Carries out the GrConsole calls on the Linux console by turning them into system calls on the
 * caller's descriptor. The kernel back end keeps no state, so descriptors and saved modes belong
 * to the caller. current() picks the back end at each call: the pointer given to install() if
 * there is one, otherwise the single kernel object.
 */
#include "graphics/console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace {

class KernelConsole final : public GrConsole {
public:
    int32_t open(const std::string& path) override {
        // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of a process
        // that has none.
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    void close(int32_t fd) override {
        if (fd >= 0) ::close(fd);
    }
    bool getKeyboardMode(int32_t fd, int32_t& mode) override {
        // The kernel writes a plain int here; mode is assigned after success, so a failed call
        // leaves the caller's value alone.
        int m = 0;
        if (ioctl(fd, KDGKBMODE, &m) != 0) return false;
        mode = m;
        return true;
    }
    bool setKeyboardMode(int32_t fd, int32_t mode) override {
        return ioctl(fd, KDSKBMODE, static_cast<unsigned long>(mode)) == 0;
    }
    bool getAttributes(int32_t fd, termios& t) override { return tcgetattr(fd, &t) == 0; }
    bool setAttributes(int32_t fd, const termios& t) override {
        return tcsetattr(fd, TCSANOW, &t) == 0;
    }
    bool getConsoleMode(int32_t fd, int32_t& mode) override {
        int m = 0;
        if (ioctl(fd, KDGETMODE, &m) != 0) return false;
        mode = m;
        return true;
    }
    bool setConsoleMode(int32_t fd, int32_t mode) override {
        return ioctl(fd, KDSETMODE, static_cast<unsigned long>(mode)) == 0;
    }
    bool getVtMode(int32_t fd, GrVtMode& m) override {
        vt_mode v{};
        if (ioctl(fd, VT_GETMODE, &v) != 0) return false;
        m.mode = int8_t(v.mode);
        m.waitv = int8_t(v.waitv);
        m.relsig = v.relsig;
        m.acqsig = v.acqsig;
        m.frsig = v.frsig;
        return true;
    }
    bool setVtMode(int32_t fd, const GrVtMode& m) override {
        vt_mode v{};
        v.mode = char(m.mode);
        v.waitv = char(m.waitv);
        v.relsig = m.relsig;
        v.acqsig = m.acqsig;
        v.frsig = m.frsig;
        return ioctl(fd, VT_SETMODE, &v) == 0;
    }
    bool activate(int32_t fd, int32_t terminal) override {
        // VT_ACTIVATE asks for the switch and returns without waiting for it to finish.
        return ioctl(fd, VT_ACTIVATE, static_cast<unsigned long>(terminal)) == 0;
    }
    bool releaseDisplay(int32_t fd, int32_t how) override {
        return ioctl(fd, VT_RELDISP, static_cast<unsigned long>(how)) == 0;
    }
    bool getLeds(int32_t fd, uint8_t& leds) override {
        // KDGKBLED stores a single char, so the buffer is one too.
        char l = 0;
        if (ioctl(fd, KDGKBLED, &l) != 0) return false;
        leds = uint8_t(l);
        return true;
    }
    bool setLeds(int32_t fd, uint8_t leds) override {
        return ioctl(fd, KDSKBLED, static_cast<unsigned long>(leds)) == 0;
    }
};

KernelConsole& Kernel() {
    static KernelConsole console;
    return console;
}

// Not owned: whoever installs a back end keeps it alive until another pointer replaces it.
std::atomic<GrConsole*> installed{nullptr};

}  // namespace

GrConsole& GrConsole::current() {
    GrConsole* c = installed.load();
    return c ? *c : Kernel();
}

void GrConsole::install(GrConsole* console) {
    installed.store(console);
}
