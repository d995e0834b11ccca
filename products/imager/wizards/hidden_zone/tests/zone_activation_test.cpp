// The activation the hidden-zone wizards commit: description and flags by
// the person's choice, and a password that only a new zone or a password
// change replaces, read back from the operation itself.
#include <gtest/gtest.h>

#include <string>

#include "products/imager/wizards/hidden_zone/zone_activation.h"
#include "recovery/wakemend/zone_settings.h"

namespace {

using Processor::String;

TEST(ZoneActivation, DescriptionFlagsAndPasswordByChoice) {
    const String keep(Recovery::kKeepZonePassword);
    struct Case {
        const char* name;
        ZoneActivationChoice choice;
        const char16_t* description;
        uint32_t flags;
        bool keeps;
    };
    auto choice = [](bool change, bool oem, bool skip, bool creating, bool medium) {
        ZoneActivationChoice c;
        c.change_password = change;
        c.oem = oem;
        c.do_not_activate = skip;
        c.creating = creating;
        c.files_on_medium = medium;
        c.password = String(u"N\u00e9w pass");
        c.question = String(u"Which <b>street</b>?");
        c.answer = String(u"Elm");
        return c;
    };
    const Case cases[] = {
        {"change the password", choice(true, false, false, false, false),
         u"Change password for Qorvane Lockzone", 0x20, false},
        {"change wins over everything", choice(true, true, true, true, true),
         u"Change password for Qorvane Lockzone", 0x20, false},
        {"the OEM zone", choice(false, true, false, false, false), u"Activate Qorvane Wakemend",
         0x05, true},
        {"do not activate an existing zone", choice(false, false, true, false, false),
         u"Prepare Qorvane Lockzone", 0x08, true},
        {"do not activate a new zone", choice(false, false, true, true, false),
         u"Prepare Qorvane Lockzone", 0x08, false},
        {"activate from a boot medium", choice(false, false, false, false, true),
         u"Activate Qorvane Wakemend", 0x03, true},
        {"activate from the zone", choice(false, false, false, false, false),
         u"Activate Qorvane Wakemend", 0x01, true},
        {"activate a new zone", choice(false, false, false, true, false),
         u"Activate Qorvane Wakemend", 0x01, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String description;
        auto op = BuildZoneActivation(c.choice, &description);
        ASSERT_TRUE(op);
        EXPECT_EQ(description, String(c.description));
        EXPECT_EQ(op->GetFlags(), c.flags);
        // The wizard never leaves the master boot record alone.
        EXPECT_EQ(op->GetFlags() & 0x10u, 0u);
        if (c.keeps) {
            EXPECT_EQ(op->GetPassword(), keep) << "an activation cleared the zone's password";
        } else {
            // Question and answer as typed, not the keep marker.
            EXPECT_EQ(op->GetPassword(), c.choice.password);
            EXPECT_EQ(op->GetQuestion(), c.choice.question);
            EXPECT_EQ(op->GetAnswer(), c.choice.answer);
        }
    }
}

}  // namespace
