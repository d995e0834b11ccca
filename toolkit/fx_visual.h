// FXVisual: how the application draws on the display. Created while the
// display is open, it takes the display depth from the application's mode
// record; the maximum colour count may only change before that.
#pragma once

#include <cstdint>

#include "toolkit/fx_id.h"

class FXVisual : public FXId {
    FXDECLARE(FXVisual)
public:
    FXVisual(FXApp* app, uint32_t options, uint32_t depthHint);
    ~FXVisual() override;

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void create() override;
    void detach() override;
    void destroy() override;

    uint32_t getOptions() const { return options_; }
    uint32_t getDepthHint() const { return depthHint_; }
    uint32_t getDepth() const { return depth_; }
    uint32_t getMaxColors() const { return maxColors_; }
    void setMaxColors(uint32_t count);

private:
    FXVisual();
    struct Helper {
        FXVisual* visual;
    };
    uint32_t options_ = 0;
    uint32_t depthHint_ = 1;
    uint32_t depth_ = 0;
    uint32_t maxColors_ = 1000000;
    Helper* helper_;
};
