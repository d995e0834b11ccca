// Printing a document page by page on a page device.
#include <algorithm>

#include "fox_supp/markup/fxq_page_device.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "toolkit/fx_paint_device.h"

namespace {
FXQPageDevice* gPrinter = nullptr;
}  // namespace

void FXQPageDevice::setPrinter(FXQPageDevice* printer) {
    gPrinter = printer;
}

FXQPageDevice* FXQPageDevice::printer() {
    return gPrinter;
}

int32_t FXQTextLayout::print(FXQPageDevice& device) {
    const FXRectangle page = device.printableArea();
    if (page.empty()) return 0;
    const int32_t oldWidth = lastWidth_, oldHeight = lastHeight_;
    const int32_t oldX = scrollX_, oldY = scrollY_;
    layout(page.w);
    const int32_t height = std::max(contentHeight(), 0);
    const int32_t count = height / page.h + (height % page.h ? 1 : 0);
    int32_t printed = 0;
    for (int32_t k = 0; k < count; ++k) {
        FXPaintDevice* dc = device.beginPage();
        if (!dc) break;
        // The page's part of the document comes to the printable area by
        // the scroll offset rather than by the device origin: the device's
        // coordinates are 16 bits wide, a long document's are not.
        const int32_t top = k * page.h;
        dc->setClipRectangle(page);
        dc->setForeground(0xFFFFFFFFu);
        dc->fillRectangle(page.x, page.y, page.w, page.h);
        setScroll(-page.x, top - page.y);
        // See-through: the page stays white where the document has no
        // colour of its own, and the backdrop is the device's white.
        paint(dc, page, 0, PaintPrinting);
        dc->clearClipRegion();
        if (!device.endPage()) break;
        ++printed;
    }
    setScroll(oldX, oldY);
    if (oldWidth >= 0) layout(oldWidth, oldHeight);
    return printed;
}
