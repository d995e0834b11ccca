// Wizard items: the declarative content of an item page. An item is a
// labelled group (caption and container) holding sub-items; each sub-item
// owns one widget bound to a variable of the wizard, read into the variable
// after every command of the widget and written into the widget on every
// refresh. Items outlive the page's widgets (the dialog owns the chain), so
// the bound variables keep their values while the user moves back and forth.
// Layout items (kinds other than 0 and 5) hold the items that follow them
// until an item of kind 5.
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"

class FXWindow;
class FXObject;
class FXLabel;
class FXQTextView;
class FXScrollWindow;
class FXQWizardBaseSubitem;

enum : int32_t { WIZITEM_PLAIN = 0, WIZITEM_END_GROUP = 5 };

class FXQWizardBaseItem {
public:
    FXQWizardBaseItem(FXQWizardBaseItem* previous, void* binding, const FXString& caption);
    // Takes over the source's sub-items.
    FXQWizardBaseItem(FXQWizardBaseItem& source);
    FXQWizardBaseItem& operator=(const FXQWizardBaseItem&) = delete;
    virtual ~FXQWizardBaseItem();

    void appendSubitem(FXQWizardBaseSubitem* subitem);
    FXQWizardBaseSubitem* findSubitem(int32_t index) const;
    void setMargins(int32_t left, int32_t right, int32_t top, int32_t bottom);
    void setSpacing(int32_t vertical, int32_t horizontal);
    void setOptions(uint32_t options) { options_ = options; }
    void setHelpText(const char16_t* text) { helpText_ = text; }
    void setCaption(const FXString& text);
    void setKind(int32_t kind) { kind_ = kind; }

    virtual FXWindow* createCaption(FXWindow* parent);
    virtual FXWindow* createContent(FXWindow* parent) = 0;
    virtual void finishContent(FXWindow* /*content*/) {}
    virtual void activate();
    virtual void deactivate();
    virtual void enable();
    virtual void disable();
    virtual int32_t validate();
    virtual int32_t onCommand(int32_t subitem, void* data);
    virtual int32_t onAltCommand(int32_t subitem, void* data) { return onCommand(subitem, data); }
    virtual int32_t onSelected(int32_t subitem, void* data) { return onCommand(subitem, data); }
    virtual int32_t onDeselected(int32_t subitem, void* data) { return onCommand(subitem, data); }
    virtual void refresh();

    void* getBinding() const { return binding_; }
    int32_t getKind() const { return kind_; }
    int32_t getIndex() const { return index_; }
    void setIndex(int32_t index) { index_ = index; }
    FXQWizardBaseItem* getNext() const { return next_; }
    const FXString& getCaption() const { return caption_; }
    FXLabel* getCaptionLabel() const { return captionLabel_; }
    FXQTextView* getCaptionView() const { return captionView_; }
    FXQWizardBaseSubitem* getFirstSubitem() const { return first_; }
    FXWindow* getContent() const { return content_; }
    void setContent(FXWindow* content) { content_ = content; }
    const char16_t* getHelpText() const { return helpText_; }
    uint32_t getOptions() const { return options_; }
    int32_t getVSpacing() const { return vSpacing_; }
    int32_t getHSpacing() const { return hSpacing_; }

protected:
    void* binding_;
    int32_t padLeft_ = 0, padRight_ = 0, padTop_ = 0, padBottom_ = 0;
    int32_t vSpacing_ = 4;
    int32_t hSpacing_ = 4;
    uint32_t options_ = 0;
    int32_t kind_ = WIZITEM_PLAIN;
    int32_t index_ = -1;
    FXQWizardBaseItem* next_ = nullptr;
    FXString caption_;
    FXLabel* captionLabel_ = nullptr;
    FXQTextView* captionView_ = nullptr;
    FXQWizardBaseSubitem* first_ = nullptr;
    FXQWizardBaseSubitem* last_ = nullptr;
    FXWindow* content_ = nullptr;
    const char16_t* helpText_ = nullptr;
};

// Items whose container lays out the sub-items (or, with a kind other than
// 0 and 5, the following items).
class FXQWizardHorizontalItem : public FXQWizardBaseItem {
public:
    FXQWizardHorizontalItem(FXQWizardBaseItem* previous, void* binding, const FXString& caption);
    FXWindow* createContent(FXWindow* parent) override;
};

class FXQWizardVerticalItem : public FXQWizardBaseItem {
public:
    FXQWizardVerticalItem(FXQWizardBaseItem* previous, void* binding, const FXString& caption);
    FXWindow* createContent(FXWindow* parent) override;
};

class FXQWizardSwitcher : public FXQWizardBaseItem {
public:
    FXQWizardSwitcher(FXQWizardBaseItem* previous, void* binding, const FXString& caption);
    FXWindow* createContent(FXWindow* parent) override;
};

class FXQWizardMatrixItem : public FXQWizardBaseItem {
public:
    FXQWizardMatrixItem(FXQWizardBaseItem* previous, void* binding, const FXString& caption,
                        int32_t count);
    FXWindow* createContent(FXWindow* parent) override;

private:
    int32_t count_;
};

class FXQWizardScrollItem : public FXQWizardBaseItem {
public:
    FXQWizardScrollItem(FXQWizardBaseItem* previous, void* binding, const FXString& caption);
    FXWindow* createContent(FXWindow* parent) override;
};

// A column of choices (radio buttons, checks) whose spacing shrinks as they
// grow in number.
class FXQWizardChooseItem : public FXQWizardBaseItem {
public:
    FXQWizardChooseItem(FXQWizardBaseItem* previous, void* binding, const FXString& caption);
    FXWindow* createContent(FXWindow* parent) override;
    void finishContent(FXWindow* content) override;
};

// A layout item with the geometry of its container given whole: kind 1 a
// row, 2 a column, 3 a matrix, 4 a scrolled column; any other kind builds
// no container.
class FXQWizardItemsPacker : public FXQWizardBaseItem {
public:
    FXQWizardItemsPacker(FXQWizardBaseItem* previous, int32_t kind, uint32_t options,
                         int32_t number, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                         int32_t height = 0, int32_t padLeft = 0, int32_t padRight = 0,
                         int32_t padTop = 0, int32_t padBottom = 0, int32_t hSpacing = 4,
                         int32_t vSpacing = 4);
    FXWindow* createContent(FXWindow* parent) override;
    void activate() override;
    FXWindow* getContainer() const { return container_; }

private:
    int32_t number_;
    int32_t x_, y_, width_, height_;
    FXWindow* container_ = nullptr;
    FXScrollWindow* scroll_ = nullptr;
};

class FXQWizardBaseSubitem {
public:
    FXQWizardBaseSubitem(int32_t index, const FXString& text, const FXString& description,
                         uint32_t widgetOptions, void* binding);
    FXQWizardBaseSubitem(const FXQWizardBaseSubitem&) = delete;
    FXQWizardBaseSubitem& operator=(const FXQWizardBaseSubitem&) = delete;
    virtual ~FXQWizardBaseSubitem();

    virtual FXWindow* createFrame(FXWindow* parent);
    virtual FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) = 0;
    virtual void release() {}
    virtual int32_t readValue(void* /*binding*/) { return 0; }
    virtual void showValue() {}
    virtual void reload() { showValue(); }
    virtual void enable();
    virtual void disable();
    virtual int32_t validate() { return 1; }
    // The page is left: a sub-item whose widget keeps more than its bound
    // value takes it over here.
    virtual void apply() {}
    virtual FXString getDescription() const { return description_; }
    virtual bool wantsFocus(void* /*itemBinding*/) { return focus_ != 0; }

    int32_t getIndex() const { return index_; }
    void setIndex(int32_t index) { index_ = index; }
    const FXString& getText() const { return text_; }
    FXWindow* getWidget() const { return widget_; }
    void forgetWidget() { widget_ = nullptr; }
    uint32_t getWidgetOptions() const { return widgetOptions_; }
    void* getBinding() const { return binding_; }
    void setBinding(void* binding) { binding_ = binding; }
    void setFrameOptions(uint32_t options) { frameOptions_ = options; }
    void setFocusFlag(bool on) { focus_ = on ? 1 : 0; }
    void setHelpText(const char16_t* text) { helpText_ = text; }
    const char16_t* getHelpText() const { return helpText_; }
    FXQWizardBaseSubitem* getNext() const { return next_; }

protected:
    friend class FXQWizardBaseItem;
    int32_t index_;
    FXString text_;
    FXString description_;
    FXWindow* widget_ = nullptr;
    uint32_t widgetOptions_;
    void* binding_;
    uint32_t frameOptions_ = 0x8408;
    uint8_t focus_ = 0;
    const char16_t* helpText_ = nullptr;
    FXQWizardBaseSubitem* next_ = nullptr;
};
