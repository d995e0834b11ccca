#include "storage/filemove/file_move_plan.h"

#include <gtest/gtest.h>

#include <unordered_map>

using namespace quarta_operation;

namespace {

ObjectRecord Record(uint32_t kind, uint32_t flags, uint64_t bytes, uint64_t links = 1,
                    uint64_t index = 0) {
    ObjectRecord r;
    r.kind = kind;
    r.flags = flags;
    r.stored_bytes = bytes;
    r.accounted_bytes = bytes + 1;
    r.link_count = links;
    r.file_index = index;
    return r;
}

TEST(FileMovePlan, EmptyPlanHasNothing) {
    FileMovePlan plan;
    EXPECT_EQ(plan.EntryCount(), 0u);
    EXPECT_EQ(plan.NextJob(), nullptr);
    EXPECT_EQ(plan.EntryAt(0), nullptr);
    EXPECT_EQ(plan.GetFailedCount() + plan.GetFinishedCount() + plan.GetEntryCount(), 0u);
    EXPECT_EQ(plan.AllTotals().stored + plan.LinkedTotals().stored + plan.OutsideTotals().stored,
              0u);
}

TEST(FileMovePlan, GroupsComeBackInMoveOrder) {
    FileMovePlan plan;
    plan.AddEntry(u"a/", u"compressed", u"b/", u"compressed",
                  Record(ObjectKind::Regular, ObjectFlag::Compressed, 1), 0);
    plan.AddEntry(u"a/", u"plain", u"b/", u"plain", Record(ObjectKind::Regular, 0, 2), 0);
    plan.AddEntry(u"a/", u"folder", u"b/", u"folder", Record(ObjectKind::Folder, 0, 3), 0);
    plan.AddEntry(u"a/", u"linked", u"b/", u"linked", Record(ObjectKind::Regular, 0, 4, 2, 9), 0);
    plan.AddEntry(u"a/", u"plain2", u"b/", u"plain2", Record(ObjectKind::Regular, 0, 5), 0);
    std::vector<std::u16string> order;
    for (uint32_t i = 0; i < plan.EntryCount(); ++i) order.push_back(plan.EntryAt(i)->name);
    EXPECT_EQ(order, (std::vector<std::u16string>{u"compressed", u"plain", u"plain2", u"linked",
                                                  u"folder"}));
    EXPECT_EQ(plan.CompressedCount(), 1u);
    EXPECT_EQ(plan.FolderPath(plan.EntryAt(0)->source_folder), u"a/");
    EXPECT_EQ(plan.FolderPath(plan.EntryAt(0)->target_folder), u"b/");
}

TEST(FileMovePlan, HardLinkTotals) {
    FileMovePlan plan;
    // Two of three names in the plan, and one file with all its names.
    plan.AddEntry(u"", u"x1", u"", u"x1", Record(ObjectKind::Regular, 0, 100, 3, 7), 0);
    plan.AddEntry(u"", u"y1", u"", u"y1", Record(ObjectKind::Regular, 0, 10, 2, 5), 0);
    plan.AddEntry(u"", u"x2", u"", u"x2", Record(ObjectKind::Regular, 0, 100, 3, 7), 0);
    plan.AddEntry(u"", u"y2", u"", u"y2", Record(ObjectKind::Regular, 0, 10, 2, 5), 0);
    EXPECT_EQ(plan.HardLinkNames(7), std::make_pair(uint64_t(2), uint64_t(3)));
    EXPECT_EQ(plan.LinkedTotals().stored, 110u);
    EXPECT_EQ(plan.OutsideTotals().stored, 100u);
    EXPECT_EQ(plan.UnlinkedTotals().stored, 0u);
    EXPECT_EQ(plan.AllTotals().stored, 220u);
    // The complete file first, then the other; names of one file together.
    std::vector<std::u16string> order;
    for (uint32_t i = 0; i < plan.EntryCount(); ++i) order.push_back(plan.EntryAt(i)->name);
    EXPECT_EQ(order[0][0], u'y');
    EXPECT_EQ(order[1][0], u'y');
}

TEST(FileMovePlan, SeveralLinksWithoutIndexArePlain) {
    FileMovePlan plan;
    plan.AddEntry(u"", u"f", u"", u"f", Record(ObjectKind::Regular, 0, 50, 3, 0), 0);
    EXPECT_EQ(plan.UnindexedTotals().stored, 50u);
    EXPECT_EQ(plan.UnlinkedTotals().stored, 50u);
    EXPECT_EQ(plan.LinkedTotals().stored, 0u);
    EXPECT_EQ(plan.HardLinkNames(0).first, 0u);
}

TEST(FileMovePlan, StatusesAndJobs) {
    FileMovePlan plan;
    plan.AddEntry(u"", u"bad", u"", u"bad", Record(ObjectKind::Regular, 0, 1), 8);
    plan.AddEntry(u"", u"good", u"", u"good", Record(ObjectKind::Regular, 0, 1), 0);
    EXPECT_EQ(plan.GetFailedCount(), 1u);
    EXPECT_EQ(plan.GetFinishedCount(), 0u);
    MoveJob* job = plan.NextJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->source_name, u"good");
    // Returned again until its status leaves the working set.
    job->SetStatus(11);
    plan.SetCurrentStatus(*job);
    ASSERT_NE(plan.NextJob(), nullptr);
    MoveJob again = *plan.NextJob();
    again.SetStatus(11);
    again.MarkDone();
    EXPECT_EQ(again.status, 1);
    plan.SetCurrentStatus(again);
    EXPECT_EQ(plan.NextJob(), nullptr);
    EXPECT_EQ(plan.GetFinishedCount(), 1u);
    MoveJob j;
    j.status = 10;
    j.MarkMetadataFailed();
    EXPECT_EQ(j.status, 4);
}

TEST(FileMovePlan, FilterSelectsByKindAndFlag) {
    FileMovePlan plan;
    plan.AddEntry(u"d/", u"sparse", u"", u"sparse",
                  Record(ObjectKind::Regular, ObjectFlag::Sparse, 1), 0);
    plan.AddEntry(u"d/", u"link", u"", u"link", Record(ObjectKind::SymLink, 0, 1), 0);
    plan.AddEntry(u"d/", u"plain", u"", u"plain", Record(ObjectKind::Regular, 0, 1), 0);
    ObjectsList* list = plan.GetObjectsList();
    list->SetFilter((ObjectKind::Regular << 16) | ObjectFlag::Sparse | (ObjectKind::SymLink << 16));
    ASSERT_EQ(list->GetCount(), 2u);
    EXPECT_EQ(list->GetPath(0), u"d/sparse");
    EXPECT_EQ(list->GetEntryName(1), u"link");
    EXPECT_EQ(list->GetKindAndFlags(1), uint32_t(ObjectKind::SymLink) << 16);
    // The same mask again keeps the selection, even with entries added.
    plan.AddEntry(u"d/", u"sparse2", u"", u"sparse2",
                  Record(ObjectKind::Regular, ObjectFlag::Sparse, 1), 0);
    list->SetFilter((ObjectKind::Regular << 16) | ObjectFlag::Sparse | (ObjectKind::SymLink << 16));
    EXPECT_EQ(list->GetCount(), 2u);
}

TEST(FileMovePlan, CollidingFolderKeysKeepTheirOwnFolders) {
    // Find two folder paths with the same 32-bit key.
    std::unordered_map<uint32_t, std::u16string> seen;
    std::u16string a, b;
    for (uint32_t i = 0; a.empty(); ++i) {
        std::u16string p = u"d" + std::u16string(1, char16_t(u'a' + i % 26));
        for (uint32_t v = i; v; v /= 10) p.push_back(char16_t(u'0' + v % 10));
        p.push_back(u'/');
        auto [it, fresh] = seen.emplace(FolderKey(p), p);
        if (!fresh) {
            a = it->second;
            b = p;
        }
    }
    ASSERT_NE(a, b);
    FileMovePlan plan;
    plan.AddEntry(a, u"one", u"", u"one", Record(ObjectKind::Regular, 0, 1), 0);
    plan.AddEntry(b, u"two", u"", u"two", Record(ObjectKind::Regular, 0, 1), 0);
    EXPECT_EQ(plan.FolderPath(plan.EntryAt(0)->source_folder), a);
    EXPECT_EQ(plan.FolderPath(plan.EntryAt(1)->source_folder), b);
    EXPECT_NE(plan.FolderIndex(a), plan.FolderIndex(b));
}

TEST(FileMovePlan, MoreThan65536Folders) {
    FileMovePlan plan;
    const uint32_t n = 70000;
    for (uint32_t i = 0; i < n; ++i) {
        std::u16string folder = u"f";
        for (uint32_t v = i; v; v /= 10) folder.push_back(char16_t(u'0' + v % 10));
        folder.push_back(u'/');
        plan.AddEntry(folder, u"x", u"t/" + folder, u"x", Record(ObjectKind::Regular, 0, 1), 0);
    }
    EXPECT_EQ(plan.FolderCount(), 2 * n);
    for (uint32_t i : {0u, 65535u, 65536u, 69999u}) {
        std::u16string folder = u"f";
        for (uint32_t v = i; v; v /= 10) folder.push_back(char16_t(u'0' + v % 10));
        folder.push_back(u'/');
        const PlanEntry* e = plan.EntryAt(i);
        EXPECT_EQ(plan.FolderPath(e->source_folder), folder);
        EXPECT_EQ(plan.FolderPath(e->target_folder), u"t/" + folder);
    }
}

}  // namespace
