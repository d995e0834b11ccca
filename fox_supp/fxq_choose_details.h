// The dialog in which the user chooses which columns of a details list are
// shown and in which order: one checked row per column that may be chosen
// (not fixed, not both hidden and undeletable), moved up and down; the
// header changes only when the dialog is accepted.
#pragma once

#include <cstdint>
#include <map>

#include "toolkit/fx_dialog_box.h"

class FXButton;
class FXQHeader;
class FXQSimpleList;

class FXQChooseDetailsDialog : public FXDialogBox {
    FXDECLARE(FXQChooseDetailsDialog)
public:
    enum : uint32_t { ListId = 69, CmdUp = 70, CmdDown = 71 };

    FXQChooseDetailsDialog(FXWindow* owner, FXQHeader* header);
    ~FXQChooseDetailsDialog() override;
    // The frame never makes the dialog smaller than this.
    int32_t getMinimumWidth() override { return 300; }
    int32_t getMinimumHeight() override { return 350; }
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;

    FXQSimpleList* getList() const { return list_; }
    FXButton* getUpButton() const { return up_; }
    FXButton* getDownButton() const { return down_; }
    FXButton* getAcceptButton() const { return accept_; }
    FXButton* getCancelButton() const { return cancel_; }
    // Only when the application offers help.
    FXButton* getHelpButton() const { return help_; }

    int32_t onCmdUp(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdDown(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdAcceptColumns(FXObject* sender, FXSelector sel, void* data);
    int32_t onListClicked(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQChooseDetailsDialog() = default;

private:
    void moveRow(int32_t by);

    FXQHeader* header_ = nullptr;
    FXQSimpleList* list_ = nullptr;
    FXButton *up_ = nullptr, *down_ = nullptr, *accept_ = nullptr, *cancel_ = nullptr,
             *help_ = nullptr;
    // The header column (by id) each row stands for, by row id.
    std::map<int32_t, int32_t> columnOfRow_;
};
