// One entry of a partition colour legend: a caption and a colour well that
// shows the colour table's colour of one kind (primary, logical,
// unallocated, unsupported, dynamic volume) and changes it for every graph,
// legend and pie of the program when the person picks another one. The
// chosen colour is kept in the application's settings.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

class FXColorWell;
class FXLabel;

class FXQDaColorControl : public FXHorizontalFrame {
    FXDECLARE(FXQDaColorControl)
public:
    static constexpr uint32_t kWellId = 62;

    // The target (normally the disk browser) hears the control's create and
    // destroy, which make it one of the browser's listeners.
    FXQDaColorControl(FXWindow* parent, FXObject* target, int32_t kind, uint32_t options = 0);
    ~FXQDaColorControl() override;

    void create() override;
    void destroy() override;
    // 0x100: the well shows the table's colour again.
    using FXHorizontalFrame::refresh;
    void refresh(uint32_t mask);

    // "Primary" and so on; empty for a kind above 4.
    static FXString caption(int32_t kind);
    int32_t getKind() const { return kind_; }
    FXColorWell* well() const { return well_; }
    FXLabel* label() const { return label_; }

    int32_t onWellCommand(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserUpdate(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQDaColorControl() = default;

private:
    FXObject* target_ = nullptr;
    int32_t kind_ = 0;
    FXLabel* label_ = nullptr;
    FXColorWell* well_ = nullptr;
    bool listening_ = false;
};
