// The tree a file-level backup chooses its sources from: drives, folders,
// files, network hosts and shares. Every folder item can carry network
// logon credentials and knows the same folder through the local POSIX
// directories, so one folder reached through two trees is one item.
//
// Rules:
// - Swap and hibernation files are never ticked: all the known names in
//   the root of a drive, only "VMMHIBER.W9X" and "WIN386.SWP" elsewhere.
//   Computers, workgroups, hosts and devices are never ticked either.
// - With the access test on, a share is ticked only when its entries can
//   be listed (the listing runs on a worker while the GUI goes on).
// - Passwords live only in the logon records of the items: nothing here
//   writes them to a trace, a setting or a history.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "toolkit/fx_string.h"

class FXQorvaneApp;
class FXQPreview;
class FXWindow;
class i_dir;

// Network logon credentials of an item.
struct NetLogonRecord {
    static constexpr uint32_t kRequired = 0x2;
    FXString computer;
    FXString user;
    FXString password;
    uint32_t flags = 0;
};

namespace BackupSourceFlags {
constexpr uint32_t kLogonPreviews = 0x1;
constexpr uint32_t kAccessTest = 0x2;
}  // namespace BackupSourceFlags

// The browser. root: the directory the tree starts at (none: the mount
// manager's root of drives and network).
FXQBrowserRef CreateBackupSourceBrowser(FXQorvaneApp* app, FXObject* target, uint32_t message,
                                        uint32_t flags, i_dir* root = nullptr);
// The credentials for an item: its own, else those of the nearest item
// that contains it. False when none are stored.
bool GetSourceItemLogon(FXQBrowser* browser, const FXQBrowserItem* item, NetLogonRecord& out);
// The item for a remembered path (a child of the root by name, or what
// lies at that path inside one); none when nothing matches. The caller owns
// it.
FXQBrowserItem* FindSourceItemForPath(FXQBrowser* browser, const FXString& path);
// Stores credentials on an item of the browser; false (nothing stored) for
// another browser or an item that holds none (the root).
bool SetSourceItemLogon(FXQBrowser* browser, const FXQBrowserItem* item,
                        const NetLogonRecord& record);
// The logon preview the browser shows for hosts and shares (also made for
// any folder item of the browser, as a page asks).
FXQPreview* CreateNetShareLogonPreview(FXWindow* parent, FXQBrowser* browser);
