// The browser of the driver-storage dialog: the mounted file systems and the
// network neighbourhood, with the user name and password the user enters
// for the chosen storage. The password lives only here and in the storage
// made from it: it is never written into the browser's settings section
// (which keeps the recently used paths only) and never traced.
//
// A share, and every folder in it, is listed with the logon typed beside
// the browser: before such a listing starts the logon is handed to the
// share, whose server checks it, so that a protected share can be browsed
// into instead of its folder having to be typed as a path. The logon is
// read by the listing's worker: it is kept under a lock.
#pragma once

#include <mutex>

#include "fox_supp/fxq_file_browser.h"

class ShareLinkList : public FXQFileBrowser {
    FXDECLARE(ShareLinkList)
public:
    // Where the browser keeps its recently used locations.
    static constexpr const char16_t* kSettingsName = u"HardshiftShareDriverStorageBrowser";
    static constexpr uint32_t kShowMode = 0x1BF;

    ShareLinkList(i_dir* root, FXQorvaneApp* app);
    ~ShareLinkList() override;

    FXString getUserName() const;
    FXString getPassword() const;
    void setUserName(const FXString& text);
    void setPassword(const FXString& text);

    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override;

protected:
    ShareLinkList() = default;

private:
    mutable std::mutex logon_mutex_;
    FXString password_;
    FXString user_;
};
