// Column rules of the icon list's detail table: fitting the stretching
// columns to the viewport, the command ids of the sort and group-by menus,
// and the comparison of cell texts.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_string.h"

// Column flags the list reads beside the header's own.
constexpr uint32_t COLUMN_STRETCH = 0x20;
constexpr uint32_t COLUMN_SORTABLE = 0x100;
constexpr uint32_t COLUMN_GROUPED_HIDDEN = 0x200;
constexpr uint32_t COLUMN_NOT_IN_SORT_MENU = 0x2000;
constexpr uint32_t COLUMN_NUMERIC = 0x4000;
constexpr uint32_t COLUMN_ORDINAL = 0x8000;
constexpr uint32_t COLUMN_MARKUP = 0x20000;
constexpr uint32_t COLUMN_PROGRESS = 0x40000;
constexpr uint32_t COLUMN_GROUPABLE = 0x80000;

// Column ids that mean the same in every list.
constexpr int32_t COLUMN_NAME_ID = 0;
constexpr int32_t COLUMN_CHECK_ID = 0x7fffffff;
constexpr int32_t COLUMN_DETAILS_ID = 0x7ffffffe;

struct FXQFitColumn {
    int32_t size = 0;
    int32_t minimum = 0;
    bool stretch = false;
};

// Fits the sizes to `avail` pixels: stretching columns grow (each at most
// to twice its size) or shrink by their share of the stretch weight, no
// column below 1 or its minimum. Answers false when nothing changed
// (no stretching column, nothing to spare, or no weight to share by: a
// set of stretching columns all of size 0 is left as it is).
bool FXQFitColumns(std::vector<FXQFitColumn>& columns, int32_t avail);

// Sort and group-by menu commands: the menus offer the columns with ids
// 0 to kMenuColumnLast, so that every command id falls into its own range.
struct FXQColumnMenuIds {
    static constexpr uint32_t kSortFirst = 77;
    static constexpr uint32_t kSortLast = 1077;
    static constexpr uint32_t kGroupFirst = 1078;
    static constexpr uint32_t kGroupLast = 2078;
    static constexpr int32_t kMenuColumnLast = 1000;
    static bool offered(int32_t column) { return column >= 0 && column <= kMenuColumnLast; }
    static uint32_t sortId(int32_t column) { return kSortFirst + uint32_t(column); }
    static uint32_t groupId(int32_t column) { return kGroupFirst + uint32_t(column); }
};

// Cell texts: case-insensitively by full case folding (code point order of
// the folded texts); numbers as numbers.
int32_t FXQCompareCellTexts(const FXString& a, const FXString& b, bool numeric);
