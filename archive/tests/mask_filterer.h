// A filterer for selection views in tests: leaves out the files whose names
// end in ".skip" and the folders named "6", as a backup's exclusion masks do.
#pragma once

#include <string>

#include "archive/selection_filters.h"

namespace ArchiveTest {

class MaskFilterer final : public Archive::FileFilterer {
public:
    bool AcceptDirectory(uint32_t, i_dir*, i_dir::iterator*, const std::u16string&,
                         const std::u16string& name) override {
        return name != u"6";
    }
    bool AcceptFile(uint32_t, i_dir* directory, const file_identifier*, i_dir::iterator* entry,
                    const std::u16string&) override {
        const char16_t* name = entry ? entry->GetName() : nullptr;
        return !MatchMask(directory, name ? name : u"", u".skip");
    }
    // The mask is the name's end.
    bool MatchMask(i_dir*, const std::u16string& name, const std::u16string& mask) override {
        return name.size() >= mask.size() &&
               name.compare(name.size() - mask.size(), mask.size(), mask) == 0;
    }
};

}  // namespace ArchiveTest
