#include "Grids.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace vcl {

namespace {
// How near to a column's line the mouse must be to drag it.
constexpr int SizingReach = 3;
}  // namespace

// The texts of a grid, row by row in one array, and which cells are fixed.
// Changing a count or a fixed count tells the view once, however many cells
// it touches.
class TStringGridCells : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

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
  const String& Cell(int column, int row) const { return FCells[static_cast<size_t>(row) * FCols + column]; }

  void SetCell(int column, int row, const String& text) {
    FCells[static_cast<size_t>(row) * FCols + column] = text;
    const QModelIndex at = index(row, column);
    emit dataChanged(at, at, {Qt::DisplayRole});
  }

  // The cells of the rows that stay keep their texts; new rows are empty.
  void SetRows(int rows) {
    if (rows > FRows) {
      beginInsertRows(QModelIndex(), FRows, rows - 1);
      FCells.resize(static_cast<size_t>(rows) * FCols);
      FRows = rows;
      endInsertRows();
    } else if (rows < FRows) {
      beginRemoveRows(QModelIndex(), rows, FRows - 1);
      FCells.resize(static_cast<size_t>(rows) * FCols);
      FRows = rows;
      endRemoveRows();
    }
    if (FFixedRows >= FRows) SetFixed(FFixedCols, FRows - 1);
  }

  void SetCols(int cols) {
    if (cols == FCols) return;
    if (cols > FCols) beginInsertColumns(QModelIndex(), FCols, cols - 1);
    else beginRemoveColumns(QModelIndex(), cols, FCols - 1);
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

TStringGrid::TStringGrid(QWidget* parent)
    : TControl<QTableView>(parent), FCells(new TStringGridCells(this)) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  horizontalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setModel(FCells);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setShowGrid(true);
  setWordWrap(false);
  viewport()->setMouseTracking(true);
  SetDefaultColWidth(64);
  SetDefaultRowHeight(24);
  SetColCount(5);
  SetRowCount(5);
}

int TStringGrid::ColCount() const { return FCells->Cols(); }

void TStringGrid::SetColCount(int count) { FCells->SetCols(std::max(count, 1)); }

int TStringGrid::RowCount() const { return FCells->Rows(); }

void TStringGrid::SetRowCount(int count) { FCells->SetRows(std::max(count, 1)); }

int TStringGrid::FixedCols() const { return FCells->FixedCols(); }

void TStringGrid::SetFixedCols(int count) { FCells->SetFixed(count, FCells->FixedRows()); }

int TStringGrid::FixedRows() const { return FCells->FixedRows(); }

void TStringGrid::SetFixedRows(int count) { FCells->SetFixed(FCells->FixedCols(), count); }

// New columns take the default width; the columns there now take it too.
void TStringGrid::SetDefaultColWidth(int width) {
  horizontalHeader()->setDefaultSectionSize(width);
  for (int c = 0; c < ColCount(); ++c) setColumnWidth(c, width);
}

// Every row, present and to come, has the default height.
void TStringGrid::SetDefaultRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }

String TStringGrid::Cells(int column, int row) const {
  return FCells->Contains(column, row) ? FCells->Cell(column, row) : String();
}

void TStringGrid::SetCells(int column, int row, const String& text) {
  if (FCells->Contains(column, row)) FCells->SetCell(column, row, text);
}

String TStringGrid::CellHint(int column, int row) const {
  if (!FCells->Contains(column, row)) return {};
  const String& text = FCells->Cell(column, row);
  if (text.empty()) return {};
  // The room the item's painter leaves for the text: its margins and the grid line.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int room = columnWidth(column) - 2 * margin - (showGrid() ? 1 : 0);
  return fontMetrics().horizontalAdvance(ToQString(text)) > room ? text : String();
}

bool TStringGrid::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return TControl<QTableView>::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex at = indexAt(help->pos());
  const String hint = at.isValid() ? CellHint(at.column(), at.row()) : String();
  if (hint.empty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), ToQString(hint), viewport(), visualRect(at));
  }
  return true;
}

int TStringGrid::SizingColumnAt(const QPoint& at) const {
  const int row = rowAt(at.y());
  if (row < 0 || row >= FixedRows()) return -1;
  int nearest = -1;
  int distance = SizingReach + 1;
  for (int c = 0; c < ColCount(); ++c) {
    const int line = columnViewportPosition(c) + columnWidth(c);
    if (std::abs(at.x() - line) < distance) {
      distance = std::abs(at.x() - line);
      nearest = c;
    }
  }
  return nearest;
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
  const int column = event->button() == Qt::LeftButton ? SizingColumnAt(event->position().toPoint()) : -1;
  if (column < 0) {
    TControl<QTableView>::mousePressEvent(event);
    return;
  }
  FSizedColumn = column;
  event->accept();
}

void TStringGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (FSizedColumn >= 0) {
    setColumnWidth(FSizedColumn, std::max(1, at.x() - columnViewportPosition(FSizedColumn)));
    event->accept();
    return;
  }
  if (SizingColumnAt(at) >= 0) viewport()->setCursor(Qt::SplitHCursor);
  else viewport()->unsetCursor();
  TControl<QTableView>::mouseMoveEvent(event);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* event) {
  FSizedColumn = -1;
  TControl<QTableView>::mouseReleaseEvent(event);
}

}  // namespace vcl
