// FXQFileDialog: a dialog box holding one file selector; it ends its modal
// loop when the selector reports OK (accept) or Cancel. askFileName opens
// it (FXQFileDialogAskName fills the message box layer's file-name slot).
#pragma once

#include <cstdint>

#include "fox_supp/fxq_file_selector.h"
#include "toolkit/fx_dialog_box.h"

class FXQFileDialog : public FXDialogBox {
    FXDECLARE(FXQFileDialog)
public:
    enum : uint32_t { SelectorReport = 69 };

    FXQFileDialog(FXWindow* owner, uint32_t selectorFlags, FXQFileBrowser* browser,
                  const FXString& title, uint32_t options);

    static constexpr int32_t kMinWidth = 500, kMinHeight = 380;
    int32_t getMinimumWidth() override { return kMinWidth; }
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;

    FXQFileSelector* getSelector() const { return selector_; }
    void setFileName(const FXString& text) { selector_->setFileName(text); }
    FXString getPath() const { return selector_->getPath(); }
    void selectPath(const FXString& path) { selector_->selectPath(path); }
    void setPatterns(const FXString& patterns);

    int32_t onSelectorReport(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQFileDialog() = default;

private:
    FXQFileSelector* selector_ = nullptr;
};

// The file dialog behind askFileName: the selector flags, the owner, the
// name (preset into the dialog when asked), the patterns (one filter a
// line); true with the chosen path in name.
bool FXQFileDialogAskName(uint32_t options, FXWindow* owner, FXString& name,
                          const FXString& patterns, bool preset);
