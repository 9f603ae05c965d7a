#include "AnalogScalpelObj.h"

#include "view3d/View3DWidget.h"

#include <QBitmap>
#include <QCursor>
#include <QPainter>
#include <QPixmap>

namespace {

// A small blade: a dark outlined wedge with its tip at the hot spot (top left).
QCursor knifeCursor()
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(Qt::white);
    const QPointF blade[] = {{1, 1}, {16, 12}, {13, 15}};
    painter.drawPolygon(blade, 3);
    painter.setBrush(QColor(120, 80, 40));
    const QPointF handle[] = {{16, 12}, {23, 19}, {20, 22}, {13, 15}};
    painter.drawPolygon(handle, 4);
    painter.end();
    return QCursor(pixmap, 1, 1);
}

} // namespace

AnalogScalpelObj::AnalogScalpelObj() = default;

AnalogScalpelObj::~AnalogScalpelObj() = default;

void AnalogScalpelObj::setViewWidget(View3DWidget* view)
{
    m_view = view;
    if (m_view)
        m_view->setCursor(knifeCursor());
}

void AnalogScalpelObj::setDeleteMode(bool deleteInside)
{
    m_deleteMode = deleteInside;
}
