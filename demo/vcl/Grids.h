// The string grid: a table of texts with fixed (header) rows and columns.
#pragma once

#include <QTableView>

#include "Controls.h"

namespace vcl {

class TStringGridCells;

// Cells are addressed as (column, row). Fixed cells are drawn in the button
// colour and cannot be selected; the other cells are selected by whole rows.
// A row or column count at or below the fixed count lowers the fixed count to
// one less than it. Every row has the default height. A person widens or
// narrows a column by dragging its right-hand line in the fixed rows; a cell
// whose text does not fit shows the whole text as its tool tip.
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
  int ColWidths(int column) const { return columnWidth(column); }
  void SetColWidths(int column, int width) { setColumnWidth(column, width); }
  int RowHeights(int row) const { return rowHeight(row); }

  String Cells(int column, int row) const;
  void SetCells(int column, int row, const String& text);
  // The cell's whole text when its column is too narrow to show it; else empty.
  String CellHint(int column, int row) const;

 protected:
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The column whose right-hand line lies under `at` in the fixed rows, or -1.
  int SizingColumnAt(const QPoint& at) const;

  TStringGridCells* FCells;  // the model, a child of the grid
  int FSizedColumn = -1;  // the column being widened, while the mouse drags
};

}  // namespace vcl
