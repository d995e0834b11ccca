/*
 * Builds the names of disk holders, picks the message text for an error and reads an object's id
 * text. The functions that take a holder id select that holder through a scope object, and the
 * internal helpers then read parameters of whatever is selected. A helper called outside such a
 * scope therefore describes the caller's own selection.
 */
#include "processor/diskadm/da_holder_names.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_object_texts.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

// Selects the holder for the life of the scope; id 0 keeps the selection.
class ScopedHolder {
public:
    explicit ScopedHolder(uint32_t id) {
        if (id == 0) return;
        // The saver has to exist before the id is set, because it keeps the selection that is put
        // back later.
        saver_.Reset(new SelectionSaver());
        da_set_param(P::kId, id);
    }

private:
    // Members are destroyed in reverse order, so the saver restores the selection while browsing_
    // is still in force. Keep this declaration first.
    BrowseScope browsing_;
    SelectionSaverHolder saver_;
};

String LayerText(uint32_t id) {
    return String(da_text(da_get_param(id)).c_str());
}

bool ValidNumber(da_value n) {
    return n != 0 && n != 0xFFFF;
}

uint8_t BiosName(String& out) {
    const da_value number = da_get_param(P::kNumber);
    // Without a usable number the text stays as the caller passed it, though the answer is still
    // 1.
    if (!ValidNumber(number)) return 1;
    out = String(u"d(");
    // BIOS disk numbers are shown relative to 128: 129 with partition 2 gives d(1)p(2), and a disk
    // without one gives d(?)p(2).
    if (da_get_param(P::kDiskHasBiosNum))
        out.append(NumberText(da_get_param(P::kDiskBiosNum) - 128));
    else
        out.append(u'?');
    out.append(u")p(");
    out.append(NumberText(number));
    out.append(u')');
    return 1;
}

}  // namespace

String PartitionDeviceName(const String& disk, uint32_t number) {
    String out = disk;
    const int32_t n = disk.length();
    // The length test guards the index, so an empty disk name yields the bare number.
    if (n > 0 && disk.Buffer()[n - 1] >= u'0' && disk.Buffer()[n - 1] <= u'9') out.append(u'p');
    out.append(NumberText(number));
    return out;
}

namespace {

uint8_t SystemName(String& out) {
    if (da_get_param(P::kComputerUserWord) == 3) {
        // The volume's own name is tried before the number check, so a volume without a partition
        // number can still be named.
        String vol = LayerText(P::kVolSysname);
        if (!vol.isEmpty()) {
            out = vol;
            return 1;
        }
    }
    const da_value number = da_get_param(P::kNumber);
    if (!ValidNumber(number)) return 1;
    String disk = LayerText(P::kDiskSysname);
    if (disk.isEmpty()) {
        const da_value type = da_get_param(P::kDiskIfaceType);
        // The letter follows from the position: bus 1, target 0 gives 'a' + 2, so partition 1 is
        // hdc1. Only a to d can be formed this way; other positions give hd?.
        if (type == 2 || type == 3) {
            const da_value host = da_get_param(P::kDiskIfaceHost);
            const da_value bus = da_get_param(P::kDiskIfaceBus);
            const da_value target = da_get_param(P::kDiskIfaceTarget);
            disk = String(u"hd");
            if (host == 0 && bus < 2 && target < 2)
                disk.append(char16_t(u'a' + bus * 2 + target));
            else
                disk.append(u'?');
        } else {
            disk = String(u"sd?");
        }
    }
    out = PartitionDeviceName(disk, uint32_t(number));
    return 1;
}

uint8_t DisplayNameOfSelected(String& out) {
    if (da_get_param(P::kComputerUserWord) == 3) return SystemName(out);
    const da_value letter = da_get_param(P::kLetter);
    if (letter >= 'A' && letter <= 'Z') {
        out = String(char16_t(letter));
        out.append(u':');
        return 1;
    }
    out = NumberText(da_get_param(P::kDiskNum));
    out.append(u'-');
    out.append(NumberText(da_get_param(P::kNumber)));
    return 1;
}

// One error code and the id of its message. Codes without a row fall through to the error's own
// description in ErrorText.
struct ErrorRow {
    uint32_t error;
    uint32_t message;
};

constexpr ErrorRow kErrorRows[] = {
    {0x70002, 3355}, {0x70003, 3356}, {0x70004, 3371}, {0x70005, 3352}, {0x70006, 3353},
    {0x70007, 3347}, {0x70008, 3357}, {0x70009, 3365}, {0x7000A, 3369}, {0x7000B, 3337},
    {0x7000E, 3336}, {0x7000F, 3351}, {0x70010, 3368}, {0x70012, 3341}, {0x70013, 3348},
    {0x70014, 3349}, {0x70015, 3346}, {0x70016, 3335}, {0x70017, 3342}, {0x70018, 3343},
    {0x70019, 3338}, {0x7001A, 3350}, {0x7001B, 3334}, {0x7001C, 3345}, {0x7001D, 3344},
    {0x7001E, 3366}, {0x7001F, 3370}, {0x70020, 3339}, {0x70021, 3364}, {0x70022, 3333},
    {0x70023, 3332}, {0x70024, 3354}, {0x70025, 3340},
};

}  // namespace

uint16_t HolderLetter(uint32_t holder_id) {
    ScopedHolder scope(holder_id);
    const da_value letter = da_get_param(P::kLetter);
    return letter >= 'A' && letter <= 'Z' ? uint16_t(letter) : 0;
}

uint8_t HolderDisplayName(String& out, uint32_t holder_id) {
    ScopedHolder scope(holder_id);
    return DisplayNameOfSelected(out);
}

uint8_t HolderText(String& out, uint32_t mode, uint32_t holder_id) {
    // Rejected before the scope is opened, so a bad mode never touches the selection; the default
    // case below is therefore mode 2 alone.
    if (mode > 2) return 0;
    ScopedHolder scope(holder_id);
    switch (mode) {
        case 0:
            return DisplayNameOfSelected(out);
        case 1:
            return BiosName(out);
        default:
            return SystemName(out);
    }
}

String& ErrorText(String& out, const Common::Error& error) {
    out.remove();
    if (!error.Failed() || error.Code() == 0) return out;
    const uint32_t code = error.Code();
    for (const ErrorRow& row : kErrorRows) {
        if (row.error == code) {
            out = MessageOrDefault(row.message);
            return out;
        }
    }
    error.Describe(out);
    if (out.isEmpty()) out = MessageOrDefault(DaMsg::kUnknownResizeError);
    return out;
}

uint8_t ObjectIdText(Holder* object, String& out) {
    BrowseScope browsing;
    SelectionSaver saved;
    object->Select();
    const da_value v = da_get_param(P::kStrid);
    // The text is copied before its value is freed, since out is filled from the copy.
    const std::u16string text = da_text(v);
    da_free_text(v);
    if (v == 0) return 0;
    out = String(text.c_str());
    return 1;
}

void FlushAndUnlock() {
    // The flush comes first, while the locks have not yet been dropped.
    da_set_param(P::kFlush, 0);
    da_set_param(P::kLock, 0);
    da_set_param(P::kLockPartStruc, 0);
}

}  // namespace DaProcessor
