// The hot-key check the test kit runs over every window a GUI case opens:
// two shown controls of one window on one letter are named, both of them;
// a caption with a hot key that leads to no control is named; a field's
// caption and a control on a page the switcher hides are no faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_hot_key_check.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_switcher.h"
#include "toolkit/fx_text_field.h"

namespace {

using ToolkitTest::U;

class HotKeyCheck : public WidgetKit::Stage {
protected:
    // A window titled "Wizard" with Cancel and what `fill` puts above it.
    template <class Fill>
    std::vector<std::string> faultsOf(Fill fill) {
        auto* window = keep(new FXDialogBox(root_, U("Wizard")));
        auto* column = new FXVerticalFrame(window);
        fill(column);
        new FXButton(column, U("&Cancel"));
        window->create();
        window->show();
        pump();
        std::vector<std::string> out;
        for (const FXHotKeyFault& f : fxCheckHotKeys(window))
            out.push_back(fxDescribeHotKeyFault(f));
        return out;
    }
};

TEST_F(HotKeyCheck, NamesTheWindowAndBothControlsOrTheCaption) {
    const struct {
        const char* name;
        void (*fill)(FXComposite*);
        std::vector<std::string> faults;
    } cases[] = {
        {"a check box on the letter of Cancel",
         [](FXComposite* c) { new FXCheckButton(c, U("&Create new partition")); },
         {"window \"Wizard\": \"Create new partition\" and \"Cancel\" share Alt+C"}},
        {"another letter",
         [](FXComposite* c) { new FXCheckButton(c, U("C&reate new partition")); },
         {}},
        {"a caption of a field",
         [](FXComposite* c) {
             new FXLabel(c, U("&Label:"));
             new FXTextField(c, 10);
         },
         {}},
        {"a legend's caption beside nothing that takes the focus",
         [](FXComposite* c) {
             auto* row = new FXHorizontalFrame(c);
             new FXLabel(row, U("&Primary"));
         },
         {"window \"Wizard\": the caption \"Primary\" carries Alt+P but leads to no control"}},
        {"a control of a hidden page",
         [](FXComposite* c) {
             auto* pages = new FXSwitcher(c);
             new FXButton(new FXVerticalFrame(pages), U("&Next"));
             new FXButton(new FXVerticalFrame(pages), U("&Close"));
             pages->setCurrent(0);
         },
         {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(faultsOf(k.fill), k.faults);
    }
}

}  // namespace
