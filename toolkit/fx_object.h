// The toolkit's object model: every toolkit class derives from FXObject and
// registers a meta-class (name, factory, base, message map) from a static
// initialiser. A message is a 32-bit selector (type << 16 | id) and a data
// pointer; FXObject::handleMessage finds the handler through the class's
// dispatch table, which holds the class's own ranges merged over everything
// inherited, so a lookup costs one search whatever the depth of the class.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>

class FXObject;
class FXStream;

using FXSelector = uint32_t;

constexpr FXSelector FXSEL(uint32_t type, uint32_t id) {
    return (type << 16) | (id & 0xFFFFu);
}
constexpr uint32_t FXSELTYPE(FXSelector s) {
    return s >> 16;
}
constexpr uint32_t FXSELID(FXSelector s) {
    return s & 0xFFFFu;
}

// Message types; the number is what goes into the selector.
enum FXMessageType : uint32_t {
    MsgKeyPress = 1,
    MsgKeyRelease = 2,
    MsgLeftButtonPress = 3,
    MsgLeftButtonRelease = 4,
    MsgMiddleButtonPress = 5,
    MsgMiddleButtonRelease = 6,
    MsgRightButtonPress = 7,
    MsgRightButtonRelease = 8,
    MsgMotion = 9,
    MsgEnter = 10,
    MsgLeave = 11,
    MsgFocusIn = 12,
    MsgFocusOut = 13,
    MsgKeyboardChanged = 14,
    MsgUngrabbed = 15,
    MsgCreated = 16,
    MsgDestroyed = 17,
    MsgHidden = 18,
    MsgShown = 19,
    MsgConfigure = 20,
    MsgSelectionLost = 21,
    MsgSelectionGained = 22,
    MsgSelectionRequest = 23,
    MsgClose = 26,
    MsgCloseQuery = 27,
    MsgDelete = 28,
    MsgMinimize = 29,
    MsgRestore = 30,
    MsgMaximize = 31,
    MsgUpdate = 32,
    MsgCommand = 33,
    MsgClicked = 34,
    MsgDoubleClicked = 35,
    MsgTripleClicked = 36,
    MsgMouseWheel = 37,
    MsgChanged = 38,
    MsgVerify = 39,
    MsgDeselected = 40,
    MsgSelected = 41,
    MsgInserted = 42,
    MsgReplaced = 43,
    MsgDeleted = 44,
    MsgOpened = 45,
    MsgClosed = 46,
    MsgExpanded = 47,
    MsgCollapsed = 48,
    MsgBeginDrag = 49,
    MsgEndDrag = 50,
    MsgDragged = 51,
    MsgTimeout = 53,
    MsgSignal = 54,
    MsgClipboardLost = 55,
    MsgClipboardGained = 56,
    MsgClipboardRequest = 57,
    MsgChore = 58,
    MsgFocusSelf = 59,
    MsgFocusRight = 60,
    MsgFocusLeft = 61,
    MsgFocusDown = 62,
    MsgFocusUp = 63,
    MsgFocusHome = 64,
    MsgFocusEnd = 65,
    MsgFocusNext = 66,
    MsgFocusPrev = 67,
    MsgDndEnter = 68,
    MsgDndLeave = 69,
    MsgDndDrop = 70,
    MsgDndMotion = 71,
    MsgDndRequest = 72,
    MsgActivate = 73,
    MsgDeactivate = 74,
    MsgRadioChecked = 75,
    MsgUncheckRadio = 76,
    MsgDisplayChanged = 81,
    MsgScreenEvents = 82,
    MsgModalLoop = 84,
};

// A handler: receiver, sender (may be null), selector, data. Non-zero means
// handled.
using FXHandler = int32_t (*)(FXObject* receiver, FXObject* sender, FXSelector sel, void* data);

// One row of a class's message map: first and last selector (inclusive).
struct FXMapEntry {
    FXSelector first;
    FXSelector last;
    FXHandler handler;
};

// Calls a member function of the receiver's class as a handler.
template <class C, int32_t (C::*Member)(FXObject*, FXSelector, void*)>
int32_t fxMemberHandler(FXObject* receiver, FXObject* sender, FXSelector sel, void* data) {
    return (static_cast<C*>(receiver)->*Member)(sender, sel, data);
}

#define FXMAPFUNC(type, id, cls, member)                                      \
    FXMapEntry {                                                              \
        FXSEL(type, id), FXSEL(type, id), &fxMemberHandler<cls, &cls::member> \
    }
#define FXMAPFUNCS(type, idFirst, idLast, cls, member)                                 \
    FXMapEntry {                                                                       \
        FXSEL(type, idFirst), FXSEL(type, idLast), &fxMemberHandler<cls, &cls::member> \
    }

class FXMetaClass {
public:
    using Factory = FXObject* (*)();

    // Allocates the record into the cell and enters it in the registry.
    static void registerClass(FXMetaClass** cell, const char* name, uint32_t nameLength,
                              Factory factory, FXMetaClass** base, const FXMapEntry* map,
                              uint32_t entryCount);
    // Frees the record of the cell; nothing when the cell is empty.
    static void unregisterClass(FXMetaClass** cell);
    // The meta-class of that exact name (byte by byte), or null.
    static const FXMetaClass* findClass(const char* name);

    // A new instance owned by the caller; null when the class has no factory.
    FXObject* makeInstance() const;
    bool isDerivedFrom(const FXMetaClass* base) const;
    const char* getClassName() const { return name_; }
    uint32_t getClassNameLength() const { return nameLength_; }
    const FXMetaClass* getBaseClass() const { return base_ ? *base_ : nullptr; }

    // The handler whose range covers the selector, or null. Builds the
    // dispatch table on first use.
    FXHandler lookup(FXSelector sel);

private:
    struct Range {
        FXSelector first;
        FXSelector last;
        FXHandler handler;
    };
    FXMetaClass() = default;
    void build();

    const char* name_ = nullptr;
    uint32_t nameLength_ = 0;
    FXMetaClass** base_ = nullptr;
    Factory factory_ = nullptr;
    const FXMapEntry* map_ = nullptr;
    uint32_t entryCount_ = 0;
    bool built_ = false;
    // Keyed by the last selector of each range.
    std::map<FXSelector, Range> table_;
};

// Declares the meta-class members of a class; FXIMPLEMENT defines them.
#define FXDECLARE(cls)                                 \
public:                                                \
    static FXMetaClass* metaClassCell;                 \
    const FXMetaClass* getMetaClass() const override { \
        return metaClassCell;                          \
    }                                                  \
    static FXObject* manufacture();                    \
                                                       \
private:

// Registers the class before main runs and frees its record at exit.
#define FXIMPLEMENT_WITH(cls, base, map, count, factoryExpr)                                   \
    FXMetaClass* cls::metaClassCell = nullptr;                                                 \
    FXObject* cls::manufacture() {                                                             \
        return factoryExpr;                                                                    \
    }                                                                                          \
    namespace {                                                                                \
    const int cls##_registered = [] {                                                          \
        FXMetaClass::registerClass(&cls::metaClassCell, #cls, sizeof(#cls), &cls::manufacture, \
                                   &base::metaClassCell, map, count);                          \
        std::atexit([] { FXMetaClass::unregisterClass(&cls::metaClassCell); });                \
        return 1;                                                                              \
    }();                                                                                       \
    }
#define FXIMPLEMENT(cls, base, map, count) FXIMPLEMENT_WITH(cls, base, map, count, new cls)
// A class that cannot be made by name (its factory answers null).
#define FXIMPLEMENT_ABSTRACT(cls, base, map, count) FXIMPLEMENT_WITH(cls, base, map, count, nullptr)

class FXObject {
public:
    static FXMetaClass* metaClassCell;
    static FXObject* manufacture();

    FXObject() = default;
    FXObject(const FXObject&) = default;
    FXObject& operator=(const FXObject&) = default;
    // Drops the object from the live targets, so a window never has to read
    // a deleted target to know it is gone.
    virtual ~FXObject();

    // The set of objects that windows name as their target.
    static void markLiveTarget(const FXObject* object);
    static bool isLiveTarget(const FXObject* object);

    virtual const FXMetaClass* getMetaClass() const { return metaClassCell; }
    // Answers a message that no range covers; 0 here.
    virtual int32_t onDefault(FXObject* sender, FXSelector sel, void* data);
    virtual void save(FXStream& stream) const;
    virtual void load(FXStream& stream);

    const char* getClassName() const;
    bool isMemberOf(const FXMetaClass* metaClass) const;
    // The one entry point for sending a message.
    int32_t handleMessage(FXObject* sender, FXSelector sel, void* data);
};
