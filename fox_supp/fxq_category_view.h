// The centre of the shell window: an icon list of the shell's items in
// named category groups. The shell window places every item into a group
// by name; the list never rebuilds itself from the browser (the shell's
// items are registered, not iterated), it only fills its items again when
// the browser says that they changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fox_supp/fxq_icon_group.h"
#include "fox_supp/fxq_icon_list.h"

class FXQShellWindow;
struct FXQShellItem;

class FXQShellCategoryGroup : public FXQIconGroup {
public:
    FXQShellCategoryGroup(FXQContainer* parent, int32_t key, FXQIconGroupHost* host)
        : FXQIconGroup(parent, key, nullptr, host) {}
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }

private:
    std::string name_;
};

class FXQShellCategoryView : public FXQIconList {
    FXDECLARE(FXQShellCategoryView)
public:
    FXQShellCategoryView(FXWindow* parent, FXQShellWindow* shell, uint32_t options);

    FXQShellCategoryGroup* findCategory(const std::string& name);
    FXQShellCategoryGroup* ensureCategory(const std::string& name);
    FXQIconItem* addCategoryItem(FXQShellCategoryGroup* group, const FXQShellItem& item);
    FXQIconItem* findCategoryItem(FXQShellCategoryGroup* group, const std::string& name,
                                  uint32_t id);
    void removeCategoryItem(FXQShellCategoryGroup* group, const FXQShellItem& item);
    FXQIconItem* findViewItem(const std::string& name, uint32_t id);
    void removeEmptyCategories();
    void removeAllCategories(const std::vector<FXQShellCategoryGroup*>& groups);
    std::vector<FXQShellCategoryGroup*> categories();

    // Tiles drawn with the category mode's colours and fonts.
    void takeCategoryStyle();
    FXQShellWindow* getShellWindow() const { return shell_; }
    void forgetShellWindow() { shell_ = nullptr; }

    void applyChanges(uint32_t flags) override;
    // The name cell shows the item's icons of the three sizes.
    void itemAdded(FXQIconItem* item) override;
    FXQBrowserViewGroup* createGroup(int32_t id, const FXQBrowserItem* item) override;
    // An item's pop-up is the shell's context pane of its verb.
    FXMenuPane* createPopup(const FXQBrowserItem* item) override;

protected:
    FXQShellCategoryView() = default;

private:
    void dropGroup(FXQShellCategoryGroup* group);

    FXQShellWindow* shell_ = nullptr;
    int32_t nextKey_ = 1;
};
