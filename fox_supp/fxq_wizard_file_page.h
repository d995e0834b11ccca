// The wizard page that asks for an archive file or a folder: a page holding
// a file selector (FXQWizardFileSelector) over the browser a wizard gives
// it. Next is allowed only when the selector accepts its choice (it answers
// 1 to its OK command); the selector tells the page of every change through
// two hooks the wizards' pages override.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_file_selector.h"
#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXQWizardFileSelector;

class FXQWizardFilePage : public FXQWizardPage {
    FXDECLARE(FXQWizardFilePage)
public:
    // What a page description hands a file page (subclasses derive theirs).
    class UserData : public Processor::RefObject {
    public:
        UserData(const FXString& text, uint32_t value) : text(text), value(value) {}
        FXString text;
        uint32_t value = 0;
    };
    static constexpr uint32_t kDefaultSelectorOptions = 0x60C;

    ~FXQWizardFilePage() override;

    int32_t init(const FXQWizardPageInit& record) override;
    // The page's check: the selector must accept its choice.
    int32_t allowNext() override;

    // Told after the selector brought its buttons in line (the flags given).
    virtual void selectorChanged(uint32_t /*flags*/) {}
    virtual FXQWizardFileSelector* createSelector();
    // Told when the browser's choice changed; answers the notification's
    // result.
    virtual int32_t selectionChanged(void* /*data*/) { return 0; }

    void setBrowser(FXQFileBrowser* browser) { browser_ = browser; }
    FXQFileBrowser* getBrowser() const { return browser_; }
    FXQWizardFileSelector* getSelector() const { return selector_; }
    void setSelectorOptions(uint32_t options) { options_ = options; }
    uint32_t getSelectorOptions() const { return options_; }
    // Forwarded to the selector.
    void setFileName(const FXString& text);
    void selectPath(const FXString& path);
    void enableNameField(bool on);

protected:
    FXQWizardFilePage();

private:
    FXQFileBrowser* browser_ = nullptr;
    FXQWizardFileSelector* selector_ = nullptr;
    uint32_t options_ = kDefaultSelectorOptions;
};

class FXQWizardFileSelector : public FXQFileSelector {
    FXDECLARE(FXQWizardFileSelector)
public:
    FXQWizardFileSelector(FXQWizardFilePage* page, FXComposite* parent, FXQFileBrowser* browser,
                          uint32_t flags, uint32_t options);

    void applyChanges(uint32_t flags) override;
    FXQWizardFilePage* getPage() const { return page_; }

protected:
    FXQWizardFileSelector() = default;
    int32_t browserChanged(void* data) override;

private:
    FXQWizardFilePage* page_ = nullptr;
};
