// File names of the volumes of an archive: volume n's name is the base name
// with the decimal n inserted before the extension of its final path
// component ("backup.dat" gives "backup7.dat"; "a.b.c" gives "a.b7.c";
// "dir.v2/backup" gives "dir.v2/backup7").
#pragma once

#include <cstdint>
#include <string>

namespace backupmedia {

class ArchiveNameGenerator {
public:
    explicit ArchiveNameGenerator(const std::u16string& name);
    explicit ArchiveNameGenerator(const char16_t* name)
        : ArchiveNameGenerator(std::u16string(name ? name : u"")) {}
    virtual ~ArchiveNameGenerator() = default;
    // A copy keeps prefix and suffix; its number field is empty.
    ArchiveNameGenerator(const ArchiveNameGenerator& other)
        : prefix_(other.prefix_), suffix_(other.suffix_) {}
    ArchiveNameGenerator& operator=(const ArchiveNameGenerator& other) {
        prefix_ = other.prefix_;
        suffix_ = other.suffix_;
        number_.clear();
        return *this;
    }

    // n = 0: the name without a number field; otherwise n in decimal before
    // the suffix. Valid until the next call.
    const char16_t* Name(uint32_t n);
    // When n's digits are shorter than the prefix and equal its end, they
    // become the number field and the answer is true.
    bool Strip(uint32_t n);

private:
    std::u16string prefix_;
    std::u16string number_;
    std::u16string suffix_;
    std::u16string buffer_;
};

}  // namespace backupmedia
