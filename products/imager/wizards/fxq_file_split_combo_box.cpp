/*
 * Keeps one byte count in step with an editable field and a list of common media sizes. Typed text
 * is parsed and clamped in onFieldChanged; a picked entry is looked up by its position in kMedia
 * in onListCommand. After either, the box sends itself a MsgChanged with id 0, and size_ already
 * holds the new value by then.
 */
#include "products/imager/wizards/fxq_file_split_combo_box.h"

#include <cmath>

#include "processor/nls/text_services.h"
#include "processor/string.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_text_field.h"

namespace {

using C = FXQFileSplitComboBox;

const FXMapEntry kSplitBoxMap[] = {
    FXMAPFUNC(MsgChanged, FXComboBox::Field, C, onFieldChanged),
    FXMAPFUNC(MsgCommand, 0, C, onListCommand),
};

struct Medium {
    const char16_t* text;
    int64_t bytes;
};
// The ZIP disk holds 100431872 bytes, not 100 MiB.
constexpr Medium kMedia[] = {
    {u"100 MB - ZIP-100 Disk Drive", 100431872},
    {u"650 MB - 650M CD Drive", 681574400},
    {u"700 MB - 700M CD Drive", 734003200},
    {u"4.7 GB - 4.7G DVD Drive", 4660039516},
};
// Wide enough for the longest entry.
constexpr int32_t kFieldColumns = 28;
constexpr int32_t kAutoUnit = 5;
constexpr int32_t kAutoDigits = -1;
// A number without a unit counts in megabytes.
constexpr int32_t kDefaultUnit = 2;

int64_t Clamp(double v) {
    // Written as a negation so that NaN, for which the comparison is false, also ends here.
    if (!(v > 0)) return 0;  // negative, zero and unreadable
    if (v >= double(C::kLargest)) return C::kLargest;
    return int64_t(std::llround(v));
}

FXString Format(int64_t size) {
    return FXString(Processor::FormatSize(double(size), kAutoUnit, kAutoDigits).Buffer());
}

}  // namespace

FXIMPLEMENT(FXQFileSplitComboBox, FXComboBox, kSplitBoxMap,
            sizeof(kSplitBoxMap) / sizeof(kSplitBoxMap[0]))

FXQFileSplitComboBox::FXQFileSplitComboBox(FXWindow* parent, FXObject* target, uint32_t id,
                                           uint32_t options)
    : FXComboBox(parent, kFieldColumns, 4, target, id, options) {
    fillList();
    setNumVisible(4);
    // The size is 0 until one is typed or picked; the field says nothing.
    setText(FXString());
}

int64_t FXQFileSplitComboBox::mediaSize(int32_t index) {
    if (index < 0 || index >= mediaCount()) return 0;
    return kMedia[index].bytes;
}

int32_t FXQFileSplitComboBox::mediaCount() {
    return int32_t(sizeof(kMedia) / sizeof(kMedia[0]));
}

void FXQFileSplitComboBox::fillList() {
    // Entries are appended in kMedia order, because list positions serve as indexes into it. A
    // refill has to empty the list first, as refresh does, or positions from 4 up would map to a
    // size of 0.
    for (const Medium& m : kMedia) appendItem(FXString(m.text));
    // No entry stands for the size until one is picked.
    getList()->killSelection();
    getList()->setCurrentItem(-1);
}

void FXQFileSplitComboBox::setSize(int64_t size) {
    // On a new box setSize(0) returns here, so the field stays empty instead of showing a zero.
    if (size == size_) return;
    size_ = size < 0 ? 0 : (size > kLargest ? kLargest : size);
    setText(Format(size_));
}

void FXQFileSplitComboBox::refresh() {
    FXComboBox::refresh();
    const FXString typed = getText();
    clearItems();
    fillList();
    setText(typed);
}

int32_t FXQFileSplitComboBox::onFieldChanged(FXObject*, FXSelector, void* data) {
    int32_t count = 0;
    size_ = Clamp(Processor::ParseSize(Processor::String(getText().text()), kDefaultUnit, &count));
    // Typed text no longer stands for a picked entry; a current item left behind would make
    // onListCommand take that entry's size.
    getList()->killSelection();
    getList()->setCurrentItem(-1);
    return handleMessage(this, FXSEL(MsgChanged, 0), data);
}

int32_t FXQFileSplitComboBox::onListCommand(FXObject* sender, FXSelector sel, void* data) {
    const int32_t current = getCurrentItem();
    // With no entry current the size stays as it is and the field is rewritten from it.
    if (current < 0) {
        setText(Format(size_));
        return FXComboBox::onCommand(sender, sel, data);
    }
    size_ = mediaSize(current);
    return handleMessage(this, FXSEL(MsgChanged, 0), data);
}
