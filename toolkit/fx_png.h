// PNG pictures through Debian's libpng: decoding bounded by the data's size
// into four bytes per pixel (red, green, blue, alpha), and encoding such a
// buffer as an 8-bit RGBA picture. Pictures come from resource archives and
// files: every size is checked before memory is taken, and damaged data
// fails with a message instead of a partly filled picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FXPngPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;  // width x height x 4 bytes
};

// The largest picture side taken from a header; a larger one fails the load.
constexpr uint32_t kFXPngMaxSide = 8192;

// False with the reason in error; the picture is then left empty.
bool FXPngDecode(const uint8_t* data, size_t size, FXPngPicture& out, std::string& error);
// rgba holds width x height x 4 bytes.
bool FXPngEncode(const uint8_t* rgba, int32_t width, int32_t height, std::vector<uint8_t>& out,
                 std::string& error);
