// The object collector's operations as the object model and the member
// references call them. Every operation works on the current collector and
// falls back as noted when none exists (before it is started, after it was
// taken down at exit).
//
// Reference counting alone never frees objects that keep each other alive
// through member references; the collector finds such groups that nothing
// outside keeps alive and asks their member references, one after another,
// to drop their targets. It also clears weak member references when their
// target dies, and it defers freeing the memory of collectible objects and
// heap member references until it holds no pointer into that memory.
#pragma once

#include <cstdint>

namespace Processor {
class RefObject;
}

namespace Processor::GC {

struct Node;
struct Edge;
struct LinkRecord;

// Edge kinds: every strong member reference is kind 5 (it holds a counted
// reference to its target), a weak one kind 7. Kind 0 edges only count in
// the final collection.
constexpr uint32_t kKindFinal = 0;
constexpr uint32_t kKindStrong = 5;
constexpr uint32_t kKindWeak = 7;

// Codes of the edge callback, callback(user, code, argument):
// kSet: argument is the member reference's value record or null (become
//   empty; weak references hold nothing to hand back);
// kRelease: drop the target (the collector breaks a cycle through this);
// kCopy: argument is an output reference; add a reference to the current
//   target and store it there. Returns nonzero when it stored one.
constexpr int kSet = 1;
constexpr int kRelease = 2;
constexpr int kCopy = 3;
using Callback = intptr_t (*)(void* user, int code, void* arg);

// The value record of an assignment: the new value, the object it keeps
// alive (a reference already added by the caller for strong kinds), and the
// slot where the member reference hands back its previous object.
struct ValueRecord {
    void* value;
    const RefObject* keep;
    const RefObject* previous;
};

// The collector node of an object, created on first use under the node
// mutex; null for a null object or without a collector.
Node* NodeOf(const RefObject* object);
// A new node for the object whose count lives at count; null without a
// collector.
Node* NewNode(const void* count);

// A new edge; null without a collector. owner may be null (a reference
// held outside any collectible object).
Edge* NewEdge(Node* owner, Node* target, uint32_t kind, void* user, Callback callback);
// Re-targets the edge: the callback stores record->value (code kSet) and
// hands back the previous object in record->previous. False when there is
// no collector or no edge: the caller then stores the value itself.
bool SetEdge(Edge* edge, Node* target, ValueRecord* record);
// Copies the target out (code kCopy into out) when it is alive. False when
// there is no collector or no edge (the caller then reads the value itself).
bool ReadEdge(Edge* edge, void* out);
void DeleteEdge(Edge* edge);

// flag 0 from the object's Destroy: may it be deleted now? flag 1 from its
// destructor: it dies. True without a collector.
bool CheckDestroy(Node* node, int flag);

// Memory of collectible objects, heap member references and other blocks
// goes back through these; without a running collector thread it is freed
// before the call returns.
void FreeObject(void* block) noexcept;
void FreeMember(void* block) noexcept;
void FreeBlock(void* block) noexcept;

// Absorbs new edges, then clears the node's weak referrers and resets its
// clean, condemned, dead and detached bits unless it was detached.
void ClearWeak(Node* node);

// A plain registry of links; the collection never reads it.
LinkRecord* AddLinkRecord(void* value, Node* target, uintptr_t extra);
void SetLinkRecord(LinkRecord* record, void* value);
void RemoveLinkRecord(LinkRecord* record);

// Serialises member references that have no edge (made while no collector
// existed) or that outlived the collector.
void LockFallback() noexcept;
void UnlockFallback() noexcept;

}  // namespace Processor::GC
