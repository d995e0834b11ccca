// The status line: a label that shows the help text of the window under
// the pointer, else of the focused window (or what its target answers),
// else its own normal text. The update walk asks them each time.
#pragma once

#include <cstdint>

#include "toolkit/fx_label.h"

class FXStatusline : public FXLabel {
    FXDECLARE(FXStatusline)
public:
    explicit FXStatusline(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0);

    void create() override;
    void detach() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    // The label's part, then the normal text.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setNormalText(const FXString& text);
    const FXString& getNormalText() const { return normal_; }

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetStringValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetStringValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onDisplayChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXStatusline() = default;

private:
    // Without the skinned look a plain (not thick) frame takes the shadow
    // colour as its border; the skinned look draws no frame.
    void applyFrameRule();

    FXString normal_;
};
