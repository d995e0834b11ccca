/*
 * Extracts figures and flags from the text the recorder programs print. The Scan functions take a
 * finished output and walk it line by line, moving a cursor with small helpers that each accept an
 * exact piece of the line; lines that do not fit are passed over. WriteProgressScanner instead
 * takes output in pieces while a write is running and keeps its place between calls.
 */
#include "backup/cdrecord/recorder_scan.h"

#include <algorithm>

namespace backupmedia {
namespace {

// Calls f for every line with its line feed (a last line without one gets
// none).
template <typename F>
void ForEachLine(std::string_view text, F f) {
    // A false result from f ends the walk, for scans that one line settles.
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
        if (!f(text.substr(at, stop - at))) return;
        at = stop;
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits at s[at...]; false when there are none. Saturates at 2^32 - 1.
bool Number(std::string_view s, size_t& at, uint32_t& value) {
    const size_t start = at;
    uint64_t v = 0;
    while (at < s.size() && IsDigit(s[at])) {
        // Clamping at each step keeps the product inside 64 bits. Digits past the limit are still
        // consumed, so "4294967296" reads as 4294967295 with at behind the last digit.
        v = std::min<uint64_t>(v * 10 + uint64_t(s[at] - '0'), 0xFFFFFFFFull);
        ++at;
    }
    value = uint32_t(v);
    return at > start;
}

// Moves at only on a match, so a caller can try another word at the same place. at must not exceed
// s.size(), or substr throws.
bool Take(std::string_view s, size_t& at, std::string_view word) {
    if (s.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
}

size_t Blanks(std::string_view s, size_t& at) {
    const size_t start = at;
    while (at < s.size() && s[at] == ' ') ++at;
    return at - start;
}

// "(", one or more characters other than ")", ")", line feed.
bool Parenthesised(std::string_view s, size_t at) {
    // "(a)\n" passes. "()\n" fails, and so does a line with anything between the first ")" and the
    // line feed, even a carriage return.
    if (!Take(s, at, "(")) return false;
    const size_t close = s.find(')', at);
    return close != std::string_view::npos && close > at && s.substr(close) == ")\n";
}

// Optional carriage return, then the line feed.
bool LineEnd(std::string_view s, size_t at) {
    return s.substr(at) == "\n" || s.substr(at) == "\r\n";
}

}  // namespace

uint32_t ScanAtipCapacity(std::string_view output) {
    // This figure stands when no line below matches, and comes out as 332848. The first line that
    // matches decides; later ones are not looked at.
    uint32_t value = 333000;
    ForEachLine(output, [&](std::string_view line) {
        size_t at = 0;
        Blanks(line, at);
        size_t p = at;
        uint32_t n = 0;
        if (Take(line, p, "ATIP start of lead out:") && Blanks(line, p) > 0 && Number(line, p, n) &&
            Take(line, p, " ") && Parenthesised(line, p)) {
            // Capped here, so that a huge figure cannot read as the DVD mark.
            value = std::min<uint32_t>(n, 358400);
            return false;
        }
        p = at;
        if (Take(line, p, "ATIP start of lead in:") && Blanks(line, p) > 0 &&
            Take(line, p, "-150 ") && Parenthesised(line, p)) {
            value = kCapacityDvd;
            return false;
        }
        const size_t found = line.find("Found ");
        if (found != std::string_view::npos) {
            const size_t dvd = line.find("DVD", found + 6);
            if (dvd != std::string_view::npos &&
                line.find(" media", dvd + 3) != std::string_view::npos) {
                value = kCapacityDvd;
                return false;
            }
        }
        constexpr std::string_view kNoDisc = "No disk / Wrong disk!\n";
        if (line.size() >= kNoDisc.size() && line.substr(line.size() - kNoDisc.size()) == kNoDisc) {
            value = 0;
            return false;
        }
        return true;
    });
    // The DVD mark is returned before any arithmetic. Otherwise 152 sectors come off: a lead-out
    // of 336075 gives 335923 and 153 gives 1, while anything lower gives 0 instead of wrapping
    // around.
    if (value == kCapacityDvd) return value;
    if (value < 153) return 0;
    return std::min<uint32_t>(value, 358400) - 152;
}

DvdProbe ScanDvdProbe(std::string_view output) {
    DvdProbe probe;
    ForEachLine(output, [&](std::string_view line) {
        struct Field {
            std::string_view start;
            uint32_t* out;
        };
        uint32_t capacity = 0;
        const Field fields[] = {{"Previous session start: ", &probe.previous_session_start},
                                {"Last recorded address: ", &probe.last_recorded},
                                {"Next session start: ", &probe.next_session_start},
                                {"Total disc capacity: ", &capacity}};
        for (const Field& f : fields) {
            size_t at = 0;
            uint32_t n = 0;
            if (Take(line, at, f.start) && Number(line, at, n) && LineEnd(line, at)) {
                *f.out = n;
                // The address tells which field matched. One thousandth, rounded down, is taken
                // off the capacity: 2295104 becomes 2292809.
                if (f.out == &capacity) probe.capacity = n - n / 1000;
            }
        }
        if (line.starts_with("Emulating multiple sessions on rewritable media"))
            probe.rewritable = true;
        return true;
    });
    return probe;
}

TableOfContents ScanToc(std::string_view output) {
    TableOfContents toc;
    ForEachLine(output, [&](std::string_view line) {
        size_t at = 0;
        uint32_t n = 0;
        if (!Take(line, at, "track:")) return true;
        const bool leadout = Take(line, at, "lout lba:");
        // When this fails, at is still behind "track:", so the track number can be read from
        // there. The number is only stepped over; each valid track line overwrites
        // last_track_start, so the last one printed remains.
        if (!leadout) {
            Blanks(line, at);
            uint32_t track = 0;
            if (!Number(line, at, track) || !Take(line, at, " lba:")) return true;
        }
        Blanks(line, at);
        if (!Number(line, at, n) || !Take(line, at, " ")) return true;
        (leadout ? toc.leadout : toc.last_track_start) = n;
        return true;
    });
    return toc;
}

MultiSessionInfo ScanMultiSessionInfo(std::string_view output) {
    MultiSessionInfo info;
    ForEachLine(output, [&](std::string_view line) {
        size_t at = 0;
        uint32_t a = 0, b = 0;
        // "0,16585" gives 0 and 16585. The pair must fill the whole line, so leading blanks or
        // extra text rule it out.
        if (Number(line, at, a) && Take(line, at, ",") && Number(line, at, b) &&
            LineEnd(line, at)) {
            info.last_session_start = a;
            info.next_writable = b;
            return false;
        }
        return true;
    });
    return info;
}

// A piece may end anywhere, because the state of a half-read figure or line is kept in members.
// The line feed is stored before the line is judged, since BurnFreeLine needs it to recognise the
// end.
void WriteProgressScanner::Feed(std::string_view piece) {
    for (const char c : piece) {
        Figure(c);
        // Only the start of a line can name the burn-proof state; a longer
        // line is not one of those and is not kept.
        if (line_.size() < kBurnFreeLine)
            line_.push_back(c);
        else
            long_line_ = true;
        if (c == '\n') {
            if (!long_line_) BurnFreeLine(line_);
            line_.clear();
            long_line_ = false;
        }
    }
}

// One character of the buffer figure "(fifo ", blanks, digits, "%)". The
// figures count as they come: progress lines are rewritten after carriage
// returns and end in a line feed only when the track is done.
void WriteProgressScanner::Figure(char c) {
    static constexpr std::string_view kOpen = "(fifo ";
    for (;;) {
        // matched_ counts the characters of kOpen seen so far; after the last, digits_ and
        // percent_ decide what may follow. "(fifo  20%)" ends with figure_ at 20, sets buffer_low_
        // and adds one to figures_; a figure of 25 or more clears buffer_low_.
        if (matched_ < kOpen.size()) {
            if (c == kOpen[matched_]) {
                ++matched_;
                figure_ = 0;
                digits_ = false;
                return;
            }
        } else if (c == ' ' && !digits_) {
            return;
        } else if (c >= '0' && c <= '9' && !percent_) {
            figure_ = std::min<uint32_t>(figure_ * 10 + uint32_t(c - '0'), 1000);
            digits_ = true;
            return;
        } else if (c == '%' && digits_ && !percent_) {
            percent_ = true;
            return;
        } else if (c == ')' && percent_) {
            // While burn_free_ is set, a figure changes neither buffer_low_ nor figures_.
            if (!burn_free_) {
                buffer_low_ = figure_ < 25;
                ++figures_;
            }
            matched_ = 0;
            percent_ = false;
            return;
        }
        // A mismatch: the character may open a new figure.
        const bool restart = matched_ != 0;
        // In "((fifo " the second "(" breaks the first match and is tried again as a new start.
        // With nothing matched there is nothing to retry, so the loop makes at most two passes.
        matched_ = 0;
        percent_ = false;
        if (!restart) return;
    }
}

void WriteProgressScanner::BurnFreeLine(std::string_view line) {
    size_t at = 0;
    if (!Take(line, at, "BURN-Free ") && !Take(line, at, "Turning BURN-Free ")) return;
    Take(line, at, "is ");
    // Setting bit 0x20 lower-cases ASCII letters, so "ON" and "on" match alike. An index past the
    // end yields zero, which matches neither word.
    auto lower = [&](size_t i) { return i < line.size() ? char(line[i] | 0x20) : '\0'; };
    bool state = false;
    if (lower(at) == 'o' && lower(at + 1) == 'n') {
        state = true, at += 2;
    } else if (lower(at) == 'o' && lower(at + 1) == 'f' && lower(at + 2) == 'f') {
        state = false, at += 3;
    } else {
        return;
    }
    Take(line, at, ".");
    // Only a line that ends here changes the state: "BURN-Free is OFF." clears it, while
    // "BURN-Free only" leaves it as it was.
    if (LineEnd(line, at)) burn_free_ = state;
}

DriveCapabilities ScanCapabilities(std::string_view output) {
    DriveCapabilities caps;
    ForEachLine(output, [&](std::string_view line) {
        struct Field {
            std::string_view start;
            size_t width;
            std::string* out;
        };
        const Field fields[] = {{"Vendor_info", 8, &caps.vendor},
                                {"Identifikation", 16, &caps.product},
                                {"Revision", 4, &caps.revision}};
        for (const Field& f : fields) {
            size_t at = 0;
            if (!Take(line, at, f.start)) continue;
            Blanks(line, at);
            if (!Take(line, at, ": '")) continue;
            // The text is taken by width, not up to the next quote, so a quote inside it is kept.
            // A line too short for the width is skipped.
            const std::string_view text = line.substr(at, f.width);
            if (text.size() != f.width || text.find_first_of("\r\n") != std::string_view::npos)
                continue;
            at += f.width;
            if (!Take(line, at, "'") || !LineEnd(line, at)) continue;
            std::string value(text);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
                value.pop_back();
            // The trailing padding is already gone; a zero byte left inside would end the text
            // early once it is in a character field.
            std::replace(value.begin(), value.end(), '\0', ' ');
            *f.out = value;
        }
        size_t at = 0;
        Blanks(line, at);
        size_t p = at;
        if (Take(line, p, "Does write ") && (Take(line, p, "CD") || Take(line, p, "DVD"))) {
            std::string_view rest = line.substr(p);
            if (rest.ends_with("\r\n"))
                rest.remove_suffix(2);
            else if (rest.ends_with("\n"))
                rest.remove_suffix(1);
            if (rest.ends_with(" media")) caps.writer = true;
        }
        p = 0;
        // A second way to count as a writer: a named driver that does not begin with "Generic ".
        // Neither test clears the flag, so one matching line is enough.
        if (Take(line, p, "Device seems to be: ") && p < line.size() && line[p] != '\n' &&
            line[p] != '\r' && !line.substr(p).starts_with("Generic "))
            caps.writer = true;
        return true;
    });
    return caps;
}

}  // namespace backupmedia
