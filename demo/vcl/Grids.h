// The string grid: a table of texts with fixed (header) rows and columns.
#pragma once

#include <QTableWidget>

#include "Controls.h"

namespace vcl {

// Cells are addressed as (column, row). Fixed cells are drawn in the button
// colour and cannot be selected; the other cells are selected by whole rows.
// A row or column count at or below the fixed count lowers the fixed count to
// one less than it.
class TStringGrid : public TControl<QTableWidget> {
 public:
  explicit TStringGrid(QWidget* parent);

  int ColCount() const { return columnCount(); }
  void SetColCount(int count);
  int RowCount() const { return rowCount(); }
  void SetRowCount(int count);
  int FixedCols() const { return FFixedCols; }
  void SetFixedCols(int count);
  int FixedRows() const { return FFixedRows; }
  void SetFixedRows(int count);

  void SetDefaultColWidth(int width);
  void SetDefaultRowHeight(int height);
  int ColWidths(int column) const { return columnWidth(column); }
  void SetColWidths(int column, int width) { setColumnWidth(column, width); }

  String Cells(int column, int row) const;
  void SetCells(int column, int row, const String& text);

 private:
  void Restyle();

  int FFixedCols = 1;
  int FFixedRows = 1;
  int FDefaultColWidth = 64;
  int FDefaultRowHeight = 24;
};

}  // namespace vcl
