/*
 * Feeds keys to the factory made by CreateIfaceSubFactory and checks which creator in a list
 * answers. A test fills a TestList with creators, gives the list to the factory and calls Create
 * with a Variant. The factory puts the key into the chosen creator's parameter, and the product
 * made from it carries the creator's name and the key back to the test. The table covers the
 * choice of creator; the single tests cover foreign list items, interface keys, errors, an empty
 * list reference and garbage collection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/gc/collector.h"
#include "processor/gc/member_ref.h"
#include "processor/iface_factory.h"

using namespace Processor;

namespace {

// What a creator makes: an object that names its creator and the value it
// was handed.
struct Product : virtual Interface {
    // Product goes under the existing identifier BrowserItem. Nothing else in these tests uses it,
    // so a query for Product can only find a ProductImpl.
    PROCESSOR_INTERFACE(Product, IID::BrowserItem)
    virtual std::string Maker() = 0;
    virtual Variant Key() = 0;
};

struct ProductImpl final : Product {
    PROCESSOR_IMPLEMENTS(Product)
    ProductImpl(std::string maker, Variant key) : maker_(std::move(maker)), key_(std::move(key)) {}
    std::string Maker() override { return maker_; }
    Variant Key() override { return key_; }
    std::string maker_;
    Variant key_;
};

struct TestParameter final : Parameter {
    PROCESSOR_IMPLEMENTS(Parameter)
    explicit TestParameter(MemberType t) : type(t) {}
    std::string GetName() override { return "key"; }
    MemberType GetType() override { return type; }
    Variant GetDefault() override { return Variant(); }
    uint32_t GetFlags() override { return 0; }
    Variant GetValue() override { return value; }
    // Stores what it is handed and never refuses, so a text given to a bool parameter does not
    // fail here. The Strict creator further down covers a parameter that throws.
    bool SetValue(const Variant& v) override {
        value = v;
        return true;
    }
    MemberType type;
    // The link between factory and product: the factory writes it through SetValue, then
    // TestCreator::Create copies it into the product.
    Variant value;
};

// A creator with the given parameters; it answers empty when told to.
struct TestCreator final : IfaceCreator {
    PROCESSOR_IMPLEMENTS(IfaceCreator)
    TestCreator(std::string name, std::vector<MemberType> types, bool answers = true)
        : name(std::move(name)), answers(answers) {
        // params owns the parameters and raw lists the same objects as plain pointers for the
        // iterator. Both are filled only here, so they stay in step.
        for (const MemberType& t : types) {
            params.emplace_back(new TestParameter(t));
            raw.push_back(params.back().Get());
        }
    }
    // The iterator points straight into raw, so it is valid only while the creator lives. Without
    // parameters begin and end are equal and the walk is empty.
    std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t) override {
        return std::make_unique<StlIterator<TestParameter*, Parameter>>(raw.data(),
                                                                        raw.data() + raw.size());
    }
    AutoRef<Interface> Create() override {
        // Counted before the check of answers, so a creator that answers empty still shows that it
        // was called.
        ++calls;
        if (!answers) return AutoRef<Interface>();
        // Only the first parameter's value reaches the product; a creator without parameters hands
        // on an empty Variant.
        Variant v = raw.empty() ? Variant() : raw[0]->value;
        return AutoRef<Interface>::FromTyped(static_cast<Product*>(new ProductImpl(name, v)));
    }
    std::string name;
    bool answers;
    int calls = 0;
    std::vector<RefPtr<TestParameter>> params;
    std::vector<TestParameter*> raw;
};

// A plain list of interfaces.
struct TestList final : IfaceContainer {
    PROCESSOR_IMPLEMENTS(IfaceContainer)
    std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t) override {
        return std::make_unique<StlIterator<Interface*, Interface>>(raw.data(),
                                                                    raw.data() + raw.size());
    }
    // items keeps the object alive, raw is what iterators walk. Adding may move raw's storage, so
    // the list has to be complete before anyone iterates over it.
    void Add(Interface* i) {
        items.push_back(AutoRef<Interface>::FromTyped(i));
        raw.push_back(i);
    }
    std::vector<AutoRef<Interface>> items;
    std::vector<Interface*> raw;
    // Built with the list as its owner. It stays empty except where a test ties list and factory
    // into a ring.
    MemberRef<IfaceSubFactory> factory{this};  // for the cycle test
};

// The iid matters for TInterface, where it names the interface the parameter wants; the other
// types leave it 0.
MemberType T(uint32_t type, uint32_t iid = 0) {
    return {type, iid};
}

struct CreatorRow {
    const char* name;
    std::vector<MemberType> params;
    // False makes the creator return an empty reference although it was chosen and called.
    bool answers = true;
};

struct SelectCase {
    const char* name;
    std::vector<CreatorRow> creators;
    Variant key;
    const char* chosen;  // nullptr: no object
};

// Without this, googletest would print a failing row as raw bytes.
void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.name;
}

class SubFactorySelection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SubFactorySelection, PicksTheCreatorByTheKeysType) {
    const SelectCase& c = GetParam();
    AutoRef<TestList> list(new TestList);
    for (const CreatorRow& s : c.creators)
        list->Add(static_cast<IfaceCreator*>(new TestCreator(s.name, s.params, s.answers)));
    AutoRef<IfaceSubFactory> f = CreateIfaceSubFactory(AutoRef<IfaceContainer>(list.Get()));
    AutoRef<Interface> made = f->Create(c.key);
    // No match has to come back as an empty reference, not as an exception.
    if (!c.chosen) {
        EXPECT_FALSE(made);
        return;
    }
    AutoRef<Product> p = made.Query<Product>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Maker(), c.chosen);
}

const std::vector<MemberType> kNoParams;

// Order of the rules for the key long 5: a creator with a TLong parameter comes first. Without
// one, a single creator of the same type class takes it, as ulong does. With ulong and double both
// in that class neither is picked, and the TVariant creator gets the key. An empty answer, as from
// long_empty, also moves on to the TVariant creator. A lone creator is tried whatever the key's
// type, but bare has no parameter to put the key in, so nothing is made.
INSTANTIATE_TEST_SUITE_P(
    Rules, SubFactorySelection,
    ::testing::Values(
        SelectCase{"exact_type_wins",
                   {{"long", {T(Variant::TLong)}}, {"string", {T(Variant::TString)}}},
                   Variant::FromLong(5),
                   "long"},
        SelectCase{"same_class",
                   {{"ulong", {T(Variant::TULong)}}, {"string", {T(Variant::TString)}}},
                   Variant::FromLong(5),
                   "ulong"},
        SelectCase{"two_of_the_class_go_to_any",
                   {{"ulong", {T(Variant::TULong)}},
                    {"double", {T(Variant::TDouble)}},
                    {"any", {T(Variant::TVariant)}}},
                   Variant::FromLong(5),
                   "any"},
        SelectCase{"only_creator_whatever_the_key",
                   {{"bool", {T(Variant::TBool)}}},
                   Variant::FromText("text"),
                   "bool"},
        SelectCase{"only_creator_even_without_a_usable_parameter",
                   {{"bare", kNoParams}},
                   Variant::FromLong(1),
                   nullptr},
        SelectCase{"empty_exact_answer_goes_on",
                   {{"long_empty", {T(Variant::TLong)}, false}, {"any", {T(Variant::TVariant)}}},
                   Variant::FromLong(5),
                   "any"},
        SelectCase{
            "two_parameters_do_not_count",
            {{"two", {T(Variant::TLong), T(Variant::TLong)}}, {"string", {T(Variant::TString)}}},
            Variant::FromLong(5),
            nullptr},
        SelectCase{"nothing_takes_the_key",
                   {{"bool", {T(Variant::TBool)}}, {"date", {T(Variant::TDate)}}},
                   Variant::FromText("x"),
                   nullptr},
        SelectCase{"empty_list", {}, Variant::FromLong(1), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubFactory, SkipsListItemsThatAreNoCreators) {
    AutoRef<TestList> list(new TestList);
    list->Add(static_cast<Interface*>(new TestParameter(T(Variant::TLong))));
    // Takes a string while the key is a long, so it can only win as the sole creator. That shows
    // the parameter object listed before it is not counted.
    list->Add(static_cast<IfaceCreator*>(new TestCreator("only", {T(Variant::TString)})));
    AutoRef<IfaceSubFactory> f = CreateIfaceSubFactory(AutoRef<IfaceContainer>(list.Get()));
    AutoRef<Product> p = f->Create(Variant::FromLong(3)).Query<Product>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Maker(), "only");
    EXPECT_EQ(p->Key().AsLong(), 3);
    // The factory answers its own identifier only.
    Interface* fi = static_cast<Interface*>(f.Get());
    EXPECT_TRUE(QueryFrom<IfaceSubFactory>(fi));
    EXPECT_FALSE(fi->QueryInterface(IID::IfaceContainer));
}

// An interface parameter gets the key's interface; when the key has none,
// the creator is not called.
TEST(SubFactory, InterfaceParametersReceiveTheKeysInterface) {
    AutoRef<TestList> list(new TestList);
    // The plain pointer is kept to read calls later; the list owns the object and keeps it alive
    // for the whole test.
    auto* iface = new TestCreator("iface", {T(Variant::TInterface, IID::IfaceCreator)});
    list->Add(static_cast<IfaceCreator*>(iface));
    AutoRef<IfaceSubFactory> f = CreateIfaceSubFactory(AutoRef<IfaceContainer>(list.Get()));

    AutoRef<IfaceCreator> source(new TestCreator("source", {}));
    AutoRef<Product> p = f->Create(Variant::FromInterface(source)).Query<Product>();
    ASSERT_TRUE(p);
    AutoRef<IfaceCreator> got = p->Key().AsInterface().Query<IfaceCreator>();
    // Compares addresses: the product must have received the very object that was the key.
    EXPECT_EQ(got.Get(), source.Get());

    // Taken after the successful call, so an equal count at the end proves that neither of the
    // next two keys reached Create. Being the only creator in the list does not help when the key
    // lacks the interface.
    const int calls = iface->calls;
    AutoRef<TestList> not_a_creator(new TestList);
    EXPECT_FALSE(f->Create(Variant::FromInterface(AutoRef<IfaceContainer>(not_a_creator.Get()))));
    EXPECT_FALSE(f->Create(Variant::FromText("no interface here")));
    EXPECT_EQ(iface->calls, calls);
}

TEST(SubFactory, ErrorsOfTheParameterPassThrough) {
    struct Strict final : IfaceCreator {
        PROCESSOR_IMPLEMENTS(IfaceCreator)
        struct Param final : Parameter {
            PROCESSOR_IMPLEMENTS(Parameter)
            std::string GetName() override { return "n"; }
            MemberType GetType() override { return {Variant::TBool, 0}; }
            Variant GetDefault() override { return Variant(); }
            uint32_t GetFlags() override { return 0; }
            Variant GetValue() override { return Variant(); }
            bool SetValue(const Variant& v) override {
                // The converted value is dropped; only the exception matters.
                v.ConvertTo(Variant::TBool);  // a text that is no truth value fails here
                return true;
            }
        };
        // Must stay above raw: members are initialised in the order of declaration, and raw reads
        // p.
        RefPtr<Param> p{new Param};
        Param* raw = p.Get();
        std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t) override {
            // Treats the single pointer as an array of one element.
            return std::make_unique<StlIterator<Param*, Parameter>>(&raw, &raw + 1);
        }
        AutoRef<Interface> Create() override { return AutoRef<Interface>(); }
    };
    AutoRef<TestList> list(new TestList);
    list->Add(static_cast<IfaceCreator*>(new Strict));
    AutoRef<IfaceSubFactory> f = CreateIfaceSubFactory(AutoRef<IfaceContainer>(list.Get()));
    // The error has to leave the factory's Create, neither swallowed nor turned into an empty
    // answer.
    EXPECT_THROW(f->Create(Variant::FromText("perhaps")), Common::Error);
}

TEST(SubFactory, AnEmptyListReferenceIsTheNullReferenceFailure) {
    // Building the factory on an empty reference succeeds. It stands outside the try block, so the
    // expected failure can only come from Create.
    AutoRef<IfaceSubFactory> f = CreateIfaceSubFactory(AutoRef<IfaceContainer>());
    try {
        f->Create(Variant::FromLong(1));
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), kErrNullReference);
    }
}

// The factory holds its list through a member reference: a list that holds
// its factory back is collected with it.
TEST(SubFactory, AFactoryAndAListHoldingEachOtherAreCollected) {
    // Reports its own lifetime through a flag that outlives it, as the object itself cannot be
    // asked once it is gone.
    struct Watched final : IfaceCreator {
        PROCESSOR_IMPLEMENTS(IfaceCreator)
        explicit Watched(bool* alive) : alive(alive) { *alive = true; }
        ~Watched() override { *alive = false; }
        std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t) override { return nullptr; }
        AutoRef<Interface> Create() override { return AutoRef<Interface>(); }
        bool* alive;
    };
    bool alive = false;
    {
        AutoRef<TestList> list(new TestList);
        list->Add(static_cast<IfaceCreator*>(new Watched(&alive)));
        // Closes the ring: the list holds the factory and the factory holds the list. When the
        // local reference ends with the block, each is kept only by the other.
        list->factory = CreateIfaceSubFactory(AutoRef<IfaceContainer>(list.Get()));
    }
    // Still alive here, so counting references alone did not free the ring and the collector has
    // work to do.
    ASSERT_TRUE(alive);
    GC::Collect();
    GC::Collect();
    EXPECT_FALSE(alive);
}

TEST(SubFactory, WithoutAHookAValueOffersNoOtherInterface) {
    Variant text = Variant::FromText("key");
    EXPECT_FALSE(text.QueryInterface(IID::IfaceCreator));
    EXPECT_FALSE(text.QueryInterface(IID::Member));
}

TEST(SubFactory, TypeClasses) {
    // Indexed by type number, giving its class. Numbers 1, 2, 3, 5 and 6 share class 1, and 4 and
    // 9 share class 2. A number past the table, such as 99, falls into class 8 like type 13.
    const uint32_t expected[] = {3, 1, 1, 1, 2, 1, 1, 0, 4, 2, 5, 6, 7, 8};
    for (uint32_t t = 0; t < 14; ++t) EXPECT_EQ(VariantTypeClass(t), expected[t]) << t;
    EXPECT_EQ(VariantTypeClass(99), 8u);
}

}  // namespace
