// The figures taken from the recorder programs' output. The output is
// untrusted text: every scanner reads it line by line, bounded by its
// length, numbers saturate instead of overflowing, and a line that does not
// match exactly is passed over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace backupmedia {

constexpr uint32_t kCapacityDvd = 0xFFFFFFFFu;

// The disc capacity from the capacity command's output, in sectors: 0 no
// usable disc, kCapacityDvd a DVD medium. The first recognised line wins.
uint32_t ScanAtipCapacity(std::string_view output);

struct DvdProbe {
    uint32_t previous_session_start = 0;
    uint32_t last_recorded = 0;
    uint32_t next_session_start = 0;
    uint32_t capacity = 0;
    bool rewritable = false;
};
DvdProbe ScanDvdProbe(std::string_view output);

struct TableOfContents {
    uint32_t last_track_start = 0;
    uint32_t leadout = 0;
};
TableOfContents ScanToc(std::string_view output);

struct MultiSessionInfo {
    uint32_t last_session_start = 0;
    uint32_t next_writable = 0;
};
MultiSessionInfo ScanMultiSessionInfo(std::string_view output);

// Follows the write progress as output arrives in pieces of any size: the
// buffer figures "(fifo N%)" anywhere in the output, each one as it comes,
// and the burn-proof state of a line of its own ("BURN-Free is on.",
// "Turning BURN-Free off"). While burn-proof is on the figures are ignored.
class WriteProgressScanner {
public:
    void Feed(std::string_view piece);
    // The last figure taken was below 25 %.
    bool BufferLow() const { return buffer_low_; }
    bool BurnFree() const { return burn_free_; }
    // How many figures were taken (each one sets or clears BufferLow).
    uint64_t Figures() const { return figures_; }

private:
    static constexpr size_t kBurnFreeLine = 32;
    void Figure(char c);
    void BurnFreeLine(std::string_view line);
    std::string line_;
    bool long_line_ = false;
    size_t matched_ = 0;
    uint32_t figure_ = 0;
    bool digits_ = false;
    bool percent_ = false;
    uint64_t figures_ = 0;
    bool buffer_low_ = false;
    bool burn_free_ = false;
};

struct DriveCapabilities {
    std::string vendor, product, revision;  // empty when not reported
    bool writer = false;
};
DriveCapabilities ScanCapabilities(std::string_view output);

}  // namespace backupmedia
