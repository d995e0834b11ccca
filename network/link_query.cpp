/*
 * Reads and sets an Ethernet card's link settings by passing raw byte records to the kernel
 * through one ioctl. Each request starts as a zeroed record with the command word first and goes
 * through the virtual Issue, which gets the answer in the same bytes. Modes 0 to 6 are translated
 * here to and from the record's speed, duplex and autonegotiation fields. A card that cannot be
 * asked yields cleared known bits, mode 0, -1 or false.
 */
#include "network/link_query.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "processor/byte_order.h"

namespace network {
namespace {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

// Offsets in the settings record.
constexpr size_t kCommand = 0;
constexpr size_t kSupported = 4;
constexpr size_t kAdvertising = 8;
constexpr size_t kSpeed = 12;
constexpr size_t kDuplex = 14;
constexpr size_t kAutoneg = 18;
constexpr size_t kValue = 4;

constexpr uint32_t kAutonegSupported = 0x40;
constexpr uint32_t kAllSpeeds = 0x3f;
constexpr unsigned long kSiocEthtool = 0x8946;

struct ModeRow {
    int speed;
    bool full;
};
// Row n describes mode n, so setMode(4) writes speed 100 and full duplex. Row 0 only keeps the
// indices aligned, since mode 0 takes the branch that does not read the table.
constexpr ModeRow kModes[7] = {{0, false},  {10, false},   {10, true},  {100, false},
                               {100, true}, {1000, false}, {1000, true}};

}  // namespace

LinkQuery::LinkQuery(const std::string& interface_name) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // At most 15 characters go into the zeroed 16-byte name_, so it stays zero-terminated; a
    // longer name is cut.
    std::strncpy(name_, interface_name.c_str(), sizeof(name_) - 1);
}

LinkQuery::~LinkQuery() {
    if (socket_ >= 0) ::close(socket_);
}

bool LinkQuery::Issue(uint8_t* record) {
    if (socket_ < 0) return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name_, sizeof(request.ifr_name));
    request.ifr_data = reinterpret_cast<char*>(record);
    return ::ioctl(socket_, kSiocEthtool, &request) == 0;
}

// A value in info is replaced only when the card gives a usable one; otherwise its known bit is
// cleared and the old value stays, so callers must test the bit first. The link request at the end
// runs even if the settings request failed.
void LinkQuery::getSettings(LinkInfo& info) {
    alignas(8) uint8_t settings[kSettingsSize] = {};
    PutLe32(settings + kCommand, kGetSettings);
    if (!Issue(settings)) {
        info.known &=
            ~uint32_t(LinkInfo::kAutonegKnown | LinkInfo::kSpeedKnown | LinkInfo::kDuplexKnown);
    } else {
        const uint8_t autoneg = settings[kAutoneg];
        if (autoneg <= 1) {
            info.autoneg = autoneg == 1;
            info.known |= LinkInfo::kAutonegKnown;
        } else {
            info.known &= ~uint32_t(LinkInfo::kAutonegKnown);
        }
        const uint16_t speed = GetLe16(settings + kSpeed);
        if (speed == 10 || speed == 100 || speed == 1000) {
            info.speed = speed;
            info.known |= LinkInfo::kSpeedKnown;
        } else {
            info.known &= ~uint32_t(LinkInfo::kSpeedKnown);
        }
        const uint8_t duplex = settings[kDuplex];
        if (duplex <= 1) {
            info.full_duplex = duplex == 1;
            info.known |= LinkInfo::kDuplexKnown;
        } else {
            info.known &= ~uint32_t(LinkInfo::kDuplexKnown);
        }
    }
    alignas(8) uint8_t value[kValueSize] = {};
    PutLe32(value + kCommand, kGetLink);
    if (Issue(value)) {
        info.known |= LinkInfo::kLinkKnown;
        info.link_detected = GetLe32(value + kValue) != 0;
    } else {
        info.known &= ~uint32_t(LinkInfo::kLinkKnown);
    }
}

int LinkQuery::currentMode() {
    LinkInfo info;
    getSettings(info);
    constexpr uint32_t kAny =
        LinkInfo::kAutonegKnown | LinkInfo::kSpeedKnown | LinkInfo::kDuplexKnown;
    if ((info.known & kAny) == 0 || info.autoneg) return 0;
    switch (info.speed) {
        case 10:
            return info.full_duplex ? 2 : 1;
        case 100:
            return info.full_duplex ? 4 : 3;
        case 1000:
            return info.full_duplex ? 6 : 5;
        default:
            return 0;
    }
}

int LinkQuery::supportedModes() {
    alignas(8) uint8_t settings[kSettingsSize] = {};
    PutLe32(settings + kCommand, kGetSettings);
    if (!Issue(settings)) return -1;
    const uint32_t supported = GetLe32(settings + kSupported);
    // Bits 0 to 5 of the supported word follow the order of modes 1 to 6, so one shift makes them
    // mode bits: 0x4f gives 0x0f << 1 = 0x1e, and the autonegotiation bit 0x40 then adds mode 0,
    // making 0x1f.
    int modes = int((supported & kAllSpeeds) << 1);
    if (supported & kAutonegSupported) modes |= 1;
    return modes == 0 ? 1 : modes;
}

bool LinkQuery::setMode(int mode) {
    if (mode < 0 || mode > 6) return false;
    if (mode == 0) {
        LinkInfo info;
        getSettings(info);
        if ((info.known & LinkInfo::kAutonegKnown) && info.autoneg) return true;
    }
    alignas(8) uint8_t settings[kSettingsSize] = {};
    PutLe32(settings + kCommand, kGetSettings);
    // The current record is read first, so that the set request carries the fields not changed
    // below back as the card reported them.
    if (!Issue(settings)) return false;
    if (mode == 0) {
        settings[kAutoneg] = 1;
        PutLe32(settings + kAdvertising, kAllSpeeds);
    } else {
        settings[kAutoneg] = 0;
        PutLe16(settings + kSpeed, uint16_t(kModes[mode].speed));
        settings[kDuplex] = kModes[mode].full ? 1 : 0;
    }
    PutLe32(settings + kCommand, kSetSettings);
    return Issue(settings);
}

}  // namespace network
