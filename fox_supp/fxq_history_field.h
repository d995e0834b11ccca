// A combo box that remembers what was typed into it: the entries are kept
// in the application's settings in the section named by the window's text,
// under the keys "0", "1", ... in list order. The history is read when the
// field is created and written when it is destroyed, if it changed; a field
// without a name neither reads nor writes. Entries from the history carry
// the item data -1; items the program adds with other data are not saved.
#pragma once

#include <cstdint>

#include "toolkit/fx_combo_box.h"

class FXSettings;

// Entries equal only when they match exactly (otherwise case is ignored).
constexpr uint32_t HISTORY_EXACT = 0x40000000;

class FXQHistoryField : public FXComboBox {
    FXDECLARE(FXQHistoryField)
public:
    static constexpr intptr_t kHistoryData = -1;

    FXQHistoryField(FXWindow* parent, int32_t columns, FXObject* target = nullptr, uint32_t id = 0,
                    uint32_t options = 0x3000, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                    int32_t height = 0, int32_t paddingLeft = 2, int32_t paddingRight = 2,
                    int32_t paddingTop = 1, int32_t paddingBottom = 1);
    ~FXQHistoryField() override;

    void create() override;
    void destroy() override;

    // Appends the section's entries "0", "1", ... up to the first missing
    // key.
    void loadHistory(FXSettings& settings, const FXString& section);
    // Writes the history items, numbered over themselves only.
    void saveHistory(FXSettings& settings, const FXString& section) const;
    // The field's text becomes the first entry (an equal entry moves up
    // instead of being copied); an empty text is not kept.
    void addToHistory();
    bool historyChanged() const { return changed_; }

protected:
    FXQHistoryField() = default;

private:
    FXSettings* settings() const;
    void saveIfChanged();

    bool toLoad_ = true;
    bool changed_ = false;
};
