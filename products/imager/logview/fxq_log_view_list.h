// The list of the messages of the log viewer's current log file, or of
// every log file of the page while "All process" is current (each file's
// messages in a group of their own): eight columns, sorted by number at
// first, with a filter by level that three toolbar buttons toggle. After a
// rebuild a cursor that stood on the last row stays on the last row, so
// that a growing log is followed.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_icon_list.h"

class FXQLogBrowser;

class FXQLogViewList : public FXQIconList {
    FXDECLARE(FXQLogViewList)
public:
    // Level filter bits.
    enum : uint32_t {
        ShowDebug = 0x1,
        ShowErrors = 0x2,
        ShowWarnings = 0x4,
        ShowInformation = 0x8,
        DefaultFilter = ShowErrors | ShowWarnings | ShowInformation,
    };
    // The filter commands of the dialog's buttons.
    enum : uint32_t {
        CmdToggleErrors = 2087,
        CmdToggleWarnings = 2088,
        CmdToggleInformation = 2089,
    };

    FXQLogViewList(FXWindow* parent, FXQLogBrowser* browser, uint32_t options = 0, int32_t x = 0,
                   int32_t y = 0, int32_t width = 0, int32_t height = 0);

    void create() override;
    uint32_t getFilter() const { return filter_; }

    // The filter bit of a level, 0 for a level that is never listed.
    static uint32_t filterBitOf(uint32_t level);
    // Fills the column record of the list's column index; false for an
    // index the list does not have.
    static bool describeLogColumn(FXQColumn& column);

    void applyChanges(uint32_t flags) override;
    bool isRecursive() override { return true; }
    void fill(const FXQBrowserItem* container, bool recursive) override;
    int32_t getGroupId(const FXQBrowserItem* item) override;
    FXQBrowserViewGroup* createGroup(int32_t id, const FXQBrowserItem* item) override;
    FXString cellTextFor(const FXQBrowserItem* item, int32_t column) override;
    bool isShown(const FXQBrowserItem* item) override;
    int32_t compareItems(FXQBrowserViewItem* a, FXQBrowserViewItem* b, int32_t column) override;
    // The current item when it holds messages, else the file of the
    // current message.
    const FXQBrowserItem* getShownContainer() override;

    int32_t onCmdFilter(FXObject*, FXSelector, void*);
    int32_t onUpdFilter(FXObject*, FXSelector, void*);
    int32_t onItemChanged(FXObject*, FXSelector, void*);
    // A press outside every row takes the focus and changes nothing else
    // (the base would drop the current item from the selection).
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQLogViewList() = default;

private:
    static uint32_t filterBitOfCommand(uint32_t id);
    // The last row's element, or null for an empty list.
    FXQTerminal* lastRow();

    uint32_t filter_ = DefaultFilter;
};
