// The switcher: a container that shows one of its children, the current
// panel, and hides the others; every child gets the same area, the inside
// of the paddings and border. A panel is chosen by program, by a value
// message, or by a command whose id names it (ids 62 up to 162 address
// panels 0 to 100); controls that send those ids are told through their
// update whether their panel is the current one. Only the current panel
// takes part in the update walk.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

class FXSwitcher : public FXPacker {
    FXDECLARE(FXSwitcher)
public:
    enum : uint32_t { FirstPanel = 62, LastPanel = 162 };

    FXSwitcher(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
               int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 0,
               int32_t paddingRight = 0, int32_t paddingTop = 0, int32_t paddingBottom = 0);

    // Ignored for a negative position or the current one. A position at or
    // past the last child is kept and shows no panel.
    void setCurrent(int32_t panel, bool notify = false);
    int32_t getCurrent() const { return current_; }

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    FXWindow* updateFirst() const override;
    FXWindow* updateNext(const FXWindow* child) const override;
    // The packer's part, then the current position.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    int32_t onUpdOpen(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdOpen(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);

protected:
    FXSwitcher() = default;

private:
    int32_t current_ = 0;
};
