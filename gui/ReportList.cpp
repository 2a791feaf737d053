/*
 * Builds a read-only table from column descriptions and keeps each column's alignment, so that
 * appended cells line up under their header. Rows come only from AppendRow, which puts an enabled,
 * selectable item in every column. SetCell, SetCellToolTip and Cell rely on those items and skip
 * any cell that has none. The selection queries read whole rows from the selection model and sort
 * them, so FirstSelectedRow is the lowest selected index, not the row that was clicked first.
 */
#include "gui/ReportList.h"

#include <algorithm>

#include <QHeaderView>
#include <QMouseEvent>
#include <QPalette>

namespace ui {

ReportList::ReportList(const std::vector<ReportColumn>& columns, QWidget* parent)
    : QTableWidget(0, static_cast<int>(columns.size()), parent) {
    // columnCount() equals columns.size() from the initialiser, so indexing `columns` stays in
    // range.
    for (int i = 0; i < columnCount(); ++i) {
        const ReportColumn& column = columns[static_cast<std::size_t>(i)];
        auto* title = new QTableWidgetItem(column.title);
        title->setTextAlignment(column.alignment | Qt::AlignVCenter);
        setHorizontalHeaderItem(i, title);
        setColumnWidth(i, column.width);
        // One alignment per column, in column order; AppendRow indexes this by column.
        alignments_.push_back(column.alignment);
    }

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSortIndicatorShown(false);
    setSortingEnabled(false);
    verticalHeader()->hide();
    // Row height follows the font: a 17-pixel line height gives 23-pixel rows.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    setShowGrid(true);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

    // Black on white, and the selection drawn alike with or without the focus.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
        // Copying the Active highlight colours into the Inactive group keeps the selection the
        // same colour after the list loses the focus.
        colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    }
    setPalette(colours);
}

int ReportList::AppendRow() {
    const int row = rowCount();
    insertRow(row);
    for (int column = 0; column < columnCount(); ++column) {
        auto* cell = new QTableWidgetItem();
        cell->setTextAlignment(alignments_[static_cast<std::size_t>(column)] | Qt::AlignVCenter);
        // The flags leave out ItemIsEditable, so cells stay read-only together with
        // NoEditTriggers.
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row, column, cell);
    }
    return row;
}

void ReportList::SetCell(int row, int column, const QString& text) {
    // item() gives null outside the table or for a cell without an item, and the call then does
    // nothing.
    if (QTableWidgetItem* cell = item(row, column)) cell->setText(text);
}

void ReportList::SetCellToolTip(int row, int column, const QString& text) {
    if (QTableWidgetItem* cell = item(row, column)) cell->setToolTip(text);
}

QString ReportList::Cell(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

int ReportList::SelectedRowCount() const {
    // With whole-row selection, selectedRows reports each selected row once.
    return static_cast<int>(selectionModel()->selectedRows().size());
}

int ReportList::FirstSelectedRow() const {
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : rows.front();
}

std::vector<int> ReportList::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    // Sorted so callers get ascending rows whatever order the selection model reports.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ReportList::mousePressEvent(QMouseEvent* event) {
    // A right click on the empty part only takes the focus and is swallowed, so the base class's
    // press handling never changes the selection; the context-menu request still follows from the
    // policy set above.
    if (event->button() == Qt::RightButton && !indexAt(event->position().toPoint()).isValid()) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTableWidget::mousePressEvent(event);
}

void ReportList::ScrollRowIntoView(int row) {
    // Negative or past-the-end rows, -1 included, do nothing.
    if (row < 0 || row >= rowCount()) return;
    // Rows appended just before are laid out (and the scroll bar's range set) only later.
    executeDelayedItemsLayout();
    // Scrolls to column 0 of the row; a row already fully visible does not move.
    scrollTo(model()->index(row, 0));
}

}  // namespace ui
