// A tree of properties on a wizard page, the editor of the selected one on
// its right. FXQWizardPropertyViewItem is the page's sub-item: it owns the
// properties, builds the view when the page is built, validates them
// before the wizard goes on and applies them when the page is left.
// FXQWizardPropertyView reports the state of the selected property to a
// state word after every change of the selection.
#pragma once

#include <cstdint>
#include <list>

#include "fox_supp/fxq_property_view.h"
#include "fox_supp/fxq_wizard_items.h"

class FXQPropertyItem;

class FXQWizardPropertyView : public FXQPropertyView {
    FXDECLARE(FXQWizardPropertyView)
public:
    FXQWizardPropertyView(FXWindow* parent, uint32_t options);

    // The tree and the editor side by side ask for their own sizes.
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;

    // The first call opens every branch of the tree; later calls leave the
    // branches as the user set them.
    void expandOnce();
    bool isExpanded() const { return expanded_; }
    // The selected property's state, 1 without one.
    uint32_t getState() const;
    void setStateTarget(uint32_t* target) { stateTarget_ = target; }

    int32_t onSelectionChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQWizardPropertyView() = default;

private:
    bool expanded_ = false;
    uint32_t* stateTarget_ = nullptr;
};

namespace FXQWizardPropertyViewItemOption {
// The view is made with the alternate option word (bit 30 set as well).
constexpr uint32_t Alternate = 0x10000000;
}  // namespace FXQWizardPropertyViewItemOption

class FXQWizardPropertyViewItem : public FXQWizardBaseSubitem {
public:
    explicit FXQWizardPropertyViewItem(uint32_t options);
    ~FXQWizardPropertyViewItem() override;

    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    void release() override { view_ = nullptr; }
    // Opens the tree once and lays the view out again.
    void showValue() override;
    void apply() override;
    int32_t validate() override;

    // Before the view is built: adds a property at the end (the sub-item
    // owns it).
    void appendItem(FXQPropertyItem* item) { items_.push_back(item); }
    // Where the view writes the selected property's state.
    void setStateTarget(uint32_t* target);

    FXQWizardPropertyView* getView() const { return view_; }
    const std::list<FXQPropertyItem*>& getItems() const { return items_; }

private:
    std::list<FXQPropertyItem*> items_;
    uint32_t options_;
    FXQWizardPropertyView* view_ = nullptr;
    uint32_t* stateTarget_ = nullptr;
};
