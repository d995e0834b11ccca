#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_holder_impl.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/diskadm/tests/kit/layer_kit.h"

using namespace TestSupport;
using namespace DaProcessor;
namespace P = DaParam;
using Processor::AutoRef;
using Processor::QueryFrom;

namespace {

std::string A(const Processor::String& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string Text(Processor::Interface* o, uint32_t column) {
    Processor::String out;
    QueryFrom<Processor::TextInterface>(o)->GetText(column, out, 0);
    return A(out);
}

uint32_t TypeOf(Processor::Interface* o) {
    return QueryFrom<DaProcessor::BrowserItem>(o)->TypeCode();
}

std::vector<da_value> Selection() {
    return {da_get_param(P::kComputer), da_get_param(P::kCurDisk), da_get_param(P::kHolder),
            da_get_param(P::kHistoryLen)};
}

}  // namespace

class PartitionObjectsIntegration : public LayerTest {
protected:
    void SetUp() override { SetFsRegistry(&registry_); }
    void TearDown() override {
        LayerTest::TearDown();
        SetFsRegistry(nullptr);
    }
    void Build() {
        img_ = MakeImage("p1.img", 64ull << 20);
        ASSERT_TRUE(Sfdisk(img_, "label: dos\n2048,8192,83\n,8192,c\n,8192,bc\n,,5\n,8192,7\n"));
        ASSERT_TRUE(Open({img_}));
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 4u);
        da_set_param(P::kId, ids_[1]);
        da_set_param(P::kLetter, 'D');
        da_set_param(P::kHolder, 0);
    }
    TypeRegistry registry_;
    std::string img_;
    std::vector<uint32_t> ids_;
};

TEST_F(PartitionObjectsIntegration, ValuesAndTextsFollowTheLayout) {
    REQUIRE_TOOL("sfdisk");
    Build();
    const auto dump = SfdiskEntries(img_);
    ASSERT_EQ(dump.size(), 5u);  // the extended partition is listed too
    const DumpEntry* parts[] = {&dump[0], &dump[1], &dump[2], &dump[4]};
    struct Case {
        uint32_t type_code;
        const char* type_byte;
        const char* type_text;
        const char* name;
        int icon, color;
    } cases[] = {
        {11, "83h", "Ext2", "Ext2", 3, 0},
        {11, "0Ch", "FAT32 (LBA)", "FAT32 (D:)", 3, 0},
        {11, "0BCh", "None", "Qorvane Lockzone", 10, 0},
        {12, "7h", "NTFS", "NTFS", 6, 1},
    };
    const auto before = Selection();
    for (size_t i = 0; i < ids_.size(); ++i) {
        const Case& k = cases[i];
        AutoRef<Holder> h = MakePartition(ids_[i]);
        EXPECT_EQ(Selection(), before) << "made under a saved selection";
        AutoRef<Partition> p = QueryFrom<Partition>(h.Raw());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->PartitionId(), ids_[i]);
        EXPECT_EQ(p->FirstSector(), parts[i]->start);
        EXPECT_EQ(p->SectorCount(), parts[i]->size);
        EXPECT_EQ(p->PartitionType(), parts[i]->type);
        EXPECT_EQ(TypeOf(h.Raw()), k.type_code) << i;
        EXPECT_EQ(Text(h.Raw(), 17), k.type_byte);
        EXPECT_EQ(Text(h.Raw(), 5), k.type_text);
        EXPECT_EQ(Text(h.Raw(), 0), k.name);
        EXPECT_EQ(Text(h.Raw(), 24), std::to_string(parts[i]->start));
        EXPECT_EQ(Text(h.Raw(), 25), std::to_string(parts[i]->start + parts[i]->size - 1));
        EXPECT_EQ(QueryFrom<Processor::IconInterface>(h.Raw())->GetIcon(0), k.icon);
        EXPECT_EQ(QueryFrom<Processor::ColorInterface>(h.Raw())->GetColor(), k.color);
        EXPECT_EQ(Text(h.Raw(), 19).substr(0, 3), i < 3 ? "Pri" : "");
        EXPECT_TRUE(p->IsSelected() == false || da_get_param(P::kId) == ids_[i]);
        AutoRef<Processor::BrowserItem> clone = QueryFrom<Processor::BrowserItem>(h.Raw())->Clone();
        EXPECT_TRUE(QueryFrom<Processor::CompareTree>(h.Raw())->Equals(
            QueryFrom<Processor::Compare>(clone.Raw()).Raw()));
    }
    AutoRef<Holder> lockzone = MakePartition(ids_[2]);
    EXPECT_FALSE(QueryFrom<Partition>(lockzone.Raw())->IsFileSystemReachable());
}

TEST_F(PartitionObjectsIntegration, MakersAndFinders) {
    REQUIRE_TOOL("sfdisk");
    Build();
    {
        // With only the computer selected, a computer object.
        da_set_param(P::kCurDisk, 0);
        AutoRef<Holder> c = MakeCurrentHolder();
        ASSERT_TRUE(c);
        EXPECT_EQ(TypeOf(c.Raw()), HolderType::kComputer);
    }
    ASSERT_TRUE(SelectDisk(1));
    da_set_param(P::kHolder, 0);
    EXPECT_EQ(TypeOf(MakeCurrentHolder().Raw()), HolderType::kDisk);

    // Every holder of the disk is found by its id text.
    da_set_param(P::kHolder, 0);
    std::vector<std::u16string> texts;
    std::vector<uint32_t> types;
    for (int guard = 0; guard < 100; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        const da_value v = da_get_param(P::kStrid);
        texts.push_back(da_text(v));
        da_free_text(v);
        types.push_back(TypeOf(MakeHolder().Raw()));
    }
    da_set_param(P::kHolder, 0);
    ASSERT_FALSE(texts.empty());
    const auto before = Selection();
    int checked = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The layer resolves the id texts of partitions; those of the other
        // regions name no holder it can select.
        if (texts[i].empty() ||
            (types[i] != HolderType::kPrimary && types[i] != HolderType::kLogical))
            continue;
        ++checked;
        AutoRef<Holder> h = FindHolderByIdText(Processor::String(texts[i].c_str()));
        ASSERT_TRUE(h) << A(Processor::String(texts[i].c_str()));
        EXPECT_EQ(TypeOf(h.Raw()), types[i]) << i;
        Processor::String got;
        ASSERT_TRUE(QueryFrom<Holder>(h.Raw())->IdText(got));
        EXPECT_EQ(A(got), A(Processor::String(texts[i].c_str())));
        EXPECT_EQ(Selection(), before);
    }
    EXPECT_EQ(checked, 4);
    EXPECT_FALSE(FindHolderByIdText(Processor::String(u"\\nothing_here")));
    EXPECT_EQ(Selection(), before);

    // The finders walk the sorted list: sort every holder of every disk by
    // start, whatever earlier users of the layer left set.
    da_set_param(P::kSortComputer, 0);
    da_set_param(P::kSortDisk, 0);
    da_set_param(P::kSortMethod, 3);
    AutoRef<Holder> d = FindPartitionByLetter(u'd');
    ASSERT_TRUE(d);
    EXPECT_EQ(QueryFrom<Partition>(d.Raw())->PartitionId(), ids_[1]);
    EXPECT_EQ(Selection(), before);

    EXPECT_FALSE(FindHolderByParameter(P::kType, 0x99));
    EXPECT_EQ(da_get_param(P::kHolder), 0u) << "nothing matched, nothing selected";
}

TEST(LabelBlock, NtfsUnitsAndTrailingSpaces) {
    uint8_t block[64] = {};
    const char16_t label[] = u"DATA    ";
    for (int i = 0; i < 8; ++i) block[2 * i] = uint8_t(label[i]);
    char16_t out[64];
    EXPECT_EQ(da_read_label(out, 64, block, DaFs::kNtfs), 4u);
    EXPECT_EQ(std::u16string(out), u"DATA");
    // A full block gives 32 units at most.
    for (int i = 0; i < 32; ++i) block[2 * i] = 'x';
    EXPECT_EQ(da_read_label(out, 64, block, DaFs::kNtfs), 32u);
    uint8_t encoded[64];
    std::u16string longer(40, u'y');
    ASSERT_TRUE(da_encode_label(encoded, longer.data(), 40, DaFs::kNtfs));
    EXPECT_EQ(da_read_label(out, 64, encoded, DaFs::kNtfs), 32u) << "never past the field";
    EXPECT_FALSE(da_encode_label(encoded, longer.data(), 40, DaFs::kLinuxSwap));
    EXPECT_EQ(da_read_label(out, 64, block, DaFs::kNone), 0u);

    // An ext2 field padded with blanks gives the label alone; the field
    // ends at 16 bytes whatever follows it in the block.
    uint8_t ext[64];
    std::memset(ext, ' ', sizeof ext);
    std::memcpy(ext, "data", 4);
    ext[20] = 'z';
    EXPECT_EQ(da_read_label(out, 64, ext, DaFs::kExt2), 4u);
    EXPECT_EQ(std::u16string(out), u"data");
}

class LabelIntegration : public ::testing::Test {};

TEST_F(LabelIntegration, LabelFieldsOfRealFileSystems) {
    REQUIRE_TOOL("mkfs.ext2");
    REQUIRE_TOOL("mkfs.vfat");
    struct Case {
        const char* tool;               // named in the image file
        std::vector<std::string> argv;  // the image path is appended
        uint64_t offset;
        uint32_t fs;
        const char* label;
    } cases[] = {
        {"mkfs.ext2", {"mkfs.ext2", "-q", "-F", "-L", "data"}, 1024 + 120, DaFs::kExt2, "data"},
        {"mkfs.vfat", {"mkfs.vfat", "-F", "32", "-n", "BOOT"}, 0x47, DaFs::kFat32, "BOOT"},
        {"mkfs.vfat", {"mkfs.vfat", "-F", "16", "-n", "SMALL"}, 0x2B, DaFs::kFat16, "SMALL"},
    };
    for (const Case& k : cases) {
        const std::string img =
            MakeImage(std::string(k.tool) + std::to_string(k.fs) + ".img", 64ull << 20);
        std::vector<std::string> argv = k.argv;
        argv.push_back(img);
        TestSupport::RunOutput(argv);
        uint8_t block[64] = {};
        std::ifstream f(img, std::ios::binary);
        f.seekg(std::streamoff(k.offset));
        f.read(reinterpret_cast<char*>(block), da_label_size(k.fs));
        ASSERT_TRUE(f.good()) << k.tool;
        Processor::String text;
        da_read_label_text(text, block, k.fs);
        EXPECT_EQ(A(text), k.label) << k.tool;
        // And back: the encoded field reads the same and keeps its length.
        uint8_t encoded[64];
        ASSERT_TRUE(da_encode_label(encoded, text.getBuffer(), uint32_t(text.length()), k.fs));
        Processor::String again;
        da_read_label_text(again, encoded, k.fs);
        EXPECT_EQ(A(again), k.label);
        for (uint32_t i = da_label_size(k.fs); i < 64; ++i) EXPECT_EQ(encoded[i], 0u);
    }
}
