// The wizard page on which a person picks disks or partitions of a disk
// browser that the wizard owns: a description, the disk graph, the
// partition list with a small tool bar (sort, columns and, when the
// browser's processor offers it, properties), optionally the total used
// size of what is picked and a colour legend. While the page is shown it is
// the browser's target and passes every change on to the target it
// replaced; leaving gives that target back.
#pragma once

#include <cstdint>
#include <vector>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"

class FXComposite;
class FXIcon;
class FXLabel;
class FXQDaBrowser;
class FXQDaPartitionList;
class FXQExplorerToolbar;
class FXQDaGraphView;

namespace FXQDaSelectFlag {
constexpr uint32_t kTotal = 0x1;
constexpr uint32_t kLegend = 0x2;
constexpr uint32_t kGroupChecks = 0x4;
constexpr uint32_t kGroupCheckSync = 0x8;
constexpr uint32_t kWithMbr = 0x20;
// The list shows the volumes of the computer's volume disk too.
constexpr uint32_t kWithVolumes = 0x40;
}  // namespace FXQDaSelectFlag

class FXQWizardDaSelectPage : public FXQWizardPage {
    FXDECLARE(FXQWizardDaSelectPage)
public:
    enum : uint32_t {
        CmdSortMenu = 2079,
        CmdChooseColumns = 2080,
        CmdProperties = FXQBrowserProcessor::kPopupCommand,
    };
    class UserData : public Processor::RefObject {
    public:
        UserData(FXQDaBrowser* browser, uint32_t flags, const FXString& description);
        FXQBrowserRef browser;
        uint32_t flags = 0;
        FXString description;
    };

    FXQWizardDaSelectPage();
    ~FXQWizardDaSelectPage() override;

    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    void onDestroyPage() override;
    // The leave-page check.
    int32_t allowNext() override { return canLeave(); }
    virtual int32_t canLeave() { return 1; }
    void onShow() override { onEnter(); }
    virtual void onEnter();
    void onLeave() override;
    // Next is enabled while something is picked.
    virtual void updateNext();
    virtual FXQDaPartitionList* makePartitionList(FXComposite* parent);
    // Shows the used size of the picked partitions; 1 without the total row.
    virtual int32_t updateTotal(void* data);
    // The browser's set that holds what the person picked.
    virtual uint32_t markSet() const { return FXQBrowser::SetSelected; }

    FXQDaBrowser* getBrowser() const;
    uint32_t getFlags() const { return flags_; }
    FXQDaPartitionList* getList() const { return list_; }
    FXQDaGraphView* getGraph() const { return graph_; }
    FXQExplorerToolbar* getToolbar() const { return toolbar_; }
    FXLabel* getTotalLabel() const { return total_; }
    // The used size of the picked partitions, in bytes.
    double pickedUsedBytes();

    int32_t onChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    // Told of a change of the browser's sets or current item; the base
    // recomputes the total.
    virtual void markChanged(void* data);
    bool reentered_ = false;

private:
    FXQBrowserRef browser_;
    uint32_t flags_ = 0;
    FXString description_;
    FXObject* savedTarget_ = nullptr;
    uint32_t savedId_ = 0;
    bool entered_ = false;
    FXLabel* total_ = nullptr;
    FXQDaPartitionList* list_ = nullptr;
    FXQDaGraphView* graph_ = nullptr;
    FXQExplorerToolbar* toolbar_ = nullptr;
    std::vector<FXIcon*> icons_;
};
