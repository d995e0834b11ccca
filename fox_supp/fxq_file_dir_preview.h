// The preview of a folder or drive: the default file preview, plus the free
// space and total size of the folder's medium, counted on a worker thread
// (slow on a network share or a removable drive). Each new item cuts the
// previous count loose; a count that finishes afterwards is never shown.
#pragma once

#include <cstdint>
#include <memory>

#include "file/dir.h"
#include "fox_supp/fxq_file_preview.h"
#include "fox_supp/fxq_thread_manager.h"

class FXQFileDirPreview : public FXQFileDefaultPreview, public FXQThreadControl {
    FXDECLARE(FXQFileDirPreview)
public:
    static constexpr uint32_t kSpaceChoreId = 63;

    // The job and result of one count: the record owns its directory.
    struct choreCalcData : FXQorvaneApp::choreParam {
        uint64_t total = 0;
        uint64_t free = 0;
        uint64_t available = 0;
        std::unique_ptr<i_dir> directory;
    };

    FXQFileDirPreview(FXWindow* parent, FXQBrowser* browser, uint32_t options = kOptions);
    ~FXQFileDirPreview() override;
    static FXQPreview* create(FXWindow* parent, FXQBrowser* browser);

    // A file or a missing entry is shown as the folder that holds it.
    void showItem(const FXQBrowserItem* item) override;

    int32_t onSpace(FXObject* sender, FXSelector sel, void* data);

    // The figures the note shows (both 0 while it is blank).
    uint64_t shownAvailable() const { return shownAvailable_; }
    uint64_t shownTotal() const { return shownTotal_; }

protected:
    FXQFileDirPreview() = default;

private:
    static void countSpace(FXQThreadManager* manager, void* data);

    uint64_t shownAvailable_ = 0;
    uint64_t shownTotal_ = 0;
};
