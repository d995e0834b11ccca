// The file browser of the imaging program: the file layer's browser, with
// pictures and a type text of their own for the backup categories (the
// system settings and home folders an archive holds, kinds 143 and 144).
// The source and archive browsers of the file backups derive from it.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_file_browser.h"

class FXIcon;

class FXQTSFileBrowser : public FXQFileBrowser {
    FXDECLARE(FXQTSFileBrowser)
public:
    FXQTSFileBrowser(i_dir* root, FXQorvaneApp* app, FXObject* target = nullptr,
                     uint32_t message = 0);
    ~FXQTSFileBrowser() override;

    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t flags) override;
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t flags) override;
    FXString getTypeText(const FXQBrowserItem* item) override;

    // Whether the item is a backup category (links resolved first).
    static bool isCategory(const FXQBrowserItem* item);
    FXIcon* categoryIcon() const { return category_; }
    FXIcon* categoryOpenIcon() const { return categoryOpen_; }

private:
    FXIcon* made(FXIcon* icon) const;

    FXIcon* category_ = nullptr;
    FXIcon* categoryOpen_ = nullptr;
};
