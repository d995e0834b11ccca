// The fields of a partition operation: file system, partition type,
// cluster size, drive letter and volume label. Each writes the open
// operation context as soon as it changes and rebuilds itself from the
// layer on the refresh notification (0x01/0x10 the edited object changed,
// 0x400 its values changed); choice lists are built by probing: write a
// candidate, read whether the context is still filled, put the value back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/fx_combo_box.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_groupbox.h"

class FXRadioButton;
class FXTextField;

namespace DaProcessor {
class DaLabel;
class FsManager;
}  // namespace DaProcessor

namespace FXQDaFields {
constexpr uint32_t kObjectChanged = 0x11, kValuesChanged = 0x400;
// The drive letters to offer, C to Z in order: the free ones (bit 0 of the
// mask stands for C) and the current one, which a partition may keep.
std::vector<char16_t> offeredLetters(uint64_t freeMask, uint32_t current);
}  // namespace FXQDaFields

// A combo box that tells its owner (not the combo box's own target) of a
// choice, with MsgChanged and its message id.
class FXQDaFieldComboBox : public FXComboBox {
    FXDECLARE(FXQDaFieldComboBox)
public:
    FXQDaFieldComboBox(FXWindow* parent, int32_t visibleRows, FXObject* target, uint32_t id,
                       uint32_t options);
    virtual void refresh(uint32_t mask) { (void)mask; }
    void refresh() override { refresh(0xFFFFFFFFu); }
    // The item was chosen: write it to the layer.
    virtual void choose(int32_t index) { (void)index; }
    // Data of the current item; -1 without one.
    intptr_t currentData() const;
    int32_t onChoose(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQDaFieldComboBox() = default;
    void tell();

    FXObject* owner_ = nullptr;
    uint32_t message_ = 0;
};

class FXQDaFSComboBox : public FXQDaFieldComboBox {
    FXDECLARE(FXQDaFSComboBox)
public:
    FXQDaFSComboBox(FXWindow* parent, DaProcessor::FsManager* list, FXObject* target = nullptr,
                    uint32_t id = 0, uint32_t options = COMBO_STATIC);
    void refresh(uint32_t mask) override;
    void choose(int32_t index) override;

protected:
    FXQDaFSComboBox() = default;

private:
    DaProcessor::FsManager* list_ = nullptr;
};

class FXQDaPTComboBox : public FXQDaFieldComboBox {
    FXDECLARE(FXQDaPTComboBox)
public:
    FXQDaPTComboBox(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                    uint32_t options = COMBO_STATIC);
    void refresh(uint32_t mask) override;
    void choose(int32_t index) override;

protected:
    FXQDaPTComboBox() = default;
};

class FXQDaClusterComboBox : public FXQDaFieldComboBox {
    FXDECLARE(FXQDaClusterComboBox)
public:
    FXQDaClusterComboBox(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                         uint32_t options = COMBO_STATIC);
    void refresh(uint32_t mask) override;
    void choose(int32_t index) override;

protected:
    FXQDaClusterComboBox() = default;

private:
    uint64_t chosen_ = 0;
};

class FXQDaLetterComboBox : public FXQDaFieldComboBox {
    FXDECLARE(FXQDaLetterComboBox)
public:
    static constexpr intptr_t kNoLetter = 0x7f;
    FXQDaLetterComboBox(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                        uint32_t options = COMBO_STATIC);
    void refresh(uint32_t mask) override;
    void choose(int32_t index) override;

protected:
    FXQDaLetterComboBox() = default;
};

// The file system as radio buttons, one for each code the list allows; the
// current one is checked and those the open context cannot take are
// disabled.
class FXQDaFSGroupBox : public FXGroupBox {
    FXDECLARE(FXQDaFSGroupBox)
public:
    static constexpr uint32_t kFirstRadio = 62, kLastRadio = 162;
    FXQDaFSGroupBox(FXWindow* parent, const FXString& title, DaProcessor::FsManager* list,
                    FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0);
    virtual void refresh(uint32_t mask);
    void refresh() override { refresh(0xFFFFFFFFu); }
    // The radio of a code; none when the list does not offer it.
    FXRadioButton* getRadio(uint32_t code) const;
    int32_t onRadio(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQDaFSGroupBox() = default;

private:
    DaProcessor::FsManager* list_ = nullptr;
    FXObject* owner_ = nullptr;
    uint32_t message_ = 0;
    std::vector<FXRadioButton*> radios_;
};

// The volume label: its length follows the file system, a file system
// without a label (none, Linux swap) empties and disables it.
class FXQDaLabelField : public FXComposite {
    FXDECLARE(FXQDaLabelField)
public:
    static constexpr uint32_t kFieldId = 62;
    FXQDaLabelField(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                    uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                    int32_t height = 0);
    ~FXQDaLabelField() override;

    void create() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    virtual void refresh(uint32_t mask);
    void refresh() override { refresh(0xFFFFFFFFu); }

    FXTextField* getTextField() const { return field_; }
    int32_t getLimit() const { return limit_; }

    int32_t onFieldChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQDaLabelField() = default;

private:
    void write();

    FXTextField* field_ = nullptr;
    FXString cached_;
    FXObject* owner_ = nullptr;
    uint32_t message_ = 0;
    bool dirty_ = false;
    int32_t limit_ = 0;
    std::unique_ptr<DaProcessor::DaLabel> label_;
};
