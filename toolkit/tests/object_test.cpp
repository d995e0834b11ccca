// Message dispatch: classes with maps that overlap, cut and override each
// other, and the selectors that must reach each handler.
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/fx_object.h"

namespace {
// Holds the number of the handler that ran last. A handler also returns that number, so a test
// sees it twice, in the result of handleMessage and here, and can tell a lost return value from a
// handler that never ran.
int lastHandler = 0;
}

// The argument is pasted into the name and is also the result: HANDLER(10) defines on10, which
// returns 10. The numbers must stay unique across the classes, and 0 must stay unused because it
// stands for an unhandled message.
#define HANDLER(n)                                \
    int32_t on##n(FXObject*, FXSelector, void*) { \
        return lastHandler = n;                   \
    }

class DispatchBase : public FXObject {
    FXDECLARE(DispatchBase)
public:
    HANDLER(1)
    HANDLER(2)
    HANDLER(3)
    HANDLER(4)
};

// Derived: overrides one selector, cuts an inherited range, and has two
// entries of its own for one selector.
class DispatchDerived : public DispatchBase {
    FXDECLARE(DispatchDerived)
public:
    HANDLER(10)
    HANDLER(11)
    HANDLER(12)
    HANDLER(13)
};

// No map of its own.
class DispatchPlain : public DispatchDerived {
    FXDECLARE(DispatchPlain)
};

// Answers unmatched messages itself.
class DispatchDefault : public DispatchBase {
    FXDECLARE(DispatchDefault)
public:
    int32_t onDefault(FXObject*, FXSelector, void*) override { return lastHandler = 99; }
};

// A FXMAPFUNCS range includes both ends: of the ids 10 to 20, the cases below expect 20 to reach
// on2 and 21 to reach nothing.
const FXMapEntry baseMap[] = {
    FXMAPFUNC(MsgCommand, 1, DispatchBase, on1),
    FXMAPFUNCS(MsgCommand, 10, 20, DispatchBase, on2),
    FXMAPFUNC(0x8000, 5, DispatchBase, on3),
    FXMAPFUNCS(MsgUpdate, 0, 0xFFFF, DispatchBase, on4),
};
// The last argument is the number of entries in the map, so it has to change whenever an entry is
// added or removed.
FXIMPLEMENT(DispatchBase, FXObject, baseMap, 4)

const FXMapEntry derivedMap[] = {
    FXMAPFUNC(MsgCommand, 1, DispatchDerived, on10),
    FXMAPFUNCS(MsgCommand, 14, 15, DispatchDerived, on11),
    FXMAPFUNC(MsgChanged, 7, DispatchDerived, on12),
    FXMAPFUNC(MsgChanged, 7, DispatchDerived, on13),
};
// The derived range 14 to 15 lies inside the base's 10 to 20, so on2 keeps 10 to 13 and 16 to 20.
// Of the two entries for MsgChanged 7 the later one, on13, is expected to win.
FXIMPLEMENT(DispatchDerived, DispatchBase, derivedMap, 4)
FXIMPLEMENT(DispatchPlain, DispatchDerived, nullptr, 0)
FXIMPLEMENT(DispatchDefault, DispatchBase, nullptr, 0)

TEST(ObjectDispatch, SelectorsReachTheHandlerOfTheMergedTable) {
    struct Case {
        const char* what;
        FXObject* receiver;
        FXSelector sel;
        int expect;  // 0: nothing handled it
    };
    DispatchBase base;
    DispatchDerived derived;
    DispatchPlain plain;
    DispatchDefault deflt;
    const std::vector<Case> cases = {
        {"base's own entry", &base, FXSEL(MsgCommand, 1), 1},
        {"derived entry wins over the base's", &derived, FXSEL(MsgCommand, 1), 10},
        {"left of the cut reaches the inherited range", &derived, FXSEL(MsgCommand, 13), 2},
        {"the cut itself", &derived, FXSEL(MsgCommand, 14), 11},
        {"the cut's end", &derived, FXSEL(MsgCommand, 15), 11},
        {"right of the cut", &derived, FXSEL(MsgCommand, 16), 2},
        {"range end", &derived, FXSEL(MsgCommand, 20), 2},
        {"just beyond the range", &derived, FXSEL(MsgCommand, 21), 0},
        {"later entry of one map wins", &derived, FXSEL(MsgChanged, 7), 13},
        {"type mapped, id not", &base, FXSEL(MsgCommand, 2), 0},
        {"type 0x8000 sorts after the others", &base, FXSEL(0x8000, 5), 3},
        {"type 0x8000, other id", &base, FXSEL(0x8000, 6), 0},
        {"whole-type range", &derived, FXSEL(MsgUpdate, 0xFFFF), 4},
        {"class without map: as its base", &plain, FXSEL(MsgCommand, 14), 11},
        {"class without map: inherited", &plain, FXSEL(MsgUpdate, 3), 4},
        {"unmatched goes to onDefault", &deflt, FXSEL(MsgCommand, 2), 99},
        {"matched does not", &deflt, FXSEL(MsgCommand, 1), 1},
    };
    for (const Case& c : cases) {
        // An unhandled message writes nothing here, so without the reset it would show the number
        // of the case before it: id 20 leaves 2, and id 21, which comes next, expects 0.
        lastHandler = 0;
        int32_t r = c.receiver->handleMessage(nullptr, c.sel, nullptr);
        EXPECT_EQ(r, c.expect) << c.what;
        EXPECT_EQ(lastHandler, c.expect) << c.what;
    }
}

TEST(ObjectDispatch, ClassesAreFoundByExactNameAndMadeByFactory) {
    const FXMetaClass* meta = FXMetaClass::findClass("DispatchDerived");
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta->getClassName(), "DispatchDerived");
    // The length counts the terminating null: 15 letters and the null make 16, as sizeof does.
    EXPECT_EQ(meta->getClassNameLength(), sizeof("DispatchDerived"));
    EXPECT_EQ(FXMetaClass::findClass("dispatchderived"), nullptr);
    EXPECT_EQ(FXMetaClass::findClass("NoSuchClass"), nullptr);
    // FXObject is two steps up, by way of DispatchBase, so the test has to follow the whole chain
    // and not just the direct base.
    EXPECT_TRUE(meta->isDerivedFrom(FXMetaClass::findClass("FXObject")));
    EXPECT_FALSE(FXMetaClass::findClass("DispatchBase")->isDerivedFrom(meta));
    FXObject* made = meta->makeInstance();
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->getClassName(), "DispatchDerived");
    // An object counts as a member of its base classes too, but not of DispatchDefault, which
    // merely shares the base DispatchBase.
    EXPECT_TRUE(made->isMemberOf(DispatchBase::metaClassCell));
    EXPECT_FALSE(made->isMemberOf(DispatchDefault::metaClassCell));
    delete made;
}
