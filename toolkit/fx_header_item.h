// FXHeaderItem: one caption of a column (or row) header: a label, an
// optional icon (not owned), a size along the header, caller data (a
// pointer: callers keep their objects in it) and a sort arrow.
#pragma once

#include <cstdint>

#include "toolkit/fx_object.h"
#include "toolkit/fx_string.h"

class FXHeader;
class FXIcon;
class FXPaintDevice;

constexpr uint8_t HEADERARROW_DOWN = 0;
constexpr uint8_t HEADERARROW_UP = 1;
constexpr uint8_t HEADERARROW_NONE = 2;

class FXHeaderItem : public FXObject {
    FXDECLARE(FXHeaderItem)
    friend class FXHeader;

public:
    explicit FXHeaderItem(const FXString& text, FXIcon* icon = nullptr, int32_t size = 0,
                          void* data = nullptr);
    FXHeaderItem(const FXHeaderItem&) = delete;
    FXHeaderItem& operator=(const FXHeaderItem&) = delete;

    // Icon, label (cut with "..." when too long) and arrow inside the
    // rectangle, clipped to it.
    virtual void draw(const FXHeader* header, FXPaintDevice* device, int32_t x, int32_t y,
                      int32_t w, int32_t h) const;
    virtual void setText(const FXString& text);
    virtual void setIcon(FXIcon* icon);
    virtual int32_t getWidth(const FXHeader* header) const;
    virtual int32_t getHeight(const FXHeader* header) const;
    virtual void create();
    virtual void detach();
    virtual void destroy() {}

    // Label, icon (object reference), size (4 bytes) and arrow (1 byte).
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    const FXString& getText() const { return label_; }
    FXIcon* getIcon() const { return icon_; }
    int32_t getSize() const { return size_; }
    void setSize(int32_t size) { size_ = size; }
    void setData(void* data) { data_ = data; }
    void* getData() const { return data_; }
    uint8_t getArrowDir() const { return arrow_; }
    void setArrowDir(uint8_t dir) { arrow_ = dir; }

protected:
    FXHeaderItem() = default;
    // The caption's width and height whatever the direction.
    int32_t contentWidth(const FXHeader* header) const;
    int32_t contentHeight(const FXHeader* header) const;

    FXString label_;
    FXIcon* icon_ = nullptr;
    int32_t size_ = 0;
    void* data_ = nullptr;
    uint8_t arrow_ = HEADERARROW_NONE;
    uint8_t state_ = 0;
};
