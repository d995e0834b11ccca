// The disk graph: a browser view over a disk browser with one line per
// disk of the browser's computer, a disk column at the left and one block
// per partition, free region or unsupported region, each at least 24
// pixels wide and sharing the rest of the line by size. A block shows its
// kind's colour in a band along its top, a used bar for a partition and two
// lines of text (label and letter, then size and type). The browser decides
// which items exist, which are hidden or disabled, their colours and the
// current and selected items; clicks and keys select through it.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser_view.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "toolkit/fx_string.h"

class FXFont;
class FXQDaGraphView;
class FXQProcessor;

// The arrow keys scroll instead of moving between blocks (a read-only view).
constexpr uint32_t DAGRAPH_ARROWS_SCROLL = BROWSERVIEW_READ_ONLY;

// One element of a line: the disk column or a region block.
class FXQDaGraphViewItem : public FXQBrowserViewItem {
public:
    FXQDaGraphViewItem(FXQContainer* line, FXQBrowserItem* item);
    // The size in sectors the line shares its width by (0 for a disk).
    virtual uint64_t getSize() const { return 0; }
    virtual FXString getTip() const = 0;
    // A changed colour is kept and repainted; the same colour does nothing.
    // True on a change.
    bool setColor(FXColor colour);
    FXColor getColor() const { return colour_; }
    FXQDaGraphView* view() const;

private:
    FXColor colour_ = 0xFF000000u;
};

class FXQDaGraphDiskItem : public FXQDaGraphViewItem {
public:
    FXQDaGraphDiskItem(FXQContainer* line, FXQBrowserItem* item);
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight() override { return 1; }
    void layout() override;
    void paint(FXPaintDevice* device, const FXQRect& area) override;
    FXString getTip() const override { return tip_; }
    const FXString& line1() const { return line1_; }
    const FXString& line2() const { return line2_; }

private:
    FXString line1_, line2_, tip_;
    int32_t needed_ = 80;
};

// What a block shows of its region, read once when the block is made.
struct FXQDaHolderFacts {
    bool isPartition = false, fsError = false;
    uint64_t first = 0, size = 0, freeSectors = 0;
    uint8_t letter = 0;
    FXString line1, line2, tip;
};

class FXQDaGraphHolderItem : public FXQDaGraphViewItem {
public:
    FXQDaGraphHolderItem(FXQContainer* line, FXQBrowserItem* item);
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight() override { return 1; }
    uint64_t getSize() const override { return facts_.size; }
    void paint(FXPaintDevice* device, const FXQRect& area) override;
    FXString getTip() const override { return facts_.tip; }
    const FXQDaHolderFacts& facts() const { return facts_; }

private:
    FXQDaHolderFacts facts_;
};

// One line (one disk).
class FXQDaGraphViewLine : public FXQBrowserViewGroup {
public:
    FXQDaGraphViewLine(FXQContainer* parent, int32_t id);
    int32_t getDefaultWidth() override;
    void layout() override;
};

// The drawing shared by the graph and the partition resizer.
class FXQDaBaseGraphView {
public:
    virtual ~FXQDaBaseGraphView() = default;
    // A block for a region of a disk, else a disk column; coloured by the
    // browser.
    static FXQDaGraphViewItem* createItem(FXQDaBrowser* browser, FXQContainer* line,
                                          FXQBrowserItem* item);
    // Reads what a block shows of a region.
    static FXQDaHolderFacts readHolder(Processor::Interface* object);
    // Draws a region block into (x, y, w, h).
    static void drawHolder(const FXQDaHolderFacts& holder, FXPaintDevice* device, FXFont* font,
                           bool enabled, bool selected, bool marked, bool focused, FXColor colour,
                           int32_t x, int32_t y, int32_t w, int32_t h);
    // Line 1 of a partition block: "label (X:)", the label or "X:".
    static FXString partitionTitle(const FXString& label, uint8_t letter);
    // The disk column width, shared by every graph; it never shrinks.
    static int32_t diskColumnWidth();
    // Back to the width of a fresh program (tests start each case so).
    static void resetDiskColumnWidth();
    static void growDiskColumn(int32_t width);
};

class FXQDaGraphView : public FXQBrowserView, public FXQDaBaseGraphView {
    FXDECLARE(FXQDaGraphView)
public:
    FXQDaGraphView(FXWindow* parent, FXQDaBrowser* browser, uint32_t options = 0);
    ~FXQDaGraphView() override;

    FXFont* getFont() const;
    FXQDaBrowser* daBrowser() const { return static_cast<FXQDaBrowser*>(getBrowser()); }
    // Commands 66 (Delete) and 67 (Insert) go to it when it has them.
    void setProcessor(FXQProcessor* processor) { processor_ = processor; }

    // The refresh notification: 0x100 gives every block the browser's
    // colour again; the browser view then rebuilds as the mask asks.
    using FXQBrowserView::refresh;
    virtual void refresh(uint32_t mask);
    void applyChanges(uint32_t flags) override;

    int32_t lineHeight() const;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    void layout() override;
    void positionGroups();

    bool isRecursive() override { return true; }
    bool isShown(const FXQBrowserItem* item) override;
    int32_t getGroupId(const FXQBrowserItem* item) override;
    FXQBrowserViewGroup* createGroup(int32_t id, const FXQBrowserItem* item) override;
    FXQBrowserViewItem* createElement(FXQBrowserViewGroup* group, FXQBrowserItem* item) override;

    // The tooltip of the element under a window point; empty on none.
    FXString tipAt(int32_t x, int32_t y);
    bool isMarked(FXQTerminal* element) { return getElementCheckState(element) != 0; }

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onGraphTip(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQDaGraphView() = default;

private:
    bool runCommand(uint32_t id);
    FXQProcessor* processor_ = nullptr;
};

// The graph shown in the preview of an archive: it never rebuilds for a
// change of the edited object (bits 0x01 and 0x10); the full refresh (all
// bits) that its preview asks for after loading the archive fills it.
class FXQPreviewDaGraphView : public FXQDaGraphView {
public:
    using FXQDaGraphView::FXQDaGraphView;
    void refresh(uint32_t mask) override;
};
