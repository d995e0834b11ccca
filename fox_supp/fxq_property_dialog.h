// An options sheet in an operation dialog: the view is built on the first
// create, OK applies the items when the view carries its changed mark and
// keeps the dialog open when one refuses, and help requests answer the
// help topic of the page shown.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_operation_dialog.h"
#include "processor/object.h"

class FXQPropertyView;

class FXQPropertyDialog : public FXQOperationDialog {
    FXDECLARE(FXQPropertyDialog)
public:
    enum : uint32_t { HelpTopic = 32 };

    FXQPropertyDialog(FXWindow* owner, const Processor::AutoRef<Processor::Interface>& data,
                      const FXString& title, const FXString& description, FXImage* icon,
                      uint32_t options);
    ~FXQPropertyDialog() override;

    void create() override;
    int32_t getMinimumWidth() override { return 550; }
    int32_t getDefaultHeight(int32_t width) override;

    virtual void createButtons();
    virtual uint32_t getHelpTopic();
    virtual void showHelp(uint32_t topic);
    virtual FXQPropertyView* createView(FXComposite* parent);

    FXQPropertyView* view() const { return view_; }

    int32_t onClose(FXObject*, FXSelector, void*);
    int32_t onCmdOk(FXObject*, FXSelector, void*);
    int32_t onCmdHelp(FXObject*, FXSelector, void*);
    int32_t onCmdHelpTopic(FXObject*, FXSelector, void*);

protected:
    FXQPropertyDialog() = default;

private:
    Processor::AutoRef<Processor::Interface> data_;
    FXQPropertyView* view_ = nullptr;
};
