/*
 * Paints a command picture from a few shapes onto a 16 by 16 canvas and turns the canvas into an
 * icon. make picks the recipe by number and calls the shape helpers back to front, so that a mark
 * drawn later covers what lies under it. The helpers hold no state and work on the canvas they are
 * handed; x grows to the right and y downward, both from 0 to 15.
 */
#include "fox_supp/fxq_file_command_pictures.h"

#include "fox_supp/fxq_picture_canvas.h"

namespace {

using FXQPicture::Canvas;
using FXQPicture::Rgb;

constexpr Rgb kFolder{0xF0, 0xC8, 0x50}, kFolderDark{0xA0, 0x78, 0x18};
constexpr Rgb kPage{0xFF, 0xFF, 0xFF}, kPageRim{0x60, 0x60, 0x60}, kLine{0x90, 0x90, 0xB0};
constexpr Rgb kRed{0xD0, 0x28, 0x20}, kGreen{0x28, 0x98, 0x28}, kWhite{0xFF, 0xFF, 0xFF};
constexpr Rgb kWood{0xE0, 0xA0, 0x40}, kLead{0x40, 0x40, 0x40}, kBlue{0x30, 0x50, 0xC0};
constexpr Rgb kBoard{0xB8, 0x88, 0x48}, kBoardDark{0x70, 0x50, 0x20}, kClip{0xA8, 0xA8, 0xA8};

void Folder(Canvas& c) {
    c.box(1, 3, 6, 5, kFolder, kFolderDark);
    c.box(1, 5, 14, 13, kFolder, kFolderDark);
}

void Page(Canvas& c, bool lines) {
    c.box(3, 1, 12, 14, kPage, kPageRim);
    // Cuts the top right corner off as a staircase: row 1 clears x 12, 11 and 10, row 2 clears 12
    // and 11, row 3 clears 12. The leftmost pixel cleared in a row then takes the rim colour,
    // which closes the outline again.
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3 - i; ++j) c.clear(12 - j, 1 + i);
        c.set(12 - (2 - i), 1 + i, kPageRim);
    }
    if (lines)
        for (int32_t y = 5; y <= 11; y += 2)
            for (int32_t x = 5; x <= 10; ++x) c.set(x, y, kLine);
}

// A small mark in the bottom-right corner: a plus or a cross.
void Plus(Canvas& c) {
    c.disc(11, 11, 4, kGreen, kGreen);
    for (int32_t d = -2; d <= 2; ++d) {
        c.set(11 + d, 11, kWhite);
        c.set(11, 11 + d, kWhite);
    }
}

// Each stroke is two pixels wide, the second to the right, so the cross covers x from cx - arm to
// cx + arm + 1. With 11, 11, 3 that is x 8 to 15, the last column; a larger arm there would leave
// the canvas.
void Cross(Canvas& c, int32_t cx, int32_t cy, int32_t arm) {
    for (int32_t d = -arm; d <= arm; ++d)
        for (int32_t w = 0; w <= 1; ++w) {
            c.set(cx + d + w, cy + d, kRed);
            c.set(cx + d + w, cy - d, kRed);
        }
}

}  // namespace

namespace FXQFileCommandPictures {

FXIcon* make(FXApp* app, uint32_t picture) {
    Canvas c(16);
    switch (picture) {
        case NewFolder:
            Folder(c);
            Plus(c);
            break;
        case DeleteFile:
            Page(c, true);
            Cross(c, 11, 11, 3);
            break;
        case Delete:
            Cross(c, 7, 8, 6);
            break;
        case Edit:
            Page(c, true);
            // A pencil across the page, its lead at the bottom left.
            for (int32_t i = 0; i < 9; ++i)
                for (int32_t w = 0; w <= 1; ++w) c.set(5 + i + w, 13 - i, i < 2 ? kLead : kWood);
            break;
        case Rename:
            // A text field with a cursor.
            c.box(0, 4, 15, 11, kPage, kPageRim);
            for (int32_t x = 2; x <= 8; ++x) c.set(x, 8, kBlue);
            for (int32_t y = 2; y <= 13; ++y) c.set(11, y, kLead);
            c.set(10, 2, kLead);
            c.set(12, 2, kLead);
            c.set(10, 13, kLead);
            c.set(12, 13, kLead);
            break;
        case NewTextFile:
            Page(c, true);
            Plus(c);
            break;
        case Clipboard:
            c.box(2, 2, 13, 15, kBoard, kBoardDark);
            c.box(4, 4, 11, 13, kPage, kPageRim);
            c.box(5, 0, 10, 3, kClip, kPageRim);
            for (int32_t y = 6; y <= 11; y += 2)
                for (int32_t x = 5; x <= 10; ++x) c.set(x, y, kLine);
            break;
        default:
            return nullptr;
    }
    return c.icon(app);
}

}  // namespace FXQFileCommandPictures
