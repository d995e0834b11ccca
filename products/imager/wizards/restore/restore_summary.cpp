/*
 * Builds the restore summary as plain UTF-16 text in two separate stages. DescribeObject turns a
 * live layer object into a phrase, and Text later joins such phrases, already stored in the items,
 * into the finished summary without asking the layer anything. DescribeObject therefore depends on
 * what is selected in the layer when it is called, while Text depends on its argument alone. Both
 * put their numbers through Number, and Text adds its output through Line, which keeps the line
 * breaks right.
 */
#include "products/imager/wizards/restore/restore_summary.h"

#include "processor/browser_item.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"

namespace {

namespace P = DaParam;

// The texts of the disk list's columns used here.
constexpr uint32_t kNameColumn = 0;
constexpr uint32_t kSizeColumn = 8;
constexpr uint32_t kFileSystemColumn = 18;

// An object without the text interface and a column that yields no text both give an empty string.
// DescribeObject tests for that and picks a fallback wording or drops the part.
std::u16string Column(DaProcessor::BrowserItem* object, uint32_t column) {
    Processor::AutoRef<Processor::TextInterface> texts =
        Processor::QueryFrom<Processor::TextInterface>(object);
    Processor::String out;
    if (!texts || !texts->GetText(column, out, 0)) return std::u16string();
    return std::u16string(out.Buffer(), size_t(out.length()));
}

// Decimal digits are plain ASCII, so widening them one by one gives correct UTF-16.
std::u16string Number(uint64_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// The lines that belong to an operation stand in under its head.
const std::u16string kIndent = u"    ";

// The break goes in front of a line, and not before the first, which is why the finished text has
// none at its end.
void Line(std::u16string& text, const std::u16string& line) {
    if (!text.empty()) text += u'\n';
    text += line;
}

}  // namespace

namespace RestoreSummary {

std::u16string DiskName(uint32_t disk) {
    return u"Disk " + Number(disk);
}

std::u16string DescribeObject(DaProcessor::BrowserItem* object, uint32_t& disk) {
    disk = 0;
    if (!object) return std::u16string();
    // The number is read from the layer's current selection and not from the object passed in, so
    // a wrong selection would put another disk's number into the name.
    disk = uint32_t(da_get_param(P::kDiskNum));
    const std::u16string size = Column(object, kSizeColumn);
    // The kinds are told apart by what the object answers to: a disk first, then a partition, and
    // whatever is neither is described as unallocated space.
    if (Processor::QueryFrom<DaProcessor::Disk>(object)) {
        std::u16string name = Column(object, kNameColumn);
        if (name.empty()) name = DiskName(disk);
        return size.empty() ? name : name + u" (" + size + u")";
    }
    Processor::AutoRef<DaProcessor::Partition> part =
        Processor::QueryFrom<DaProcessor::Partition>(object);
    if (!part) return u"unallocated space of " + size;
    std::u16string out = u"Partition " + Number(disk) + u"-" + Number(part->Number());
    const uint8_t letter = part->Letter();
    // Other values, such as 0 for no letter, add nothing. The letter 'C' adds " (C:)".
    if (letter >= 'A' && letter <= 'Z') out += u" (" + std::u16string(1, char16_t(letter)) + u":)";
    const Processor::String label = part->Label();
    if (!label.isEmpty())
        out += u" \"" + std::u16string(label.Buffer(), size_t(label.length())) + u"\"";
    std::u16string fs = Column(object, kFileSystemColumn);
    if (fs.empty()) fs = u"no file system";
    // Number 1 on disk 2, with no letter, label or file system and a size text of "4 GB", becomes
    // "Partition 2-1 (no file system, 4 GB)". An empty size drops its comma too.
    out += u" (" + fs + (size.empty() ? u"" : u", " + size) + u")";
    return out;
}

std::u16string Text(const RestoreSummaryFacts& facts) {
    std::u16string text;
    // The heading and the archive's place are the summary's own texts of
    // the restore's batch description.
    Line(text, u"Disk Partition Recovery from Archive");
    Line(text,
         facts.fromFile ? u"From file: \"" + facts.archive + u"\"" : u"From: " + facts.archive);
    Line(text, facts.passwordProtected ? u"The archive is protected by a password."
                                       : u"The archive is not protected by a password.");
    // The chosen items are counted in a pass of their own because the first head already has to
    // name the total.
    size_t total = 0;
    for (const RestoreSummaryItem& item : facts.items)
        if (item.targetChosen) ++total;
    size_t n = 0;
    for (const RestoreSummaryItem& item : facts.items) {
        // An item without a target takes no number. With three items of which the second has no
        // target, and laterOperations 1, the heads read "Operation 1 of 3" and "Operation 2 of 3";
        // the third operation is counted but not listed here.
        if (!item.targetChosen) continue;
        ++n;
        // Adding an empty line leaves one blank line between the blocks, since the next Line call
        // puts its own break in front of the head.
        Line(text, std::u16string());
        std::u16string head = u"Operation " + Number(n) + u" of " +
                              Number(total + facts.laterOperations) + u": restore ";
        switch (item.kind) {
            case RestoreSummaryItem::Kind::Disk:
                head += item.source + u": all partitions";
                break;
            // The search from position 0 matches only at the very start, so a source that begins
            // otherwise is taken over unchanged.
            case RestoreSummaryItem::Kind::Partition:
                // "Partition 1-2 ..." reads on after "restore" in lower case.
                head += item.source.rfind(u"Partition ", 0) == 0 ? u"p" + item.source.substr(1)
                                                                 : item.source;
                if (!item.sourceDisk.empty()) head += u" of the archive's " + item.sourceDisk;
                break;
            // This kind is tested ahead of the place again when the sentence about the loss is
            // chosen below, so a boot record names only the boot record as overwritten, whatever
            // its place.
            case RestoreSummaryItem::Kind::BootRecord:
                head += u"the boot record (MBR) of the archive's " + item.sourceDisk;
                break;
        }
        Line(text, head);
        switch (item.place) {
            case RestoreSummaryItem::Place::WholeDisk:
                Line(text, kIndent + u"onto " + item.targetDisk);
                break;
            // Reads, for example, "onto Disk 2, into its unallocated space of 22.98 MB, as a new
            // partition of 8.213 MB"; an empty newSize leaves out the last "of" and the size.
            case RestoreSummaryItem::Place::FreeSpace:
                Line(text, kIndent + u"onto " + item.targetDisk + u", into its " +
                               item.targetPlace + u", as a new partition" +
                               (item.newSize.empty() ? u"" : u" of " + item.newSize));
                break;
            case RestoreSummaryItem::Place::Partition:
                Line(text,
                     u"onto " + item.targetDisk + u", in place of " + item.targetPlace +
                         (item.newSize.empty() ? u"" : u", as a partition of " + item.newSize));
                break;
        }
        // What is lost, said plainly.
        if (item.kind == RestoreSummaryItem::Kind::BootRecord)
            Line(text,
                 kIndent + u"The boot record of " + item.targetDisk + u" will be overwritten.");
        else if (item.place == RestoreSummaryItem::Place::WholeDisk)
            Line(text, kIndent + (item.targetHoldsData
                                      ? u"All data on " + item.targetDisk + u" will be overwritten."
                                      : item.targetDisk +
                                            u" holds no partitions; all of it is written."));
        else if (item.place == RestoreSummaryItem::Place::Partition)
            Line(text, kIndent + u"All data on " + item.targetPlace + u" will be overwritten.");
        else
            Line(text, kIndent + u"No partition on " + item.targetDisk + u" is overwritten.");
    }
    // With no target chosen, the text is just the heading, the archive's place and the password
    // line.
    return text;
}

}  // namespace RestoreSummary
