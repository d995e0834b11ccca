// The question the install-drivers run asks while it works: a file a driver
// needs is missing (file mode), or a device has no driver in any searched
// place (device mode). The user points to a folder or file in a browser
// over the program's mount root, skips this driver or device, or skips all
// further ones.
//
// The dialog writes its answer into the caller's records: the code (0 a
// place was given, 1 skip this one, 2 skip all) and, for a place, a new
// handle on the chosen folder (the folder itself, or the one that holds the
// chosen file). In file mode OK is enabled only on an item named like the
// missing file, in any letter case; in device mode only when the selected
// item is what the path field shows.
//
// Every text read from the INF files and the target (description,
// identifier, device, file and system names) goes into the mark-up as a
// protected run.
#pragma once

#include <cstdint>
#include <memory>

#include "file/dir.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_operation_dialog.h"

class FXButton;
class FXQFileBrowser;
class FXQFileNameField;
class FXQTextView;
class FXQorvaneApp;

class FXQTSDriverFileDialog : public FXQOperationDialog {
    FXDECLARE(FXQTSDriverFileDialog)
public:
    enum : uint32_t {
        HelpTopicQuery = 32,
        Ok = 68,
        SkipDriver = 71,
        Browse = 72,
        SkipAll = 73,
    };
    enum : uint32_t { AnswerPlace = 0, AnswerSkip = 1, AnswerSkipAll = 2 };
    static constexpr uint32_t kDeviceHelpTopic = 101009;
    static constexpr uint32_t kFileHelpTopic = 101010;
    static constexpr int32_t kWidth = 500;

    // The source text is accepted and not shown. In device mode the
    // description is the device text and the wanted file is empty.
    FXQTSDriverFileDialog(FXQorvaneApp* app, const FXString& source, const FXString& wantedFile,
                          std::unique_ptr<i_dir>* answer, const FXString& description,
                          const FXString& identifier, const FXString& systemName, bool deviceMode,
                          uint32_t* code);
    ~FXQTSDriverFileDialog() override;

    void create() override;
    int32_t getMinimumHeight();

    FXQFileBrowser* getBrowser() const;
    FXQFileNameField* getPathField() const { return field_; }
    FXButton* getOkButton() const { return ok_; }
    FXButton* getSkipButton() const { return skip_; }
    FXButton* getSkipAllButton() const { return skipAll_; }
    FXButton* getBrowseButton() const { return browse_; }
    bool isDeviceMode() const { return deviceMode_; }
    FXQTextView* getExplanationView() const { return explanation_; }
    FXQTextView* getSubjectView() const { return subject_; }

    int32_t onCmdHelpTopic(FXObject*, FXSelector, void*);
    int32_t onCmdOk(FXObject*, FXSelector, void*);
    int32_t onUpdOk(FXObject*, FXSelector, void*);
    int32_t onCmdBrowse(FXObject*, FXSelector, void*);
    int32_t onCmdSkip(FXObject*, FXSelector, void*);

protected:
    FXQTSDriverFileDialog() = default;

private:
    // Whether the browser's selected item answers the question.
    bool selectionFits() const;
    void finish(uint32_t code);

    std::unique_ptr<i_dir>* answer_ = nullptr;
    FXQFileNameField* field_ = nullptr;
    FXQBrowserRef browser_;
    FXString wanted_;
    uint32_t* code_ = nullptr;
    bool deviceMode_ = false;
    FXButton* ok_ = nullptr;
    FXButton* skip_ = nullptr;
    FXButton* skipAll_ = nullptr;
    FXButton* browse_ = nullptr;
    FXQTextView* explanation_ = nullptr;
    FXQTextView* subject_ = nullptr;
};
