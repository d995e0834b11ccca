#include "fox_supp/fxq_selector_pictures.h"

#include <cstdint>

#include "fox_supp/fxq_picture_canvas.h"

namespace {

using FXQPicture::Rgb;

constexpr int32_t kSize = 48;
// The ground: fully transparent.
constexpr Rgb kClear{0x00, 0x00, 0x00};

class Canvas : public FXQPicture::Canvas {
public:
    Canvas() : FXQPicture::Canvas(kSize) {}
};

constexpr Rgb kFolder{0xF0, 0xC8, 0x50}, kFolderDark{0xA0, 0x78, 0x18},
    kFolderBack{0xD8, 0xA8, 0x38};
constexpr Rgb kPage{0xFF, 0xFF, 0xFF}, kPageRim{0x60, 0x60, 0x60}, kLine{0xA0, 0xA0, 0xB8};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};

void Folder(Canvas& c) {
    c.box(3, 8, 19, 14, kFolderBack, kFolderDark);  // the tab
    c.box(3, 12, 40, 38, kFolderBack, kFolderDark);
    c.box(6, 16, 43, 38, kFolder, kFolderDark);  // the front
}

void Page(Canvas& c) {
    c.box(8, 3, 34, 42, kPage, kPageRim);
    // The folded corner.
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j <= i; ++j)
            c.set(34 - 7 + i, 3 + j, i == j ? kPageRim : kClear, i == j ? 0xFF : 0);
    for (int32_t y = 12; y <= 36; y += 4)
        for (int32_t x = 12; x <= 29; ++x) c.set(x, y, kLine);
}

}  // namespace

namespace FXQSelectorPictures {

FXIcon* createFolder(FXApp* app) {
    Canvas c;
    Folder(c);
    constexpr Rgb kGreen{0x30, 0xA0, 0x30}, kGreenDark{0x18, 0x60, 0x18};
    c.disc(36, 36, 10, kGreen, kGreenDark);
    for (int32_t d = -6; d <= 6; ++d)
        for (int32_t w = -1; w <= 1; ++w) {
            c.set(36 + d, 36 + w, kWhite);
            c.set(36 + w, 36 + d, kWhite);
        }
    return c.icon(app);
}

FXIcon* deleteItem(FXApp* app, bool file) {
    Canvas c;
    if (file)
        Page(c);
    else
        Folder(c);
    constexpr Rgb kRed{0xD0, 0x28, 0x20}, kRedDark{0x80, 0x10, 0x10};
    c.disc(36, 36, 10, kRed, kRedDark);
    for (int32_t d = -5; d <= 5; ++d)
        for (int32_t w = -1; w <= 1; ++w) {
            c.set(36 + d + w, 36 + d, kWhite);
            c.set(36 + d + w, 36 - d, kWhite);
        }
    return c.icon(app);
}

}  // namespace FXQSelectorPictures
