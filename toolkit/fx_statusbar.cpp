#include "toolkit/fx_statusbar.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_drag_corner.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_statusline.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_top_window.h"

namespace {

const FXMapEntry kStatusbarMap[] = {
    FXMAPFUNC(MsgDisplayChanged, 0, FXStatusbar, onDisplayChanged),
};

bool SkinnedTheme(FXApp* app) {
    return app && dynamic_cast<FXThemeXP*>(app->getTheme()) != nullptr;
}

}  // namespace

FXIMPLEMENT(FXStatusbar, FXHorizontalFrame, kStatusbarMap,
            sizeof(kStatusbarMap) / sizeof(kStatusbarMap[0]))

FXStatusbar::FXStatusbar(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t paddingLeft, int32_t paddingRight,
                         int32_t paddingTop, int32_t paddingBottom, int32_t spacingX,
                         int32_t spacingY)
    : FXHorizontalFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
                        paddingBottom, spacingX, spacingY) {
    makeParts();
}

void FXStatusbar::makeParts() {
    corner_ = new FXDragCorner(this);
    statusline_ = new FXStatusline(this);
    // Under the skinned look the children are drawn inside the bar, over
    // its gloss, instead of covering it with windows of their own.
    if (SkinnedTheme(getApp())) flags_ |= WINFLAG_MADE_WINDOWLESS;
}

FXStatusbar::~FXStatusbar() = default;

void FXStatusbar::save(FXStream& stream) const {
    FXHorizontalFrame::save(stream);
    stream.saveObject(corner_);
    stream.saveObject(statusline_);
}

void FXStatusbar::load(FXStream& stream) {
    FXHorizontalFrame::load(stream);
    FXObject* loaded[2] = {};
    for (FXObject*& o : loaded) stream.loadObject(o);
    // The bar works only through the parts it made itself, inside its own
    // window tree; a loaded part would stand outside any tree (and a
    // damaged stream can name anything there), so loaded parts only give
    // their texts to the bar's own and go with the stream.
    if (!statusline_) {
        // A bar the stream made: its parts are made now, in the
        // application the stream belongs to.
        if (!getApp()) setApp(dynamic_cast<FXApp*>(const_cast<FXObject*>(stream.container())));
        if (getApp())
            makeParts();
        else
            stream.setError(FXStreamFormat);
    }
    auto* line = dynamic_cast<FXStatusline*>(loaded[1]);
    if (statusline_ && line && line != statusline_ && stream.status() == FXStreamOK) {
        statusline_->setNormalText(line->getNormalText());
        statusline_->setText(line->getText());
    }
    for (FXObject* o : loaded) {
        auto* w = dynamic_cast<FXWindow*>(o);
        if (w && w != this && w != corner_ && w != statusline_) stream.discardLoaded(w);
    }
    recalc();
}

void FXStatusbar::destroy() {
    background_.reset();
    FXHorizontalFrame::destroy();
}

void FXStatusbar::setCornerStyle(bool withCorner) {
    const uint32_t opts =
        withCorner ? options_ | STATUSBAR_WITH_DRAGCORNER : options_ & ~STATUSBAR_WITH_DRAGCORNER;
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

void FXStatusbar::layout() {
    if (!corner_) return;  // a bar whose load was refused has no parts
    if (background_ &&
        (background_->getWidth() != getWidth() || background_->getHeight() != getHeight()))
        background_.reset();
    auto* top = dynamic_cast<FXTopWindow*>(findShell());
    if (getCornerStyle() && top && !top->isMaximized()) {
        corner_->show();
        corner_->raise();
    } else {
        corner_->hide();
    }
    FXHorizontalFrame::layout();
}

void FXStatusbar::paint(FXPaintDevice* device, const FXRectangle& area) {
    FXHorizontalFrame::paint(device, area);
}

void FXStatusbar::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    paintGloss(device, area);
}

void FXStatusbar::paintGloss(FXPaintDevice* device, const FXRectangle& area) {
    const int32_t w = getWidth(), h = getHeight();
    if (!background_ && w > 0 && h > 0) {
        const FXSkinPictureData* data = FXThemeXP::builtInPicture("status_gloss");
        background_ = std::make_unique<FXImage>(getApp(), nullptr, 0, w, h);
        background_->create();
        FXPaintDevice* d = FXPaintDevice::open(background_.get());
        d->setForeground(getBackColor());
        d->fillRectangle(0, 0, w, h);
        if (data) {
            // The gloss picture lives only while the background is made.
            FXPNGImage gloss(getApp(), data->data, data->size, 0x18 | IMAGE_KEEP);
            gloss.create();
            d->setBackground(getBackColor());
            FXThemeXP::drawSkinRect(
                d, FXRectangle(0, 0, int16_t(w), int16_t(h)), &gloss,
                FXRectangle(0, 0, int16_t(gloss.getWidth()), int16_t(gloss.getHeight())),
                FXThemeXP::SkinAll);
        }
        FXPaintDevice::close(d);
    }
    if (background_)
        device->drawImage(area, background_.get(), area.x, area.y);
    else
        FXHorizontalFrame::paint(device, area);
}

int32_t FXStatusbar::onDisplayChanged(FXObject* sender, FXSelector sel, void* data) {
    // A new look makes the background again; children not yet made are
    // drawn inside the bar from now on.
    if (SkinnedTheme(getApp())) {
        background_.reset();
        flags_ |= WINFLAG_MADE_WINDOWLESS;
        for (FXWindow* c = getFirst(); c; c = c->getNext()) c->markWindowless();
    }
    return onForward(sender, sel, data);
}
