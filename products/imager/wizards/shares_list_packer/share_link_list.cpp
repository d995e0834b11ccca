#include "products/imager/wizards/shares_list_packer/share_link_list.h"

#include <string>

#include "file/control_codes.h"
#include "file/mount/volume/mount_root.h"
#include "fox_supp/fxq_file_browser_item.h"

FXIMPLEMENT_ABSTRACT(ShareLinkList, FXQFileBrowser, nullptr, 0)

namespace {

void Wipe(std::u16string& text) {
    for (char16_t& c : text) *const_cast<volatile char16_t*>(&c) = 0;
    text.clear();
}

// The listing of a share or of a folder in it: the typed logon reaches the
// share first, on the thread that lists.
class ShareLogonIterator : public FXQFileBrowserIterator {
public:
    ShareLogonIterator(const FXQFileBrowserItem* parent, const FXQBrowser::DelegateTable* table,
                       uint32_t flags, i_dir* share, std::u16string user, std::u16string password)
        : FXQFileBrowserIterator(parent, table, flags),
          share_(share),
          user_(std::move(user)),
          password_(std::move(password)) {}
    ~ShareLogonIterator() override { Wipe(password_); }

protected:
    bool firstOwn() override {
        handLogon();
        return FXQFileBrowserIterator::firstOwn();
    }
    bool hasOwnChild() override {
        handLogon();
        return FXQFileBrowserIterator::hasOwnChild();
    }

private:
    // Once: a refused logon leaves the share as it was, and the listing
    // then shows what the share gives without it.
    void handLogon() {
        if (!share_) return;
        ShareCredentialsMessage m;
        m.user = user_.c_str();
        m.password = password_.c_str();
        share_->ResetError();
        share_->Control(&m);
        share_->ResetError();
        share_ = nullptr;
        Wipe(password_);
    }

    i_dir* share_;
    std::u16string user_;
    std::u16string password_;
};

}  // namespace

ShareLinkList::ShareLinkList(i_dir* root, FXQorvaneApp* app) : FXQFileBrowser(root, app) {
    setShowMode(kShowMode);
    setHistorySection(FXString(kSettingsName));
    loadHistory();
}

ShareLinkList::~ShareLinkList() = default;

FXString ShareLinkList::getUserName() const {
    std::lock_guard<std::mutex> lock(logon_mutex_);
    return user_;
}

FXString ShareLinkList::getPassword() const {
    std::lock_guard<std::mutex> lock(logon_mutex_);
    return password_;
}

void ShareLinkList::setUserName(const FXString& text) {
    std::lock_guard<std::mutex> lock(logon_mutex_);
    user_ = text;
}

void ShareLinkList::setPassword(const FXString& text) {
    std::lock_guard<std::mutex> lock(logon_mutex_);
    password_ = text;
}

FXQBrowser::iterator* ShareLinkList::newIterator(const FXQBrowserItem* item,
                                                 const DelegateTable* table, uint32_t flags) {
    const auto* f = dynamic_cast<const FXQFileBrowserItem*>(item);
    if (!f) return FXQFileBrowser::newIterator(item, table, flags);
    std::u16string user, password;
    {
        std::lock_guard<std::mutex> lock(logon_mutex_);
        user = user_.text();
        password = password_.text();
    }
    // Only a share and its folders take a logon of their own; the tree's
    // other levels list as they always do.
    i_dir* share = f->isContainer() ? f->ownDirectory() : nullptr;
    if (!share || (user.empty() && password.empty()) ||
        share->GetDirectoryType() != NetKind::ShareFolder) {
        Wipe(password);
        return FXQFileBrowser::newIterator(item, table, flags);
    }
    return new ShareLogonIterator(f, table, flags, share, std::move(user), std::move(password));
}
