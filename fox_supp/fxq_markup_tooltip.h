// The programs' tooltip: the toolkit's tooltip box with the text shown as
// mark-up by a text view, without scroll bars, inside a one-pixel frame. A
// window can also hand it a whole mark-up document (command ShowDocument).
// The tip text is mark-up: a window whose tip holds outside text (a name,
// a label, a path) protects it first (Processor::ProtectMarkup).
#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/fx_tooltip.h"

class FXQTextLayout;
class FXQTextView;

class FXQMarkupTooltip : public FXTooltip {
    FXDECLARE(FXQMarkupTooltip)
public:
    // Data: a std::shared_ptr<FXQTextLayout>* of the document to show.
    enum : uint32_t { ShowDocument = 20 };

    explicit FXQMarkupTooltip(FXApp* app, uint32_t options = 0);

    void setText(const FXString& text) override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void layout() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    FXQTextView* textView() const { return view_; }
    // How often the view was given new content (tests look).
    int32_t refreshCount() const { return refreshes_; }

    int32_t onCmdShowDocument(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQMarkupTooltip() = default;

private:
    FXQTextView* view_ = nullptr;
    const void* last_ = nullptr;  // the document shown, to see a new one
    int32_t refreshes_ = 0;
};
