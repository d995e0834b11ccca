// The factory the shell window asks for each of its frames, bars and views,
// so that a program changes the look of its shell by giving another layout.
// Any operation may answer none; the shell window then leaves that panel
// empty. A layout is counted: the shell window holds one reference for the
// layout in force and one for each registered layout, so that handing a
// layout from one role to the other never frees it twice.
#pragma once

#include <cstdint>

class FXObject;
class FXWindow;
class FXQBrowser;

class FXQShellLayout {
public:
    FXQShellLayout() = default;
    FXQShellLayout(const FXQShellLayout&) = delete;
    FXQShellLayout& operator=(const FXQShellLayout&) = delete;
    virtual ~FXQShellLayout() = default;

    virtual void attach() = 0;
    // Undoes what the layout's parts registered with the application.
    virtual void detach() = 0;
    virtual void hook() {}
    virtual FXWindow* createExplorerPacker(FXWindow* parent) = 0;
    // The window under which the contents of a made panel go.
    virtual FXWindow* getContentParent(FXWindow* window) = 0;
    virtual FXWindow* createHorizontalFrame(FXWindow* parent) = 0;
    virtual FXWindow* createVerticalFrame(FXWindow* parent) = 0;
    virtual FXWindow* createFillFrame(FXWindow* parent) = 0;
    virtual FXWindow* createMenubar(FXWindow* parent) = 0;
    virtual FXWindow* createToolbarPanel(FXWindow* parent) = 0;
    virtual FXWindow* createToolbar(FXWindow* parent, FXObject* owner) = 0;
    virtual FXWindow* createExplorerBar(FXWindow* parent) = 0;
    virtual FXWindow* createCategoryView(FXWindow* parent) = 0;
    virtual FXWindow* createStatusbar(FXWindow* parent) = 0;
    virtual FXWindow* createPreviewPanel(FXWindow* parent, FXQBrowser* browser) = 0;
    virtual uint32_t getCategoryViewOptions() = 0;

    // A new layout has no reference: whoever keeps it adds one.
    void addRef() { ++references_; }
    // Deletes the layout with its last reference.
    void release() {
        if (--references_ <= 0) delete this;
    }
    int32_t references() const { return references_; }

private:
    int32_t references_ = 0;
};
