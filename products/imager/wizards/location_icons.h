// The pictures of the archive location tree, compiled into the program: a
// hard disk with a shield (the hidden places), the network, and a network-
// attached disk. Each is a PNG strip of three square frames stacked
// vertically (the third greyed) in the sizes 0 (16×48), 1 (32×96) and
// 2 (48×144).
#pragma once

#include <cstddef>
#include <cstdint>

class FXApp;
class FXIcon;

// The archive file's picture has the size 0 only.
enum class LocationPicture : uint32_t { Place = 0, Network = 1, Ndas = 2, Archive = 3 };

// The PNG bytes of a picture in a size; null for a size it lacks.
const uint8_t* LocationPictureData(LocationPicture picture, uint32_t size, size_t& bytes);

// The icons of one picture in the three sizes, made on first request and
// made ready for drawing once the display is open; owned here.
class LocationIcons {
public:
    LocationIcons(FXApp* app, LocationPicture picture) : app_(app), picture_(picture) {}
    LocationIcons(const LocationIcons&) = delete;
    LocationIcons& operator=(const LocationIcons&) = delete;
    ~LocationIcons();
    // Null for a size the picture lacks, or without an application.
    FXIcon* get(uint32_t size);
    // The first frame of the strip alone, for a label that draws an icon
    // whole.
    FXIcon* frame(uint32_t size);

private:
    FXApp* app_;
    LocationPicture picture_;
    FXIcon* icons_[3] = {};
    FXIcon* frames_[3] = {};
};
