/*
 * Keeps holders in memory as maps of named numbers and answers reads and writes by string name.
 * "context" opens a copy of the selected holder, "create" an entry under a new id, and later
 * values go there until "flush" writes them to holders or, when told to fail, drops them. Get
 * looks in the open context first, so changes show before they are committed. "delete" and the
 * undo act on holders at once, without a flush.
 */
#include "storage/filemove/tests/fake_admin_state.h"

namespace MoveKit {

FakeAdminState::FakeAdminState() = default;

// With size 100, used 17 and block 8 there are 12 blocks, 3 of them used after rounding up, so 9
// are free. A name without a rule is looked up as it stands and reads as 0 when absent.
uint64_t FakeAdminState::Derived(const FakeHolder& h, const std::string& name) {
    auto v = [&h](const char* n) {
        auto it = h.values.find(n);
        return it == h.values.end() ? uint64_t(0) : it->second;
    };
    // An absent or zero block becomes 8, which also keeps the divisions below from dividing by
    // zero.
    uint64_t block = v("block") ? v("block") : 8;
    if (name == "block") return block;
    // "fs_blocks" stands for a description read before a planned size
    // change, which keeps its counts through the change.
    const uint64_t blocks = h.values.count("fs_blocks") ? v("fs_blocks") : v("size") / block;
    if (name == "blocks") return blocks;
    if (name == "blocks_free") {
        uint64_t used = (v("used") + block - 1) / block;
        return blocks > used ? blocks - used : 0;
    }
    if (name == "sector_size") return 512;
    // A volume made by "create" has no free room around it but its own.
    if (name == "free_begin" && !h.values.count("free_begin")) return v("begin");
    if (name == "free_size" && !h.values.count("free_size")) return v("size");
    // A file system read back fills its partition unless told otherwise.
    if (name == "fs_size") return h.values.count("fs_size") ? v("fs_size") : v("size");
    return v(name.c_str());
}

uint64_t FakeAdminState::Get(const char* name) {
    std::string n = name;
    if (n == "id") return selected;
    if (n == "computer") return computer;
    if (n == "cur_disk") return cur_disk;
    if (n == "tmp") return tmp;
    if (n == "is_context_filled") return context_open_ ? 1 : 0;
    // Asks holders alone, so a volume under "create" does not count until its flush.
    if (n == "holder" || n == "is_partition") return holders.count(selected) ? 1 : 0;
    auto in_context = context_.find(selected);
    if (context_open_ && in_context != context_.end()) return Derived(in_context->second, n);
    auto it = holders.find(selected);
    if (it == holders.end()) return 0;
    return Derived(it->second, n);
}

uint64_t FakeAdminState::Set(const char* name, uint64_t value) {
    std::string n = name;
    // Logged before anything is decided, so refused calls appear in the log too.
    log.push_back(n + "=" + std::to_string(value));
    if (n == "id") {
        selected = uint32_t(value);
        return holders.count(selected) ? 1 : 0;
    }
    if (n == "next_disk") {
        auto it = holders.upper_bound(selected);
        selected = it == holders.end() ? 0 : it->first;
        return 1;
    }
    if (n == "computer") return computer = value, 1;
    if (n == "cur_disk") return cur_disk = value, 1;
    if (n == "tmp") return tmp = value, 1;
    if (n == "push") {
        pushed_.push_back(selected);
        return 1;
    }
    if (n == "pop") {
        if (!pushed_.empty()) {
            selected = uint32_t(pushed_.back());
            pushed_.pop_back();
        }
        return 1;
    }
    if (n == "op_mark") {
        mark_ = holders;
        marked_ = true;
        return 1;
    }
    if (n == "discard_redo" || n == "flush_cache") return 1;
    if (n == "lock") return refuse_lock ? 0 : 1;
    if (n == "context") {
        if (!holders.count(selected)) return 0;
        context_ = {{selected, holders[selected]}};
        context_open_ = true;
        creating_ = false;
        return 1;
    }
    if (n == "create") {
        FakeHolder h;
        h.values["used"] = 0;
        h.values["minimum"] = created_minimum;
        selected = next_id_++;
        context_ = {{selected, h}};
        context_open_ = true;
        creating_ = true;
        return 1;
    }
    if (n == "delete") {
        holders.erase(selected);
        return 1;
    }
    if (n == "flush") {
        // Counts only flushes made with a context open and a failure set. With fail_flush_from at
        // 2 the first succeeds and later ones answer 0, with holders left as they were.
        if (context_open_ && fail_flush_from != 0 && ++flushes >= fail_flush_from) {
            context_open_ = false;
            context_.clear();
            return 0;
        }
        if (context_open_) {
            ++commits;
            if (begin_hook || progress_hook) hooks_clear_in_commit = false;
            // Runs before the loop below, so a hook that looks into holders still finds the old
            // values.
            if (commit_hook) commit_hook(1, 1);
            for (auto& [id, h] : context_) holders[id] = h;
        }
        context_open_ = false;
        context_.clear();
        return 1;
    }
    if (context_open_) {
        context_[selected].values[n] = value;
        return 1;
    }
    return 0;
}

void FakeAdminState::DiscardContext() {
    if (context_open_) log.push_back("discard");
    context_open_ = false;
    context_.clear();
}

void FakeAdminState::MoveCursorToMark() {
    log.push_back("undo");
    if (marked_) holders = mark_;
    // The mark is used up: a second undo without a new "op_mark" changes nothing.
    marked_ = false;
}

void FakeAdminState::GetLabel(uint8_t (&label)[64]) {
    for (auto& b : label) b = 0;
}
void FakeAdminState::SetLabel(const uint8_t (&)[64]) {}

void FakeAdminState::KeepIdentifier(uint32_t holder, uint32_t identifier) {
    // An identifier already taken is never overwritten, and a holder that does not exist is not
    // created.
    if (holder == identifier || holders.count(identifier) || !holders.count(holder)) return;
    holders[identifier] = holders[holder];
    holders.erase(holder);
    if (selected == holder) selected = identifier;
}

}  // namespace MoveKit
