#include "processor/diskadm/da_object_texts.h"

#include <memory>
#include <string>

#include "processor/catalogue.h"
#include "processor/nls/size_format.h"

namespace DaProcessor {

namespace {

struct DefaultText {
    uint32_t number;
    const char16_t* text;
};

constexpr DefaultText kDefaults[] = {
    {DaMsg::kOperationCanceled, u"Operation canceled by user"},
    {3355, u"Not enough memory"},
    {3356, u"Read error"},
    {3371, u"Write error"},
    {3352, u"Invalid format"},
    {3353, u"Invalid partition size"},
    {3347, u"Format impossible"},
    {3357, u"Resize impossible"},
    {3365, u"Unable to set volume label"},
    {3369, u"Unsupported file system version"},
    {3337, u"FAT corrupted"},
    {3336, u"Directory corrupted"},
    {3351, u"Invalid file size"},
    {3368, u"Unsupported file system"},
    {3341, u"I-node corrupted"},
    {3348, u"Inconsistent link count"},
    {3349, u"Invalid block list"},
    {3346, u"Disk is full"},
    {3335, u"Block bitmap corrupted"},
    {3342, u"I-node bitmap corrupted"},
    {3343, u"MFT bitmap corrupted"},
    {3338, u"File record corrupted"},
    {3350, u"Invalid file reference"},
    {3334, u"Attribute list corrupted"},
    {3345, u"Run list corrupted"},
    {3344, u"Node corrupted"},
    {3366, u"Journal contains unfinished transactions"},
    {3370, u"The backup archive was created by newer version of Qorvane\u00A0Tessarin"},
    {3339, u"The archive is corrupted"},
    {3364, u"Unable to create volume snapshot"},
    {3332, u"Partition with bad blocks cannot be resized"},
    {3354, u"Merge impossible"},
    {3340, u"Index corrupted"},
    {DaMsg::kUnknownResizeError, u"Unknown resize error"},
    {DaMsg::kMyComputer, u"My Computer"},
    {DaMsg::kLocalComputer, u"Local Computer"},
    {DaMsg::kUnsupported, u"Unsupported"},
    {DaMsg::kDynamic, u"Dynamic"},
    {DaMsg::kEasyVolumes, u"Dynamic and GPT Volumes"},
    {DaMsg::kDiskN, u"Disk {0}"},
    {DaMsg::kDiskNKind, u"Disk {0} - {1}"},
    {DaMsg::kPrimary, u"Primary"},
    {DaMsg::kSecondary, u"Secondary"},
    {DaMsg::kMaster, u"Master"},
    {DaMsg::kSlave, u"Slave"},
    {DaMsg::kDynamicDisk, u"Dynamic Disk"},
    {DaMsg::kRoxioGoBack, u"Roxio GoBack"},
    {DaMsg::kOntrackDdo, u"Ontrack DDO"},
    {DaMsg::kEzBios, u"EZ-BIOS"},
    {DaMsg::kGpt, u"GUID Partition Table"},
    {DaMsg::kMbrTrack0, u"MBR and Track 0"},
    {DaMsg::kUnallocated, u"Unallocated"},
    {DaMsg::kUnknown, u"Unknown"},
    {DaMsg::kPri, u"Pri"},
    {DaMsg::kAct, u"Act."},
    {DaMsg::kHid, u"Hid."},
    {DaMsg::kFsPartition, u"FS: {0} Partition: {1}"},
    {DaMsg::kOemZone, u"Qorvane OEM Zone"},
    {DaMsg::kLockzone, u"Qorvane Lockzone"},
    {DaMsg::kIfaceFirst + 0, u"SCSI"},
    {DaMsg::kIfaceFirst + 1, u"ATAPI"},
    {DaMsg::kIfaceFirst + 2, u"IDE"},
    {DaMsg::kIfaceFirst + 3, u"IEEE 1394 (FireWire)"},
    {DaMsg::kIfaceFirst + 4, u"SSA"},
    {DaMsg::kIfaceFirst + 5, u"Fibre Channel"},
    {DaMsg::kIfaceFirst + 6, u"USB"},
    {DaMsg::kIfaceFirst + 7, u"RAID"},
    {DaMsg::kIfaceFirst + 8, u"iSCSI"},
    {DaMsg::kIfaceFirst + 9, u"SAS"},
    {DaMsg::kIfaceFirst + 10, u"Serial ATA"},
};

}  // namespace

Processor::String MessageOrDefault(uint32_t n) {
    const char16_t* own = Processor::MessageText(n);
    if (own && *own) return Processor::String(own);
    for (const DefaultText& d : kDefaults)
        if (d.number == n) return Processor::String(d.text);
    return Processor::String();
}

Processor::String FormatMessage(uint32_t n, std::initializer_list<Processor::String> args) {
    Processor::String text = MessageOrDefault(n);
    int index = 0;
    for (const Processor::String& a : args) {
        char16_t mark[8] = u"{0}";
        mark[1] = char16_t(u'0' + index);
        text.findAndReplace(Processor::String(mark), a);
        ++index;
    }
    return text;
}

Processor::String NumberText(uint64_t value) {
    return Processor::String(std::to_string(value).c_str());
}

Processor::String& SizeText(Processor::String& out, double bytes, int32_t unit) {
    out.remove();
    std::unique_ptr<Processor::SizeFormat> f(Processor::SizeFormat::create());
    if (!f) return out;
    f->Format(out, bytes, unit, -1);
    return out;
}

}  // namespace DaProcessor
