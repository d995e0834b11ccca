// The dialog in which a driver storage is entered or edited: a folder
// chosen in a browser over the mounted file systems and the network
// neighbourhood, and beside it the user name and password that the storage
// logs on to its share with. OK stays disabled while no path is chosen;
// it writes the path, the user name and the password into the caller's
// texts. Titled "Add Drivers Storage" for an empty path, "Edit Drivers
// Storage Settings" otherwise, where the stored path is shown again.
#pragma once

#include <cstdint>

#include "file/dir.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_operation_dialog.h"

class FXQFileSelector;
class FXTextField;
class ShareLinkList;

class FXQTSShareLinkDialog : public FXQOperationDialog {
    FXDECLARE(FXQTSShareLinkDialog)
public:
    enum : uint32_t {
        HelpTopicQuery = 32,
        UserField = 64,
        PasswordField = 65,
        Ok = 68,
        Selector = 69,
    };
    static constexpr uint32_t kHelpTopic = 100209;
    static constexpr int32_t kWidth = 500, kHeight = 400;

    FXQTSShareLinkDialog(FXWindow* owner, FXString* path, FXString* user, FXString* password,
                         FXImage* icon);
    ~FXQTSShareLinkDialog() override;

    void create() override;
    int32_t getDefaultWidth() override { return kWidth; }
    int32_t getDefaultHeight(int32_t) override { return kHeight; }
    int32_t getMinimumHeight() override { return kHeight; }

    FXQFileSelector* getSelector() const { return selector_; }
    ShareLinkList* getBrowser() const;
    FXTextField* getUserField() const { return user_; }
    FXTextField* getPasswordField() const { return password_; }

    int32_t onCmdOk(FXObject*, FXSelector, void*);
    int32_t onUpdOk(FXObject*, FXSelector, void*);
    int32_t onCmdHelpTopic(FXObject*, FXSelector, void*);
    int32_t onFieldChanged(FXObject*, FXSelector, void*);
    int32_t onSelector(FXObject*, FXSelector, void*);

protected:
    FXQTSShareLinkDialog() = default;

private:
    FXString* pathText_ = nullptr;
    FXQBrowserRef browser_;
    FXQFileSelector* selector_ = nullptr;
    FXString* passwordText_ = nullptr;
    FXString* userText_ = nullptr;
    rio_dir* root_ = nullptr;
    FXTextField* user_ = nullptr;
    FXTextField* password_ = nullptr;
};
