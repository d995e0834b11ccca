#include "products/imager/wizards/shares_list_packer/share_link_list.h"

FXIMPLEMENT_ABSTRACT(ShareLinkList, FXQFileBrowser, nullptr, 0)

ShareLinkList::ShareLinkList(i_dir* root, FXQorvaneApp* app) : FXQFileBrowser(root, app) {
    setShowMode(kShowMode);
    setHistorySection(FXString(kSettingsName));
    loadHistory();
}

ShareLinkList::~ShareLinkList() = default;

void ShareLinkList::setPassword(const FXString& text) {
    password_ = text;
}
