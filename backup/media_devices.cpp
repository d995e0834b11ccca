/*
 * Finds the tape drives through their device nodes, keeps one cached list per device kind, and
 * picks from a list the record a location path fits best. A request takes the lock, fills the list
 * if that was not done yet, and copies it out. Tape nodes are tested by file type and device
 * number, then asked for their INQUIRY data, which supplies the texts of the record. The lister
 * and the inquiry are function pointers in the same shared state, so tests can replace them.
 */
#include "backup/media_devices.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "backup/cdrecord/cdrecord_list.h"
#include "processor/mutex.h"
#include "processor/platform.h"
#include "storage/scsi_inquiry.h"

namespace backupmedia {
namespace {

// The fill flags are separate from the lists, so a search that found nothing counts as done and is
// not repeated.
struct Lists {
    Processor::Mutex mutex;
    std::vector<DeviceRecord> recorders, tapes;
    bool recorders_filled = false, tapes_filled = false;
    RecorderLister lister = &ListRecorders;
    InquiryFunction inquiry = &Scsi::ScsiInquiry;
    Lists() { mutex.Init(); }
    ~Lists() { mutex.Destroy(); }
};

Lists& State() {
    static Lists lists;
    return lists;
}

// Trailing bytes up to 0x20 dropped, control bytes inside made blanks.
void CopyText(char* out, size_t capacity, const uint8_t* in, size_t length) {
    while (length > 0 && in[length - 1] <= 0x20) --length;
    // Leaves room for the terminator; a longer text is cut.
    length = std::min(length, capacity - 1);
    for (size_t i = 0; i < length; ++i) out[i] = in[i] < 0x20 ? ' ' : char(in[i]);
    out[length] = '\0';
}

// Appends a record for the node if it is a character device in the accepted number range and
// answers the inquiry. Called with the state's mutex held when it comes from GetMediaDevices, so
// it takes no lock itself.
void TestPath(const std::string& path, bool (&seen)[64], std::vector<DeviceRecord>& list) {
    struct stat st {};
    if (::stat(Platform::Path(path).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
    const unsigned major_number = major(st.st_rdev), minor_number = minor(st.st_rdev);
    if ((major_number != 9 && major_number != 206) || minor_number < 128 || minor_number > 159)
        return;
    // One slot per drive, whatever the path: major 9 uses slots 0 to 31, major 206 slots 32 to 63.
    // Major 206 with minor 130 gives 32 + 2 = 34.
    const unsigned index = (major_number == 9 ? 0 : 32) + minor_number % 32;
    if (seen[index]) return;
    seen[index] = true;
    DeviceRecord record;
    // A path the record cannot hold whole is skipped: a cut path would name
    // another node.
    if (path.size() >= sizeof record.identifier) return;
    uint8_t buffer[Scsi::kInquiryBuffer] = {};
    if (!State().inquiry(path, buffer)) return;
    uint8_t data[36] = {};
    const uint8_t* answer = buffer + Scsi::kInquiryData;
    // Byte 4 counts the bytes that follow it, so the answer is that plus 5 long. Only those are
    // copied and the rest of data stays zero: a value of 27 gives 32 bytes, which hold vendor and
    // product but leave the revision empty.
    const size_t length = std::min<size_t>(size_t(answer[4]) + 5, 36);
    std::memcpy(data, answer, length);
    record.kind = kDeviceTape;
    // The terminator comes from the zeroed record, together with the length check above.
    std::memcpy(record.identifier, path.data(), path.size());
    CopyText(record.vendor, sizeof record.vendor, data + 8, 8);
    CopyText(record.product, sizeof record.product, data + 16, 16);
    CopyText(record.revision, sizeof record.revision, data + 32, 4);
    list.push_back(record);
}

}  // namespace

void ListTapeDrives(std::vector<DeviceRecord>& list) {
    bool seen[64] = {};
    for (const std::string dir : {"/dev/tapes", "/devfs/tapes"}) {
        DIR* d = ::opendir(Platform::Path(dir).c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
        for (const std::string& name : names) TestPath(dir + "/" + name + "/mtn", seen, list);
        // The first folder that opens is the only one searched, even when it holds no drive.
        break;
    }
    // Shares the seen slots with the folder search, so a drive found there is not added again.
    for (char digit = '0'; digit <= '8'; ++digit)
        TestPath(std::string("/dev/nst") + digit, seen, list);
}

void GetMediaDevices(const char16_t* computer, uint32_t kind, std::vector<DeviceRecord>& list) {
    if (computer) return;
    Lists& s = State();
    Processor::ScopedLock lock(s.mutex);
    if (kind == kDeviceCdRecorder) {
        // The lock is held during the search, so a second caller waits and then gets the finished
        // list. Devices attached later do not show up until the lists are reset.
        if (!s.recorders_filled) {
            s.lister(s.recorders);
            s.recorders_filled = true;
        }
        list.insert(list.end(), s.recorders.begin(), s.recorders.end());
    } else if (kind == kDeviceTape) {
        if (!s.tapes_filled) {
            ListTapeDrives(s.tapes);
            s.tapes_filled = true;
        }
        list.insert(list.end(), s.tapes.begin(), s.tapes.end());
    }
}

const DeviceRecord* ChooseLocationDevice(const char16_t*& path,
                                         const std::vector<DeviceRecord>& list) {
    // With an empty list the path is not moved.
    if (list.empty()) return nullptr;
    // Skipping moves the caller's pointer, but the scores need the path from its prefix on.
    const char16_t* start = path;
    if (!SkipLocationFields(path)) return nullptr;
    const DeviceRecord* best = nullptr;
    uint32_t best_score = 0;
    for (const DeviceRecord& record : list) {
        const uint32_t score = MatchLocationPath(record, start);
        // Strictly greater: among equal scores the first record wins, and a score of 0 is never
        // chosen. The result points into the caller's list and holds only as long as that is
        // unchanged.
        if (score > best_score) {
            best = &record;
            best_score = score;
        }
    }
    return best;
}

// A list already filled is kept, so a new lister takes effect only after
// ResetMediaDevicesForTests.
void SetRecorderLister(RecorderLister lister) {
    Processor::ScopedLock lock(State().mutex);
    State().lister = lister ? lister : &ListRecorders;
}

void SetInquiryForTests(InquiryFunction inquiry) {
    Processor::ScopedLock lock(State().mutex);
    State().inquiry = inquiry ? inquiry : &Scsi::ScsiInquiry;
}

void ResetMediaDevicesForTests() {
    Lists& s = State();
    Processor::ScopedLock lock(s.mutex);
    s.recorders.clear();
    s.tapes.clear();
    s.recorders_filled = s.tapes_filled = false;
}

}  // namespace backupmedia
