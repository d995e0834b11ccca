// The browser of the driver-storage dialog: the mounted file systems and the
// network neighbourhood, with the user name and password the user enters
// for the chosen storage. The password lives only here and in the storage
// made from it: it is never written into the browser's settings section
// (which keeps the recently used paths only) and never traced.
#pragma once

#include "fox_supp/fxq_file_browser.h"

class ShareLinkList : public FXQFileBrowser {
    FXDECLARE(ShareLinkList)
public:
    // Where the browser keeps its recently used locations.
    static constexpr const char16_t* kSettingsName = u"HardshiftShareDriverStorageBrowser";
    static constexpr uint32_t kShowMode = 0x1BF;

    ShareLinkList(i_dir* root, FXQorvaneApp* app);
    ~ShareLinkList() override;

    const FXString& getUserName() const { return user_; }
    const FXString& getPassword() const { return password_; }
    void setUserName(const FXString& text) { user_ = text; }
    void setPassword(const FXString& text);

protected:
    ShareLinkList() = default;

private:
    FXString password_;
    FXString user_;
};
