// The disk browser of the pit lists: under an archive of one point in time
// it shows only the disks recorded in that point.
//
// The layer's archive computer holds the disks of all its points, and its
// disk walk does not stop at the selected point, so a graph rooted on the
// archive at a point would show every point's disks side by side and let a
// restore be judged by the wrong layout. A disk is shown here only when
// the point the layer records for it is the root's point.
#pragma once

#include "products/imager/dagui/fxq_da_browser.h"

class FXQPitDisksBrowser : public FXQDaBrowser {
public:
    explicit FXQPitDisksBrowser(FXQorvaneApp* app) : FXQDaBrowser(app) {}

    bool isItemHidden(const FXQBrowserItem* item) override;
};
