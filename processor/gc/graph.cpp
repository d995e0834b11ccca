#include "processor/gc/graph.h"

#include <new>

namespace Processor::GC {

namespace {

struct SharedGuard {
    explicit SharedGuard(Plain::SharedLock& l) : lock(l) { lock.LockShared(); }
    ~SharedGuard() { lock.Unlock(); }
    Plain::SharedLock& lock;
};

struct ExclusiveGuard {
    explicit ExclusiveGuard(Plain::SharedLock& l) : lock(l) { lock.LockExclusive(); }
    ~ExclusiveGuard() { lock.Unlock(); }
    Plain::SharedLock& lock;
};

// Pool limits: a freed record is kept when the pool holds no more than this
// many before the push. Edges are always kept.
constexpr uint32_t kMaxPooledOps = 1000;
constexpr uint32_t kMaxPooledNodes = 100;
constexpr uint32_t kMaxPooledLinks = 100;

// Written over the back link of a pooled edge.
Link* const kPooledMarker = reinterpret_cast<Link*>(uintptr_t(0xfcccfcccu));

}  // namespace

Graph::Graph() {
    new_edges_.Init();
    tracked_.Init();
    unreachable_.Init();
}

Graph::~Graph() {
    // Whatever is still pending: blocks are freed, dead nodes retired.
    ProcessPendingLocked();
    // Records of objects that outlived the collector; their objects no
    // longer reach the graph once the collector is gone.
    auto free_out = [](Node* n) {
        while (n->out.Listed()) {
            Link* l = n->out.next;
            l->Unlink();
            delete static_cast<Edge*>(l);
        }
    };
    tracked_.Splice(&unreachable_);
    while (tracked_.Listed()) {
        Node* n = static_cast<Node*>(tracked_.next);
        n->Unlink();
        free_out(n);
        delete n;
    }
    while (new_edges_.Listed()) {
        Link* l = new_edges_.next;
        l->Unlink();
        delete static_cast<Edge*>(l);
    }
    while (op_pool_) {
        PendingOp* next = op_pool_->next;
        delete op_pool_;
        op_pool_ = next;
    }
    while (node_pool_) {
        Node* next = static_cast<Node*>(node_pool_->next);
        delete node_pool_;
        node_pool_ = next;
    }
    while (edge_pool_) {
        Edge* next = static_cast<Edge*>(edge_pool_->next);
        delete edge_pool_;
        edge_pool_ = next;
    }
    while (link_pool_) {
        LinkRecord* next = link_pool_->next;
        delete link_pool_;
        link_pool_ = next;
    }
    while (links_) {
        LinkRecord* next = links_->next;
        delete links_;
        links_ = next;
    }
}

// ---------------------------------------------------------------------------
// Records.

Node* Graph::AllocNode() {
    {
        ScopedLock lock(pool_mutex_.m);
        if (Node* n = node_pool_) {
            node_pool_ = static_cast<Node*>(n->next);
            node_pool_count_.fetch_sub(1, std::memory_order_relaxed);
            return n;
        }
    }
    return new Node;
}

void Graph::FreeNode(Node* n) noexcept {
    {
        ScopedLock lock(pool_mutex_.m);
        if (node_pool_count_.load(std::memory_order_relaxed) <= kMaxPooledNodes) {
            n->next = node_pool_;
            n->prev = nullptr;
            node_pool_ = n;
            node_pool_count_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    delete n;
}

Edge* Graph::AllocEdge() {
    {
        ScopedLock lock(pool_mutex_.m);
        if (Edge* e = edge_pool_) {
            edge_pool_ = static_cast<Edge*>(e->next);
            edge_pool_count_.fetch_sub(1, std::memory_order_relaxed);
            return e;
        }
    }
    return new Edge;
}

void Graph::FreeEdge(Edge* e) noexcept {
    ScopedLock lock(pool_mutex_.m);
    e->next = edge_pool_;
    e->prev = kPooledMarker;
    edge_pool_ = e;
    edge_pool_count_.fetch_add(1, std::memory_order_relaxed);
}

PendingOp* Graph::AllocOp() noexcept {
    {
        ScopedLock lock(op_pool_mutex_.m);
        if (PendingOp* op = op_pool_) {
            op_pool_ = op->next;
            --op_pool_count_;
            return op;
        }
    }
    return new (std::nothrow) PendingOp;
}

void Graph::FreeOp(PendingOp* op) noexcept {
    {
        ScopedLock lock(op_pool_mutex_.m);
        if (op_pool_count_ <= kMaxPooledOps) {
            op->next = op_pool_;
            op_pool_ = op;
            ++op_pool_count_;
            return;
        }
    }
    delete op;
}

void Graph::PushPending(PendingOp* op) noexcept {
    ScopedLock lock(pending_mutex_.m);
    op->next = pending_;
    pending_ = op;
}

// ---------------------------------------------------------------------------
// Mutator side.

Node* Graph::NewNode(const std::atomic<int32_t>* count) {
    Node* n = AllocNode();
    n->Init();
    n->flags.store(0, std::memory_order_relaxed);
    n->work = 0;
    n->out.Init();
    n->weak.Init();
    n->count = count;
    return n;
}

Edge* Graph::NewEdge(Node* owner, Node* target, uint32_t kind, void* user, Callback callback) {
    Edge* e = AllocEdge();
    e->Init();
    e->owner.store(owner, std::memory_order_relaxed);
    e->target.store(target, std::memory_order_relaxed);
    e->user = user;
    e->callback = callback;
    uint32_t seq = (edge_counter_.fetch_add(1, std::memory_order_relaxed) + 1) & kSequenceMask;
    e->identity.store((kind << kKindShift) | seq, std::memory_order_release);
    if (kind == kKindWeak) {
        ExclusiveGuard g(lock2_);
        RegisterWeak(e);
    } else if (owner && target) {
        ClearClean(target);
        ScopedLock lock(new_edge_mutex_.m);
        new_edges_.Append(e);
    }
    return e;
}

void Graph::RegisterWeak(Edge* e) {
    Node* t = e->target.load(std::memory_order_relaxed);
    if (!t) return;
    if (t->Alive()) {
        e->identity.fetch_and(~kInactive, std::memory_order_acq_rel);
        t->weak.Append(e);
    } else {
        // The target is already dying: the reference reads empty at once.
        e->callback(e->user, kSet, nullptr);
        e->target.store(nullptr, std::memory_order_release);
    }
}

void Graph::RegisterStrong(Edge* e) {
    if (Node* t = e->target.load(std::memory_order_relaxed)) ClearClean(t);
    // The inactive bit and the decision to list the edge again are taken
    // under one mutex, so that a concurrent drop either sees the edge still
    // inactive (and unlinks it before we list it) or sees it active.
    ScopedLock lock(inactive_mutex_.m);
    if (e->identity.load(std::memory_order_acquire) & kInactive) {
        // Still listed where it was.
        e->identity.fetch_and(~kInactive, std::memory_order_acq_rel);
        return;
    }
    ScopedLock list(new_edge_mutex_.m);
    new_edges_.Append(e);
}

void Graph::SetEdge(Edge* e, Node* n, ValueRecord* v) {
    const bool has_value = v && v->value;
    if (e->Kind() == kKindWeak) {
        ExclusiveGuard g(lock2_);
        if (e->target.load(std::memory_order_relaxed)) e->Unlink();
        e->callback(e->user, kSet, v);
        e->target.store(n, std::memory_order_release);
        if (has_value) RegisterWeak(e);
        return;
    }
    ExclusiveGuard g(lock1_);
    Node* old = e->target.load(std::memory_order_relaxed);
    Node* owner = e->owner.load(std::memory_order_relaxed);
    if (!old || !owner) {
        e->callback(e->user, kSet, v);
        e->target.store(n, std::memory_order_release);
        // An empty assignment of an empty reference registers nothing: an
        // edge without target must never be listed as active.
        if (has_value && owner && n) RegisterStrong(e);
        return;
    }
    ClearClean(old);
    if (n) ClearClean(n);
    e->callback(e->user, kSet, v);
    e->target.store(n, std::memory_order_release);
    if (!has_value || !n)
        e->identity.fetch_or(kInactive, std::memory_order_acq_rel);
    else
        ClearClean(n);
}

void Graph::ReadEdge(Edge* e, void* out) {
    // The clean bit is cleared after the reference is taken as well: a pass
    // that stamped the node before our count change then sees it touched.
    if (e->Kind() == kKindWeak) {
        SharedGuard g(lock2_);
        Node* t = e->target.load(std::memory_order_acquire);
        if (t && t->Alive()) {
            ClearClean(t);
            e->callback(e->user, kCopy, out);
            ClearClean(t);
        }
        return;
    }
    SharedGuard g(lock1_);
    Node* t = e->target.load(std::memory_order_acquire);
    if (t && !(t->flags.load(std::memory_order_acquire) & kDead)) {
        ClearClean(t);
        e->callback(e->user, kCopy, out);
        ClearClean(t);
    }
}

void Graph::DeleteEdge(Edge* e) {
    if (e->Inactive()) {
        ScopedLock lock(abandon_mutex_.m);
        if (e->Inactive()) {
            // Still listed: the collector frees it when it unlinks it.
            e->identity.fetch_or(kAbandoned, std::memory_order_acq_rel);
            return;
        }
    }
    FreeEdge(e);
}

bool Graph::CheckDestroy(Node* n, int flag) {
    if (flag == 0 && (n->flags.load(std::memory_order_acquire) & kDead)) return false;
    {
        ExclusiveGuard g(lock2_);
        if (flag == 0) {
            // Checked again under the lock: of two racing destroy calls
            // only one may delete.
            if (n->flags.load(std::memory_order_acquire) & kDead) return false;
            if (n->count->load(std::memory_order_acquire) != 0) return false;
        }
        // The destructor runs whatever the count says (an object deleted
        // directly): its node must be retired all the same.
        n->flags.fetch_or(kDead, std::memory_order_acq_rel);
    }
    if (flag == 1) {
        ScopedLock lock(pending_mutex_.m);
        if (pending_ && !(pending_->flags & kOpMemory) && pending_->what == n) {
            pending_->flags |= kOpDestructed;
            return true;
        }
    }
    PendingOp* op = AllocOp();
    if (!op) {
        // Out of memory: the destructor's notice alone retires the node, so
        // the early one may be skipped; the destructor's is done here.
        if (flag == 1) RetireNow(n);
        return true;
    }
    op->flags = flag ? kOpDestructed : 0;
    op->what = n;
    PushPending(op);
    return true;
}

bool Graph::QueueFree(void* block) noexcept {
    PendingOp* op = AllocOp();
    if (!op) return false;
    op->flags = kOpMemory;
    op->what = block;
    PushPending(op);
    return true;
}

void Graph::FreeNow(void* block) noexcept {
    ScopedLock lock(collect_mutex_.m);
    ProcessPending();
    ::operator delete(block);
    ++stats_.blocks_freed;
}

void Graph::RetireNow(Node* n) noexcept {
    ScopedLock lock(collect_mutex_.m);
    ProcessPending();
    Absorb();
    {
        ScopedLock op(node_op_mutex_.m);
        ClearWeakReferrers(n);
        n->flags.fetch_or(kDetached, std::memory_order_acq_rel);
    }
    RetireNode(n);
}

void Graph::ClearWeak(Node* n) {
    ScopedLock lock(collect_mutex_.m);
    Absorb();
    if (n->flags.load(std::memory_order_acquire) & kDetached) return;
    ClearWeakReferrers(n);
    n->flags.fetch_and(~(kClean | kCondemned | kDead | kDetached), std::memory_order_acq_rel);
}

LinkRecord* Graph::AddLinkRecord(void* value, Node* target, uintptr_t extra) {
    LinkRecord* r = nullptr;
    {
        ScopedLock lock(pool_mutex_.m);
        if ((r = link_pool_)) {
            link_pool_ = r->next;
            link_pool_count_.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    if (!r) r = new LinkRecord;
    r->value = value;
    r->target = target;
    r->extra = extra;
    ScopedLock lock(link_mutex_.m);
    r->prev = nullptr;
    r->next = links_;
    if (links_) links_->prev = r;
    links_ = r;
    return r;
}

void Graph::SetLinkRecord(LinkRecord* r, void* value) {
    ScopedLock lock(link_mutex_.m);
    r->value = value;
}

void Graph::RemoveLinkRecord(LinkRecord* r) {
    {
        ScopedLock lock(link_mutex_.m);
        if (r->prev)
            r->prev->next = r->next;
        else
            links_ = r->next;
        if (r->next) r->next->prev = r->prev;
    }
    {
        ScopedLock lock(pool_mutex_.m);
        if (link_pool_count_.load(std::memory_order_relaxed) <= kMaxPooledLinks) {
            r->next = link_pool_;
            link_pool_ = r;
            link_pool_count_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    delete r;
}

// ---------------------------------------------------------------------------
// Edge bookkeeping of the collector.

bool Graph::DropEdge(Edge* e) noexcept {
    // One hold of the inactive-edge mutex covers the test, the unlink and
    // the clearing of the bit: a re-registration in between would otherwise
    // find the edge inactive, leave it "where it was" and lose it.
    ScopedLock lock(inactive_mutex_.m);
    if (!e->Inactive()) return false;
    e->Unlink();
    ScopedLock abandon(abandon_mutex_.m);
    if (e->identity.load(std::memory_order_acquire) & kAbandoned)
        FreeEdge(e);
    else
        e->identity.fetch_and(~kInactive, std::memory_order_acq_rel);
    return true;
}

void Graph::ClearWeakReferrers(Node* n) noexcept {
    for (;;) {
        ExclusiveGuard g(lock2_);
        if (!n->weak.Listed()) return;
        Edge* e = static_cast<Edge*>(n->weak.next);
        e->Unlink();
        e->callback(e->user, kSet, nullptr);
        e->target.store(nullptr, std::memory_order_release);
    }
}

void Graph::RetireNode(Node* n) noexcept {
    for (Link* l = n->out.next; l != &n->out;) {
        Edge* e = static_cast<Edge*>(l);
        l = l->next;
        if (DropEdge(e)) continue;
        // Still active: a member reference that outlived its owner (leaked
        // with it). It stays usable but no longer belongs to the graph.
        ScopedLock lock(inactive_mutex_.m);
        e->Unlink();
        e->owner.store(nullptr, std::memory_order_relaxed);
    }
    n->flags.fetch_or(kCondemned, std::memory_order_acq_rel);
    if (n->Listed()) UnlinkNode(n);
    FreeNode(n);
    ++stats_.nodes_freed;
}

// ---------------------------------------------------------------------------
// Collection.

void Graph::ProcessPendingLocked() noexcept {
    ScopedLock lock(collect_mutex_.m);
    ProcessPending();
}

void Graph::ProcessPending() noexcept {
    PendingOp* list;
    {
        ScopedLock lock(pending_mutex_.m);
        list = pending_;
        pending_ = nullptr;
    }
    if (!list) return;
    Absorb();
    PendingOp* kept = nullptr;
    PendingOp** tail = &kept;
    for (PendingOp* op = list; op;) {
        PendingOp* next = op->next;
        if (!(op->flags & kOpMemory)) {
            Node* n = static_cast<Node*>(op->what);
            ScopedLock lock(node_op_mutex_.m);
            if (n->Alive()) {
                FreeOp(op);
                op = next;
                continue;
            }
            ClearWeakReferrers(n);
            n->flags.fetch_or(kDetached, std::memory_order_acq_rel);
        }
        if (!(op->flags & (kOpDestructed | kOpMemory))) {
            // The destructor has not run yet; it queues its own notice.
            FreeOp(op);
        } else {
            op->next = nullptr;
            *tail = op;
            tail = &op->next;
        }
        op = next;
    }
    // Nodes first: once a node has left the graph nothing reads the
    // object's memory through it.
    for (PendingOp* op = kept; op; op = op->next)
        if (!(op->flags & kOpMemory)) RetireNode(static_cast<Node*>(op->what));
    for (PendingOp* op = kept; op;) {
        PendingOp* next = op->next;
        if (op->flags & kOpMemory) {
            ::operator delete(op->what);
            ++stats_.blocks_freed;
        }
        FreeOp(op);
        op = next;
    }
}

void Graph::Absorb() noexcept {
    Link local;
    local.Init();
    {
        ScopedLock lock(new_edge_mutex_.m);
        local.Splice(&new_edges_);
    }
    if (!local.Listed()) return;
    Link retry;
    retry.Init();
    while (local.Listed()) {
        Edge* e = static_cast<Edge*>(local.next);
        Node* t = e->target.load(std::memory_order_acquire);
        if (!t || e->Inactive()) {
            if (DropEdge(e)) continue;
            t = e->target.load(std::memory_order_acquire);
            if (!t) {
                // Being set empty by another thread, which sets the inactive
                // bit next; look again at the next absorption.
                e->Unlink();
                retry.Append(e);
                continue;
            }
        }
        ClearClean(t);
        Node* owner = e->owner.load(std::memory_order_relaxed);
        e->Unlink();
        owner->out.Append(e);
        if (!owner->Listed()) tracked_.Append(owner);
    }
    if (retry.Listed()) {
        ScopedLock lock(new_edge_mutex_.m);
        new_edges_.Splice(&retry);
    }
}

int32_t Graph::CountOf(const Node* n) noexcept {
    // A dead object's memory may already be on its way back: its count is
    // zero by definition.
    if (n->flags.load(std::memory_order_acquire) & kDead) return 0;
    return n->count->load(std::memory_order_acquire);
}

void Graph::Stamp(Node* n, uint32_t stamp, bool zero_is_reachable) noexcept {
    uint32_t f = n->flags.load(std::memory_order_acquire);
    if ((f & (kStampMask | kStampValid)) == stamp) return;
    // The clean bit is set before the count is read: a thread that changes
    // the count and then clears the bit is either counted or seen.
    while (!n->flags.compare_exchange_weak(f, (f & ~kStampMask) | stamp | kClean,
                                           std::memory_order_acq_rel)) {
    }
    int32_t c = CountOf(n);
    n->work = (zero_is_reachable && c == 0) ? kReachable : uint32_t(c);
}

void Graph::UnlinkNode(Node* n) noexcept {
    n->Unlink();
    // Out of every list the stamp goes stale; an epoch that comes round
    // again must not pass an old work count for a fresh one.
    n->flags.fetch_and(~kStampValid, std::memory_order_acq_rel);
}

bool Graph::NewEdgesEmpty() noexcept {
    ScopedLock lock(new_edge_mutex_.m);
    return !new_edges_.Listed();
}

bool Graph::PendingEmpty() noexcept {
    ScopedLock lock(pending_mutex_.m);
    return pending_ == nullptr;
}

Graph::PassResult Graph::Pass(bool full) {
    Absorb();
    ++stats_.passes;
    const uint32_t epoch = ++epoch_;
    stats_.epoch = epoch;
    const uint32_t stamp = (epoch & kStampMask) | kStampValid;

    // Count: each node's work count is its object's count minus the strong
    // edges that reach it from tracked nodes.
    for (Link* l = tracked_.next; l != &tracked_;) {
        Node* n = static_cast<Node*>(l);
        l = l->next;
        Stamp(n, stamp, true);
        for (Link* el = n->out.next; el != &n->out;) {
            Edge* e = static_cast<Edge*>(el);
            el = el->next;
            Node* t = e->target.load(std::memory_order_acquire);
            if (!t || e->Inactive()) {
                if (DropEdge(e)) continue;
                t = e->target.load(std::memory_order_acquire);
                if (!t || e->Inactive()) continue;
            }
            if (e->Kind() == kKindFinal && !full) continue;
            if (!t->Listed()) continue;
            Stamp(t, stamp, false);
            if (e->Inactive()) ClearClean(t);
            --t->work;
        }
        if (!n->out.Listed()) UnlinkNode(n);
    }

    // Propagate from every node with a count left over or touched since it
    // was stamped. A reached node moves to the end, so one walk visits all
    // that it reaches; the second walk catches nodes touched during the
    // first.
    for (int round = 0; round < 2; ++round) {
        for (Link* l = tracked_.next; l != &tracked_; l = l->next) {
            Node* n = static_cast<Node*>(l);
            if (n->work == 0 && (n->flags.load(std::memory_order_acquire) & kClean)) continue;
            for (Link* el = n->out.next; el != &n->out; el = el->next) {
                Edge* e = static_cast<Edge*>(el);
                if (e->Inactive()) continue;
                Node* t = e->target.load(std::memory_order_acquire);
                if (!t || t->work != 0) continue;
                t->work = kReachable;
                if (t != n && t->Listed()) {
                    t->Unlink();
                    tracked_.Append(t);
                }
            }
        }
    }

    if (hook_) hook_(hook_data_, epoch);

    // Candidates. Weak readers are kept out while the condemned bits are
    // set and the clean bits checked: a weak read either finished before
    // (and left its node unclean) or comes after and finds it condemned.
    // An aborted pass clears its condemned bits before any reader can see
    // them.
    {
        ExclusiveGuard g(lock2_);
        for (Link* l = tracked_.next; l != &tracked_;) {
            Node* n = static_cast<Node*>(l);
            l = l->next;
            if (n->work != 0) continue;
            n->flags.fetch_or(kCondemned, std::memory_order_acq_rel);
            if (!(n->flags.load(std::memory_order_acquire) & kClean)) {
                n->flags.fetch_and(~kCondemned, std::memory_order_acq_rel);
                for (Link* u = unreachable_.next; u != &unreachable_; u = u->next)
                    static_cast<Node*>(u)->flags.fetch_and(~kCondemned, std::memory_order_acq_rel);
                tracked_.Splice(&unreachable_);
                ++stats_.aborted;
                return PassResult::WorkDone;
            }
            n->Unlink();
            unreachable_.Append(n);
        }
    }
    if (!unreachable_.Listed()) return PassResult::NoGarbage;
    ++stats_.garbage;

    // Label: each unreachable node gets the smallest identity among the
    // edges that reach it from unreachable nodes.
    for (Link* l = unreachable_.next; l != &unreachable_;) {
        Node* u = static_cast<Node*>(l);
        l = l->next;
        for (Link* el = u->out.next; el != &u->out;) {
            Edge* e = static_cast<Edge*>(el);
            el = el->next;
            if (e->Inactive() && DropEdge(e)) continue;
            Node* t = e->target.load(std::memory_order_acquire);
            if (!t) continue;
            uint32_t id = e->identity.load(std::memory_order_relaxed) & kLabelMask;
            if (t->work == 0 || t->work > id) t->work = id;
        }
        if (!u->out.Listed() && CountOf(u) == 0) UnlinkNode(u);
    }

    // Pick: the largest label; on equal labels the smaller count, then the
    // earlier node.
    Node* chosen = nullptr;
    uint32_t best_label = 0;
    int32_t best_count = 0;
    for (Link* l = unreachable_.next; l != &unreachable_; l = l->next) {
        Node* u = static_cast<Node*>(l);
        uint32_t label = u->work;
        u->work = kReachable;
        int32_t c = CountOf(u);
        if (c == 0) continue;
        if (!chosen || label > best_label || (label == best_label && c < best_count)) {
            chosen = u;
            best_label = label;
            best_count = c;
        }
    }
    if (!chosen) {
        tracked_.Splice(&unreachable_);
        return PassResult::WorkDone;
    }

    // Release every edge into the chosen node. The edges are gathered
    // first: while the collection mutex is open for a callback, another
    // thread may drop the edge just released, so the walk must not go on
    // from it. The others stay active and belong to garbage owners that
    // nobody else touches until the last release.
    release_.clear();
    try {
        for (Link* l = unreachable_.next; l != &unreachable_; l = l->next) {
            Node* u = static_cast<Node*>(l);
            for (Link* el = u->out.next; el != &u->out;) {
                Edge* e = static_cast<Edge*>(el);
                el = el->next;
                if (e->Inactive()) {
                    if (DropEdge(e)) continue;
                }
                if (!e->Inactive() && e->target.load(std::memory_order_acquire) == chosen)
                    release_.push_back(e);
            }
        }
    } catch (...) {
        // Out of memory: release what was gathered; the next pass does the
        // rest.
    }
    for (size_t i = 0; i < release_.size(); ++i) {
        Edge* e = release_[i];
        // After the last release the chosen object dies and may take any
        // unreachable node with it: the list goes back first.
        bool last = i + 1 == release_.size() || CountOf(chosen) <= 1;
        if (last) tracked_.Splice(&unreachable_);
        ++stats_.released;
        collect_mutex_.m.Unlock();
        e->callback(e->user, kRelease, nullptr);
        collect_mutex_.m.Lock();
        if (last) break;
    }
    release_.clear();
    tracked_.Splice(&unreachable_);
    return PassResult::WorkDone;
}

bool Graph::Step() {
    ScopedLock lock(collect_mutex_.m);
    ProcessPending();
    PassResult r = Pass(false);
    return !(r == PassResult::NoGarbage && NewEdgesEmpty() && PendingEmpty());
}

void Graph::FinalCollect() {
    ScopedLock lock(collect_mutex_.m);
    for (;;) {
        PassResult r = Pass(true);
        bool done = r == PassResult::NoGarbage && NewEdgesEmpty();
        ProcessPending();
        if (done) return;
    }
}

bool Graph::HasWork() {
    ScopedLock lock(collect_mutex_.m);
    return unreachable_.Listed() || !NewEdgesEmpty() || !PendingEmpty();
}

GraphStats Graph::Stats() {
    ScopedLock lock(collect_mutex_.m);
    GraphStats s = stats_;
    s.tracked = 0;
    for (Link* l = tracked_.next; l != &tracked_; l = l->next) ++s.tracked;
    return s;
}

void Graph::SetPassHook(PassHook hook, void* data) {
    ScopedLock lock(collect_mutex_.m);
    hook_ = hook;
    hook_data_ = data;
}

}  // namespace Processor::GC
