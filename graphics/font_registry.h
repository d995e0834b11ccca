// The font registry: a request (face, size, weight, hints) is rewritten by
// the rules of "fonts.xml" and built by the factory of the resolved kind.
//
// "fonts.xml" (working directory first, then the resource archive): a root
// element of any name holding one `substitute` element (only the first
// counts) whose `font` children are rules, and top-level `font` entries
// matched by their `face`. A `font` element sets face, file, metrics, size
// (decimal), weight ("bold" 700, else 400) and type ("ft" kind 1, "qvb"
// kind 0) and may hold `switch` elements (by "size" or "weight"; weights
// from 601 up are "bold") of `case` elements with a `value` and `default`
// elements, each holding the `font` to apply. The first rule whose face is
// empty or equals the request's is applied with the request as the switch
// subject; then the first entry of the resulting face, with the resolved
// description as subject. An entry of the face "fallback" names the font
// that a bitmap font draws the codes from that its own face lacks (made at
// the request's size and weight, and only when its kind is registered).
//
// The application loads the registry and registers the scalable kind when
// it opens its screen.
#pragma once

#include <memory>

#include "graphics/font.h"

namespace Processor {
class XmlDocument;
}

class GrFontRegistry {
public:
    using Factory = GrFont* (*)(const GrFontDesc&);

    // Reads and parses "fonts.xml" (a missing file leaves no rules; a parse
    // error is reported and whatever was read stays) and registers the
    // bitmap fonts as kind 0. Always true.
    static bool load();
    static void unload();
    // Enters or replaces the factory of a kind.
    static void registerKind(int32_t kind, Factory factory);
    static void unregisterKind(int32_t kind);
    // The request rewritten by the rules; the request itself without rules.
    static GrFontDesc resolve(const GrFontDesc& request);
    static const Processor::XmlDocument* document();
};
