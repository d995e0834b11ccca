// The status views the application progress drives: the small progress
// dialog (an animated picture, a message and a bar), and the one-line
// strip the shell puts into its status bar in place of the status line
// while an operation reports.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_joins.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_packer.h"

// The close request is ignored.
constexpr uint32_t PROGRESSDIALOG_NO_CLOSE = 0x100000;

class FXQProgressDialog : public FXDialogBox, public FXQProgressBase {
    FXDECLARE(FXQProgressDialog)
public:
    FXQProgressDialog(FXWindow* owner, const FXString& title, uint32_t options, int32_t x = 0,
                      int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXQProgressDialog() override;

    void create() override;
    // Grows to the height the content needs; never shrinks while shown.
    void recalc() override;

    void setTitle(const FXString& title) override;
    void relayout() override { recalc(); }
    void createView() override { create(); }
    void showView() override { show(PLACEMENT_OWNER); }
    void hideView() override { hide(); }
    bool isViewShown() override { return shown(); }
    bool isViewEnabled() override { return (flags_ & WINFLAG_ENABLED) != 0; }
    void applyAttribute(int32_t value) override;
    int32_t getAttribute() const { return attribute_; }

    int32_t onClose(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQProgressDialog() = default;

private:
    int32_t attribute_ = 0;
};

class FXQProgressStatus : public FXHorizontalFrame, public FXQProgressBase {
    FXDECLARE(FXQProgressStatus)
public:
    FXQProgressStatus(FXWindow* parent, uint32_t options = 0);
    ~FXQProgressStatus() override;

    void relayout() override { recalc(); }
    void createView() override { create(); }
    void showView() override { show(); }
    void hideView() override { hide(); }
    bool isViewShown() override { return shown(); }
    bool isViewEnabled() override { return (flags_ & WINFLAG_ENABLED) != 0; }
    void applyAttribute(int32_t) override {}

protected:
    FXQProgressStatus() = default;
};

// The strip inside a status bar: while shown, the bar's status line is
// hidden. Remove it from the application's status listeners before
// deleting it.
class FXQProgressStatusBar : public FXQProgressStatus {
public:
    using FXQProgressStatus::FXQProgressStatus;
    void show() override;
    void hide() override;
};

// Fills the application's progress-window slot with the progress dialog.
void FXQInstallProgressWindow();
