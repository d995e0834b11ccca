// The identity of an entry of a local directory (and of the drivers' and
// mount roots' entries): a shared, reference-counted record of the entry's
// UTF-16 name and its native name bytes. Copies share the record, so they
// may be cloned and deleted on different threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/dir.h"

class the_identifier : public file_identifier {
public:
    // A null text counts as empty; empty text and no data share one
    // process-wide empty record (so does a record that cannot be had).
    the_identifier(const char16_t* text, const void* data, size_t length);
    the_identifier(const the_identifier& other) noexcept;
    the_identifier& operator=(const the_identifier&) = delete;
    ~the_identifier() override;

    file_identifier* Clone() const override;
    const void* ClassTag() const noexcept override;
    static const void* Tag() noexcept;

    const char16_t* Text() const noexcept;
    // Null when the identity has no data bytes.
    const uint8_t* Data() const noexcept;
    size_t DataLength() const noexcept;
    bool IsEmptyRecord() const noexcept;
    int32_t ShareCount() const noexcept;

    struct Record;

private:
    Record* rec_;
};
