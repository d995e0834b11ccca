// The objects of a mark-up document: sizes, places, resources and paint.
#include <climits>

#include "fox_supp/markup/fxq_text_layout.h"
#include "toolkit/fx_gradient.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_window.h"

void FXQPrimitive::place(int32_t x, int32_t y, int32_t w, int32_t h) {
    x_ = x;
    y_ = y;
    width_ = w;
    height_ = h;
}

int32_t FXQLinePrimitive::width() const {
    return block ? block->widthValue : INT32_MIN;
}

void FXQLinePrimitive::paint(FXPaintDevice* device, const FXRectangle& area, bool, uint32_t) {
    int32_t x = area.x, w = area.w;
    const int32_t y = area.y;
    if (block) {
        // The block's rectangle in the coordinates of the area: the line
        // was placed at (x_, y_) in the layout's.
        const int32_t blockWidth = block->rect.w;
        w = blockWidth;
        if (lineWidth != 0)
            w = (widthFlags & Percentage) ? int32_t(int64_t(lineWidth) * blockWidth / 100)
                                          : lineWidth;
        x = area.x + (block->rect.x - x_);
        const int32_t free = blockWidth - w;
        if (block->align & 0x2)
            x += free / 2;
        else if (block->align & 0x1)
            x += free;
    }
    const FXColor saved = device->getForeground();
    if (color != 0) device->setForeground(color);
    auto gradient = [&](int32_t gx, int32_t gw) {
        fxFillGradient(device, FXRectangle(int16_t(gx), int16_t(y), int16_t(gw), area.h), 0);
    };
    switch (kind) {
        case 0:
            device->fillRectangle(x, y, w, lineHeight);
            break;
        case 1:
            gradient(x, w);
            break;
        case 2: {
            const FXColor fore = device->getForeground(), back = device->getBackground();
            device->setForeground(back);
            device->setBackground(fore);
            const int32_t half = w / 2;
            gradient(x, half);
            device->setForeground(fore);
            device->setBackground(back);
            gradient(x + half, w - half);
            break;
        }
        case 3:
            device->setForeground(secondColor);
            device->drawLine(x, y, x + w, y);
            device->setForeground(color);
            device->drawLine(x, y + 1, x + w, y + 1);
            break;
        default:
            break;
    }
    device->setForeground(saved);
}

int32_t FXQImagePrimitive::width() const {
    return image->getWidth();
}

int32_t FXQImagePrimitive::height() const {
    return image->getHeight();
}

void FXQImagePrimitive::createResources() {
    if (state & Created) return;
    if (!image->isCreated()) image->create();
    state |= Created;
}

bool FXQImagePrimitive::transparent() const {
    return (image->getOptions() & IMAGE_ALPHA) != 0;
}

namespace {

void SetOpaque(FXImage* image, bool transparent) {
    const uint32_t o = image->getOptions();
    image->setOptions(transparent ? o & ~IMAGE_OPAQUE : o | IMAGE_OPAQUE);
}

}  // namespace

void FXQImagePrimitive::paint(FXPaintDevice* device, const FXRectangle& area, bool transparent,
                              uint32_t) {
    createResources();
    SetOpaque(image, transparent);
    device->drawImage(image, area.x, area.y);
}

int32_t FXQIconPrimitive::width() const {
    return icon->getWidth();
}

int32_t FXQIconPrimitive::height() const {
    return icon->getStateHeight();
}

void FXQIconPrimitive::createResources() {
    if (state & Created) return;
    if (!icon->isCreated()) icon->create();
    if (overlay && !overlay->isCreated()) overlay->create();
    state |= Created;
}

bool FXQIconPrimitive::transparent() const {
    return (icon->getOptions() & IMAGE_ALPHA) || (overlay && (overlay->getOptions() & IMAGE_ALPHA));
}

void FXQIconPrimitive::paint(FXPaintDevice* device, const FXRectangle& area, bool transparent,
                             uint32_t blockFlags) {
    createResources();
    SetOpaque(icon, transparent);
    if (overlay) overlay->setOptions(icon->getOptions());
    enum class Look { Plain, Shaded, Sunken };
    Look look = Look::Plain;
    if (blockFlags & 0x10)
        look = Look::Shaded;
    else if ((blockFlags & FXQBlockFlag::Disabled) || !enabled() ||
             (block && (block->flags & FXQBlockFlag::Disabled)))
        look = Look::Sunken;
    auto draw = [&](const FXIcon* i) {
        if (look == Look::Shaded)
            device->drawIconShaded(i, area.x, area.y);
        else if (look == Look::Sunken)
            device->drawIconSunken(i, area.x, area.y);
        else
            device->drawIcon(i, area.x, area.y);
    };
    draw(icon);
    if (overlay) draw(overlay);
}

FXQControlPrimitive::~FXQControlPrimitive() {
    delete window_;
}

int32_t FXQControlPrimitive::width() const {
    return placed_ ? width_ : defaultWidth();
}

int32_t FXQControlPrimitive::height() const {
    return placed_ ? height_ : defaultHeight();
}

int32_t FXQControlPrimitive::defaultWidth() const {
    return window_ ? window_->getDefaultWidth() : 0;
}

int32_t FXQControlPrimitive::defaultHeight() const {
    return window_ ? window_->getDefaultHeight(window_->getDefaultWidth()) : 0;
}

void FXQControlPrimitive::createResources() {
    if (window_ && !window_->isCreated()) window_->create();
}

void FXQControlPrimitive::releaseResources() {
    if (!window_) return;
    window_->destroy();
    delete window_;
    window_ = nullptr;
}

void FXQControlPrimitive::place(int32_t x, int32_t y, int32_t w, int32_t h) {
    FXQPrimitive::place(x, y, w, h);
    placed_ = true;
    if (window_) window_->position(x, y, w, h);
}

bool FXQControlPrimitive::transparent() const {
    return !window_ || !window_->isCreated();
}

void FXQControlPrimitive::paint(FXPaintDevice* device, const FXRectangle& area, bool, uint32_t) {
    if (!window_) return;
    device->translateOrigin(area.x, area.y);
    window_->paintChosen(
        device, FXRectangle(0, 0, int16_t(window_->getWidth()), int16_t(window_->getHeight())));
    device->translateOrigin(-area.x, -area.y);
}

int32_t FXQVerticalPad::width() const {
    return block ? block->widthValue : INT32_MIN;
}

int32_t FXQVerticalPad::height() const {
    if (!block || !layout) return units;
    return units * layout->verticalUnit(block);
}
