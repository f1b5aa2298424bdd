// The string grid: a table of texts with fixed (header) rows and columns.
#pragma once

#include <vector>

#include <QTableView>

#include "Controls.h"

namespace vcl {

class TStringGridCells;
class TFixedBand;
class TFixedCorner;

// Cells are addressed as (column, row). Fixed cells are drawn in the button
// colour, cannot be selected, and stay in view: the fixed rows above and the
// fixed columns to the left of the other cells, which scroll beneath them.
// The other cells are selected by whole rows. A row or column count at or
// below the fixed count lowers the fixed count to one less than it. Every row
// has the default height. A person widens or narrows a column that is not
// fixed by dragging its right-hand line in the fixed rows; a cell whose text
// does not fit shows the whole text as its tool tip.
class TStringGrid : public TControl<QTableView> {
 public:
  explicit TStringGrid(QWidget* parent);

  int ColCount() const;
  void SetColCount(int count);
  int RowCount() const;
  void SetRowCount(int count);
  int FixedCols() const;
  void SetFixedCols(int count);
  int FixedRows() const;
  void SetFixedRows(int count);

  void SetDefaultColWidth(int width);
  void SetDefaultRowHeight(int height);
  int ColWidths(int column) const;
  void SetColWidths(int column, int width);
  int RowHeights(int row) const;

  String Cells(int column, int row) const;
  void SetCells(int column, int row, const String& text);
  // The cell's whole text when its column is too narrow to show it; else empty.
  String CellHint(int column, int row) const;

  // Where the cell is drawn, in the grid's coordinates: a fixed cell in the
  // bands that stay in view, any other where the scrolled cells put it (it
  // may lie outside the grid, or under the fixed bands).
  QRect CellRect(int column, int row) const;

 protected:
  void updateGeometries() override;
  bool viewportEvent(QEvent* event) override;

 private:
  friend class TFixedBand;
  friend class TFixedCorner;

  // Total width of the fixed columns and height of the fixed rows.
  int FixedWidth() const;
  int FixedHeight() const;
  // The fixed column (row) at `x` (`y`) from the left (top) of the bands, or -1.
  int FixedColumnAt(int x) const;
  int FixedRowAt(int y) const;
  // Draws a fixed cell into `rect` of a band.
  void PaintFixedCell(QPainter& painter, const QRect& rect, int column, int row) const;
  // Shows the cell's hint over `surface`, or hides the tool tip; true when handled.
  bool ShowCellHint(QWidget* surface, const QPoint& at, const QPoint& global, int column, int row, const QRect& cell);
  // Takes the fixed rows and columns out of the scrolled cells into the bands.
  void LayOutFixedCells();

  TStringGridCells* FCells;  // the model, a child of the grid
  TFixedBand* FTop;          // the fixed rows, as the horizontal header
  TFixedBand* FLeft;         // the fixed columns, as the vertical header
  TFixedCorner* FCorner;     // where both meet
  std::vector<int> FFixedWidths;  // of the fixed columns (hidden in the scrolled cells)
  int FHiddenRows = 0;
  int FHiddenCols = 0;
};

}  // namespace vcl
