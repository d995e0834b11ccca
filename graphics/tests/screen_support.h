// The screen tests' fixture: a file-backed framebuffer under a temporary
// platform root, opened through GrScreen, and the window events it reports.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/context.h"
#include "graphics/event_queue.h"
#include "graphics/fb_device.h"
#include "graphics/screen.h"
#include "graphics/standin/fb_standin.h"
#include "graphics/window.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace GrTest {

// A static inside an inline function is one object for the whole program, so the hook and the
// tests see the same list.
inline std::vector<GrEvent>& Events() {
    static std::vector<GrEvent> events;
    return events;
}
// Keeps a copy, so the list does not depend on how long the pointer stays valid.
inline void RecordEvent(GrEvent* e) {
    Events().push_back(*e);
}

class ScreenTest : public ::testing::Test {
protected:
    void TearDown() override {
        GrScreen::close();
        GrScreen::closeDevice();
        GrFbDevice::install(nullptr);
        Platform::SetRoot("");
        Events().clear();
    }

    // Makes the device file (filled with `fill`) and installs the stand-in.
    void MakeDevice(const GrFbStandin::Mode& mode, uint8_t fill = 0xA5) {
        Platform::SetRoot(dir_.Path());
        mkdir(dir_.File("dev").c_str(), 0755);
        standin_ = std::make_unique<GrFbStandin>(mode);
        ASSERT_TRUE(standin_->createFile(devicePath()));
        std::vector<uint8_t> bytes(standin_->mode().smemLength, fill);
        dir_.Write("dev/fb0", std::string(bytes.begin(), bytes.end()));
        GrFbDevice::install(standin_.get());
    }

    bool Open(const GrFbStandin::Mode& mode, uint8_t fill = 0xA5) {
        MakeDevice(mode, fill);
        int32_t w = 0, h = 0, d = 0;
        const bool ok = GrScreen::open(w, h, d, 0);
        if (ok) GrWindow::setEventHook(&RecordEvent);
        return ok;
    }

    std::string devicePath() const { return dir_.File("dev/fb0"); }
    std::string picturePath(const std::string& name) const {
        return ::testing::TempDir() + "/" + name + ".png";
    }

    static GrFbStandin::Mode ModeOf(uint32_t w, uint32_t h, uint32_t bpp, uint32_t r, uint32_t g,
                                    uint32_t b, uint32_t t = 0, uint32_t padding = 0) {
        GrFbStandin::Mode m;
        m.xres = w;
        m.yres = h;
        m.bitsPerPixel = bpp;
        m.redLength = r;
        m.greenLength = g;
        m.blueLength = b;
        m.transpLength = t;
        // Rounds bits up to whole bytes: 64 pixels at 16 bits with 12 bytes of padding give 64 * 2
        // + 12 = 140.
        m.lineLength = w * ((bpp + 7) / 8) + padding;
        return m;
    }

    // Drains the expose events, painting each exposed window's part with
    // the colour its owner field holds.
    static void RepaintAll() {
        GrEvent e;
        while (GrWindow::nextExpose(&e)) PaintExpose(e);
    }
    static void PaintExpose(const GrEvent& e) {
        GrContext* c = e.window->getContext();
        if (!c) return;
        // The owner pointer carries a colour number and is not dereferenced here.
        c->setForeground(GrColor(reinterpret_cast<uintptr_t>(e.window->owner)));
        c->fillRegion(GrRegion(e.rect));
        e.window->releaseContext(c);
    }

    TestSupport::TempDir dir_;
    std::unique_ptr<GrFbStandin> standin_;
};

}  // namespace GrTest
