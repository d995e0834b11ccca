// The disk graph: one line per disk of the open computer, a disk column at
// the left and one block per partition, free region or unsupported region,
// each at least 24 pixels wide and sharing the rest of the line by size.
// A block shows its kind's colour in a band along its top, a used bar for a
// partition and two lines of text (label and letter, then size and type).
// The lines are read from the layer through the disk-administration
// browser, which leaves the selection and the journal as they were.
#pragma once

#include <cstdint>
#include <vector>

#include "processor/browser_item.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"
#include "toolkit/fx_window.h"

class FXFont;

class FXQDaGraphView : public FXWindow {
    FXDECLARE(FXQDaGraphView)
public:
    // One region block or disk column, as read from the layer.
    struct Item {
        Processor::AutoRef<Processor::BrowserItem> object;
        bool isDisk = false, isPartition = false, fsError = false;
        uint64_t first = 0, size = 0, freeSectors = 0;  // sectors
        int32_t colourClass = 5;
        FXString line1, line2, tip;
        int32_t x = 0, width = 0;
    };
    struct Line {
        std::vector<Item> items;  // the disk column first, when there is one
    };

    FXQDaGraphView(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                   int32_t width = 0, int32_t height = 0);
    ~FXQDaGraphView() override;

    // Reads the disks and their regions anew and lays them out.
    void rebuild();
    // Colours follow the colour table again; blocks whose colour changed
    // are repainted. True when any did.
    bool refreshColors();

    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void layout() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    int32_t lineHeight() const;
    const std::vector<Line>& lines() const { return lines_; }
    // The disk column width, shared by every graph; it never shrinks.
    static int32_t diskColumnWidth();
    // Back to the width of a fresh program (tests start each case so).
    static void resetDiskColumnWidth();
    // The tooltip text of the item at (x, y), empty when there is none.
    FXString tipAt(int32_t x, int32_t y) const;

    // Line 1 of a partition block: "label (X:)", the label or "X:".
    static FXString partitionTitle(const FXString& label, uint8_t letter);

protected:
    FXQDaGraphView() = default;

private:
    void layoutLine(Line& line, int32_t width);
    void measureDisk(Item& disk);
    void drawDisk(FXPaintDevice* d, const Item& item, int32_t y, int32_t h);
    void drawBlock(FXPaintDevice* d, const Item& item, int32_t y, int32_t h);
    FXFont* font() const;

    std::vector<Line> lines_;
    std::vector<FXColor> shownColours_;
};
