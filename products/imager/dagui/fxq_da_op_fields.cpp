/*
 * Lets the user edit one open operation context through several fields that share it by way of
 * da_get_param and da_set_param. A choice or an edit arrives as a toolkit message, is written to
 * the context at once, and is then reported to the field's owner with MsgChanged. In the other
 * direction, refresh rebuilds a field from the context when the mask concerns it. Several refresh
 * methods try out candidates in the live context, so they save the real values first and must
 * write them back before they return.
 */
#include "products/imager/dagui/fxq_da_op_fields.h"

#include <algorithm>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_controls.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/fs_manager.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_texts.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text_field.h"

namespace P = DaParam;

namespace {

uint64_t Get(uint32_t id) {
    return da_get_param(id);
}

// Read straight after a trial write, this tells whether the context accepts the candidate.
bool Filled() {
    return Get(P::kIsContextFilled) != 0;
}

// Items carry numbers in their data pointer. A null pointer is therefore the value 0, such as the
// automatic cluster size or a logical partition, and not a missing value.
void* Data(intptr_t v) {
    return reinterpret_cast<void*>(v);
}

// The file system names can contain the ampersand that marks a shortcut key. The radio buttons
// take the names as they are, while the combo box list needs them without it. A doubled ampersand
// is removed as well.
FXString WithoutAmpersands(const FXString& text) {
    std::u16string out;
    for (int32_t i = 0; i < text.length(); ++i)
        if (text[i] != u'&') out.push_back(text[i]);
    return FXString(out.c_str());
}

// The product is formed in double, so a large sector count can't overflow. With sectors of 512
// bytes, 8 sectors become 4096 bytes, and the unit picked for that number also decides its digits.
FXString SizeText(uint64_t sectors) {
    const double bytes = double(sectors) * double(Get(P::kSectorSize));
    const int32_t unit = Processor::PickSizeUnit(bytes, 0);
    return FXString(Processor::FormatSize(bytes, unit, Processor::SizeDigits(bytes, unit, 1000)));
}

const FXMapEntry kComboMap[] = {
    FXMAPFUNC(MsgCommand, 0, FXQDaFieldComboBox, onChoose),
};

const FXMapEntry kGroupMap[] = {
    FXMAPFUNCS(MsgCommand, FXQDaFSGroupBox::kFirstRadio, FXQDaFSGroupBox::kLastRadio,
               FXQDaFSGroupBox, onRadio),
};

const FXMapEntry kLabelMap[] = {
    FXMAPFUNC(MsgFocusOut, 0, FXQDaLabelField, onFocusOut),
    FXMAPFUNC(MsgChanged, FXQDaLabelField::kFieldId, FXQDaLabelField, onFieldChanged),
};

}  // namespace

// With a mask of binary 101 the free letters are C and E; if the current letter is D, the result
// is C, D, E. A current value outside C to Z adds nothing.
std::vector<char16_t> FXQDaFields::offeredLetters(uint64_t freeMask, uint32_t current) {
    std::vector<char16_t> out;
    for (char16_t l = u'C'; l <= u'Z'; ++l)
        if (((freeMask >> (l - u'C')) & 1) || current == l) out.push_back(l);
    return out;
}

// The four combo boxes derived from this one have no message map of their own. Their command is
// found in this class's map, and onChoose then reaches them through the virtual choose.
FXIMPLEMENT(FXQDaFieldComboBox, FXComboBox, kComboMap, sizeof(kComboMap) / sizeof(kComboMap[0]))
FXIMPLEMENT(FXQDaFSComboBox, FXQDaFieldComboBox, nullptr, 0)
FXIMPLEMENT(FXQDaPTComboBox, FXQDaFieldComboBox, nullptr, 0)
FXIMPLEMENT(FXQDaClusterComboBox, FXQDaFieldComboBox, nullptr, 0)
FXIMPLEMENT(FXQDaLetterComboBox, FXQDaFieldComboBox, nullptr, 0)
FXIMPLEMENT(FXQDaFSGroupBox, FXGroupBox, kGroupMap, sizeof(kGroupMap) / sizeof(kGroupMap[0]))
FXIMPLEMENT(FXQDaLabelField, FXComposite, kLabelMap, sizeof(kLabelMap) / sizeof(kLabelMap[0]))

// ---- combo boxes ----------------------------------------------------------

FXQDaFieldComboBox::FXQDaFieldComboBox(FXWindow* parent, int32_t visibleRows, FXObject* target,
                                       uint32_t id, uint32_t options)
    : FXComboBox(parent, 0, visibleRows, nullptr, 0, options, 0, 0, 0, 0, 2, 2, 2, 2),
      owner_(target),
      message_(id) {}

// The -1 keeps "no item" apart from an item whose data is 0.
intptr_t FXQDaFieldComboBox::currentData() const {
    const int32_t i = getCurrentItem();
    return i < 0 ? -1 : reinterpret_cast<intptr_t>(getItemData(i));
}

// Called after the value has been written, so an owner that reads the context in its handler sees
// the new value. Without an owner the write still stands.
void FXQDaFieldComboBox::tell() {
    if (owner_) owner_->handleMessage(this, FXSEL(MsgChanged, message_), nullptr);
}

int32_t FXQDaFieldComboBox::onChoose(FXObject*, FXSelector, void*) {
    const int32_t i = getCurrentItem();
    if (i >= 0) choose(i);
    return 1;
}

FXQDaFSComboBox::FXQDaFSComboBox(FXWindow* parent, DaProcessor::FsManager* list, FXObject* target,
                                 uint32_t id, uint32_t options)
    : FXQDaFieldComboBox(parent, 5, target, id, options), list_(list) {}

void FXQDaFSComboBox::refresh(uint32_t mask) {
    if (!(mask & FXQDaFields::kObjectChanged) || !list_) return;
    clearItems();
    // These are read before the first trial write, because the loop below overwrites both the file
    // system and the block size.
    const uint64_t f0 = Get(P::kFs), desiredBlock = Get(P::kDesiredBlock), block = Get(P::kBlock),
                   op = Get(P::kContextOp);
    // With the block size at 0, the automatic choice, a size picked for the present file system
    // can't make another candidate fail.
    da_set_param(P::kBlock, 0);
    for (uint32_t i = 0; i < list_->count(); ++i) {
        const uint32_t code = list_->typeAt(i);
        // Unformatted only for a new partition or one unformatted already.
        if (code == DaFs::kNone && f0 != DaFs::kNone && op != P::kCreate) continue;
        if (!list_->accepts(code)) continue;
        // A rejected candidate stays in the context until the next trial or the final write after
        // the loop replaces it.
        da_set_param(P::kFs, code);
        if (!Filled()) continue;
        const int32_t at =
            appendItem(WithoutAmpersands(FXQDaTexts::fileSystemName(code)), Data(intptr_t(code)));
        if (code == f0) selectItem(at);
    }
    setNumVisible(std::max(1, getNumItems()));
    da_set_param(P::kFs, f0);
    // Reading the block size gives the layer's pick even when nobody asked for one. If the wanted
    // block is 0 and the read gave 8, writing 8 back would turn the automatic choice into a fixed
    // one, so 0 is written.
    da_set_param(P::kBlock, desiredBlock != 0 ? block : 0);
}

void FXQDaFSComboBox::choose(int32_t index) {
    // The label is written again after the change, which fits it to the new
    // file system's label field.
    const FXString label = FXQDaTexts::labelText();
    da_set_param(P::kFs, uint64_t(reinterpret_cast<intptr_t>(getItemData(index))));
    // A cluster size chosen for the old file system is dropped in favour of the automatic one.
    da_set_param(P::kBlock, 0);
    FXQDaTexts::setLabel(label);
    tell();
}

// The radios are made once, here, from the codes the list accepts; refresh later just checks,
// enables or disables them. The list pointer is kept but not owned.
FXQDaFSGroupBox::FXQDaFSGroupBox(FXWindow* parent, const FXString& title,
                                 DaProcessor::FsManager* list, FXObject* target, uint32_t id,
                                 uint32_t options)
    : FXGroupBox(parent, title, options, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4),
      list_(list),
      owner_(target),
      message_(id) {
    if (!list_) return;
    for (uint32_t i = 0; i < list_->count(); ++i) {
        const uint32_t code = list_->typeAt(i);
        // The code is carried in the button's id, so code 7 becomes 69. Codes above 100 would fall
        // outside the range that the message map sends to onRadio, and get no button.
        if (!list_->accepts(code) || kFirstRadio + code > kLastRadio) continue;
        auto* radio =
            new FXRadioButton(this, FXQDaTexts::fileSystemName(code), this, kFirstRadio + code,
                              LABEL_ICON_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
        radio->setTipText(FXQDaTexts::fileSystemDescription(code));
        radios_.push_back(radio);
    }
}

FXRadioButton* FXQDaFSGroupBox::getRadio(uint32_t code) const {
    for (FXRadioButton* r : radios_)
        if (r->getSelector() == kFirstRadio + code) return r;
    return nullptr;
}

// The mark is set from the value saved before the loop, not from the context, which holds a trial
// code while the loop runs. Each radio is enabled or disabled by its own trial, and the saved code
// is written back at the end.
void FXQDaFSGroupBox::refresh(uint32_t mask) {
    if (!(mask & FXQDaFields::kObjectChanged)) return;
    const uint64_t f0 = Get(P::kFs);
    for (FXRadioButton* r : radios_) {
        const uint32_t code = r->getSelector() - kFirstRadio;
        r->setCheck(code == f0 ? 1 : 0);
        da_set_param(P::kFs, code);
        if (Filled())
            r->enable();
        else
            r->disable();
    }
    da_set_param(P::kFs, f0);
}

int32_t FXQDaFSGroupBox::onRadio(FXObject* sender, FXSelector sel, void*) {
    const uint32_t code = FXSELID(sel) - kFirstRadio;
    // The label is read before the file system changes and set again afterwards, as in the combo
    // box, so that it is fitted to the new file system.
    const FXString label = FXQDaTexts::labelText();
    da_set_param(P::kFs, code);
    FXQDaTexts::setLabel(label);
    // The marks are set by hand so that just the sender stays checked, even when no owner answers
    // with a refresh.
    for (FXRadioButton* r : radios_) r->setCheck(r == sender ? 1 : 0);
    if (owner_) owner_->handleMessage(this, FXSEL(MsgChanged, message_), nullptr);
    return 1;
}

FXQDaPTComboBox::FXQDaPTComboBox(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options)
    : FXQDaFieldComboBox(parent, 2, target, id, options) {
    // Each item's data equals its position, and refresh relies on that when it selects by
    // position. A new or moved item would have to keep 0 for logical and 1 for primary.
    appendItem(FXString(u"Logical Partition"), Data(0));
    appendItem(FXString(u"Primary Partition"), Data(1));
}

// Ignores the mask and updates on any notification. It makes no trial writes, so there is nothing
// to put back.
void FXQDaPTComboBox::refresh(uint32_t) {
    selectItem(Get(P::kPrimary) != 0 ? 1 : 0);
    if (Get(P::kIsPrimaryLocked) != 0)
        disable();
    else
        enable();
}

void FXQDaPTComboBox::choose(int32_t index) {
    da_set_param(P::kPrimary, uint64_t(reinterpret_cast<intptr_t>(getItemData(index))));
    tell();
}

FXQDaClusterComboBox::FXQDaClusterComboBox(FXWindow* parent, FXObject* target, uint32_t id,
                                           uint32_t options)
    : FXQDaFieldComboBox(parent, 5, target, id, options) {
    // Stands in the list until the first refresh for a changed object clears it.
    appendItem(FXString(u"None"), Data(0));
}

void FXQDaClusterComboBox::refresh(uint32_t mask) {
    if (!(mask & FXQDaFields::kObjectChanged)) return;
    clearItems();
    const uint64_t fs = Get(P::kFs);
    // Other file systems get an empty, disabled list, and the block size in the context is left as
    // it is.
    if (fs != DaFs::kExt3 && fs != DaFs::kExt2 && fs != DaFs::kNtfs && fs != DaFs::kFat16 &&
        fs != DaFs::kFat32) {
        disable();
        return;
    }
    // The size asked for: the layer's wanted block, else the one chosen
    // here (a planned partition keeps it in its context only, where every
    // read answers the layer's pick).
    uint64_t desired = Get(P::kDesiredBlock);
    if (desired == 0) desired = chosen_;
    const bool automatic = desired == 0;
    // The pass with -1 is the automatic entry; 0 to 7 give 1, 2, 4 and so on up to 128 sectors.
    // With sectors of 512 bytes that is 512 to 65536 bytes. Sizes the context doesn't accept are
    // left out.
    for (int32_t i = -1; i <= 7; ++i) {
        const uint64_t sectors = i < 0 ? 0 : uint64_t(1) << i;
        da_set_param(P::kBlock, sectors);
        // The layer's own choice, read back.
        const uint64_t shown = i < 0 ? Get(P::kBlock) : sectors;
        if (!Filled()) continue;
        if (i < 0) {
            std::u16string t = u"Auto (";
            t += SizeText(shown).text();
            t += u")";
            const int32_t at = appendItem(FXString(t.c_str()), Data(0));
            if (automatic) selectItem(at);
        } else {
            const int32_t at = appendItem(SizeText(sectors), Data(intptr_t(sectors)));
            if (!automatic && desired == sectors) selectItem(at);
        }
    }
    setNumVisible(std::max(1, getNumItems()));
    // Ends the trials by writing the wanted size, or 0 so that the automatic choice stays
    // automatic instead of becoming the size shown in brackets.
    da_set_param(P::kBlock, automatic ? 0 : desired);
    enable();
}

void FXQDaClusterComboBox::choose(int32_t index) {
    // Remembered for the next refresh, which falls back on it when the layer reports no wanted
    // block. Choosing the automatic entry stores 0 and so clears the memory.
    chosen_ = uint64_t(reinterpret_cast<intptr_t>(getItemData(index)));
    da_set_param(P::kBlock, chosen_);
    tell();
}

FXQDaLetterComboBox::FXQDaLetterComboBox(FXWindow* parent, FXObject* target, uint32_t id,
                                         uint32_t options)
    : FXQDaFieldComboBox(parent, 10, target, id, options) {}

void FXQDaLetterComboBox::refresh(uint32_t mask) {
    if (!(mask & FXQDaFields::kObjectChanged)) return;
    clearItems();
    // Just the low 16 bits are compared with the letters; a value that is no offered letter leads
    // to "None" below.
    const uint32_t cur = uint32_t(Get(P::kLetter) & 0xFFFF);
    bool found = false;
    for (char16_t l : FXQDaFields::offeredLetters(Get(P::kFreeLetters), cur)) {
        const char16_t text[3] = {l, u':', 0};
        const int32_t at = appendItem(FXString(text), Data(intptr_t(l)));
        if (l == cur) {
            selectItem(at);
            found = true;
        }
    }
    // The data of this entry is 0x7f, which lies above the code of Z (0x5A) and so can't be
    // mistaken for a letter. The entry is always added, so the list has at least one row.
    const int32_t none = appendItem(FXString(u"None"), Data(kNoLetter));
    if (!found) selectItem(none);
    setNumVisible(std::min(10, getNumItems()));
}

void FXQDaLetterComboBox::choose(int32_t index) {
    da_set_param(P::kLetter, uint64_t(reinterpret_cast<intptr_t>(getItemData(index))));
    tell();
}

// ---- label ------------------------------------------------------------------

FXQDaLabelField::FXQDaLabelField(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                                 int32_t x, int32_t y, int32_t width, int32_t height)
    : FXComposite(parent, options, x, y, width, height),
      owner_(target),
      message_(id),
      label_(std::make_unique<DaProcessor::DaLabel>(nullptr)) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    field_ = new FXTextField(this, 20, this, kFieldId);
}

// Defined here and not in the header, where DaLabel is just declared: unique_ptr needs the
// complete type to delete it.
FXQDaLabelField::~FXQDaLabelField() = default;

void FXQDaLabelField::create() {
    // The label has to be fetched here, because refresh shows the cached text and doesn't read the
    // label from the context itself.
    cached_ = FXQDaTexts::labelText();
    FXComposite::create();
}

void FXQDaLabelField::layout() {
    field_->position(0, 0, getWidth(), getHeight());
    // The flag is cleared by hand to mark the layout as done; the toolkit would otherwise go on
    // treating the field as needing one.
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQDaLabelField::getDefaultWidth() {
    return field_->getDefaultWidth();
}

int32_t FXQDaLabelField::getDefaultHeight(int32_t) {
    return field_->getDefaultHeight(-1);
}

void FXQDaLabelField::write() {
    FXQDaTexts::setLabel(cached_);
    if (owner_) owner_->handleMessage(this, FXSEL(MsgChanged, message_), nullptr);
}

int32_t FXQDaLabelField::onFieldChanged(FXObject*, FXSelector, void*) {
    cached_ = field_->getText();
    // The cut applies to the cached text that is written, not to the text in the box, which
    // catches up at the next refresh. With a limit of 11, a twelfth character is not written.
    if (limit_ > 0 && cached_.length() > limit_) cached_ = cached_.left(limit_);
    // Set before write, because the owner may refresh this field from within the message. That
    // refresh clears the mark, and setting it afterwards would cause a second write when the focus
    // leaves.
    dirty_ = true;
    write();
    return 1;
}

int32_t FXQDaLabelField::onFocusOut(FXObject*, FXSelector, void*) {
    if (dirty_) {
        write();
        dirty_ = false;
    }
    // Returning 0 leaves the message unhandled, so the focus change can still be processed
    // elsewhere.
    return 0;
}

void FXQDaLabelField::refresh(uint32_t mask) {
    if (!(mask & (FXQDaFields::kObjectChanged | FXQDaFields::kValuesChanged))) return;
    // The label object is brought up to date first, so that the limit belongs to the file system
    // now in the context.
    label_->Refresh(0);
    limit_ = label_->MaxLength();
    if (limit_ > 0) {
        // This cut is lasting: a label shortened for one file system doesn't grow back when a
        // later one allows more. The 32 below limits just the width of the box, not the length of
        // the text.
        if (cached_.length() > limit_) cached_ = cached_.left(limit_);
        field_->setNumColumns(std::min(limit_, 32));
        field_->setText(cached_);
        field_->enable();
    } else {
        // Just the box is emptied. The cached text stays, so it reappears when a file system with
        // a label is chosen again.
        field_->setText(FXString());
        field_->disable();
    }
    dirty_ = false;
}
