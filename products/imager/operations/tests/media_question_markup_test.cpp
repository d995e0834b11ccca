// The media questions of a running backup as the person reads them: the
// catalogue's own mark-up of their details is drawn (OK and Cancel bold),
// while an error text from the media in the same box stays text, its tags
// shown as they are and no link made of them. Pictured on the stand-in
// screen, answered by a click.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "backup/location_path.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"
#include "products/imager/operations/fxq_imager_backup.h"
#include "products/imager/operations/tests/box_stage.h"

namespace {

using Processor::AutoRef;
using Processor::String;

backupmedia::DeviceRecord Device(uint32_t kind, const char16_t* node) {
    backupmedia::DeviceRecord r;
    r.kind = kind;
    for (size_t i = 0; node[i] && i + 1 < std::size(r.nodeName); ++i) r.nodeName[i] = node[i];
    std::snprintf(r.vendor, sizeof r.vendor, "%s", "ACME");
    std::snprintf(r.product, sizeof r.product, "%s", "RW");
    return r;
}

class MediaQuestionMarkup : public OperationsKit::BoxStage {};

TEST_F(MediaQuestionMarkup, TheQuestionsOwnTagsAreDrawnAndTheMediasTextStaysText) {
    const struct {
        const char* name;
        uint32_t device;
        const char* error;  // the medium's error text, none for a question
        const char* shown;
        const char* notShown;
        const char* picture;
    } cases[] = {
        {"the first tape", backupmedia::kDeviceTape, nullptr,
         "Please insert a tape then press OK when ready or Cancel to cancel", "<bold>",
         "media_question_first_tape"},
        {"a disc whose error names mark-up", backupmedia::kDeviceCdRecorder,
         "<bold>x</bold> <link verb=exit>run</link>", "<bold>x</bold> <link verb=exit>run</link>",
         "<bold>Retry", "media_question_disc_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* backup = new FXQImagerBackup(daApp_, nullptr);
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(backup));
        ASSERT_TRUE(backup->OpenDevice(
            Device(c.device, c.device == backupmedia::kDeviceTape ? u"/dev/nst0" : u"/dev/sr0"),
            String(u"weekly")));
        std::string text;
        size_t links = 1;
        bool shown = false;
        watchBox([&](FXQMessageBoxImpl* box) {
            shown = true;
            text = BoxText(box);
            links = box->textView()->textLayout().links().size();
            EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(box)));
            // OK for the question, Retry after the error: the first button.
            clickOn(box->buttonRow()->getFirst());
        });
        Common::Error result;
        OnWorker([&] {
            const Common::Error e = c.error ? Common::MakeErrorRecordText(
                                                  COMMON_HERE, Processor::Err::WriteError, c.error)
                                            : Common::Error();
            result = backup->OnWriteError(1, e);
        });
        stopWatch();
        ASSERT_TRUE(shown);
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        EXPECT_EQ(text.find(c.notShown), std::string::npos) << text;
        EXPECT_EQ(links, 0u) << text;
        EXPECT_FALSE(result.Failed()) << std::hex << result.Code();
    }
}

}  // namespace
