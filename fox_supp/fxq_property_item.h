// One category of an options sheet: a named node with an icon, child
// items, a three-valued state that the sheet's "use default options" box
// shows (0 off, 1 on: defaults used and the page disabled, 2 no such
// choice: the box hidden), and the page it builds when it is chosen.
// Subclasses replace the page operations; the base keeps the page
// container, the flags and the state variable that applying writes.
#pragma once

#include <cstdint>
#include <list>

#include "toolkit/fx_object.h"
#include "toolkit/fx_string.h"

class FXIcon;
class FXQIconItem;
class FXQSimpleList;
class FXWindow;

class FXQPropertyItem : public FXObject {
    FXDECLARE(FXQPropertyItem)
public:
    using Children = std::list<FXQPropertyItem*>;

    FXQPropertyItem(FXObject* owner, const FXString& name, FXIcon* icon);
    ~FXQPropertyItem() override;

    virtual FXString getName() { return name_; }
    virtual FXIcon* getIcon() { return icon_; }
    virtual void setPageContainer(FXWindow* window);
    // Builds the page in the parent; the base shows a label with the name.
    virtual FXWindow* createPage(FXWindow* parent);
    virtual bool isApplicable() { return true; }
    // May the page be left? The base asks every opened child.
    virtual bool leavePage();
    // Writes the state into the state variable and applies the children.
    virtual bool apply();
    // Enables the page container, or disables it for state 1.
    virtual bool refreshPage();
    virtual void setOpened(bool opened) { opened_ = opened ? 1 : 0; }
    virtual bool isOpened() { return opened_ != 0; }
    virtual bool setState(uint8_t state);
    virtual uint8_t getState() { return state_; }
    virtual bool hasChoice() { return state_ != 2; }
    virtual void setStateVariable(uint8_t* variable) { stateVariable_ = variable; }
    virtual void setShown(bool shown) { shown_ = shown ? 1 : 0; }
    virtual bool isShown() { return shown_ != 0; }
    virtual void setHelpTopic(uint32_t topic) { helpTopic_ = topic; }
    virtual uint32_t getHelpTopic() { return helpTopic_; }
    virtual void releasePage() {}

    // Value lists: a two-column table ("Item", "Value") that a page fills
    // with addValue. The first addValue after the page container was set
    // makes the list in it; without a page container there is no list and
    // the answer is null. The row is answered.
    virtual FXQSimpleList* createValueList(FXWindow* parent);
    FXQIconItem* addValue(const FXString& text, const FXString& value);
    FXQSimpleList* getValueList() const { return valueList_; }

    // The owned children, in insertion order.
    Children& children() { return children_; }
    FXObject* getOwner() const { return owner_; }
    FXWindow* getPageContainer() const { return pageContainer_; }

protected:
    FXQPropertyItem() = default;

private:
    FXString name_;
    FXIcon* icon_ = nullptr;
    FXObject* owner_ = nullptr;
    Children children_;
    FXWindow* pageContainer_ = nullptr;
    // The page's value list, dropped (not deleted: the page owns it) when
    // the page container is set again.
    FXQSimpleList* valueList_ = nullptr;
    uint8_t opened_ = 0;
    uint8_t state_ = 2;
    uint8_t* stateVariable_ = nullptr;
    uint8_t shown_ = 1;
    uint32_t helpTopic_ = 0;
};
