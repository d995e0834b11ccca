/*
 * Keeps one table per thread behind a single pthread storage key that all threads share. Mine
 * creates the key and the table when needed, for get and set; Existing only looks, so erase, clear
 * and size never create a table. Each table is touched by its own thread alone and needs no lock;
 * just the key counter and the storage key are atomic.
 */
#include "processor/thread_local_map.h"

#include <pthread.h>

#include <atomic>
#include <map>

namespace Processor {
namespace {

struct Entry {
    void* object;
    ReleaseFn release;
};
using Table = std::map<int32_t, Entry*>;

std::atomic<int32_t> g_next_key{0};
// The thread-local storage key plus one; 0 means not created yet.
std::atomic<uintptr_t> g_storage{0};

void TearDown(void* p) {
    auto* table = static_cast<Table*>(p);
    // Release functions may use the table of this thread again; they see an
    // empty one that a later round of thread-exit destructors frees.
    for (auto& [key, entry] : *table) {
        if (entry->object && entry->release) entry->release(entry->object);
        delete entry;
    }
    delete table;
}

// Threads may race to create the key. The loser deletes its own key and takes the winner's, which
// the failed exchange has left in expected. The stored value is one higher than the key, so key 0
// is kept as 1 and differs from "not created".
pthread_key_t StorageKey() {
    uintptr_t have = g_storage.load(std::memory_order_acquire);
    if (have) return pthread_key_t(have - 1);
    pthread_key_t key;
    if (pthread_key_create(&key, &TearDown) != 0) std::abort();
    uintptr_t mine = uintptr_t(key) + 1;
    uintptr_t expected = 0;
    if (!g_storage.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
        pthread_key_delete(key);
        return pthread_key_t(expected - 1);
    }
    return key;
}

Table* Existing() {
    uintptr_t have = g_storage.load(std::memory_order_acquire);
    if (!have) return nullptr;
    return static_cast<Table*>(pthread_getspecific(pthread_key_t(have - 1)));
}

Table* Mine() {
    pthread_key_t key = StorageKey();
    auto* table = static_cast<Table*>(pthread_getspecific(key));
    if (!table) {
        table = new Table();
        pthread_setspecific(key, table);
    }
    return table;
}

}  // namespace

int32_t PerThreadTable::newKey() {
    // Relaxed order is enough, since the counter only has to give distinct numbers and guards no
    // other data.
    return g_next_key.fetch_add(1, std::memory_order_relaxed);
}

void* PerThreadTable::get(int32_t key) {
    Table* table = Mine();
    auto it = table->find(key);
    return it == table->end() ? nullptr : it->second->object;
}

void PerThreadTable::set(int32_t key, void* object, ReleaseFn release) {
    Table* table = Mine();
    auto* entry = new Entry{object, release};
    auto [it, inserted] = table->emplace(key, entry);
    if (!inserted) {
        // Frees only the record; the old object stays with the caller.
        delete it->second;
        it->second = entry;
    }
}

void PerThreadTable::erase(int32_t key) {
    Table* table = Existing();
    if (!table) return;
    auto it = table->find(key);
    if (it == table->end()) return;
    Entry* entry = it->second;
    // The entry leaves the table before its release function runs, so that function may use the
    // table, even under the same key.
    table->erase(it);
    if (entry->object && entry->release) entry->release(entry->object);
    delete entry;
}

void PerThreadTable::clear() {
    Table* table = Existing();
    if (!table) return;
    // pthread clears the slot itself before it calls TearDown at thread exit; here it must be done
    // by hand. Otherwise release functions would find the table being torn down, and thread exit
    // would free it again.
    pthread_setspecific(pthread_key_t(g_storage.load(std::memory_order_acquire) - 1), nullptr);
    TearDown(table);
}

size_t PerThreadTable::size() {
    Table* table = Existing();
    return table ? table->size() : 0;
}

}  // namespace Processor
