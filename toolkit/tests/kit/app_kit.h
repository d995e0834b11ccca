// The toolkit's test kit for programs of the application layer: an
// application on the file-backed stand-in screen in a chosen mode, with a
// home folder of its own (the settings files), the generated font
// resources, input events posted into the graphics layer's queue, a pump
// that runs passes until there is no more work, a driven clock for timer
// scripts and a target that records the messages it gets.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/event_queue.h"
#include "graphics/screen.h"
#include "graphics/standin/fb_standin.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_screen_port.h"

namespace AppKit {

// A mode of the stand-in framebuffer.
GrFbStandin::Mode ModeOf(uint32_t width, uint32_t height, uint32_t bitsPerPixel);

// The folder, framebuffer file, home and fonts of one test. Makes the
// stand-in screen the framebuffer device, with no console keyboard and no
// mouse (input comes through InputFeed); undoes everything at the end.
class Stage {
public:
    explicit Stage(const GrFbStandin::Mode& mode = ModeOf(800, 600, 16));
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    const TestSupport::TempDir& dir() const { return dir_; }
    std::string home() const { return dir_.File("home"); }
    // The user's settings file of the application and vendor names.
    std::string settingsFile(const std::string& vendor, const std::string& app) const;
    GrFbStandin& standin() { return *standin_; }

private:
    TestSupport::TempDir dir_;
    std::unique_ptr<GrFbStandin> standin_;
    std::string oldHome_;
    bool hadHome_ = false;
    GrInputHooks oldInput_;
    GrConsoleHooks oldConsole_;
};

// Runs the application's init with the arguments (the program name first).
void Init(FXApp& app, std::vector<std::string> args);

// Non-blocking passes until the application reports no work; answers the
// number of passes. Stops once `limit` passes and two seconds are both
// spent (a loop that never idles is a failure of the test).
int32_t Pump(FXApp& app, int32_t limit = 1000);

// A clock the test moves; installed for the life of the object.
class DrivenClock {
public:
    DrivenClock();
    ~DrivenClock();
    void advance(int64_t milliseconds);
    static int64_t now();
};

// Mouse events into the graphics layer's queue (what the mouse thread
// would deliver); installed for the life of the object.
class InputFeed {
public:
    InputFeed();
    ~InputFeed();
    void post(const GrEvent& event);
    size_t waiting() const;

private:
    GrInputHooks old_;
};

// A message a Recorder got.
struct Received {
    uint32_t type;
    uint32_t id;
    void* data;
};

// A target that records every message and may act on it.
class Recorder : public FXObject {
public:
    using Action = std::function<int32_t(Recorder&, uint32_t type, uint32_t id, void* data)>;
    explicit Recorder(std::vector<std::string>* log = nullptr, std::string name = "")
        : log_(log), name_(std::move(name)) {}
    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override;

    Action action;
    std::vector<Received> received;
    // Answer when there is no action.
    int32_t answer = 0;

private:
    std::vector<std::string>* log_;
    std::string name_;
};

// A small tree of plain targets standing for windows, filled into the
// desktop slot's window operations for the life of the object, so that the
// loop's walks and modal records can be driven before the window classes
// exist. The first window made is the root the application gets.
class KitWindow : public Recorder {
public:
    using Recorder::Recorder;
    FXWindow* handle() { return reinterpret_cast<FXWindow*>(this); }
    static KitWindow* of(FXWindow* w) { return reinterpret_cast<KitWindow*>(w); }
    void add(KitWindow* child);
    void unlink();

    bool shown = true;
    KitWindow* parent = nullptr;
    KitWindow* owner = nullptr;
    std::vector<KitWindow*> children;
};

class KitWindows {
public:
    // Makes the root window for the next application constructed.
    explicit KitWindows(std::vector<std::string>* log = nullptr);
    ~KitWindows();
    KitWindow* root() { return root_.get(); }
    // A new window under the parent (the root when null), owned here.
    KitWindow* make(const std::string& name, KitWindow* parent = nullptr);

private:
    std::unique_ptr<KitWindow> root_;
    std::vector<std::unique_ptr<KitWindow>> made_;
    std::vector<std::string>* log_;
};

// A port in front of the graphics layer that refuses the listed depths.
class RefusingPort : public FXScreenPort {
public:
    explicit RefusingPort(std::vector<uint32_t> refused, bool acceptWithoutScreen = false)
        : refused_(std::move(refused)), acceptWithoutScreen_(acceptWithoutScreen) {}
    bool open(uint32_t& width, uint32_t& height, uint32_t& depth, uint32_t extra) override;
    void close() override;
    bool setMode(uint32_t& width, uint32_t& height, uint32_t& depth) override;
    void bell() override { bells += 1; }

    struct Request {
        uint32_t width, height, depth;
    };
    std::vector<Request> requests;
    std::vector<Request> modeRequests;
    int32_t bells = 0;

private:
    std::vector<uint32_t> refused_;
    bool acceptWithoutScreen_;
    bool fakeOpen_ = false;
};

}  // namespace AppKit
