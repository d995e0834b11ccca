// FXQFileSelector: the composite through which the GUI asks for a file or a
// folder. It lists nothing itself: the folder tree, the name field, the
// file-type filter, the preview and the toolbar are views of one file
// browser, which holds the current folder (its location) and the current
// item. The selector builds those views, keeps the last folder as
// "WorkDirectory", enables its OK button by what is chosen, decides whether
// the chosen item is acceptable, makes up free names, creates folders and
// deletes files and folders with confirmation, and tells its target OK
// (data 1) or Cancel (data 0) with its own message id.
//
// The selector borrows the browser's target while it is created and gives
// it back on destroy, so one browser may serve several selectors in turn.
// Names that come from the folders go into the message boxes through the
// mark-up protection function.
#pragma once

#include <cstdint>
#include <memory>

#include "fox_supp/fxq_file_browser.h"
#include "toolkit/fx_composite.h"

class FXButton;
class FXQFileNameField;
class FXQExplorerToolbar;
class FXPacker;

class FXQFileSelector : public FXComposite {
    FXDECLARE(FXQFileSelector)
public:
    // The selector's flag word.
    enum : uint32_t {
        AskOverwrite = 0x2,
        Toolbar = 0x4,
        MustExist = 0x8,
        CheckOnOk = 0x10,
        GenerateButton = 0x20,
        GenerateOnCreate = 0x40,
        FolderMode = 0x100,
        TypeRow = 0x200,
        Preview = 0x400,
        NoNameRow = 0x800,
        AddressRow = 0x1000,
        TreeShowHidden = 0x2000,
        LargeToolbar = 0x4000,
    };
    // Window option: the selector's own OK and Cancel buttons.
    static constexpr uint32_t kOwnButtons = 0x10000000;
    enum : uint32_t {
        BrowserChanged = 62,
        Ok = 63,
        Cancel = 64,
        CreateFolder = 65,
        DeleteItem = 66,
        GenerateName = 67,
    };
    // Messages the selector shows.
    enum : uint32_t { MsgFullPathNeeded = 1306 };

    FXQFileSelector(FXComposite* parent, FXQFileBrowser* browser, FXObject* target, uint32_t id,
                    uint32_t flags, uint32_t options);
    ~FXQFileSelector() override;

    // The folder a selector made without a browser starts its browser over;
    // null (the default) is the mount manager's root. Answers the old one.
    static i_dir* setDefaultRoot(i_dir* root);

    void create() override;
    void destroy() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;

    // Brings the OK button in line with what is chosen.
    virtual void applyChanges(uint32_t flags);
    virtual bool isAcceptable(const FXQBrowserItem* item);
    virtual bool confirmItem(const FXQBrowserItem* item);
    // A new file item of a free name in the location (the caller owns it);
    // the given item itself is consumed.
    virtual FXQFileBrowserItem* makeNewItem(FXQFileBrowserItem* item);

    void setOkButton(FXButton* button) { ok_ = button; }
    FXButton* getOkButton() const { return ok_; }
    void enableNameField(bool on);
    bool setNameText(const FXString& text, bool select);
    void setFileName(const FXString& text) { fileName_ = text; }
    const FXString& getFileName() const { return fileName_; }
    FXString getPath() const;
    // Resolves a name typed into the field whose own find still waits for
    // a pause in the typing, so that what is taken next is what was typed.
    void commitTypedName();
    void selectPath(const FXString& path);

    FXQFileBrowser* getBrowser() const { return static_cast<FXQFileBrowser*>(browser_.get()); }
    FXQFileNameField* getNameField() const { return name_; }
    FXQExplorerToolbar* getToolbar() const { return toolbar_; }
    uint32_t getSelectorFlags() const { return selectorFlags_; }

    int32_t onBrowserChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdOk(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCancel(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCreateFolder(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdCreateFolder(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdDelete(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdDelete(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGenerate(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdGenerate(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQFileSelector() = default;
    // Shows an error box of a message with up to two names.
    void showError(uint32_t message, const FXString& first, const FXString& second = {});
    // Reads the work directory and hands it to the browser.
    void readWorkDirectory();
    void writeWorkDirectory();
    void refreshToolbar();
    // The browser's choice changed: the buttons follow it, then the
    // browser's former target hears of it. Answers the message's result.
    virtual int32_t browserChanged(void* data);

private:
    // The browser's location becomes the item. Resolving a link and opening
    // the folder may reach a slow share, so that part runs on a pooled
    // worker while the GUI keeps serving events; the location changes
    // under the GUI lock.
    void enterLocation(const FXQFileBrowserItem* item);
    int32_t resolveOnWorker(const FXQFileBrowserItem* item);
    void storeLocationLocked(const FXQFileBrowserItem* item);

    FXQBrowserRef browser_;
    uint32_t selectorFlags_ = 0;
    FXButton* ok_ = nullptr;
    FXQFileNameField* name_ = nullptr;
    FXObject* savedTarget_ = nullptr;
    uint32_t savedId_ = 0;
    bool attached_ = false;
    FXQExplorerToolbar* toolbar_ = nullptr;
    FXPacker* toolbarFrame_ = nullptr;
    FXPacker* treeFrame_ = nullptr;
    FXPacker* previewFrame_ = nullptr;
    FXString fileName_;
};
