// A property of an options page whose editor is a one-page wizard: the item
// carries the page's description, and while the property is selected the
// page runs in an FXQPropertySubwizard built inside the property view's
// editor area. The editor closes only when its page may be left (the
// wizard answers Next with kWizardEnd); closing takes the page back into
// the item's description, so reopening the editor shows what was entered.
//
// The editor's frame tells the item when the view deletes it, so a page
// that goes with the view's editor area never leaves the sub-wizard behind
// over deleted windows.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_property_item.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "toolkit/fx_packer.h"

class FXIcon;
class FXQWizardPropertyItem;

// What a property item is made from: the page, its entry in the tree and
// the header above the editor (no header when both are empty).
struct FXQWizardPropertyDesc {
    FXQWizardPageDesc page;
    FXIcon* treeIcon = nullptr;
    FXString treeCaption;
    FXIcon* headerIcon = nullptr;
    FXString headerCaption;
};

// A wizard made to live inside another window as the editor of one
// property: no buttons, its pages built in the given window.
class FXQPropertySubwizard : public FXQWizardDialog {
    FXDECLARE(FXQPropertySubwizard)
public:
    explicit FXQPropertySubwizard(FXWindow* parent);
    // Its window is never made: the panels in the host go with the host.
    void destroy() override {}
    bool isNested() const override { return true; }

protected:
    FXQPropertySubwizard() = default;
};

// The outermost window of an editor.
class FXQPropertyEditorFrame : public FXVerticalFrame {
    FXDECLARE(FXQPropertyEditorFrame)
public:
    FXQPropertyEditorFrame(FXWindow* parent, FXQWizardPropertyItem* item, int32_t paddingLeft);
    ~FXQPropertyEditorFrame() override;
    void forgetItem() { item_ = nullptr; }

protected:
    FXQPropertyEditorFrame() = default;

private:
    FXQWizardPropertyItem* item_ = nullptr;
};

class FXQWizardPropertyItem : public FXQPropertyItem {
    FXDECLARE(FXQWizardPropertyItem)
public:
    FXQWizardPropertyItem(FXObject* owner, const FXQWizardPropertyDesc& desc);
    ~FXQWizardPropertyItem() override;

    // Builds the editor in the parent and shows its page.
    FXWindow* createPage(FXWindow* parent) override;
    // The open page must agree to be left; then it is taken back.
    bool leavePage() override;
    // Closes the editor without asking, then applies the children.
    bool apply() override;
    // The children and the open page agree to be left.
    virtual bool validate();
    // The state word of the page's description.
    virtual uint32_t getPageState() const { return desc_.page.state; }

    FXQPropertySubwizard* getSubwizard() const { return subwizard_; }
    const FXQWizardPropertyDesc& getDesc() const { return desc_; }
    // What the sub-wizard answered when the editor was opened.
    int32_t getOpenAnswer() const { return openAnswer_; }

    // The sub-wizard leaves its page, gives it back and goes.
    void closeSubwizard();

protected:
    FXQWizardPropertyItem() = default;

private:
    bool pageMayBeLeft();

    FXQWizardPropertyDesc desc_;
    FXQPropertySubwizard* subwizard_ = nullptr;
    FXQPropertyEditorFrame* editor_ = nullptr;
    int32_t openAnswer_ = 0;
};
