// A wizard page: the object the wizard dialog makes for a page description
// the first time the page is shown. It answers the dialog's questions (may
// the user go on, back, cancel, ask for help; the banner's texts), is told
// when it is shown, left and destroyed, and builds its widgets in the page's
// packer. FXQWizardChoosePage builds its content from a chain of wizard
// items, routes the widgets' messages to them and asks them whether Next is
// allowed.
//
// The sub-item that wants the focus gets it when the page is shown; it is
// not made the shell's default widget, which would take Return from the
// Next button and press a radio button again whenever Return ended typing
// in a field, silently changing the user's choice.
//
// Widget ids: 10000 + sub-item index * 256 + item index. The page refuses
// (a fatal error naming the item) a chain whose ids would not come back to
// the item that made them, so that one widget could write another item's
// variable: more than 256 items, a sub-item index below 0 (automatic
// numbers count down from 49) or one whose id passes 40000, the last id
// the page routes.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_dialog.h"
#include "toolkit/fx_id.h"

class FXQWizardBaseItem;
class FXQWizardBaseSubitem;

class FXQWizardPage : public FXId {
    FXDECLARE(FXQWizardPage)
public:
    ~FXQWizardPage() override;

    virtual int32_t init(const FXQWizardPageInit& record);
    virtual void onDestroyPage() {}
    virtual int32_t allowHelp() { return 1; }
    virtual int32_t allowNext() { return 1; }
    virtual int32_t allowBack() { return 1; }
    virtual int32_t allowCancel() { return 1; }
    virtual int32_t getTitle(FXString* /*out*/) { return 0; }
    virtual int32_t getSubtitle(FXString* /*out*/) { return 0; }
    virtual void onShow() {}
    virtual void onLeave() {}
    virtual void setItems(FXQWizardBaseItem* /*first*/) {}
    virtual void setUserData(const Processor::RefPtr<Processor::RefObject>& /*data*/) {}
    virtual void setExtra(uint32_t word) { extra_ = word; }
    // The window that takes the focus when the page is shown (null: the
    // packer's default widget).
    virtual FXWindow* focusWindow() const { return nullptr; }
    // Registers the text for the window under (page id << 16) | key.
    virtual void addHelpText(uint32_t key, FXWindow* window, const FXString& text);
    virtual void setHelpText(uint32_t key, const FXString& text);

    int32_t getPageId() const { return pageId_; }
    FXObject* getNotifyTarget() const { return target_; }
    FXWindow* getPacker() const { return packer_; }
    int32_t getMessageId() const { return messageId_; }
    FXQWizardDialog* getWizard() const { return wizard_; }
    uint32_t getExtra() const { return extra_; }

    int32_t onCmdInit(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdDestroyed(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdBack(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCancel(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdTitle(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSubtitle(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdShown(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdLeft(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQWizardPage();

private:
    int32_t pageId_ = -1;
    FXObject* target_ = nullptr;
    FXWindow* packer_ = nullptr;
    int32_t messageId_ = -1;
    FXQWizardDialog* wizard_ = nullptr;
    uint32_t extra_ = 0;
};

// The id of a sub-item's widget.
constexpr uint32_t FXQWizardWidgetId(int32_t subitem, int32_t item) {
    return 10000u + uint32_t(subitem) * 256u + (uint32_t(item) & 0xFFu);
}

class FXQWizardChoosePage : public FXQWizardPage {
    FXDECLARE(FXQWizardChoosePage)
public:
    FXQWizardChoosePage();
    ~FXQWizardChoosePage() override;

    int32_t init(const FXQWizardPageInit& record) override;
    void onDestroyPage() override;
    int32_t allowNext() override;
    void onShow() override;
    void onLeave() override;
    void setItems(FXQWizardBaseItem* first) override { first_ = first; }
    FXWindow* focusWindow() const override { return focus_; }

    FXQWizardBaseItem* getItems() const { return first_; }
    FXQWizardBaseItem* itemAt(int32_t index) const;
    FXWindow* getContainer() const { return container_; }

    int32_t onRefresh(FXObject* sender, FXSelector sel, void* data);
    int32_t onItemCommand(FXObject* sender, FXSelector sel, void* data);
    int32_t onItemUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onItemSelected(FXObject* sender, FXSelector sel, void* data);
    int32_t onItemDeselected(FXObject* sender, FXSelector sel, void* data);

private:
    void refreshAll();
    FXQWizardBaseItem* first_ = nullptr;
    FXWindow* container_ = nullptr;
    FXWindow* focus_ = nullptr;
};
