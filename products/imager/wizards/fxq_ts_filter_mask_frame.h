// The list of exclusion masks with its Add, Edit, Remove and Remove All
// buttons. Every change rewrites the caller's whole mask list at once, in
// list order; a mask is never kept twice (exact comparison), and editing
// a row into another row's text merges the two at the edited row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/fx_packer.h"
#include "toolkit/fx_string.h"

class FXButton;
class FXIcon;
class FXImage;
class FXList;

class FXQTSFilterMaskFrame : public FXHorizontalFrame {
    FXDECLARE(FXQTSFilterMaskFrame)
public:
    enum : uint32_t { Add = 0x3E, Remove = 0x3F, RemoveAll = 0x40, List = 0x41, Edit = 0x42 };

    FXQTSFilterMaskFrame(FXWindow* parent, std::vector<FXString>* masks, uint32_t options);
    ~FXQTSFilterMaskFrame() override;

    void enable() override;
    void disable() override;

    // The dialog for one mask: true when accepted. The program's dialog
    // runs modally; the text is in and out.
    virtual bool askMask(FXString& text, bool adding);

    FXList* list() const { return list_; }
    FXButton* addButton() const { return add_; }
    FXButton* editButton() const { return edit_; }
    FXButton* removeButton() const { return remove_; }
    FXButton* removeAllButton() const { return removeAll_; }

    int32_t onCmdAdd(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdEdit(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRemove(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRemoveAll(FXObject* sender, FXSelector sel, void* data);
    int32_t onListSelected(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdButtons(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQTSFilterMaskFrame() = default;

private:
    int32_t findRow(const FXString& text) const;
    // The mask list anew from the rows; the buttons follow the current row.
    void synchronise();

    std::vector<FXString>* masks_ = nullptr;
    FXList* list_ = nullptr;
    FXButton* add_ = nullptr;
    FXButton* edit_ = nullptr;
    FXButton* remove_ = nullptr;
    FXButton* removeAll_ = nullptr;
    // The buttons' pictures, owned here.
    std::unique_ptr<FXIcon> pictures_[4];
};
