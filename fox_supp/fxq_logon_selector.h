// The logon selector: the composite with which the user names a remote
// computer and the user name and password to log on to it, with optional
// further settings (restore the connection, reboot the remote computer),
// optional OK and Cancel buttons and an optional Options toggle that shows
// or hides the settings. FXQComputerField is the history field of the
// computer name.
//
// No logon store is offered: the typed password lives only in the caller's
// record (getLogon), never in the settings or a history field. The computer
// and user names are kept in their fields' histories at OK.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_history_field.h"
#include "processor/string.h"
#include "toolkit/fx_composite.h"

class FXButton;
class FXPacker;
class FXTextField;

// What the selector fills and reads; kept by the caller.
struct FXQLogonRecord {
    Processor::String computer;
    Processor::String user;
    Processor::String password;
    uint32_t flags = 0;
};

class FXQComputerField : public FXQHistoryField {
    FXDECLARE(FXQComputerField)
public:
    FXQComputerField(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options);

protected:
    FXQComputerField() = default;
};

class FXQLogonSelector : public FXComposite {
    FXDECLARE(FXQLogonSelector)
public:
    // Construction options.
    enum : uint32_t {
        NoComputerRow = 0x20000000,
        RestoreCheck = 0x04000000,
        RebootCheck = 0x10000000,
        OkCancel = 0x01000000,
        OptionsToggle = 0x02000000,
    };
    // The flags word.
    enum : uint32_t { Reconnect = 0x1, PanelActive = 0x2, SavePassword = 0x4 };
    enum : uint32_t {
        ComputerChanged = 62,
        UserChanged = 63,
        PasswordField = 64,
        RestoreId = 65,
        RebootId = 66,
        OptionsId = 67,
        SavePasswordId = 68,
        BrowseId = 69,
        NothingId = 70,
        OkId = 71,
        CancelId = 72,
    };
    enum : uint32_t { MsgNoComputer = 737 };

    FXQLogonSelector(FXComposite* parent, FXQFileBrowser* browser, FXObject* target, uint32_t id,
                     uint32_t options);
    ~FXQLogonSelector() override;

    void getLogon(FXQLogonRecord& record) const;
    void setLogon(const FXQLogonRecord& record, bool notify);

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void enable() override;
    void disable() override;

    FXQHistoryField* getComputerField() const { return computer_; }
    FXQHistoryField* getUserField() const { return user_; }
    FXTextField* getPasswordField() const { return password_; }
    FXPacker* getSettingsPanel() const { return panel_; }
    uint32_t getLogonFlags() const { return logonFlags_; }
    bool getReboot() const { return reboot_; }
    FXButton* getCancelButton() const { return cancel_; }
    FXQFileBrowser* getBrowser() const { return static_cast<FXQFileBrowser*>(browser_.get()); }

    int32_t onCmdRestore(FXObject*, FXSelector, void*);
    int32_t onCmdReboot(FXObject*, FXSelector, void*);
    int32_t onUpdRestore(FXObject*, FXSelector, void*);
    int32_t onUpdReboot(FXObject*, FXSelector, void*);
    int32_t onCmdOptions(FXObject*, FXSelector, void*);
    int32_t onUpdOptions(FXObject*, FXSelector, void*);
    int32_t onCmdSavePassword(FXObject*, FXSelector, void*);
    int32_t onUpdSavePassword(FXObject*, FXSelector, void*);
    int32_t onCmdBrowse(FXObject*, FXSelector, void*);
    int32_t onCmdNothing(FXObject*, FXSelector, void*);
    int32_t onCmdOk(FXObject*, FXSelector, void*);
    int32_t onCmdCancel(FXObject*, FXSelector, void*);
    int32_t onComputerChanged(FXObject*, FXSelector, void*);
    int32_t onUserChanged(FXObject*, FXSelector, void*);

protected:
    FXQLogonSelector() = default;

private:
    void showPanel(bool on);

    FXQHistoryField* computer_ = nullptr;
    FXQHistoryField* user_ = nullptr;
    FXTextField* password_ = nullptr;
    FXPacker* panel_ = nullptr;
    uint32_t logonFlags_ = 0;
    bool reboot_ = false;
    FXButton* cancel_ = nullptr;
    FXQBrowserRef browser_;
};
