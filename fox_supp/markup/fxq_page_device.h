// Where a document is printed: a device that takes pages one after the
// other. It tells the printable part of its pages (in its own pixels) and
// hands out a paint device for the page being made; ending a page puts it
// out (to paper, to a spool). The program's printer is a slot that the
// platform fills; while it is empty, printing does nothing.
#pragma once

#include <cstdint>

#include "toolkit/fx_region.h"

class FXPaintDevice;

class FXQPageDevice {
public:
    virtual ~FXQPageDevice() = default;
    // The part of every page that takes print; empty: nothing prints.
    virtual FXRectangle printableArea() const = 0;
    // Starts the next page; null when no page can be made (the print
    // stops there).
    virtual FXPaintDevice* beginPage() = 0;
    // Puts the page begun last out; false when that failed.
    virtual bool endPage() = 0;

    // The program's printer (not owned), or none.
    static void setPrinter(FXQPageDevice* printer);
    static FXQPageDevice* printer();
};
