// The geometry and state a named window keeps between runs: one section of
// the application's registry, named after the window's place in the tree
// ("Main.List" for a window List inside the top-level window Main). Made on
// the stack by the windows' load and save operations.
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"

class FXRegistry;
class FXWindow;

// Appends the dotted path of a window to the text: the path of its parent
// (unless the window is a top-level window), a "." when that part named
// something, then the window's own text. True when the window's own text
// is not empty.
bool fxwindowpath(const FXWindow* window, FXString& text);

class FXWindowSettings {
public:
    explicit FXWindowSettings(FXWindow* window);
    virtual ~FXWindowSettings();
    FXWindowSettings(const FXWindowSettings&) = delete;
    FXWindowSettings& operator=(const FXWindowSettings&) = delete;

    // A registry and a section: windows without a name read and write nothing.
    bool isValid() const;
    const FXString& getSection() const { return section_; }

    int32_t readIntEntry(const char16_t* key, int32_t def) const;
    bool writeIntEntry(const char16_t* key, int32_t value);
    FXString readStringEntry(const char16_t* key, const FXString& def) const;
    bool writeStringEntry(const char16_t* key, const FXString& value);

    // The section of a window: the names from the nearest top-level window
    // (or the topmost ancestor) down, joined by "."; empty for a window
    // without a name.
    static FXString sectionOf(FXWindow* window);

private:
    FXRegistry* registry_ = nullptr;
    FXString section_;
};
