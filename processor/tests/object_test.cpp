/*
 * Exercises the reference-counted object model: asking an object for an interface by identifier or
 * by type, holding the answer in counted references, and the meta-classes that tie an identifier
 * to an interface type. The small interfaces below form the chains that queries walk, and the Impl
 * types put them on real objects. A shared counter of live MethodImpl objects lets the tests see
 * when a last release deletes one. Other tests start threads to check that counting and the
 * creation of a meta-class hold up when several callers run at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "processor/interface_ids.h"
#include "processor/object.h"

using namespace Processor;

namespace {

// A small family of interfaces shaped like the system's own chains:
// MethodLike asks its own id, then InfoLike (which asks MemberLike), then
// ParamLike; CommitLike (bases PCommit and CallbackLike) asks only PCommit.
struct MemberLike : virtual Interface {
    PROCESSOR_INTERFACE(MemberLike, IID::Member)
    virtual int Tag() = 0;
};
struct InfoLike : virtual MemberLike {
    PROCESSOR_INTERFACE(InfoLike, IID::MethodInfo, MemberLike)
};
struct ParamLike : virtual Interface {
    PROCESSOR_INTERFACE(ParamLike, IID::ParametrizedMember)
};
// Both bases lead to Interface, so the inheritance has to stay virtual: plain bases would give the
// object two Interface parts and make the static_cast<Interface*> in the tests ambiguous.
struct MethodLike : virtual InfoLike, virtual ParamLike {
    PROCESSOR_INTERFACE(MethodLike, IID::Method, InfoLike, ParamLike)
};
struct PCommit : virtual Interface {
    PROCESSOR_INTERFACE(PCommit, IID::Commit)
};
struct CallbackLike : virtual Interface {
    PROCESSOR_INTERFACE(CallbackLike, IID::DaCallback)
};
// CallbackLike is a C++ base but is left out of the macro's list, so a CommitImpl converts to it
// in C++ yet answers a query for IID::DaCallback with an empty reference.
struct CommitLike : virtual PCommit, virtual CallbackLike {
    PROCESSOR_INTERFACE(CommitLike, IID::DaCommit, PCommit)
};

// Counts MethodImpl objects alone and is shared by the tests, so they compare it with the value
// read at their start rather than with zero.
std::atomic<int> g_live{0};

struct MethodImpl : MethodLike {
    PROCESSOR_IMPLEMENTS(MethodLike)
    MethodImpl() { ++g_live; }
    ~MethodImpl() override { --g_live; }
    int Tag() override { return 7; }
};

struct CommitImpl : CommitLike {
    PROCESSOR_IMPLEMENTS(CommitLike)
};

// Implements CallbackLike directly too, after CommitLike.
struct CommitAndCallbackImpl : CommitLike {
    PROCESSOR_IMPLEMENTS(CommitLike, CallbackLike)
};

// Two interfaces that share one identifier.
struct StageLike : virtual Interface {
    PROCESSOR_INTERFACE(StageLike, IID::BatchStage)
    virtual int Which() = 0;
};
struct BatchLike : virtual Interface {
    PROCESSOR_INTERFACE(BatchLike, IID::Batch)
    virtual int Kind() = 0;
};
// Order matters in the list below: both identifiers are the same number, and a query by number is
// answered by StageLike because it comes first.
struct BatchImpl : StageLike, BatchLike {
    PROCESSOR_IMPLEMENTS(StageLike, BatchLike)
    int Which() override { return 1; }
    int Kind() override { return 2; }
};

struct QueryCase {
    // Also becomes the suffix of the generated test name, so it must be unique and made of
    // letters, digits and underscores.
    const char* name;
    uint32_t id;
    bool method_answers;
    bool commit_answers;
    bool commit_and_callback_answers;
};

// By name: the default printer would read the struct's padding bytes.
void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.name;
}

class ObjectQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ObjectQuery, AnswersPerInterfaceChain) {
    const QueryCase& c = GetParam();
    AutoRef<MethodLike> m(new MethodImpl);
    AutoRef<CommitLike> k(new CommitImpl);
    AutoRef<CommitLike> kc(new CommitAndCallbackImpl);
    // The query starts from the root Interface, as a caller without the concrete type would do it;
    // the returned reference is a temporary that gives its count back at the end of the statement.
    EXPECT_EQ(bool(static_cast<Interface*>(m.Get())->QueryInterface(c.id)), c.method_answers);
    EXPECT_EQ(bool(static_cast<Interface*>(k.Get())->QueryInterface(c.id)), c.commit_answers);
    EXPECT_EQ(bool(static_cast<Interface*>(kc.Get())->QueryInterface(c.id)),
              c.commit_and_callback_answers);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ObjectQuery,
    ::testing::Values(QueryCase{"own", IID::Method, true, false, false},
                      QueryCase{"info", IID::MethodInfo, true, false, false},
                      QueryCase{"member_through_info", IID::Member, true, false, false},
                      QueryCase{"param", IID::ParametrizedMember, true, false, false},
                      QueryCase{"root", IID::Interface, true, true, true},
                      QueryCase{"commit_own", IID::DaCommit, false, true, true},
                      QueryCase{"commit_base", IID::Commit, false, true, true},
                      // The commit chain does not ask its callback base.
                      QueryCase{"callback", IID::DaCallback, false, false, true},
                      QueryCase{"unknown", 0x12345678, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectModel, QueryGivesAnsweringMetaClassAndCast) {
    AutoRef<MethodLike> m(new MethodImpl);
    AutoRef<Interface> r = static_cast<Interface*>(m.Get())->QueryInterface(IID::Member);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.GetMetaClass(), InterfaceMetaClass<MemberLike>::Instance());
    EXPECT_EQ(r.GetMetaClass()->GetId(), IID::Member);
    // Cast looks at the type this reference holds, while Query asks the object. MethodImpl does
    // implement ParamLike, yet the cast to it below is empty because the reference holds a
    // MemberLike.
    AutoRef<MemberLike> as_member = r.Cast<MemberLike>();
    ASSERT_TRUE(as_member);
    EXPECT_EQ(as_member->Tag(), 7);
    // A cast to a type the reference does not hold gives empty.
    EXPECT_FALSE(r.Cast<ParamLike>());
}

TEST(ObjectModel, CountsFollowReferences) {
    int before = g_live;
    {
        AutoRef<MethodLike> a(new MethodImpl);
        EXPECT_EQ(a->RefCount(), 1);
        {
            AutoRef<MethodLike> b = a;
            EXPECT_EQ(a->RefCount(), 2);
            // A reference to another interface counts on the same object, so this one raises the
            // count seen through a from 2 to 3.
            AutoRef<ParamLike> p = a.Query<ParamLike>();
            ASSERT_TRUE(p);
            EXPECT_EQ(a->RefCount(), 3);
        }
        EXPECT_EQ(a->RefCount(), 1);
        // Detach empties the reference without releasing, so the count of 1 now belongs to raw.
        // Adopt takes that count over without adding one; adding would leave the object at 2 and
        // it would outlive the scope.
        MethodLike* raw = a.Detach();
        EXPECT_FALSE(a);
        EXPECT_EQ(raw->RefCount(), 1);
        AutoRef<MethodLike> back = AutoRef<MethodLike>::Adopt(raw);
        EXPECT_EQ(back->RefCount(), 1);
        EXPECT_EQ(g_live, before + 1);
    }
    // The last release of an object without a collector node deletes it.
    EXPECT_EQ(g_live, before);
}

TEST(ObjectModel, AssignmentTakesNewBeforeReleasingOld) {
    AutoRef<MethodLike> a(new MethodImpl);
    AutoRef<MethodLike>& alias = a;
    a = alias;  // self-assignment must not free the object
    ASSERT_TRUE(a);
    // Adding first takes the count 1, 2, 1. Releasing first would reach 0 and delete the object
    // before it could be taken again.
    EXPECT_EQ(a->RefCount(), 1);
}

TEST(ObjectModel, EmptyReferenceThrowsNullReference) {
    AutoRef<MethodLike> empty;
    try {
        empty->Tag();
        FAIL() << "no exception";
    } catch (const Processor::Error& e) {
        EXPECT_EQ(e.Code(), 0x10001u);
        EXPECT_EQ(e.LocationCode(), 0xa05c4c827fd2d8f3ull);
        icu::UnicodeString text = e.Describe();
        EXPECT_TRUE(text == icu::UnicodeString(u"Attempt to use null reference."));
    }
    AutoRef<Interface> none;
    // Get throws on an empty reference too instead of returning null, so a test for emptiness has
    // to use the conversion to bool.
    EXPECT_THROW(none.Get(), Processor::Error);
    RefPtr<MethodImpl> nullptr_ref;
    EXPECT_THROW(nullptr_ref->Tag(), Common::Error);
}

TEST(ObjectModel, MetaClassOperations) {
    // The meta-class offers two ways in: Cast accepts just its own identifier, even when the
    // object implements the one asked for, while QueryObject passes the question on to the object
    // and so finds ParamLike as well.
    auto* mc = InterfaceMetaClass<MethodLike>::Instance();
    EXPECT_EQ(mc->GetId(), IID::Method);
    AutoRef<MethodLike> m(new MethodImpl);
    // Cast with a wrong identifier: empty, count unchanged.
    EXPECT_FALSE(mc->Cast(IID::Member, m.Get()));
    EXPECT_EQ(m->RefCount(), 1);
    // Cast with the right identifier and a null pointer: empty.
    EXPECT_FALSE(mc->Cast(IID::Method, nullptr));
    AutoRef<MethodLike> c = mc->Cast(IID::Method, m.Get());
    EXPECT_TRUE(c);
    EXPECT_EQ(m->RefCount(), 2);
    // Null-safe reference helpers.
    EXPECT_EQ(mc->AddRef(nullptr), 0);
    EXPECT_EQ(mc->Release(nullptr), 0);
    EXPECT_EQ(mc->ToRefObject(nullptr), nullptr);
    EXPECT_EQ(mc->ToRefObject(m.Get()), static_cast<RefObject*>(m.Get()));
    EXPECT_FALSE(mc->QueryObject(IID::Method, nullptr));
    EXPECT_TRUE(mc->QueryObject(IID::ParametrizedMember, m.Get()));
    // Erased forms agree with the typed ones.
    EXPECT_TRUE(mc->CastErased(IID::Method, m.Get()).Cast<MethodLike>());
    EXPECT_FALSE(mc->CastErased(IID::Member, m.Get()));
}

TEST(ObjectModel, ImplementationAnswersAllInterfacesAndItsPrimaryMetaClass) {
    AutoRef<Interface> r = AutoRef<Interface>::FromTyped<CommitLike>(new CommitAndCallbackImpl);
    // The arrow asks the object, which names the first interface in its PROCESSOR_IMPLEMENTS list;
    // the dot used on root further down asks the reference, which names the interface that
    // answered.
    EXPECT_EQ(r->GetMetaClass(), InterfaceMetaClass<CommitLike>::Instance());
    EXPECT_TRUE(r.Query<CallbackLike>());
    EXPECT_TRUE(r.Query<PCommit>());
    EXPECT_FALSE(r.Query<MethodLike>());
    AutoRef<Interface> root = r->QueryInterface(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root.GetMetaClass(), InterfaceMetaClass<Interface>::Instance());
}

TEST(ObjectModel, SharedIdentifierStillFindsTheRightInterface) {
    AutoRef<Interface> r = AutoRef<Interface>::FromTyped<StageLike>(new BatchImpl);
    // A plain query by number answers with the interface asked first.
    AutoRef<Interface> by_id = r->QueryInterface(IID::Batch);
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id.GetMetaClass(), InterfaceMetaClass<StageLike>::Instance());
    // The typed queries name the meta-class and reach each one.
    AutoRef<BatchLike> b = r.Query<BatchLike>();
    AutoRef<StageLike> s = r.Query<StageLike>();
    ASSERT_TRUE(b);
    ASSERT_TRUE(s);
    // The two methods return different numbers, so a reference that reached the wrong interface
    // would show up here.
    EXPECT_EQ(b->Kind(), 2);
    EXPECT_EQ(s->Which(), 1);
}

TEST(ObjectModel, EmptyQueriesAreNotFailures) {
    EXPECT_FALSE(EmptyRef());
    EXPECT_FALSE((QueryFrom<MethodLike, Interface>(nullptr)));
    AutoRef<MethodLike> m(new MethodImpl);
    EXPECT_FALSE(m.Query<CommitLike>());
}

// Reserved for the race test: its meta-class must not exist before the threads start, or the count
// would not grow by one.
struct RaceIface : virtual Interface {
    PROCESSOR_INTERFACE(RaceIface, 0x7a7a7a7a)
};

TEST(ObjectModel, RacingInstanceCreatesOneMetaClass) {
    size_t before = MetaClass::Count();
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes its own slot, so no lock is needed;
    // the slots are read after the joins.
    std::vector<MetaClass*> seen(16);
    // Holds the threads in a spin until they have all been created, which makes their first calls
    // to Instance overlap as far as possible.
    std::atomic<bool> go{false};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            while (!go) {
            }
            seen[size_t(i)] = InterfaceMetaClass<RaceIface>::Instance();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (auto* m : seen) EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(MetaClass::Count(), before + 1);
}

TEST(ObjectModel, RefPtrOperations) {
    int before = g_live;
    RefPtr<MethodImpl> a(new MethodImpl);
    RefPtr<MethodImpl> b = a;
    EXPECT_FALSE(a.Differs(b));
    EXPECT_EQ(a->RefCount(), 2);
    b.Drop();
    EXPECT_EQ(a->RefCount(), 1);
    RefPtr<MethodImpl> c(new MethodImpl);
    EXPECT_TRUE(a.Differs(c));
    c.Assign(a.Get());  // releases the second object
    EXPECT_EQ(g_live, before + 1);
    EXPECT_EQ(a->RefCount(), 2);
    // Clear forgets the pointer but keeps its count, so raw is needed to give that count back by
    // hand. The count goes from 2 to 1 with raw->Release() and to 0 with a.Drop(), which deletes
    // the object.
    MethodImpl* raw = c.Get();
    c.Clear();  // no release
    EXPECT_EQ(a->RefCount(), 2);
    raw->Release();
    a.Drop();
    EXPECT_EQ(g_live, before);
}

TEST(ObjectModel, CountChangesAreAtomic) {
    AutoRef<MethodLike> m(new MethodImpl);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Each pass adds two counts and gives both back, 160000 passes over the eight
                // threads. A lost update would leave the final count off 1 or delete the object
                // while m still holds it.
                AutoRef<MethodLike> copy = m;
                AutoRef<ParamLike> p = copy.Query<ParamLike>();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(m->RefCount(), 1);
}

TEST(ObjectModel, InterfaceIdentifiersAreDistinctButForTheKnownPairs) {
    // Batch is listed but BatchStage is not, because they share a number and the set would come
    // out one short. A new identifier is covered by this check once it is added here by hand.
    const uint32_t ids[] = {IID::IfaceContainer,
                            IID::Browser,
                            IID::BrowserItem,
                            IID::TextInterface,
                            IID::IconInterface,
                            IID::ColorInterface,
                            IID::Messenger,
                            IID::Listener,
                            IID::ListenPool,
                            IID::IfaceSubFactory,
                            IID::IfaceCreator,
                            IID::Progress,
                            IID::ProgressHandler,
                            IID::ProgressCommit,
                            IID::Commit,
                            IID::RebootHandler,
                            IID::Serializer,
                            IID::Operation,
                            IID::OperationContext,
                            IID::Batch,
                            IID::BatchStatement,
                            IID::BatchCommand,
                            IID::BatchDummyInterface,
                            IID::VerbProcessor,
                            IID::Member,
                            IID::MemberList,
                            IID::MemberListInfo,
                            IID::Method,
                            IID::MethodInfo,
                            IID::Parameter,
                            IID::ParameterInfo,
                            IID::ParametrizedMember,
                            IID::AbstractProxyInterface,
                            IID::DaCommit,
                            IID::DaCallback,
                            IID::TessarinFlitbackOperation,
                            IID::TessarinRestore,
                            IID::TessarinBackup};
    std::set<uint32_t> unique(std::begin(ids), std::end(ids));
    EXPECT_EQ(unique.size(), std::size(ids));
    EXPECT_EQ(IID::Batch, IID::BatchStage);
    EXPECT_NE(IID::TessarinFlitbackOperation, IID::TessarinRestoreFromOEMZoneOperation);
}

TEST(ObjectModel, GuidsCompareBytewise) {
    Guid a, b;
    EXPECT_TRUE(Guid::Equal(a, b));
    // Changes the last of the bytes, so a comparison that stopped short of the end would still
    // call the two equal.
    b.bytes[15] = 1;
    EXPECT_TRUE(Guid::NotEqual(a, b));
}

}  // namespace
