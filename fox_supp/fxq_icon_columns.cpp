/*
 * Shares the difference between the available width and the columns' total among the stretching
 * columns by their sizes, and compares two cell texts. FXQFitColumns() works out the new sizes in
 * a separate vector, one way for growing and another for shrinking, then places the rounding
 * remainder and writes the sizes back. FXQCompareCellTexts() is independent of it, and neither
 * keeps state between calls.
 */
#include "fox_supp/fxq_icon_columns.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cmath>
#include <cstdlib>
#include <string>

bool FXQFitColumns(std::vector<FXQFitColumn>& columns, int32_t avail) {
    int64_t sum = 0, weight = 0;
    bool any = false;
    for (const FXQFitColumn& c : columns) {
        sum += c.size;
        if (c.stretch) {
            weight += c.size;
            any = true;
        }
    }
    if (!any || avail == sum) return false;
    // No weight to share the difference by: every stretching column has
    // size 0, and dividing by the weight would divide by zero.
    if (weight <= 0) return false;
    std::vector<int32_t> sizes(columns.size());
    if (avail > sum) {
        // Each share is taken from what is still left, so rounding does not pile up. Stretching
        // sizes 100 and 200 with a surplus of 50: the first gets 50 * 100 / 300 = 16, the second
        // 34 * 200 / 200 = 34.
        int64_t surplus = avail - sum, left = weight;
        for (size_t i = 0; i < columns.size(); ++i) {
            sizes[i] = columns[i].size;
            if (!columns[i].stretch || left <= 0) continue;
            const int64_t s = columns[i].size;
            int64_t add = surplus * s / left;
            if (add > s) add = s;
            sizes[i] = int32_t(s + add);
            surplus -= add;
            left -= s;
        }
    } else {
        std::vector<bool> fixed(columns.size(), false);
        bool again = true;
        // A column that would fall below its minimum is pinned there and the pass starts over
        // without it; this ends because no column is ever unpinned. Sizes 100 (minimum 90) and 200
        // in 200 pixels: the first would get 67, so it is pinned at 90 and the second gets 110.
        while (again) {
            again = false;
            int64_t w = 0, fixedSum = 0;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (columns[i].stretch && !fixed[i])
                    w += columns[i].size;
                else
                    fixedSum += fixed[i] ? std::max(columns[i].minimum, 1) : columns[i].size;
            }
            int64_t free = 0;
            for (size_t i = 0; i < columns.size(); ++i)
                if (columns[i].stretch && !fixed[i]) free += columns[i].size;
            const int64_t diff = int64_t(avail) - fixedSum - free;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (!columns[i].stretch) {
                    sizes[i] = columns[i].size;
                    continue;
                }
                if (fixed[i]) {
                    sizes[i] = std::max(columns[i].minimum, 1);
                    continue;
                }
                const int64_t s = columns[i].size;
                const int64_t v =
                    w > 0 ? s + std::llround(double(s) * double(diff) / double(w)) : s;
                if (v < 1 || v < columns[i].minimum) {
                    fixed[i] = true;
                    again = true;
                    break;
                }
                sizes[i] = int32_t(v);
            }
        }
    }
    // What rounding left over goes to the rightmost stretching column that
    // stays at least 1 and its minimum.
    int64_t total = 0;
    for (int32_t s : sizes) total += s;
    const int64_t rest = int64_t(avail) - total;
    if (rest != 0) {
        for (size_t i = columns.size(); i-- > 0;) {
            if (!columns[i].stretch) continue;
            const int64_t v = sizes[i] + rest;
            // One column takes the whole remainder, or none does and the total stays off avail.
            // Three columns of 100 shrunk to 200 round to 67 each, 201 in all, so the last becomes
            // 66.
            if (v >= 1 && v >= columns[i].minimum &&
                v <= 2 * int64_t(std::max(columns[i].size, 1))) {
                sizes[i] = int32_t(v);
                break;
            }
        }
    }
    bool changed = false;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].size != sizes[i]) changed = true;
        columns[i].size = sizes[i];
    }
    return changed;
}

int32_t FXQCompareCellTexts(const FXString& a, const FXString& b, bool numeric) {
    // strtod reads a leading number and gives 0 for text without one, so "12 KB" counts as 12.
    if (numeric) {
        std::string sa, sb;
        a.str().toUTF8String(sa);
        b.str().toUTF8String(sb);
        const double x = std::strtod(sa.c_str(), nullptr), y = std::strtod(sb.c_str(), nullptr);
        return x == y ? 0 : x > y ? 1 : -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    const int32_t r = u_strCaseCompare(a.text(), a.length(), b.text(), b.length(),
                                       U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &status);
    // A failed comparison counts as equal. Otherwise just the sign of the result matters, and it
    // is reduced to -1, 0 or 1.
    if (U_FAILURE(status)) return 0;
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}
