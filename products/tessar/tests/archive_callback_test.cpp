// The volume question's text: the information kind for a volume that is
// not there, else the error's own text kept plain (it can carry a path)
// and, unless the volume is busy, the poor-media paragraphs naming the
// volume asked for.
#include "products/tessar/dod_aviza_archive_callback.h"

#include <gtest/gtest.h>

#include <string>

#include "processor/errors_runtime.h"
#include "processor/nls/message_format.h"

namespace {

// An error text with mark-up in it, as a path on a disc may have.
class PathErrorCallBack : public DodAvizaArchiveCallBack {
public:
    PathErrorCallBack() : DodAvizaArchiveCallBack(nullptr) {}
    FXString errorText(const Common::Error&) override {
        return FXString(u"Cannot read <bold>/media/cd/a{0}.tib</bold>.");
    }
};

std::u16string Text(const FXString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.str().getBuffer()),
                          size_t(s.str().length()));
}

TEST(VolumeQuestion, KindAndParagraphsFollowTheReason) {
    const std::u16string error = Text(FXString(Processor::ProtectMarkup(
        Processor::String(u"Cannot read <bold>/media/cd/a{0}.tib</bold>."))));
    const std::u16string poorMedia =
        u"\nA possible reason may be poor media quality.\n\nPlease press <bold>Retry</bold> to "
        u"continue with Volume 3 or press <bold>Cancel</bold> to cancel the operation.";
    struct Case {
        const char* name;
        uint32_t reason;
        bool information;
        std::u16string text;
    } cases[] = {
        {"not there", Processor::Err::NotFound, true,
         u"Press <bold>Retry</bold> when ready or press <bold>Cancel</bold> to cancel the "
         u"operation."},
        {"busy", Processor::Err::Busy, false, error},
        {"unreadable", Processor::Err::ReadError, false, error + poorMedia},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathErrorCallBack callback;
        bool information = !c.information;
        const FXString text =
            callback.questionText(3, Common::MakeErrorRecord(COMMON_HERE, c.reason), information);
        EXPECT_EQ(information, c.information);
        EXPECT_TRUE(Text(text) == c.text);
    }
}

}  // namespace
