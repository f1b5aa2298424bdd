/*
 * Builds a grid with fixed rows and columns from one table view, one model and three painted
 * parts. The model holds the texts and the fixed counts; the fixed rows and columns are hidden in
 * the table and drawn by the two header bands and the corner, which ask the grid for widths, texts
 * and positions. A change of a count goes first to the model, which limits it, and then to
 * LayOutFixedCells, which brings the hidden sections, the kept widths and the bands into line with
 * it. Tool tips from all surfaces end in ShowCellHint.
 */
#include "Grids.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolTip>

namespace vcl {

// The texts of a grid, row by row in one array, and which cells are fixed.
// Changing a count or a fixed count tells the view once, however many cells
// it touches.
class TStringGridCells : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The cells of a table have no children, so a valid parent has no rows; the same holds for
  // columns.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : FRows; }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : FCols; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return ToQString(Cell(index.column(), index.row()));
    if (role == Qt::BackgroundRole && Fixed(index.column(), index.row())) {
      return QApplication::palette().brush(QPalette::Button);
    }
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid() || Fixed(index.column(), index.row())) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  int Cols() const { return FCols; }
  int Rows() const { return FRows; }
  int FixedCols() const { return FFixedCols; }
  int FixedRows() const { return FFixedRows; }
  bool Fixed(int column, int row) const { return row < FFixedRows || column < FFixedCols; }
  bool Contains(int column, int row) const { return column >= 0 && column < FCols && row >= 0 && row < FRows; }
  // The index runs along a row first: with 5 columns, cell (2, 1) is entry 1 * 5 + 2 = 7. Nothing
  // is checked here, so the caller makes sure that the cell exists, with Contains or a valid model
  // index.
  const String& Cell(int column, int row) const { return FCells[static_cast<size_t>(row) * FCols + column]; }

  void SetCell(int column, int row, const String& text) {
    FCells[static_cast<size_t>(row) * FCols + column] = text;
    // The model's index takes the row first, the reverse of the grid's (column, row).
    const QModelIndex at = index(row, column);
    emit dataChanged(at, at, {Qt::DisplayRole});
  }

  // The cells of the rows that stay keep their texts; new rows are empty.
  void SetRows(int rows) {
    if (rows > FRows) {
      beginInsertRows(QModelIndex(), FRows, rows - 1);
      // With the texts stored row by row, a longer or shorter array adds or drops whole rows at
      // the end and moves no other cell.
      FCells.resize(static_cast<size_t>(rows) * FCols);
      FRows = rows;
      endInsertRows();
    } else if (rows < FRows) {
      beginRemoveRows(QModelIndex(), rows, FRows - 1);
      FCells.resize(static_cast<size_t>(rows) * FCols);
      FRows = rows;
      endRemoveRows();
    }
    // One less than the row count keeps a row that is not fixed; with no rows at all, SetFixed
    // turns the -1 into 0.
    if (FFixedRows >= FRows) SetFixed(FFixedCols, FRows - 1);
  }

  void SetCols(int cols) {
    if (cols == FCols) return;
    if (cols > FCols) beginInsertColumns(QModelIndex(), FCols, cols - 1);
    else beginRemoveColumns(QModelIndex(), cols, FCols - 1);
    // A new column count changes where each row starts, so the texts move to a fresh array. Going
    // from 5 to 3 columns, cell (2, 1) moves from entry 7 to entry 5. FCols must keep the old
    // count until the copy is done, since it finds the old places.
    std::vector<String> cells(static_cast<size_t>(FRows) * cols);
    const int kept = std::min(cols, FCols);
    for (int r = 0; r < FRows; ++r) {
      for (int c = 0; c < kept; ++c) {
        cells[static_cast<size_t>(r) * cols + c] = std::move(FCells[static_cast<size_t>(r) * FCols + c]);
      }
    }
    FCells = std::move(cells);
    const bool wider = cols > FCols;
    FCols = cols;
    if (wider) endInsertColumns();
    else endRemoveColumns();
    if (FFixedCols >= FCols) SetFixed(FCols - 1, FFixedRows);
  }

  // Limits each count to between 0 and one less than the columns or rows there are: 9 fixed
  // columns asked of 5 become 4. It then reports only the cells that changed side. Going from 1 to
  // 3 fixed rows reports rows 1 and 2; the end is also cut to FRows, as the old count may exceed
  // it after rows were removed.
  void SetFixed(int cols, int rows) {
    const int oldCols = FFixedCols;
    const int oldRows = FFixedRows;
    FFixedCols = std::clamp(cols, 0, std::max(FCols - 1, 0));
    FFixedRows = std::clamp(rows, 0, std::max(FRows - 1, 0));
    // The band of rows and the band of columns that changed side.
    if (FFixedRows != oldRows && FCols > 0) {
      emit dataChanged(index(std::min(oldRows, FFixedRows), 0),
                       index(std::min(std::max(oldRows, FFixedRows), FRows) - 1, FCols - 1));
    }
    if (FFixedCols != oldCols && FRows > 0) {
      emit dataChanged(index(0, std::min(oldCols, FFixedCols)),
                       index(FRows - 1, std::min(std::max(oldCols, FFixedCols), FCols) - 1));
    }
  }

 private:
  int FCols = 0;
  int FRows = 0;
  int FFixedCols = 1;
  int FFixedRows = 1;
  std::vector<String> FCells;
};

// The fixed rows (horizontal: a section per column, the fixed rows one under
// the other in it) or the fixed columns (vertical: a section per row) of a
// grid. As the grid's header it stays in view and follows the scrolling of
// the other cells along its length only; the horizontal one sizes columns.
class TFixedBand : public QHeaderView {
 public:
  TFixedBand(Qt::Orientation orientation, TStringGrid* grid) : QHeaderView(orientation, grid), FGrid(grid) {
    setSectionsClickable(false);
    setHighlightSections(false);
    // The small minimums let a column or row be narrower than the style would allow.
    setMinimumSectionSize(1);
    setMinimumSize(0, 0);
    setSectionResizeMode(orientation == Qt::Horizontal ? QHeaderView::Interactive : QHeaderView::Fixed);
  }

  // The table view takes a header's thickness from this hint, so the bands grow with the fixed
  // cells: two fixed rows of 24 pixels make the top band 48 high. After a change of these sizes
  // updateGeometries has to run for the hint to be read again.
  QSize sizeHint() const override {
    if (orientation() == Qt::Horizontal) return {length(), FGrid->FixedHeight()};
    return {FGrid->FixedWidth(), length()};
  }

 protected:
  // A section is a column in the top band and a row in the left one. The top band stacks the fixed
  // rows inside the section's rectangle; the left band walks the fixed columns by their kept
  // widths. Fixed columns are hidden sections of the top band, so the cells where both meet are
  // left to the corner.
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    const int height = FGrid->verticalHeader()->defaultSectionSize();
    if (orientation() == Qt::Horizontal) {
      for (int row = 0; row < FGrid->FixedRows(); ++row)
        FGrid->PaintFixedCell(*painter, QRect(rect.left(), row * height, rect.width(), height), logicalIndex, row);
      return;
    }
    int left = 0;
    for (int column = 0; column < FGrid->FixedCols(); ++column) {
      const int width = FGrid->ColWidths(column);
      FGrid->PaintFixedCell(*painter, QRect(left, rect.top(), width, rect.height()), column, logicalIndex);
      left += width;
    }
  }

  bool viewportEvent(QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return QHeaderView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QPoint at = help->pos();
    // The section gives one coordinate of the cell, the position across the band the other. Either
    // may be -1 outside the cells, for which CellHint answers with an empty text.
    const int section = logicalIndexAt(at);
    int column = section;
    int row = FGrid->FixedRowAt(at.y());
    if (orientation() == Qt::Vertical) {
      column = FGrid->FixedColumnAt(at.x());
      row = section;
    }
    // CellRect answers in the grid's coordinates; taking off the band's origin gives the rectangle
    // in those of the band.
    const QRect cell = FGrid->CellRect(column, row).translated(-mapTo(FGrid, QPoint(0, 0)));
    return FGrid->ShowCellHint(viewport(), at, help->globalPos(), column, row, cell);
  }

 private:
  TStringGrid* FGrid;
};

// The fixed cells where the fixed rows and the fixed columns meet.
class TFixedCorner : public QWidget {
 public:
  explicit TFixedCorner(TStringGrid* grid) : QWidget(grid), FGrid(grid) {}

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    const int height = FGrid->verticalHeader()->defaultSectionSize();
    for (int row = 0; row < FGrid->FixedRows(); ++row) {
      int left = 0;
      for (int column = 0; column < FGrid->FixedCols(); ++column) {
        const int width = FGrid->ColWidths(column);
        FGrid->PaintFixedCell(painter, QRect(left, row * height, width, height), column, row);
        left += width;
      }
    }
  }

  bool event(QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const int column = FGrid->FixedColumnAt(help->pos().x());
    const int row = FGrid->FixedRowAt(help->pos().y());
    // The corner is a direct child of the grid, so its pos() is the offset between the two
    // coordinate systems.
    const QRect cell = FGrid->CellRect(column, row).translated(-pos());
    return FGrid->ShowCellHint(this, help->pos(), help->globalPos(), column, row, cell);
  }

 private:
  TStringGrid* FGrid;
};

TStringGrid::TStringGrid(QWidget* parent)
    : TControl<QTableView>(parent),
      FCells(new TStringGridCells(this)),
      FTop(new TFixedBand(Qt::Horizontal, this)),
      FLeft(new TFixedBand(Qt::Vertical, this)),
      FCorner(new TFixedCorner(this)) {
  // The bands and the corner already exist here, because setting headers or a model can lead to
  // updateGeometries, which uses them.
  setHorizontalHeader(FTop);
  setVerticalHeader(FLeft);
  setCornerButtonEnabled(false);
  setModel(FCells);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setShowGrid(true);
  setWordWrap(false);
  // The default sizes come before the counts, so that the first columns and rows are made with
  // them.
  SetDefaultColWidth(64);
  SetDefaultRowHeight(24);
  SetColCount(5);
  SetRowCount(5);
}

int TStringGrid::ColCount() const { return FCells->Cols(); }

void TStringGrid::SetColCount(int count) {
  // At least one column stays, whatever is asked: 0 or a negative count gives 1. SetRowCount does
  // the same for rows.
  FCells->SetCols(std::max(count, 1));
  LayOutFixedCells();
}

int TStringGrid::RowCount() const { return FCells->Rows(); }

void TStringGrid::SetRowCount(int count) {
  FCells->SetRows(std::max(count, 1));
  LayOutFixedCells();
}

int TStringGrid::FixedCols() const { return FCells->FixedCols(); }

void TStringGrid::SetFixedCols(int count) {
  FCells->SetFixed(count, FCells->FixedRows());
  LayOutFixedCells();
}

int TStringGrid::FixedRows() const { return FCells->FixedRows(); }

void TStringGrid::SetFixedRows(int count) {
  FCells->SetFixed(FCells->FixedCols(), count);
  LayOutFixedCells();
}

// New columns take the default width; the columns there now take it too.
void TStringGrid::SetDefaultColWidth(int width) {
  horizontalHeader()->setDefaultSectionSize(width);
  for (int c = 0; c < ColCount(); ++c) SetColWidths(c, width);
}

// Every row, present and to come, has the default height.
void TStringGrid::SetDefaultRowHeight(int height) {
  verticalHeader()->setDefaultSectionSize(height);
  // The height of the top band is a multiple of the row height, so the bands are placed anew.
  updateGeometries();
}

// The fixed columns' widths are kept here while the columns are in the band.
int TStringGrid::ColWidths(int column) const {
  // The table reports a width of 0 for a hidden column, so a fixed one is answered from the kept
  // widths.
  if (column >= 0 && static_cast<size_t>(column) < FFixedWidths.size()) return FFixedWidths[static_cast<size_t>(column)];
  return columnWidth(column);
}

void TStringGrid::SetColWidths(int column, int width) {
  if (column < 0 || static_cast<size_t>(column) >= FFixedWidths.size()) {
    setColumnWidth(column, width);
    return;
  }
  FFixedWidths[static_cast<size_t>(column)] = width;
  // No section of the table changes for a fixed column, so the left band is resized and both parts
  // that draw the column are repainted by hand.
  updateGeometries();
  FLeft->viewport()->update();
  FCorner->update();
}

int TStringGrid::RowHeights(int row) const {
  return row >= 0 && row < RowCount() ? verticalHeader()->defaultSectionSize() : 0;
}

String TStringGrid::Cells(int column, int row) const {
  return FCells->Contains(column, row) ? FCells->Cell(column, row) : String();
}

// A cell outside the grid is ignored, as Cells answers an empty text for one.
void TStringGrid::SetCells(int column, int row, const String& text) {
  if (!FCells->Contains(column, row)) return;
  FCells->SetCell(column, row, text);
  // The bands draw the fixed cells themselves.
  const bool fixedRow = row < FixedRows();
  const bool fixedColumn = column < FixedCols();
  // The table hides the fixed cells, so its own repaint does not show the new text; the part that
  // draws the cell is updated, and a cell fixed both ways belongs to the corner.
  if (fixedRow && fixedColumn) FCorner->update();
  else if (fixedRow) FTop->viewport()->update();
  else if (fixedColumn) FLeft->viewport()->update();
}

String TStringGrid::CellHint(int column, int row) const {
  if (!FCells->Contains(column, row)) return {};
  const String& text = FCells->Cell(column, row);
  if (text.empty()) return {};
  // The room the item's painter leaves for the text: its margins and the grid line.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // For a style margin of 2, margin is 3, and a column of 64 pixels with grid lines leaves 64 - 6
  // - 1 = 57 for the text. A text of exactly 57 still fits and gives no hint.
  const int room = ColWidths(column) - 2 * margin - (showGrid() ? 1 : 0);
  return fontMetrics().horizontalAdvance(ToQString(text)) > room ? text : String();
}

// The bands end where the viewport begins, so fixed cells are counted from their far edge. With
// fixed widths of 64 and 40 and a viewport at x = 105, column 1 starts at 105 - 104 + 64 = 65.
// Other cells take the table's scrolled position, shifted by the viewport's place in the grid. A
// cell that does not exist gives a null rectangle.
QRect TStringGrid::CellRect(int column, int row) const {
  if (!FCells->Contains(column, row)) return {};
  const int height = verticalHeader()->defaultSectionSize();
  int left = viewport()->x() + columnViewportPosition(column);
  if (column < FixedCols()) {
    left = viewport()->x() - FixedWidth();
    for (int c = 0; c < column; ++c) left += ColWidths(c);
  }
  const int top = row < FixedRows() ? viewport()->y() - FixedHeight() + row * height
                                    : viewport()->y() + rowViewportPosition(row);
  return {left, top, ColWidths(column), height};
}

// Relies on FFixedWidths having one entry for each fixed column, which LayOutFixedCells restores
// after a change of the count.
int TStringGrid::FixedWidth() const {
  int width = 0;
  for (const int column : FFixedWidths) width += column;
  return width;
}

int TStringGrid::FixedHeight() const { return FixedRows() * verticalHeader()->defaultSectionSize(); }

int TStringGrid::FixedColumnAt(int x) const {
  // The step adds the width of the column just passed before it moves c on; the order matters.
  // With widths of 64 and 40, x = 70 falls in column 1, which covers 64 to 103.
  for (int c = 0, left = 0; c < FixedCols(); left += ColWidths(c), ++c) {
    if (x >= left && x < left + ColWidths(c)) return c;
  }
  return -1;
}

int TStringGrid::FixedRowAt(int y) const {
  const int height = verticalHeader()->defaultSectionSize();
  // Division rounds towards zero, so a y of -5 would land in row 0 without the first test; the
  // second avoids dividing by a height of 0.
  const int row = y >= 0 && height > 0 ? y / height : -1;
  return row < FixedRows() ? row : -1;
}

// As the scrolled cells are drawn, on the button colour.
void TStringGrid::PaintFixedCell(QPainter& painter, const QRect& rect, int column, int row) const {
  painter.fillRect(rect, palette().brush(QPalette::Button));
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // With grid lines, the last pixel at the right and at the bottom is kept for them.
  const QRect room = rect.adjusted(margin, 0, -margin - (showGrid() ? 1 : 0), showGrid() ? -1 : 0);
  const QString text = fontMetrics().elidedText(ToQString(Cells(column, row)), textElideMode(), room.width());
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  if (!showGrid()) return;
  QStyleOptionViewItem option;
  option.initFrom(this);
  painter.setPen(QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this))));
  // Each cell draws just its right and bottom lines, inside its own rectangle, so neighbours do
  // not draw the same line twice.
  painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
  painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
}

// Returns true with or without a hint, so callers do not pass the event on to Qt's own tool tip
// handling. Qt drops the tip when the pointer leaves the given rectangle, which is in the
// coordinates of `surface`; without a valid cell it is one pixel at the pointer.
bool TStringGrid::ShowCellHint(QWidget* surface, const QPoint& at, const QPoint& global, int column, int row,
                               const QRect& cell) {
  const String hint = CellHint(column, row);
  if (hint.empty()) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(global, ToQString(hint), surface, cell.isValid() ? cell : QRect(at, QSize(1, 1)));
  return true;
}

// Compares the model's fixed counts with FHiddenRows and FHiddenCols, the counts applied last
// time, and touches only the sections between them. Going from 1 to 3 fixed rows hides rows 1 and
// 2; going back shows them again. The loops also stop at the present counts, as rows or columns
// may have been removed since. It has to run after each change of a count in the model.
void TStringGrid::LayOutFixedCells() {
  const int rows = FixedRows();
  const int cols = FixedCols();
  for (int r = std::min(rows, FHiddenRows); r < std::max(rows, FHiddenRows) && r < RowCount(); ++r)
    setRowHidden(r, r < rows);
  FHiddenRows = std::min(rows, RowCount());
  // A column keeps its width across the change of side.
  for (int c = std::min(cols, FHiddenCols); c < std::max(cols, FHiddenCols) && c < ColCount(); ++c) {
    if (c < cols) {
      FFixedWidths.resize(static_cast<size_t>(cols), horizontalHeader()->defaultSectionSize());
      // The width is read before the column is hidden, because afterwards the table would report
      // 0.
      FFixedWidths[static_cast<size_t>(c)] = columnWidth(c);
      setColumnHidden(c, true);
    } else {
      setColumnHidden(c, false);
      if (static_cast<size_t>(c) < FFixedWidths.size()) setColumnWidth(c, FFixedWidths[static_cast<size_t>(c)]);
    }
  }
  FHiddenCols = std::min(cols, ColCount());
  // Surplus widths are dropped only now, after the loop has given them back to the columns shown
  // again.
  FFixedWidths.resize(static_cast<size_t>(cols), horizontalHeader()->defaultSectionSize());
  // Visibility is set before updateGeometries, which reads it to decide whether there is a corner.
  FTop->setVisible(rows > 0);
  FLeft->setVisible(cols > 0);
  updateGeometries();
  FTop->viewport()->update();
  FLeft->viewport()->update();
  FCorner->update();
}

// The table places its headers, the bands; the corner goes where they meet.
void TStringGrid::updateGeometries() {
  TControl<QTableView>::updateGeometries();
  // isHidden tells what was asked of the bands; isVisible would be false for both as long as the
  // grid itself is not shown.
  const bool both = !FTop->isHidden() && !FLeft->isHidden();
  FCorner->setVisible(both);
  if (!both) return;
  FCorner->setGeometry(FLeft->x(), FTop->y(), FLeft->width(), FTop->height());
  FCorner->raise();
}

// Handles the tips of the scrolled cells; the bands and the corner handle their own. visualRect is
// already in viewport coordinates and needs no shift. Past the last row or column there is no
// index, and a tip still showing is hidden.
bool TStringGrid::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return TControl<QTableView>::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex at = indexAt(help->pos());
  if (!at.isValid()) {
    QToolTip::hideText();
    return true;
  }
  return ShowCellHint(viewport(), help->pos(), help->globalPos(), at.column(), at.row(), visualRect(at));
}

}  // namespace vcl
