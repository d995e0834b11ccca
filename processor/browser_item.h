// The faces an item of a browsed tree shows: how it compares with another
// item, how it makes a copy of itself, and its texts, icons and colours for
// the lists of the GUI.
#pragma once

#include <cstdint>

#include "processor/compare_tree.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

class BrowserItem : public virtual CompareTree {
    PROCESSOR_INTERFACE(BrowserItem, IID::BrowserItem, CompareTree)
public:
    // A new object with the same identity as this one.
    virtual AutoRef<BrowserItem> Clone() = 0;
};

// The text of a display column; extra is passed through to the class.
class TextInterface : public virtual Interface {
    PROCESSOR_INTERFACE(TextInterface, IID::TextInterface)
public:
    virtual bool GetText(uint32_t column, String& out, uint32_t extra) {
        (void)column;
        (void)out;
        (void)extra;
        return false;
    }
};

class IconInterface : public virtual Interface {
    PROCESSOR_INTERFACE(IconInterface, IID::IconInterface)
public:
    virtual int32_t GetIcon(int32_t variant) = 0;
    virtual int32_t GetIconMark() = 0;
};

class ColorInterface : public virtual Interface {
    PROCESSOR_INTERFACE(ColorInterface, IID::ColorInterface)
public:
    virtual int32_t GetColor() = 0;
};

}  // namespace Processor
