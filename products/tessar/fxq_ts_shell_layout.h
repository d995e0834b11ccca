// A page of the tessar shell: the default panels, with a mark-up text of
// the UI description in place of the icon view. The text is looked up by
// its id among the description's "uxml:text" elements each time the page
// is built; a missing description or id leaves the page empty.
#pragma once

#include <string>

#include "fox_supp/fxq_shell_layout_base.h"

class FXQTextView;

class FXQTSShellLayoutCategoryPage : public FXQShellLayoutBase {
public:
    FXQTSShellLayoutCategoryPage(FXWindow* owner, std::string textId, uint32_t value);

    FXWindow* createCategoryView(FXWindow* parent) override;
    uint32_t getCategoryViewOptions() override { return 0xc00; }

    const std::string& textId() const { return textId_; }
    // The page's view while the page is built; none before.
    FXQTextView* textView() const { return view_; }

private:
    std::string textId_;
    FXQTextView* view_ = nullptr;
};
