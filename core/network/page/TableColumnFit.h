// TableColumnFit: sizes a table's columns to what they hold and gives the width left over to one
// free-text column (a description or a path), so names, ids, dates and numbers are never cut
// while that column takes the rest. When the table is too narrow for all of it, the free-text
// column keeps a readable width and the table scrolls sideways; its cells' tool tips hold their
// whole text.
//
// Owned by the table (its parent); fit() is called after each filling, and the spare width is
// spread again whenever the table's viewport changes width.
#pragma once

#include <QObject>

class QTableWidget;

class TableColumnFit : public QObject
{
public:
    // Columns before `firstColumn` keep the width they were given; `spareColumn` takes the rest.
    TableColumnFit(QTableWidget* table, int spareColumn, int firstColumn = 0);

    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void spread();

    QTableWidget* m_table;
    int m_spareColumn;
    int m_firstColumn;
    int m_spareContents = 0; // the width the free-text column's contents ask for
};
