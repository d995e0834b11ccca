/*
 * Checks the plan of objects to be moved: its order, byte totals, status counts, folder table and
 * filtered list. Most tests fill a plan through AddEntry with made-up records and read it back.
 * Where statuses matter, NextJob hands out a job, the test changes its status, and
 * SetCurrentStatus carries that into the plan and its counts. The two integration tests at the end
 * compare against outside tools: folder keys with md5sum, and a plan built from a real ext2 image
 * with what debugfs reports.
 */
#include "storage/filemove/file_move_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>

#include "processor/byte_order.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_list.h"
#include "storage/filemove/tests/image_volume.h"
#include "storage/filemove/tests/move_kit.h"
#include "storage/volume_local_dir.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace quarta_operation;

namespace {

// Builds a record whose accounted bytes are one more than its stored bytes, so a total taken from
// the wrong field does not match. The defaults, one link and index 0, describe an object without
// hard links.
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
    // The counts are unsigned, so a sum of 0 checks all three in one line.
    EXPECT_EQ(plan.GetFailedCount() + plan.GetFinishedCount() + plan.GetEntryCount(), 0u);
    EXPECT_EQ(plan.AllTotals().stored + plan.LinkedTotals().stored + plan.OutsideTotals().stored,
              0u);
}

// The entries go in mixed: compressed, plain, folder, linked, plain2. They come back by group,
// compressed first, then plain, hard-linked and folders, and inside the plain group the order of
// adding is kept. The record with two links and index 9 is what makes "linked" a hard-linked file.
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
    // Entries hold indexes into the plan's folder table, not paths, so a path has to be fetched
    // through FolderPath.
    EXPECT_EQ(plan.FolderPath(plan.EntryAt(0)->source_folder), u"a/");
    EXPECT_EQ(plan.FolderPath(plan.EntryAt(0)->target_folder), u"b/");
}

// File 7 has three names, two of them planned; file 5 has two names, both planned. The totals
// differ in whether they count a file once or once per name, and in whether a name left outside
// the plan matters.
TEST(FileMovePlan, HardLinkTotals) {
    FileMovePlan plan;
    // Two of three names in the plan, and one file with all its names.
    plan.AddEntry(u"", u"x1", u"", u"x1", Record(ObjectKind::Regular, 0, 100, 3, 7), 0);
    plan.AddEntry(u"", u"y1", u"", u"y1", Record(ObjectKind::Regular, 0, 10, 2, 5), 0);
    plan.AddEntry(u"", u"x2", u"", u"x2", Record(ObjectKind::Regular, 0, 100, 3, 7), 0);
    plan.AddEntry(u"", u"y2", u"", u"y2", Record(ObjectKind::Regular, 0, 10, 2, 5), 0);
    // The pair is the names found in the plan, then the link count from the record.
    EXPECT_EQ(plan.HardLinkNames(7), std::make_pair(uint64_t(2), uint64_t(3)));
    // Each file counts once, however many names it has here: 100 + 10.
    EXPECT_EQ(plan.LinkedTotals().stored, 110u);
    // Only file 7 still has a name outside the plan, so moving its planned names does not release
    // its 100 bytes.
    EXPECT_EQ(plan.OutsideTotals().stored, 100u);
    EXPECT_EQ(plan.UnlinkedTotals().stored, 0u);
    // Here every name counts: 100 + 10 + 100 + 10.
    EXPECT_EQ(plan.AllTotals().stored, 220u);
    // The complete file first, then the other; names of one file together.
    std::vector<std::u16string> order;
    for (uint32_t i = 0; i < plan.EntryCount(); ++i) order.push_back(plan.EntryAt(i)->name);
    // Only the first letter is compared, so the order of y1 and y2 between themselves is left
    // open.
    EXPECT_EQ(order[0][0], u'y');
    EXPECT_EQ(order[1][0], u'y');
}

// Without an index there is nothing to tell which names belong to one file. The 50 bytes therefore
// count as unlinked, and once more in the total kept for such objects, while the hard-link map
// gets no entry under index 0.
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
    // Status 8 is a failure from the start: it raises the failed count when added, and NextJob
    // passes over the entry although it comes first.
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
    // Works on a copy, which shows that the plan learns of a new status through SetCurrentStatus
    // and not through the job it handed out.
    MoveJob again = *plan.NextJob();
    again.SetStatus(11);
    again.MarkDone();
    EXPECT_EQ(again.status, 1);
    plan.SetCurrentStatus(again);
    // Nothing is left to hand out: "bad" stands at 8 and "good" at 1, both outside the working
    // set.
    EXPECT_EQ(plan.NextJob(), nullptr);
    EXPECT_EQ(plan.GetFinishedCount(), 1u);
    MoveJob j;
    // From 10 a metadata failure leads to 4, not to the 9 that 11 and 12 lead to; JobOutcomes
    // below has the whole table.
    j.status = 10;
    j.MarkMetadataFailed();
    EXPECT_EQ(j.status, 4);
}

// A mask carries kind bits in its upper half and flag bits in its lower half. "plain" stays out
// because a regular file needs a matching flag as well as its kind, while a symbolic link is
// chosen by kind alone.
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
    // The result has the same layout as the mask; the link has no flags, so its lower half is 0.
    EXPECT_EQ(list->GetKindAndFlags(1), uint32_t(ObjectKind::SymLink) << 16);
    // The same mask again keeps the selection, even with entries added.
    plan.AddEntry(u"d/", u"sparse2", u"", u"sparse2",
                  Record(ObjectKind::Regular, ObjectFlag::Sparse, 1), 0);
    list->SetFilter((ObjectKind::Regular << 16) | ObjectFlag::Sparse | (ObjectKind::SymLink << 16));
    EXPECT_EQ(list->GetCount(), 2u);
}

// Two paths sharing a key must still get an index each; a table that trusted the key alone would
// give the second entry the first one's folder.
TEST(FileMovePlan, CollidingFolderKeysKeepTheirOwnFolders) {
    // Find two folder paths with the same 32-bit key.
    std::unordered_map<uint32_t, std::u16string> seen;
    std::u16string a, b;
    // Runs until a key repeats. With 32-bit keys that takes some 80,000 paths on average, so the
    // search stays short. The digits are written lowest first, which still gives each number its
    // own path: 27 becomes "db72/".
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
    // Guards the search itself: a path generated twice would look like a collision and prove
    // nothing.
    ASSERT_NE(a, b);
    FileMovePlan plan;
    plan.AddEntry(a, u"one", u"", u"one", Record(ObjectKind::Regular, 0, 1), 0);
    plan.AddEntry(b, u"two", u"", u"two", Record(ObjectKind::Regular, 0, 1), 0);
    EXPECT_EQ(plan.FolderPath(plan.EntryAt(0)->source_folder), a);
    EXPECT_EQ(plan.FolderPath(plan.EntryAt(1)->source_folder), b);
    EXPECT_NE(plan.FolderIndex(a), plan.FolderIndex(b));
}

// Each round adds a source and a target folder, so the table grows to 140,000 entries. An index
// cut to 16 bits would wrap and return the path of another folder.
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
    // The ends of the range and both sides of 65,536 are enough to show a wrap. All entries are
    // plain files, so entry i is the one added in round i.
    for (uint32_t i : {0u, 65535u, 65536u, 69999u}) {
        std::u16string folder = u"f";
        for (uint32_t v = i; v; v /= 10) folder.push_back(char16_t(u'0' + v % 10));
        folder.push_back(u'/');
        const PlanEntry* e = plan.EntryAt(i);
        EXPECT_EQ(plan.FolderPath(e->source_folder), folder);
        EXPECT_EQ(plan.FolderPath(e->target_folder), u"t/" + folder);
    }
}

// The three status sets, and what a status change does to the counts.
TEST(FileMovePlan, StatusSetsAndCounts) {
    // The sets overlap. Statuses 2 and 10 are failed and yet working, so such an entry is handed
    // out again; 3 to 9 are failed and final; 1 is final without failure; 13 and -1 belong to no
    // set.
    struct Case {
        int32_t status;
        bool failed, final_, working;
    } cases[] = {
        {0, false, false, true},  {1, false, true, false},   {2, true, false, true},
        {3, true, true, false},   {4, true, true, false},    {5, true, true, false},
        {6, true, true, false},   {7, true, true, false},    {8, true, true, false},
        {9, true, true, false},   {10, true, false, true},   {11, false, false, true},
        {12, false, false, true}, {13, false, false, false}, {-1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(IsFailedStatus(c.status), c.failed);
        EXPECT_EQ(IsFinalStatus(c.status), c.final_);
        EXPECT_EQ(IsWorkingStatus(c.status), c.working);

        // Added with the status: only the failed count follows.
        FileMovePlan plan;
        plan.AddEntry(u"", u"f", u"", u"f", Record(ObjectKind::Regular, 0, 1), c.status);
        EXPECT_EQ(plan.GetFailedCount(), c.failed ? 1u : 0u);
        // Even a final status given at adding leaves this count at 0: an entry added with 8 is
        // failed but not finished.
        EXPECT_EQ(plan.GetFinishedCount(), 0u);
        EXPECT_EQ(plan.NextJob() != nullptr, c.working);

        // Set on a planned entry: both counts follow, and back again.
        FileMovePlan moved;
        // Added with 0, a working status, so that NextJob has an entry to hand out whatever the
        // case's status is.
        moved.AddEntry(u"", u"f", u"", u"f", Record(ObjectKind::Regular, 0, 1), 0);
        MoveJob* job = moved.NextJob();
        ASSERT_NE(job, nullptr);
        job->SetStatus(c.status);
        moved.SetCurrentStatus(*job);
        // Status 3 raises both counts, 2 only the failed one and 1 only the finished one.
        EXPECT_EQ(moved.GetFailedCount(), c.failed ? 1u : 0u);
        EXPECT_EQ(moved.GetFinishedCount(), c.final_ ? 1u : 0u);
        EXPECT_EQ(moved.EntryAt(0)->status, c.status);
        // Going back to 0 has to take away what the former status added; counts that could only
        // grow would fail here.
        MoveJob again = *job;
        again.SetStatus(0);
        moved.SetCurrentStatus(again);
        EXPECT_EQ(moved.GetFailedCount() + moved.GetFinishedCount(), 0u);
    }
}

TEST(FileMovePlan, JobOutcomes) {
    // MarkDone turns 10 into 3 and turns 11 and 12 into 1; MarkMetadataFailed turns them into 4
    // and 9. Other statuses listed stay as they are, so a result already settled is not
    // overwritten.
    struct Case {
        int32_t status, done, metadata_failed;
    } cases[] = {
        {10, 3, 4}, {11, 1, 9}, {12, 1, 9}, {0, 0, 0}, {2, 2, 2}, {8, 8, 8}, {1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Two jobs, because each call changes the status that the other has to start from.
        MoveJob done, failed;
        done.SetStatus(c.status);
        failed.SetStatus(c.status);
        done.MarkDone();
        failed.MarkMetadataFailed();
        EXPECT_EQ(done.status, c.done);
        EXPECT_EQ(failed.status, c.metadata_failed);
    }
}

// Each object that needs the user's attention raises its own counter.
TEST(FileMovePlan, AttentionCounters) {
    // The last five numbers are the expected counters. Symbolic links are recognized by kind and
    // the others by flag, and the counters are independent: the last case raises four of them with
    // a single object.
    struct Case {
        const char* what;
        uint32_t kind, flags;
        uint32_t sparse, symlinks, encrypted, compressed, unreadable;
    } cases[] = {
        {"plain", ObjectKind::Regular, 0, 0, 0, 0, 0, 0},
        {"sparse", ObjectKind::Regular, ObjectFlag::Sparse, 1, 0, 0, 0, 0},
        {"link", ObjectKind::SymLink, 0, 0, 1, 0, 0, 0},
        {"encrypted", ObjectKind::Regular, ObjectFlag::Encrypted, 0, 0, 1, 0, 0},
        {"compressed", ObjectKind::Regular, ObjectFlag::Compressed, 0, 0, 0, 1, 0},
        {"unreadable folder", ObjectKind::Folder, ObjectFlag::Unreadable, 0, 0, 0, 0, 1},
        {"all at once", ObjectKind::Regular,
         ObjectFlag::Sparse | ObjectFlag::Encrypted | ObjectFlag::Compressed |
             ObjectFlag::Unreadable,
         1, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileMovePlan plan;
        plan.AddEntry(u"", u"o", u"", u"o", Record(c.kind, c.flags, 1), 0);
        EXPECT_EQ(plan.SparseCount(), c.sparse);
        EXPECT_EQ(plan.SymlinkCount(), c.symlinks);
        EXPECT_EQ(plan.EncryptedCount(), c.encrypted);
        EXPECT_EQ(plan.CompressedCount(), c.compressed);
        EXPECT_EQ(plan.UnreadableCount(), c.unreadable);
        // However many counters an object raises, it remains one entry.
        EXPECT_EQ(plan.GetEntryCount(), 1u);
    }
}

// Files and folders are selected by a kind bit together with a flag bit,
// the special kinds and links by their kind bit alone.
TEST(FileMovePlan, FilterMasks) {
    FileMovePlan plan;
    // The plain file and the plain folder are there to be left out: no mask below selects them,
    // not even the one with all bits set.
    struct Object {
        const char16_t* name;
        uint32_t kind, flags;
    } objects[] = {
        {u"file", ObjectKind::Regular, 0},
        {u"sparse", ObjectKind::Regular, ObjectFlag::Sparse},
        {u"char", ObjectKind::CharDevice, 0},
        {u"block", ObjectKind::BlockDevice, 0},
        {u"fifo", ObjectKind::Other, 0},
        {u"link", ObjectKind::SymLink, 0},
        {u"folder", ObjectKind::Folder, 0},
        {u"locked", ObjectKind::Folder, ObjectFlag::Unreadable},
    };
    for (const Object& o : objects)
        plan.AddEntry(u"d/", o.name, u"", o.name, Record(o.kind, o.flags, 1), 0);
    // Kinds are single bits, so several can be joined with OR before the shift into the upper
    // half.
    auto k = [](uint32_t kind) { return kind << 16; };
    struct Case {
        const char* what;
        uint32_t mask;
        std::vector<std::u16string> selected;
    } cases[] = {
        {"files alone select nothing", k(ObjectKind::Regular), {}},
        {"a flag alone selects nothing", ObjectFlag::Sparse | ObjectFlag::Unreadable, {}},
        {"sparse files", k(ObjectKind::Regular) | ObjectFlag::Sparse, {u"sparse"}},
        {"special kinds and links by kind",
         k(ObjectKind::CharDevice | ObjectKind::BlockDevice | ObjectKind::Other |
           ObjectKind::SymLink),
         {u"char", u"block", u"fifo", u"link"}},
        {"unreadable folders", k(ObjectKind::Folder) | ObjectFlag::Unreadable, {u"locked"}},
        {"everything flagged",
         0xFFFFFFFF,
         {u"sparse", u"char", u"block", u"fifo", u"link", u"locked"}},
        {"none", 0, {}},
    };
    ObjectsList* list = plan.GetObjectsList();
    // Callers may keep the pointer, since asking again gives the same list.
    EXPECT_EQ(list, plan.GetObjectsList()) << "made once";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The one list goes through all the masks, so each call has to replace the former
        // selection; the last mask, 0, must leave it empty.
        list->SetFilter(c.mask);
        std::vector<std::u16string> names;
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            names.push_back(list->GetEntryName(i));
            EXPECT_EQ(list->GetFolder(i), u"d/");
            EXPECT_EQ(list->GetPath(i), u"d/" + names.back());
        }
        // Both sides are sorted because the plan returns entries by group, and only the choice of
        // entries is under test here.
        std::sort(names.begin(), names.end());
        std::vector<std::u16string> expected = c.selected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
    EXPECT_EQ(list->GetEntryName(99), u"") << "past the selection";
}

// The target folder is interned before the source folder; one path keeps
// one index.
TEST(FileMovePlan, FolderTableInternsTargetFirst) {
    FileMovePlan plan;
    // "dst/" gets index 0 and "src/" index 1. The next entry swaps the two paths and must find
    // both again, leaving the table at two folders.
    plan.AddEntry(u"src/", u"a", u"dst/", u"a", Record(ObjectKind::Regular, 0, 1), 0);
    plan.AddEntry(u"dst/", u"b", u"src/", u"b", Record(ObjectKind::Regular, 0, 1), 0);
    EXPECT_EQ(plan.FolderCount(), 2u);
    EXPECT_EQ(plan.FolderPath(0), u"dst/");
    EXPECT_EQ(plan.FolderPath(1), u"src/");
    EXPECT_EQ(plan.EntryAt(1)->source_folder, 0u);
    EXPECT_EQ(plan.FolderPath(7), u"") << "past the table";
}

// A folder's link count (its subfolders on POSIX file systems) does not
// make it a hard-linked object: its bytes are moved and freed like any
// unlinked object's, and the hard-link map knows only files.
TEST(FileMovePlan, FolderLinkCountsAreNoHardLinks) {
    FileMovePlan plan;
    // This folder has four links and an index, the next one two links and no index. As regular
    // files they would count as hard-linked and as unindexed.
    plan.AddEntry(u"", u"dir", u"", u"dir", Record(ObjectKind::Folder, 0, 1024, 4, 12), 0);
    plan.AddEntry(u"", u"old", u"", u"old", Record(ObjectKind::Folder, 0, 512, 2, 0), 0);
    // A real hard-linked file for contrast: one of its two names is planned, so its 100 bytes
    // count as linked and as left outside.
    plan.AddEntry(u"", u"f", u"", u"f", Record(ObjectKind::Regular, 0, 100, 2, 13), 0);
    EXPECT_EQ(plan.HardLinkNames(12), std::make_pair(uint64_t(0), uint64_t(0)));
    EXPECT_EQ(plan.HardLinkNames(13), std::make_pair(uint64_t(1), uint64_t(2)));
    // Both folders, 1024 + 512, and nothing of the file.
    EXPECT_EQ(plan.UnlinkedTotals().stored, 1536u);
    EXPECT_EQ(plan.UnindexedTotals().stored, 0u);
    EXPECT_EQ(plan.LinkedTotals().stored, 100u);
    EXPECT_EQ(plan.OutsideTotals().stored, 100u);
    EXPECT_EQ(plan.EntryAt(2)->name, u"old") << "folders stay last";
}

// FolderKey against md5sum of the path that iconv encodes as UTF-16LE:
// the XOR of the digest's four little-endian words.
TEST(FileMovePlanIntegration, FolderKeyIsTheMd5OfTheUtf16Path) {
    if (!TestSupport::RequireTools({"iconv", "md5sum"})) return;
    // The third path is split because a hex escape takes in every hex digit that follows, and the
    // "be" after it would become part of the character. The last path starts with a four-byte
    // character, which takes two UTF-16 units, a surrogate pair.
    const char* paths[] = {"", "docs/",
                           "Dokumente/\xc3\x9c"
                           "bersicht/",
                           "\xf0\x9f\x93\x81/x/"};
    for (const char* utf8 : paths) {
        SCOPED_TRACE(utf8);
        // Naming the byte order makes iconv leave out the byte order mark, which would otherwise
        // go into the digest.
        auto encoded = TestSupport::RunTool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"}, utf8);
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        const std::string bytes = encoded.out;
        std::u16string path;
        // Joins two bytes, low one first, into a unit. The casts to uint8_t keep bytes above 0x7F
        // from being sign-extended.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            path.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
        auto sum = TestSupport::RunTool({"md5sum"}, bytes);
        ASSERT_EQ(sum.status, 0) << sum.err;
        ASSERT_GE(sum.out.size(), 32u);
        uint8_t digest[16];
        // md5sum prints the digest first, as 32 hex digits, so each pair of characters gives one
        // byte.
        for (int i = 0; i < 16; ++i)
            digest[i] = uint8_t(std::stoul(sum.out.substr(size_t(i) * 2, 2), nullptr, 16));
        const uint32_t expected =
            Processor::Bytes::GetLe32(digest) ^ Processor::Bytes::GetLe32(digest + 4) ^
            Processor::Bytes::GetLe32(digest + 8) ^ Processor::Bytes::GetLe32(digest + 12);
        EXPECT_EQ(FolderKey(path), expected);
    }
}

// A plan built by the mover list over an ext2 volume made by mkfs.ext2 and
// served by the built-in driver: its folders have link counts above one
// (debugfs shows them), yet both kinds of list count every object's bytes
// as moved and none as left on the source.
TEST(FileMovePlanIntegration, Ext2FoldersAreMovedAndFreedWhole) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs"})) return;
    TestSupport::TempDir dir;
    const std::string tree = dir.File("tree");
    // mkdir makes one level at a time, so parents come before their children, beginning with the
    // root of the tree itself.
    for (const char* d : {"", "/top", "/top/a", "/top/b", "/top/b/c"})
        ::mkdir((tree + d).c_str(), 0755);
    MoveKit::WriteFile(tree + "/top/one", MoveKit::Pattern(5000, 1));
    MoveKit::WriteFile(tree + "/top/b/two", MoveKit::Pattern(3000, 2));
    const std::string img = dir.File("ext2.img");
    auto made =
        TestSupport::RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", tree, img, "8M"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::istringstream stat(TestSupport::RunOutput({"debugfs", "-R", "stat /top", img}));
    uint64_t debugfs_links = 0;
    for (std::string word; stat >> word;)
        if (word == "Links:") stat >> debugfs_links;
    // An ext2 folder has two links of its own plus one for each direct subfolder; "top" holds "a"
    // and "b", which makes 4. Without a count above one the test would show nothing.
    ASSERT_EQ(debugfs_links, 4u) << "the fixture's folder has two subfolders";

    constexpr uint32_t kKey = 953;
    MoveKit::ImageVolume image(img, kKey);
    const std::string target = dir.File("target");
    ::mkdir(target.c_str(), 0755);
    // Opens the image through the built-in driver whenever the source key is asked for, and
    // answers null if the volume cannot be opened.
    MoveKit::MapVolumeOpener(kKey, []() -> rio_dir* {
        std::unique_ptr<i_dir> root(GetVolumeLocalDir(MoveKit::Ext2Opener(), kKey, false));
        return root && root->Succeeded() ? root->OpenWritable() : nullptr;
    });
    MoveKit::MapVolume(2, target);
    // Clears the volume mappings even when an ASSERT leaves the test early. Declared before the
    // mounters, it is destroyed after them.
    struct Restore {
        ~Restore() { MoveKit::ClearVolumes(); }
    } restore;
    Mounter a(kKey), b(2);
    ASSERT_TRUE(a.IsDirectAccess());

    // Both modes must give the same totals, as the tree holds no hard-linked files and folder
    // links must not count.
    for (bool hard_links : {true, false}) {
        SCOPED_TRACE(hard_links ? "hard links kept" : "hard links copied");
        MoverListImpl list(&a, &b);
        list.Flags().hard_links = hard_links;
        list.AddPath(u"top");
        ASSERT_TRUE(list.Prepare());
        FileMovePlan& plan = list.List()->Plan();
        // Sums the records one by one, so the list's own totals are checked against figures
        // obtained independently of them.
        uint64_t stored = 0, accounted = 0, folders = 0, folder_bytes = 0;
        for (uint32_t i = 0; i < plan.EntryCount(); ++i) {
            const PlanEntry* e = plan.EntryAt(i);
            stored += e->record.stored_bytes;
            accounted += e->record.accounted_bytes;
            if (e->record.kind != ObjectKind::Folder) continue;
            ++folders;
            folder_bytes += e->record.stored_bytes;
            if (e->name == u"top") {
                EXPECT_EQ(e->record.link_count, debugfs_links);
            }
        }
        // These are "top", "a", "b" and "c"; the root of the volume is not part of the path added.
        EXPECT_EQ(folders, 4u);
        EXPECT_GE(folder_bytes, 4u * 1024) << "a block per folder";
        EXPECT_EQ(list.List()->GetMovedBytes(), stored);
        EXPECT_EQ(list.List()->GetNeededBytes(), accounted);
        // Every name of every object is in the plan, so nothing may be reported as staying on the
        // source.
        EXPECT_EQ(list.List()->GetUnfreedBytes(), 0u);
        EXPECT_EQ(list.List()->GetUnfreedNeeded(), 0u);
        // Unmounts both sides so that the second round opens its volumes anew.
        a.Unmount();
        b.Unmount();
    }
}

}  // namespace
