// The screen's pixel format as the image code needs it: depth, bytes per
// pixel and the factory of image contexts in the screen's own format. The
// display fills it when it opens the screen; until then (and in tests) it is
// set through GrScreenFormat::set.
#pragma once

#include <cstdint>

class GrContextI;
class GrImage;

// Makes an image context (a GrContextI) for an image; the caller deletes it.
using GrImageContextFactory = GrContextI* (*)(GrImage*);

struct GrScreenFormat {
    int32_t depth = 0;          // 4, 8, 15, 16 or 24; 0 while no screen is known
    int32_t bytesPerPixel = 0;  // 1, 2, 3 or 4
    GrImageContextFactory imageContextFactory = nullptr;

    static GrScreenFormat& current();
    // Sets depth and bytes per pixel and the matching image-context factory
    // (the rows of the screen set-up's mode table); false for a combination
    // that no screen mode has, leaving the record unchanged.
    static bool set(int32_t depth, int32_t bytesPerPixel);
    // The image-context factory for a screen format, or null.
    static GrImageContextFactory factoryFor(int32_t depth, int32_t bytesPerPixel);
};
