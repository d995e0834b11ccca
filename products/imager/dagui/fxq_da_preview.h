// The disk preview: a small pane that describes one object of a disk
// browser with a title (picture and name), a subtitle, one line of
// description, a legend and a pie. For a partition the pie shows used and
// free space; for a disk it shows the disk's regions in the colours of
// their kinds, the same colours as the disk graphs, with a colour legend
// that changes them.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_pie_chart.h"
#include "fox_supp/fxq_preview.h"
#include "toolkit/fx_utils.h"

class FXLabel;
class FXMatrix;
class FXVerticalFrame;
class FXQBrowserItem;
class FXQDaBrowser;

// The pie over one browser item.
class FXQDaDiskGraphView : public FXQPieChart {
    FXDECLARE(FXQDaDiskGraphView)
public:
    static constexpr FXColor kUsed = 0xFFFF00FFu, kFree = 0xFF00FF00u;

    FXQDaDiskGraphView(FXWindow* parent, FXQDaBrowser* browser, uint32_t options = 0);
    ~FXQDaDiskGraphView() override;
    void create() override;
    void destroy() override;
    // Rebuilds the pie for an item (a clone is held), or empties it for
    // none. The same item again without force keeps the pie as it is.
    void setObject(const FXQBrowserItem* item, bool force);
    // 0x100 (colours changed) rebuilds the pie of the held item.
    using FXQPieChart::refresh;
    void refresh(uint32_t mask);
    const FXQBrowserItem* getObject() const { return object_; }

    // The extent of the free sector of a partition pie: the free share of
    // the circle rounded up, the free count clamped to the size; 0 for a
    // size of 0.
    static uint32_t freeExtent(uint64_t size, uint64_t freeSectors);
    // The extent of a region of a disk pie: its share of the circle plus
    // one degree, cut toward zero; 0 for a disk of size 0.
    static uint32_t regionExtent(uint64_t region, uint64_t disk);
    // The extents and colours the pie holds, in order.
    struct Sector {
        uint32_t extent;
        FXColor colour;
    };
    const std::vector<Sector>& sectors() const { return sectors_; }

    int32_t onBrowserUpdate(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQDaDiskGraphView() = default;

private:
    void addSector(uint32_t extent, FXColor colour);
    void addRegions(const FXQBrowserItem* item, uint64_t diskSize, int depth);

    FXQDaBrowser* browser_ = nullptr;
    FXQBrowserItem* object_ = nullptr;
    std::vector<Sector> sectors_;
    bool listening_ = false;
};

class FXQDaPreview : public FXQPreview {
    FXDECLARE(FXQDaPreview)
public:
    FXQDaPreview(FXWindow* parent, FXQDaBrowser* browser);
    ~FXQDaPreview() override;
    void showItem(const FXQBrowserItem* item) override { setItem(item); }
    void setItem(const FXQBrowserItem* item);
    void clearLegend();

    FXLabel* title() const { return title_; }
    FXLabel* subtitle() const { return subtitle_; }
    FXLabel* description() const { return description_; }
    FXVerticalFrame* legendFrame() const { return legendFrame_; }
    FXMatrix* legend() const { return legend_; }
    FXQDaDiskGraphView* graph() const { return graph_; }

protected:
    FXQDaPreview() = default;

private:
    FXQDaBrowser* daBrowser() const;
    void legendRow(FXColor colour, const FXString& caption, const FXString& value);

    FXLabel* title_ = nullptr;
    FXLabel* subtitle_ = nullptr;
    FXLabel* description_ = nullptr;
    FXVerticalFrame* legendFrame_ = nullptr;
    FXMatrix* legend_ = nullptr;
    FXQDaDiskGraphView* graph_ = nullptr;
};

// A preview panel whose previews are disk previews; its parent window is
// shown only while the browser has a current item.
class FXQDaPreviewPanel : public FXQPreviewPanel {
    FXDECLARE(FXQDaPreviewPanel)
public:
    FXQDaPreviewPanel(FXWindow* parent, FXQDaBrowser* browser, uint32_t options = 0);
    FXQPreviewFactory getPreviewFactory(const FXQBrowserItem* item) override;

protected:
    FXQDaPreviewPanel() = default;
};
