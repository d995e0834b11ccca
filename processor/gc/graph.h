// The collector's graph: nodes (one per object that takes part in a member
// reference), edges (one per member reference), the pending list of deferred
// destructions and frees, and the collection passes.
//
// A pass works on the nodes that own outgoing edges (the tracked list). It
// stamps each node with the object's count, subtracts the strong edges that
// reach it from tracked nodes, marks everything reachable from a node with
// a count left over (or one that a thread touched meanwhile) and condemns
// the rest. Mutators never stop: every read, assignment and registration
// clears the clean bit of the node it touches, and a pass that finds a
// touched candidate gives up and tries again later.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "processor/gc/gc.h"
#include "processor/mutex.h"
#include "processor/plain_thread.h"

namespace Processor::GC {

// Circular doubly linked list link; a link that is in no list points to
// itself.
struct Link {
    Link* next;
    Link* prev;

    void Init() noexcept { next = prev = this; }
    bool Listed() const noexcept { return next != this; }
    void Unlink() noexcept {
        prev->next = next;
        next->prev = prev;
        Init();
    }
    // Appends l at the end of the list headed by this.
    void Append(Link* l) noexcept {
        l->prev = prev;
        l->next = this;
        prev->next = l;
        prev = l;
    }
    // Moves every item of from to the end of this list.
    void Splice(Link* from) noexcept {
        if (!from->Listed()) return;
        Link* first = from->next;
        Link* last = from->prev;
        first->prev = prev;
        prev->next = first;
        last->next = this;
        prev = last;
        from->Init();
    }
};

// Node flag bits.
constexpr uint32_t kStampMask = 0xffu;
constexpr uint32_t kStampValid = 1u << 27;
constexpr uint32_t kClean = 1u << 28;
constexpr uint32_t kCondemned = 1u << 29;
constexpr uint32_t kDead = 1u << 30;
constexpr uint32_t kDetached = 1u << 31;

// Edge identity bits.
constexpr uint32_t kSequenceMask = 0x7ffffffu;
constexpr uint32_t kInactive = 1u << 27;
constexpr uint32_t kAbandoned = 1u << 28;
constexpr uint32_t kKindShift = 29;
constexpr uint32_t kLabelMask = ~(kInactive | kAbandoned);

constexpr uint32_t kReachable = 0xffffffffu;

struct Node : Link {
    std::atomic<uint32_t> flags;
    // During a pass: the object's count minus the strong edges from tracked
    // nodes; kReachable marks a node reached from a root.
    uint32_t work;
    Link out;   // outgoing edges
    Link weak;  // weak edges whose target this is
    const std::atomic<int32_t>* count;

    bool Alive() const noexcept {
        return (flags.load(std::memory_order_acquire) & (kCondemned | kDead)) == 0;
    }
};

struct Edge : Link {
    std::atomic<Node*> owner;
    std::atomic<Node*> target;
    std::atomic<uint32_t> identity;
    void* user;
    Callback callback;

    uint32_t Kind() const noexcept {
        return identity.load(std::memory_order_relaxed) >> kKindShift;
    }
    bool Inactive() const noexcept {
        return (identity.load(std::memory_order_acquire) & kInactive) != 0;
    }
};

struct LinkRecord {
    LinkRecord* next;
    LinkRecord* prev;
    void* value;
    Node* target;
    uintptr_t extra;
};

// Pending operation flag bits.
constexpr uint32_t kOpDestructed = 1u;  // the object's destructor has run
constexpr uint32_t kOpMemory = 2u;      // free a memory block

struct PendingOp {
    uint32_t flags;
    void* what;  // the node, or the memory block
    PendingOp* next;
};

// Counters for tests and benchmarks.
struct GraphStats {
    uint64_t passes = 0;
    uint64_t aborted = 0;   // passes given up because a candidate was touched
    uint64_t garbage = 0;   // passes that found unreachable nodes
    uint64_t released = 0;  // edges released to break cycles
    uint64_t nodes_freed = 0;
    uint64_t blocks_freed = 0;
    uint32_t epoch = 0;
    uint64_t tracked = 0;  // nodes in the tracked list after the last pass
};

// Called after the marking of a pass, before candidates are picked, with
// the collection mutex held (tests use it to touch objects mid-pass).
using PassHook = void (*)(void* data, uint32_t epoch);

class Graph {
public:
    Graph();
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // Mutator side (any thread).
    Node* NewNode(const std::atomic<int32_t>* count);
    Edge* NewEdge(Node* owner, Node* target, uint32_t kind, void* user, Callback callback);
    void SetEdge(Edge* e, Node* target, ValueRecord* record);
    void ReadEdge(Edge* e, void* out);
    void DeleteEdge(Edge* e);
    bool CheckDestroy(Node* n, int flag);
    // Queues a block; false when no record could be allocated (the caller
    // then frees it through FreeNow).
    bool QueueFree(void* block) noexcept;
    // Frees a block at once after processing the pending list (used when no
    // record could be allocated).
    void FreeNow(void* block) noexcept;
    void ClearWeak(Node* n);

    LinkRecord* AddLinkRecord(void* value, Node* target, uintptr_t extra);
    void SetLinkRecord(LinkRecord* r, void* value);
    void RemoveLinkRecord(LinkRecord* r);

    // Collector side.
    // Processes the pending list under the collection mutex.
    void ProcessPendingLocked() noexcept;
    // One pending-list processing and one pass; true while work remains.
    bool Step();
    // Passes that also count kind-0 edges, until no garbage and no new edges
    // remain.
    void FinalCollect();
    bool HasWork();

    GraphStats Stats();
    void SetPassHook(PassHook hook, void* data);

private:
    enum class PassResult { NoGarbage, WorkDone };

    // Records.
    Node* AllocNode();
    void FreeNode(Node* n) noexcept;
    Edge* AllocEdge();
    void FreeEdge(Edge* e) noexcept;
    PendingOp* AllocOp() noexcept;
    void FreeOp(PendingOp* op) noexcept;
    void PushPending(PendingOp* op) noexcept;

    // Edge bookkeeping.
    void RegisterStrong(Edge* e);
    void RegisterWeak(Edge* e);  // lock 2 held for writing
    bool DropEdge(Edge* e) noexcept;
    void ClearWeakReferrers(Node* n) noexcept;
    void RetireNode(Node* n) noexcept;
    void RetireNow(Node* n) noexcept;

    // Collection (collection mutex held).
    void Absorb() noexcept;
    void ProcessPending() noexcept;
    PassResult Pass(bool full);
    void Stamp(Node* n, uint32_t stamp, bool zero_is_reachable) noexcept;
    void UnlinkNode(Node* n) noexcept;
    static int32_t CountOf(const Node* n) noexcept;
    bool NewEdgesEmpty() noexcept;
    bool PendingEmpty() noexcept;

    static void ClearClean(Node* n) noexcept {
        n->flags.fetch_and(~kClean, std::memory_order_acq_rel);
    }

    Link new_edges_;    // new-edge mutex
    Link tracked_;      // collection mutex
    Link unreachable_;  // collection mutex; empty between passes
    LinkRecord* links_ = nullptr;

    // Lock 1 guards the targets of strong edges; lock 2 the weak edges, the
    // weak-referrer lists and the dead bit.
    Plain::SharedLock lock1_;
    Plain::SharedLock lock2_;

    struct OwnedMutex {
        Mutex m;
        OwnedMutex() { m.Init(); }
        ~OwnedMutex() { m.Destroy(); }
    };
    OwnedMutex link_mutex_, new_edge_mutex_, op_pool_mutex_, pending_mutex_, node_op_mutex_,
        inactive_mutex_, pool_mutex_, collect_mutex_, abandon_mutex_;

    uint32_t epoch_ = 0;

    // Free lists of recycled records.
    PendingOp* op_pool_ = nullptr;
    uint32_t op_pool_count_ = 0;
    Node* node_pool_ = nullptr;
    std::atomic<uint32_t> node_pool_count_{0};
    LinkRecord* link_pool_ = nullptr;
    std::atomic<uint32_t> link_pool_count_{0};
    Edge* edge_pool_ = nullptr;
    std::atomic<uint32_t> edge_pool_count_{0};

    PendingOp* pending_ = nullptr;  // newest first; pending mutex

    std::atomic<uint32_t> edge_counter_{0};

    std::vector<Edge*> release_;  // scratch of the release step
    GraphStats stats_;            // collection mutex
    PassHook hook_ = nullptr;
    void* hook_data_ = nullptr;
};

}  // namespace Processor::GC
