// The media questions of a backup the wizard fills, as the person sees
// them: the media events of its archive raised on a worker come up through
// the application's messenger as boxes on the stand-in screen, are answered
// by a click on a button, and the button decides what the writer does next.
// Judged by the box's text, its buttons and the answer the writer gets.
// (Pictured, with their mark-up drawn, by the markup cases beside.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backup/location_path.h"
#include "processor/backup/archive_prompts.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"
#include "products/imager/operations/fxq_imager_backup.h"
#include "products/imager/operations/tests/box_stage.h"

namespace {

using Processor::AutoRef;
using Processor::String;
namespace Err = Processor::Err;

backupmedia::DeviceRecord Device(uint32_t kind, const char16_t* node) {
    backupmedia::DeviceRecord r;
    r.kind = kind;
    for (size_t i = 0; node[i] && i + 1 < std::size(r.nodeName); ++i) r.nodeName[i] = node[i];
    std::snprintf(r.vendor, sizeof r.vendor, "%s", "ACME");
    std::snprintf(r.product, sizeof r.product, "%s", "RW");
    return r;
}

// Answers OK to anything, showing nothing.
class SaysOk : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    uint32_t Show(const Processor::DaTextRecord&) override { return 0x20; }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
};

class MediaQuestions : public OperationsKit::BoxStage {};

TEST_F(MediaQuestions, TheBackupsMediaEventsAreBoxesAndTheButtonPressedDecides) {
    const struct {
        const char* name;
        uint32_t device;
        uint32_t before;  // a volume written before (0: none)
        uint32_t volume;
        uint32_t error;
        const char* shown;
        std::vector<std::string> buttons;
        size_t press;  // the button clicked, by place
        uint32_t result;
    } cases[] = {
        {"the first tape, OK",
         backupmedia::kDeviceTape,
         0,
         1,
         0,
         "Please insert a tape",
         {"OK", "Cancel"},
         0,
         0},
        {"the next tape, Cancel",
         backupmedia::kDeviceTape,
         1,
         2,
         0,
         "Volume 1",
         {"OK", "Cancel"},
         1,
         Err::Cancelled},
        // A failed write to a disc may be formatted: that button asks for it.
        {"a disc that failed, Format",
         backupmedia::kDeviceCdRecorder,
         1,
         2,
         Err::WriteError,
         "poor media quality",
         {"Retry", "Cancel", "Format"},
         2,
         Err::NoText18},
        {"a disc that failed, Retry",
         backupmedia::kDeviceCdRecorder,
         1,
         2,
         Err::WriteError,
         "the disc took nothing",
         {"Retry", "Cancel", "Format"},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* backup = new FXQImagerBackup(daApp_, nullptr);
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(backup));
        ASSERT_TRUE(backup->OpenDevice(
            Device(c.device, c.device == backupmedia::kDeviceTape ? u"/dev/nst0" : u"/dev/sr0"),
            String(u"weekly")));
        std::string text;
        std::vector<std::string> buttons;
        bool shown = false;
        watchBox([&](FXQMessageBoxImpl* box) {
            shown = true;
            text = BoxText(box);
            buttons = captions(box);
            FXWindow* button = box->buttonRow()->getFirst();
            for (size_t i = 0; button && i < c.press; ++i) button = button->getNext();
            ASSERT_NE(button, nullptr);
            clickOn(button);
        });
        Common::Error result;
        OnWorker([&] {
            // The volume written before, its question answered by OK unseen.
            if (c.before) {
                backup->SetQuestionHandler(AutoRef<Processor::Messenger>(new SaysOk));
                backup->Prompts().HandleWriteEvent(c.before, Common::Error());
                backup->SetQuestionHandler(daApp_->getMessenger());
            }
            const Common::Error e =
                c.error ? Common::MakeErrorRecordText(COMMON_HERE, c.error, "the disc took nothing")
                        : Common::Error();
            result = backup->OnWriteError(c.volume, e);
        });
        stopWatch();
        ASSERT_TRUE(shown);
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(result.Code(), c.result);
    }
}

}  // namespace
