// The options sheet: a tree of categories on the left, the chosen
// category's page on the right, a "use default options" box above the page
// and a hidden status row with a bar below it. Leaving a page is a
// transaction: the shown item decides whether the tree may move, and a
// refusal puts the tree back on its entry. Applying asks every opened item
// whether its page may be left before any item is applied, so a refusal
// leaves every option as it was.
#pragma once

#include <cstdint>
#include <list>

#include "processor/object.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_tree_list.h"

class FXCheckButton;
class FXHorizontalFrame;
class FXProgressBar;
class FXQPropertyItem;
class FXTreeItem;

// The category tree: a tree list between 200 and 250 pixels wide.
class FXQPropertyTreeList : public FXTreeList {
public:
    using FXTreeList::FXTreeList;
    int32_t getDefaultWidth() override;
};

namespace FXQPropertyViewOption {
constexpr uint32_t Tree = 0x10000000;       // the tree and the default box
constexpr uint32_t ExpandAll = 0x20000000;  // every branch open when filled
constexpr uint32_t OneBranch = 0x08000000;  // at most one open branch among siblings
constexpr uint32_t CallerOwnsItems = 0x80000000;
}  // namespace FXQPropertyViewOption

class FXQPropertyView : public FXComposite {
    FXDECLARE(FXQPropertyView)
public:
    enum : uint32_t { TreeId = 62, DefaultBox = 63 };

    FXQPropertyView(FXWindow* parent, const Processor::AutoRef<Processor::Interface>& data,
                    uint32_t options, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                    int32_t height = 0);
    ~FXQPropertyView() override;

    void layout() override;

    virtual void showStatus();
    virtual void hideStatus();
    virtual void setProgress(uint32_t value);
    virtual uint32_t getProgress();
    virtual void refreshPage();
    virtual bool isChanged() { return changed_; }
    virtual void setChanged() { changed_ = true; }
    virtual bool applyAll();
    virtual uint32_t getHelpTopic();
    virtual void fillTree();

    FXQPropertyItem* appendItem(FXQPropertyItem* item, FXQPropertyItem* parent = nullptr);
    // Drops the shown page, the tree's entries and every item (deleted
    // unless the caller owns them), so that the view can be filled anew.
    void removeAllItems();
    void showPage(FXQPropertyItem* item);
    void addTreeItems(FXTreeItem* parent, FXQPropertyItem* item);

    FXQPropertyTreeList* tree() const { return tree_; }
    FXCheckButton* defaultBox() const { return defaultBox_; }
    FXHorizontalFrame* pageFrame() const { return pageFrame_; }
    FXHorizontalFrame* statusFrame() const { return statusFrame_; }
    FXTreeItem* currentEntry() const { return current_; }
    FXQPropertyItem* currentItem() const;
    const std::list<FXQPropertyItem*>& rootItems() const { return roots_; }
    const Processor::AutoRef<Processor::Interface>& data() const { return data_; }

    int32_t onTreeChanged(FXObject*, FXSelector, void*);
    int32_t onCmdDefault(FXObject*, FXSelector, void*);
    int32_t onUpdDefault(FXObject*, FXSelector, void*);
    int32_t onTreeExpanded(FXObject*, FXSelector, void*);

protected:
    FXQPropertyView() = default;

private:
    void updateDefaultBox();

    Processor::AutoRef<Processor::Interface> data_;
    FXQPropertyTreeList* tree_ = nullptr;
    FXHorizontalFrame* pageFrame_ = nullptr;
    FXHorizontalFrame* statusFrame_ = nullptr;
    FXProgressBar* progress_ = nullptr;
    std::list<FXQPropertyItem*> roots_;
    FXTreeItem* current_ = nullptr;
    uint32_t viewOptions_ = 0;
    FXCheckButton* defaultBox_ = nullptr;
    bool changed_ = false;
};
