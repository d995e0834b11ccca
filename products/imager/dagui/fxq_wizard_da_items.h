// Wizard items that put the partitioning widgets on a page: the disk list,
// the disk graph, the colour legend and the partition list over the page's
// disk browser; and for a planned partition the size spinners (minimum, maximum, size), the free
// space before and after, the resizer, the label field whose length follows the file system, and
// the summary of the pending operations. Each makes its widget when the page is created and
// re-reads the layer when the page is shown; the values live in the layer, so the exchange always
// reports a change.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"

class FXQDaBrowser;
class FXQDaDiskList;
class FXQDaGraphView;
class FXQDaPartitionList;
class FXQDaResizer;
class FXQSpinnerDA;
class FXQTextView;

// An item over the page's disk browser (not owned). The browser holds the
// state, so the exchange always reports a change.
class FXQWizardDaSubitem : public FXQWizardBaseSubitem {
public:
    FXQWizardDaSubitem(FXQDaBrowser* browser, uint32_t options)
        : FXQWizardBaseSubitem(-1, FXString(), FXString(), options, nullptr), browser_(browser) {}
    int32_t readValue(void*) override { return 1; }
    FXQDaBrowser* getBrowser() const { return browser_; }

protected:
    FXQDaBrowser* browser_;
};

// The disks in a details list, inside a packer of its own.
class FXQWizardDaDiskList : public FXQWizardDaSubitem {
public:
    using FXQWizardDaSubitem::FXQWizardDaSubitem;
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    FXQDaDiskList* getList() const { return list_; }

private:
    FXQDaDiskList* list_ = nullptr;
};

class FXQWizardDaGraphView : public FXQWizardDaSubitem {
public:
    using FXQWizardDaSubitem::FXQWizardDaSubitem;
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    FXQDaGraphView* getView() const { return view_; }

private:
    FXQDaGraphView* view_ = nullptr;
};

// The five colour controls: primary, logical, free space, volumes,
// unsupported, in this order.
class FXQWizardDaColorPanel : public FXQWizardDaSubitem {
public:
    using FXQWizardDaSubitem::FXQWizardDaSubitem;
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
};

// The partitions in a details list sorted by letter, inside a packer.
class FXQWizardDaPartitionList : public FXQWizardDaSubitem {
public:
    using FXQWizardDaSubitem::FXQWizardDaSubitem;
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    FXQDaPartitionList* getList() const { return list_; }

private:
    FXQDaPartitionList* list_ = nullptr;
};

class FXQWizardDABaseSubitem : public FXQWizardBaseSubitem {
public:
    explicit FXQWizardDABaseSubitem(uint32_t options, const FXString& text = FXString())
        : FXQWizardBaseSubitem(-1, text, FXString(), options, nullptr) {}
    int32_t readValue(void*) override { return 1; }
};

class FXQWizardDANumber : public FXQWizardDABaseSubitem {
public:
    FXQWizardDANumber(uint32_t setId, uint32_t getId, const FXString& text, uint32_t options,
                      int32_t columns);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    void showValue() override;
    FXQSpinnerDA* getSpinner() const { return spinner_; }

protected:
    // The spinner the item makes; the free-space items make their own.
    virtual FXQSpinnerDA* makeSpinner(FXWindow* parent, FXObject* target, uint32_t id);

    int32_t columns_;
    uint32_t setId_;
    uint32_t getId_;
    FXQSpinnerDA* spinner_ = nullptr;
};

class FXQWizardDAFreeBefore : public FXQWizardDANumber {
public:
    FXQWizardDAFreeBefore(const FXString& text, uint32_t options, int32_t columns)
        : FXQWizardDANumber(0, 0, text, options, columns) {}

protected:
    FXQSpinnerDA* makeSpinner(FXWindow* parent, FXObject* target, uint32_t id) override;
};

class FXQWizardDAFreeAfter : public FXQWizardDANumber {
public:
    FXQWizardDAFreeAfter(const FXString& text, uint32_t options, int32_t columns)
        : FXQWizardDANumber(0, 0, text, options, columns) {}

protected:
    FXQSpinnerDA* makeSpinner(FXWindow* parent, FXObject* target, uint32_t id) override;
};

class FXQWizardDaResizer : public FXQWizardDABaseSubitem {
public:
    explicit FXQWizardDaResizer(uint32_t options) : FXQWizardDABaseSubitem(options) {}
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    void showValue() override;
    FXQDaResizer* getResizer() const { return resizer_; }

private:
    FXQDaResizer* resizer_ = nullptr;
};

// The pending operations, one description a line; texts from disks stay
// plain text (the descriptions protect them).
class FXQWizardDASchedule : public FXQWizardDABaseSubitem {
public:
    FXQWizardDASchedule(uint32_t options, uint8_t flag)
        : FXQWizardDABaseSubitem(options), flag_(flag) {}
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    void showValue() override;
    FXQTextView* getView() const { return view_; }

private:
    uint8_t flag_;
    FXQTextView* view_ = nullptr;
};

// A text field over the caller's label, cut to the label length of the
// file system of the selected holder or planned partition.
class FXQWizardDALabel : public FXQWizardTextField {
public:
    FXQWizardDALabel(FXString* value, const FXString& text, uint32_t options)
        : FXQWizardTextField(value, 32, text, options) {}
    void showValue() override;
    int32_t getLimit() const { return limit_; }

private:
    int32_t limit_ = 0;
};
