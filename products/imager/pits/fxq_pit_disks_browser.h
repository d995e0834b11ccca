// The disk browser of the pit lists: under an archive of one point in time
// it shows only the disks recorded in that point.
//
// The layer's archive computer holds the disks of all its points; its disk
// walk gives only those of the selected point, which the walk takes from
// the root. A restore is judged by this graph, so the list checks again:
// a disk is shown only when the point the layer records for it is the
// root's point.
#pragma once

#include "products/imager/dagui/fxq_da_browser.h"

class FXQPitDisksBrowser : public FXQDaBrowser {
public:
    explicit FXQPitDisksBrowser(FXQorvaneApp* app) : FXQDaBrowser(app) {}

    bool isItemHidden(const FXQBrowserItem* item) override;
};
