/*
 * Marks a visual as created without allocating anything, copies the display depth from the
 * application at that moment, and streams only the options and the depth.
 */
#include "toolkit/fx_visual.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_stream.h"

FXIMPLEMENT_WITH(FXVisual, FXId, nullptr, 0, new FXVisual)

FXVisual::FXVisual() : helper_(new Helper{this}) {}

FXVisual::FXVisual(FXApp* app, uint32_t options, uint32_t depthHint)
    : FXId(app),
      options_(options),
      depthHint_(depthHint ? depthHint : 1),
      helper_(new Helper{this}) {}

FXVisual::~FXVisual() {
    destroy();
    delete helper_;
}

void FXVisual::save(FXStream& stream) const {
    FXId::save(stream);
    stream.saveUInt32(options_).saveUInt32(depth_);
}

void FXVisual::load(FXStream& stream) {
    FXId::load(stream);
    stream.loadUInt32(options_).loadUInt32(depth_);
}

void FXVisual::create() {
    if (isCreated()) return;
    FXApp* app = getApp();
    // With no open display the visual stays uncreated, so a later call can still succeed.
    if (!app || !app->isDisplayOpen()) return;
    // The back-end of a visual is a mark, not a resource.
    setBackEnd(reinterpret_cast<void*>(uintptr_t(1)));
    depth_ = app->getVideoModeRecord().depth;
}

void FXVisual::detach() {
    setBackEnd(nullptr);
}

void FXVisual::destroy() {
    setBackEnd(nullptr);
}

void FXVisual::setMaxColors(uint32_t count) {
    if (isCreated())
        fxfatalerror("%s::setMaxColors: CORE(visual) already initialized.\n", getClassName());
    // Counts below 2 are raised to 2: 0 and 1 both store 2, while 256 stays 256.
    maxColors_ = count < 2 ? 2 : count;
}
