/*
 * Turns a window's place in the tree into a registry section name and passes reads and writes on
 * to that section. The constructor fixes registry and section once, so a later change of the
 * window's text doesn't move the entries. Each read or write first asks isValid(); without a
 * registry or a name, reads give the caller's default and writes give false.
 */
#include "toolkit/fx_window_settings.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_object.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_window.h"

namespace {

// Top-level windows start the section; the class is looked up by name so
// that the windows below need not know it.
bool IsTopLevel(const FXWindow* w) {
    const FXMetaClass* top = FXMetaClass::findClass("FXTopWindow");
    return top && w->isMemberOf(top);
}

}  // namespace

FXWindowSettings::FXWindowSettings(FXWindow* window) {
    if (!window) return;
    if (FXApp* app = window->getApp()) registry_ = app->getRegistry();
    section_ = sectionOf(window);
}

FXWindowSettings::~FXWindowSettings() = default;

bool fxwindowpath(const FXWindow* window, FXString& text) {
    if (!window) return false;
    // The root (no parent) holds the screen; its text names nothing here.
    const FXWindow* parent = window->getParent();
    // The recursion ends at a top-level window or a child of the root. An unnamed window in
    // between adds no second dot: for Main, an unnamed frame and List, the frame's call leaves
    // "Main." and returns false, so the result is "Main.List".
    if (parent && parent->getParent() && !IsTopLevel(window))
        if (fxwindowpath(parent, text)) text += u'.';
    const FXString& own = window->getWindowText();
    text += own;
    return !own.empty();
}

FXString FXWindowSettings::sectionOf(FXWindow* window) {
    FXString out;
    if (!window || window->getWindowText().empty()) return out;
    fxwindowpath(window, out);
    return out;
}

bool FXWindowSettings::isValid() const {
    return registry_ && !section_.empty();
}

int32_t FXWindowSettings::readIntEntry(const char16_t* key, int32_t def) const {
    if (!isValid()) return def;
    return registry_->readIntEntry(section_, FXString(key), def);
}

bool FXWindowSettings::writeIntEntry(const char16_t* key, int32_t value) {
    if (!isValid()) return false;
    return registry_->writeIntEntry(section_, FXString(key), value);
}

FXString FXWindowSettings::readStringEntry(const char16_t* key, const FXString& def) const {
    if (!isValid()) return def;
    return registry_->readStringEntry(section_, FXString(key), def);
}

bool FXWindowSettings::writeStringEntry(const char16_t* key, const FXString& value) {
    if (!isValid()) return false;
    return registry_->writeStringEntry(section_, FXString(key), value);
}
