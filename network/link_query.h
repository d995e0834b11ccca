// Link state and link mode of one Ethernet interface through the kernel's
// SIOCETHTOOL request with the classic 44-byte settings record.
//
// Link modes: 0 automatic negotiation, 1/2 10 Mb/s half/full duplex, 3/4
// 100 Mb/s, 5/6 1000 Mb/s.
#pragma once

#include <cstdint>
#include <string>

namespace network {

struct LinkInfo {
    enum Known : uint32_t {
        kAutonegKnown = 1,
        kSpeedKnown = 2,
        kDuplexKnown = 4,
        kLinkKnown = 8,
    };
    bool autoneg = false;
    int32_t speed = 0;  // Mb/s: 10, 100 or 1000
    bool full_duplex = false;
    bool link_detected = false;
    uint32_t known = 0;

    bool operator==(const LinkInfo&) const = default;
};

class LinkQuery {
public:
    static constexpr uint32_t kGetSettings = 1;
    static constexpr uint32_t kSetSettings = 2;
    static constexpr uint32_t kGetLink = 10;
    static constexpr size_t kSettingsSize = 44;
    static constexpr size_t kValueSize = 8;

    explicit LinkQuery(const std::string& interface_name);
    virtual ~LinkQuery();
    LinkQuery(const LinkQuery&) = delete;
    LinkQuery& operator=(const LinkQuery&) = delete;

    void getSettings(LinkInfo& info);
    int currentMode();
    // Bit n set: mode n supported; -1 when the card cannot be asked.
    int supportedModes();
    bool setMode(int mode);

protected:
    // Issues one ethtool request on record (44 or 8 bytes, command first).
    virtual bool Issue(uint8_t* record);

private:
    int socket_ = -1;
    char name_[16] = {};
};

}  // namespace network
