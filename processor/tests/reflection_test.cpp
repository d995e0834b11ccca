// How messages name objects through their member lists.
#include <gtest/gtest.h>

#include <string>

#include "processor/nls/message_format.h"
#include "processor/reflection.h"
#include "processor/tests/nls_test_support.h"

using namespace Processor;

namespace {

// A "Name" member that has a value.
struct NameMember final : Member, ValueMember {
    PROCESSOR_IMPLEMENTS(Member, ValueMember)
    explicit NameMember(Variant v) : value(std::move(v)) {}
    uint32_t GetId() override { return 1; }
    std::string GetName() override { return "Name"; }
    // The type follows the stored value, so the same member can appear as text in one case and as
    // a number in another.
    MemberType GetType() override { return {value.Type(), 0}; }
    Variant GetValue() override { return value; }
    Variant value;
};

// An object whose member list holds one member "Name" (or none).
struct Named final : MemberList {
    PROCESSOR_IMPLEMENTS(MemberList)
    explicit Named(Variant v, bool has_name = true) : value(std::move(v)), has_name(has_name) {}
    std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t) override { return nullptr; }
    std::string GetName() override { return "Disk"; }
    AutoRef<Member> GetMember(uint32_t) override { return AutoRef<Member>(); }
    // Each lookup makes a new member with a copy of the value, owned by the returned reference. An
    // unknown name, or has_name being false, gives an empty reference.
    AutoRef<Member> GetMember(const std::string& name) override {
        if (!has_name || name != "Name") return AutoRef<Member>();
        return AutoRef<Member>(static_cast<Member*>(new NameMember(value)));
    }
    AutoRef<MemberList> GetMemberList() override { return AutoRef<MemberList>(this); }
    Variant value;
    bool has_name;
};

// Implements Member but not MemberList, so there is no list in which a name could be looked up.
struct Plain final : Member {
    PROCESSOR_IMPLEMENTS(Member)
    uint32_t GetId() override { return 0; }
    std::string GetName() override { return "plain"; }
    MemberType GetType() override { return {}; }
};

// The brackets make an empty result visible: an object without a name gives "[]".
std::string Formatted(const Variant& arg) {
    return NlsTest::U8(FormatMessage(String(u"[{0}]"), arg));
}

template <class T>
Variant Holding(T* object) {
    // T is named at the call, as in Holding<MemberList>(new Named(...)), so that the object is
    // wrapped through that interface and not its concrete type.
    return Variant::FromInterface(AutoRef<Interface>::FromTyped(object));
}

TEST(MessageNames, ObjectsAreNamedByTheirNameMember) {
    NlsTest::TextTestScope text_scope;
    struct Case {
        const char* what;
        Variant arg;
        const char* text;
    };
    // A text in "Name" is used as it is. The number 3 is not: the list's own name appears instead,
    // as <Disk>. A list without the member gives nothing.
    const Case cases[] = {
        {"text value", Holding<MemberList>(new Named(Variant::FromText("Disk 1"))), "[Disk 1]"},
        {"other value", Holding<MemberList>(new Named(Variant::FromLong(3))), "[<Disk>]"},
        {"no name member", Holding<MemberList>(new Named(Variant(), false)), "[]"},
        {"no member list", Holding<Member>(new Plain), "[<unknown interface>]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Formatted(c.arg), c.text) << c.what;
}

}  // namespace
