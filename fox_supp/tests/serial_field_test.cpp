// The serial field on the stand-in screen: typing fills the octets in turn in
// upper case, other characters are swallowed, Backspace at an octet's start
// goes back, the code is read and written as one text.
#include <gtest/gtest.h>

#include <string>

#include "fox_supp/fxq_serial_field.h"
#include "fox_supp/tests/q_stage.h"
#include "toolkit/fx_top_window.h"

namespace {

constexpr int32_t kBackSpace = 0xFF08, kLeft = 0xFF51, kRight = 0xFF53;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

class SerialField : public QKit::Stage {
protected:
    SerialField() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        QKit::Stage::SetUp();
        top_ = keep(new FXTopWindow(app_.get(), FXString(u"t"), nullptr, nullptr, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0));
        field_ = new FXQSerialField(top_, 4, 5, &changes_, 7);
        place(top_, 0, 0, 360, 40);
        clickOn(field_->getOctet(0));
    }
    int32_t focused() const {
        for (int32_t i = 0; i < field_->getOctetCount(); ++i)
            if (field_->getOctet(i)->hasFocus()) return i;
        return -1;
    }
    FXTopWindow* top_ = nullptr;
    FXQSerialField* field_ = nullptr;
    AppKit::Recorder changes_;
};

TEST_F(SerialField, TwentyLettersFillFourOctetsInUpperCase) {
    typeText("abcdefghij0123456789");
    pump();
    EXPECT_EQ(Narrow(field_->getText()), "ABCDE-FGHIJ-01234-56789");
    // The last octet keeps the focus when it is full.
    EXPECT_EQ(focused(), 3);
    EXPECT_TRUE(WidgetKit::MatchesReference("serial_field", grab(top_)));
}

TEST_F(SerialField, DashesAndSpacesAreSwallowed) {
    typeText("ab- c");
    pump();
    EXPECT_EQ(Narrow(field_->getOctet(0)->getText()), "ABC");
}

TEST_F(SerialField, BackspaceAndLeftAtAnOctetsStartGoBackAndRightGoesOn) {
    typeText("abcdefg");
    pump();
    ASSERT_EQ(focused(), 1);
    key(kBackSpace);
    key(kBackSpace);
    pump();
    EXPECT_EQ(Narrow(field_->getOctet(1)->getText()), "");
    EXPECT_EQ(focused(), 0);
    key(kRight);
    pump();
    EXPECT_EQ(focused(), 1);
    key(kLeft);
    pump();
    EXPECT_EQ(focused(), 0);
}

TEST_F(SerialField, SetTextFillsTheFirstOctetsAndLeavesTheOthers) {
    field_->setText(FXString(u"11111-22222-33333-44444"));
    field_->setText(FXString(u"AAAAA-BBBBB"));
    EXPECT_EQ(Narrow(field_->getText()), "AAAAA-BBBBB-33333-44444");
}

TEST_F(SerialField, EditsReachTheTargetUnderTheFieldsOwnId) {
    changes_.received.clear();
    typeText("a");
    pump();
    bool changed = false;
    for (const AppKit::Received& r : changes_.received) {
        // Every message comes from the field under its id, never an octet's.
        EXPECT_EQ(r.id, 7u) << "type " << r.type;
        if (r.type == MsgChanged) changed = true;
    }
    EXPECT_TRUE(changed);
}

TEST_F(SerialField, TheFieldHandsTheFocusAndItsStateToItsOctets) {
    clickOn(field_->getOctet(2));
    ASSERT_EQ(focused(), 2);
    field_->handleMessage(nullptr, FXSEL(MsgFocusSelf, 0), nullptr);
    pump();
    EXPECT_EQ(focused(), 0);
    field_->disable();
    for (int32_t i = 0; i < field_->getOctetCount(); ++i)
        EXPECT_FALSE(field_->getOctet(i)->isEnabled()) << i;
    // A disabled field takes nothing typed.
    typeText("q");
    pump();
    EXPECT_EQ(Narrow(field_->getText()), "---");
    field_->enable();
    for (int32_t i = 0; i < field_->getOctetCount(); ++i)
        EXPECT_TRUE(field_->getOctet(i)->isEnabled()) << i;
}

TEST_F(SerialField, ShortcutKeysPassAndTheOctetsAreNumberedInOrder) {
    typeText("abc");
    pump();
    // Control-A selects the octet's text (the key passes the filter); the
    // typed letter then replaces it.
    key('a', 0x4);
    keyRelease(0xFFE3);
    typeText("z");
    pump();
    EXPECT_EQ(Narrow(field_->getOctet(0)->getText()), "Z");
    const uint32_t first = FXQSerialOctet::FirstOctet;
    for (int32_t i = 0; i < field_->getOctetCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(field_->getOctet(i)->getSelector(), 62u + uint32_t(i));
        EXPECT_EQ(field_->getOctet(i)->getNumColumns(), 5);
        EXPECT_EQ(field_->getOctet(i)->getPosition() & first, i == 0 ? first : 0u);
    }
}

}  // namespace
