/*
 * Searches a window tree for hot keys that clash or lead nowhere. A recursive walk collects the
 * faults of one window, sharing one table of the keys met so far, and a separate function turns a
 * fault into a sentence. The watch runs this over the shown children of the root window under the
 * GUI lock, then adds the sentences to a collection guarded by its own mutex.
 */
#include "toolkit/fx_hot_key_check.h"

#include <map>

#include "graphics/event_queue.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_top_window.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) {
        const char16_t c = s.text()[i];
        out.push_back(c == 0xa0 ? ' ' : c < 0x80 ? char(c) : '?');
    }
    return out;
}

// Where a caption's hot key goes: the first control after it that can take
// the focus (FXLabel::onHotKeyPress walks the same way).
bool LeadsToControl(FXLabel* caption) {
    // The search steps down through nested composites to a first child, then tries only the
    // siblings there without climbing back out. An empty composite ends it with false.
    FXWindow* w = caption->getNext();
    while (w && w->isComposite()) w = w->getFirst();
    for (; w; w = w->getNext())
        if (w->canFocus()) return true;
    return false;
}

struct Holder {
    std::string caption;
};

void Walk(FXWindow* w, const std::string& window, std::map<uint32_t, Holder>& seen,
          std::vector<FXHotKeyFault>& faults) {
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        // A window of its own (a box over the wizard) is checked by itself.
        if (dynamic_cast<FXTopWindow*>(c)) continue;
        if (auto* label = dynamic_cast<FXLabel*>(c); label && label->getHotKeyCode() != 0) {
            const FXString text = label->getText();
            const int32_t at = label->getHotKeyIndex();
            const char16_t letter = at >= 0 && at < text.length() ? text.text()[at] : u'?';
            const std::string caption = Narrow(text);
            // A plain label is a caption; its subclasses are controls.
            const bool plain = label->getMetaClass() == FXLabel::metaClassCell;
            // A caption that leads nowhere is not entered in the table, so it cannot clash with a
            // later holder. The empty second name marks this kind of fault for
            // fxDescribeHotKeyFault.
            if (plain && !LeadsToControl(label)) {
                faults.push_back({window, caption, std::string(), letter});
            } else if (auto it = seen.find(label->getHotKeyCode()); it != seen.end()) {
                // The first holder stays in the table: if Save, Send and Stop all use Alt+S, the
                // faults are Save with Send and Save with Stop.
                faults.push_back({window, it->second.caption, caption, letter});
            } else {
                seen[label->getHotKeyCode()] = {caption};
            }
        }
        Walk(c, window, seen, faults);
    }
}

}  // namespace

std::vector<FXHotKeyFault> fxCheckHotKeys(FXWindow* top) {
    std::vector<FXHotKeyFault> faults;
    if (!top || !top->shown()) return faults;
    std::string window;
    if (auto* t = dynamic_cast<FXTopWindow*>(top)) window = Narrow(t->getTitle());
    if (window.empty()) window = top->getMetaClass() ? top->getMetaClass()->getClassName() : "";
    // A fresh table for each call lets two windows use the same key.
    std::map<uint32_t, Holder> seen;
    Walk(top, window, seen, faults);
    return faults;
}

std::string fxDescribeHotKeyFault(const FXHotKeyFault& f) {
    std::string letter(1, f.letter < 0x80 ? char(f.letter) : '?');
    if (f.second.empty())
        return "window \"" + f.window + "\": the caption \"" + f.first + "\" carries Alt+" +
               letter + " but leads to no control";
    return "window \"" + f.window + "\": \"" + f.first + "\" and \"" + f.second + "\" share Alt+" +
           letter;
}

void FXHotKeyWatch::look() {
    std::vector<FXHotKeyFault> found;
    GrEventQueue::lockGui();
    FXWindow* root = app_ ? app_->getRootWindow() : nullptr;
    for (FXWindow* w = root ? root->getFirst() : nullptr; w; w = w->getNext()) {
        if (!w->shown()) continue;
        for (FXHotKeyFault& f : fxCheckHotKeys(w)) found.push_back(std::move(f));
    }
    GrEventQueue::unlockGui();
    // The GUI lock is released before this one is taken, so a caller of faults() does not wait for
    // the walk. Sentences from earlier looks stay.
    std::lock_guard<std::mutex> hold(mutex_);
    for (const FXHotKeyFault& f : found) faults_.insert(fxDescribeHotKeyFault(f));
}

std::vector<std::string> FXHotKeyWatch::faults() {
    std::lock_guard<std::mutex> hold(mutex_);
    return {faults_.begin(), faults_.end()};
}
