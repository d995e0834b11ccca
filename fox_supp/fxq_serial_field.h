// An entry for a segmented code such as a device identifier: a row of short
// text fields (octets) separated by "-" labels, each holding a fixed number
// of characters. Typing takes letters and digits only, in upper case; the
// cursor runs from a full octet into the next and back from an octet's start
// into the previous one. The code is read and written as one text with "-"
// between the groups. The last octet carries the last mark, so that moving
// past its end stays in it.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

class FXQSerialOctet : public FXTextField {
    FXDECLARE(FXQSerialOctet)
public:
    enum : uint32_t { FirstOctet = 0x40000000u, LastOctet = 0x80000000u };
    FXQSerialOctet(FXWindow* parent, int32_t columns, FXObject* target, uint32_t id,
                   uint32_t options, uint32_t position);
    uint32_t getPosition() const { return position_; }
    void setPosition(uint32_t position) { position_ = position; }

    int32_t onCmdBackspace(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdInsert(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCursorLeft(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCursorRight(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQSerialOctet() = default;

private:
    void moveFocus(uint32_t type);
    uint32_t position_ = 0;
};

class FXQSerialField : public FXHorizontalFrame {
    FXDECLARE(FXQSerialField)
public:
    enum : uint32_t { FirstOctetId = 62, LastOctetId = 72 };
    FXQSerialField(FXWindow* parent, int32_t octets, int32_t characters, FXObject* target = nullptr,
                   uint32_t id = 0, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                   int32_t width = 0, int32_t height = 0);

    FXString getText() const;
    void setText(const FXString& text);
    void enable() override;
    void disable() override;
    int32_t getOctetCount() const { return int32_t(octets_.size()); }
    FXQSerialOctet* getOctet(int32_t i) const { return octets_.at(size_t(i)); }

    int32_t onFocusSelf(FXObject* sender, FXSelector sel, void* data);
    int32_t onOctetKey(FXObject* sender, FXSelector sel, void* data);
    int32_t onOctetChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQSerialField() = default;

private:
    int32_t characters_ = 0;
    std::vector<FXQSerialOctet*> octets_;
};
