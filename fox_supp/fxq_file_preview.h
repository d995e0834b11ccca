// The file flavour of the preview beside a file browser: the panel, the
// framed preview and the default preview of a file (its large icon, its
// name, its description and a note).
#pragma once

#include <cstdint>

#include "fox_supp/fxq_preview.h"

class FXLabel;

class FXQFilePreviewPanel : public FXQPreviewPanel {
    FXDECLARE(FXQFilePreviewPanel)
public:
    static constexpr int32_t kDefaultWidth = 270;
    static constexpr int32_t kDefaultHeight = 400;
    FXQFilePreviewPanel(FXWindow* parent, FXQBrowser* browser, uint32_t options = 0, int32_t x = 0,
                        int32_t y = 0, int32_t width = kDefaultWidth,
                        int32_t height = kDefaultHeight);

protected:
    FXQFilePreviewPanel();
};

class FXQFilePreview : public FXQSimplePreview {
    FXDECLARE(FXQFilePreview)
public:
    static constexpr uint32_t kOptions = 0xC00;
    FXQFilePreview(FXWindow* parent, FXQBrowser* browser, uint32_t options = kOptions);

protected:
    FXQFilePreview() = default;
};

class FXQFileDefaultPreview : public FXQFilePreview {
    FXDECLARE(FXQFileDefaultPreview)
public:
    FXQFileDefaultPreview(FXWindow* parent, FXQBrowser* browser, uint32_t options = kOptions);
    static FXQPreview* create(FXWindow* parent, FXQBrowser* browser);

    // An existing file item shows the browser's large icon, display name
    // and description; then the simple preview shows (or hides) itself.
    void showItem(const FXQBrowserItem* item) override;

    FXLabel* titleLabel() const { return title_; }
    FXLabel* descriptionLabel() const { return description_; }
    FXLabel* noteLabel() const { return note_; }

protected:
    FXQFileDefaultPreview() = default;

private:
    FXLabel* title_ = nullptr;
    FXLabel* description_ = nullptr;
    FXLabel* note_ = nullptr;
};
