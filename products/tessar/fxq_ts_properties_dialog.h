// The program's "Options" dialog: a property dialog with the program's
// Options picture in its banner, showing an (empty) browser of its own,
// whose view shows the network adapters item at its top level. OK collects and applies every
// page (a wrong address keeps the dialog open); Cancel leaves the settings
// as they were.
#pragma once

#include <cstdint>
#include <memory>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_property_dialog.h"
#include "fox_supp/fxq_property_view.h"

class FXQTsPropertyView : public FXQPropertyView {
    FXDECLARE(FXQTsPropertyView)
public:
    // Listens to `browser` once created: a change of its objects (0x01,
    // 0x10) rebuilds the items, a change of their values (0x400) shows the
    // current page again.
    FXQTsPropertyView(FXWindow* parent, FXQBrowser* browser, uint32_t options, uint32_t mode);
    ~FXQTsPropertyView() override;

    void create() override;
    void destroy() override;
    // Makes the items when there are none (the network item in mode 0),
    // then the tree.
    void fillTree() override;
    // The network item always hands its settings back on OK.
    bool isChanged() override { return true; }
    virtual void fillNetwork();
    virtual void fillSecond() {}
    virtual void fillThird() {}
    virtual void fillFourth() {}
    virtual void fillFifth() {}

    uint32_t mode() const { return mode_; }
    FXQBrowser* browser() const { return browser_.get(); }

    int32_t onBrowserUpdate(FXObject*, FXSelector, void*);

protected:
    FXQTsPropertyView() = default;

private:
    void detach();

    uint32_t mode_ = 0;
    FXQBrowserRef browser_;
    bool attached_ = false;
};

class FXQTsPropertiesDialog : public FXQPropertyDialog {
    FXDECLARE(FXQTsPropertiesDialog)
public:
    static constexpr int32_t kMinimumWidth = 580, kMinimumHeight = 430;

    FXQTsPropertiesDialog(FXWindow* owner, void* unused, uint32_t options);
    // The browser goes before the operation-dialog part; the picture with
    // the dialog.
    ~FXQTsPropertiesDialog() override;

    void create() override;
    int32_t getMinimumWidth() override { return kMinimumWidth; }
    int32_t getMinimumHeight() override { return kMinimumHeight; }
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void createButtons() override;
    FXQPropertyView* createView(FXComposite* parent) override;

    // The object the dialog shows.
    FXQBrowser* browser() const { return browser_.get(); }
    FXImage* picture() const { return picture_.get(); }

protected:
    FXQTsPropertiesDialog() = default;

private:
    FXQTsPropertiesDialog(FXWindow* owner, uint32_t options, std::unique_ptr<FXImage> picture);

    std::unique_ptr<FXImage> picture_;
    FXQBrowserRef browser_;
};
