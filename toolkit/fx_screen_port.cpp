#include "toolkit/fx_screen_port.h"

#include <atomic>
#include <cstdio>

#include "graphics/event_queue.h"
#include "graphics/screen.h"
#include "graphics/window.h"

namespace {
FXScreenPort gDefault;
// Read by the signal watcher thread too.
std::atomic<FXScreenPort*> gCurrent{nullptr};
}  // namespace

FXScreenPort& FXScreenPort::current() {
    FXScreenPort* port = gCurrent.load();
    return port ? *port : gDefault;
}

void FXScreenPort::install(FXScreenPort* port) {
    gCurrent.store(port);
}

bool FXScreenPort::open(uint32_t& width, uint32_t& height, uint32_t& depth, uint32_t extra) {
    int32_t w = int32_t(width), h = int32_t(height), d = int32_t(depth);
    if (!GrScreen::open(w, h, d, int32_t(extra))) {
        // A failed attempt keeps the device for the next; the last one closes it.
        GrScreen::closeDevice();
        return false;
    }
    width = uint32_t(w);
    height = uint32_t(h);
    depth = uint32_t(d);
    return true;
}

void FXScreenPort::close() {
    GrWindow::setEventHook(nullptr);
    GrScreen::close();
    GrScreen::closeDevice();
}

bool FXScreenPort::isOpen() const {
    return GrScreen::isOpen;
}

bool FXScreenPort::setMode(uint32_t& width, uint32_t& height, uint32_t& depth) {
    // The framebuffer keeps the console's mode: setting a mode takes the
    // console's current one again.
    int32_t w = int32_t(width), h = int32_t(height), d = int32_t(depth);
    if (!GrScreen::isOpen || !GrScreen::setupFramebuffer(w, h, d)) return false;
    width = uint32_t(w);
    height = uint32_t(h);
    depth = uint32_t(d);
    return true;
}

void FXScreenPort::setEventCallback(EventCallback callback) {
    GrWindow::setEventHook(callback);
}

bool FXScreenPort::wait(GrEvent& event, const timeval* timeout) {
    return GrEventQueue::wait(event, timeout);
}

bool FXScreenPort::pending() {
    return GrEventQueue::pending();
}

void FXScreenPort::wakeUp() {
    GrEventQueue::wakeUp();
}

void FXScreenPort::bell() {
    std::fputc(7, stdout);
    std::fflush(stdout);
}
