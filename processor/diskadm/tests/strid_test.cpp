/*
 * Tests the text form of a selection: a path of a disk part and a partition part is read for what
 * is selected, and written to select it again. One test goes from each holder to its text and
 * back; the other writes malformed, unmatched or weak texts and checks the error word and what
 * stays selected. Both use the two images that Build partitions and a registry double that gives
 * the file-system codes and serial lengths.
 */
#include <gtest/gtest.h>

#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/holder.h"

using namespace TestSupport;
using namespace DaProcessor;
namespace P = DaParam;

namespace {

// Stands in for the file-system processor registry until the processors
// exist: ext2 has four serial words, NTFS two.
class RegistryDouble : public FsProcessorRegistry {
public:
    uint32_t SerialWords(uint32_t fs) const override {
        // Counted in 32-bit words, so an NTFS serial takes 2 * 8 = 16 hex digits in a text.
        return fs == DaFs::kExt2 ? 4 : fs == DaFs::kNtfs ? 2 : 0;
    }
    bool ReportsFree(uint32_t fs) const override { return fs == DaFs::kExt2; }
    uint32_t CodeForType(uint8_t t) const override {
        switch (t) {
            case 0x83:
                return DaFs::kExt2;
            case 0x07:
                return DaFs::kNtfs;
            case 0x0B:
            case 0x0C:
                return DaFs::kFat32;
            case 0x06:
            case 0x0E:
                return DaFs::kFat16;
            default:
                return 0;
        }
    }
};

std::u16string U(const char* s) {
    std::u16string out;
    for (; *s; ++s) out.push_back(char16_t(*s));
    return out;
}

std::string A(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(char(c));
    return out;
}

std::u16string ReadText(uint32_t id) {
    const da_value v = da_get_param(id);
    // The text is taken into its own string before the value is freed, so these two steps must
    // keep their order.
    std::u16string t = da_text(v);
    da_free_text(v);
    return t;
}

}  // namespace

class IdTexts : public LayerTest {
protected:
    void SetUp() override { SetFsRegistry(&registry_); }
    void TearDown() override {
        // The base TearDown still runs with the registry set. The global pointer is cleared after
        // it, before registry_ is destroyed with the fixture.
        LayerTest::TearDown();
        SetFsRegistry(nullptr);
    }
    // Disk 1 with a signature and four partitions (two of them ext2, one with
    // a serial), disk 2 with no signature.
    void Build() {
        const std::string a = MakeImage("s1.img", 64ull << 20);
        const std::string b = MakeImage("s2.img", 16ull << 20);
        // Each partition has 8192 sectors, so they start at 2048, 10240, 18432 and 26624. The
        // second one gives the start(10240) in the expected texts.
        ASSERT_TRUE(Sfdisk(
            a, "label: dos\nlabel-id: 0x1A2B3C4D\n2048,8192,83\n,8192,7\n,8192,83\n,8192,c\n"));
        ASSERT_TRUE(Sfdisk(b, "label: dos\nlabel-id: 0x0\n2048,4096,83\n"));
        ASSERT_TRUE(Open({a, b}));
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 4u);
        // A serial on the NTFS partition, as its processor would report it.
        da_set_param(P::kId, ids_[1]);
        holder* h = CurrentHolder();
        ASSERT_NE(h, nullptr);
        auto fs = std::make_unique<virt_fs>();
        fs->current.type = DaFs::kNtfs;
        fs->current.setSerialWord(0, 0xDEADBEEF);
        fs->current.setSerialWord(1, 0x01234567);
        h->set_fs_record(std::move(fs));
    }
    RegistryDouble registry_;
    std::vector<uint32_t> ids_;
};

TEST_F(IdTexts, EveryHolderItsOwnTextSelectsItAgain) {
    REQUIRE_TOOL("sfdisk");
    Build();
    // The number in num counts partitions of the same type, not table positions: the third
    // partition is type 83 num(2), the fourth is type 0C num(1). The partition with a serial is
    // named by serial and start instead.
    const char* want[] = {
        "\\hd_sign(1A2B3C4D)\\part_type(83)num(1)",
        "\\hd_sign(1A2B3C4D)\\part_sn(DEADBEEF01234567)start(10240)",
        "\\hd_sign(1A2B3C4D)\\part_type(83)num(2)",
        "\\hd_sign(1A2B3C4D)\\part_type(0C)num(1)",
    };
    for (size_t i = 0; i < ids_.size(); ++i) {
        da_set_param(P::kId, ids_[i]);
        const std::u16string t = ReadText(P::kStrid);
        EXPECT_EQ(A(t), want[i]);
        // Moves away first, so that writing the text has to select both the disk and the holder.
        // The journal length is read after this move, so the text's own entry is the one counted.
        SelectDisk(2);
        const da_value len = da_get_param(P::kHistoryLen);
        da_set_param(P::kStridPartition, da_make_text(t));
        EXPECT_EQ(da_get_param(P::kError), 0u) << A(t);
        EXPECT_EQ(da_get_param(P::kId), ids_[i]) << A(t);
        // Journaled in canonical form: the holder's id.
        ASSERT_EQ(da_get_param(P::kHistoryLen), len + 1);
        EXPECT_EQ(Journal::Tail()->id, uint32_t(P::kId));
        EXPECT_EQ(Journal::Tail()->value, ids_[i]);
    }
    SelectDisk(2);
    EXPECT_EQ(A(ReadText(P::kStridDisk)), "\\hd_num(2)") << "no signature, no serial";
    // A weak match still selects: the error is set, yet kDiskNum reads 2 afterwards.
    da_set_param(P::kStridDisk, da_make_text(U("\\hd_num(2)")));
    EXPECT_EQ(da_get_param(P::kError), DaErr::kTextWeakMatch) << "a disk number is a weak match";
    EXPECT_EQ(da_get_param(P::kDiskNum), 2u);
}

TEST_F(IdTexts, HostileTextsNameNothingAndSayWhy) {
    REQUIRE_TOOL("sfdisk");
    Build();
    // The flags tell how far a text got: an unmatched disk part leaves nothing selected, while a
    // matched disk with a bad partition part keeps the disk. Some rows sit just beside a correct
    // value: num(3) where two partitions have type 83, serials shorter or longer than 16 digits,
    // and type 183, whose low byte is 83.
    struct Case {
        uint32_t id;
        const char* text;
        uint32_t error;
        bool disk_selected;
        bool holder_selected;
    } cases[] = {
        {P::kStridDisk, "\\hd_sign(1A2B3C4D", DaErr::kNoDisk, false, false},
        {P::kStridDisk, "\\hd_sign(1A2B3C4D0)", DaErr::kNoDisk, false, false},
        {P::kStridDisk, "\\hd_num(99999999999999999999999)", DaErr::kNoDisk, false, false},
        {P::kStridDisk, "\\hd_num(7)", DaErr::kNoDisk, false, false},
        {P::kStridDisk, "\\hd_bogus", DaErr::kNoDisk, false, false},
        {P::kStridPartition,
         "\\hd_sign(1A2B3C4D)\\part_sn(DEADBEEF01234567000000000000000000000001)start(10240)",
         DaErr::kNoHolder, true, false},
        {P::kStridPartition, "\\hd_sign(1A2B3C4D)\\part_sn(DEADBEEF0123)start(10240)",
         DaErr::kNoHolder, true, false},
        {P::kStridPartition, "\\hd_sign(1A2B3C4D)\\part_type(83)num(1", DaErr::kNoHolder, true,
         false},
        {P::kStridPartition, "\\hd_sign(1A2B3C4D)\\part_type(83)num(3)", DaErr::kNoHolder, true,
         false},
        {P::kStridPartition, "\\hd_sign(1A2B3C4D)\\part_type(183)num(1)", DaErr::kNoHolder, true,
         false},
        {P::kStridPartition, "\\hd_sign(1A2B3C4D)\\part_type(83)num(1)tail", DaErr::kNoHolder, true,
         false},
        {P::kStridDisk, "\\hd_sign(1A2B3C4D)\\part_type(83)num(1)", DaErr::kTextTooDeep, true,
         false},
        {P::kStridDisk, "\\hd_num(1)\\part_type(83)num(1)", DaErr::kTextTooDeepAndWeak, true,
         false},
        {P::kStridComputer, "\\hd_num(1)", DaErr::kTextTooDeep, false, false},
        // No computer found: the selection made before stays.
        {P::kStridComputer, "\\remote", DaErr::kNoComputer, true, true},
        {P::kStridComputer, "\\local", DaErr::kNoComputer, true, true},
        {P::kStrid, "", 0, false, false},
        {P::kStrid, "\\hd_num(1)\\part_type(07)num(1)", DaErr::kTextWeakMatch, true, true},
    };
    for (const Case& c : cases) {
        // Each row starts with disk 2 and a holder selected, so a false flag shows that the
        // selection was dropped, and the remote and local texts can show that it was kept.
        SelectDisk(2);
        da_set_param(P::kNextDisk, 0);
        da_set_param(c.id, da_make_text(U(c.text)));
        // The error word is checked first, since the reads after it replace it.
        EXPECT_EQ(da_get_param(P::kError), c.error) << c.text;
        EXPECT_EQ(da_get_param(P::kCurDisk) != 0, c.disk_selected) << c.text;
        EXPECT_EQ(da_get_param(P::kHolder) != 0, c.holder_selected) << c.text;
    }
}
