// FXMatrix: a packer that places its children in a grid. Children fill the
// grid in list order, row by row when the count names the columns
// (MATRIX_BY_COLUMNS) or column by column when it names the rows; a hidden
// child keeps its cell. Each column is as wide as its widest child and each
// row as tall as its tallest; columns and rows whose every shown child asks
// for it (HINT_FILL_COLUMN, HINT_FILL_ROW) share the free space in
// proportion to their natural sizes. The count is limited to 512; the
// other direction grows with the children, and the layout's tables are
// sized from the grid it lays out.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

constexpr uint32_t MATRIX_BY_COLUMNS = 0x20000;
// In a matrix these hint bits let the child's column or row stretch.
constexpr uint32_t HINT_FILL_COLUMN = 0x1;
constexpr uint32_t HINT_FILL_ROW = 0x2;

class FXMatrix : public FXPacker {
    FXDECLARE(FXMatrix)
public:
    static constexpr int32_t kMaxCells = 512;

    FXMatrix(FXWindow* parent, int32_t count = 1, uint32_t options = 0, int32_t x = 0,
             int32_t y = 0, int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 1,
             int32_t paddingRight = 1, int32_t paddingTop = 1, int32_t paddingBottom = 1,
             int32_t spacingX = 1, int32_t spacingY = 1);
    ~FXMatrix() override;

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;

    // A count below 1 or above 511 is fatal. Neither asks for a new layout.
    void setNumRows(int32_t count);
    void setNumColumns(int32_t count);
    // The rows (or columns) that the shown children need.
    int32_t getNumRows() const;
    int32_t getNumColumns() const;
    void setMatrixStyle(uint32_t style);
    uint32_t getMatrixStyle() const { return options_ & MATRIX_BY_COLUMNS; }
    int32_t getCellCount() const { return cellCount_; }

    // Row and column of a child by its index among all children; -1 for
    // a window that is not a child.
    int32_t rowOfChild(const FXWindow* child) const;
    int32_t colOfChild(const FXWindow* child) const;
    FXWindow* childAtRowCol(int32_t row, int32_t col) const;

    int32_t onFocusUp(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusDown(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusLeft(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusRight(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMatrix() = default;

private:
    bool byColumns() const { return (options_ & MATRIX_BY_COLUMNS) != 0; }
    // Walks from the focus child one cell at a time by (dr, dc).
    int32_t moveFocus(FXSelector sel, void* data, int32_t dr, int32_t dc, bool forward);

    int32_t cellCount_ = 1;
};
