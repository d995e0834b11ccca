#include "fox_supp/fxq_wizard_banner.h"

#include <map>

namespace {

// Start colours by banner (the plain packer has no word for it).
std::map<const FXPacker*, FXColor>& Starts() {
    static std::map<const FXPacker*, FXColor> starts;
    return starts;
}

class PlainBanner : public FXPacker {
public:
    PlainBanner(FXWindow* parent, uint32_t options)
        : FXPacker(parent, options, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4) {}
    ~PlainBanner() override { Starts().erase(this); }
};

}  // namespace

FXPacker* FXQMakeWizardBanner(FXWindow* parent, uint32_t options) {
    return new PlainBanner(parent, options);
}

void FXQSetWizardBannerColors(FXPacker* banner, FXColor start, FXColor end) {
    if (!banner) return;
    Starts()[banner] = start;
    banner->setBackColor(FXColorRef::makeColor(end));
    banner->update();
}

FXColor FXQWizardBannerStart(const FXPacker* banner) {
    auto it = Starts().find(banner);
    return it == Starts().end() ? 0 : it->second;
}
