// The collector's operations on the current collector, with their fallbacks
// when none exists.
#include "processor/gc/gc.h"

#include <new>

#include "processor/gc/collector.h"
#include "processor/mutex.h"
#include "processor/object.h"
#include "processor/singleton.h"

namespace Processor::GC {

namespace {
// Recursive, so a thread that already holds it can lock again; each lock still needs its own
// unlock on the same thread.
constinit StaticObject<RecursiveMutex> g_fallback_mutex;
}  // namespace

void LockFallback() noexcept {
    g_fallback_mutex.Get().Lock();
}
void UnlockFallback() noexcept {
    g_fallback_mutex.Get().Unlock();
}

Node* NodeOf(const RefObject* object) {
    if (!object) return nullptr;
    CurrentCollector c;
    if (!c) return nullptr;
    // This first look takes no mutex. A thread that finds null must look again under it, since
    // another may have stored a node meanwhile and the object would get two.
    if (Node* n = object->CollectorNode()) return n;
    ScopedLock lock(NodeMutex::Get());
    Node* n = object->CollectorNode();
    if (!n) {
        n = c->GetGraph().NewNode(static_cast<const std::atomic<int32_t>*>(object->CountAddress()));
        object->SetCollectorNode(n);
    }
    return n;
}

Node* NewNode(const void* count) {
    CurrentCollector c;
    if (!c) return nullptr;
    return c->GetGraph().NewNode(static_cast<const std::atomic<int32_t>*>(count));
}

Edge* NewEdge(Node* owner, Node* target, uint32_t kind, void* user, Callback callback) {
    CurrentCollector c;
    if (!c) return nullptr;
    Edge* e = c->GetGraph().NewEdge(owner, target, kind, user, callback);
    // Creation counts too, even without a target: from a full count of 42, the 42nd call takes it
    // from 1 to 0 and wakes the thread.
    c->CountDown();
    return e;
}

bool SetEdge(Edge* edge, Node* target, ValueRecord* record) {
    if (!edge) return false;
    CurrentCollector c;
    if (!c) return false;
    c->GetGraph().SetEdge(edge, target, record);
    c->CountDown();
    return true;
}

bool ReadEdge(Edge* edge, void* out) {
    if (!edge) return false;
    CurrentCollector c;
    if (!c) return false;
    // With an empty or dead target the copy callback does not run and out stays untouched, yet the
    // result is true.
    c->GetGraph().ReadEdge(edge, out);
    return true;
}

void DeleteEdge(Edge* edge) {
    if (!edge) return;
    CurrentCollector c;
    // Without a collector the edge is left alone: the graph's destructor may already have deleted
    // it.
    if (c) c->GetGraph().DeleteEdge(edge);
}

bool CheckDestroy(Node* node, int flag) {
    if (!node) return true;
    CurrentCollector c;
    if (!c) return true;
    // For flag 0 the graph refuses a dead node or a nonzero count, and marks the node dead
    // otherwise, so one of two racing calls wins.
    bool allowed = c->GetGraph().CheckDestroy(node, flag);
    c->CountDown();
    return allowed;
}

namespace {
void DeferFree(void* block) noexcept {
    if (!block) return;
    CurrentCollector c;
    if (!c) {
        ::operator delete(block);
        return;
    }
    Graph& g = c->GetGraph();
    if (!g.QueueFree(block)) {
        // No queue record could be allocated. FreeNow handles pending operations first, so a
        // queued dead node is retired before its object's memory goes.
        g.FreeNow(block);
    } else if (!c->Running()) {
        // No thread to do it later: the block is gone before we return.
        g.ProcessPendingLocked();
    }
    c->CountDown();
}
}  // namespace

void FreeObject(void* block) noexcept {
    DeferFree(block);
}
void FreeMember(void* block) noexcept {
    DeferFree(block);
}
void FreeBlock(void* block) noexcept {
    DeferFree(block);
}

void ClearWeak(Node* node) {
    if (!node) return;
    CurrentCollector c;
    if (c) c->GetGraph().ClearWeak(node);
}

LinkRecord* AddLinkRecord(void* value, Node* target, uintptr_t extra) {
    CurrentCollector c;
    if (!c) return nullptr;
    return c->GetGraph().AddLinkRecord(value, target, extra);
}

void SetLinkRecord(LinkRecord* record, void* value) {
    if (!record) return;
    CurrentCollector c;
    if (c) c->GetGraph().SetLinkRecord(record, value);
}

void RemoveLinkRecord(LinkRecord* record) {
    if (!record) return;
    CurrentCollector c;
    // The record is pooled or deleted, so the caller must drop its pointer; a later AddLinkRecord
    // may reuse it.
    if (c) c->GetGraph().RemoveLinkRecord(record);
}

}  // namespace Processor::GC
