#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "processor/batch/verb_processor.h"
#include "processor/errors_base.h"
#include "processor/nls/message_format.h"
#include "processor/tests/nls_test_support.h"

using namespace Processor;

namespace {

// The GUI side: a widget that records what it was told, and handlers that
// record their calls into one shared log.
struct RecordingControl : VerbControl {
    std::vector<std::string> calls;
    void Enable(bool on) override { calls.push_back(on ? "enable" : "disable"); }
    void Check(bool on) override { calls.push_back(on ? "check" : "uncheck"); }
    void Determine(bool on) override { calls.push_back(on ? "update" : "unknown"); }
    void Show(bool on) override { calls.push_back(on ? "show" : "hide"); }
};

struct Log {
    std::vector<std::string> lines;
    int deleted = 0;
};

struct Handler : VerbHandler {
    Handler(Log* log, std::string tag, int32_t result)
        : log(log), tag(std::move(tag)), result(result) {}
    ~Handler() override {
        ++log->deleted;
        log->lines.push_back(tag + " deleted");
    }
    int32_t Execute(const std::string& verb) override {
        log->lines.push_back(tag + " execute " + verb);
        return result;
    }
    void Update(VerbControl& c) override {
        log->lines.push_back(tag + " update");
        c.Check(true);
        c.Show(true);
    }
    Log* log;
    std::string tag;
    int32_t result;
};

TEST(VerbProcessor, IdentifiersRunInTheOrderNamesAreFirstSeen) {
    RefPtr<VerbProcessor> p = CreateVerbProcessor();
    EXPECT_EQ(p->GetVerbId("create_image"), 1u);
    EXPECT_EQ(p->GetVerbId("restore_image"), 2u);
    EXPECT_EQ(p->GetVerbId("create_image"), 1u);
    // Executing an unknown name enters it; without a handler the result is 0.
    EXPECT_EQ(p->Execute("help", ""), 0);
    EXPECT_EQ(p->GetVerbId("help"), 3u);
    EXPECT_EQ(p->GetVerbId("next"), 4u);
}

// One table of steps against one processor: registrations, executions by
// name and identifier, and widget updates, each with what the handlers and
// the widget must have seen.
TEST(VerbProcessor, RegistrationsExecutionsAndUpdates) {
    Log log;
    RefPtr<VerbProcessor> p = CreateVerbProcessor();
    enum Op { Register, ExecName, ExecId, UpdateName, UpdateId };
    struct Step {
        Op op;
        std::string name;  // or the identifier in text for the *Id steps
        std::string arg;   // handler tag / verb string
        int32_t value;     // handler result / expected result or identifier
        std::vector<std::string> log;
        std::vector<std::string> control;
    };
    const std::vector<Step> steps = {
        {Register, "create_image", "A", 1, {}, {}},
        {Register, "restore_image", "B", 2, {}, {}},
        {ExecName, "create_image", "", 7, {"A execute "}, {}},
        {ExecId, "2", "", 8, {"B execute "}, {}},
        {ExecName, "create_image", "full", 7, {"A execute full"}, {}},
        {UpdateName, "restore_image", "", 0, {"B update"}, {"check", "show"}},
        // A verb without a handler is a disabled widget, and nothing else.
        {UpdateName, "check_image", "", 0, {}, {"disable"}},
        {UpdateId, "3", "", 0, {}, {"disable"}},
        {ExecId, "99", "", 0, {}, {}},
        // A second handler for a name replaces the first at once.
        {Register, "create_image", "C", 1, {"A deleted"}, {}},
        {ExecId, "1", "x", 9, {"C execute x"}, {}},
    };
    // What each handler's Execute answers.
    const std::map<std::string, int32_t> answers = {{"A", 7}, {"B", 8}, {"C", 9}};
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        log.lines.clear();
        RecordingControl c;
        switch (s.op) {
            case Register:
                EXPECT_EQ(p->RegisterHandler(s.name, new Handler(&log, s.arg, answers.at(s.arg))),
                          uint32_t(s.value));
                break;
            case ExecName:
                EXPECT_EQ(p->Execute(s.name, s.arg), s.value);
                break;
            case ExecId:
                EXPECT_EQ(p->Execute(uint32_t(std::stoul(s.name)), s.arg), s.value);
                break;
            case UpdateName:
                p->Update(s.name, c);
                break;
            case UpdateId:
                p->Update(uint32_t(std::stoul(s.name)), c);
                break;
        }
        EXPECT_EQ(log.lines, s.log);
        EXPECT_EQ(c.calls, s.control);
    }
    log.lines.clear();
    p = nullptr;
    // The processor's handlers go with it.
    std::sort(log.lines.begin(), log.lines.end());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"B deleted", "C deleted"}));
}

TEST(VerbProcessor, RegisteringTheStoredHandlerAgainKeepsIt) {
    Log log;
    RefPtr<VerbProcessor> p = CreateVerbProcessor();
    auto* h = new Handler(&log, "A", 5);
    EXPECT_EQ(p->RegisterHandler("go", h), 1u);
    EXPECT_EQ(p->RegisterHandler("go", h), 1u);
    EXPECT_EQ(log.deleted, 0);
    EXPECT_EQ(p->Execute("go", ""), 5);
    // One handler for two verbs is deleted once, and only when neither
    // verb holds it any more.
    EXPECT_EQ(p->RegisterHandler("also", h), 2u);
    EXPECT_EQ(p->RegisterHandler("go", new Handler(&log, "B", 6)), 1u);
    EXPECT_EQ(log.deleted, 0);
    EXPECT_EQ(p->Execute("also", ""), 5);
    p = nullptr;
    EXPECT_EQ(log.deleted, 2);
}

// A handler that replaces itself while it runs must not be deleted under
// its own call; it goes when the call has returned.
struct SelfReplacing : VerbHandler {
    SelfReplacing(VerbProcessor* p, Log* log) : p(p), log(log) {}
    ~SelfReplacing() override {
        alive = false;
        log->lines.push_back("old deleted");
    }
    int32_t Execute(const std::string&) override {
        p->RegisterHandler("go", new Handler(log, "new", 2));
        log->lines.push_back(alive ? "old still alive" : "old used after delete");
        return 1;
    }
    void Update(VerbControl& c) override {
        p->RegisterHandler("go", new Handler(log, "new", 2));
        c.Enable(alive);
    }
    VerbProcessor* p;
    Log* log;
    bool alive = true;
};

TEST(VerbProcessor, AHandlerReplacedDuringItsOwnCallLivesUntilTheCallEnds) {
    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "execute");
        Log log;
        RefPtr<VerbProcessor> p = CreateVerbProcessor();
        p->RegisterHandler("go", new SelfReplacing(p.Get(), &log));
        RecordingControl c;
        if (update)
            p->Update("go", c);
        else
            EXPECT_EQ(p->Execute("go", ""), 1);
        std::vector<std::string> expected =
            update ? std::vector<std::string>{"old deleted"}
                   : std::vector<std::string>{"old still alive", "old deleted"};
        EXPECT_EQ(log.lines, expected);
        if (update) {
            EXPECT_EQ(c.calls, std::vector<std::string>{"enable"});
        }
        log.lines.clear();
        EXPECT_EQ(p->Execute("go", "z"), 2);
        EXPECT_EQ(log.lines, std::vector<std::string>{"new execute z"});
    }
}

TEST(VerbProcessor, ADelegateTakesEveryVerbKnownByName) {
    Log log;
    RefPtr<VerbProcessor> outer = CreateVerbProcessor();
    RefPtr<VerbProcessor> inner = CreateVerbProcessor();
    inner->GetVerbId("other");  // the two need not agree on identifiers
    inner->RegisterHandler("save", new Handler(&log, "inner", 40));
    const uint32_t id = outer->RegisterHandler("save", new Handler(&log, "outer", 30));
    EXPECT_EQ(outer->Execute(id, ""), 30);

    outer->SetDelegate(inner.Get());
    EXPECT_EQ(outer->Execute(id, "v"), 40);
    EXPECT_EQ(log.lines.back(), "inner execute v");
    // An identifier that has no name here has nothing to hand on.
    EXPECT_EQ(outer->Execute(77u, ""), 0);
    RecordingControl known, unknown;
    outer->Update(id, known);
    outer->Update(77u, unknown);
    EXPECT_EQ(known.calls, (std::vector<std::string>{"check", "show"}));
    EXPECT_TRUE(unknown.calls.empty());  // handled by the delegate: nothing
    // A name the delegate never saw is entered there.
    outer->Execute("print", "");
    EXPECT_EQ(inner->GetVerbId("print"), 3u);

    outer->SetDelegate(nullptr);
    EXPECT_EQ(outer->Execute(id, ""), 30);
}

TEST(VerbProcessor, ADelegateChainLeadingBackIsRefused) {
    Log log;
    RefPtr<VerbProcessor> a = CreateVerbProcessor(), b = CreateVerbProcessor(),
                          c = CreateVerbProcessor();
    c->RegisterHandler("go", new Handler(&log, "c", 3));
    a->SetDelegate(b.Get());
    b->SetDelegate(c.Get());
    struct Refused {
        VerbProcessor* from;
        VerbProcessor* to;
    };
    for (Refused r :
         {Refused{c.Get(), a.Get()}, Refused{a.Get(), a.Get()}, Refused{b.Get(), a.Get()}}) {
        try {
            r.from->SetDelegate(r.to);
            FAIL() << "a cycle was accepted";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Err::VerbDelegateCycle);
        }
    }
    // Nothing changed: the chain still ends at c.
    EXPECT_EQ(a->Execute("go", ""), 3);
    EXPECT_FALSE(c->GetDelegate());
    a->SetDelegate(nullptr);
    b->SetDelegate(nullptr);
}

TEST(VerbProcessor, AHandlerMayDropTheLastReferenceToItsProcessor) {
    struct Dropper : VerbHandler {
        RefPtr<VerbProcessor>* holder;
        explicit Dropper(RefPtr<VerbProcessor>* h) : holder(h) {}
        int32_t Execute(const std::string&) override {
            *holder = nullptr;
            return 11;
        }
        void Update(VerbControl&) override {}
    };
    RefPtr<VerbProcessor> p = CreateVerbProcessor();
    VerbProcessor* raw = p.Get();
    raw->RegisterHandler("bye", new Dropper(&p));
    EXPECT_EQ(raw->Execute("bye", ""), 11);
    EXPECT_FALSE(p);
}

// ---------------------------------------------------------------------------
// The verbs as reflection members.

AutoRef<MemberList> ListOf(const RefPtr<VerbProcessor>& p) {
    return QueryFrom<MemberList>(static_cast<Interface*>(p.Get()));
}

std::vector<std::string> Names(const AutoRef<MemberList>& list) {
    std::vector<std::string> out;
    auto it = list->CreateIterator(0);
    for (; it->HasCurrent(); it->StepForward())
        out.push_back(it->Current().Query<Member>()->GetName());
    return out;
}

TEST(VerbReflection, ListsVerbsInByteOrderInANewListPerQuery) {
    RefPtr<VerbProcessor> p = CreateVerbProcessor();
    for (const char* n : {"restore", "Zoom", "backup", "a_b"}) p->GetVerbId(n);
    AutoRef<MemberList> a = ListOf(p), b = ListOf(p);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a.Get(), b.Get());
    const std::vector<std::string> order = {"Zoom", "a_b", "backup", "restore"};
    EXPECT_EQ(Names(a), order);
    EXPECT_EQ(Names(b), order);
    EXPECT_EQ(a->GetName(), "Processor:VerbProcessor");
    EXPECT_EQ(a->GetFlags(), 0u);
    EXPECT_EQ(a->GetMemberList().Get(), a.Get());

    // The processor itself answers only its own identifier and the list.
    Interface* pi = static_cast<Interface*>(p.Get());
    EXPECT_TRUE(QueryFrom<VerbProcessor>(pi));
    EXPECT_FALSE(pi->QueryInterface(IID::MemberListInfo));
    EXPECT_FALSE(pi->QueryInterface(IID::IfaceContainer));
    EXPECT_TRUE(QueryFrom<MemberListInfo>(static_cast<Interface*>(a.Get())));
    EXPECT_TRUE(QueryFrom<IfaceContainer>(static_cast<Interface*>(a.Get())));

    // Stepping back at the first member stays there.
    auto it = a->CreateIterator(0);
    it->StepBack();
    EXPECT_EQ(it->Current().Query<Member>()->GetName(), "Zoom");
    it->StepForward();
    it->StepBack();
    EXPECT_EQ(it->Current().Query<Member>()->GetName(), "Zoom");
}

TEST(VerbReflection, LookupsNeitherEnterNamesNorInventIdentifiers) {
    RefPtr<VerbProcessor> p = CreateVerbProcessor();
    p->GetVerbId("one");
    p->GetVerbId("two");
    AutoRef<MemberList> list = ListOf(p);
    EXPECT_FALSE(list->GetMember("three"));
    EXPECT_FALSE(list->GetMember(3u));
    EXPECT_EQ(p->GetVerbId("three"), 3u);  // "three" had not been entered
    AutoRef<Member> two = list->GetMember(2u);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->GetName(), "two");
    EXPECT_EQ(list->GetMember("one")->GetId(), 1u);
    EXPECT_EQ(two->GetType(), (MemberType{Variant::TBool, 0}));
}

TEST(VerbReflection, AMethodCallsItsVerbWithTheStoredText) {
    Log log;
    RefPtr<VerbProcessor> p = CreateVerbProcessor();
    p->RegisterHandler("run", new Handler(&log, "run", -1));
    AutoRef<Method> m = ListOf(p)->GetMember("run").Query<Method>();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetParameterCount(), 1u);
    AutoRef<Parameter> param = m->GetParameter();
    EXPECT_EQ(param->GetName(), "verbString");
    EXPECT_EQ(param->GetType(), (MemberType{Variant::TIdentifier, 0}));
    EXPECT_EQ(param->GetFlags(), 1u);
    Variant def = param->GetDefault();
    EXPECT_EQ(def.Type(), uint32_t(Variant::TString));
    EXPECT_TRUE(def.AsString().isEmpty());
    EXPECT_EQ(param->GetValue().AsIdentifier(), "");

    EXPECT_TRUE(param->SetValue(Variant::FromText("abc")));
    Variant v = param->GetValue();
    EXPECT_EQ(v.Type(), uint32_t(Variant::TIdentifier));
    EXPECT_EQ(v.AsIdentifier(), "abc");

    Variant result;
    EXPECT_TRUE(m->Invoke(result));
    EXPECT_EQ(log.lines.back(), "run execute abc");
    EXPECT_EQ(result.Type(), uint32_t(Variant::TULong));
    EXPECT_EQ(result.AsULong(), 0xffffffffu);

    // The one parameter, once, through the iterator.
    auto it = m->CreateIterator(0);
    ASSERT_TRUE(it->HasCurrent());
    EXPECT_EQ(it->Current().Query<Parameter>().Get(), param.Get());
    it->StepBack();
    EXPECT_TRUE(it->HasCurrent());
    it->StepForward();
    EXPECT_FALSE(it->HasCurrent());
    it->StepForward();
    EXPECT_FALSE(it->HasCurrent());

    // A value stored in one method object belongs to it alone.
    AutoRef<Method> fresh = ListOf(p)->GetMember("run").Query<Method>();
    EXPECT_EQ(fresh->GetParameter()->GetValue().AsIdentifier(), "");

    // The method answers its own chain, nothing beyond it.
    Interface* mi = static_cast<Interface*>(m.Get());
    for (uint32_t id :
         {IID::Method, IID::MethodInfo, IID::Member, IID::IfaceContainer, IID::ParametrizedMember})
        EXPECT_TRUE(mi->QueryInterface(id)) << std::hex << id;
    for (uint32_t id : {0x9b0849e6u, IID::Parameter, IID::MemberList})
        EXPECT_FALSE(mi->QueryInterface(id)) << std::hex << id;
}

TEST(VerbReflection, HandlerErrorsPassThroughInvoke) {
    struct Failing : VerbHandler {
        int32_t Execute(const std::string&) override {
            throw Common::Error(Common::Location(1, 2), 0x40001, "read error");
        }
        void Update(VerbControl&) override {}
    };
    RefPtr<VerbProcessor> p = CreateVerbProcessor();
    p->RegisterHandler("fail", new Failing);
    AutoRef<Method> m = ListOf(p)->GetMember("fail").Query<Method>();
    Variant result;
    try {
        m->Invoke(result);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x40001u);
    }
    // The processor still works after the failed call.
    EXPECT_EQ(p->Execute("fail2", ""), 0);
}

// A method holds its processor: the verb still runs after every other
// reference is gone, and the processor goes with the method.
TEST(VerbReflection, ListsAndMethodsKeepTheProcessorAlive) {
    Log log;
    RefPtr<VerbProcessor> p = CreateVerbProcessor();
    p->RegisterHandler("x", new Handler(&log, "x", 4));
    AutoRef<Method> m = ListOf(p)->GetMember("x").Query<Method>();
    p = nullptr;
    EXPECT_EQ(log.deleted, 0);
    Variant r;
    EXPECT_TRUE(m->Invoke(r));
    EXPECT_EQ(r.AsULong(), 4u);
    m = nullptr;
    EXPECT_EQ(log.deleted, 1);
}

}  // namespace

namespace {

// A message that names a verb processor finds no "Name" value member in it:
// a verb of that name is no member.
TEST(VerbProcessorNames, AVerbIsNoNameMember) {
    NlsTest::TextTestScope text_scope;
    RefPtr<VerbProcessor> verbs = CreateVerbProcessor();
    verbs->GetVerbId("Name");
    Variant arg = Variant::FromInterface(AutoRef<Interface>::FromTyped(verbs.Get()));
    EXPECT_EQ(NlsTest::U8(FormatMessage(String(u"[{0}]"), arg)), "[]");
}

}  // namespace
