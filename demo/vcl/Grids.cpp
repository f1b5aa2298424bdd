#include "Grids.h"

#include <algorithm>

#include <QApplication>
#include <QHeaderView>

namespace vcl {

TStringGrid::TStringGrid(QWidget* parent) : TControl<QTableWidget>(parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  horizontalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setMinimumSectionSize(1);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setShowGrid(true);
  setWordWrap(false);
  SetColCount(5);
  SetRowCount(5);
}

void TStringGrid::SetColCount(int count) {
  count = std::max(count, 1);
  const int old = columnCount();
  setColumnCount(count);
  for (int c = old; c < count; ++c) setColumnWidth(c, FDefaultColWidth);
  if (count <= FFixedCols) FFixedCols = count - 1;
  Restyle();
}

void TStringGrid::SetRowCount(int count) {
  count = std::max(count, 1);
  const int old = rowCount();
  setRowCount(count);
  for (int r = old; r < count; ++r) setRowHeight(r, FDefaultRowHeight);
  if (count <= FFixedRows) FFixedRows = count - 1;
  Restyle();
}

void TStringGrid::SetFixedCols(int count) {
  FFixedCols = std::clamp(count, 0, columnCount() - 1);
  Restyle();
}

void TStringGrid::SetFixedRows(int count) {
  FFixedRows = std::clamp(count, 0, rowCount() - 1);
  Restyle();
}

void TStringGrid::SetDefaultColWidth(int width) {
  FDefaultColWidth = width;
  for (int c = 0; c < columnCount(); ++c) setColumnWidth(c, width);
}

void TStringGrid::SetDefaultRowHeight(int height) {
  FDefaultRowHeight = height;
  for (int r = 0; r < rowCount(); ++r) setRowHeight(r, height);
}

String TStringGrid::Cells(int column, int row) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell != nullptr ? FromQString(cell->text()) : String();
}

void TStringGrid::SetCells(int column, int row, const String& text) {
  if (column < 0 || column >= columnCount() || row < 0 || row >= rowCount()) return;
  QTableWidgetItem* cell = item(row, column);
  if (cell == nullptr) {
    Restyle();
    cell = item(row, column);
  }
  cell->setText(ToQString(text));
}

// Every cell has an item, styled after whether it is fixed.
void TStringGrid::Restyle() {
  const QBrush fixedBrush = QApplication::palette().brush(QPalette::Button);
  for (int r = 0; r < rowCount(); ++r) {
    for (int c = 0; c < columnCount(); ++c) {
      QTableWidgetItem* cell = item(r, c);
      if (cell == nullptr) {
        cell = new QTableWidgetItem();
        setItem(r, c, cell);
      }
      const bool fixed = r < FFixedRows || c < FFixedCols;
      cell->setFlags(fixed ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
      cell->setBackground(fixed ? fixedBrush : QBrush());
    }
  }
}

}  // namespace vcl
