// The restore's refusals and questions as the program's message boxes over
// a window of the wizard: an error box with O&K, and a question with &Yes
// and &No, No holding the focus, so that a hurried Return refuses.
#pragma once

#include "products/imager/wizards/restore/restore_asker.h"

class FXWindow;

class RestoreBoxAsker : public RestoreAsker {
public:
    explicit RestoreBoxAsker(FXWindow* owner) : owner_(owner) {}
    void error(const FXString& text) override;
    bool confirm(const FXString& text) override;

private:
    FXWindow* owner_;
};
