// The file-system choice of a partition restored into a new place: one
// radio button per file-system code, of which only those the partition's
// own file system may be converted to are shown (ext2 with ext3, FAT16
// with FAT32), and the description of the chosen one. The choice starts as
// the partition's own file system, the radio shown checked: a page left
// untouched keeps the file system, never plans the partition unformatted.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

class FXRadioButton;
class FXText;

class FXQResizeParamsFS : public FXVerticalFrame {
    FXDECLARE(FXQResizeParamsFS)
public:
    static constexpr uint32_t kRadioId = 62;
    static constexpr uint32_t kCodes = 12;

    FXQResizeParamsFS(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                      uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                      int32_t height = 0, int32_t paddingLeft = 4, int32_t paddingRight = 4,
                      int32_t paddingTop = 4, int32_t paddingBottom = 4, int32_t spacingX = 4,
                      int32_t spacingY = 4);

    // The radio's caption for a code, with its hot key; empty above 11 and
    // for HPFS.
    static FXString radioName(uint32_t code);

    uint32_t getChosen() const { return chosen_; }
    FXRadioButton* getRadio(uint32_t code) const { return code < kCodes ? radios_[code] : nullptr; }
    FXText* getDescription() const { return description_; }
    void refresh() override {}

    int32_t onRadio(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQResizeParamsFS() = default;

private:
    void choose(uint32_t code);

    FXObject* owner_ = nullptr;
    uint32_t message_ = 0;
    FXRadioButton* radios_[kCodes] = {};
    FXText* description_ = nullptr;
    uint32_t chosen_ = 0;
};
