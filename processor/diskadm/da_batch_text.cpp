#include "processor/diskadm/da_batch_text.h"

#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "processor/byte_order.h"
#include "processor/diskadm/da_archive_computer.h"
#include "processor/diskadm/da_archive_partition.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_rescan.h"
#include "processor/diskadm/da_state.h"
#include "storage/archive_disk.h"
#include "storage/da_computer.h"
#include "storage/holder_locks.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

namespace P = DaParam;
namespace C = BatchCode;

namespace {

// An id of the text that names nothing of this model: a selection by it
// finds nothing rather than whatever object happens to carry the number.
constexpr uint32_t kNoObject = 0xFFFFFFFF;

bool IsTextId(uint32_t id) {
    switch (id) {
        case P::kFileDelete:
        case P::kFileRename:
        case P::kMergeSetPath:
        case P::kSplitAddPath:
        case P::kSplitDelPath:
        case P::kMergeDir:
            return true;
        default:
            return false;
    }
}
bool IsBlockId(uint32_t id) {
    return id == P::kMergeParams || id == P::kSplitParams;
}
bool IsNameId(uint32_t id) {
    return id == P::kPop || id == P::kPush || id == P::kContextOp;
}
bool IsFsId(uint32_t id) {
    return id == P::kFormat || id == P::kFs;
}
bool IsComputerValue(uint32_t id) {
    return id == P::kComputer || id == P::kComputerEmulated;
}
bool IsDiskValue(uint32_t id) {
    switch (id) {
        case P::kCurDisk:
        case P::kDisk:
        case P::kCopyDisk:
        case P::kCopyGeometry:
        case P::kCopyMbr:
        case P::kCopyMbrLite:
            return true;
        default:
            return false;
    }
}

bool IsHolderValue(uint32_t id) {
    return id == P::kTarget || id == P::kMerge || id == P::kMergeCopy;
}

// Commands a text may carry: those the journal records, the check sections'
// switch and the values they compare. Options, pointers and the commands
// that are never journaled are refused: a text cannot reach them.
bool AllowedCommand(uint32_t id) {
    if (id == P::kUnknown || id == P::kConsistency) return true;
    if (id >= 23 && id <= 34) return false;
    if (id >= P::kFirstOption && id <= P::kLastOption) return false;
    switch (id) {
        case P::kDiskData:
        case P::kHolder:
        case P::kStridComputer:
        case P::kStridDisk:
        case P::kStridPartition:
            return false;
        default:
            return true;
    }
}

class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}
    bool Next(std::string_view* out) {
        while (pos_ < text_.size() && Separator(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) return false;
        const size_t start = pos_;
        while (pos_ < text_.size() && !Separator(text_[pos_])) ++pos_;
        *out = text_.substr(start, pos_ - start);
        return true;
    }

private:
    static bool Separator(char c) { return uint8_t(c) < 33 || c == '='; }
    std::string_view text_;
    size_t pos_ = 0;
};

int Digit(char c, unsigned base) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d >= 0 && unsigned(d) < base ? d : -1;
}

// Decimal, or hexadecimal after "0x"; 0, kMalformed or kNumberTooLarge.
uint32_t ParseNumber(std::string_view t, uint64_t* out) {
    unsigned base = 10;
    size_t i = 0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= t.size()) return C::kMalformed;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        const int d = Digit(t[i], base);
        if (d < 0) return C::kMalformed;
        if (v > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / base)
            return C::kNumberTooLarge;
        v = v * base + uint64_t(d);
    }
    *out = v;
    return C::kOk;
}

// The reader: one token after another, each checked for its place.
class Reader {
public:
    explicit Reader(std::string_view text) : tokens_(text) {}

    uint32_t Parse(BatchPlan* plan);

private:
    // The next token; kTruncated when the text has ended.
    uint32_t Need(std::string_view* t) { return tokens_.Next(t) ? C::kOk : C::kTruncated; }
    uint32_t Number(uint64_t max, uint64_t* out) {
        std::string_view t;
        if (uint32_t e = Need(&t)) return e;
        if (uint32_t e = ParseNumber(t, out)) return e;
        return *out > max ? C::kNumberTooLarge : C::kOk;
    }
    uint32_t U32(uint32_t* out) {
        uint64_t v = 0;
        if (uint32_t e = Number(0xFFFFFFFFu, &v)) return e;
        *out = uint32_t(v);
        return C::kOk;
    }
    uint32_t Holder(BatchPlan* plan, std::string_view first);
    uint32_t Command(std::string_view name, BatchCommandLine* out);

    Tokens tokens_;
    BatchDiskLine* disk_ = nullptr;
    std::set<uint32_t> holder_ids_;
};

uint32_t Reader::Holder(BatchPlan* plan, std::string_view first) {
    BatchHolderLine h;
    uint64_t v = 0;
    if (uint32_t e = ParseNumber(first, &v)) return e;
    if (v > 0xFFFFFFFFu) return C::kNumberTooLarge;
    h.id = uint32_t(v);
    // An archive's partitions may carry no id: the plan walks to them.
    if (h.id == 0 ? !plan->archive : !holder_ids_.insert(h.id).second) return C::kIdCollision;
    h.easy = disk_ && disk_->easy;
    if (h.easy) {
        std::string_view t;
        std::vector<uint8_t> guid;
        if (uint32_t e = Need(&t)) return e;
        if (!BatchBytes(t, &guid) || guid.size() != 16) return C::kMalformed;
        std::memcpy(h.guid.data(), guid.data(), 16);
    } else {
        if (uint32_t e = Number(0xFF, &v)) return e;
        h.type = uint8_t(v);
        if (uint32_t e = Number(std::numeric_limits<uint64_t>::max(), &h.first)) return e;
        if (uint32_t e = Number(std::numeric_limits<uint64_t>::max() - h.first, &h.size)) return e;
    }
    std::string_view letter;
    if (uint32_t e = Need(&letter)) return e;
    const char l = letter.size() == 1 ? letter[0] : 0;
    if (!(l == '*' || (l >= 'A' && l <= 'Z') || (l >= 'a' && l <= 'z'))) return C::kMalformed;
    h.letter = l;
    if (uint32_t e = U32(&h.lock)) return e;
    if (uint32_t e = U32(&h.state)) return e;
    if (plan->archive) {
        // On an archive computer the word is the partition's item index.
        h.item = h.lock;
        h.lock = 0;
    }
    if (!disk_) {
        // Partition data of a disk the text did not name.
        if (h.lock) return C::kNoDisk;
        return C::kOk;
    }
    disk_->holders.push_back(h);
    return C::kOk;
}

uint32_t Reader::Command(std::string_view name, BatchCommandLine* out) {
    const std::string n(name);
    out->id = da_param_id(n.c_str());
    if (!AllowedCommand(out->id)) return C::kMalformed;
    if (out->id >= 1 && out->id <= P::kLastNoValueCommand) return C::kOk;
    std::string_view t;
    if (uint32_t e = Need(&t)) return e;
    const uint32_t id = out->id;
    if (id == P::kUnknown) return C::kOk;  // its value means nothing here
    if (IsTextId(id)) {
        std::vector<uint8_t> bytes;
        if (!BatchBytes(t, &bytes) || bytes.size() % 2 != 0 || bytes.empty()) return C::kMalformed;
        if (bytes.size() > kMaxBatchBlock) return C::kBadBlock;
        for (size_t i = 0; i < bytes.size(); i += 2) {
            const char16_t u = char16_t(Processor::Bytes::GetBe16(bytes.data() + i));
            if (u == 0) break;
            out->text.push_back(u);
        }
        return C::kOk;
    }
    if (id == P::kLabel) {
        if (!BatchBytes(t, &out->data) || out->data.size() != 64) return C::kMalformed;
        return C::kOk;
    }
    if (IsBlockId(id)) {
        // The length word must be the decoded length itself: a short token
        // never stands for a larger block.
        if (t.size() > 2 * size_t(kMaxBatchBlock)) return C::kBadBlock;
        if (!BatchBytes(t, &out->data)) return C::kMalformed;
        if (out->data.size() < 4) return C::kBadBlock;
        const uint32_t length = Processor::Bytes::GetLe32(out->data.data());
        if (length != out->data.size()) return C::kBadBlock;
        return C::kOk;
    }
    if (IsNameId(id)) {
        const std::string v(t);
        out->number = da_param_id(v.c_str());
        return out->number == 0 ? C::kMalformed : C::kOk;
    }
    if (IsFsId(id)) {
        const std::string v(t);
        const uint32_t code = da_fs_code(v.c_str());
        if (code == DaFs::kUnknownCode) return C::kMalformed;
        out->number = code;
        return C::kOk;
    }
    uint64_t v = 0;
    if (uint32_t e = ParseNumber(t, &v)) return e;
    // Ids, sizes and positions: a 32-bit field takes no more.
    if ((IsComputerValue(id) || IsDiskValue(id) || id == P::kId) && v > 0xFFFFFFFFu)
        return C::kNumberTooLarge;
    out->number = v;
    return C::kOk;
}

uint32_t Reader::Parse(BatchPlan* plan) {
    std::string_view t;
    if (!tokens_.Next(&t)) return C::kEmpty;
    while (t != "[state]")
        if (!tokens_.Next(&t)) return C::kNoState;
    std::set<uint32_t> disk_ids;
    for (;;) {
        if (!tokens_.Next(&t)) return C::kTruncated;
        if (t == "[commands]") break;
        if (t == "version") {
            uint64_t v = 0;
            if (uint32_t e = Need(&t)) return e;
            if (ParseNumber(t, &v) != C::kOk || v != 1) return C::kVersion;
            plan->has_version = true;
        } else if (t == "id_new") {
            if (uint32_t e = U32(&plan->id_new)) return e;
            plan->has_id_new = true;
        } else if (t == "computer" || t == "archive") {
            const bool archive = t == "archive";
            uint64_t v = 0;
            if (uint32_t e = Number(0x7FFFFFFF, &v)) return e;
            // One computer and at most one archive computer beside it.
            if (!archive) {
                if (plan->has_computer && plan->computer != int32_t(v)) return C::kManyComputers;
                plan->has_computer = true;
                plan->computer = int32_t(v);
            } else {
                if (plan->has_archive && plan->archive_computer != int32_t(v))
                    return C::kManyComputers;
                if (plan->has_computer && plan->computer == int32_t(v)) return C::kIdCollision;
                plan->has_archive = true;
                plan->archive_computer = int32_t(v);
            }
            plan->archive = archive;
            disk_ = nullptr;
        } else if (t == "disk" || t == "easy_volumes") {
            BatchDiskLine d;
            d.easy = t == "easy_volumes";
            d.archive = plan->archive;
            d.computer = plan->archive ? plan->archive_computer : plan->computer;
            if (uint32_t e = U32(&d.id)) return e;
            if (d.id == 0 || !disk_ids.insert(d.id).second) return C::kBadDiskId;
            // A disk line carries its number and key; on an archive
            // computer only the key counts, and the easy-volume disk has it
            // there too.
            if (!d.easy)
                if (uint32_t e = U32(&d.number)) return e;
            if (!d.easy || d.archive)
                if (uint32_t e = Number(std::numeric_limits<uint64_t>::max(), &d.key)) return e;
            plan->disks.push_back(std::move(d));
            disk_ = &plan->disks.back();
        } else if (t == "lock_mbr") {
            if (!disk_) return C::kNoDisk;
            disk_->lock_mbr = true;
        } else if (t == "trace") {
            if (uint32_t e = U32(&plan->trace_disk)) return e;
            if (uint32_t e = U32(&plan->trace_sector)) return e;
            plan->has_trace = true;
        } else if (t == "select") {
            if (uint32_t e = U32(&plan->select_computer)) return e;
            if (uint32_t e = U32(&plan->select_disk)) return e;
            if (uint32_t e = U32(&plan->select_holder)) return e;
            plan->has_select = true;
        } else {
            if (uint32_t e = Holder(plan, t)) return e;
        }
    }
    if (!plan->has_version) return C::kVersion;
    // New holders are numbered from id_new on: an id of the text at or
    // above it would be given twice.
    if (plan->has_id_new && !holder_ids_.empty() && *holder_ids_.rbegin() >= plan->id_new)
        return C::kIdCollision;
    plan->has_commands = true;
    std::set<uint32_t> made_ids;
    while (tokens_.Next(&t)) {
        if (t == "commit") {
            plan->has_commit = true;
            break;
        }
        if (t == "made") {
            // The holders the command before made: at least one, each id
            // given once and none that the state section describes.
            constexpr uint32_t kMostMade = 64;
            uint32_t count = 0;
            if (uint32_t e = U32(&count)) return e;
            if (plan->commands.empty() || !plan->commands.back().made.empty() || count == 0 ||
                count > kMostMade)
                return C::kMalformed;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t id = 0;
                if (uint32_t e = U32(&id)) return e;
                if (id <= 1 || holder_ids_.count(id) || !made_ids.insert(id).second)
                    return C::kIdCollision;
                plan->commands.back().made.push_back(id);
            }
            continue;
        }
        BatchCommandLine c;
        if (uint32_t e = Command(t, &c)) return e;
        plan->commands.push_back(std::move(c));
    }
    return C::kOk;
}

// ---------------------------------------------------------------------------
// Applying a checked plan.

// The computer a plan changes: never an archive, which is only read from.
da_computer* PlanComputer() {
    if (da_computer* c = local_computer_instance()) return c;
    if (da_computer* c = CurrentComputer(); c && !da_is_archive_computer(c)) return c;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        if (!da_is_archive_computer(c)) return c;
    return nullptr;
}

uint64_t IdentityKey(const stddisk* d) {
    const uint64_t id = d->identity();
    return id ? id : d->nt_signature();
}

// A disk of an archive computer is known by the point it belongs to and its
// item in the archive: the same archive opened again gives the same keys.
uint64_t ArchiveKey(stddisk* d) {
    archive_disk* a = d->as_archive();
    if (!a) return 0;
    return (uint64_t(a->point_item()) << 32) | a->archive_index();
}

// The item index of a partition recorded in an archive (0 for any other).
uint32_t ArchiveItem(holder* h) {
    auto* a = dynamic_cast<archive_partition_holder*>(h);
    return a ? a->archive_index() : 0;
}

// Whether a partition has the type a text recorded for it. An archive's
// partition answers the type its entry had; texts written while it answered
// 0 still name it (its item names it as well).
bool TypeMatches(holder* h, uint8_t recorded) {
    if (h->type() == recorded) return true;
    return recorded == 0 && dynamic_cast<archive_partition_holder*>(h) != nullptr;
}

// The partition holders a text describes (only those with a volume GUID on
// the easy-volume disk).
std::vector<holder*> DescribedHolders(stddisk* d) {
    std::vector<holder*> out;
    for (holder* h : HoldersOf(d)) {
        if (!h->is_partition()) continue;
        if (d->is_easy_volumes() && !h->guid()) continue;
        out.push_back(h);
    }
    return out;
}

struct Mapped {
    std::map<uint32_t, uint32_t> disks;
    std::map<uint32_t, uint32_t> holders;
    int32_t text_computer = 0;
    int32_t computer = 0;
    bool has_archive = false;
    int32_t text_archive = 0;
    int32_t archive = 0;
    struct Letter {
        holder* h;
        uint8_t letter;
        // An archive's partition shows the letter (a clone of it takes it
        // over); its file-system state is only read from and keeps none.
        bool archive;
    };
    std::vector<Letter> letters;
    struct Lock {
        holder* h;
        uint32_t modes;
    };
    std::vector<Lock> locks;
    struct State {
        holder* h;
        uint32_t word;
    };
    std::vector<State> states;
};

uint32_t MatchOn(const BatchPlan& p, da_computer* c, da_computer* archive, Mapped* m);

// The archive computer the text's archive section reads from: the bound one
// (the archive its operation opened), or else the only open archive
// computer on which every disk and partition of the section is found. Two
// archives of the same machine describe the same disks: rather than take
// the first, an unbound text that fits several is refused, since a copy
// from the wrong one would restore the wrong data.
uint32_t FindArchive(const BatchPlan& p, da_computer* c, int32_t bound, da_computer** out) {
    *out = nullptr;
    if (bound) {
        da_computer* a = find_computer_by_number(bound);
        if (!a || !da_is_archive_computer(a)) return C::kNoLongerMatches;
        *out = a;
        return C::kOk;
    }
    for (da_computer* a = Computers().first; a; a = a->next_computer) {
        if (!da_is_archive_computer(a)) continue;
        Mapped trial;
        if (MatchOn(p, c, a, &trial) != C::kOk) continue;
        if (*out) return C::kNoLongerMatches;
        *out = a;
    }
    return *out ? C::kOk : C::kNoLongerMatches;
}

// Finds every disk and partition of the text in the model; changes nothing.
uint32_t Match(const BatchPlan& p, da_computer* c, int32_t bound, Mapped* m) {
    // The archive computer a text names must be open: its partitions are
    // what the plan reads from.
    da_computer* archive = nullptr;
    if (p.has_archive)
        if (uint32_t e = FindArchive(p, c, bound, &archive)) return e;
    return MatchOn(p, c, archive, m);
}

uint32_t MatchOn(const BatchPlan& p, da_computer* c, da_computer* archive, Mapped* m) {
    m->computer = c->computer_number;
    m->text_computer = p.computer;
    if (archive) {
        m->has_archive = true;
        m->text_archive = p.archive_computer;
        m->archive = archive->computer_number;
    }
    std::set<stddisk*> used_disks;
    std::set<holder*> used_holders;
    for (const BatchDiskLine& line : p.disks) {
        stddisk* found = nullptr;
        da_computer* owner = line.archive ? archive : c;
        for (stddisk* d = owner->disks.first; d && !found; d = d->next) {
            if (used_disks.count(d) || d->is_easy_volumes() != line.easy) continue;
            if (line.archive) {
                if (ArchiveKey(d) != line.key) continue;
            } else if (!line.easy && (d->position() != line.number || IdentityKey(d) != line.key)) {
                continue;
            }
            found = d;
        }
        if (found) {
            used_disks.insert(found);
            m->disks[line.id] = DiskId(found);
        }
        if (!found && line.archive) return C::kNoLongerMatches;
        for (const BatchHolderLine& hl : line.holders) {
            if (!found) {
                if (hl.lock) return C::kNoDisk;
                continue;
            }
            holder* match = nullptr;
            for (holder* h : DescribedHolders(found)) {
                if (used_holders.count(h)) continue;
                bool same = hl.easy ? (h->guid() && *h->guid() == hl.guid)
                                    : (TypeMatches(h, hl.type) && h->start == hl.first &&
                                       h->size == hl.size);
                if (line.archive) same = same && ArchiveItem(h) == hl.item;
                if (same) {
                    match = h;
                    break;
                }
            }
            if (!match) {
                if (hl.lock) return C::kLockedMissing;
                // The partitions a plan reads from must all be there: a
                // copy would otherwise take whatever holder its walk finds.
                if (line.archive) return C::kNoLongerMatches;
                continue;
            }
            used_holders.insert(match);
            if (hl.id) m->holders[hl.id] = match->identifier();
            if (hl.letter != '*') {
                const char up = hl.letter >= 'a' ? char(hl.letter - 'a' + 'A') : hl.letter;
                m->letters.push_back({match, uint8_t(up), line.archive});
            }
            if (hl.lock) m->locks.push_back({match, hl.lock});
            m->states.push_back({match, hl.state});
        }
        if (line.lock_mbr) {
            if (!found) return C::kNoDisk;
            if (table_holder* root = found->root_holder()) m->locks.push_back({root, 1});
        }
    }
    return C::kOk;
}

uint32_t MapId(const std::map<uint32_t, uint32_t>& map, uint32_t id) {
    auto it = map.find(id);
    return it == map.end() ? kNoObject : it->second;
}

da_value CommandValue(const BatchCommandLine& c, const Mapped& m) {
    if (IsTextId(c.id)) return da_make_text(c.text);
    if (c.id == P::kLabel) {
        uint8_t label[64];
        std::memcpy(label, c.data.data(), 64);
        return da_make_label(label);
    }
    if (IsBlockId(c.id))
        return da_make_block(std::vector<uint8_t>(c.data.begin() + 4, c.data.end()));
    if (IsComputerValue(c.id)) {
        if (c.number == 0) return 0;
        if (int32_t(c.number) == m.text_computer) return da_value(uint32_t(m.computer));
        if (m.has_archive && int32_t(c.number) == m.text_archive)
            return da_value(uint32_t(m.archive));
        return kNoObject;
    }
    if (IsDiskValue(c.id)) return c.number == 0 ? 0 : MapId(m.disks, uint32_t(c.number));
    if (c.id == P::kId) return c.number <= 1 ? c.number : MapId(m.holders, uint32_t(c.number));
    // The partition a copy takes the place of (or goes into) and a merge's
    // partner are named by their identifiers as well, which a fresh model
    // gives out anew.
    if (IsHolderValue(c.id)) return c.number == 0 ? 0 : MapId(m.holders, uint32_t(c.number));
    return c.number;
}

void FailReset(uint8_t tmp) {
    Reinitialise();
    State().tmp = tmp;
}

uint32_t Apply(const BatchPlan& p, int32_t archive, Common::Error* kept) {
    if (!Initialized()) return C::kNoComputer;
    da_state& s = State();
    Reinitialise();
    const uint8_t tmp = s.tmp;
    da_computer* c = PlanComputer();
    if (!c) return C::kNoComputer;
    Mapped m;
    if (uint32_t e = Match(p, c, archive, &m)) {
        FailReset(tmp);
        return e;
    }
    // From here on the model is changed: letters, states, locks.
    s.tmp = 1;
    for (const Mapped::Letter& l : m.letters) {
        l.h->set_current_letter(l.letter);
        if (l.archive) continue;
        if (virt_fs* fs = FsStateOf(l.h)) {
            fs->letter = l.letter;
            fs->letter_chosen = true;
        }
    }
    for (const Mapped::State& st : m.states)
        if (virt_fs* fs = FsStateOf(st.h); fs && fs->record) fs->record->flags = st.word & 3;
    std::vector<holder*> locked;
    for (const Mapped::Lock& l : m.locks) {
        if (!lock_holder(l.h, l.modes, false)) {
            for (holder* h : locked) release_disk_locks(h);
            FailReset(tmp);
            return C::kLockFailed;
        }
        locked.push_back(l.h);
    }
    // A file system with pending work is analysed again before any command
    // runs on it. Where the text found it without error (bit 1) and it
    // fails now, it is not the file system the plan was made on: nothing
    // of the plan is kept, and the analysis error goes to the caller.
    for (const Mapped::State& st : m.states) {
        if (!(st.word & 1)) continue;
        virt_fs* fs = FsStateOf(st.h);
        if (!fs || !fs->record || !FsRegistry()) continue;
        fs->record->description.error = Common::Error();
        AnalyzeRegion(fs->record, st.h);
        fs->record->analysed = true;
        fs->RefreshFromRecord();
        if ((st.word & 2) && fs->record->description.error.Failed()) {
            if (kept) *kept = fs->record->description.error;
            for (holder* h : locked) release_disk_locks(h);
            FailReset(tmp);
            return C::kFsPrepare;
        }
    }
    if (p.has_trace) {
        s.trace_disk = p.trace_disk;
        s.trace_sector = p.trace_sector;
    }
    // New holders of this run are numbered above every id of the text.
    if (p.has_id_new && p.id_new > SaveEvenIdentifier()) RestoreEvenIdentifier(p.id_new & ~1u);
    // The selection the journal starts from.
    s.computer_id = c->computer_number;
    s.disk_id = 0;
    SetCurrentHolder(nullptr);
    if (p.has_select) {
        s.disk_id = p.select_disk ? MapId(m.disks, p.select_disk) : 0;
        s.holder_id = p.select_holder ? MapId(m.holders, p.select_holder) : 0;
    }
    s.tmp = 0;
    for (const BatchCommandLine& cmd : p.commands) {
        const da_value value = CommandValue(cmd, m);
        // A command on a disk or partition of the text that this machine
        // does not have would be planned as a failure and committed as one
        // that nobody sees: the plan no longer matches.
        const bool missing = (IsComputerValue(cmd.id) || IsDiskValue(cmd.id) || cmd.id == P::kId ||
                              IsHolderValue(cmd.id)) &&
                             value == kNoObject;
        std::vector<uint32_t> before;
        if (!cmd.made.empty()) before = Journal::HolderIdentifiers();
        da_set_param(cmd.id, value);
        if (!cmd.made.empty()) {
            // The holders it makes here stand for the ones the text names
            // (a later selection of them by id).
            const std::vector<uint32_t> now =
                Journal::NewIdentifiers(before, Journal::HolderIdentifiers());
            for (size_t i = 0; i < cmd.made.size() && i < now.size(); ++i)
                m.holders[cmd.made[i]] = now[i];
        }
        if (missing || s.last_error == DaErr::kInconsistent) {
            FailReset(tmp);
            return C::kNoLongerMatches;
        }
        if (CancelFlag().load()) {
            FailReset(tmp);
            return C::kOk;
        }
    }
    s.tmp = tmp;
    Journal::DropCheckSections();
    return C::kOk;
}

// ---------------------------------------------------------------------------
// The writer.

void AddNumber(std::string& out, uint64_t v) {
    out += ' ';
    out += std::to_string(static_cast<unsigned long long>(v));
}

std::string TextLetters(const std::u16string& text) {
    // An empty text is one zero unit: a token is never empty.
    if (text.empty()) return "aaaa";
    std::string out;
    for (char16_t u : text) {
        uint8_t be[2];
        Processor::Bytes::PutBe16(be, uint16_t(u));
        out += BatchLetters(be, 2);
    }
    return out;
}

// The value of a journal node as its token; false when it has none.
bool ValueToken(const JournalNode& n, std::string* out) {
    const uint32_t id = n.id;
    if (IsTextId(id)) {
        *out = TextLetters(da_text(n.value));
        return true;
    }
    if (id == P::kLabel) {
        const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(n.value));
        if (!p) return false;
        *out = BatchLetters(p, 64);
        return true;
    }
    if (IsBlockId(id)) {
        const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(n.value));
        if (!p) return false;
        const uint32_t length = Processor::Bytes::GetLe32(p);
        if (length < 4 || length > kMaxBatchBlock) return false;
        *out = BatchLetters(p, length);
        return true;
    }
    if (IsNameId(id)) {
        const char* name = n.value <= 0xFFFFFFFFu ? da_param_name(uint32_t(n.value)) : nullptr;
        if (!name) return false;
        *out = name;
        return true;
    }
    if (IsFsId(id)) {
        const char* name = n.value <= 0xFFFFFFFFu ? da_fs_name(uint32_t(n.value)) : nullptr;
        if (!name) return false;
        *out = name;
        return true;
    }
    *out = std::to_string(static_cast<unsigned long long>(n.value));
    return true;
}

// The computers the journal's commands reach.
std::set<da_computer*> TouchedComputers() {
    std::set<da_computer*> out;
    if (!Journal::Head()) return out;
    if (da_computer* c = CurrentComputer()) out.insert(c);
    for (JournalNode* n = Journal::Head(); n; n = n->next) {
        const uint32_t v = n->value <= 0xFFFFFFFFu ? uint32_t(n->value) : 0;
        if (IsComputerValue(n->id)) {
            if (da_computer* c = FindComputer(int32_t(v))) out.insert(c);
        } else if (IsDiskValue(n->id)) {
            if (stddisk* d = FindDisk(v); d && d->computer()) out.insert(d->computer());
        } else if (n->id == P::kId && v > 1) {
            stddisk* d = nullptr;
            if (FindHolderAnywhere(v, &d) && d && d->computer()) out.insert(d->computer());
        }
    }
    return out;
}

// The lock modes the holder's volume holds now (0: not locked; a holder
// without a volume holds none).
uint32_t LockWord(const holder* h) {
    return h && h->handler() ? h->handler()->lock_modes : 0;
}

uint32_t NextFreeId(da_computer* c) {
    uint64_t top = SaveEvenIdentifier();
    for (stddisk* d = c->disks.first; d; d = d->next)
        for (holder* h : DescribedHolders(d)) top = std::max<uint64_t>(top, h->identifier());
    top += 2;
    return top > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(top & ~1ull);
}

// The disks of one computer: its "computer" or "archive" line, then each
// disk with its partitions.
void WriteComputer(std::string& out, da_computer* c) {
    const bool archive = da_is_archive_computer(c);
    out += archive ? "archive" : "computer";
    AddNumber(out, uint32_t(c->computer_number));
    out += '\n';
    for (stddisk* d = c->disks.first; d; d = d->next) {
        if (d->is_easy_volumes()) {
            out += "easy_volumes";
            AddNumber(out, DiskId(d));
            if (archive) AddNumber(out, ArchiveKey(d));
        } else {
            out += "disk";
            AddNumber(out, DiskId(d));
            AddNumber(out, d->position());
            AddNumber(out, archive ? ArchiveKey(d) : IdentityKey(d));
        }
        out += '\n';
        for (holder* h : DescribedHolders(d)) {
            out += std::to_string(static_cast<unsigned long long>(h->identifier()));
            if (d->is_easy_volumes()) {
                out += ' ';
                out += BatchLetters(h->guid()->data(), 16);
            } else {
                AddNumber(out, h->type());
                AddNumber(out, h->start);
                AddNumber(out, h->size);
            }
            const uint8_t l = h->current_letter();
            const bool letter = (l >= 'A' && l <= 'Z') || (l >= 'a' && l <= 'z');
            out += ' ';
            out += letter ? char(l) : '*';
            // An archive's partition is never locked; its item names it.
            AddNumber(out, archive ? ArchiveItem(h) : LockWord(h));
            uint32_t state = 0;
            if (virt_fs* fs = FsStateOf(h); fs && fs->record)
                state = (fs->record->flags & 1) | (fs->record->description.error.Failed() ? 0 : 2);
            AddNumber(out, state);
            out += '\n';
        }
        if (table_holder* root = d->root_holder(); !archive && root && LockWord(root))
            out += "lock_mbr\n";
    }
}

uint32_t WriteText(std::string& out, da_computer* c, da_computer* archive) {
    const da_state& s = State();
    out = "[state]\nversion 1\nid_new";
    uint32_t id_new = NextFreeId(c);
    if (archive) id_new = std::max(id_new, NextFreeId(archive));
    AddNumber(out, id_new);
    out += '\n';
    WriteComputer(out, c);
    if (archive) WriteComputer(out, archive);
    out += "trace";
    AddNumber(out, s.trace_disk);
    AddNumber(out, s.trace_sector);
    out += "\nselect";
    AddNumber(out, uint32_t(s.computer_id));
    AddNumber(out, s.disk_id);
    AddNumber(out, s.holder_id);
    out += "\n[commands]\n";
    for (JournalNode* n = Journal::Head(); n; n = n->next) {
        const char* name = da_param_name(n->id);
        if (!name) return C::kMalformed;
        out += name;
        if (n->id == P::kId) {
            // A holder made by a command is named as that command's "made"
            // line names it: by the id it has after the last run.
            AddNumber(out, Journal::CurrentIdentifier(n->value));
        } else if (n->id > P::kLastNoValueCommand) {
            std::string token;
            if (!ValueToken(*n, &token)) return C::kMalformed;
            out += ' ';
            out += token;
        }
        out += '\n';
        if (!n->made.empty()) {
            out += "made";
            AddNumber(out, n->made.size());
            for (uint32_t id : n->made) AddNumber(out, id);
            out += '\n';
        }
    }
    out += "commit\n";
    return C::kOk;
}

}  // namespace

const char* BatchCodeText(uint32_t code) {
    static const char* const texts[] = {
        "",
        "There is no computer to describe.",
        "The planned changes concern more than one computer.",
        "The planned operations no longer match the disks.",
        "The batch text is empty.",
        "The batch text has no version or an unknown one.",
        "The batch text describes partitions without a disk.",
        "A locked partition of the batch text is missing.",
        "The batch text has no state section.",
        "A file system could not be prepared.",
        "The batch text has a bad or duplicate disk id.",
        "A partition could not be locked.",
        "A data block of the batch text has a wrong length.",
        "A number of the batch text is too large for its field.",
        "The batch text gives an id twice, or one that new partitions would take.",
        "The batch text has a malformed value.",
        "The batch text ends in the middle of a line.",
    };
    return code <= C::kLast ? texts[code] : "";
}

std::string BatchLetters(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += char('a' + (data[i] >> 4));
        out += char('a' + (data[i] & 0xF));
    }
    return out;
}

bool BatchBytes(std::string_view letters, std::vector<uint8_t>* out) {
    out->clear();
    if (letters.size() % 2 != 0) return false;
    out->reserve(letters.size() / 2);
    for (size_t i = 0; i < letters.size(); i += 2) {
        const char hi = letters[i], lo = letters[i + 1];
        if (hi < 'a' || hi > 'p' || lo < 'a' || lo > 'p') return false;
        out->push_back(uint8_t(((hi - 'a') << 4) | (lo - 'a')));
    }
    return true;
}

uint32_t ParseBatchText(std::string_view text, BatchPlan* plan) {
    *plan = BatchPlan{};
    Reader r(text);
    return r.Parse(plan);
}

uint32_t da_write_batch(std::string& out, bool keep) {
    out.clear();
    if (!Initialized()) return C::kNoComputer;
    da_state& s = State();
    Journal::DropRedoTail();
    s.replayed = 0;
    Journal::Rebuild(2);
    // The layout the plan starts from.
    da_move_journal_cursor(false, true, 0);
    // An archive computer the plan reads from is described beside the
    // plan's computer, not counted as a second one.
    std::set<da_computer*> touched, archives;
    for (da_computer* t : TouchedComputers())
        (da_is_archive_computer(t) ? archives : touched).insert(t);
    da_computer* c = touched.empty() ? PlanComputer() : *touched.begin();
    if (c && da_is_archive_computer(c)) c = nullptr;
    if (touched.size() > 1 || archives.size() > 1 || !c) {
        da_move_journal_cursor(true, true, 0);
        return touched.size() > 1 || archives.size() > 1 ? C::kManyComputers : C::kNoComputer;
    }
    da_computer* archive = archives.empty() ? nullptr : *archives.begin();
    s.last_error = 0;
    da_move_journal_cursor(true, true, 0);
    if (s.last_error == DaErr::kInconsistent) {
        Reinitialise();
        return C::kNoLongerMatches;
    }
    da_move_journal_cursor(false, true, 0);
    const uint32_t written = WriteText(out, c, archive);
    if (written != C::kOk) out.clear();
    if (keep || written != C::kOk) {
        Journal::DropCheckSections();
        da_move_journal_cursor(true, true, 0);
    } else {
        Reinitialise();
    }
    return written;
}

uint32_t da_read_batch(std::string_view text, Common::Error* kept, int32_t archive) {
    if (kept) *kept = Common::Error();
    BatchPlan plan;
    if (const uint32_t e = ParseBatchText(text, &plan)) return e;
    return Apply(plan, archive, kept);
}

}  // namespace DaProcessor
