// The content of the log viewer: the files of the page on the left, the
// messages of the current file top right, the current message below, and
// two toolbars (delete, save and page through files; filter and arrange
// messages). The panel makes the log command processor the browser's
// command target, and shows the paging buttons with their counts only
// while there is another page.
#pragma once

#include <cstdint>
#include <memory>

#include "fox_supp/fxq_browser.h"
#include "toolkit/fx_packer.h"

class FXButton;
class FXHorizontalFrame;
class FXQIconList;
class FXQLogBrowser;
class FXQLogProcessor;
class FXQLogViewList;
class FXQLogviewMessageView;

class FXQLogViewPanel : public FXPacker {
    FXDECLARE(FXQLogViewPanel)
public:
    FXQLogViewPanel(FXComposite* parent, FXQLogBrowser* browser);
    ~FXQLogViewPanel() override;

    void create() override;
    void destroy() override;
    // Shows or hides the paging group and sets its counts (browser update
    // flags with bit 0 or bit 4 only).
    void updatePanel(uint32_t flags);

    FXQLogBrowser* browser() const;
    FXQLogProcessor* processor() const { return processor_.get(); }
    FXQIconList* fileList() const { return files_; }
    FXQLogViewList* messageList() const { return messages_; }
    FXQLogviewMessageView* messageView() const { return view_; }
    FXHorizontalFrame* pagingGroup() const { return paging_; }
    FXButton* lessButton() const { return less_; }
    FXButton* moreButton() const { return more_; }
    FXButton* deleteButton() const { return delete_; }
    FXButton* deleteAllButton() const { return deleteAll_; }
    FXButton* saveButton() const { return save_; }

    int32_t onBrowserUpdate(FXObject*, FXSelector, void* data);

protected:
    FXQLogViewPanel() = default;

private:
    FXQBrowserRef browser_;
    std::unique_ptr<FXQLogProcessor> processor_;
    FXQIconList* files_ = nullptr;
    FXQLogViewList* messages_ = nullptr;
    FXQLogviewMessageView* view_ = nullptr;
    FXHorizontalFrame* paging_ = nullptr;
    FXButton* less_ = nullptr;
    FXButton* more_ = nullptr;
    FXButton* delete_ = nullptr;
    FXButton* deleteAll_ = nullptr;
    FXButton* save_ = nullptr;
    bool attached_ = false;
};
