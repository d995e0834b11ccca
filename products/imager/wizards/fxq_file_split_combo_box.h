// The size box of the archive split page: a size typed as text ("2 GB",
// "650M", "123456") or picked from the common media sizes. The box keeps
// the size in bytes, always within 0 ... 2^60; a text that reads as
// nothing gives 0, which the page refuses as a fixed size.
#pragma once

#include <cstdint>

#include "toolkit/fx_combo_box.h"

class FXQFileSplitComboBox : public FXComboBox {
    FXDECLARE(FXQFileSplitComboBox)
public:
    static constexpr int64_t kLargest = int64_t(1) << 60;

    FXQFileSplitComboBox(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options);

    // Clamps and shows the size (unchanged sizes leave the typed text).
    void setSize(int64_t size);
    int64_t getSize() const { return size_; }
    // The bytes of the offered media, in list order.
    static int64_t mediaSize(int32_t index);
    static int32_t mediaCount();

    // A language or resource change: the list anew, the typed text kept.
    void refresh() override;

    int32_t onFieldChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onListCommand(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQFileSplitComboBox() = default;

private:
    void fillList();

    int64_t size_ = 0;
};
