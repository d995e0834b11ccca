// The point-in-time list: the pits of one archive in a list, beside the
// description of the chosen pit and a graph of the disks recorded in it;
// and the wizard item that puts the list on a page and exchanges the
// chosen pit's 16-byte identifier with it (all zero bytes: none chosen).
//
// The list is filled only when the page asks (update); it tells its target
// once per change of the current pit.
#pragma once

#include <cstdint>
#include <memory>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_items.h"
#include "toolkit/fx_packer.h"

class FXLabel;
class FXQDaBrowser;
class FXQDaGraphView;
class FXQIconList;
class FXQPitItem;
class FXQPitsBrowser;
class FXQTextView;
namespace Tessarin {
class TsImageArchive;
}

class FXQPitsList : public FXPacker {
    FXDECLARE(FXQPitsList)
public:
    // The pits browser tells of its current item with this id.
    static constexpr uint32_t kPitsChangedId = 62;

    // source: the browser the archive was chosen in (its current item gives
    // the title); archive: may be none (the layer's current archive).
    FXQPitsList(FXWindow* parent, FXQBrowser* source, Tessarin::TsImageArchive* archive,
                FXObject* target, uint32_t selector, uint32_t options);
    ~FXQPitsList() override;

    // The chosen pit's identifier; all zero and false when none is chosen.
    bool currentPitId(uint8_t (&id)[16]) const;
    // Fills the list and selects the pit of the identifier (all zero:
    // none).
    void fill(const uint8_t (&id)[16]);

    FXQPitsBrowser* pitsBrowser() const { return pits_; }
    FXQDaBrowser* diskBrowser() const { return disks_; }
    FXQIconList* listView() const { return list_; }
    FXQTextView* descriptionView() const { return description_; }
    FXQDaGraphView* graphView() const { return graph_; }
    FXWindow* graphFrame() const { return graphFrame_; }
    FXLabel* titleLabel() const { return title_; }

    int32_t onPitChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQPitsList() = default;

private:
    void showCurrentPit();
    void showGraph(bool on);

    FXQBrowserRef diskRef_, sourceRef_, pitsRef_;
    // The pit shown last: the browser may tell of one change twice.
    std::unique_ptr<FXQBrowserItem> shown_;
    FXQDaBrowser* disks_ = nullptr;
    FXQPitsBrowser* pits_ = nullptr;
    Tessarin::TsImageArchive* archive_ = nullptr;
    FXObject* notify_ = nullptr;
    uint32_t notifySelector_ = 0;
    FXLabel* title_ = nullptr;
    FXQTextView* description_ = nullptr;
    FXQIconList* list_ = nullptr;
    FXWindow* graphFrame_ = nullptr;
    FXQDaGraphView* graph_ = nullptr;
};

class FXQWizardPitsList : public FXQWizardBaseSubitem {
public:
    // pitId: the page's 16 bytes, written only by readValue.
    FXQWizardPitsList(uint8_t (*pitId)[16], FXQBrowser* source, Tessarin::TsImageArchive* archive,
                      uint32_t options);
    ~FXQWizardPitsList() override;

    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    // True when the chosen pit differs from the page's: then copied there.
    int32_t readValue(void* binding) override;
    // Fills the list and selects the page's pit.
    void showValue() override;

    FXQPitsList* list() const { return list_; }

private:
    FXQBrowserRef source_;
    FXQPitsList* list_ = nullptr;
    Tessarin::TsImageArchive* archive_;
};
