/*
 * Tests how LinkQuery turns a card's settings record into mode numbers and back. FakeCard stands
 * in at Issue, the one point where requests leave the class: it fills the record from its public
 * fields and keeps what was asked and written. A mode from 1 to 6 is a speed and duplex pair, and
 * 0 is autonegotiation. The last test asks the kernel about a veth pair instead.
 */
#include "network/link_query.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

#include "processor/byte_order.h"
#include "testkit/tools.h"

namespace network {
namespace {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

// A card that answers from a settings record of the test's own and
// records every request.
class FakeCard : public LinkQuery {
public:
    FakeCard() : LinkQuery("eth9") {}
    uint32_t supported = 0;
    // These defaults, 100 Mb/s full duplex without autonegotiation, are mode 4.
    uint16_t speed = 100;
    uint8_t duplex = 1;
    uint8_t autoneg = 0;
    bool answers = true;
    bool link = true;
    std::vector<uint32_t> commands;
    std::vector<uint8_t> last_set;

protected:
    bool Issue(uint8_t* record) override {
        const uint32_t command = GetLe32(record);
        // Noted before the answer is decided, so refused requests are in the list too.
        commands.push_back(command);
        if (!answers) return false;
        if (command == kGetSettings) {
            PutLe32(record + 4, supported);
            PutLe16(record + 12, speed);
            record[14] = duplex;
            record[18] = autoneg;
        } else if (command == kGetLink) {
            // The link answer uses the same field, at offset 4, as the supported set does for
            // kGetSettings.
            PutLe32(record + 4, link ? 1 : 0);
        } else if (command == kSetSettings) {
            // Only recorded: the card goes on reporting its old speed, duplex and autoneg after a
            // write.
            last_set.assign(record, record + kSettingsSize);
        }
        return true;
    }
};

TEST(LinkModes, SupportedSetsAndCurrentMode) {
    // Bit n of the result stands for mode n. The low six bits move up by one and 0x40 becomes bit
    // 0: 0x4f gives 0x1e plus 1, which is 0x1f. A card that reports nothing still gets mode 0.
    const struct {
        uint32_t supported;
        int modes;
    } sets[] = {{0, 1}, {0x40 | 0x0f, 0x1f}, {0x3f, 0x7e}, {0x40, 1}, {0x7f, 0x7f}};
    for (const auto& s : sets) {
        FakeCard card;
        card.supported = s.supported;
        EXPECT_EQ(card.supportedModes(), s.modes) << s.supported;
    }
    // Autonegotiation wins over speed and duplex, so 100 full with autoneg is 0. A speed outside
    // the table, such as 10000, gives 0 as well.
    const struct {
        uint16_t speed;
        uint8_t duplex, autoneg;
        int mode;
    } modes[] = {{10, 0, 0, 1},   {10, 1, 0, 2},   {100, 0, 0, 3}, {100, 1, 0, 4},
                 {1000, 0, 0, 5}, {1000, 1, 0, 6}, {100, 1, 1, 0}, {10000, 1, 0, 0}};
    for (const auto& m : modes) {
        FakeCard card;
        card.speed = m.speed;
        card.duplex = m.duplex;
        card.autoneg = m.autoneg;
        EXPECT_EQ(card.currentMode(), m.mode) << m.speed << " " << int(m.duplex);
    }
}

TEST(LinkModes, SettingsKeepWhatTheCardCannotTell) {
    FakeCard card;
    // Neither value can be understood, so the speed and duplex already in info stay and their
    // known bits are left out.
    card.speed = 10000;
    card.duplex = 7;
    LinkInfo info;
    info.speed = 100;
    info.full_duplex = true;
    card.getSettings(info);
    EXPECT_EQ(info.known, uint32_t(LinkInfo::kAutonegKnown | LinkInfo::kLinkKnown));
    EXPECT_EQ(info.speed, 100);
    EXPECT_TRUE(info.full_duplex);
    EXPECT_TRUE(info.link_detected);

    card.answers = false;
    card.getSettings(info);
    // The known bits are cleared on each call, not added to. Without an answer supportedModes is
    // -1, unlike the 1 of an empty set, while currentMode gives the same 0 as autonegotiation.
    EXPECT_EQ(info.known, 0u);
    EXPECT_EQ(card.supportedModes(), -1);
    EXPECT_EQ(card.currentMode(), 0);
    EXPECT_FALSE(card.setMode(3));
}

TEST(LinkModes, SetModeWritesOnlyWhatIsNeeded) {
    FakeCard negotiating;
    negotiating.autoneg = 1;
    // The card already negotiates, so mode 0 succeeds without a write.
    EXPECT_TRUE(negotiating.setMode(0));
    EXPECT_TRUE(negotiating.last_set.empty());

    FakeCard card;
    // 7 is past the last mode and is refused before any request is made.
    EXPECT_FALSE(card.setMode(7));
    EXPECT_TRUE(card.commands.empty());
    // Written although the card already reports mode 4: only mode 0 is skipped when it is in
    // force.
    EXPECT_TRUE(card.setMode(4));
    ASSERT_EQ(card.last_set.size(), LinkQuery::kSettingsSize);
    EXPECT_EQ(GetLe16(card.last_set.data() + 12), 100);
    EXPECT_EQ(card.last_set[14], 1);
    EXPECT_EQ(card.last_set[18], 0);
    // Needs a write because the fake still reports autoneg 0. The field at offset 8 then holds
    // 0x3f even though this card's supported set is 0.
    EXPECT_TRUE(card.setMode(0));
    EXPECT_EQ(card.last_set[18], 1);
    EXPECT_EQ(GetLe32(card.last_set.data() + 8), 0x3fu);
}

// A veth pair in a network namespace of this test: the kernel's own
// answers for a card that reports 10000 Mb/s and refuses settings.
TEST(LinkQueryIntegration, VethInAnOwnNamespace) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
    if (!TestSupport::RequireTool("ip")) return;
    // The names eth0 and peer0 cannot clash with the machine's own interfaces here, and the ip
    // tool started below inherits the namespace.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    auto r = TestSupport::RunTool(
        {"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "peer0"});
    ASSERT_EQ(r.status, 0) << r.err;
    TestSupport::RunTool({"ip", "link", "set", "eth0", "up"});
    TestSupport::RunTool({"ip", "link", "set", "peer0", "up"});
    LinkQuery query("eth0");
    LinkInfo info;
    query.getSettings(info);
    EXPECT_TRUE(info.known & LinkInfo::kLinkKnown);
    EXPECT_FALSE(info.known & LinkInfo::kSpeedKnown);  // 10000 Mb/s is no mode of ours
    EXPECT_EQ(query.currentMode(), 0);
    EXPECT_FALSE(query.setMode(2));
    LinkQuery missing("eth7");
    // A missing interface gives the same -1 as a card that does not answer.
    EXPECT_EQ(missing.supportedModes(), -1);
}

}  // namespace
}  // namespace network
