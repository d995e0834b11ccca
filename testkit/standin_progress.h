// What the stand-ins' "progress" command prints of the progress window,
// read back by the cases: one look per command, the sizes and times of its
// texts as numbers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

// What the stand-in's "progress" command printed, one look each.
struct ProgressLook {
    std::string remaining, bytes;
    unsigned stepAt = 0, stepTotal = 0, at = 0, total = 0;
};

inline std::vector<ProgressLook> ProgressLooks(const std::string& out, const std::string& program) {
    const std::string step = program + ": progress step ", bars = program + ": progress bars ";
    std::vector<ProgressLook> looks;
    const auto field = [&](size_t from, const std::string& name) {
        const std::string head = program + ": progress " + name + " |";
        const size_t at = out.find(head, from);
        if (at == std::string::npos) return std::string();
        const size_t begin = at + head.size();
        return out.substr(begin, out.find("|\n", begin) - begin);
    };
    for (size_t at = out.find(step); at != std::string::npos; at = out.find(step, at + 1)) {
        ProgressLook look;
        look.remaining = field(at, "remaining");
        look.bytes = field(at, "bytes");
        const size_t line = out.find(bars, at);
        if (line == std::string::npos ||
            std::sscanf(out.c_str() + line + bars.size(), "%u/%u %u/%u", &look.stepAt,
                        &look.stepTotal, &look.at, &look.total) != 4)
            break;
        looks.push_back(look);
    }
    return looks;
}

// The bytes of a size text such as "28 MB", "563.2 KB" or "512 bytes"
// (the system's units, powers of 1024); -1 when it is none.
inline double SizeBytes(const std::string& text) {
    double value = 0;
    char unit[8] = {};
    if (std::sscanf(text.c_str(), "%lf %7s", &value, unit) != 2) return -1;
    const std::string u = unit;
    if (u == "bytes") return value;
    if (u == "KB") return value * 1024;
    if (u == "MB") return value * 1024 * 1024;
    if (u == "GB") return value * 1024 * 1024 * 1024;
    return -1;
}

// The seconds of a time-left text such as "1 minute 10 seconds"; -1 when
// it is none.
inline long RemainingSeconds(const std::string& text) {
    std::istringstream words(text);
    long total = 0;
    bool any = false;
    for (long n = 0; words >> n;) {
        std::string unit;
        if (!(words >> unit)) return -1;
        if (unit.rfind("day", 0) == 0)
            total += n * 86400;
        else if (unit.rfind("hour", 0) == 0)
            total += n * 3600;
        else if (unit.rfind("minute", 0) == 0)
            total += n * 60;
        else if (unit.rfind("second", 0) == 0)
            total += n;
        else
            return -1;
        any = true;
    }
    return any && words.eof() ? total : -1;
}

// A shown size against the bytes it stands for: the text keeps three
// significant digits at least.
inline void ExpectSize(const std::string& text, double bytes) {
    const double shown = SizeBytes(text);
    ASSERT_GE(shown, 0) << "\"" << text << "\" is no size";
    EXPECT_NEAR(shown, bytes, bytes * 0.006 + 1) << "\"" << text << "\"";
}

// Two looks at a job held twice, seconds apart on the still clock, with no
// time passed before the first: the first shows the step's bytes of its
// sectors and neither rate nor time left; the second the bytes, the rate
// of the bytes moved over those seconds, and the time left the window's
// rule gives from the overall bar.
inline void ExpectEstimateOverTheClock(const ProgressLook& first, const ProgressLook& second,
                                       unsigned seconds) {
    ASSERT_GT(first.stepAt, 0u);
    ASSERT_GT(second.stepAt, first.stepAt);
    ASSERT_EQ(second.stepTotal, first.stepTotal);
    EXPECT_EQ(first.remaining, "") << "a time left before any time passed";
    const size_t of = first.bytes.find(" of ");
    ASSERT_NE(of, std::string::npos) << first.bytes;
    EXPECT_EQ(first.bytes.find(", "), std::string::npos) << "a rate before any time passed";
    ExpectSize(first.bytes.substr(0, of), double(first.stepAt) * 512);
    ExpectSize(first.bytes.substr(of + 4), double(first.stepTotal) * 512);

    const size_t of2 = second.bytes.find(" of "), comma = second.bytes.find(", ");
    ASSERT_NE(of2, std::string::npos) << second.bytes;
    ASSERT_NE(comma, std::string::npos) << "no rate: " << second.bytes;
    ASSERT_EQ(second.bytes.substr(second.bytes.size() - 2), "/s") << second.bytes;
    ExpectSize(second.bytes.substr(0, of2), double(second.stepAt) * 512);
    ExpectSize(second.bytes.substr(of2 + 4, comma - of2 - 4), double(second.stepTotal) * 512);
    ExpectSize(second.bytes.substr(comma + 2, second.bytes.size() - comma - 4),
               double(second.stepAt - first.stepAt) * 512 / seconds);
    ASSERT_GT(second.at, 0u);
    ASSERT_LT(second.at, second.total);
    const long left = long(std::ceil(double(seconds) * (second.total - second.at) / second.at));
    EXPECT_EQ(RemainingSeconds(second.remaining), left) << "\"" << second.remaining << "\"";
}

}  // namespace TestSupport
