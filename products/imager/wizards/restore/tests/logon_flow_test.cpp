// The logon page's check of what was typed.
#include <gtest/gtest.h>

#include "products/imager/wizards/restore/restore_logon_flow.h"
#include "toolkit/fx_string.h"

namespace {

namespace L = RestoreLogonFlow;

// The rows fix the order of the checks: an empty name with passwords "" and "s3cret" breaks both
// rules, yet NoUserName is expected, not Mismatch. A name without a password is accepted, and the
// comparison minds case, so "s3cret" and "s3creT" differ.
TEST(RestoreLogonFlow, TheTypedLogonIsTakenOnlyWithAUserNameAndTheSamePasswordTwice) {
    const struct {
        const char16_t *user, *password, *confirm;
        L::Refusal refusal;
    } cases[] = {
        {u"", u"", u"", L::Refusal::None},
        {u"daemon", u"", u"", L::Refusal::None},
        {u"daemon", u"s3cret", u"s3cret", L::Refusal::None},
        {u"", u"s3cret", u"s3cret", L::Refusal::NoUserName},
        {u"", u"", u"s3cret", L::Refusal::NoUserName},
        {u"daemon", u"s3cret", u"s3creT", L::Refusal::Mismatch},
        {u"daemon", u"s3cret", u"", L::Refusal::Mismatch},
        {u"daemon", u"", u"s3cret", L::Refusal::Mismatch},
    };
    for (const auto& c : cases) {
        const L::Refusal got =
            L::check(FXString(c.user), FXString(c.password), FXString(c.confirm));
        // The loop variable is a reference into the array, so the subtraction gives the row's
        // index from zero; a copy would break it.
        EXPECT_EQ(int(got), int(c.refusal)) << "case " << (&c - cases);
    }
    EXPECT_TRUE(L::refusalText(L::Refusal::None).empty());
    EXPECT_TRUE(L::refusalText(L::Refusal::Mismatch) ==
                FXString(u"The password does not match. Type the correct password."));
    // The bold tags are part of the compared text.
    EXPECT_TRUE(L::refusalText(L::Refusal::NoUserName) ==
                FXString(u"Fill in the <b>User name</b> field or leave all fields empty."));
}

}  // namespace
