// The hot keys of one window, as the person meets them: two controls of a
// window that share an Alt letter make the letter do what the last one
// registered does (Alt+C of "Create new partition" cancelled a whole plan),
// so no two shown controls of one window may share one. A caption (a plain
// label) may carry one only where it leads to a control, as a field's
// caption does.
//
// Only what is shown counts: the pages a switcher hides and the windows not
// up are left out. The test kit runs the check over every window a GUI case
// opens and fails the case naming the window and both controls.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FXApp;
class FXWindow;

struct FXHotKeyFault {
    std::string window;  // the top window's title, or its class
    std::string first;   // the controls' captions, without the marks
    std::string second;  // empty: `first` is a caption that leads to no control
    char16_t letter = 0;
};

// The faults of the shown window `top` and what it holds.
std::vector<FXHotKeyFault> fxCheckHotKeys(FXWindow* top);
// One line for a fault: window "W": "A" and "B" share Alt+X.
std::string fxDescribeHotKeyFault(const FXHotKeyFault& fault);

// What the test kit's stand-in keeps of the windows a case met up: every
// fault once, for the end of the run. look() takes the GUI lock itself (from
// the script's thread); a window is looked at whenever the script waits for
// it, for idle or takes a picture.
class FXHotKeyWatch {
public:
    explicit FXHotKeyWatch(FXApp* app) : app_(app) {}
    void look();
    std::vector<std::string> faults();

private:
    FXApp* app_;
    std::mutex mutex_;
    std::set<std::string> faults_;
};
