/*
 * Keeps a combo box's typed entries in the application's settings between runs. create() loads
 * them once, addToHistory() puts the current text on top and marks the list changed, and destroy()
 * or the destructor writes it back. The item data kHistoryData tells remembered entries from the
 * program's own, and both the settings section and the right to save depend on a non-empty window
 * text.
 */
#include "fox_supp/fxq_history_field.h"

#include <string>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "toolkit/fx_app.h"
#include "toolkit/fx_settings.h"

namespace {

constexpr int32_t kVisibleItems = 10;

FXString Key(int32_t n) {
    const std::string s = std::to_string(n);
    return FXString(std::u16string(s.begin(), s.end()).c_str());
}

// The item data is used as a plain number and is not a pointer to follow.
bool IsHistory(void* data) {
    return reinterpret_cast<intptr_t>(data) == FXQHistoryField::kHistoryData;
}

bool SameEntry(const FXString& a, const FXString& b, bool exact) {
    if (exact) return a == b;
    icu::UnicodeString ua(a.text(), int32_t(a.length())), ub(b.text(), int32_t(b.length()));
    // Full case folding, not a letter-by-letter comparison: "STRASSE" equals "straße".
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace

FXIMPLEMENT(FXQHistoryField, FXComboBox, nullptr, 0)

FXQHistoryField::FXQHistoryField(FXWindow* parent, int32_t columns, FXObject* target, uint32_t id,
                                 uint32_t options, int32_t x, int32_t y, int32_t width,
                                 int32_t height, int32_t paddingLeft, int32_t paddingRight,
                                 int32_t paddingTop, int32_t paddingBottom)
    : FXComboBox(parent, columns, kVisibleItems, target, id, options, x, y, width, height,
                 paddingLeft, paddingRight, paddingTop, paddingBottom) {}

FXSettings* FXQHistoryField::settings() const {
    FXApp* app = getApp();
    return app ? app->getRegistry() : nullptr;
}

void FXQHistoryField::create() {
    // toLoad_ prevents a second create() from appending the entries twice. It stays set while
    // there is no name or no settings, so a later create() can still load.
    if (toLoad_ && !getWindowText().empty()) {
        if (FXSettings* s = settings()) {
            loadHistory(*s, getWindowText());
            toLoad_ = false;
        }
    }
    FXComboBox::create();
}

FXQHistoryField::~FXQHistoryField() {
    // A field deleted without being destroyed first keeps its history too.
    saveIfChanged();
}

void FXQHistoryField::destroy() {
    FXComboBox::destroy();
    saveIfChanged();
}

void FXQHistoryField::saveIfChanged() {
    // changed_ is cleared after a save, so the destructor does not write again what destroy() has
    // written.
    if (!changed_ || getWindowText().empty()) return;
    if (FXSettings* s = settings()) {
        saveHistory(*s, getWindowText());
        changed_ = false;
    }
}

void FXQHistoryField::loadHistory(FXSettings& s, const FXString& section) {
    for (int32_t n = 0;; ++n) {
        const FXString key = Key(n);
        if (!s.existingEntry(section, key)) break;
        appendItem(s.readStringEntry(section, key, FXString()),
                   reinterpret_cast<void*>(kHistoryData));
    }
}

// n counts history items alone, so the keys have no gaps and loadHistory does not stop early.
// Saving three entries over five old ones writes "0" to "2" and deletes "3" and "4".
void FXQHistoryField::saveHistory(FXSettings& s, const FXString& section) const {
    int32_t n = 0;
    for (int32_t i = 0; i < getNumItems(); ++i)
        if (IsHistory(getItemData(i))) s.writeStringEntry(section, Key(n++), getItemText(i));
    // Keys left from a longer history would come back at the next load.
    for (; s.existingEntry(section, Key(n)); ++n) s.deleteEntry(section, Key(n));
}

void FXQHistoryField::addToHistory() {
    const FXString text = getText();
    if (text.empty()) return;
    const bool exact = (options_ & HISTORY_EXACT) != 0;
    // The search covers the run of history items at the top and ends at the first item with other
    // data. With a, b, c listed and "B" typed, b is removed and the list becomes B, a, c, keeping
    // the new spelling; with HISTORY_EXACT b would stay.
    for (int32_t i = 0; i < getNumItems() && IsHistory(getItemData(i)); ++i)
        if (SameEntry(getItemText(i), text, exact)) {
            removeItem(i);
            break;
        }
    insertItem(0, text, reinterpret_cast<void*>(kHistoryData));
    selectItem(0);
    changed_ = true;
}
