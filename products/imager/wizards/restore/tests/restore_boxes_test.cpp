// The restore's refusals and questions as the program's message boxes on
// the stand-in screen, answered by clicks: an error box with its one
// button, and a question that only Yes lets through (No, the default, and
// closing the box refuse). Each box is looked at as a picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/wizards/restore/restore_box_asker.h"
#include "products/imager/wizards/restore/restore_texts.h"
#include "toolkit/fx_label.h"

namespace {

class RestoreBoxes : public DaKit::Stage<> {
protected:
    void SetUp() override {
        DaKit::LoadProgramCatalogue();
        DaKit::Stage<>::SetUp();
    }
    // Answers the next box by its button, after taking its picture.
    void AnswerWith(const std::string& caption, const std::string& picture) {
        whenBoxShown([this, caption, picture](FXQMessageBoxImpl* box) {
            shown_ = captions(box);
            if (!picture.empty()) pictured_ = WidgetKit::MatchesReference(picture, grab(box));
            for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext()) {
                std::string s = DaKit::Narrow(static_cast<FXLabel*>(c)->getText()), plain;
                for (char ch : s)
                    if (ch != '&') plain += ch;
                if (plain == caption) {
                    clickOn(c);
                    return;
                }
            }
            ADD_FAILURE() << "no button " << caption;
        });
    }
    static FXString Message(uint32_t n) { return RestoreTexts::Text(n); }

    std::vector<std::string> shown_;
    ::testing::AssertionResult pictured_ = ::testing::AssertionSuccess();
};

TEST_F(RestoreBoxes, RefusalsShowAnErrorBox) {
    const struct {
        uint32_t message;
        const char* picture;
    } cases[] = {{1441, "restore_refused_archive_partition"},
                 {1437, "restore_refused_archive_disk"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RestoreBoxAsker asker(root_);
        AnswerWith("OK", c.picture);
        asker.error(Message(c.message));
        EXPECT_EQ(shown_, std::vector<std::string>{"OK"});
        EXPECT_TRUE(pictured_);
    }
}

TEST_F(RestoreBoxes, QuestionsGoAheadOnYesAlone) {
    const struct {
        uint32_t message;
        const char* button;
        bool answer;
        const char* picture;  // empty: none taken
    } cases[] = {
        {4096, "No", false, "restore_ask_hidden_partition"},
        {4096, "Yes", true, ""},
        {4097, "No", false, "restore_ask_hidden_disk"},
        {4097, "Yes", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + " " + c.button);
        RestoreBoxAsker asker(root_);
        AnswerWith(c.button, c.picture);
        EXPECT_EQ(asker.confirm(Message(c.message)), c.answer);
        EXPECT_EQ(shown_, (std::vector<std::string>{"Yes", "No"}));
        EXPECT_TRUE(pictured_);
    }
}

}  // namespace
