// The scheme manager: layers of a full refresh, when passes stop, what the
// factory keeps, the other refresh kinds and the requests.
#include <gtest/gtest.h>

#include <functional>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/tests/pm_fixture.h"

namespace Fdisk {
namespace {

using namespace TestSupport;

// Splits every raw portion of the layer below into two halves of its own,
// passing everything else on.
PortionMap SplitRaw(uint32_t driver_id, const PortionMap&, const PortionMap& head) {
    PortionMap out;
    for (const auto& [id, portion] : head) {
        GetRawLocationVisitor raw;
        portion.GetLocation().Accept(raw);
        // What is not raw keeps its id. On a second pass the halves therefore go through
        // unchanged, and the refresh can come to rest.
        if (!raw.found) {
            out.emplace(id, portion);
            continue;
        }
        SimpleDisk* disk = portion.GetLocation().GetDisk();
        // A raw portion of 1000 sectors gives halves starting at 0 and 500, each 500 long. With an
        // odd size the last sector belongs to neither.
        const uint64_t half = raw.size / 2;
        for (uint64_t start : {uint64_t(0), half}) {
            // The half at 0 counts as used and the other one as empty, through start != 0. The
            // request tests depend on having one of each.
            PSPortion child(
                driver_id,
                std::make_unique<MbrLocation>(raw.disk_id, start, half, half, start, 0x83, disk),
                start != 0, 0);
            InsertPortion(out, child);
        }
    }
    return out;
}

NamedVars::VarContainer RequestOn(uint32_t portion_id) {
    NamedVars::VarContainer r;
    r.Set(Keys::PortionID, portion_id);
    return r;
}

// The manager's error says which request failed, and its cause carries the error from further
// down. Tests check the two codes separately.
uint32_t CauseOf(const Common::Error& e) {
    return e.GetCause().Code();
}

TEST(PSManagerTest, AComputerWithoutDisksMakesOnePassOfEmptyLayers) {
    MasterScope m;
    PSManager& manager = m.manager();
    manager.Refresh(PSManager::kFullRefresh);
    EXPECT_TRUE(manager.GetRawLayer().empty());
    // The raw layer plus one layer per scheme for a single pass. A second pass would add another
    // kSchemeCount.
    EXPECT_EQ(manager.GetLayers().size(), 1u + kSchemeCount);
    EXPECT_TRUE(manager.GetHeadLayer().empty());
    // The stand-in drivers keep no records and are culled with their ids.
    EXPECT_TRUE(m.computer().GetDriverFactory().GetDrivers().empty());
    EXPECT_TRUE(manager.GetDriverOrder().empty());
}

// In the first pass the raw portion is replaced by two halves, which calls for another pass. There
// SplitRaw finds nothing raw and hands the halves on, so the refresh ends. The driver of that
// second pass made no portion and is culled.
TEST(PSManagerTest, ADriverThatReplacesPortionsTakesASecondPass) {
    MasterScope m;
    m.AddDisk(7, 1000);
    ScriptedScheme mbr("MBR", {.process = SplitRaw});
    PSManager& manager = m.manager();
    manager.Refresh(PSManager::kFullRefresh);
    EXPECT_EQ(mbr.counts.made, 2) << "one driver per pass";
    EXPECT_EQ(manager.GetLayers().size(), 1u + 2 * kSchemeCount);
    ASSERT_EQ(manager.GetRawLayer().size(), 1u);
    const PortionMap& head = manager.GetHeadLayer();
    ASSERT_EQ(head.size(), 2u);
    std::vector<uint32_t> order = manager.GetDriverOrder();
    ASSERT_EQ(order.size(), 1u) << "only the driver that made the portions stays";
    // Both halves carry the id of the first pass's driver, the one that had to survive.
    for (const auto& [id, p] : head) EXPECT_EQ(p.GetDriverId(), order[0]);
    EXPECT_EQ(mbr.counts.alive, 1);
    EXPECT_NO_THROW(manager.FindPortion(head.begin()->first));
    // The raw portion is no longer in the head layer, yet it can still be found by id in the layer
    // below.
    EXPECT_NO_THROW(manager.FindPortion(manager.GetRawLayer().begin()->first));
}

// Here the layer below is kept whole and a portion is added to it. An addition must not count as a
// replacement: add_one adds on each run, so another pass would bring another portion.
TEST(PSManagerTest, APassThatOnlyAddsLaterPortionsEndsTheRefresh) {
    MasterScope m;
    m.AddDisk(1, 100);
    auto add_one = [](uint32_t driver_id, const PortionMap& raw, const PortionMap& head) {
        PortionMap out = head;
        // This needs at least one raw portion, so the test adds a disk before refreshing.
        SimpleDisk* disk = raw.begin()->second.GetLocation().GetDisk();
        InsertPortion(out,
                      PSPortion(driver_id, std::make_unique<MbrLocation>(1, 0, 10, 10, 0, 7, disk),
                                false, 0));
        return out;
    };
    ScriptedScheme gpt("GPT", {.process = add_one});
    m.manager().Refresh(PSManager::kFullRefresh);
    EXPECT_EQ(gpt.counts.made, 1);
    EXPECT_EQ(m.manager().GetHeadLayer().size(), 2u);
}

// A driver that keeps one portion of its own over the first raw disk and
// makes one placeholder disk.
ScriptedDriver::Script WithPlaceholder(bool keeps_records) {
    // Static, so that the number goes on rising over drivers and tests: the first placeholder is
    // 5001, the next 5002, and no id comes back. It also keeps them above the own disk's id 1.
    static uint32_t next_disk = 5000;
    return {
        .process =
            [](uint32_t id, const PortionMap& raw, const PortionMap& head) {
                PortionMap out = head;
                SimpleDisk* disk = raw.begin()->second.GetLocation().GetDisk();
                InsertPortion(
                    out, PSPortion(id, std::make_unique<MbrLocation>(1, 0, 8, 8, 0, 0x42, disk),
                                   false, 0));
                return out;
            },
        .keeps_records = keeps_records,
        .made =
            [](ScriptedDriver& d) { d.AddOwnDisk(std::make_unique<TestDisk>(++next_disk, 8)); }};
}

TEST(PSManagerTest, ASecondFullRefreshLeavesNothingOfTheFirst) {
    MasterScope m;
    m.AddDisk(1, 100);
    ScriptedScheme ldm("LDM", WithPlaceholder(true));
    m.manager().Refresh(PSManager::kFullRefresh);
    ASSERT_EQ(m.computer().GetDisks().size(), 2u) << "own disk and the driver's placeholder";
    // Disks are ordered by id, and placeholders are numbered above 5000 while the own disk is 1,
    // so the last entry is the placeholder.
    const uint32_t first_placeholder = std::prev(m.computer().GetDisks().end())->first;
    // The deletion counter is static and runs on through the tests, so only the difference means
    // anything.
    const int deleted_before = TestDisk::deleted;
    m.manager().Refresh(PSManager::kFullRefresh);
    EXPECT_EQ(TestDisk::deleted - deleted_before, 1)
        << "the first refresh's placeholder is deleted";
    EXPECT_EQ(m.manager().GetRawLayer().size(), 1u) << "the raw driver saw only the own disk";
    EXPECT_EQ(ldm.counts.alive, 1);
    // The placeholder is listed among the disks but not in the disk order, which names the own
    // disk alone.
    EXPECT_EQ(m.computer().GetDiskOrder(), std::vector<uint32_t>{1});
    EXPECT_EQ(m.computer().GetDisks().size(), 2u);
    EXPECT_EQ(m.computer().GetDisks().count(first_placeholder), 0u);
}

// The script differs from the test above only in keeps_records. Without records the driver is
// culled at the end of the refresh, although a portion of its making is in its layer, and its
// placeholder must go with it.
TEST(PSManagerTest, ACulledDriverTakesItsDisksOutOfTheComputer) {
    MasterScope m;
    m.AddDisk(1, 100);
    ScriptedScheme ldm("LDM", WithPlaceholder(false));
    const int deleted_before = TestDisk::deleted;
    m.manager().Refresh(PSManager::kFullRefresh);
    EXPECT_EQ(ldm.counts.alive, 0);
    EXPECT_EQ(TestDisk::deleted - deleted_before, 1);
    // No entry may point at the deleted placeholder.
    EXPECT_EQ(m.computer().GetDisks().size(), 1u);
}

TEST(PSManagerTest, ARefreshThatNeverComesToRestStops) {
    MasterScope m;
    m.AddDisk(1, 100);
    // Every driver replaces whatever it is given by a new portion, as a table
    // that holds itself would.
    auto renew = [](uint32_t driver, const PortionMap&, const PortionMap& head) {
        // Nothing from below is carried over. Each portion is answered by one new portion with a
        // new id, so each pass looks like a change while the head layer stays at one portion.
        PortionMap out;
        for (const auto& [id, p] : head)
            InsertPortion(out, PSPortion(driver,
                                         std::make_unique<MbrLocation>(1, 0, 8, 8, 0, 0x05,
                                                                       p.GetLocation().GetDisk()),
                                         false, 0));
        return out;
    };
    ScriptedScheme mbr("MBR", {.process = renew});
    m.manager().Refresh(PSManager::kFullRefresh);
    // More than one pass shows that replacing does ask for another. The upper bound shows that the
    // manager stops by itself, and the test does not pin the exact number of passes.
    EXPECT_GT(mbr.counts.made, 1);
    EXPECT_LE(mbr.counts.made, 64);
    EXPECT_EQ(m.manager().GetHeadLayer().size(), 1u);
}

TEST(PSManagerTest, RefreshKindsOtherThanFullAndReprocess) {
    MasterScope m;
    m.AddDisk(1, 100);
    m.manager().Refresh(PSManager::kFullRefresh);
    const uint32_t raw_portion = m.manager().GetRawLayer().begin()->first;
    m.manager().Refresh(PSManager::kNoRefresh);
    // The same portion id before and after shows that the raw layer was left alone.
    EXPECT_EQ(m.manager().GetRawLayer().begin()->first, raw_portion);
    try {
        m.manager().Refresh(7);
        // FAIL() returns from the test and does not throw, so the handler below cannot swallow it.
        FAIL();
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), Err::BadRefreshKind);
    }
    // A second manager over the same computer has not refreshed yet. It has no layers of its own,
    // and asking for one throws instead of giving an empty map.
    PSManager fresh(m.stage_id, m.computer_id);
    EXPECT_THROW(fresh.GetHeadLayer(), Fdisk::Error);
    EXPECT_THROW(fresh.GetLayer(1), Fdisk::Error);
    EXPECT_THROW(m.manager().FindPortion(raw_portion + 100000), Fdisk::Error);
}

TEST(PSManagerTest, ReprocessRebuildsTheLayersWithTheDriversOfTheLastRefresh) {
    MasterScope m;
    TestDisk& disk = m.AddDisk(1, 1000);
    // The script holds this flag by reference, so the test can change the driver's answer between
    // two reprocess runs. It is declared before the scheme and so outlives it.
    bool scheme_removed = false;
    ScriptedScheme mbr(
        "MBR", {.process = SplitRaw, .reprocess = [&](ScriptedDriver& d, const PortionMap& raw) {
                    // With the flag set the driver takes the raw portions as its whole layer, as
                    // if its table had gone. Otherwise it leaves its halves alone. A default-made
                    // error means success.
                    if (scheme_removed) d.portions = raw;
                    return Common::Error();
                }});
    PSManager& manager = m.manager();
    manager.Refresh(PSManager::kFullRefresh);
    const uint32_t made = mbr.counts.made;
    // A copy, because the reprocess below rebuilds the layer that a reference would point into.
    const PortionMap head_before = manager.GetHeadLayer();

    // Nothing removed: the driver keeps its portions and its layer.
    manager.Refresh(PSManager::kReprocess);
    EXPECT_EQ(mbr.counts.made, int(made)) << "no driver is made";
    EXPECT_EQ(mbr.counts.reprocess, 1);
    EXPECT_TRUE(LayerUnchanged(head_before, manager.GetHeadLayer()));
    EXPECT_EQ(manager.GetDriverOrder().size(), 1u);

    // The scheme went from the disk: the head layer is the raw layer again.
    scheme_removed = true;
    manager.Refresh(PSManager::kReprocess);
    ASSERT_EQ(manager.GetHeadLayer().size(), 1u);
    EXPECT_EQ(manager.GetHeadLayer().begin()->first, manager.GetRawLayer().begin()->first);
    // GetDisk() gives a pointer, so [0] is the disk itself and its address is compared with the
    // test disk's memory. The head portion found through the computer must lead to the very same
    // disk object.
    EXPECT_EQ(&FindHeadPortion(m.computer(), manager.GetRawLayer().begin()->first)
                   .GetLocation()
                   .GetDisk()[0],
              disk.memory.get());
}

// With no scripted scheme the full refresh ends with no driver kept, so there is nothing to
// reprocess with. The error has to come before any layer is dropped, which the layer count taken
// beforehand shows.
TEST(PSManagerTest, ReprocessWithoutDriversFailsAndKeepsTheLayers) {
    MasterScope m;
    m.AddDisk(1, 100);
    m.manager().Refresh(PSManager::kFullRefresh);
    ASSERT_TRUE(m.manager().GetDriverOrder().empty());
    const size_t layers = m.manager().GetLayers().size();
    try {
        m.manager().Refresh(PSManager::kReprocess);
        FAIL();
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), Err::NoSuchDriver);
    }
    EXPECT_EQ(m.manager().GetLayers().size(), layers);
}

// A test calls Refresh with its script first; until then used and empty are 0, which stands for no
// portion. The scheme is declared after the scope and is therefore destroyed before it.
struct Requests : ::testing::Test {
    // One disk split by a scripted MBR driver: a used and an empty portion.
    void Refresh(ScriptedDriver::Script script) {
        // The process step is set here whatever the script holds, so scripts only say how requests
        // are answered.
        script.process = SplitRaw;
        scheme = std::make_unique<ScriptedScheme>("MBR", script);
        m.AddDisk(1, 1000);
        m.manager().Refresh(PSManager::kFullRefresh);
        // The conditional yields a variable, not a value, so the id is stored in empty or in used.
        for (const auto& [id, p] : m.manager().GetHeadLayer()) (p.IsEmpty() ? empty : used) = id;
    }
    MasterScope m;
    std::unique_ptr<ScriptedScheme> scheme;
    uint32_t used = 0, empty = 0;
};

// The fixture's own Refresh is not called, so no scheme splits the disk and the head portion is
// the raw one.
TEST_F(Requests, ACreateOnARawPortionIsRefusedAndTouchesNoDisk) {
    TestDisk& disk = m.AddDisk(1, 100);
    m.manager().Refresh(PSManager::kFullRefresh);
    // Throws away what the refresh logged, so that the check at the end sees the create request
    // alone.
    disk.memory->TakeLog();
    PSDriver::CreateResult r =
        m.manager().CreatePortion(RequestOn(m.manager().GetHeadLayer().begin()->first));
    EXPECT_EQ(r.error.Code(), Err::CreateFailed);
    EXPECT_EQ(CauseOf(r.error), Err::NotSupported);
    EXPECT_EQ(r.portion_id, 0u);
    EXPECT_TRUE(disk.memory->TakeLog().empty());
}

// A request that picks no fitting portion is the caller's mistake and is thrown, while a failure
// in carrying one out comes back as a returned error.
TEST_F(Requests, RequestsThatNameNoHeadPortionAreThrown) {
    Refresh({});
    try {
        m.manager().CreatePortion(NamedVars::VarContainer());
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Err::ParameterMissing);
    }
    // This id exists, but the halves have replaced it in the head layer, so a change must not
    // accept it.
    const uint32_t raw = m.manager().GetRawLayer().begin()->first;
    try {
        m.manager().ChangePortion(RequestOn(raw));
        FAIL();
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), Err::NoSuchPortion);
    }
    try {
        // The empty half is in the head layer, yet a delete treats it as no such portion.
        m.manager().DeletePortion(RequestOn(empty));
        FAIL();
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), Err::NoSuchPortion);
    }
    // The refusal came before the driver was asked.
    EXPECT_EQ(scheme->counts.remove, 0);
}

TEST_F(Requests, ASuccessfulCreateIsCommittedAtOnce) {
    // 4242 is chosen by the script alone, so finding it in the result shows that the driver's id
    // is handed through.
    Refresh({.create = [] { return PSDriver::CreateResult{Common::Error(), 4242}; }});
    PSDriver::CreateResult r = m.manager().CreatePortion(RequestOn(empty));
    EXPECT_FALSE(r.error.Failed());
    EXPECT_EQ(r.portion_id, 4242u);
    EXPECT_EQ(scheme->counts.commit, 1);
}

TEST_F(Requests, AFailedCreateIsNotCommitted) {
    Refresh({.create = [] {
        // The driver gives an id, 9, along with its error. The manager must not pass it on: a
        // failed create answers with 0.
        return PSDriver::CreateResult{Common::Error(COMMON_HERE, 0x100777), 9};
    }});
    PSDriver::CreateResult r = m.manager().CreatePortion(RequestOn(empty));
    EXPECT_EQ(r.error.Code(), Err::CreateFailed);
    EXPECT_EQ(CauseOf(r.error), 0x100777u);
    EXPECT_EQ(r.portion_id, 0u);
    EXPECT_EQ(scheme->counts.commit, 0);
}

// The removal itself succeeds, as its count of 1 shows, and the commit after it fails. The caller
// still gets DeleteFailed, with the commit's code as cause, so success means that both steps
// worked.
TEST_F(Requests, AFailedCommitAfterADeleteIsTheCause) {
    Refresh({.commit = [] { return Common::Error(COMMON_HERE, 0x100888); }});
    Common::Error e = m.manager().DeletePortion(RequestOn(used));
    EXPECT_EQ(e.Code(), Err::DeleteFailed);
    EXPECT_EQ(CauseOf(e), 0x100888u);
    EXPECT_EQ(scheme->counts.remove, 1);
}

TEST_F(Requests, AChangeReturnsOwnErrorsAndLetsOthersThrough) {
    bool foreign = false;
    // The return type is spelled out because a lambda that only throws would be taken to return
    // void and would not fit the script.
    Refresh({.change = [&]() -> Common::Error {
        if (foreign) throw Common::Error(COMMON_HERE, 0x40002);
        throw Fdisk::Error(COMMON_HERE, 0x100999);
    }});
    Common::Error e = m.manager().ChangePortion(RequestOn(used));
    EXPECT_EQ(e.Code(), Err::ChangeFailed);
    EXPECT_EQ(CauseOf(e), 0x100999u);
    foreign = true;
    // A Common::Error that is not an Fdisk::Error is not turned into a result; it leaves
    // ChangePortion as an exception.
    EXPECT_THROW(m.manager().ChangePortion(RequestOn(used)), Common::Error);
}

// Only names in kSchemeOrder can be made or registered. A known scheme with no driver registered
// still gives a usable object: it has a store location without portions and answers a create with
// an error instead of throwing.
TEST(SchemeRegistryTest, UnknownSchemesAreRefusedAndUnregisteredOnesPassThrough) {
    EXPECT_THROW(MakeSchemeDriver("ZFS"), Fdisk::Error);
    EXPECT_THROW(RegisterSchemeDriver("ZFS", nullptr), Fdisk::Error);
    for (const char* scheme : kSchemeOrder) {
        std::unique_ptr<PSDriver> d = MakeSchemeDriver(scheme);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->GetStoreLocation(), nullptr);
        EXPECT_TRUE(d->GetStoreLocation()->GetStorePortions().empty());
        EXPECT_EQ(d->CreatePortion(NamedVars::VarContainer()).error.Code(), Err::NotSupported)
            << scheme;
    }
}

// The used half keeps its id, the free half is made anew, as a driver that
// rebuilds its portions from its tables does; what lies below passes
// through, whole disks apart.
Common::Error RenewFreeHalf(ScriptedDriver& d, const PortionMap& below) {
    PortionMap out;
    for (const auto& [id, p] : d.portions) {
        // The driver's layer also holds portions that only pass through. They are dropped here and
        // taken afresh from below, so that stale ones do not remain.
        if (p.GetDriverId() != d.GetId()) continue;
        if (!p.IsEmpty()) {
            out.emplace(id, p);
            continue;
        }
        // The numbers fit disk 1 with 1000 sectors only: the second half, 500 sectors from 500.
        // Making the portion anew gives it a new id, and the tests use that to see whether a
        // rebuild took place.
        InsertPortion(out, PSPortion(d.GetId(),
                                     std::make_unique<MbrLocation>(1, 500, 500, 500, 500, 0x83,
                                                                   p.GetLocation().GetDisk()),
                                     true, 0));
    }
    for (const auto& [id, p] : below) {
        GetRawLocationVisitor raw;
        p.GetLocation().Accept(raw);
        // A whole disk is left out because the two halves already stand for it.
        if (!raw.found) out.emplace(id, p);
    }
    // Stored only now, since the first loop was still reading the old portions.
    d.portions = std::move(out);
    return Common::Error();
}

// The id of the free half serves as the sign: RenewFreeHalf changes it on each reprocess. A failed
// request must leave the old id in the head layer, a successful one must remove it.
TEST_F(Requests, TheLayersFollowARequestThatSucceededOnly) {
    bool fail = false;
    Refresh(
        {.remove = [&] { return fail ? Common::Error(COMMON_HERE, 0x100777) : Common::Error(); },
         .change = [&] { return fail ? Common::Error(COMMON_HERE, 0x100777) : Common::Error(); },
         .reprocess = RenewFreeHalf});
    struct Case {
        const char* what;
        bool fails;
        std::function<Common::Error()> request;
    } cases[] = {
        {"a failed change", true, [&] { return m.manager().ChangePortion(RequestOn(used)); }},
        {"a failed delete", true, [&] { return m.manager().DeletePortion(RequestOn(used)); }},
        {"a change", false, [&] { return m.manager().ChangePortion(RequestOn(used)); }},
        {"a delete", false, [&] { return m.manager().DeletePortion(RequestOn(used)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fail = c.fails;
        const int before = scheme->counts.reprocess;
        const uint32_t free_before = empty;
        EXPECT_EQ(c.request().Failed(), c.fails);
        // Counts add up over the four cases, so each is compared with its own start: one reprocess
        // after a success and none after a failure.
        EXPECT_EQ(scheme->counts.reprocess, before + (c.fails ? 0 : 1));
        const PortionMap& head = m.manager().GetHeadLayer();
        // This holds after the delete too, since the scripted removal only reports success and
        // RenewFreeHalf keeps the used half.
        EXPECT_TRUE(head.count(used));
        EXPECT_EQ(head.count(free_before), c.fails ? 1u : 0u) << "the layers are not the driver's";
        // The next case needs the id that the free half has now.
        for (const auto& [id, p] : head)
            if (p.IsEmpty()) empty = id;
    }
}

// Each driver rebuilds over the layer of the driver before it, as in a full
// refresh; one that cannot rebuild keeps its own portions over the new
// layer below and shows no portion of the old one.
TEST(PSManagerTest, ReprocessGivesEachDriverTheLayerBelowIt) {
    MasterScope m;
    m.AddDisk(1, 1000);
    ScriptedScheme mbr("MBR", {.process = SplitRaw, .reprocess = RenewFreeHalf});
    PortionMap given;
    // Takes the used half of the disk in place of the MBR portion.
    auto take_used = [](uint32_t driver, const PortionMap&, const PortionMap& head) {
        PortionMap out;
        for (const auto& [id, p] : head) {
            struct Type final : LocationVisitor {
                using LocationVisitor::Visit;
                void Visit(MbrLocation& l) override { type = l.GetType(); }
                uint32_t type = 0;
            } type;
            p.GetLocation().Accept(type);
            // Only a used portion of type 0x83 is taken. The replacement has type 0x42, so the
            // second pass leaves it alone and the refresh ends. Types of other locations stay 0
            // and pass through.
            if (p.IsEmpty() || type.type != 0x83) {
                out.emplace(id, p);
                continue;
            }
            InsertPortion(out, PSPortion(driver,
                                         std::make_unique<MbrLocation>(1, 0, 500, 500, 0, 0x42,
                                                                       p.GetLocation().GetDisk()),
                                         false, 0));
        }
        return out;
    };
    ScriptedScheme gpt(
        "GPT", {.process = take_used, .reprocess = [&](ScriptedDriver& d, const PortionMap& below) {
                    given = below;
                    // The qualified call runs the base class's own version, which stands here for
                    // a driver that cannot rebuild.
                    return d.PSDriver::Reprocess(below);
                }});
    PSManager& manager = m.manager();
    manager.Refresh(PSManager::kFullRefresh);
    // The first pass's drivers; the second pass changes nothing.
    ASSERT_GE(manager.GetDriverOrder().size(), 2u);
    // The MBR driver comes first in the order and the GPT driver second. The lookups below rely on
    // these positions.
    const uint32_t mbr_id = manager.GetDriverOrder()[0], gpt_id = manager.GetDriverOrder()[1];
    uint32_t mbr_used = 0, mbr_free = 0, taken = 0;
    for (const auto& [id, p] : manager.GetLayer(mbr_id)) (p.IsEmpty() ? mbr_free : mbr_used) = id;
    for (const auto& [id, p] : manager.GetHeadLayer())
        if (p.GetDriverId() == gpt_id) taken = id;
    ASSERT_NE(taken, 0u);

    manager.Refresh(PSManager::kReprocess);
    PortionMap below = manager.GetLayer(mbr_id);
    EXPECT_FALSE(below.count(mbr_free));
    // The sizes are compared as well, so that a portion present in only one of the two maps shows
    // up.
    EXPECT_TRUE(LayerUnchanged(below, given) && given.size() == below.size())
        << "the second driver was not given the first one's layer";
    const PortionMap& head = manager.GetHeadLayer();
    EXPECT_TRUE(head.count(taken)) << "the driver's own portion is gone";
    EXPECT_FALSE(head.count(mbr_used)) << "what the driver took is shown again";
    EXPECT_FALSE(head.count(mbr_free)) << "the old layer below is shown";
    // The GPT driver's own portion and the free half renewed by the MBR driver.
    EXPECT_EQ(head.size(), 2u);
}

}  // namespace
}  // namespace Fdisk
