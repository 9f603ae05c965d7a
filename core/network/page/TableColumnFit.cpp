#include "TableColumnFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

namespace {

// The least the free-text column is given when the others leave less (a few words).
constexpr int kSpareColumnFloor = 240;

} // namespace

TableColumnFit::TableColumnFit(QTableWidget* table, int spareColumn, int firstColumn)
    : QObject(table), m_table(table), m_spareColumn(spareColumn), m_firstColumn(firstColumn)
{
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->viewport()->installEventFilter(this);
}

void TableColumnFit::fit()
{
    QHeaderView* header = m_table->horizontalHeader();
    header->setStretchLastSection(false);
    for (int column = m_firstColumn; column < m_table->columnCount(); ++column) {
        if (!m_table->isColumnHidden(column))
            m_table->resizeColumnToContents(column);
    }
    // Qt's header may keep a hidden section's former length in the positions of the sections
    // after it (a blank strip before the first visible column, the last one pushed out of
    // sight); showing and hiding the section again puts the positions right.
    for (int column = 0; column < m_table->columnCount(); ++column) {
        if (m_table->isColumnHidden(column)) {
            m_table->showColumn(column);
            m_table->hideColumn(column);
        }
    }
    m_spareContents = header->sectionSize(m_spareColumn);
    spread();
}

void TableColumnFit::spread()
{
    if (m_spareColumn >= m_table->columnCount() || m_table->isColumnHidden(m_spareColumn))
        return;
    QHeaderView* header = m_table->horizontalHeader();
    int others = 0;
    for (int column = 0; column < m_table->columnCount(); ++column) {
        if (column != m_spareColumn && !m_table->isColumnHidden(column))
            others += header->sectionSize(column);
    }
    const int spare = m_table->viewport()->width() - others;
    header->resizeSection(m_spareColumn, std::max(spare, std::min(m_spareContents, kSpareColumnFloor)));
}

bool TableColumnFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        spread();
    return QObject::eventFilter(watched, event);
}
