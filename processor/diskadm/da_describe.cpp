/*
 * Turns the pending disk operations into a list of formatted entries that a caller can step
 * through with a cursor. For each operation da_describe_operations reads three views of the
 * partition (before, after, second partition), da_describe_title picks a title and a layout from
 * them, and EntryText fills the template. The entries go into one static list shared by all
 * functions here. da_describe_finish must run after the last append, because only then are the
 * total count and the weight scale known, and the cursor is placed after that.
 */
#include "processor/diskadm/da_describe.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_describe_texts.h"
#include "processor/diskadm/da_holder_impl.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_object_texts.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/da_user_operation.h"
#include "processor/nls/message_format.h"
#include "processor/variant.h"
#include "storage/holder.h"
#include "storage/stddisk.h"

namespace DaProcessor {

using Processor::String;
using Processor::Variant;
namespace P = DaParam;

namespace {

// Stands for an inserted value while a template is formatted; followed by
// kSlotBase + the argument's index.
constexpr char16_t kSlot = 0xF801;
// Argument i is written as two characters, kSlot and then kSlotBase + i, so argument 3 travels
// through the formatter as F801 E003.
constexpr char16_t kSlotBase = 0xE000;

// Template numbers.
constexpr uint32_t kGeneral = 1663;
constexpr uint32_t kHeader = 1664;
constexpr uint32_t kDiskKind = 1665;
constexpr uint32_t kMergeFirst = 1666;
constexpr uint32_t kMergeSecond = 1667;
constexpr uint32_t kSplitFirst = 1668;
constexpr uint32_t kSplitSecond = 1669;
constexpr uint32_t kUserOperationCode = 89;

// Doubly linked list that owns its entries, together with the cursor over it. The cursor index
// counts from 1, and 0 means that the cursor stands before the first entry.
struct DescribeState {
    DescriptionEntry* head = nullptr;
    DescriptionEntry* tail = nullptr;
    uint32_t entry_count = 0;
    uint32_t cursor_index = 0;
    DescriptionEntry* cursor = nullptr;
    // Sum of the scaled weights of the entries in front of the cursor, kept up to date step by
    // step rather than summed anew.
    uint32_t weight_before = 0;
    uint32_t total_weight = 0;
    uint32_t weight_scale = 1;
    // While nonzero, da_describe_operations empties the list before it builds; with 0 the new
    // entries are added behind the old ones.
    uint8_t clear_before_build = 1;
    ~DescribeState() {
        while (tail) {
            DescriptionEntry* e = tail;
            tail = e->previous;
            delete e;
        }
    }
};

DescribeState& DescList() {
    static DescribeState state;
    return state;
}

// A value as it goes into the text: protected as a whole, and without the
// slot marks of the formatter below.
String Protected(const String& value) {
    String plain;
    for (int32_t i = 0; i < value.length(); ++i) {
        const char16_t c = value.charAt(i);
        if (c != kSlot) plain.append(c);
    }
    return Processor::ProtectMarkup(plain);
}

bool InRange(uint32_t fs, uint32_t low, uint32_t high) {
    return fs >= low && fs <= high;
}

// The table index is the file-system number that the rest of the code compares against: 4 and 5
// are Ext3 and Ext2, 7 to 10 run from NTFS to FAT32, and 9 and 10 are the two FAT kinds.
// Reordering the names would break those tests. Numbers from 12 on give the "unknown" message.
String FsNameOf(uint32_t fs) {
    static const char16_t* const kNames[] = {u"None", u"Reiser4", u"ReiserFS", u"JFS",
                                             u"Ext3", u"Ext2",    u"XFS",      u"NTFS",
                                             u"HPFS", u"FAT16",   u"FAT32",    u"Linux Swap"};
    if (fs < 12) return String(kNames[fs]);
    return MessageOrDefault(DaMsg::kUnknown);
}

String TypeTextOf(uint8_t type, uint32_t fs) {
    const String n = FsNameOf(fs);
    // A type that suits the file system is shown by name alone, so 0x0C on FAT32 reads "FAT32
    // (LBA)" if PartitionTypeFits accepts the pair. A type that does not suit it is shown in hex,
    // alone when there is no file system and otherwise inside the kFsPartition message.
    if (PartitionTypeFits(type, fs) || type == 0xBC) {
        String out = n;
        if (type == 0x0C || type == 0x0E || type == 0x0F) out.append(u" (LBA)");
        return out;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", unsigned(type));
    if (fs == 0) return String(hex);
    return FormatMessage(DaMsg::kFsPartition, {n, String(hex)});
}

uint32_t U32(uint32_t id) {
    return uint32_t(da_get_param(id));
}

String DiskTextOfView() {
    // Only a volume has location records; a partition is on its disk.
    if (da_get_param(P::kEasyVolDisk) == 0) return NumberText(da_get_param(P::kDiskNum));
    const uint64_t count = da_get_param(P::kVolLocationCnt);
    const auto* records =
        reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations)));
    // A record names its disk by the disk model's own number, which is not
    // the number the user sees (disks are numbered anew by rescans and
    // emulated computers): each disk is made current to read its shown
    // number, and the view's disk is current again afterwards.
    std::vector<uint32_t> devices;
    // The disk numbers are copied out first, so the later loop that switches the current disk no
    // longer touches the records. Null records leave the list empty, which DiskListText shows as
    // "*", and at most 4096 records are read.
    for (uint64_t i = 0; records && i < count && i < 4096; ++i)
        devices.push_back(records[i].disk_number);
    const da_value own = da_get_param(P::kCurDisk);
    std::vector<uint32_t> numbers;
    for (uint32_t device : devices) {
        // A device number of 0, or one with no matching disk, keeps 0 here and is shown as "?".
        uint32_t shown = 0;
        if (stddisk* d = device ? FindPlainDiskByDevice(device) : nullptr) {
            da_set_param(P::kCurDisk, DiskId(d));
            shown = U32(P::kDiskNum);
        }
        numbers.push_back(shown);
    }
    if (!devices.empty()) da_set_param(P::kCurDisk, own);
    return DiskListText(numbers.data(), uint32_t(numbers.size()));
}

// Fills one side of the current operation. Index 0 selects the state before, 1 the state after,
// and 2 the second partition of a merge or split; the two parameters written first decide which
// side the following reads answer for, so they must come before every other read.
void ReadView(DescribeView& v, uint32_t index) {
    da_set_param(P::kOpMerge, index == 2 ? 1 : 0);
    da_set_param(P::kOpPart, index == 0 ? 0 : 1);
    v.disk = U32(P::kDisk);
    // The view's disk is made current before the geometry and the disk number are read.
    // DiskTextOfView saves this value and puts it back when it has visited other disks.
    da_set_param(P::kCurDisk, v.disk);
    v.archive = U32(P::kComputerArchive);
    v.fs = U32(P::kFs);
    v.primary = U32(P::kPrimary);
    // kMaxHead is the highest head number, so one is added to get the count: 254 gives 255 heads,
    // and with 63 sectors of 512 bytes a cylinder has 8225280 bytes.
    const uint64_t heads = da_get_param(P::kMaxHead) + 1;
    const uint64_t sects = da_get_param(P::kMaxSect);
    const uint64_t sector = da_get_param(P::kSectorSize);
    v.cylinder_bytes = uint32_t(heads * sects * sector);
    const uint64_t begin = da_get_param(P::kBegin);
    const uint64_t size = da_get_param(P::kSize);
    // Without a sector count the division is skipped and the cylinders keep their defaults. The
    // end is the cylinder of the last sector: with 16065 sectors per cylinder, begin 63 and size
    // 16002 give 16064 / 16065, so the partition ends in cylinder 0.
    if (sects != 0) {
        v.start_cylinder = uint32_t(begin / (sects * heads));
        v.end_cylinder = uint32_t((begin + size - 1) / (sects * heads));
    }
    v.hidden = U32(P::kHidden);
    v.type = uint8_t(da_get_param(P::kType));
    v.type_text = TypeTextOf(v.type, v.fs);
    v.disk_text = DiskTextOfView();
    const uint32_t letter = U32(P::kLetter);
    // Anything outside C to Z is stored as 0, so the later comparisons treat all such values alike
    // as "no letter".
    v.letter = letter >= 'C' && letter <= 'Z' ? uint16_t(letter) : 0;
    v.letter_text = DescribeLetterText(v.letter);
    v.system_name.remove();
    HolderText(v.system_name, 2, U32(P::kId));
    v.system_name_mode = da_get_param(P::kComputerUserWord) == 3;
    v.fs_name = FsNameOf(v.fs);
    v.label.remove();
    da_read_label_text(v.label, nullptr, 0);
    v.size = double(size) * double(sector);
    // The layer answers the block size in bytes already.
    v.block = double(da_get_param(P::kBlock));
    v.fats = U32(P::kFats);
    v.inode_bytes = U32(P::kInodeBytes);
    v.root_entries = U32(P::kRootEntries);
    v.volume = da_get_param(P::kEasyVolDisk) != 0;
    // Set for view 2 alone. da_describe_title uses it to tell a merge from an operation on a
    // single partition.
    v.second_is_partition = index == 2 && da_get_param(P::kIsPartition) != 0;
    v.user_word = U32(P::kUserProperty);
}

uint32_t CopyTitle(const DescribeView (&v)[3]) {
    // Rows: view 0 volume, view 1 volume; columns: restoring, restoring
    // without a file system, copying, copying without one.
    static const uint32_t kTitles[2][2][4] = {
        {{2614, 2617, 2577, 2581}, {2621, 2618, 2585, 2582}},
        {{2623, 2620, 2587, 2584}, {2622, 2619, 2586, 2583}},
    };
    // A source without a file system the processors read (an archived
    // volume imaged whole names its file system only for the person) is
    // copied sector by sector whatever the target shows.
    const uint32_t column = (v[0].archive ? 0 : 2) + (v[1].fs == 0 || v[0].fs == 0 ? 1 : 0);
    // For example, a partition copied to a partition with file systems on both sides takes row 0,
    // 0 and column 2, which is 2577. An archived volume restored to a partition takes 2623.
    return kTitles[v[0].volume][v[1].volume][column];
}

// Views 0 and 2 are the partitions being joined and view 1 is the result. The tests run from top
// to bottom and the first that applies decides, so their order is part of the outcome.
uint32_t MergeTitle(const DescribeView (&v)[3]) {
    const uint32_t s0 = v[0].start_cylinder, s1 = v[1].start_cylinder, s2 = v[2].start_cylinder;
    const uint32_t e0 = v[0].end_cylinder, e1 = v[1].end_cylinder, e2 = v[2].end_cylinder;
    // m and M are the first and last cylinder of the range that both sources span together.
    const uint32_t m = std::min(s0, s2), M = std::max(e0, e2);
    if (v[2].block != v[0].block) return 2568;
    if (v[1].disk != v[0].disk || v[1].disk != v[2].disk) return 2570;
    // The result has to share at least one end with the joined range; it is enough that either the
    // start or the end matches.
    if (s1 != m && e1 != M) return 2570;
    if (v[1].fs != v[0].fs || v[1].fs != v[2].fs) return 2569;
    if (v[1].cylinder_bytes != v[0].cylinder_bytes || v[1].cylinder_bytes != v[2].cylinder_bytes)
        return 2571;
    if (e1 - s1 != M - m) return 2571;
    // Neighbours differ by one: sources at 0-99 and 100-199 give 100 - 99 = 1 and pass, while a
    // second source starting at 105 gives 6. Sources that overlap by more than one cylinder wrap
    // round to a huge unsigned value and also take this branch.
    if (uint32_t(std::max(s0, s2) - std::min(e0, e2)) > 1) return 2571;
    if (v[0].primary != v[2].primary || v[1].primary == v[0].primary) return 2567;
    return 2569;
}

uint32_t MoveTitle(const DescribeView (&v)[3]) {
    const bool changed = v[1].primary != v[0].primary;
    uint32_t s0 = v[0].start_cylinder, s1 = v[1].start_cylinder;
    const uint32_t e0 = v[0].end_cylinder, e1 = v[1].end_cylinder;
    if (changed) {
        // When the partition turns from primary to logical or back, a start in cylinder 0 counts
        // as cylinder 1. A change from 0-100 to 1-100 is then a plain conversion; without this
        // step the lengths 100 and 99 would make it look resized.
        if (s0 == 0) s0 = 1;
        if (s1 == 0) s1 = 1;
    }
    const uint32_t f0 = v[0].fs, f1 = v[1].fs;
    // Cylinder counts can be compared only when both sides have cylinders of the same size;
    // otherwise the sizes in bytes are compared.
    const bool resized =
        v[1].cylinder_bytes != v[0].cylinder_bytes ? v[1].size != v[0].size : e1 - s1 != e0 - s0;
    // On the same disk a move needs both ends to change. From 10-50 to 20-50 is a resize, to 20-60
    // a move, and to 20-70 a move with a resize.
    const bool moved = v[1].disk != v[0].disk || (s1 != s0 && e1 != e0);
    const uint32_t converting = v[0].volume ? 2566 : 2564;
    if (moved) {
        if (f1 == 0) return 2575;
        if (f1 != f0) return 2574;
        return resized ? 2573 : 2572;
    }
    // From here on the partition has stayed in place. A result without a file system passes over
    // this line and the next, and is judged by the primary flag and the block size.
    if (f1 != 0 && f1 != f0) return resized ? 2565 : converting;
    if (f1 != 0 && resized) return changed ? 2565 : 2576;
    if (changed) return converting;
    if (v[1].block != v[0].block) {
        if (InRange(f0, 7, 10)) return v[0].volume ? 2563 : 2562;
        return v[0].volume ? 2559 : 2558;
    }
    return v[0].volume ? 2561 : 2560;
}

Variant Num(uint64_t n) {
    return Variant::FromULong64(n);
}
// Flags go in as the numbers 1 and 0 because the templates test them with choice patterns, as the
// built-in header does: "0#" takes the empty branch for 0, and "0<" takes the text for anything
// above it.
Variant Flag(bool b) {
    return Variant::FromULong(b ? 1 : 0);
}
Variant Text(const String& s) {
    return Variant::FromString(s);
}

}  // namespace

// Looks in the message catalogue first, then in the built-in table, and last at the header text
// below. A number found nowhere gives an empty string, so its entry comes out blank instead of
// failing.
String DescribeMessage(uint32_t n) {
    const char16_t* own = Processor::MessageText(n);
    if (own && *own) return String(own);
    for (uint32_t i = 0; i < kDescribeTextCount; ++i)
        if (kDescribeTexts[i].number == n) return String(kDescribeTexts[i].text);
    if (n == kHeader)
        return String(
            u"Operation {0} of {1}{2,choice,0#|0< (\uF800<bold><textcolor "
            u"value=0xff0000>Reboot required</textcolor></bold>\uF800)}<endl/><tabpoint "
            u"value=30><bold>{3}<endl/></bold>");
    return String();
}

String DiskListText(const uint32_t* numbers, uint32_t count) {
    // An empty list gives "*", and the numbers 1, 0, 3 give "1, ?, 3".
    if (count == 0) return String(u"*");
    String out;
    for (uint32_t i = 0; i < count; ++i) {
        if (i) out.append(u", ");
        out.append(numbers[i] ? NumberText(numbers[i]) : String(u"?"));
    }
    return out;
}

String DescribeLetterText(uint32_t letter) {
    if (letter < 'C' || letter > 'Z') return String(u"-");
    String out;
    out.append(char16_t(letter));
    out.append(u':');
    return out;
}

String DescribeFormat(uint32_t n, const Variant* args, uint32_t count, uint32_t first_text) {
    // Texts never pass through the pattern scanner: a "|", "{" or quote in
    // a label would otherwise change the template itself.
    std::vector<Variant> slots(args, args + count);
    std::vector<String> values(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Numbers and flags stay as they are, since number and choice patterns in the template
        // need their real values.
        if (i < first_text || args[i].Type() != Variant::TString) continue;
        values[i] = Protected(args[i].AsString());
        String slot;
        slot.append(kSlot).append(char16_t(kSlotBase + i));
        slots[i] = Variant::FromString(slot);
    }
    String out = Processor::FormatMessageText(DescribeMessage(n), slots.data(), count);
    String done;
    for (int32_t i = 0; i < out.length(); ++i) {
        const char16_t c = out.charAt(i);
        if (c == kSlot && i + 1 < out.length()) {
            // A following character below kSlotBase wraps to a large unsigned value, fails the
            // range test, and leaves the mark in the text as an ordinary character.
            const uint32_t k = uint32_t(out.charAt(i + 1)) - kSlotBase;
            if (k < count) {
                done.append(values[k]);
                ++i;
                continue;
            }
        }
        done.append(c);
    }
    return done;
}

// Picks the title number and the layout for one operation code. It must see the views as they were
// read, before the caller fills in a missing file system, because MoveTitle and CopyTitle test for
// file system 0. A code without a case returns the default choice.
DescribeChoice da_describe_title(uint32_t code, uint64_t parameter, const DescribeView (&v)[3]) {
    DescribeChoice c;
    const bool volume = v[0].volume;
    switch (code) {
        case P::kActive:
            c.title = 2548;
            break;
        case P::kArchiveCheck:
            c.title = 2549;
            c.kind = DescribeKind::kHeader;
            break;
        case P::kContext:
            // Asks the caller to show the source's file system, name and label when the result has
            // none.
            c.fallback = true;
            if (v[2].second_is_partition) {
                c.title = MergeTitle(v);
                c.kind = DescribeKind::kMerge;
            } else {
                c.title = MoveTitle(v);
            }
            break;
        case P::kCopy:
        case P::kClone:
            c.fallback = true;
            if (v[2].second_is_partition) {
                c.title = 2580;
                c.kind = DescribeKind::kMerge;
            } else {
                c.title = CopyTitle(v);
            }
            break;
        case P::kCopyCreate:
        case P::kCreate:
            c.title = 2588;
            break;
        case P::kDelete:
            c.title = 2589;
            break;
        case P::kFileStart:
            c.title = 2613;
            c.kind = DescribeKind::kHeader;
            break;
        case P::kClearDisk:
            c.kind = DescribeKind::kDisk;
            c.passes = parameter != 0;
            c.title = parameter != 0 ? 2630 : 2557;
            break;
        case P::kCopyDisk:
            c.title = v[0].archive ? 2615 : 2578;
            c.kind = DescribeKind::kDisk;
            break;
        case P::kCopyMbr:
            c.title = v[0].archive ? 2616 : 2579;
            c.kind = DescribeKind::kDisk;
            break;
        case P::kHidden:
            // Three states are told apart here: 2 has its own title, any other nonzero value
            // shares one, and 0 has the last.
            c.title = v[1].hidden == 2 ? 2597 : v[1].hidden ? 2596 : 2598;
            break;
        case P::kLabel:
            c.title = volume ? 2601 : 2600;
            break;
        case P::kLbaFlag:
            c.title = v[1].type ? 2603 : 2602;
            c.kind = DescribeKind::kDisk;
            break;
        case P::kLetter:
            c.title = volume ? 2605 : 2604;
            break;
        case P::kSplitStart:
            c.title = 2624;
            c.kind = DescribeKind::kSplit;
            break;
        case P::kType:
            c.title = 2628;
            break;
        case P::kVolSystemRestore:
            c.title = parameter != 0 ? 2627 : 2626;
            break;
        case P::kWipe:
            c.title = v[0].type ? 2631 : 2632;
            c.passes = true;
            break;
        case P::kIndex:
            c.title = 2599;
            break;
        case P::kFormat:
            c.title = volume ? 2595 : 2594;
            break;
        case P::kUndelete:
            c.title = 2629;
            break;
        case P::kBackupClose:
            c.title = 2552;
            c.kind = DescribeKind::kHeader;
            break;
        case P::kBackupDisk:
            c.title = 2553;
            c.kind = DescribeKind::kDisk;
            break;
        case P::kBackupPart:
            c.title = volume ? 2556 : 2555;
            break;
        default:
            break;
    }
    return c;
}

namespace {

String EntryText(uint32_t number, bool reboot, const String& title, const DescribeChoice& c,
                 uint64_t parameter, DescribeView (&v)[3], const String (&size)[3],
                 Processor::SizeFormat& sizes) {
    const Variant head[] = {Num(number), Variant::FromString(String(u"%??")), Flag(reboot),
                            Text(title)};
    auto with_head = [&](std::vector<Variant> rest) {
        std::vector<Variant> a(head, head + 4);
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    };
    if (c.kind == DescribeKind::kHeader) return DescribeFormat(kHeader, head, 4, 2);
    if (c.kind == DescribeKind::kDisk) {
        // The second disk is announced only if its text differs from the first and the source is
        // not an archive.
        auto a = with_head({Text(v[0].disk_text),
                            Flag(v[1].disk_text != v[0].disk_text && v[0].archive == 0),
                            Num(parameter), Flag(c.passes), Text(v[1].disk_text)});
        return DescribeFormat(kDiskKind, a.data(), uint32_t(a.size()), 2);
    }
    // Block sizes are formatted with unit 1 and inode sizes with unit 0. Both are fixed, so two
    // texts for the same quantity stay comparable by eye.
    auto block = [&](int i) { return Text(da_describe_format_size(sizes, v[i].block, 1)); };
    auto inode = [&](int i) { return Text(da_describe_format_size(sizes, v[i].inode_bytes, 0)); };
    const uint32_t f0 = v[0].fs, f1 = v[1].fs, f2 = v[2].fs;
    if (c.kind == DescribeKind::kGeneral) {
        // These guards limit a comparison to file systems that have the value: FAT counts when
        // both sides are FAT16 or FAT32, and inode sizes when both are Ext2 or Ext3.
        const bool fat = (f0 == 9 || f0 == 10) && (f1 == 9 || f1 == 10);
        const bool ext = (f0 == 4 || f0 == 5) && (f1 == 4 || f1 == 5);
        const bool block_fs = f1 == 4 || f1 == 5 || f1 == 7 || f1 == 9 || f1 == 10;
        // The template addresses the arguments by position, counted from the four in the head. The
        // zeros hold places in that numbering, so removing one or inserting a value in the middle
        // would shift everything behind it.
        auto a = with_head({
            Text(v[0].disk_text),                                         // 4
            Flag(v[1].disk_text != v[0].disk_text && v[0].archive == 0),  // 5
            Num(parameter),
            Flag(c.passes),
            Text(v[1].disk_text),
            Num(0),  // 6-9
            Text(v[0].type_text),
            Num(0),
            Num(0),
            Text(v[1].type_text),
            Num(0),                        // 10-14
            Flag(v[1].type != v[0].type),  // 15
            Text(v[0].fs_name),
            Text(v[1].fs_name),                             // 16, 17
            Flag(f1 != 0 && v[1].fs_name != v[0].fs_name),  // 18
            Text(v[0].label),
            Text(v[1].label),
            Flag(v[1].label != v[0].label),  // 19-21
            Flag(!v[1].system_name_mode &&
                 (InRange(f0, 7, 10) || v[1].letter != 0 || v[0].letter != 0)),  // 22
            Flag(v[0].type != 0 &&
                 (!PartitionTypeFits(v[1].type, f1) || !PartitionTypeFits(v[0].type, f0))),
            Flag(da_label_size(f1) != 0 || da_label_size(f0) != 0),  // 24
            Text(size[0]),
            Text(size[1]),
            Flag(size[1] != size[0]),  // 25-27
            block(0),
            block(1),
            Flag(InRange(f1, 7, 10)),                                // 28-30
            Flag(f1 == f0 && block_fs && v[1].block != v[0].block),  // 31
            Num(v[0].fats),
            Num(v[1].fats),
            Flag(fat && v[1].fats != v[0].fats),  // 32-34
            inode(0),
            inode(1),
            Flag(ext && v[1].inode_bytes != v[0].inode_bytes),  // 35-37
            Num(v[0].root_entries),
            Num(v[1].root_entries),                                    // 38, 39
            Flag(f1 == f0 && v[1].root_entries != v[0].root_entries),  // 40
            Flag(v[0].type != 0),                                      // 41
            Text(v[0].letter_text),
            Text(v[1].letter_text),                                      // 42, 43
            Flag(v[1].letter != v[0].letter),                            // 44
            Flag(v[1].system_name_mode && !v[0].system_name.isEmpty()),  // 45
            Text(v[0].system_name),
            Flag(v[1].system_name != v[0].system_name),  // 46, 47
            Text(v[1].system_name),
            Flag(v[1].system_name_mode),  // 48, 49
        });
        return DescribeFormat(kGeneral, a.data(), uint32_t(a.size()), 2);
    }
    const bool split = c.kind == DescribeKind::kSplit;
    // The result is compared with both partners, so this is false only when all three values are
    // equal.
    auto not_all = [](const auto& a0, const auto& a1, const auto& a2) {
        return a1 != a0 || a1 != a2;
    };
    // True when each of the three file systems is one of the two given. Passing the same number
    // twice, as with 9 and 9, demands that kind on all sides.
    auto all_in = [&](uint32_t a, uint32_t b) {
        for (uint32_t f : {f0, f1, f2})
            if (f != a && f != b) return false;
        return true;
    };
    bool type_misfit = false;
    for (int i = 0; i < 3; ++i) type_misfit |= !PartitionTypeFits(v[i].type, v[i].fs);
    // Values come in the order view 0, view 2, view 1: the two partners first and view 1 last. The
    // second block keeps the same order.
    auto first = with_head({
        Text(v[0].disk_text),
        Text(v[2].disk_text),
        Text(v[1].disk_text),                                           // 4-6
        Flag(not_all(v[0].disk_text, v[1].disk_text, v[2].disk_text)),  // 7
        Text(v[0].letter_text),
        Text(v[2].letter_text),
        Text(v[1].letter_text),                                                 // 8-10
        Flag(InRange(f0, 7, 10) || v[0].letter || v[1].letter || v[2].letter),  // 11
        Num(0),
        Text(v[0].type_text),
        Num(0),
        Num(0),
        Text(v[2].type_text),
        Num(0),  // 12-17
        Num(0),
        Text(v[1].type_text),
        Num(0),                                                         // 18-20
        Flag(type_misfit && not_all(v[0].type, v[1].type, v[2].type)),  // 21
        Text(v[0].fs_name),
        Text(v[2].fs_name),
        Text(v[1].fs_name),                                       // 22-24
        Flag(not_all(v[0].fs_name, v[1].fs_name, v[2].fs_name)),  // 25
    });
    const bool same_fs = f0 == f1 && f1 == f2;
    // These arguments belong to the second template, which counts from 0 again because it has no
    // head. The array length is passed as 25 below and has to change with the array.
    const Variant second[] = {
        Text(v[0].label),
        Text(v[2].label),
        Text(v[1].label),                                                   // 0-2
        Flag(not_all(v[0].label, v[1].label, v[2].label)),                  // 3
        Flag(da_label_size(f0) || da_label_size(f1) || da_label_size(f2)),  // 4
        Text(size[0]),
        Text(size[2]),
        Text(size[1]),  // 5-7
        block(0),
        block(2),
        block(1),
        Flag(InRange(f1, 7, 10)),                                                // 8-11
        Flag(same_fs && not_all(v[0].block, v[1].block, v[2].block) && !split),  // 12
        Num(v[0].fats),
        Num(v[2].fats),
        Num(v[1].fats),                                                             // 13-15
        Flag(all_in(9, 10) && not_all(v[0].fats, v[1].fats, v[2].fats) && !split),  // 16
        inode(0),
        inode(2),
        inode(1),  // 17-19
        Flag(all_in(4, 5) && not_all(v[0].inode_bytes, v[1].inode_bytes, v[2].inode_bytes) &&
             !split),  // 20
        Num(v[0].root_entries),
        Num(v[2].root_entries),
        Num(v[1].root_entries),  // 21-23
        Flag(all_in(9, 9) && not_all(v[0].root_entries, v[1].root_entries, v[2].root_entries) &&
             !split),  // 24
    };
    String text =
        DescribeFormat(split ? kSplitFirst : kMergeFirst, first.data(), uint32_t(first.size()), 2);
    // There is no head to skip here, so first_text is 0 and every string is protected.
    text.append(DescribeFormat(split ? kSplitSecond : kMergeSecond, second, 25, 0));
    return text;
}

}  // namespace

void da_describe_operations(uint32_t cursor_index, uint8_t backup_mode, uint32_t operations_after) {
    DescribeState& s = DescList();
    if (s.clear_before_build) da_describe_clear();
    const uint32_t mode = backup_mode ? P::kBackupOpMode : P::kOpMode;
    // Listing mode first: what is set while it holds is not journaled, and
    // a commit that describes its plan must not add commands to it.
    da_set_param(mode, 1);
    if (!backup_mode) {
        // The current kNoRelock value is pushed here and popped at the end of the function. A
        // return added in between would leave the push unmatched and the listing mode on.
        da_set_param(P::kPush, P::kNoRelock);
        da_set_param(P::kNoRelock, 0);
    }
    // Writing 0 rewinds the walk and writing 1 moves it on. Each path through the loop has to
    // write the 1 itself, or the same operation would be described again.
    da_set_param(P::kOpNext, 0);
    s.entry_count = 0;
    std::unique_ptr<Processor::SizeFormat> sizes(Processor::SizeFormat::create());
    double duration_sum = 0;
    // The pending-operation list answers 0 past its end; the bound keeps a
    // list that never ends from looping.
    const da_value length = da_get_param(P::kOpLen);
    for (da_value i = 0; i < length && da_get_param(P::kOpNext) != 0; ++i) {
        ++s.entry_count;
        const uint32_t code = U32(P::kOpCode);
        DescribeView v[3];
        if (code == kUserOperationCode) {
            // A user operation needs nothing from the views but its identifier, so the full read
            // is skipped. If no operation is found for it, the title stays empty.
            for (uint32_t k = 0; k < 3; ++k) {
                da_set_param(P::kOpMerge, k == 2 ? 1 : 0);
                da_set_param(P::kOpPart, k == 0 ? 0 : 1);
                v[k].user_word = U32(P::kUserProperty);
            }
            String title;
            if (UserOperation* op = UserOperation::FindById(v[1].user_word)) op->Describe(title);
            const Variant args[] = {Num(s.entry_count), Variant::FromString(String(u"%??")),
                                    Flag(false), Text(title)};
            da_describe_append(DescribeFormat(kHeader, args, 4, 2), String(), code,
                               U32(P::kOpDuration));
            da_set_param(P::kOpNext, 1);
            continue;
        }
        for (uint32_t k = 0; k < 3; ++k) ReadView(v[k], k);
        int32_t unit = 0;
        // The unit chosen for one view is handed on to the next, and the last one is used for all
        // three sizes. Because the texts share a unit, EntryText can compare them as strings to
        // see whether the size changed.
        for (const DescribeView& view : v) unit = sizes->PickUnit(view.size, unit);
        String size[3];
        for (int k = 0; k < 3; ++k) sizes->Format(size[k], v[k].size, unit, -1);
        const uint64_t parameter = da_get_param(P::kParameter);
        const DescribeChoice c = da_describe_title(code, parameter, v);
        // Done after the title is chosen, since the title depends on the result having no file
        // system. From here on the entry shows the source's values as unchanged.
        if (c.fallback && v[1].fs == 0) {
            v[1].fs = v[0].fs;
            v[1].fs_name = v[0].fs_name;
            v[1].label = v[0].label;
        }
        const uint32_t duration = U32(P::kOpDuration);
        duration_sum += duration;
        const bool reboot = da_get_param(P::kNeedRebootBefore) != 0;
        const String title = c.title ? DescribeMessage(c.title) : String();
        da_describe_append(EntryText(s.entry_count, reboot, title, c, parameter, v, size, *sizes),
                           title, code, duration);
        da_set_param(P::kOpNext, 1);
    }
    // Finishing comes before seeking because it rescales the weights, and the cursor adds up those
    // scaled weights as it moves.
    da_describe_finish(duration_sum, operations_after);
    da_describe_seek(cursor_index);
    if (!backup_mode) da_set_param(P::kPop, P::kNoRelock);
    da_set_param(mode, 0);
}

// Adds an entry at the tail. The list owns it from then on, and the weight stays unscaled until
// da_describe_finish.
void da_describe_append(const String& text, const String& title, uint32_t code, uint32_t weight) {
    DescribeState& s = DescList();
    auto* e = new DescriptionEntry;
    e->text = text;
    e->title = title;
    e->operation_code = code;
    e->weight = weight;
    e->previous = s.tail;
    if (s.tail)
        s.tail->next = e;
    else
        s.head = e;
    s.tail = e;
}

void da_describe_finish(double duration_sum, uint32_t operations_after) {
    DescribeState& s = DescList();
    s.weight_scale = 1;
    // Keeps the total weight near or below 1000. A sum of 2500 gives q = 2.5 and a scale of 3, so
    // a weight of 1000 becomes 333. A sum up to 1000 keeps scale 1, and a huge one is capped
    // before the conversion to 32 bits could overflow.
    if (duration_sum > 1000.0) {
        const double q = duration_sum / 1000.0;
        s.weight_scale = q >= 4294967294.0 ? UINT32_MAX : uint32_t(q) + 1;
    }
    uint32_t count = 0;
    for (DescriptionEntry* e = s.head; e; e = e->next) ++count;
    s.entry_count = count;
    // Operations that follow outside this list count towards the total: 4 entries and 2 operations
    // after them read "of 6".
    const String count_text = NumberText(uint64_t(count) + operations_after);
    uint64_t total = 0;
    for (DescriptionEntry* e = s.head; e; e = e->next) {
        e->text.findAndReplace(String(u"%??"), count_text);
        // Integer division, so a weight smaller than the scale becomes 0.
        e->weight /= s.weight_scale;
        total += e->weight;
    }
    s.total_weight = total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
}

DescriptionEntry* da_describe_first() {
    return DescList().head;
}

void da_describe_next() {
    DescribeState& s = DescList();
    if (s.cursor_index >= s.entry_count) return;
    // Stepping on adds the weight of the entry being left. With no current entry the step goes to
    // the head, and on the last entry nothing changes.
    if (s.cursor) {
        if (!s.cursor->next) return;
        s.weight_before += s.cursor->weight;
        s.cursor = s.cursor->next;
    } else {
        if (!s.head) return;
        s.weight_before = 0;
        s.cursor = s.head;
    }
    ++s.cursor_index;
}

void da_describe_previous() {
    DescribeState& s = DescList();
    if (s.cursor_index <= 1 || !s.cursor || !s.cursor->previous) return;
    // The cursor moves first, so the weight taken off is that of the entry now current, the same
    // one da_describe_next had added. With weights 5 and 7, going back from entry 3 to entry 2
    // turns 12 into 5.
    s.cursor = s.cursor->previous;
    s.weight_before -= s.cursor->weight;
    --s.cursor_index;
}

void da_describe_seek(uint32_t index) {
    DescribeState& s = DescList();
    if (index == 0) {
        s.cursor = nullptr;
        s.cursor_index = 0;
        s.weight_before = 0;
        return;
    }
    if (index == 1) {
        s.cursor = s.head;
        s.cursor_index = s.head ? 1 : 0;
        s.weight_before = 0;
        return;
    }
    // Steps one entry at a time so that weight_before stays right. An index past the end stops at
    // the last entry, where da_describe_next leaves the index unchanged.
    while (s.cursor_index < index) {
        const uint32_t before = s.cursor_index;
        da_describe_next();
        if (s.cursor_index == before) break;
    }
    while (s.cursor_index > index) da_describe_previous();
}

// Returns the length of the copied text. For a null entry it returns 0 and leaves out as it was,
// so a caller should check the result before using the string.
uint32_t da_describe_entry_text(const DescriptionEntry* entry, String& out, uint8_t title) {
    if (!entry) return 0;
    out = title ? entry->title : entry->text;
    return uint32_t(out.length());
}

uint32_t da_describe_current_text(String& out) {
    return da_describe_entry_text(DescList().cursor, out, 0);
}

uint32_t da_describe_current_title(String& out) {
    return da_describe_entry_text(DescList().cursor, out, 1);
}

uint32_t da_describe_current_code() {
    return DescList().cursor ? DescList().cursor->operation_code : 0;
}

uint32_t da_describe_entry_count() {
    return DescList().entry_count;
}
uint32_t da_describe_cursor_index() {
    return DescList().cursor_index;
}
uint32_t da_describe_weight_before() {
    return DescList().weight_before;
}
uint32_t da_describe_total_weight() {
    return DescList().total_weight;
}
// Multiplying a scaled weight by this gives back the original duration, less what the division
// rounded off.
uint32_t da_describe_weight_scale() {
    return DescList().weight_scale;
}

void da_describe_clear() {
    DescribeState& s = DescList();
    // The link to the previous entry is read before the entry is deleted, and a cursor on that
    // entry is dropped first so that it never points at freed memory.
    while (s.tail) {
        DescriptionEntry* e = s.tail;
        s.tail = e->previous;
        if (s.cursor == e) s.cursor = nullptr;
        delete e;
    }
    s.head = nullptr;
}

void da_describe_set_clear_flag(uint8_t value) {
    DescList().clear_before_build = value;
}

String da_describe_format_size(Processor::SizeFormat& formatter, double value, uint32_t unit) {
    int32_t u = int32_t(unit);
    // Unit 5 asks for a unit to be picked from the value itself; any other number is handed to the
    // formatter as the unit.
    if (unit == 5) u = formatter.PickUnit(value, 0);
    String out;
    formatter.Format(out, value, u, -1);
    return out;
}

}  // namespace DaProcessor
