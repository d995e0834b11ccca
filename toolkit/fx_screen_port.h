// The toolkit's one way to the framebuffer screen and its event queue. The
// default port is the graphics layer (GrScreen, GrEventQueue, the window
// tree's event hook); a port of another kind can stand between them, for
// instance one that refuses modes the way a picky framebuffer does.
#pragma once

#include <sys/time.h>

#include <cstdint>

struct GrEvent;

class FXScreenPort {
public:
    using EventCallback = void (*)(GrEvent* event);

    virtual ~FXScreenPort() = default;
    // Opens the screen; the layer may adjust the three values. From a
    // successful open on, the calling thread holds the GUI lock.
    virtual bool open(uint32_t& width, uint32_t& height, uint32_t& depth, uint32_t extra);
    // Nothing when not open.
    virtual void close();
    virtual bool isOpen() const;
    virtual bool setMode(uint32_t& width, uint32_t& height, uint32_t& depth);
    virtual void setEventCallback(EventCallback callback);
    // True with an event; {0, 0} polls, null waits without limit. Releases
    // the GUI lock while it sleeps.
    virtual bool wait(GrEvent& event, const timeval* timeout);
    virtual bool pending();
    // Makes a wait return; any thread.
    virtual void wakeUp();
    virtual void bell();

    // The port in use (the graphics layer's unless one was installed).
    static FXScreenPort& current();
    // Null: the default port again.
    static void install(FXScreenPort* port);
};
