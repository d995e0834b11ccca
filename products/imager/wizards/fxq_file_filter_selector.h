// The exclusion choices of a file-level backup: hidden files, system
// files, and the files matching the masks of the mask frame. Each check
// box toggles its bit of the caller's options word at once; the mask frame
// is enabled only while the masks bit is set, keeping its rows either way.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_packer.h"
#include "toolkit/fx_string.h"

class FXCheckButton;
class FXQTSFilterMaskFrame;
class FXQWizardPage;

namespace FXQFilterOption {
constexpr uint32_t Hidden = 0x1;
constexpr uint32_t System = 0x2;
constexpr uint32_t Masks = 0x4;
}  // namespace FXQFilterOption

class FXQFileFilterSelector : public FXPacker {
    FXDECLARE(FXQFileFilterSelector)
public:
    enum : uint32_t { HiddenBox = 0x3E, SystemBox = 0x3F, MasksBox = 0x40 };

    FXQFileFilterSelector(FXWindow* parent, uint32_t options, uint32_t* filterOptions,
                          std::vector<FXString>* masks);
    // The hints of the controls, registered with the page's wizard.
    void registerHints(FXQWizardPage* page);

    FXQTSFilterMaskFrame* maskFrame() const { return frame_; }
    FXCheckButton* hiddenBox() const { return hidden_; }
    FXCheckButton* systemBox() const { return system_; }
    FXCheckButton* masksBox() const { return masksBox_; }

    int32_t onCmdCheck(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQFileFilterSelector() = default;

private:
    uint32_t* options_ = nullptr;
    FXQTSFilterMaskFrame* frame_ = nullptr;
    FXCheckButton* hidden_ = nullptr;
    FXCheckButton* system_ = nullptr;
    FXCheckButton* masksBox_ = nullptr;
};
