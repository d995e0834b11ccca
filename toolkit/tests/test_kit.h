// What the toolkit's tests share: the temporary folders and tool checks of
// the project's test kit, stderr capture and exact-text death matching.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_string.h"

namespace ToolkitTest {

// A regular expression that matches exactly the given text.
inline std::string Exactly(const std::string& text) {
    std::string out = "^";
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out + "$";
}

inline FXString U(const std::string& utf8) {
    return FXString(icu::UnicodeString::fromUTF8(utf8));
}

inline std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

}  // namespace ToolkitTest
